// Whole station runs in process for the calibration steps, with the bench
// meter and the test server: a good device calibrated, checked and
// recorded; the same device again; two devices that differ; and each
// calibration, accuracy, meter and record fault with the row it fails.
#include "support/station_run.h"
#include "support/temp_dir.h"

#include "calibration/cal_image.h"
#include "calibration/cal_table.h"
#include "device/flash.h"
#include "z6/analog_front_end.h"
#include "z6/calibration.h"
#include "z6/scenario.h"
#include "z6/z6_model.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

using testing_support::runStation;
using testing_support::StationOptions;
using testing_support::StationRun;

constexpr std::uint32_t kNoCal = flags::kDefault & ~flags::kCalStation;

const char* const kCalibrationRows[] = {
    "Check Calibration",       "Calibrate",          "Reset",
    "Test AIn Accuracy",       "Save Manufacturing Info", "Report Calibraion",
    "Update Calibration Log",
};

std::array<float, kCalConstants> storedConstants(const z6::Z6Model& model) {
    const std::vector<std::uint8_t> bytes = model.flash().read(flash::kCalibration.start, kCalImageSize);
    std::uint8_t image[kCalImageSize];
    std::copy(bytes.begin(), bytes.end(), image);
    std::array<float, kCalConstants> values{};
    for (std::size_t j = 0; j < kCalConstants; ++j) values[j] = calWord(image, j);
    return values;
}

