// The 41 calibration constants every Z6 keeps: their fixed table (name,
// nominal value, relative tolerance) and the program-wide values the
// Calibrate step measures, with the meter identification it records. The
// calibration report and log read them from here.
#pragma once

#include "sequencer/text.h"

#include <cstddef>
#include <cstdint>

struct CalConstant {
    char name[200];
    double nominal;
    double tolerance;  // largest relative deviation from nominal
};

constexpr std::size_t kCalConstants = 41;

extern const CalConstant calTable[kCalConstants];

// Measured values in table order; zero until the Calibrate step fills them.
extern float calValues[kCalConstants];

// The meter that calibrated the device: its identification and its
// calibration text (at most 63 characters each); empty until the Calibrate
// step sets them.
constexpr std::size_t kMeterTextSize = 64;
extern char meterName[kMeterTextSize];
extern char meterCalString[kMeterTextSize];

// The summaries the calibration log records: the Calibrate step's and the
// accuracy step's details on success; empty until then.
constexpr std::size_t kResultTextSize = 1024;
extern char calResultText[kResultTextSize];
extern char accResultText[kResultTextSize];

// Table positions of the constants the steps name.
namespace cal {
constexpr std::size_t kHighResolutionFirst = 16;  // HR 10.0V PSlope; HS are 0 to 15
constexpr std::size_t kHighResolutionLast = 31;
constexpr std::size_t kPerGain = 4;                // PSlope, NSlope, Center, Offset
constexpr std::size_t kDac0Slope = 32;
constexpr std::size_t kDac0Offset = 33;
constexpr std::size_t kDac1Slope = 34;
constexpr std::size_t kDac1Offset = 35;
constexpr std::size_t kTempSlope = 36;
constexpr std::size_t kTempOffset = 37;
constexpr std::size_t kSource10uA = 38;
constexpr std::size_t kSource200uA = 39;
constexpr std::size_t kInputBias = 40;
constexpr int kGains = 4;  // +-10, 1, 0.1 and 0.01 V
}  // namespace cal

// Whether entry j is checked (and stored) at all: the HR entries only on a
// Pro device, which has the high-resolution converter.
bool calEntryChecked(std::size_t j, bool isPro);
// Whether v lies within entry j's tolerance of its nominal value; a DAC
// offset only by its size. Equal to the tolerance passes; not a number fails.
bool calEntryWithinTolerance(std::size_t j, float v);

// For gain 0 to 3: the meter configuration, the device's range index and
// the range's full span in volts. Any other gain ends the program.
void GetCALPoint(int gain, int& meterConfig, std::uint16_t& rangeIndex, double& span);
