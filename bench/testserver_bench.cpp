// How fast the factory test server hands out numbers: allocations per second
// and reply times with 16 stations asking at once, each allocation a
// synchronous commit, beside the floor of replies that touch no database.
// The database lives in the working directory (pass another with --dir), so
// that the commits reach a real disk rather than a memory file system.
#include "station_replies.h"

#include "testserver/server.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
    std::filesystem::path parent = std::filesystem::current_path();
    if (argc == 3 && std::string(argv[1]) == "--dir") {
        parent = argv[2];
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: testserver_bench [--dir DIR]\n");
        return 2;
    }
    std::string pattern = (parent / "testserver-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "testserver_bench: cannot make a directory in %s\n", parent.c_str());
        return 1;
    }
    const std::filesystem::path dir = pattern;

    int status = 0;
    try {
        testserver::Config config;
        config.port = 0;
        config.database = dir / "bench.db";
        config.log = [](std::string_view) {};  // the log would cost more than the work
        testserver::Server server(config);
        const std::uint16_t port = server.start();

        bench::StationLoad allocations{16, 100, {port}, {"serial", "mac"}, "200 0x"};
        bench::StationLoad floor{16, 100, {port}, {"hello"}, "400"};
        std::printf("testserver_bench: %d stations at once, %d requests each, database %s\n", allocations.stations,
                    allocations.requestsPerStation, config.database.c_str());
        const bench::ReplyFigures allocated = bench::measureReplies(allocations);
        bench::printReplies("allocations (synchronous commits)", allocated);
        bench::printReplies("floor (400 replies, no database)", bench::measureReplies(floor));
        if (allocated.failures > 0) status = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "testserver_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}
