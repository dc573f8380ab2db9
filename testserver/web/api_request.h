// The query parameters of the web view's API, checked: anything unknown,
// malformed or out of bounds is a BadRequest saying what is wrong.
#pragma once

#include "factory_figures.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testserver {

class BadRequest : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

using QueryParams = std::multimap<std::string, std::string>;

inline constexpr std::int64_t kDefaultSpanDays = 30;
inline constexpr std::int64_t kMaxSpanDays = 400;
inline constexpr int kDefaultParetoLimit = 20, kMaxParetoLimit = 200;
inline constexpr int kDefaultDriftLimit = 2000, kMaxDriftLimit = 20000;

// Throws BadRequest when params hold a name not in `allowed`, or one twice.
void requireKnown(const QueryParams& params, const std::vector<std::string>& allowed);

// from, to: a UTC date YYYY-MM-DD (to: the whole day) or seconds since the
// epoch; default the kDefaultSpanDays before now. station: decimal or 0x hex.
Span spanOf(const QueryParams& params, std::int64_t now);

// limit: 1 to max, default when absent.
int limitOf(const QueryParams& params, int defaultLimit, int maxLimit);

// A serial number: decimal or 0x hex, 1 to 2^64-1.
std::uint64_t parseSerial(const std::string& text);
// A MAC: 12 hex digits, optionally with 0x or with ':' or '-' between bytes.
std::uint64_t parseMac(const std::string& text);

std::optional<std::string> paramOf(const QueryParams& params, const std::string& name);

}  // namespace testserver
