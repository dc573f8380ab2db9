// The web view's figures as JSON. Texts the stations sent go out as UTF-8
// read as Latin-1 (latin1ToUtf8), every byte kept.
#pragma once

#include "device_records.h"
#include "factory_figures.h"

#include <nlohmann/json.hpp>

namespace testserver {

using Json = nlohmann::ordered_json;

Json spanJson(const Span& span);
Json yieldJson(const Span& span, const std::vector<YieldDay>& days);
Json paretoJson(const Span& span, const Pareto& pareto);
Json throughputJson(const Span& span, const std::vector<StationThroughput>& stations);
Json constantsJson();
Json driftJson(const Span& span, const std::string& constant, const Drift& drift);
// What readDeviceRecords gave, with how many of each list were left out.
Json deviceJson(std::uint64_t device, const DeviceRecords& records);

std::string utcDate(std::int64_t seconds);  // YYYY-MM-DD

}  // namespace testserver
