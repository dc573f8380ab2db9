#include "api_request.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <limits>

namespace testserver {

namespace {

std::optional<std::uint64_t> number(std::string_view text, int base, std::uint64_t max) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

// Decimal, or hex after 0x.
std::optional<std::uint64_t> decimalOrHex(std::string_view text, std::uint64_t max) {
    if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X") return number(text.substr(2), 16, max);
    return number(text, 10, max);
}

// Seconds since the epoch at 00:00 UTC of YYYY-MM-DD.
std::optional<std::int64_t> utcDay(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto year = number(std::string_view(text).substr(0, 4), 10, 9999);
    const auto month = number(std::string_view(text).substr(5, 2), 10, 12);
    const auto day = number(std::string_view(text).substr(8, 2), 10, 31);
    if (!year || !month || !day || *year < 1970 || *month < 1 || *day < 1) return std::nullopt;
    std::tm parts{};
    parts.tm_year = static_cast<int>(*year) - 1900;
    parts.tm_mon = static_cast<int>(*month) - 1;
    parts.tm_mday = static_cast<int>(*day);
    const std::time_t seconds = ::timegm(&parts);
    if (parts.tm_mday != static_cast<int>(*day)) return std::nullopt;  // 2026-02-30 and the like
    return static_cast<std::int64_t>(seconds);
}

// A date stands for its whole day: `to` ends where the next day begins.
std::int64_t timeOf(const std::string& name, const std::string& text, bool endOfDay) {
    if (const auto day = utcDay(text)) return *day + (endOfDay ? 86400 : 0);
    if (const auto seconds = number(text, 10, std::numeric_limits<std::int64_t>::max() / 2))
        return static_cast<std::int64_t>(*seconds);
    throw BadRequest(name + ": \"" + text + "\" is neither a date YYYY-MM-DD nor seconds since 1970");
}

}  // namespace

std::optional<std::string> paramOf(const QueryParams& params, const std::string& name) {
    const auto found = params.find(name);
    if (found == params.end()) return std::nullopt;
    return found->second;
}

void requireKnown(const QueryParams& params, const std::vector<std::string>& allowed) {
    for (const auto& [name, value] : params) {
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            std::string list;
            for (const std::string& known : allowed) list += (list.empty() ? "" : ", ") + known;
            throw BadRequest("unknown parameter \"" + name + "\"; this call takes " +
                             (list.empty() ? std::string("none") : list));
        }
        if (params.count(name) > 1) throw BadRequest("parameter \"" + name + "\" given more than once");
    }
}

Span spanOf(const QueryParams& params, std::int64_t now) {
    Span span;
    const auto from = paramOf(params, "from");
    const auto to = paramOf(params, "to");
    span.to = to ? timeOf("to", *to, true) : now + 1;
    span.from = from ? timeOf("from", *from, false) : span.to - kDefaultSpanDays * 86400;
    if (span.from >= span.to) throw BadRequest("from must lie before to");
    if (span.to - span.from > kMaxSpanDays * 86400)
        throw BadRequest("the span from from to to is longer than " + std::to_string(kMaxSpanDays) + " days");
    if (const auto station = paramOf(params, "station")) {
        const auto id = decimalOrHex(*station, 0xFFFFFFFF);
        if (!id) throw BadRequest("station: \"" + *station + "\" is not a station id (decimal or 0x hex, 32 bits)");
        span.station = static_cast<std::uint32_t>(*id);
    }
    return span;
}

int limitOf(const QueryParams& params, int defaultLimit, int maxLimit) {
    const auto text = paramOf(params, "limit");
    if (!text) return defaultLimit;
    const auto limit = number(*text, 10, static_cast<std::uint64_t>(maxLimit));
    if (!limit || *limit < 1)
        throw BadRequest("limit: \"" + *text + "\" is not a whole number from 1 to " + std::to_string(maxLimit));
    return static_cast<int>(*limit);
}

std::uint64_t parseSerial(const std::string& text) {
    const auto serial = decimalOrHex(text, std::numeric_limits<std::uint64_t>::max());
    if (!serial || *serial == 0) throw BadRequest("\"" + text + "\" is not a serial number (decimal or 0x hex)");
    return *serial;
}

std::uint64_t parseMac(const std::string& text) {
    std::string digits = text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X" ? text.substr(2) : text;
    if (digits.size() == 17) {  // 0e:5d:71:10:00:00 or with '-'
        std::string plain;
        for (std::size_t i = 0; i < digits.size(); ++i) {
            if (i % 3 == 2) {
                if (digits[i] != ':' && digits[i] != '-') throw BadRequest("\"" + text + "\" is not a MAC address");
            } else {
                plain += digits[i];
            }
        }
        digits = plain;
    }
    const auto mac = digits.size() == 12 ? number(digits, 16, 0xFFFFFFFFFFFF) : std::nullopt;
    if (!mac) throw BadRequest("\"" + text + "\" is not a MAC address (12 hex digits)");
    return *mac;
}

}  // namespace testserver
