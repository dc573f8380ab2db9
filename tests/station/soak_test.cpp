// A soak of whole station runs in one process: 200 runs, each of a fault
// drawn at random from the catalogue of failure outcomes (docs/faults.md),
// one after another on the virtual clock, as a station that tests device
// after device all shift. Every run must end with its results table and
// report exactly the catalogued outcome (a run that inherits something from
// the runs before it does not), within a bound of station time, and no run
// may hang: a watchdog ends the process when one takes too long. Runs leave
// no descriptor or thread behind, and under AddressSanitizer the process's
// exit checks that they leaked no memory.
//
// DQTEST_SOAK_SEED=N repeats the soak of seed N; the seed is printed.
#include "support/fault_catalogue.h"
#include "support/station_run.h"

#include "testserver/faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::CatalogueEntry;

constexpr int kRuns = 200;
// No run of the catalogue comes near this much real time, even under the
// sanitizers on a busy machine; a run that does has hung.
constexpr auto kRunLimit = std::chrono::seconds(120);
// The longest catalogue runs wait for the WiFi module's five joining attempts
// and the bench meter's readings: well under half an hour of station time.
constexpr std::uint64_t kStationTimeLimitMs = 30 * 60 * 1000;
// A server that never answers costs this much instead of the station's 30 s.
constexpr int kSilentServerWaitMs = 2000;

// Ends the process, naming the run, when a run goes on past kRunLimit: a
// hung run cannot be stopped any other way.
class Watchdog {
public:
    Watchdog() : thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void started(std::string what) {
        const std::lock_guard lock(mutex_);
        what_ = std::move(what);
        deadline_ = Clock::now() + kRunLimit;
        ++generation_;
        wake_.notify_all();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (what_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const std::uint64_t generation = generation_;
            if (wake_.wait_until(lock, deadline_, [&] { return stopping_ || generation_ != generation; })) continue;
            std::fprintf(stderr, "soak: %s has run for more than %lld s: it hangs\n", what_.c_str(),
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kRunLimit).count()));
            std::fflush(stderr);
            std::abort();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::string what_;
    Clock::time_point deadline_;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: starts when the rest is ready
};

std::uint64_t soakSeed() {
    if (const char* given = std::getenv("DQTEST_SOAK_SEED")) return std::strtoull(given, nullptr, 0);
    return std::random_device{}();
}

testing_support::StationOptions optionsFor(const CatalogueEntry& entry) {
    testing_support::StationOptions options;
    options.stationFlags = entry.stationFlags;
    if (entry.server == "down") {
        options.serverDown = true;
    } else if (!entry.server.empty()) {
        options.serverFaults.push_back(testserver::parseFault(entry.server));
        options.serverReplyWaitMs = kSilentServerWaitMs;
    }
    return options;
}

// What the server does wrong, by its kind: "none", "down", "status", "close", ...
std::string serverFaultKind(const CatalogueEntry& entry) {
    if (entry.server.empty()) return "none";
    return entry.server.substr(0, entry.server.find('='));
}

// Open file descriptors and threads of this process: a run that leaves a
// socket, a file or a thread behind makes them grow from run to run.
struct Resources {
    std::size_t descriptors = 0;
    std::size_t threads = 0;
};

Resources resourcesInUse() {
    const auto count = [](const char* directory) {
        std::error_code error;
        std::size_t n = 0;
        for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
            ++n;
        return n;
    };
    return {count("/proc/self/fd"), count("/proc/self/task")};
}

