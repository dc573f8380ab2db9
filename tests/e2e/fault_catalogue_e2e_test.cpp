// The fault catalogue's entries marked for end to end (docs/faults.md: runs
// that end early) against the real programs: dqtest, or dqtest_with_flags
// for other station flags, against a z6sim loaded with the entry's scenario
// and a dqtest-server on the station's port. Runs with a well-behaved server
// share one and go a few at a time (most of a short run is the 5 s Open
// waits for the device); each server fault gets a server of its own, one
// run at a time.
#include "harness.h"

#include "support/fault_catalogue.h"
#include "support/station_files.h"
#include "support/temp_dir.h"

#include "sequencer/station_flags.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::CatalogueEntry;

// A run that ends early takes seconds; this only bounds a run gone wrong.
constexpr std::chrono::seconds kRunTimeout{90};
constexpr unsigned kParallelRuns = 4;

struct CatalogueRun {
    std::vector<CatalogueEntry> entries;  // all of one scenario, server fault and flags
    e2e::StationResult result;
    std::string problem;  // what kept the run from happening
    double seconds = 0.0;
};

// One station run against a fresh device, with whatever server listens on
// the station's port.
void performOnce(CatalogueRun& run) {
    const CatalogueEntry& entry = run.entries.front();
    testing_support::TempDir bus("bus"), state("state"), station("station");
    testing_support::writeStationFiles(station.path());
    e2e::Z6Sim sim(bus.path(), state.path(),
                   {"--scenario", entry.scenario, "--com-dir", (station.path() / "com").string()});
    if (!sim.ready()) {
        run.problem = "z6sim did not start\n" + sim.output();
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    run.result = entry.stationFlags == flags::kDefault
                     ? e2e::runStation(station.path(), bus.path(), sim.port(), kRunTimeout)
                     : e2e::runStation(station.path(), bus.path(), sim.port(), entry.stationFlags, kRunTimeout);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The same, for a worker thread: what goes wrong is kept for the test.
void perform(CatalogueRun& run) {
    try {
        performOnce(run);
    } catch (const std::exception& e) {
        run.problem = e.what();
    }
}

// The results table the console shows has no trailing blanks.
CatalogueEntry asShownOnTheConsole(CatalogueEntry entry) {
    while (!entry.details.empty() && entry.details.back() == ' ') entry.details.pop_back();
    return entry;
}

TEST(FaultCatalogueEndToEnd, EachEntryMarkedForItGivesItsRowAgainstTheRealPrograms) {
    const testing_support::FaultCatalogue catalogue = testing_support::readFaultCatalogue();
    ASSERT_TRUE(catalogue.problems.empty()) << catalogue.problems.front();
    std::vector<CatalogueRun> runs;
    std::map<std::string, std::size_t> byKey;
    for (const CatalogueEntry& entry : catalogue.entries) {
        if (!entry.endToEnd) continue;
        const auto [at, fresh] = byKey.try_emplace(entry.run(), runs.size());
        if (fresh) runs.emplace_back();
        runs[at->second].entries.push_back(entry);
    }
    ASSERT_FALSE(runs.empty()) << "no entry is marked for end to end";
    const auto started = std::chrono::steady_clock::now();

    {
        testing_support::TempDir serverDir("server");
        e2e::TestServerProcess server(serverDir.path());
        ASSERT_TRUE(server.ready()) << server.output();
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (unsigned w = 0; w < kParallelRuns; ++w) {
            workers.emplace_back([&] {
                for (std::size_t i = next++; i < runs.size(); i = next++)
                    if (runs[i].entries.front().server.empty()) perform(runs[i]);
            });
        }
        for (std::thread& worker : workers) worker.join();
    }
    for (CatalogueRun& run : runs) {
        const std::string& fault = run.entries.front().server;
        if (fault.empty()) continue;
        testing_support::TempDir serverDir("server");
        std::optional<e2e::TestServerProcess> server;
        if (fault != "down") {
            server.emplace(serverDir.path(), 5001, std::vector<std::string>{"--fault", fault});
            ASSERT_TRUE(server->ready()) << server->output();
        }
        perform(run);
    }

    for (const CatalogueRun& run : runs) {
        const std::string key = run.entries.front().run();
        std::printf("%-60s %5.1f s\n", key.c_str(), run.seconds);
        EXPECT_EQ(run.problem, "") << key;
        EXPECT_EQ(run.result.exitStatus, 0) << key << "\n" << run.result.console.substr(0, 2000);
        std::vector<testing_support::RunRow> rows;
        for (const e2e::Row& row : run.result.rows) rows.push_back({row.name, row.state, row.details});
        for (const CatalogueEntry& entry : run.entries) {
            EXPECT_TRUE(testing_support::runMatchesEntry(rows, run.result.overallResult, asShownOnTheConsole(entry)))
                << "docs/faults.md line " << entry.line << ": " << key;
        }
    }
    std::printf("%zu runs in %.1f s\n", runs.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace
