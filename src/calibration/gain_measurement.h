// One gain of the analog inputs measured against the meter: the jig's
// reference driven to a positive and a negative level and read by meter and
// device (high-speed converter, and high-resolution on a Pro device), then
// the device's zero, giving the slopes, zero point and offset of the range
// and the meter's noise.
#pragma once

#include "meter/meter.h"

#include <cstdint>

struct GainCalParams {
    // Outputs.
    double hsPSlope;
    double hsNSlope;
    double hsCenter;
    double hsOffset;
    double meterNoise;  // largest spread of one step's meter readings, volts
    double hrPSlope;
    double hrNSlope;
    double hrCenter;
    double hrOffset;
    // Inputs.
    std::int32_t doHR;
    std::int32_t gain;           // 0 to 3
    std::int32_t meterReadings;  // per step, in two requests; at most 32
    std::int32_t hsCount;        // at most 1024
    std::int32_t hrCount;
    std::int32_t settling;
    float posRef;
    float negRef;
    std::int32_t lowRange;  // 1: the jig's divider is in (the two small ranges)
};

// measure::kDone with every output set; kMeterOutOfRange, kBadParameters,
// kMeterTimedOut or a failed read's code with the outputs as they were;
// kSlopeOutOfLimits with the slopes, zero points and offsets set and
// meterNoise as it was.
std::int32_t measureGain(Meter& meter, std::int32_t handle, GainCalParams& params);