// How close a calibration comes to the device's own values: the
// converters' slopes within 0.002 % (0.05 % on the 0.01 V range, where the
// meter's noise is a few parts in 10000 of the reference), their zero points
// within 0.1 count (1 count on the 0.01 V range), the DACs within 0.01 % and
// half a code, the current sources within 0.1 % and the bias within 5 %.
double closeTo(std::size_t j, double truth) {
    if (j < cal::kDac0Slope) {
        const bool smallest = j % 16 >= 12;
        const double slope = smallest ? 5e-4 : 2e-5;  // relative
        const double center = smallest ? 1.0 : 0.1;   // counts
        switch (j % cal::kPerGain) {
            case 2: return center;
            case 3: return std::fabs(truth) * slope + std::fabs(calTable[j - 2].nominal) * center;  // NSlope x Center
            default: return std::fabs(truth) * slope;
        }
    }
    switch (j) {
        case cal::kDac0Slope:
        case cal::kDac1Slope: return truth * 1e-4;
        case cal::kDac0Offset:
        case cal::kDac1Offset: return 0.5;
        case cal::kSource10uA:
        case cal::kSource200uA: return truth * 1e-3;
        case cal::kInputBias: return truth * 0.05;
        default: return 0.0;  // the temperature constants are nominal
    }
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(CalibrationRun, AGoodDeviceIsCalibratedCheckedAndRecordedThenFoundSoAgain) {
    testing_support::TempDir device("device");
    StationOptions options;
    options.deviceState = device.path();
    std::array<float, kCalConstants> stored{};
    options.inspect = [&](const z6::Z6Model& model) { stored = storedConstants(model); };

    const StationRun first = runStation("healthy-pro", options);
    for (const char* row : kCalibrationRows)
        EXPECT_EQ(first.row(row).state, Passed) << row << ": " << first.row(row).details;
    EXPECT_EQ(first.row("Check Calibration").details, "Calibration Blank");
    EXPECT_EQ(first.row("Calibrate").details, "Cal Constants Written");
    EXPECT_TRUE(startsWith(first.row("Test AIn Accuracy").details, "0 ")) << first.row("Test AIn Accuracy").details;
    EXPECT_EQ(first.row("Save Manufacturing Info").details, "Data written");
    EXPECT_EQ(first.row("Update Calibration Log").details, "Data written");
    EXPECT_EQ(first.overallResult, "** Passed **");
    EXPECT_NE(first.console.find("Cal Step: 1 2 3 4 5 6 7\r\nbias:\r\n Binary:"), std::string::npos);

    // What the device stores is what the station computed and reported, and
    // within the table; and close to what this device really is.
    const std::vector<std::uint8_t> exactBytes = z6::calibrationImage(z6::drawDeviceParts(1));
    std::uint8_t exact[kCalImageSize];
    std::copy(exactBytes.begin(), exactBytes.end(), exact);
    for (std::size_t j = 0; j < kCalConstants; ++j) {
        EXPECT_EQ(stored[j], calValues[j]) << calTable[j].name;
        EXPECT_TRUE(calEntryWithinTolerance(j, stored[j])) << calTable[j].name << " " << stored[j];
        const double truth = calWord(exact, j);
        EXPECT_NEAR(stored[j], truth, closeTo(j, truth)) << calTable[j].name;
    }

    const StationRun second = runStation("healthy-pro", options);
    EXPECT_EQ(second.row("Check Calibration").details, "Calibration Good");
    EXPECT_EQ(second.row("Save Manufacturing Info").details, "Already written");
    EXPECT_EQ(second.row("Test AIn Accuracy").state, Passed) << second.row("Test AIn Accuracy").details;
}

TEST(CalibrationRun, ADeviceWithoutTheProOptionHasNoHighResolutionConstants) {
    std::array<float, kCalConstants> stored{};
    StationOptions options;
    options.inspect = [&](const z6::Z6Model& model) { stored = storedConstants(model); };
    const StationRun run = runStation("healthy", options);
    EXPECT_EQ(run.row("Calibrate").state, Passed) << run.row("Calibrate").details;
    EXPECT_EQ(run.row("Test AIn Accuracy").state, Passed) << run.row("Test AIn Accuracy").details;
    // retries and four HS figures only
    const std::string& summary = run.row("Test AIn Accuracy").details;
    EXPECT_EQ(std::count(summary.begin(), summary.end(), ','), 3) << summary;
    for (std::size_t j = 16; j <= 31; ++j) {
        EXPECT_TRUE(std::isnan(calValues[j])) << calTable[j].name;
        EXPECT_EQ(stored[j], 0.0f) << calTable[j].name;
    }
}

TEST(CalibrationRun, EachFaultFailsItsRow) {
    const struct {
        const char* scenario;
        std::uint32_t flags;
        const char* row;
        ResultState state;
        const char* details;  // its beginning
    } cases[] = {
        {"cal-range-out-of-tolerance", flags::kDefault, "Calibrate", Fatal, "Cal Failed: HS 0.10V PSlope "},
        {"meter-noisy", flags::kDefault, "Calibrate", Fatal, "HP Noise (mV): "},
        {"meter-absent", flags::kDefault, "Calibrate", Fatal, "HP34401A not found"},
        {"meter-silent", flags::kDefault, "Calibrate", Fatal, "HP34401A not found"},
        {"meter-short-identification", flags::kDefault, "Calibrate", Fatal, "HP34401A not found"},
        {"meter-overload", flags::kDefault, "Calibrate", Fatal, "HP Communication Failure"},
        {"meter-stops-mid-request", flags::kDefault, "Calibrate", Fatal, "HP Timed Out, Gain 0"},
        {"meter-late-start", flags::kDefault, "Calibrate", Passed, "Cal Constants Written"},
        {"accuracy-second-attempt", flags::kDefault, "Test AIn Accuracy", Passed, "0 "},
        {"accuracy-third-attempt", flags::kDefault, "Test AIn Accuracy", Passed, "1 "},
        {"accuracy-never", flags::kDefault, "Test AIn Accuracy", Fatal, "Acc Err: HS 0 "},
        {"healthy-pro", kNoCal, "Test AIn Accuracy", Fatal, "Acc Err: "},
        {"calibration-stale", kNoCal, "Check Calibration", Passed, "Calibration Good"},
        {"calibration-stale", kNoCal, "Test AIn Accuracy", Fatal, "Acc Err: "},
        {"flash-write-fails-calibration", flags::kDefault, "Calibrate", Fatal, "Comm Error: ("},
        {"flash-write-fails-manufacturing", flags::kDefault, "Save Manufacturing Info", Fatal, "Write Failed"},
        {"flash-write-fails-log", flags::kDefault, "Update Calibration Log", Fatal, "Write Failed"},
    };
    for (const auto& c : cases) {
        const StationRun run = runStation(c.scenario, StationOptions{c.flags, {}, {}});
        const testing_support::StationRow& row = run.row(c.row);
        EXPECT_EQ(row.state, c.state) << c.scenario << ": " << row.details;
        EXPECT_TRUE(startsWith(row.details, c.details)) << c.scenario << ": " << row.details;
        if (c.state == Fatal) {
            EXPECT_EQ(run.overallResult, "** Failed **") << c.scenario;
        }
        // On a calibrating station the log is the closing step: it still runs, with the results it has.
        if (run.has("Update Calibration Log")) {
            EXPECT_NE(run.row("Update Calibration Log").state, Skipped) << c.scenario;
        }
    }
}

TEST(CalibrationRun, TwoDevicesGetTheirOwnConstants) {
    std::array<float, kCalConstants> first{};
    std::array<float, kCalConstants> second{};
    for (const std::uint32_t seed : {1u, 2u}) {
        StationOptions options;
        options.adjustScenario = [seed](z6::Scenario& s) { s.analog.deviceSeed = seed; };
        options.inspect = [&, seed](const z6::Z6Model& model) { (seed == 1 ? first : second) = storedConstants(model); };
        const StationRun run = runStation("healthy-pro", options);
        EXPECT_EQ(run.row("Test AIn Accuracy").state, Passed) << seed << ": " << run.row("Test AIn Accuracy").details;
    }
    int differing = 0;
    for (std::size_t j = 0; j < kCalConstants; ++j) differing += first[j] != second[j] ? 1 : 0;
    EXPECT_GE(differing, 30);
}

}  // namespace
