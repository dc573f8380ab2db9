// "Check Calibration": the calibration the device holds, read back and held
// against the table. A calibrating station expects a blank or stale one and
// only notes it.
#include "calibration/cal_image.h"
#include "calibration/cal_table.h"
#include "device/flash.h"
#include "sequencer/station_flags.h"
#include "sequencer/step_report.h"
#include "sequencer/steps.h"

std::int32_t checkCalibrationStep(TestContext* context) {
    context->resultState = Passed;
    const bool calibrating = (context->stationFlags & flags::kCalStation) != 0;
    std::uint8_t image[kCalImageSize] = {};
    // A failed read says nothing about the calibration: it is reported, not judged.
    if (const std::int32_t code =
            flashRead(context->handle, flash::kCalibration.key, flash::kCalibration.start, kCalImageSize, image))
        return failCommError(context, code);
    if (calImageBlank(image)) {
        text::copy(context->details, "Calibration Blank");
        context->resultState = calibrating ? Passed : Error;
        return 0;
    }
    for (std::size_t j = 0; j < kCalConstants; ++j) {
        if (!calEntryChecked(j, context->isPro)) continue;
        const float value = calWord(image, j);
        if (calEntryWithinTolerance(j, value)) continue;
        context->resultState = calibrating ? Passed : Fatal;
        text::copy(context->details, "Cal Failed: ");
        text::append(context->details, calTable[j].name);
        text::appendFormat(context->details, " %.03e", static_cast<double>(value));
        return 1;
    }
    text::copy(context->details, "Calibration Good");
    return 0;
}
