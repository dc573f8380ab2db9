/*
 * Holds the station's calibration limits as a fixed table and derives each entry's passing range
 * from its nominal value and relative tolerance; findCalLimit looks an entry up by name.
 */
#include "cal_limits.h"

#include <cmath>

namespace testserver {

// Table order is the station's: slope, zero point and offset of each range
// of the high-speed (HS) and high-resolution (HR) converters, then DACs,
// temperature, current sources and input bias.
const std::array<CalLimit, kCalLimitCount> kCalLimits = {{
    {"HS 10.0V PSlope", 0.00031580578, 0.05, false, false},
    {"HS 10.0V NSlope", -0.0003158058, 0.05, false, false},
    {"HS 10.0V Center", 33523, 0.05, false, false},
    {"HS 10.0V Offset", -10.586956522, 0.05, false, false},
    {"HS 1.00V PSlope", 3.1580578e-05, 0.05, false, false},
    {"HS 1.00V NSlope", -3.15806e-05, 0.05, false, false},
    {"HS 1.00V Center", 33523, 0.05, false, false},
    {"HS 1.00V Offset", -1.0586956522, 0.05, false, false},
    {"HS 0.10V PSlope", 3.158058e-06, 0.05, false, false},
    {"HS 0.10V NSlope", -3.1581e-06, 0.05, false, false},
    {"HS 0.10V Center", 33523, 0.05, false, false},
    {"HS 0.10V Offset", -0.1058695652, 0.05, false, false},
    {"HS 0.01V PSlope", 3.15806e-07, 0.05, false, false},
    {"HS 0.01V NSlope", -3.158e-07, 0.05, false, false},
    {"HS 0.01V Center", 33523, 0.05, false, false},
    {"HS 0.01V Offset", -0.0105869565, 0.05, false, false},
    {"HR 10.0V PSlope", 0.00031580578, 0.5, false, true},
    {"HR 10.0V NSlope", -0.0003158058, 0.5, false, true},
    {"HR 10.0V Center", 33523, 0.5, false, true},
    {"HR 10.0V Offset", -10.586956522, 0.5, false, true},
    {"HR 1.00V PSlope", 3.1580578e-05, 0.5, false, true},
    {"HR 1.00V NSlope", -3.15806e-05, 0.5, false, true},
    {"HR 1.00V Center", 33523, 0.5, false, true},
    {"HR 1.00V Offset", -1.0586956522, 0.5, false, true},
    {"HR 0.10V PSlope", 3.158058e-06, 0.5, false, true},
    {"HR 0.10V NSlope", -3.1581e-06, 0.5, false, true},
    {"HR 0.10V Center", 33523, 0.5, false, true},
    {"HR 0.10V Offset", -0.1058695652, 0.5, false, true},
    {"HR 0.01V PSlope", 3.15806e-07, 0.5, false, true},
    {"HR 0.01V NSlope", -3.158e-07, 0.5, false, true},
    {"HR 0.01V Center", 33523, 0.5, false, true},
    {"HR 0.01V Offset", -0.0105869565, 0.5, false, true},
    {"DAC0 Slope", 13200, 0.05, false, false},
    {"DAC0 Offset", 100, 2.0, true, false},
    {"DAC1 Slope", 13200, 0.05, false, false},
    {"DAC1 Offset", 100, 2.0, true, false},
    {"Temp Slope", -92.6, 0.01, false, false},
    {"Temp Offset", 467.6, 0.01, false, false},
    {"IS 10uA", 1e-05, 0.05, false, false},
    {"IS 200uA", 0.0002, 0.05, false, false},
    {"I Bias", 1.5e-08, 3.0, false, false},
}};

// The width is relative to the absolute nominal, so negative nominals work. For example, NSlope
// -0.0003158058 at 0.05 gives a width of about 1.579e-5 and a range of about -0.0003316 to
// -0.0003000. A nominal of 0 would leave only 0 passing.
double CalLimit::low() const {
    const double width = tolerance * std::fabs(nominal);
    // A sizeOnly entry is centred on zero: DAC0 Offset, nominal 100 at tolerance 2.0, passes -200
    // to 200.
    return sizeOnly ? -width : nominal - width;
}

// Mirrors low(): HS 10.0V Center, nominal 33523 at 0.05, has a width of 1676.15, so its range runs
// from 31846.85 to 35199.15.
double CalLimit::high() const {
    const double width = tolerance * std::fabs(nominal);
    return sizeOnly ? width : nominal + width;
}

// A linear scan of the 41 entries. The name must match exactly, case included; an unknown name
// gives nullptr.
const CalLimit* findCalLimit(std::string_view name) {
    for (const CalLimit& limit : kCalLimits)
        if (limit.name == name) return &limit;
    return nullptr;
}

}  // namespace testserver
