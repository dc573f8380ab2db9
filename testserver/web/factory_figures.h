// The figures of the web view, each computed by the database with SQL
// aggregates over the runs and calibrations of one time span (and station),
// with bounded result sizes.
#pragma once

#include "view_database.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testserver {

struct Span {
    std::int64_t from = 0;  // seconds since the epoch, included
    std::int64_t to = 0;    // excluded
    std::optional<std::uint32_t> station;
};

// Devices whose first run ever falls on this UTC day (and station), and how
// many of them passed every row of that run.
struct YieldDay {
    std::int64_t day = 0;  // seconds since the epoch at 00:00 UTC
    std::int64_t devices = 0;
    std::int64_t firstPass = 0;
};

// Rows whose result is not "Passed", by step or by step, result and details.
struct ParetoEntry {
    std::string step;
    std::string result;   // empty in the by-step list
    std::string details;  // empty in the by-step list
    std::int64_t failures = 0;
};

// A Pareto entry's step, result and details go out cut to this many bytes
// each (a station's details are at most 199 characters).
inline constexpr int kParetoTextBytes = 1024;

struct Pareto {
    std::vector<ParetoEntry> bySteps;
    std::vector<ParetoEntry> byDetails;
    std::int64_t failures = 0;  // all such rows in the span, also those past the limit
};

struct StationThroughput {
    std::uint32_t station = 0;
    std::int64_t runs = 0;
    std::int64_t devices = 0;      // distinct devices
    std::int64_t activeHours = 0;  // clock hours (UTC) in which the station reported a run
    // From the station's login to its report, over runs whose login is known.
    std::optional<double> medianRunSeconds;
    std::int64_t timedRuns = 0;
};

struct DriftPoint {
    std::int64_t time = 0;
    std::uint64_t device = 0;
    std::uint32_t station = 0;
    double value = 0;
};

struct Drift {
    std::vector<DriftPoint> points;  // oldest first: the newest `limit` in the span
    bool truncated = false;          // older points in the span were left out
};

class FactoryFigures {
public:
    explicit FactoryFigures(ViewDatabase& db) : db_(db) {}

    std::vector<YieldDay> yieldByDay(const Span& span);
    Pareto pareto(const Span& span, int limit);
    std::vector<StationThroughput> throughput(const Span& span);
    Drift drift(const Span& span, const std::string& constant, int limit);
    // The device a MAC was handed out for, if any.
    std::optional<std::uint64_t> deviceOfMac(std::uint64_t mac);

private:
    ViewDatabase& db_;
};

}  // namespace testserver
