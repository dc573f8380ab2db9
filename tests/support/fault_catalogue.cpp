#include "support/fault_catalogue.h"

#include "sequencer/station_flags.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef DQTEST_FAULT_CATALOGUE
#error "DQTEST_FAULT_CATALOGUE must name docs/faults.md"
#endif

namespace testing_support {

namespace {

const char* const kEntryHeader[] = {"Step", "State", "Details", "Scenario", "Flags", "Then", "End to end"};
const char* const kScenarioHeader[] = {"Scenario", "Description"};

constexpr double kTolerance = 0.05;
constexpr double kRelativeTolerance = 0.001;

std::string trim(const std::string& text) {
    std::size_t from = 0;
    std::size_t to = text.size();
    while (from < to && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(text[to - 1]))) --to;
    return text.substr(from, to - from);
}

// The cells of a table line "| a | b |".
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 1;
    for (std::size_t bar = line.find('|', at); bar != std::string::npos; bar = line.find('|', at)) {
        out.push_back(trim(line.substr(at, bar - at)));
        at = bar + 1;
    }
    return out;
}

template <std::size_t N>
bool isHeader(const std::vector<std::string>& row, const char* const (&names)[N]) {
    if (row.size() != N) return false;
    for (std::size_t i = 0; i < N; ++i)
        if (row[i] != names[i]) return false;
    return true;
}

// The text between one pair of backticks that makes up the whole cell.
bool unquote(const std::string& cell, std::string& text) {
    if (cell.size() < 2 || cell.front() != '`' || cell.back() != '`') return false;
    text = cell.substr(1, cell.size() - 2);
    return text.find('`') == std::string::npos;
}

bool parseState(const std::string& text, ResultState& state) {
    for (const ResultState s : {Passed, Warning, Error, Fatal}) {
        if (text == resultStateText(s)) {
            state = s;
            return true;
        }
    }
    return false;
}

bool parseThen(const std::string& text, Then& then) {
    if (text == "stops") {
        then = Then::Stops;
    } else if (text == "skips") {
        then = Then::Skips;
    } else if (text == "goes on") {
        then = Then::GoesOn;
    } else {
        return false;
    }
    return true;
}

const char* thenText(Then then) {
    switch (then) {
        case Then::Stops: return "stops";
        case Then::Skips: return "skips";
        case Then::GoesOn: return "goes on";
    }
    return "?";
}

// "`name`" or "`name` + server `rule`".
bool parseScenario(const std::string& cell, std::string& scenario, std::string& server) {
    const std::string plus = " + server ";
    const std::size_t at = cell.find(plus);
    if (at == std::string::npos) return unquote(cell, scenario) && !scenario.empty();
    return unquote(cell.substr(0, at), scenario) && unquote(cell.substr(at + plus.size()), server) &&
           !scenario.empty() && !server.empty();
}

bool parseFlags(const std::string& cell, std::uint32_t& flags) {
    if (cell.empty()) {
        flags = flags::kDefault;
        return true;
    }
    if (cell.rfind("0x", 0) != 0) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(cell.c_str(), &end, 16);
    flags = static_cast<std::uint32_t>(value);
    return *end == '\0' && value <= 0xFFFFFFFFul;
}

// Index of the runner's final step in rows, or rows.size() when the list
// has none (the alternate plan, or a calibrating station without the jig).
std::size_t finalStep(const std::vector<RunRow>& rows, std::uint32_t stationFlags) {
    const char* final = (stationFlags & flags::kCalStation) ? "Update Calibration Log" : "Report Test Results";
    std::size_t index = rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].name == final) index = i;
    return index;
}

bool ran(ResultState state) { return state != NotYetRun && state != Skipped && state != Running; }

}  // namespace

std::string CatalogueEntry::run() const {
    char flagsText[16];
    std::snprintf(flagsText, sizeof flagsText, "0x%X", stationFlags);
    return scenario + (server.empty() ? "" : " + server " + server) + ", flags " + flagsText;
}

std::filesystem::path faultCataloguePath() { return DQTEST_FAULT_CATALOGUE; }

FaultCatalogue readFaultCatalogue(const std::filesystem::path& file) {
    FaultCatalogue catalogue;
    std::ifstream in(file);
    if (!in) {
        catalogue.problems.push_back("cannot read " + file.string());
        return catalogue;
    }
    enum class Table { None, Entries, Scenarios, Other } table = Table::None;
    std::string section;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const auto problem = [&](const std::string& what) {
            catalogue.problems.push_back("line " + std::to_string(number) + ": " + what + ": " + line);
        };
        if (line.rfind("## ", 0) == 0) section = trim(line.substr(3));
        if (line.empty() || line[0] != '|') {
            table = Table::None;
            continue;
        }
        const std::vector<std::string> row = cells(line);
        if (table == Table::None) {
            table = isHeader(row, kEntryHeader)      ? Table::Entries
                    : isHeader(row, kScenarioHeader) ? Table::Scenarios
                                                     : Table::Other;
            // A row of the catalogue cut off from its table's header.
            if (table == Table::Other && line.find('`') != std::string::npos) problem("a row outside the catalogue's tables");
            continue;
        }
        if (table == Table::Other || (!row.empty() && row[0].rfind("---", 0) == 0)) continue;

        if (table == Table::Scenarios) {
            std::string name;
            if (row.size() != 2 || !unquote(row[0], name) || row[1].empty()) {
                problem("not a scenario and its description");
            } else if (!catalogue.scenarios.emplace(name, row[1]).second) {
                problem("scenario listed twice");
            }
            continue;
        }
        CatalogueEntry entry;
        entry.line = number;
        entry.section = section;
        if (row.size() != std::size(kEntryHeader)) {
            problem("an entry has " + std::to_string(std::size(kEntryHeader)) + " cells");
            continue;
        }
        entry.step = row[0];
        bool good = !entry.step.empty() && parseState(row[1], entry.state) && unquote(row[2], entry.details) &&
                    parseScenario(row[3], entry.scenario, entry.server) && parseFlags(row[4], entry.stationFlags) &&
                    parseThen(row[5], entry.then) && (row[6].empty() || row[6] == "yes");
        entry.endToEnd = row[6] == "yes";
        if (good) {
            catalogue.entries.push_back(entry);
        } else {
            problem("not an entry (step, state, `details`, `scenario` [+ server `fault`], flags, then, yes or nothing)");
        }
    }
    return catalogue;
}

