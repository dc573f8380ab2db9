/*
 * Holds the fixed table of 41 calibration constants and the global values the steps fill in and
 * read back. It decides, per index, whether a constant is checked and whether a value lies within
 * its tolerance. GetCALPoint maps a gain to the meter and device settings that the gain
 * measurement uses.
 */
#include "calibration/cal_table.h"

#include "sequencer/console_io.h"

#include <cmath>
#include <cstdlib>

// Per converter (HS, and HR on a Pro device) and gain: PSlope (volts per
// count above Center), NSlope (below it), Center (counts at 0 V) and Offset
// (NSlope x Center).
const CalConstant calTable[kCalConstants] = {
    {"HS 10.0V PSlope", 0.00031580578, 0.05},
    {"HS 10.0V NSlope", -0.0003158058, 0.05},
    {"HS 10.0V Center", 33523, 0.05},
    {"HS 10.0V Offset", -10.586956522, 0.05},
    {"HS 1.00V PSlope", 3.1580578e-05, 0.05},
    {"HS 1.00V NSlope", -3.15806e-05, 0.05},
    {"HS 1.00V Center", 33523, 0.05},
    {"HS 1.00V Offset", -1.0586956522, 0.05},
    {"HS 0.10V PSlope", 3.158058e-06, 0.05},
    {"HS 0.10V NSlope", -3.1581e-06, 0.05},
    {"HS 0.10V Center", 33523, 0.05},
    {"HS 0.10V Offset", -0.1058695652, 0.05},
    {"HS 0.01V PSlope", 3.15806e-07, 0.05},
    {"HS 0.01V NSlope", -3.158e-07, 0.05},
    {"HS 0.01V Center", 33523, 0.05},
    {"HS 0.01V Offset", -0.0105869565, 0.05},
    {"HR 10.0V PSlope", 0.00031580578, 0.5},
    {"HR 10.0V NSlope", -0.0003158058, 0.5},
    {"HR 10.0V Center", 33523, 0.5},
    {"HR 10.0V Offset", -10.586956522, 0.5},
    {"HR 1.00V PSlope", 3.1580578e-05, 0.5},
    {"HR 1.00V NSlope", -3.15806e-05, 0.5},
    {"HR 1.00V Center", 33523, 0.5},
    {"HR 1.00V Offset", -1.0586956522, 0.5},
    {"HR 0.10V PSlope", 3.158058e-06, 0.5},
    {"HR 0.10V NSlope", -3.1581e-06, 0.5},
    {"HR 0.10V Center", 33523, 0.5},
    {"HR 0.10V Offset", -0.1058695652, 0.5},
    {"HR 0.01V PSlope", 3.15806e-07, 0.5},
    {"HR 0.01V NSlope", -3.158e-07, 0.5},
    {"HR 0.01V Center", 33523, 0.5},
    {"HR 0.01V Offset", -0.0105869565, 0.5},
    {"DAC0 Slope", 13200, 0.05},   // codes per volt
    {"DAC0 Offset", 100, 2.0},     // codes
    {"DAC1 Slope", 13200, 0.05},
    {"DAC1 Offset", 100, 2.0},
    {"Temp Slope", -92.6, 0.01},
    {"Temp Offset", 467.6, 0.01},
    {"IS 10uA", 1e-05, 0.05},      // amperes
    {"IS 200uA", 0.0002, 0.05},
    {"I Bias", 1.5e-08, 3.0},
};

float calValues[kCalConstants] = {};

char meterName[kMeterTextSize] = {};
char meterCalString[kMeterTextSize] = {};
char calResultText[kResultTextSize] = {};
char accResultText[kResultTextSize] = {};

bool calEntryChecked(std::size_t j, bool isPro) {
    if (j >= kCalConstants) return false;
    // On a non-Pro device, indices 16 to 31 are skipped, so j 20 gives false there and true on a
    // Pro.
    return isPro || j < cal::kHighResolutionFirst || j > cal::kHighResolutionLast;
}

bool calEntryWithinTolerance(std::size_t j, float v) {
    if (j >= kCalConstants) return false;
    // The float is widened first, so the deviation is computed in double. Example: HS 10.0V
    // Center, with nominal 33523 and tolerance 0.05, passes any value from 31846.85 to 35199.15.
    const double value = v;
    const double nominal = calTable[j].nominal;
    const bool dacOffset = j == cal::kDac0Offset || j == cal::kDac1Offset;
    // A DAC offset is judged by its own size against the nominal. With nominal 100 and tolerance
    // 2.0, any value up to 200 codes in size passes, including 0.
    const double deviation = (dacOffset ? std::fabs(value) : std::fabs(value - nominal)) / std::fabs(nominal);
    return deviation <= calTable[j].tolerance;  // not a number compares false
}

namespace {

struct CalPoint {
    int meterConfig;
    std::uint16_t rangeIndex;
    double span;  // volts
};
// Index 3 shares the meter's 100 mV range with index 2.
constexpr CalPoint kCalPoints[cal::kGains] = {{0, 0, 20.6}, {1, 1, 2.06}, {2, 2, 0.206}, {3, 3, 0.0206}};

}  // namespace

void GetCALPoint(int gain, int& meterConfig, std::uint16_t& rangeIndex, double& span) {
    // A gain outside 0 to 3 prints a message and ends the whole program with status 1 instead of
    // returning.
    if (gain < 0 || gain >= cal::kGains) {
        print("From GetCALPoint: invalid range");
        std::exit(1);
    }
    meterConfig = kCalPoints[gain].meterConfig;
    rangeIndex = kCalPoints[gain].rangeIndex;
    span = kCalPoints[gain].span;
}
