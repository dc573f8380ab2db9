/*
 * Keeps one FuzzDevice per variant, plain or Pro, built on first use on the run's quiet-station
 * clock and rebuilt when renew asks, and scans a feedback request frame by frame for a write to
 * one register.
 */
#include "fuzz_device.h"

#include "quiet_station.h"

#include "z6_wire.h"


namespace fuzzing {

FuzzDevice& sharedDevice(bool pro, bool renew) {
    // Never destroyed: at exit the device library's handles may be gone
    // before it.
    static FuzzDevice* devices[2] = {};
    FuzzDevice*& device = devices[pro ? 1 : 0];
    if (device == nullptr || renew) {
        delete device;
        device = new FuzzDevice(deviceScenario(pro), quietStation().clock);
    }
    // Cleared on each call, so no earlier input's callback sees this input's requests.
    device->observer = nullptr;
    return *device;
}

bool writesRegister(const std::uint8_t* request, std::size_t length, std::uint16_t address) {
    if (length < z6wire::kHeaderSize || request[7] != z6wire::kFeedback) return false;
    for (std::size_t at = z6wire::kHeaderSize; at + 4 <= length;) {
        const bool write = request[at] == 1;
        const std::uint16_t first = z6wire::loadU16(request + at + 1);
        const std::size_t count = request[at + 3];
        if (write && first == address) return true;
        at += 4 + (write ? 2 * count : 0);
    }
    return false;
}

}  // namespace fuzzing
