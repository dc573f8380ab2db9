#include "steps/network/stream_check.h"

#include "device/registers.h"
#include "sequencer/console_io.h"

#include "DaqoraM.h"

namespace {

constexpr std::int32_t kChannels[] = {0, 1, 2, 15};
constexpr std::int32_t kScanList[] = {0, 2, 4, 30};  // the channels' reading registers, in scan order
constexpr std::int32_t kAddressesPerScan = 4;
constexpr std::int32_t kScansPerRead = 100;
constexpr std::int32_t kReads = 50;
constexpr double kScanRate = 1000.0;
constexpr std::int32_t kStreamSetting = 4008;
constexpr float kStreamSettingValue = 10.0f;

// Held against one scan of each read, in this order. The labels are the
// ones the factory's logs have always shown for these inputs.
struct Window {
    int position;  // in the scan
    double low;
    double high;
    const char* failure;
    std::int32_t result;
};
constexpr Window kWindows[] = {
    {1, 0.6, 0.65, "Bad Value CH0: %f", 1},    // AIN1, DAC1's loop-back
    {0, 3.7, 3.8, "Bad Value CH1: %f", 2},     // AIN0, DAC0's loop-back
    {3, -0.03, 0.03, "Bad Value CH3: %f", 3},  // AIN15, grounded
};

}  // namespace

std::int32_t streamCheck(std::int32_t handle, char (&message)[text::kDetailsSize]) {
    print("S1 ");
    for (const std::int32_t channel : kChannels) configureAin(handle, channel, 0, 0, 199, 0);  // not examined
    writeF32(handle, kStreamSetting, kStreamSettingValue);                                    // not examined
    DQM_eStreamStop(handle);                                                                  // not examined

    double scanRate = kScanRate;
    const std::int32_t started = DQM_eStreamStart(handle, kScansPerRead, kAddressesPerScan, kScanList, &scanRate);
    if (started != 0 && started != kStreamAlreadyRunning) {
        text::format(message, "Comm Error: %i ", started);
        return kStreamLibraryError;
    }

    double scans[kScansPerRead * kAddressesPerScan];
    for (std::int32_t k = 0; k < kReads; ++k) {
        std::int32_t deviceBacklog = 0;
        std::int32_t libraryBacklog = 0;
        if (const std::int32_t code = DQM_eStreamRead(handle, scans, &deviceBacklog, &libraryBacklog)) {
            text::format(message, "Comm Error: %i ", code);
            return kStreamLibraryError;
        }
        const double* scan = scans + kAddressesPerScan * k;
        for (const Window& window : kWindows) {
            const double value = scan[window.position];
            // Written so that a value that is no number fails too.
            if (!(value >= window.low && value <= window.high)) {
                text::format(message, window.failure, value);
                return window.result;
            }
        }
    }
    print("S2 ");
    const std::int32_t stopped = DQM_eStreamStop(handle);
    print("S3 ");
    text::appendFormat(message, "%i Stream Scans.", kReads * kScansPerRead);
    print("S4 ");
    return stopped;
}
