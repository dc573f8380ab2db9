// What the calibration measurements share: one meter request read to its
// end, batches of device readings, and the set-up of a gain's range on
// device, jig and meter.
#pragma once

#include "meter/meter.h"

#include <cstdint>

namespace measure {

// Results of a measurement besides the library's own codes (1000 and up).
constexpr std::int32_t kDone = 0;
constexpr std::int32_t kMeterOutOfRange = 1;   // a meter reading beyond +-10: overload or garbled
constexpr std::int32_t kSlopeOutOfLimits = 5;
constexpr std::int32_t kBadParameters = 6;
constexpr std::int32_t kMeterTimedOut = 7;     // a meter request ended by its time-out: no new readings

constexpr std::int32_t kReferenceSetPoint = 30014;  // F32: the jig's reference source
constexpr std::int32_t kReferencePlus = 8;          // the reference, measured against channel 9
constexpr std::int32_t kReferenceMinus = 9;
constexpr std::int32_t kZeroPlus = 2;               // ground, measured against channel 3
constexpr std::int32_t kZeroMinus = 3;
constexpr std::int32_t kHighSpeedResolution = 8;
constexpr std::int32_t kHighResolution = 12;

// The raw reading register of a channel; a count is a raw reading / 256.
constexpr std::int32_t rawRegister(std::int32_t channel) { return 50000 + 2 * channel; }
constexpr double kRawPerCount = 256.0;

// One request: StartRead, then polls until done, into values (room for the
// meter's numSamples). False when it ended by its time-out, values untouched.
bool takeReadings(Meter& meter, double* values);

// count raw readings of channel, back to back (each after sleepMs when it
// is not 0); every read counts. 0 and their mean in counts, or the code of
// the first failed read.
std::int32_t meanCounts(std::int32_t handle, std::int32_t channel, int count, double& mean,
                        std::uint32_t sleepMs = 0);

// Before a gain is measured: the device's range selection unlocked (48005),
// the jig's divider (digital line 5 high for the large ranges, low for the
// small ones) and the meter set to the gain's range with perRequest
// readings a request. Gives the device range index and the span.
void setUpGain(Meter& meter, std::int32_t handle, int gain, bool lowRange, int perRequest,
               std::uint16_t& rangeIndex, double& span);

// Channel 8 against 9 and channel 2 against 3 on rangeIndex, at resolution
// (not examined: a failed set-up shows in the readings).
void configureReferenceInputs(std::int32_t handle, std::uint16_t rangeIndex, std::int32_t resolution,
                              std::int32_t settling);

}  // namespace measure
