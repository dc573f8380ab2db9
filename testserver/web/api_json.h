// The web view's figures as JSON text. Texts the stations sent go out as
// UTF-8 read as Latin-1 (latin1ToUtf8), every byte kept.
#pragma once

#include "device_records.h"
#include "factory_figures.h"

#include <string>
#include <string_view>
#include <vector>

namespace testserver {

std::string yieldJson(const Span& span, const std::vector<YieldDay>& days);
std::string paretoJson(const Span& span, const Pareto& pareto);
std::string throughputJson(const Span& span, const std::vector<StationThroughput>& stations);
std::string constantsJson();
std::string driftJson(const Span& span, const std::string& constant, const Drift& drift);
// What readDeviceRecords gave, with how many of each list were left out.
std::string deviceJson(std::uint64_t device, const DeviceRecords& records);
// {"error": message}
std::string errorJson(std::string_view message);

std::string utcDate(std::int64_t seconds);  // YYYY-MM-DD

}  // namespace testserver