std::string padded(const std::string& text, std::size_t width) {
    return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

// Whether the console ends with the final results table of this run: the
// overall result, the header and every row as the run left it.
::testing::AssertionResult endsWithResultsTable(const testing_support::StationRun& run) {
    std::string table = "Overall Result:           " + run.overallResult +
                        "\r\n\r\n-TEST-                      -RESULT-    -DETAILS-\r\n";
    for (const testing_support::StationRow& row : run.rows)
        table += " " + padded(row.name, 28) + padded(resultStateText(row.state), 12) + row.details + "\r\n";
    if (run.overallResult != "** Passed **" && run.overallResult != "** Failed **")
        return ::testing::AssertionFailure() << "the overall result is \"" << run.overallResult << "\"";
    const std::string& console = run.console;
    if (console.size() < table.size() || console.compare(console.size() - table.size(), table.size(), table) != 0) {
        const std::size_t tail = console.size() > 3000 ? console.size() - 3000 : 0;
        return ::testing::AssertionFailure() << "the console does not end with the table\n"
                                             << table << "\nit ends:\n"
                                             << console.substr(tail);
    }
    return ::testing::AssertionSuccess();
}

TEST(Soak, RunsOfRandomCatalogueFaultsEachEndWithTheirTableAndOutcome) {
    const testing_support::FaultCatalogue catalogue = testing_support::readFaultCatalogue();
    ASSERT_TRUE(catalogue.problems.empty()) << catalogue.problems.front();
    ASSERT_FALSE(catalogue.entries.empty());
    const std::uint64_t seed = soakSeed();
    std::printf("soak: seed %llu (DQTEST_SOAK_SEED=%llu repeats this soak), %d runs of %zu catalogue entries\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed), kRuns,
                catalogue.entries.size());
    std::fflush(stdout);
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::size_t> draw(0, catalogue.entries.size() - 1);

    std::map<std::string, int> bySection, byServerFault;
    std::map<int, int> byEntry;  // line: runs
    std::uint64_t stationMs = 0, longestStationMs = 0;
    double longestSeconds = 0;
    int failedRuns = 0;
    Watchdog watchdog;
    Resources afterFirstRun;
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
        const CatalogueEntry& entry = catalogue.entries[draw(random)];
        const std::string what = "run " + std::to_string(i + 1) + " of seed " + std::to_string(seed) +
                                 " (docs/faults.md line " + std::to_string(entry.line) + ": " + entry.run() + ")";
        ++bySection[entry.section];
        ++byServerFault[serverFaultKind(entry)];
        ++byEntry[entry.line];
        watchdog.started(what);
        const Clock::time_point runBegin = Clock::now();
        const testing_support::StationRun run = testing_support::runStation(entry.scenario, optionsFor(entry));
        longestSeconds = std::max(longestSeconds, std::chrono::duration<double>(Clock::now() - runBegin).count());
        stationMs += run.virtualMs;
        longestStationMs = std::max(longestStationMs, run.virtualMs);

        std::vector<testing_support::RunRow> rows;
        for (const testing_support::StationRow& row : run.rows) rows.push_back({row.name, row.state, row.details});
        const ::testing::AssertionResult outcome = testing_support::runMatchesEntry(rows, run.overallResult, entry);
        const ::testing::AssertionResult table = endsWithResultsTable(run);
        EXPECT_TRUE(outcome) << what;
        EXPECT_TRUE(table) << what;
        EXPECT_LE(run.virtualMs, kStationTimeLimitMs) << what;
        if (!outcome || !table || run.virtualMs > kStationTimeLimitMs) ++failedRuns;
        if (i == 0) afterFirstRun = resourcesInUse();
    }
    const Resources atEnd = resourcesInUse();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

    std::printf("soak: runs: %d, failed: %d, distinct faults: %zu, time: %.1f s (longest run %.2f s), "
                "station time: %.1f h (longest run %.1f min)\n",
                kRuns, failedRuns, byEntry.size(), seconds, longestSeconds, stationMs / 3600000.0,
                longestStationMs / 60000.0);
    std::printf("soak: open descriptors %zu and threads %zu after the first run, %zu and %zu after the last\n",
                afterFirstRun.descriptors, afterFirstRun.threads, atEnd.descriptors, atEnd.threads);
    std::printf("soak: faults drawn by kind:\n");
    for (const auto& [section, count] : bySection) std::printf("  %-32s %d\n", section.c_str(), count);
    std::printf("soak: by the test server's misbehaviour:\n");
    for (const auto& [kind, count] : byServerFault) std::printf("  %-32s %d\n", kind.c_str(), count);
    EXPECT_EQ(atEnd.descriptors, afterFirstRun.descriptors) << "runs leave descriptors open";
    EXPECT_EQ(atEnd.threads, afterFirstRun.threads) << "runs leave threads running";
}

}  // namespace
