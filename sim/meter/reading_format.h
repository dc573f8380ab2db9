// How the meter writes a number: sign, one digit, point, eight digits, E,
// sign, two exponent digits, always 15 characters ("+7.99987654E+00"), so
// that readings stand at a fixed stride in a reply.
#pragma once

#include <string>

namespace metersim {

inline constexpr std::size_t kReadingLength = 15;
// What an overloaded input reads, with the input's sign.
inline constexpr double kOverloadReading = 9.9e37;

// value in the meter's format; a magnitude too small for two exponent
// digits reads as zero, one too large as the overload value.
std::string formatReading(double value);

}  // namespace metersim
