#include "api_json.h"

#include "cal_limits.h"
#include "json_writer.h"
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

void writeLimit(JsonWriter& json, const CalLimit& limit) {
    json.openObject()
        .field("name", limit.name)
        .field("nominal", limit.nominal)
        .field("tolerance", limit.tolerance)
        .field("low", limit.low())
        .field("high", limit.high())
        .field("onlyOnPro", limit.onlyOnPro)
        .closeObject();
}

void writeSpan(JsonWriter& json, const Span& span) {
    json.key("span").openObject().field("from", span.from).field("to", span.to).field("station", span.station);
    json.closeObject();
}

std::int64_t leftOut(std::int64_t all, std::size_t listed) {
    return std::max<std::int64_t>(0, all - static_cast<std::int64_t>(listed));
}

}  // namespace

std::string utcDate(std::int64_t seconds) { return utcTime(seconds).substr(0, 10); }

std::string yieldJson(const Span& span, const std::vector<YieldDay>& days) {
    std::int64_t devices = 0, firstPass = 0;
    for (const YieldDay& day : days) {
        devices += day.devices;
        firstPass += day.firstPass;
    }
    JsonWriter json;
    json.openObject();
    writeSpan(json, span);
    json.field("devices", devices).field("firstPass", firstPass).key("days").openArray();
    for (const YieldDay& day : days) {
        json.openObject()
            .field("day", utcDate(day.day))
            .field("devices", day.devices)
            .field("firstPass", day.firstPass)
            .field("yield", static_cast<double>(day.firstPass) / static_cast<double>(day.devices))
            .closeObject();
    }
    json.closeArray().closeObject();
    return json.take();
}

std::string paretoJson(const Span& span, const Pareto& pareto) {
    JsonWriter json;
    json.openObject();
    writeSpan(json, span);
    json.field("failures", pareto.failures).key("bySteps").openArray();
    for (const ParetoEntry& entry : pareto.bySteps)
        json.openObject().field("step", latin1ToUtf8(entry.step)).field("failures", entry.failures).closeObject();
    json.closeArray().key("byDetails").openArray();
    for (const ParetoEntry& entry : pareto.byDetails) {
        json.openObject()
            .field("step", latin1ToUtf8(entry.step))
            .field("result", latin1ToUtf8(entry.result))
            .field("details", latin1ToUtf8(entry.details))
            .field("failures", entry.failures)
            .closeObject();
    }
    json.closeArray().closeObject();
    return json.take();
}

std::string throughputJson(const Span& span, const std::vector<StationThroughput>& stations) {
    JsonWriter json;
    json.openObject();
    writeSpan(json, span);
    json.key("stations").openArray();
    for (const StationThroughput& station : stations) {
        json.openObject()
            .field("station", station.station)
            .field("runs", station.runs)
            .field("devices", station.devices)
            .field("activeHours", station.activeHours)
            .field("devicesPerHour", static_cast<double>(station.devices) / static_cast<double>(station.activeHours))
            .field("medianRunSeconds", station.medianRunSeconds)
            .field("timedRuns", station.timedRuns)
            .closeObject();
    }
    json.closeArray().closeObject();
    return json.take();
}

std::string constantsJson() {
    JsonWriter json;
    json.openObject().key("constants").openArray();
    for (const CalLimit& limit : kCalLimits) writeLimit(json, limit);
    json.closeArray().closeObject();
    return json.take();
}

std::string driftJson(const Span& span, const std::string& constant, const Drift& drift) {
    JsonWriter json;
    json.openObject();
    writeSpan(json, span);
    json.field("name", latin1ToUtf8(constant)).key("limits");
    if (const CalLimit* limit = findCalLimit(constant)) {
        writeLimit(json, *limit);
    } else {
        json.null();
    }
    json.field("truncated", drift.truncated).key("points").openArray();
    for (const DriftPoint& point : drift.points) {
        json.openObject()
            .field("time", point.time)
            .field("device", point.device)
            .field("station", point.station)
            .field("value", point.value)
            .closeObject();
    }
    json.closeArray().closeObject();
    return json.take();
}

std::string deviceJson(std::uint64_t device, const DeviceRecords& records) {
    JsonWriter json;
    json.openObject().field("device", device).field("serialHex", hexValue(device, 16)).key("allocations").openArray();
    for (const DeviceAllocation& allocation : records.allocations) {
        json.openObject()
            .field("kind", allocation.kind)
            .field("value", allocation.kind == "mac" ? hexValue(allocation.value, 12) : std::to_string(allocation.value))
            .field("station", allocation.stationId)
            .field("peer", latin1ToUtf8(allocation.peer))
            .field("time", allocation.time)
            .field("utc", utcTime(allocation.time))
            .closeObject();
    }
    json.closeArray().field("allocationsLeftOut", leftOut(records.allocationCount, records.allocations.size()));
    json.key("runs").openArray();
    for (const DeviceRun& run : records.runs) {
        json.openObject()
            .field("kind", run.kind)
            .field("station", run.stationId)
            .field("peer", latin1ToUtf8(run.peer))
            .field("time", run.time)
            .field("utc", utcTime(run.time))
            .field("passed", run.passed)
            .field("rowCount", run.rowCount)
            .key("rows")
            .openArray();
        for (const std::string& row : run.rows) json.string(latin1ToUtf8(row));
        json.closeArray().closeObject();
    }
    json.closeArray().field("runsLeftOut", leftOut(records.runCount, records.runs.size()));
    json.key("calibrations").openArray();
    for (const DeviceCalibration& calibration : records.calibrations) {
        json.openObject()
            .field("station", calibration.stationId)
            .field("peer", latin1ToUtf8(calibration.peer))
            .field("time", calibration.time)
            .field("utc", utcTime(calibration.time))
            .field("pointCount", calibration.pointCount)
            .key("points")
            .openArray();
        for (const DeviceCalibrationPoint& point : calibration.points) {
            const CalLimit* limit = findCalLimit(point.name);
            json.openObject().field("name", latin1ToUtf8(point.name)).field("text", latin1ToUtf8(point.text));
            json.field("low", limit != nullptr ? std::optional<double>(limit->low()) : std::nullopt);
            json.field("high", limit != nullptr ? std::optional<double>(limit->high()) : std::nullopt);
            json.closeObject();
        }
        json.closeArray().closeObject();
    }
    json.closeArray().field("calibrationsLeftOut", leftOut(records.calibrationCount, records.calibrations.size()));
    json.closeObject();
    return json.take();
}

std::string errorJson(std::string_view message) {
    JsonWriter json;
    json.openObject().field("error", message).closeObject();
    return json.take();
}

}  // namespace testserver
