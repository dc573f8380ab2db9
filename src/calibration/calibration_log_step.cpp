// "Update Calibration Log": this run's calibration record goes to the front
// of the device's log of eight 512-byte slots, the oldest dropping out.
#include "calibration/cal_table.h"
#include "calibration/device_records.h"
#include "device/flash.h"
#include "sequencer/console_io.h"
#include "sequencer/step_report.h"
#include "sequencer/steps.h"

#include <cstring>

namespace {

constexpr std::uint32_t kLogSize = 4096;
constexpr std::uint32_t kSlotSize = 512;

}  // namespace

std::int32_t updateCalibrationLogStep(TestContext* context) {
    const RecordStamp stamp = stampRecord();
    context->resultState = Passed;

    // The record is built in its slot, so that it always ends there.
    char record[kSlotSize] = {};
    text::appendInto(record, sizeof record, "Z6 Calibration Info:\r\n");
    appendCommonLines(record, sizeof record, *context, stamp);
    text::appendInto(record, sizeof record, "  Cal Result: ");
    text::appendInto(record, sizeof record, calResultText);
    text::appendInto(record, sizeof record, "\r\n  Acc Result: ");
    text::appendInto(record, sizeof record, accResultText);
    text::appendInto(record, sizeof record, "\r\n");
    print("%s", record);

    std::uint8_t old[kLogSize] = {};
    // Shifting what a failed read left would write garbage over the log.
    if (const std::int32_t code =
            flashRead(context->handle, flash::kCalibrationLog.key, flash::kCalibrationLog.start, kLogSize, old)) {
        failCommError(context, code);
        return 0;  // the step's value is always 0; its row says what happened
    }
    std::uint8_t log[kLogSize] = {};
    std::memcpy(log, record, kSlotSize);
    // The older records move down a slot; erased bytes (0xFF), and any other
    // above 0x7F, become zeros.
    for (std::uint32_t i = 0; i + kSlotSize < kLogSize; ++i) log[kSlotSize + i] = old[i] >= 0x80 ? 0 : old[i];

    if (flashUpdate(context->handle, flash::kCalibrationLog.key, flash::kCalibrationLog.start, kLogSize, log) != 0) {
        context->resultState = Fatal;
        text::copy(context->details, "Write Failed");
    } else {
        text::copy(context->details, "Data written");
    }
    return 0;
}
