// How fast the factory test server hands out numbers from a PostgreSQL
// database: allocations per second and reply times with 16 stations asking
// at once, first all of them at one server, then spread over four servers
// sharing the database (each with its own connection, as the programs of
// four lines would have), every allocation a synchronous commit. The
// database is a PostgreSQL server of the bench's own in a scratch directory.
#include "postgres_instance.h"
#include "station_replies.h"

#include "testserver/server.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Servers on a new database of the instance, measured; false when a request failed.
bool measureServers(testserver_testing::PostgresInstance& postgres, int serverCount) {
    testserver::Config config;
    config.port = 0;
    config.database = postgres.createDatabase();
    config.log = [](std::string_view) {};  // the log would cost more than the work
    std::vector<std::unique_ptr<testserver::Server>> servers;
    bench::StationLoad load{16, 100, {}, {"serial", "mac"}, "200 0x"};
    for (int s = 0; s < serverCount; ++s) {
        servers.push_back(std::make_unique<testserver::Server>(config));
        load.ports.push_back(servers.back()->start());
    }
    const bench::ReplyFigures figures = bench::measureReplies(load);
    bench::printReplies(std::to_string(serverCount) + (serverCount == 1 ? " server" : " servers") +
                            " on one database, allocations",
                        figures);
    return figures.failures == 0;
}

}  // namespace

int main() {
    try {
        testserver_testing::PostgresInstance postgres;
        std::printf("testserver_postgres_bench: 16 stations at once, 100 requests each, PostgreSQL on 127.0.0.1:%u\n",
                    postgres.port());
        const bool one = measureServers(postgres, 1);
        const bool four = measureServers(postgres, 4);
        return one && four ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "testserver_postgres_bench: %s\n", e.what());
        return 1;
    }
}
