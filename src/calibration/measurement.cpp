#include "calibration/measurement.h"

#include "calibration/cal_table.h"
#include "device/registers.h"
#include "platform/clock.h"

namespace measure {

namespace {

constexpr std::int32_t kRangeUnlock = 48005;
constexpr std::uint32_t kDividerWaitMs = 200;
constexpr std::uint32_t kConfigWaitMs = 200;
constexpr std::uint32_t kCountWaitMs = 100;

}  // namespace

bool takeReadings(Meter& meter, double* values) {
    meter.StartRead();
    int done = 0;
    while (done == 0) meter.GetReadings(values, done);  // bounded by the request's time-out
    return !meter.requestTimedOut();
}

std::int32_t meanCounts(std::int32_t handle, std::int32_t channel, int count, double& mean, std::uint32_t sleepMs) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        if (sleepMs != 0) platform::sleepMs(sleepMs);
        std::uint32_t raw = 0;
        if (const std::int32_t code = readAddressU32(handle, rawRegister(channel), &raw)) return code;
        sum += raw;
    }
    mean = sum / count / kRawPerCount;
    return 0;
}

void setUpGain(Meter& meter, std::int32_t handle, int gain, bool lowRange, int perRequest,
               std::uint16_t& rangeIndex, double& span) {
    writeU16(handle, kRangeUnlock, 1);  // not examined
    int meterConfig = 0;
    GetCALPoint(gain, meterConfig, rangeIndex, span);
    writeReg2005(handle, lowRange ? 0 : 1);  // not examined
    platform::sleepMs(kDividerWaitMs);
    meter.Config(meterConfig);
    platform::sleepMs(kConfigWaitMs);
    meter.SetNumSamples(perRequest);
    platform::sleepMs(kCountWaitMs);
}

void configureReferenceInputs(std::int32_t handle, std::uint16_t rangeIndex, std::int32_t resolution,
                              std::int32_t settling) {
    configureAin(handle, kReferencePlus, rangeIndex, resolution, kReferenceMinus, settling);
    configureAin(handle, kZeroPlus, rangeIndex, resolution, kZeroMinus, settling);
}

}  // namespace measure
