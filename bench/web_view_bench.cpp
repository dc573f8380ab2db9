// How fast the web view answers on a factory-sized database: 100,000 runs
// (about 75,000 devices over 250 days, a third failing once and tested
// again, 31 rows and 43 calibration points each), every API call timed over
// the last 30 days and over the whole history. The database is written
// through the server's own store; with --db FILE an existing one is reused,
// upgraded first when older (one is made there when missing); else one is
// made on /dev/shm and removed at the end. With --postgres: the same on a
// PostgreSQL server of the bench's own (Debian's postgresql), written
// without waiting for each commit to reach the disk, and analysed before it
// is asked. Exit status 1 when a call takes a second or more.
#include "factory_generator.h"
#include "postgres_instance.h"
#include "web_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kFirstDay = 1772409600;  // 2026-03-02 00:00 UTC
constexpr int kDays = 250;
constexpr int kDevicesPerDay = 300;
constexpr int kRepeats = 3;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int run(const std::string& database, bool generate, const std::function<void()>& afterWriting = {}) {
    try {
        if (generate) {
            std::printf("writing %d days of %d devices into %s ...\n", kDays, kDevicesPerDay,
                        testserver::databaseForLog(database).c_str());
            std::fflush(stdout);
            const Clock::time_point start = Clock::now();
            auto store = testserver::openFactoryStore(database, {});
            web_testing::GeneratorSettings settings;
            settings.firstDay = kFirstDay;
            settings.days = kDays;
            settings.devicesPerDay = kDevicesPerDay;
            settings.stations = {0x1702, 0x1703, 0x1704, 0x1705};
            settings.steps = 30;
            settings.allCalConstants = true;
            const web_testing::GeneratedFactory factory = web_testing::generateFactory(*store, settings);
            std::printf("%zu runs and %zu calibrations written in %.0f s\n", factory.runs.size(),
                        factory.calibrations.size(), millisecondsSince(start) / 1000);
            if (afterWriting) afterWriting();
        } else {
            // One written by an older dqtest-server is upgraded, as the server would.
            const Clock::time_point start = Clock::now();
            testserver::openFactoryStore(database, {});
            std::printf("%s opened (and upgraded if older) in %.1f s\n", testserver::databaseForLog(database).c_str(),
                        millisecondsSince(start) / 1000);
        }
        std::fflush(stdout);
        web_testing::WebClient web(database);
        const std::string last = std::to_string(kFirstDay + kDays * 86400);
        const std::string month = "from=" + std::to_string(kFirstDay + (kDays - 30) * 86400) + "&to=" + last;
        const std::string all = "from=" + std::to_string(kFirstDay) + "&to=" + last;
        const std::string calls[] = {
            "/api/yield?" + month,        "/api/yield?" + all,
            "/api/yield?station=0x1703&" + all,
            "/api/pareto?" + month,       "/api/pareto?" + all,
            "/api/throughput?" + month,   "/api/throughput?" + all,
            "/api/drift?name=HS%2010.0V%20PSlope&" + month,
            "/api/drift?name=HS%2010.0V%20PSlope&limit=20000&" + all,
            "/api/device/470010002",      "/api/device?mac=0E5D71100000",
        };
        int status = 0;
        std::printf("%-64s %10s\n", "call (median of 3)", "ms");
        for (const std::string& call : calls) {
            std::vector<double> times;
            for (int i = 0; i < kRepeats; ++i) {
                const Clock::time_point start = Clock::now();
                web.ok(call);
                times.push_back(millisecondsSince(start));
            }
            std::sort(times.begin(), times.end());
            const double median = times[kRepeats / 2];
            std::string shown = call.size() > 64 ? call.substr(0, 61) + "..." : call;
            std::printf("%-64s %10.1f\n", shown.c_str(), median);
            if (median >= 1000) status = 1;
        }
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "web_view_bench: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--db") return run(args[1], !std::filesystem::exists(args[1]));
    if (args.size() == 1 && args[0] == "--postgres") {
        try {
            testserver_testing::PostgresInstance postgres;
            const std::string url = postgres.createDatabase();
            const std::string name = url.substr(url.rfind('/') + 1);
            testserver_testing::pgRun(url, "ALTER DATABASE " + name + " SET synchronous_commit = off");
            return run(url, true, [&] { testserver_testing::pgRun(url, "ANALYZE"); });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "web_view_bench: %s\n", e.what());
            return 1;
        }
    }
    if (!args.empty()) {
        std::fprintf(stderr, "usage: web_view_bench [--db FILE | --postgres]\n");
        return 2;
    }
    // Commits on a memory file system, so that writing the history takes a minute, not hours.
    const std::filesystem::path dir =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    const std::filesystem::path database = dir / ("web-view-bench-" + std::to_string(::getpid()) + ".db");
    const int status = run(database.string(), true);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(database.string() + suffix);
    return status;
}