::testing::AssertionResult detailsMatch(const std::string& details, const std::string& pattern) {
    std::size_t at = 0;
    for (std::size_t p = 0; p < pattern.size();) {
        const std::size_t close = pattern[p] == '<' ? pattern.find('>', p) : std::string::npos;
        if (close == std::string::npos) {
            if (at >= details.size() || details[at] != pattern[p]) {
                return ::testing::AssertionFailure() << "\"" << details << "\" differs from \"" << pattern
                                                     << "\" at character " << at;
            }
            ++at;
            ++p;
            continue;
        }
        const std::string token = pattern.substr(p + 1, close - p - 1);
        p = close + 1;
        const std::size_t start = at;
        if (token == "hex") {
            while (at < details.size() && std::isxdigit(static_cast<unsigned char>(details[at])) &&
                   !std::islower(static_cast<unsigned char>(details[at])))
                ++at;
            if (at == start) return ::testing::AssertionFailure() << "no hexadecimal number at " << at << " of \"" << details << "\"";
            continue;
        }
        if (token != "n" && token.rfind("~", 0) != 0) {
            return ::testing::AssertionFailure() << "unknown placeholder <" << token << "> in \"" << pattern << "\"";
        }
        if (at >= details.size() || std::isspace(static_cast<unsigned char>(details[at])) ||
            details.compare(at, 2, "0x") == 0) {
            return ::testing::AssertionFailure() << "no number at " << at << " of \"" << details << "\"";
        }
        char* end = nullptr;
        const double value = std::strtod(details.c_str() + at, &end);
        if (end == details.c_str() + at) {
            return ::testing::AssertionFailure() << "no number at " << at << " of \"" << details << "\"";
        }
        at = static_cast<std::size_t>(end - details.c_str());
        if (token != "n") {
            const double expected = std::strtod(token.c_str() + 1, nullptr);
            if (!(std::fabs(value - expected) <= kTolerance + kRelativeTolerance * std::fabs(expected))) {
                return ::testing::AssertionFailure() << value << " is not near " << expected << " in \"" << details << "\"";
            }
        }
    }
    if (at != details.size()) {
        return ::testing::AssertionFailure() << "\"" << details << "\" goes on after \"" << pattern << "\"";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult runMatchesEntry(const std::vector<RunRow>& rows, const std::string& overallResult,
                                           const CatalogueEntry& entry) {
    std::size_t i = 0;
    while (i < rows.size() && rows[i].name != entry.step) ++i;
    if (i == rows.size()) return ::testing::AssertionFailure() << "the run has no row \"" << entry.step << "\"";
    const RunRow& row = rows[i];
    if (row.state != entry.state) {
        return ::testing::AssertionFailure() << entry.step << " is " << resultStateText(row.state) << " (" << row.details
                                             << "), not " << resultStateText(entry.state);
    }
    if (auto matched = detailsMatch(row.details, entry.details); !matched) return matched << " (" << entry.step << ")";
    if (entry.state != Passed && overallResult != "** Failed **") {
        return ::testing::AssertionFailure() << "the overall result is " << overallResult << " after a "
                                             << resultStateText(entry.state) << " row";
    }

    // The runner's rule for this row.
    const std::size_t final = finalStep(rows, entry.stationFlags);
    Then expected = Then::GoesOn;
    if (entry.state == Fatal && i < 3) {
        expected = Then::Stops;
    } else if (entry.state == Fatal && i + 1 < final) {
        expected = Then::Skips;
    }
    if (expected != entry.then) {
        return ::testing::AssertionFailure() << entry.step << " is row " << i << ": a " << resultStateText(entry.state)
                                             << " there " << thenText(expected) << ", not " << thenText(entry.then);
    }
    for (std::size_t j = i + 1; j < rows.size(); ++j) {
        const RunRow& later = rows[j];
        bool good = true;
        switch (expected) {
            case Then::Stops: good = later.state == NotYetRun && later.details.empty(); break;
            case Then::Skips:
                good = j < final ? later.state == Skipped && later.details == "Skipped" : ran(later.state);
                break;
            case Then::GoesOn: good = j > i + 1 || ran(later.state); break;
        }
        if (!good) {
            return ::testing::AssertionFailure() << "after " << entry.step << " (" << thenText(expected) << "), "
                                                 << later.name << " is " << resultStateText(later.state) << ": "
                                                 << later.details;
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace testing_support
