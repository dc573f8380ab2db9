// Test servers in process on either database: an SQLite file in a scratch
// directory, or a new database on the test program's own PostgreSQL. Several
// servers may share the one database, as the lines of a factory do.
#pragma once

#include "line_client.h"
#include "server_log.h"
#include "support/temp_dir.h"

#include "testserver/server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testserver_testing {

enum class Backend { Sqlite, Postgres };

std::string backendName(Backend backend);

class BackendTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override { database_ = newDatabase(); }
    // A new, empty database of the test's kind.
    std::string newDatabase();

    // Port 0, this test's database, the log kept here.
    testserver::Config config();
    // Another server on the same database; its port.
    std::uint16_t startServer(testserver::Config config);
    std::uint16_t startServer() { return startServer(config()); }
    void stopServers();

    // Waits up to timeoutMs for a log line holding text.
    bool logged(std::string_view text, int timeoutMs = 2000);
    std::string log();

    // The single number a query on the database gives; statements run on it.
    std::int64_t sqlInteger(const std::string& sql) const;
    void runSql(const std::string& sql) const;

    std::string database_;

private:
    testing_support::TempDir dir_{"backend"};
    ServerLog log_;
    int files_ = 0;
    std::vector<std::unique_ptr<testserver::Server>> servers_;  // last: stop before the log goes
};

}  // namespace testserver_testing
