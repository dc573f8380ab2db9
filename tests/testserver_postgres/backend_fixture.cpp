#include "backend_fixture.h"

#include "postgres_instance.h"

#include <sqlite3.h>

#include <stdexcept>

namespace testserver_testing {

std::string backendName(Backend backend) { return backend == Backend::Sqlite ? "sqlite" : "postgresql"; }

std::string BackendTest::newDatabase() {
    if (GetParam() == Backend::Postgres) return sharedPostgres().createDatabase();
    return (dir_.path() / ("line" + std::to_string(++files_) + ".db")).string();
}

testserver::Config BackendTest::config() {
    testserver::Config config;
    config.port = 0;
    config.database = database_;
    config.idleTimeoutMs = 10000;
    config.log = [this](std::string_view line) { log_.add(line); };
    return config;
}

std::uint16_t BackendTest::startServer(testserver::Config config) {
    servers_.push_back(std::make_unique<testserver::Server>(std::move(config)));
    return servers_.back()->start();
}

void BackendTest::stopServers() { servers_.clear(); }

bool BackendTest::logged(std::string_view text, int timeoutMs) { return log_.logged(text, timeoutMs); }

std::string BackendTest::log() { return log_.text(); }

namespace {

// Runs sql on the SQLite file; the first column of its first row, if any.
std::optional<std::int64_t> sqliteRun(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file);
    }
    sqlite3_stmt* statement = nullptr;
    std::optional<std::int64_t> value;
    int result = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    if (result == SQLITE_OK) result = sqlite3_step(statement);
    if (result == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    const std::string error = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (result != SQLITE_ROW && result != SQLITE_DONE) throw std::runtime_error(sql + ": " + error);
    return value;
}

}  // namespace

std::int64_t BackendTest::sqlInteger(const std::string& sql) const {
    if (GetParam() == Backend::Postgres) return pgInteger(database_, sql);
    const std::optional<std::int64_t> value = sqliteRun(database_, sql);
    if (!value) throw std::runtime_error(sql + ": no row");
    return *value;
}

void BackendTest::runSql(const std::string& sql) const {
    if (GetParam() == Backend::Postgres) {
        pgRun(database_, sql);
    } else {
        sqliteRun(database_, sql);
    }
}

}  // namespace testserver_testing
