// The station's catalogue of failure outcomes, docs/faults.md, read for the
// tests that check it: each entry is one results-table row that a scenario
// (and, for the test server's faults, a misbehaving server) makes the
// station report, with the station flags it needs and what the run does
// after it. The file's own introduction explains the notation.
#pragma once

#include "sequencer/result_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// What the runner does after a row: "stops" (a Fatal in the first three
// rows: the later rows stay "-"), "skips" (a later Fatal: the rows up to the
// final step are Skipped, the final step runs), "goes on" (the next row
// runs).
enum class Then { Stops, Skips, GoesOn };

struct CatalogueEntry {
    int line = 0;  // in the file, for messages
    std::string section;
    std::string step;
    ResultState state = NotYetRun;
    std::string details;  // a pattern (detailsMatch)
    std::string scenario;
    // The test server's misbehaviour: "" none, "down" (nothing listens), or
    // a dqtest-server fault rule such as "status=serial:503".
    std::string server;
    std::uint32_t stationFlags = 0;
    Then then = Then::GoesOn;
    bool endToEnd = false;

    // "scenario + server rule, flags 0x...", for messages and as the key of
    // the run the entry needs (entries with the same key share one).
    std::string run() const;
};

struct FaultCatalogue {
    std::vector<CatalogueEntry> entries;
    std::map<std::string, std::string> scenarios;  // name: description
    std::vector<std::string> problems;             // lines that could not be read
};

// docs/faults.md of the source tree.
std::filesystem::path faultCataloguePath();
FaultCatalogue readFaultCatalogue(const std::filesystem::path& file = faultCataloguePath());

// Whether details is what pattern describes: text matches itself, <n> any
// number, <~X> a number within 0.05 plus 0.1 % of X, <hex> upper-case
// hexadecimal digits.
::testing::AssertionResult detailsMatch(const std::string& details, const std::string& pattern);

// One row of a run's results table.
struct RunRow {
    std::string name;
    ResultState state;
    std::string details;
};

// Checks a run against an entry: the entry's row has its state and details,
// the entry's Then is what the runner's Fatal rule gives for that row, the
// rows after it are as that rule leaves them, and a row that did not pass
// failed the run. The final step is "Update Calibration Log" on a
// calibrating station and "Report Test Results" otherwise, when the list
// holds it.
::testing::AssertionResult runMatchesEntry(const std::vector<RunRow>& rows, const std::string& overallResult,
                                           const CatalogueEntry& entry);

}  // namespace testing_support
