/*
 * Works out the web view's figures from a GeneratedFactory without the database. One pass over the
 * runs, in the order written, builds the yield days, the failure tallies and the per-station
 * throughput. A second pass over the calibrations, ordered by time, gives the drift series. Only
 * records inside the Span count, except that whether a run is a device's first is decided over all
 * runs.
 */
#include "expected_figures.h"

#include <algorithm>
#include <set>

namespace web_testing {

namespace {

// The span is half-open, and a span with no station takes every station.
bool inSpan(const testserver::Span& span, std::int64_t time, std::uint32_t station) {
    return time >= span.from && time < span.to && (!span.station || *span.station == station);
}

// Even counts average the middle two: {120, 150, 200, 300} gives 175. It is called only for
// stations that have a run, so values is never empty.
double median(std::vector<std::int64_t> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? static_cast<double>(values[n / 2])
                      : (static_cast<double>(values[n / 2 - 1]) + static_cast<double>(values[n / 2])) / 2.0;
}

}  // namespace

ExpectedFigures expectedFigures(const GeneratedFactory& factory, const testserver::Span& span) {
    ExpectedFigures expected;
    std::set<std::uint64_t> seen;
    std::map<std::int64_t, testserver::YieldDay> days;
    std::map<std::uint32_t, std::set<std::uint64_t>> devices;
    std::map<std::uint32_t, std::set<std::int64_t>> hours;
    std::map<std::uint32_t, std::vector<std::int64_t>> durations;
    for (const GeneratedRun& run : factory.runs) {  // written oldest first
        // Marked seen before the span check: a device whose first run falls before the span adds
        // nothing to yield, even if its retest falls inside.
        const bool first = seen.insert(run.device).second;
        if (!inSpan(span, run.time, run.station)) continue;
        if (first) {
            // Keyed by whole UTC days: time 90000 is day 1, and day.day becomes 86400.
            testserver::YieldDay& day = days[run.time / 86400];
            day.day = run.time / 86400 * 86400;
            ++day.devices;
            if (!run.failure) ++day.firstPass;
        }
        if (run.failure) {
            ++expected.failuresBySteps[run.failure->step];
            ++expected.failuresByDetails[{run.failure->step, run.failure->result, run.failure->details}];
            ++expected.failures;
        }
        ++expected.stations[run.station].runs;
        devices[run.station].insert(run.device);
        hours[run.station].insert(run.time / 3600);
        durations[run.station].push_back(run.time - run.loginTime);
    }
    for (const auto& [key, day] : days) expected.yieldDays.push_back(day);
    for (auto& [station, figures] : expected.stations) {
        figures.devices = static_cast<std::int64_t>(devices[station].size());
        figures.activeHours = static_cast<std::int64_t>(hours[station].size());
        figures.medianRunSeconds = median(durations[station]);
    }
    std::vector<GeneratedCalibration> calibrations = factory.calibrations;
    // stable_sort keeps the written order for calibrations at the same second.
    std::stable_sort(calibrations.begin(), calibrations.end(),
                     [](const auto& a, const auto& b) { return a.time < b.time; });
    for (const GeneratedCalibration& calibration : calibrations) {
        if (inSpan(span, calibration.time, calibration.station)) expected.drift.push_back(calibration.value);
    }
    return expected;
}

}  // namespace web_testing
