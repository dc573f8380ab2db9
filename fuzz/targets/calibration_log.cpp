// The "Update Calibration Log" step on whatever log the device holds, with
// any result texts.
//
// Input: the calibration and accuracy result texts (16-bit length each, cut
// to what their buffers hold), then the log's 4096 bytes (missing ones
// erased).
//
// Properties: the new record fills the first 512-byte slot, a text that
// starts with its header and ends within the slot, zeros after it; the
// older slots move down one, the last dropping out, with every byte above
// 0x7F (erased flash among them) turned to 0.
#include "byte_reader.h"
#include "fuzz_check.h"
#include "fuzz_device.h"
#include "quiet_station.h"

#include "calibration/cal_table.h"
#include "device/flash.h"
#include "sequencer/steps.h"
#include "sequencer/text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr std::size_t kLogSize = 4096;
constexpr std::size_t kSlotSize = 512;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ByteReader input(data, size);
    text::copy(calResultText, input.textBlock().c_str());
    text::copy(accResultText, input.textBlock().c_str());
    std::vector<std::uint8_t> old(kLogSize, 0xFF);
    const std::vector<std::uint8_t> given = input.bytes(kLogSize);
    std::copy(given.begin(), given.end(), old.begin());

    fuzzing::quietStation();
    fuzzing::FuzzDevice& device = fuzzing::sharedDevice(false);
    device.model.flash().erasePage(flash::kCalibrationLog.start);
    device.model.flash().program(flash::kCalibrationLog.start, old);

    TestContext context;
    context.handle = device.handle;
    updateCalibrationLogStep(&context);
    const std::vector<std::uint8_t> log = device.model.flash().read(flash::kCalibrationLog.start, kLogSize);

    FUZZ_CHECK(context.resultState == Passed && std::string(context.details) == "Data written", "%s", context.details);
    const auto end = std::find(log.begin(), log.begin() + kSlotSize, 0);
    FUZZ_CHECK(end != log.begin() + kSlotSize, "the record does not end within its slot");
    const std::string record(log.begin(), end);
    FUZZ_CHECK(record.rfind("Z6 Calibration Info:\r\n", 0) == 0, "the record does not start with its header");
    FUZZ_CHECK(std::all_of(end, log.begin() + kSlotSize, [](std::uint8_t b) { return b == 0; }),
               "not zeros after the record");
    for (std::size_t i = 0; i + kSlotSize < kLogSize; ++i) {
        const std::uint8_t want = old[i] >= 0x80 ? 0 : old[i];
        FUZZ_CHECK(log[kSlotSize + i] == want, "byte %zu of the older records is %02X, not %02X", i,
                   log[kSlotSize + i], want);
    }
    return 0;
}
