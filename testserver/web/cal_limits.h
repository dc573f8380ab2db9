// The limits the station holds every calibration constant to, kept here as
// data: the server does not link the station. A test compares this copy
// with the station's own table.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace testserver {

struct CalLimit {
    std::string_view name;
    double nominal;
    double tolerance;     // the largest relative deviation from nominal
    bool sizeOnly;        // a DAC offset: only its size counts, |v| <= tolerance * |nominal|
    bool onlyOnPro;       // checked only on devices with the high-resolution converter
    double low() const;   // the range that passes, ends included
    double high() const;
};

inline constexpr std::size_t kCalLimitCount = 41;
extern const std::array<CalLimit, kCalLimitCount> kCalLimits;

const CalLimit* findCalLimit(std::string_view name);

}  // namespace testserver
