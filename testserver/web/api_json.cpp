#include "api_json.h"

#include "cal_limits.h"
#include "wire_text.h"

#include <algorithm>
#include <ctime>

namespace testserver {

namespace {

std::string utcTime(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32] = "?";
    if (::gmtime_r(&time, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

Json limitJson(const CalLimit& limit) {
    return {{"name", std::string(limit.name)}, {"nominal", limit.nominal}, {"tolerance", limit.tolerance},
            {"low", limit.low()},              {"high", limit.high()},      {"onlyOnPro", limit.onlyOnPro}};
}

}  // namespace

std::string utcDate(std::int64_t seconds) { return utcTime(seconds).substr(0, 10); }

Json spanJson(const Span& span) {
    return {{"from", span.from},
            {"to", span.to},
            {"station", span.station ? Json(*span.station) : Json(nullptr)}};
}

Json yieldJson(const Span& span, const std::vector<YieldDay>& days) {
    Json list = Json::array();
    std::int64_t devices = 0, firstPass = 0;
    for (const YieldDay& day : days) {
        list.push_back({{"day", utcDate(day.day)},
                        {"devices", day.devices},
                        {"firstPass", day.firstPass},
                        {"yield", static_cast<double>(day.firstPass) / static_cast<double>(day.devices)}});
        devices += day.devices;
        firstPass += day.firstPass;
    }
    return {{"span", spanJson(span)}, {"devices", devices}, {"firstPass", firstPass}, {"days", list}};
}

Json paretoJson(const Span& span, const Pareto& pareto) {
    Json steps = Json::array(), details = Json::array();
    for (const ParetoEntry& entry : pareto.bySteps)
        steps.push_back({{"step", latin1ToUtf8(entry.step)}, {"failures", entry.failures}});
    for (const ParetoEntry& entry : pareto.byDetails) {
        details.push_back({{"step", latin1ToUtf8(entry.step)},
                           {"result", latin1ToUtf8(entry.result)},
                           {"details", latin1ToUtf8(entry.details)},
                           {"failures", entry.failures}});
    }
    return {{"span", spanJson(span)}, {"failures", pareto.failures}, {"bySteps", steps}, {"byDetails", details}};
}

Json throughputJson(const Span& span, const std::vector<StationThroughput>& stations) {
    Json list = Json::array();
    for (const StationThroughput& station : stations) {
        list.push_back(
            {{"station", station.station},
             {"runs", station.runs},
             {"devices", station.devices},
             {"activeHours", station.activeHours},
             {"devicesPerHour", static_cast<double>(station.devices) / static_cast<double>(station.activeHours)},
             {"medianRunSeconds", station.medianRunSeconds ? Json(*station.medianRunSeconds) : Json(nullptr)},
             {"timedRuns", station.timedRuns}});
    }
    return {{"span", spanJson(span)}, {"stations", list}};
}

Json constantsJson() {
    Json list = Json::array();
    for (const CalLimit& limit : kCalLimits) list.push_back(limitJson(limit));
    return {{"constants", list}};
}

Json driftJson(const Span& span, const std::string& constant, const Drift& drift) {
    Json points = Json::array();
    for (const DriftPoint& point : drift.points) {
        points.push_back(
            {{"time", point.time}, {"device", point.device}, {"station", point.station}, {"value", point.value}});
    }
    const CalLimit* limit = findCalLimit(constant);
    return {{"span", spanJson(span)},
            {"name", latin1ToUtf8(constant)},
            {"limits", limit != nullptr ? limitJson(*limit) : Json(nullptr)},
            {"truncated", drift.truncated},
            {"points", points}};
}

Json deviceJson(std::uint64_t device, const DeviceRecords& records) {
    Json allocations = Json::array();
    for (const DeviceAllocation& allocation : records.allocations) {
        allocations.push_back({{"kind", allocation.kind},
                               {"value", allocation.kind == "mac" ? hexValue(allocation.value, 12) : std::to_string(allocation.value)},
                               {"station", allocation.stationId},
                               {"peer", latin1ToUtf8(allocation.peer)},
                               {"time", allocation.time},
                               {"utc", utcTime(allocation.time)}});
    }
    Json runs = Json::array();
    for (const DeviceRun& run : records.runs) {
        Json rows = Json::array();
        for (const std::string& row : run.rows) rows.push_back(latin1ToUtf8(row));
        runs.push_back({{"kind", run.kind},
                        {"station", run.stationId},
                        {"peer", latin1ToUtf8(run.peer)},
                        {"time", run.time},
                        {"utc", utcTime(run.time)},
                        {"passed", run.passed},
                        {"rowCount", run.rowCount},
                        {"rows", rows}});
    }
    Json calibrations = Json::array();
    for (const DeviceCalibration& calibration : records.calibrations) {
        Json points = Json::array();
        for (const DeviceCalibrationPoint& point : calibration.points) {
            const CalLimit* limit = findCalLimit(point.name);
            points.push_back({{"name", latin1ToUtf8(point.name)},
                              {"text", latin1ToUtf8(point.text)},
                              {"low", limit != nullptr ? Json(limit->low()) : Json(nullptr)},
                              {"high", limit != nullptr ? Json(limit->high()) : Json(nullptr)}});
        }
        calibrations.push_back({{"station", calibration.stationId},
                                {"peer", latin1ToUtf8(calibration.peer)},
                                {"time", calibration.time},
                                {"utc", utcTime(calibration.time)},
                                {"pointCount", calibration.pointCount},
                                {"points", points}});
    }
    const auto leftOut = [](std::int64_t all, std::size_t listed) {
        return std::max<std::int64_t>(0, all - static_cast<std::int64_t>(listed));
    };
    return {{"device", device},
            {"serialHex", hexValue(device, 16)},
            {"allocations", allocations},
            {"allocationsLeftOut", leftOut(records.allocationCount, records.allocations.size())},
            {"runs", runs},
            {"runsLeftOut", leftOut(records.runCount, records.runs.size())},
            {"calibrations", calibrations},
            {"calibrationsLeftOut", leftOut(records.calibrationCount, records.calibrations.size())}};
}

}  // namespace testserver
