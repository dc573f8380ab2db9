#include "meter/scpi_values.h"

#include "meter/scpi_header.h"

#include <charconv>
#include <cmath>

namespace metersim {

namespace {

// A decimal number: sign, digits with a point, an exponent.
bool parseDecimal(std::string_view text, double& value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // from_chars also takes "inf" and "nan", which are no numbers here.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.' ||
                          text.front() == '-')) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

}  // namespace

ScpiError numericParameter(std::string_view text, const NumericLimits& limits, double& value) {
    struct Word {
        const char* pattern;
        double NumericLimits::*member;
    };
    constexpr Word kWords[] = {
        {"MINimum", &NumericLimits::min}, {"MAXimum", &NumericLimits::max}, {"DEFault", &NumericLimits::defaultValue}};
    for (const Word& word : kWords) {
        if (keywordMatches(text, word.pattern)) {
            value = limits.*word.member;
            return scpi_error::kNone;
        }
    }
    double number = 0.0;
    if (!parseDecimal(text, number)) return scpi_error::kIllegalParameterValue;
    if (number < limits.min || number > limits.max) return scpi_error::kDataOutOfRange;
    value = number;
    return scpi_error::kNone;
}

ScpiError switchParameter(std::string_view text, bool takesOnce, Switch& value) {
    struct Word {
        const char* pattern;
        Switch setting;
    };
    constexpr Word kWords[] = {{"OFF", Switch::Off}, {"0", Switch::Off}, {"ON", Switch::On}, {"1", Switch::On},
                               {"ONCE", Switch::Once}};
    for (const Word& word : kWords) {
        if (keywordMatches(text, word.pattern) && (takesOnce || word.setting != Switch::Once)) {
            value = word.setting;
            return scpi_error::kNone;
        }
    }
    return scpi_error::kIllegalParameterValue;
}

}  // namespace metersim
