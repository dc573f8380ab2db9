/*
 * Calibrates one gain by driving the reference to its positive value, then its negative value,
 * then taking a zero-input step. At each step it averages the device's counts on both converters
 * and the meter's volts, then derives slopes, center and offset from them. The meter readings of a
 * reference step are taken in two halves around the device reads, and all of them feed that step's
 * mean and spread. The largest spread among the steps becomes the reported noise.
 */
#include "calibration/gain_measurement.h"

#include "calibration/measurement.h"
#include "device/registers.h"
#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kMaxMeterReadings = 32;
constexpr int kMaxHsCount = 1024;
constexpr std::uint32_t kReferenceWaitMs = 500;
constexpr std::uint32_t kHrReadingGapMs = 10;
constexpr std::uint32_t kStepEndWaitMs = 100;
constexpr double kMeterLimitVolts = 10.0;
// A spread this large is an overload among the readings, not noise.
constexpr double kNoiseCap = 100.0;
constexpr double kCappedNoise = 0.1;

// Sanity limits of the slopes, volts per count.
constexpr double kMinLargeRangeHsSlope = 3e-05;
constexpr double kMinSmallRangeHrSlope = 3e-07;
constexpr double kMinGain0HrSlope = 2.8e-04;
constexpr double kMaxGain0HrSlope = 3.5e-04;

struct Step {
    double hsMean;  // counts
    double hrMean;
    double meterMean;  // volts
    double meterSpread;
};

// count must be at least 1, because low and high start at readings[0] and the mean divides by
// count.
void meterStatistics(const double* readings, int count, Step& step) {
    double sum = 0.0;
    double low = readings[0];
    double high = readings[0];
    for (int i = 0; i < count; ++i) {
        sum += readings[i];
        low = std::min(low, readings[i]);
        high = std::max(high, readings[i]);
    }
    step.meterMean = sum / count;
    step.meterSpread = high - low;
}

}  // namespace

std::int32_t measureGain(Meter& meter, std::int32_t handle, GainCalParams& p) {
    // These bounds keep the meter readings inside the 32-slot array. perRequest is half of them,
    // so 8 readings are taken as 4 and 4.
    if (p.meterReadings > kMaxMeterReadings || p.hsCount > kMaxHsCount) return measure::kBadParameters;
    const int perRequest = p.meterReadings / 2;
    std::uint16_t rangeIndex = 0;
    double span = 0.0;
    measure::setUpGain(meter, handle, p.gain, p.lowRange != 0, perRequest, rangeIndex, span);

    // Steps 0 and 1 at the positive and negative reference, step 2 at zero;
    // step 2 takes no meter readings and keeps those of step 1.
    double readings[kMaxMeterReadings] = {};
    Step steps[3] = {};
    for (int s = 0; s < 3; ++s) {
        const bool reference = s < 2;
        if (reference) {
            writeF32(handle, measure::kReferenceSetPoint, s == 0 ? p.posRef : p.negRef);  // not examined
            platform::sleepMs(kReferenceWaitMs);
            if (!measure::takeReadings(meter, readings)) return measure::kMeterTimedOut;
            for (int i = 0; i < perRequest; ++i)
                if (readings[i] > kMeterLimitVolts || readings[i] < -kMeterLimitVolts) return measure::kMeterOutOfRange;
        }
        const std::int32_t channel = reference ? measure::kReferencePlus : measure::kZeroPlus;
        measure::configureReferenceInputs(handle, rangeIndex, measure::kHighSpeedResolution, p.settling);
        if (const std::int32_t code = measure::meanCounts(handle, channel, p.hsCount, steps[s].hsMean)) return code;
        measure::configureReferenceInputs(handle, rangeIndex, measure::kHighResolution, p.settling);
        // HR stays not a number when doHR is 0, so every HR constant derived below is not a number
        // too.
        steps[s].hrMean = std::numeric_limits<double>::quiet_NaN();
        if (p.doHR != 0) {
            const std::int32_t code = measure::meanCounts(handle, channel, p.hrCount, steps[s].hrMean, kHrReadingGapMs);
            if (code != 0) return code;
        }
        if (reference && !measure::takeReadings(meter, readings + perRequest)) return measure::kMeterTimedOut;
        platform::sleepMs(kStepEndWaitMs);
        // Step 2 reuses the readings left from step 1, so its mean and spread repeat step 1's.
        // Only steps 0 and 1 feed vPlus and vMinus.
        meterStatistics(readings, p.meterReadings, steps[s]);
    }

    const double vPlus = steps[0].meterMean;
    const double vMinus = steps[1].meterMean;
    p.hsCenter = steps[2].hsMean;
    // Example: 8 V at the meter with 58855 counts over a center of 33523 gives 8 / 25332, about
    // 3.158e-4 V per count, which is the HS 10.0V PSlope nominal.
    p.hsPSlope = vPlus / (steps[0].hsMean - steps[2].hsMean);
    p.hsNSlope = vMinus / (steps[2].hsMean - steps[1].hsMean);
    p.hsOffset = p.hsNSlope * p.hsCenter;
    p.hrCenter = steps[2].hrMean;
    p.hrPSlope = vPlus / (steps[0].hrMean - steps[2].hrMean);
    p.hrNSlope = vMinus / (steps[2].hrMean - steps[1].hrMean);
    p.hrOffset = p.hrNSlope * p.hrCenter;

    // A slope that is not a number passes these (a device without the HR
    // converter has no HR slopes).
    if (p.lowRange == 0 && p.hsPSlope < kMinLargeRangeHsSlope) return measure::kSlopeOutOfLimits;
    if (p.lowRange != 0 && p.hrPSlope < kMinSmallRangeHrSlope) return measure::kSlopeOutOfLimits;
    if (p.gain == 0 && (p.hrPSlope > kMaxGain0HrSlope || p.hrPSlope < kMinGain0HrSlope))
        return measure::kSlopeOutOfLimits;

    double noise = 0.0;
    for (const Step& step : steps) noise = std::max(noise, step.meterSpread);
    // A spread above 100 V is reported as 0.1 V instead.
    p.meterNoise = noise > kNoiseCap ? kCappedNoise : noise;
    return measure::kDone;
}
