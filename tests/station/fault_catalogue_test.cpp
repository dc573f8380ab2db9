// The catalogue of failure outcomes (docs/faults.md) against whole station
// runs in process: it names every scenario with its description, every
// entry names a scenario, and each entry's run reports that row with that
// state and details, the rows after it as the runner's Fatal rule leaves
// them.
#include "support/fault_catalogue.h"
#include "support/station_run.h"

#include "testserver/faults.h"
#include "z6/scenario.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using testing_support::CatalogueEntry;
using testing_support::FaultCatalogue;
using testing_support::readFaultCatalogue;

// A server that never answers costs this much instead of the station's 30 s.
constexpr int kSilentServerWaitMs = 2000;

struct Outcome {
    std::vector<testing_support::RunRow> rows;
    std::string overallResult;
};

Outcome runFor(const CatalogueEntry& entry) {
    testing_support::StationOptions options;
    options.stationFlags = entry.stationFlags;
    if (entry.server == "down") {
        options.serverDown = true;
    } else if (!entry.server.empty()) {
        options.serverFaults.push_back(testserver::parseFault(entry.server));
        options.serverReplyWaitMs = kSilentServerWaitMs;
    }
    const testing_support::StationRun run = testing_support::runStation(entry.scenario, options);
    Outcome outcome{{}, run.overallResult};
    for (const testing_support::StationRow& row : run.rows) outcome.rows.push_back({row.name, row.state, row.details});
    return outcome;
}

TEST(FaultCatalogue, ReadsWhole) {
    const FaultCatalogue catalogue = readFaultCatalogue();
    for (const std::string& problem : catalogue.problems) ADD_FAILURE() << problem;
    EXPECT_FALSE(catalogue.entries.empty());
}

TEST(FaultCatalogue, NamesEveryScenarioWithItsDescriptionAndEachHasAnEntry) {
    const FaultCatalogue catalogue = readFaultCatalogue();
    const std::vector<std::string> files = z6::listScenarios(z6::defaultScenarioDir());
    std::set<std::string> withEntries;
    for (const CatalogueEntry& entry : catalogue.entries) withEntries.insert(entry.scenario);

    for (const std::string& name : files) {
        const auto listed = catalogue.scenarios.find(name);
        if (listed == catalogue.scenarios.end()) {
            ADD_FAILURE() << "docs/faults.md does not list the scenario " << name;
        } else {
            EXPECT_EQ(listed->second, z6::loadScenario(name).description) << name;
        }
        EXPECT_EQ(withEntries.count(name), 1u) << "no entry for the scenario " << name;
    }
    const std::set<std::string> known(files.begin(), files.end());
    for (const auto& [name, description] : catalogue.scenarios)
        EXPECT_EQ(known.count(name), 1u) << "docs/faults.md lists " << name << ", which sim/scenarios does not hold";
    for (const CatalogueEntry& entry : catalogue.entries) {
        EXPECT_EQ(known.count(entry.scenario), 1u)
            << "line " << entry.line << ": the entry's scenario " << entry.scenario << " does not exist";
        if (!entry.server.empty() && entry.server != "down") {
            EXPECT_NO_THROW(testserver::parseFault(entry.server)) << "line " << entry.line;
        }
    }
}

TEST(FaultCatalogue, EachEntryIsWhatAWholeStationRunReports) {
    const FaultCatalogue catalogue = readFaultCatalogue();
    const std::vector<std::string> files = z6::listScenarios(z6::defaultScenarioDir());
    const std::set<std::string> known(files.begin(), files.end());
    std::map<std::string, Outcome> runs;  // entries of one run share it
    for (const CatalogueEntry& entry : catalogue.entries) {
        if (known.count(entry.scenario) == 0) continue;  // reported above
        auto [at, fresh] = runs.try_emplace(entry.run());
        if (fresh) at->second = runFor(entry);
        EXPECT_TRUE(testing_support::runMatchesEntry(at->second.rows, at->second.overallResult, entry))
            << "line " << entry.line << ": " << entry.run();
    }
}

}  // namespace
