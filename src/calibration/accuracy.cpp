#include "calibration/accuracy.h"

#include "calibration/measurement.h"
#include "device/registers.h"
#include "platform/clock.h"
#include "sequencer/console_io.h"

#include <cmath>
#include <limits>

namespace {

constexpr int kMaxMeterReadings = 32;
constexpr int kMaxHsCount = 1024;
constexpr std::int32_t kVoltsRegister = 2 * measure::kReferencePlus;  // channel 8 against 9, volts
constexpr std::uint32_t kPointWaitMs = 500;
constexpr std::uint32_t kPointEndWaitMs = 100;

// An error that is not a number (a reading that is none) is worse than any
// limit; without the HR converter there is no HR error at all.
constexpr float kNoReading = std::numeric_limits<float>::quiet_NaN();
float judged(double error) {
    return std::isnan(error) ? std::numeric_limits<float>::infinity() : static_cast<float>(error);
}

// The mean of count readings in volts, or the code of the first failed one.
std::int32_t meanVolts(std::int32_t handle, int count, double& mean) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        float volts = 0.0f;
        if (const std::int32_t code = readF32(handle, kVoltsRegister, &volts)) return code;
        sum += volts;
    }
    mean = sum / count;
    return 0;
}

}  // namespace

std::int32_t measureAccuracy(Meter& meter, std::int32_t handle, AccuracyParams& p) {
    if (p.meterReadings > kMaxMeterReadings || p.hsCount > kMaxHsCount) return measure::kBadParameters;
    std::uint16_t rangeIndex = 0;
    double span = 0.0;
    measure::setUpGain(meter, handle, p.gain, p.lowRange != 0, p.meterReadings / 2, rangeIndex, span);

    p.maxHsError = 0.0f;
    p.maxHrError = 0.0f;
    int worst = 0;
    for (int k = 0; k < 7; ++k) {
        writeF32(handle, measure::kReferenceSetPoint, p.points[k]);  // not examined
        platform::sleepMs(kPointWaitMs);
        double meter0[kMaxMeterReadings] = {};
        if (!measure::takeReadings(meter, meter0)) return measure::kMeterTimedOut;

        measure::configureReferenceInputs(handle, rangeIndex, measure::kHighSpeedResolution, p.settling);
        double hsMean = 0.0;
        if (const std::int32_t code = meanVolts(handle, p.hsCount, hsMean)) return code;
        measure::configureReferenceInputs(handle, rangeIndex, measure::kHighResolution, p.settling);
        double hrMean = std::numeric_limits<double>::quiet_NaN();
        if (p.doHR != 0) {
            if (const std::int32_t code = meanVolts(handle, p.hrCount, hrMean)) return code;
        }

        double meter1[kMaxMeterReadings] = {};
        if (!measure::takeReadings(meter, meter1)) return measure::kMeterTimedOut;
        const double meterMean = (meter0[0] + meter1[0]) / 2;
        platform::sleepMs(kPointEndWaitMs);

        const float hsError = judged(std::fabs(hsMean - meterMean) / span);
        const float hrError = p.doHR != 0 ? judged(std::fabs(hrMean - meterMean) / span) : kNoReading;
        if (hsError > p.maxHsError) {
            p.maxHsError = hsError;
            worst = k;
        }
        if (hrError > p.maxHrError) {  // never for a reading that is not a number
            p.maxHrError = hrError;
            worst = k;
        }
    }
    print("W%i", worst);
    return measure::kDone;
}
