// The accuracy of one calibrated gain: seven points of the jig's reference,
// each read by the meter before and after the device's readings in volts,
// the worst difference as a fraction of the range's span.
#pragma once

#include "meter/meter.h"

#include <cstdint>

struct AccuracyParams {
    std::int32_t doHR;
    std::int32_t gain;
    std::int32_t meterReadings;  // per point, at most 32
    std::int32_t hsCount;        // at most 1024
    std::int32_t hrCount;
    std::int32_t settling;
    float points[7];  // reference set points, volts
    std::int32_t lowRange;
    float maxHsError;  // outputs: fractions of the span
    float maxHrError;
};

// measure::kDone with both maxima; measure::kBadParameters,
// measure::kMeterTimedOut or a failed read's code otherwise, the maxima then
// being those of the points measured before.
std::int32_t measureAccuracy(Meter& meter, std::int32_t handle, AccuracyParams& params);
