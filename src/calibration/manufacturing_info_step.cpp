// "Save Manufacturing Info": a one-time record of the device's making in
// its manufacturing region, left alone once there.
#include "calibration/device_records.h"
#include "device/flash.h"
#include "sequencer/console_io.h"
#include "sequencer/step_report.h"
#include "sequencer/steps.h"

#include <cstring>

namespace {

constexpr std::uint32_t kRegionSize = 1024;
constexpr const char* kHeader = "Z6 Manufacturing Info:\r\n";
constexpr std::size_t kHeaderCompared = 14;  // "Z6 Manufacturin"

// A record is there once its header is, unless erased flash (0xFF) comes
// before its text ends: a write cut short (the device lost in the middle of
// it) leaves the first chunks programmed and the rest erased, and that
// record is written again. Record texts are ASCII and end in a NUL.
bool recordPresent(const std::uint8_t (&region)[kRegionSize]) {
    if (std::memcmp(region, kHeader, kHeaderCompared) != 0) return false;
    for (const std::uint8_t byte : region) {
        if (byte == 0) return true;
        if (byte == 0xFF) return false;
    }
    return true;
}

}  // namespace

std::int32_t saveManufacturingInfoStep(TestContext* context) {
    const RecordStamp stamp = stampRecord();
    context->resultState = Passed;

    std::uint8_t region[kRegionSize] = {};
    // A failed read cannot tell whether a record is there: nothing is written.
    if (const std::int32_t code =
            flashRead(context->handle, flash::kManufacturing.key, flash::kManufacturing.start, kRegionSize, region)) {
        failCommError(context, code);
        return 0;  // the step's value is always 0; its row says what happened
    }
    if (recordPresent(region)) {
        text::copy(context->details, "Already written");
        return 0;
    }

    char record[kRegionSize] = {};
    text::appendInto(record, sizeof record, kHeader);
    appendCommonLines(record, sizeof record, *context, stamp);
    print("%s", record);
    if (flashUpdate(context->handle, flash::kManufacturing.key, flash::kManufacturing.start, kRegionSize,
                    reinterpret_cast<const std::uint8_t*>(record)) != 0) {
        context->resultState = Fatal;
        text::copy(context->details, "Write Failed");
    } else {
        text::copy(context->details, "Data written");
    }
    return 0;
}
