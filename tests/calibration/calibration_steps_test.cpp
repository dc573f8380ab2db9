// The gain measurement and the calibration steps against a Z6 model and the
// simulated bench meter on the virtual clock: results and what each leaves
// behind, and the records the device keeps (calibration check,
// manufacturing record, calibration log).
#include "support/bench_meter_port.h"
#include "support/model_device.h"

#include "calibration/accuracy.h"
#include "calibration/accuracy_verdict.h"
#include "calibration/cal_image.h"
#include "calibration/cal_table.h"
#include "calibration/device_records.h"
#include "calibration/gain_measurement.h"
#include "calibration/measurement.h"
#include "device/flash.h"
#include "sequencer/station_flags.h"
#include "sequencer/steps.h"
#include "z6/byte_order.h"

#include "DaqoraM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::BenchMeterPort;
using testing_support::ModelDevice;

// Flash addresses of the calibration log and the manufacturing record, read back directly from the
// model; the log is taken as 512-byte slots by slot().
constexpr std::uint32_t kLogAddress = 0x3C7000;
constexpr std::uint32_t kManufacturingAddress = 0x3C6000;

// Meter noise is zeroed so readings are exact, and change is applied afterwards, so a case can
// override any field, noise included.
z6::Scenario quietPro(const std::function<void(z6::Scenario&)>& change = {}) {
    z6::Scenario scenario = z6::loadScenario("healthy-pro");
    scenario.meter.noiseVolts = 0.0f;
    if (change) change(scenario);
    return scenario;
}

// A device with the bench meter on COM1, as the calibration steps meet them.
struct CalBench {
    // The members are initialised in their declaration order, device then meterPort then context,
    // so meterPort can take device.model and the constructor body can read device.handle.
    explicit CalBench(const z6::Scenario& scenario = quietPro(), BenchMeterPort::Leads leads = {})
        : device(scenario), meterPort(scenario.meter, device.model, std::move(leads)) {
        // Both handles name the one model device, so steps that use either one reach the same
        // registers and flash.
        context.handle = context.usbHandle = device.handle;
        // The jig's resistors, as the jig step reads them from its memory.
        context.jigCal3 = scenario.jig.load200uAOhms;
        context.jigCal5 = scenario.jig.load10uAOhms;
        context.jigCal7 = scenario.jig.biasShuntOhms;
        // Option bit 0 makes the device Pro: options 9 is Pro and options 0 is not, as the
        // MeasureGain test uses them.
        context.isPro = (scenario.identity.options & 1u) != 0;
        context.stationFlags = flags::kDefault;
        // These values reappear in kCommonLines, for example firmware 1.03 as "Firmware Version:
        // 1.0300".
        context.jigType = 6;
        context.jigCode = 3;
        context.firmwareVersion = 1.03;
        context.bootstrapVersion = 0.96;
        // The result texts are global and would otherwise carry one test's text into the next.
        calResultText[0] = '\0';
        accResultText[0] = '\0';
    }

    // Reads the model's flash directly rather than through the handle, so it adds no bus exchanges
    // and cannot be cut off by unplugAfter.
    std::string flashText(std::uint32_t address, std::size_t length) const {
        const std::vector<std::uint8_t> bytes = device.model.flash().read(address, length);
        return std::string(bytes.begin(), bytes.end());
    }
    // Requests a flash read of length bytes takes.
    std::uint64_t readCost(const FlashRegion& region, std::uint32_t length) {
        std::vector<std::uint8_t> buffer(length);
        const std::uint64_t before = device.bus.exchanges();
        EXPECT_EQ(flashRead(device.handle, region.key, region.start, length, buffer.data()), 0);
        return device.bus.exchanges() - before;
    }

    ModelDevice device;
    BenchMeterPort meterPort;
    TestContext context;
};

// Gain-0 parameters with ±8 V references; meterNoise starts at 42 so the tests can tell whether
// measureGain wrote it.
GainCalParams gain0Params(bool pro) {
    GainCalParams p{};
    p.doHR = pro ? 1 : 0;
    p.gain = 0;
    p.meterReadings = 8;
    p.hsCount = 256;
    p.hrCount = 16;
    p.settling = 100;
    p.posRef = 8.0f;
    p.negRef = -8.0f;
    p.lowRange = 0;
    p.meterNoise = 42.0;  // to see whether it is written
    return p;
}

// ---- measureGain ------------------------------------------------------------

TEST(MeasureGain, FindsTheRangesTransferOnBothConverters) {
    // Runs once as a Pro device (options 9) and once without the Pro option (options 0), where the
    // HR results must stay NaN.
    for (const bool pro : {true, false}) {
        CalBench bench(quietPro([&](z6::Scenario& s) { s.identity.options = pro ? 9 : 0; }));
        Meter meter;
        ASSERT_EQ(meter.Init(), 0);
        GainCalParams p = gain0Params(pro);
        EXPECT_EQ(measureGain(meter, bench.device.handle, p), measure::kDone);
        // About 3.158e-4 V per count on both sides of a centre near 33523 counts, which gives an
        // offset of about -3.158e-4 × 33523 ≈ -10.59 V.
        EXPECT_NEAR(p.hsPSlope, 3.158e-4, 3.158e-4 * 0.01);
        EXPECT_NEAR(p.hsNSlope, -3.158e-4, 3.158e-4 * 0.01);
        EXPECT_NEAR(p.hsCenter, 33523.0, 20.0);
        EXPECT_DOUBLE_EQ(p.hsOffset, p.hsNSlope * p.hsCenter);
        EXPECT_LT(p.meterNoise, 1e-5);
        EXPECT_EQ(std::isnan(p.hrPSlope), !pro);
        EXPECT_EQ(std::isnan(p.hrCenter), !pro);
        if (pro) {
            EXPECT_NEAR(p.hrPSlope, 3.158e-4, 3.158e-4 * 0.01);
        }
        meter.Release();
    }
}

// Each case checks the result and which outputs were written: slopes and centre, and whether
// meterNoise moved off its 42 sentinel.
TEST(MeasureGain, EachResultAndWhatItLeaves) {
    const struct {
        const char* what;
        std::function<void(z6::Scenario&)> scenario;
        std::function<void(CalBench&, GainCalParams&)> prepare;
        std::int32_t result;
        bool slopesSet;
        bool noiseSet;
    } cases[] = {
        {"33 meter readings", {}, [](CalBench&, GainCalParams& p) { p.meterReadings = 33; },
         measure::kBadParameters, false, false},
        {"1025 high-speed readings", {}, [](CalBench&, GainCalParams& p) { p.hsCount = 1025; },
         measure::kBadParameters, false, false},
        // Without the HR converter, whose gain-0 slope limit the offset breaks.
        {"a first reading of exactly 10", [](z6::Scenario& s) { s.meter.inputOffsetVolts = 2.0f; },
         [](CalBench&, GainCalParams& p) { p.doHR = 0; }, measure::kDone, true, true},
        {"a first reading above 10", [](z6::Scenario& s) { s.meter.inputOffsetVolts = 2.00001f; }, {},
         measure::kMeterOutOfRange, false, false},
        {"a meter that falls silent", [](z6::Scenario& s) { s.meter.readingsBeforeSilence = 6; }, {},
         measure::kMeterTimedOut, false, false},
        {"a device that reads low at the positive reference", {},
         [](CalBench& bench, GainCalParams&) {
             // Pins register 50016's raw reading to a fixed value, which makes the positive slope
             // come out negative (checked below).
             bench.device.model.registers().onRead(50016, [](std::span<std::uint8_t> block) {
                 z6::storeU32(block.data(), 0x100000);
                 return z6::DeviceError::None;
             });
         },
         measure::kSlopeOutOfLimits, true, false},
    };
    for (const auto& c : cases) {
        CalBench bench(quietPro(c.scenario));
        Meter meter;
        ASSERT_EQ(meter.Init(), 0) << c.what;
        GainCalParams p = gain0Params(true);
        if (c.prepare) c.prepare(bench, p);
        // The exchange count shows that rejected parameters end the call before anything reaches
        // the device.
        const std::uint64_t before = bench.device.bus.exchanges();
        EXPECT_EQ(measureGain(meter, bench.device.handle, p), c.result) << c.what;
        // On a slope out of limits the slopes and centre are already written, but the noise is
        // not.
        EXPECT_EQ(p.hsPSlope != 0.0, c.slopesSet) << c.what;
        EXPECT_EQ(p.hsCenter != 0.0, c.slopesSet) << c.what;
        EXPECT_EQ(p.meterNoise != 42.0, c.noiseSet) << c.what;
        if (c.result == measure::kBadParameters) {
            EXPECT_EQ(bench.device.bus.exchanges(), before) << c.what << ": nothing sent";
        }
        if (c.result == measure::kSlopeOutOfLimits) {
            EXPECT_LT(p.hsPSlope, 0.0) << c.what;
        }
    }
}

TEST(MeasureGain, AFailedReadIsReturnedAtOnce) {
    CalBench bench;
    Meter meter;
    ASSERT_EQ(meter.Init(), 0);
    GainCalParams p = gain0Params(true);
    // The device disappears after 20 exchanges, and the connection-lost code comes back unchanged
    // with no output written.
    bench.device.unplugAfter(20);
    EXPECT_EQ(measureGain(meter, bench.device.handle, p), DQM_ERR_CONNECTION_LOST);
    EXPECT_EQ(p.hsPSlope, 0.0);
    EXPECT_EQ(p.meterNoise, 42.0);
}

// ---- Calibrate: a gain that cannot be measured fails, naming it ----------------

TEST(Calibrate, AGainThatCannotBeMeasuredFailsTheStepNamingIt) {
    const struct {
        const char* what;
        std::function<void(z6::Scenario&)> scenario;
        std::function<void(CalBench&)> prepare;
        const char* details;
    } cases[] = {
        {"no meter", [](z6::Scenario& s) { s.meter.present = false; }, {}, "HP34401A not found"},
        {"an overloaded meter", [](z6::Scenario& s) { s.meter.inputOffsetVolts = 15.0f; }, {},
         "HP Communication Failure"},
        {"a meter that falls silent in gain 1", [](z6::Scenario& s) { s.meter.readingsBeforeSilence = 20; }, {},
         "HP Timed Out, Gain 1"},
        {"a slope out of its limits", {},
         [](CalBench& bench) {
             bench.device.model.registers().onRead(50016, [](std::span<std::uint8_t> block) {
                 z6::storeU32(block.data(), 0x100000);
                 return z6::DeviceError::None;
             });
         },
         "Cal Failed: Gain 0 slope out of limits"},
        {"a lost device", {}, [](CalBench& bench) { bench.device.unplugAfter(300); },
         "Comm Error: (1030) Gain 0"},
    };
    for (const auto& c : cases) {
        CalBench bench(quietPro(c.scenario));
        if (c.prepare) c.prepare(bench);
        // calValues is zeroed first. Only the case that goes silent at gain 1 leaves calValues[0]
        // nonzero, because gain 0 finished and stored its constant before the meter stopped after
        // 20 readings.
        for (float& value : calValues) value = 0.0f;
        EXPECT_EQ(calibrateStep(&bench.context), 1) << c.what;
        EXPECT_EQ(bench.context.resultState, Fatal) << c.what;
        EXPECT_STREQ(bench.context.details, c.details) << c.what;
        EXPECT_STREQ(calResultText, "") << c.what;
        EXPECT_EQ(calValues[0] == 0.0f, std::string(c.what) != "a meter that falls silent in gain 1") << c.what;
    }
}

// A meter whose readings take turns above and below the reference: within
// each request they spread by exactly its gain's noise limit, as the meter
// prints them, and by one digit of its range more at gain `over` (-1: none).
BenchMeterPort::Leads spreadingLeads(int over) {
    struct Gain {
        double above;  // meter volts of the gain's reference, after the jig's divider
        double limit;
        double digit;  // one step of the meter's range
    };
    // The gain is chosen by the size of the meter volts: 8 V gives gain 0 (not ≤ 4), 0.5 V gives
    // gain 1, and 0.01 V runs through to gain 3, where the loop stops.
    static constexpr Gain kGains[] = {{4.0, 1e-3, 1e-5}, {0.4, 5e-4, 1e-6}, {0.04, 5e-5, 1e-7}, {0.0, 5e-5, 1e-7}};
    // The counter is shared, so every copy of the returned callable alternates on the same count.
    auto readings = std::make_shared<int>(0);
    return [over, readings](double volts) {
        int g = 0;
        while (g < 3 && std::fabs(volts) <= kGains[g].above) ++g;
        const double half = kGains[g].limit / 2;
        const double extra = g == over ? kGains[g].digit : 0.0;
        // Readings alternate between volts + half and volts - half - extra. At gain 0 that gives
        // 8.0005 and 7.9995, a 1 mV spread, or 7.99949 with one digit more, shown as "1.010,
        // 1.000".
        return (*readings)++ % 2 == 0 ? volts + half : volts - half - extra;
    };
}

// Readings printed exactly a limit apart may differ by a little more in
// double (8.0005 - 7.9995 > 0.001): that must not fail the meter.
TEST(Calibrate, AMeterSpreadOfExactlyItsLimitPassesAndOneDigitMoreFails) {
    {
        CalBench bench(quietPro(), spreadingLeads(-1));
        EXPECT_EQ(calibrateStep(&bench.context), 0);
        EXPECT_EQ(bench.context.resultState, Passed);
        EXPECT_STREQ(bench.context.details, "Cal Constants Written");
    }
    // Each text gives the measured spread and the gain's limit in mV, for the high-speed converter
    // at the gain that got the extra digit.
    const char* const failures[] = {"HP Noise (mV): 1.010, 1.000 HS Gain 0", "HP Noise (mV): 0.501, 0.500 HS Gain 1",
                                    "HP Noise (mV): 0.050, 0.050 HS Gain 2", "HP Noise (mV): 0.050, 0.050 HS Gain 3"};
    for (int gain = 0; gain < cal::kGains; ++gain) {
        CalBench bench(quietPro(), spreadingLeads(gain));
        EXPECT_EQ(calibrateStep(&bench.context), 1) << gain;
        EXPECT_EQ(bench.context.resultState, Fatal) << gain;
        EXPECT_STREQ(bench.context.details, failures[gain]);
    }
}

// The device-only phases read every run to its end unless a read fails:
// then nothing more is sent, and nothing is written.
TEST(Calibrate, AFailedReadInTheDeviceOnlyPhasesEndsTheStepThere) {
    // Each case fails the fifth read of one channel's raw register and expects the step to stop
    // with that read as its last request.
    const struct {
        const char* what;
        std::uint16_t raw;  // the channel's raw reading register
        const char* lastMark;
    } cases[] = {
        {"the 10 uA source (channel 10)", measure::rawRegister(10), " 5"},
        {"the 200 uA source (channel 11)", measure::rawRegister(11), " 5"},
        {"DAC1's loop-back (channel 1)", measure::rawRegister(1), " 6"},
        {"the bias zero (channel 15)", measure::rawRegister(15), " 7"},
    };
    for (const auto& c : cases) {
        CalBench bench;
        std::strcpy(calResultText, "an earlier run's");
        // The counter is shared so that the callback's copies count the reads together.
        auto reads = std::make_shared<int>(0);
        bench.device.model.registers().onRead(c.raw, [reads](std::span<std::uint8_t> block) {
            z6::storeU32(block.data(), 0x800000);
            // Every read returns one fixed raw value, and the fifth reports AnalogSettingInvalid,
            // shown as "Comm Error: (2380)".
            return ++*reads == 5 ? z6::DeviceError::AnalogSettingInvalid : z6::DeviceError::None;
        });
        EXPECT_EQ(calibrateStep(&bench.context), 1) << c.what;
        EXPECT_EQ(bench.context.resultState, Fatal) << c.what;
        EXPECT_STREQ(bench.context.details, "Comm Error: (2380)") << c.what;
        // Exactly five reads of the register, no flash erase, the earlier result text kept, and
        // the console ending at the phase's mark.
        EXPECT_EQ(bench.device.traffic.reads(c.raw), 5u) << c.what;
        const auto& last = bench.device.traffic.requests().back().frames;
        ASSERT_EQ(last.size(), 1u) << c.what;
        EXPECT_EQ(last[0].address, c.raw) << c.what << ": the failed read was the last request";
        EXPECT_TRUE(bench.device.traffic.erases().empty()) << c.what;
        EXPECT_STREQ(calResultText, "an earlier run's") << c.what;
        const std::string& console = bench.device.console.output();
        EXPECT_EQ(console.substr(console.size() - 2), c.lastMark) << c.what;
    }
}

TEST(Calibrate, AConstantOutsideItsToleranceWritesNothing) {
    // Scaling the 0.1 V gain by 1.06 pushes its high-speed PSlope out of tolerance, so the step
    // fails before touching flash.
    CalBench bench(quietPro([](z6::Scenario& s) { s.faults.gain100mV = 1.06f; }));
    std::strcpy(calResultText, "an earlier run's");
    // The calibration image is saved first so the test can show it is byte for byte unchanged
    // afterwards.
    const std::vector<std::uint8_t> before = bench.device.model.flash().read(flash::kCalibration.start, kCalImageSize);
    EXPECT_EQ(calibrateStep(&bench.context), 1);
    EXPECT_EQ(bench.context.resultState, Fatal);
    EXPECT_EQ(std::string(bench.context.details).rfind("Cal Failed: HS 0.10V PSlope ", 0), 0u) << bench.context.details;
    EXPECT_TRUE(bench.device.traffic.erases().empty());
    EXPECT_TRUE(bench.device.traffic.programs().empty());
    EXPECT_EQ(bench.device.model.flash().read(flash::kCalibration.start, kCalImageSize), before);
    EXPECT_STREQ(calResultText, "an earlier run's");
}

// ---- measureAccuracy and Test AIn Accuracy ---------------------------------------

// Channel 8's volts readings (register 16) as a device that reads the
// jig's reference exactly, off by error volts: the accuracy measured is
// then the error alone.
void readReferenceOffBy(ModelDevice& device, std::function<double(z6::Z6Model&)> error) {
    // The callback captures the model by reference, so the device must outlive every read, and
    // error chooses the offset for each read from the model's state at that moment.
    z6::Z6Model& model = device.model;
    model.registers().onRead(16, [&model, error](std::span<std::uint8_t> block) {
        z6::storeF32(block.data(), static_cast<float>(model.meterInputVolts() + error(model)));
        return z6::DeviceError::None;
    });
}
constexpr std::uint16_t kChannel8Resolution = 41508;
// A value above 8 in channel 8's resolution register counts as a high-resolution reading here.
bool highResolution(z6::Z6Model& model) { return model.registers().getU16(kChannel8Resolution) > 8; }
// Gain 2's points: the reference above 0.3 V with the jig's divider in.
bool gain2(z6::Z6Model& model) {
    const z6::DeviceOutputs outputs = model.analog().outputs();
    return !outputs.line5High && std::fabs(outputs.referenceSetPoint) > 0.3;
}

// Seven points symmetric about 0 V; both maximum errors start at 42, so the tests can see whether
// they were written.
AccuracyParams gain0Accuracy() {
    AccuracyParams p{};
    p.doHR = 1;
    p.gain = 0;
    p.meterReadings = 2;
    p.hsCount = 16;
    p.hrCount = 4;
    p.settling = 100;
    const float points[7] = {7.51f, 7.5f, 7.49f, 0.0f, -7.49f, -7.5f, -7.51f};
    std::copy(std::begin(points), std::end(points), p.points);
    p.maxHsError = p.maxHrError = 42.0f;  // to see whether they are written
    return p;
}

TEST(MeasureAccuracy, ParametersOutOfBoundsAndAFailedReadEndItEarly) {
    const struct {
        const char* what;
        std::function<void(AccuracyParams&)> change;
        int failingRead;  // of register 16, from 1; 0: none
        std::int32_t result;
        float maxHsError;
    } cases[] = {
        {"33 meter readings", [](AccuracyParams& p) { p.meterReadings = 33; }, 0, measure::kBadParameters, 42.0f},
        {"1025 high-speed readings", [](AccuracyParams& p) { p.hsCount = 1025; }, 0, measure::kBadParameters, 42.0f},
        // 20 readings a point: the third point's first fails, the first two's 1 mV stands.
        {"a read failing at the third point", {}, 41, 2380, static_cast<float>(0.001 / 20.6)},
        {"every read good", {}, 0, measure::kDone, static_cast<float>(0.001 / 20.6)},
    };
    for (const auto& c : cases) {
        CalBench bench;
        auto reads = std::make_shared<int>(0);
        z6::Z6Model& model = bench.device.model;
        model.registers().onRead(16, [&model, reads, failingRead = c.failingRead](std::span<std::uint8_t> block) {
            z6::storeF32(block.data(), static_cast<float>(model.meterInputVolts() + 0.001));
            // AnalogSettingInvalid comes back from measureAccuracy as code 2380.
            return ++*reads == failingRead ? z6::DeviceError::AnalogSettingInvalid : z6::DeviceError::None;
        });
        Meter meter;
        ASSERT_EQ(meter.Init(), 0);
        AccuracyParams p = gain0Accuracy();
        if (c.change) c.change(p);
        const std::uint64_t before = bench.device.bus.exchanges();
        EXPECT_EQ(measureAccuracy(meter, bench.device.handle, p), c.result) << c.what;
        EXPECT_NEAR(p.maxHsError, c.maxHsError, 1e-7) << c.what;
        if (c.result == measure::kBadParameters) {
            EXPECT_EQ(bench.device.bus.exchanges(), before) << c.what << ": nothing sent";
        }
        meter.Release();
    }
}

// Only gain 2 reads 1 mV off. The step returns 0 but ends Fatal, keeps the earlier accuracy text
// and frees the meter's port.
TEST(TestAinAccuracy, AGainThatFailsItsThirdAttemptEndsTheStepWithTheMeterReleased) {
    CalBench bench;
    readReferenceOffBy(bench.device, [](z6::Z6Model& model) { return gain2(model) ? 0.001 : 0.0; });
    std::strcpy(accResultText, "an earlier run's");
    EXPECT_EQ(testAinAccuracyStep(&bench.context), 0);
    EXPECT_EQ(bench.context.resultState, Fatal);
    EXPECT_STREQ(bench.context.details, "Acc Err: HS 2 0.485, 0.020");  // 1 mV of the 0.206 V span
    EXPECT_STREQ(accResultText, "an earlier run's");
    // Gains 0 and 1 once, gain 2 three times, gain 3 never.
    const std::string& console = bench.device.console.output();
    // Counts each occurrence of a gain's " nW" mark in the console, one per attempt.
    const auto attempts = [&](const std::string& gain) {
        std::size_t count = 0;
        for (std::size_t at = console.find(gain); at != std::string::npos; at = console.find(gain, at + 1)) ++count;
        return count;
    };
    EXPECT_EQ(attempts(" 0W"), 1u);
    EXPECT_EQ(attempts(" 1W"), 1u);
    EXPECT_EQ(attempts(" 2W"), 3u);
    EXPECT_EQ(attempts(" 3W"), 0u);
    Meter next;  // the port is free again
    EXPECT_EQ(next.Init(), Meter::kFound);
    next.Release();
}

// A 5 mV error on the high-resolution converter alone is 0.005 / 20.6 ≈ 0.024 % of gain 0's span,
// against its limit of 0.010.
TEST(TestAinAccuracy, AnErrorOfTheHighResolutionConverterAloneIsNamedHR) {
    CalBench bench;
    readReferenceOffBy(bench.device, [](z6::Z6Model& model) { return highResolution(model) ? 0.005 : 0.0; });
    EXPECT_EQ(testAinAccuracyStep(&bench.context), 0);
    EXPECT_EQ(bench.context.resultState, Fatal);
    EXPECT_STREQ(bench.context.details, "Acc Err: HR 0 0.024, 0.010");  // 5 mV of the 20.6 V span
}

// ---- Check Calibration -----------------------------------------------------------

std::vector<std::uint8_t> nominalImage(bool pro) {
    // Entries not checked for the device (the HR ones on a non-Pro device) stay zero in the image.
    std::uint8_t image[kCalImageSize] = {};
    for (std::size_t j = 0; j < kCalConstants; ++j)
        if (calEntryChecked(j, pro)) putCalWord(image, j, static_cast<float>(calTable[j].nominal));
    return std::vector<std::uint8_t>(std::begin(image), std::end(image));
}

// ---- Test AIn Accuracy's verdict ---------------------------------------------

TEST(AccuracyVerdict, AnErrorEqualToItsLimitPassesOnEveryGainAndOneAboveFails) {
    // An error equal to its limit passes, a NaN high-resolution error counts as no converter, and
    // the next float above the limit fails, naming HS or HR.
    const float none = std::numeric_limits<float>::quiet_NaN();
    const char* const expected[] = {"Acc Err: HS 0 0.010, 0.010", "Acc Err: HS 1 0.010, 0.010",
                                    "Acc Err: HS 2 0.020, 0.020", "Acc Err: HS 3 0.100, 0.100"};
    for (int gain = 0; gain < cal::kGains; ++gain) {
        SCOPED_TRACE(gain);
        const float limit = accuracyLimit(gain);
        const float above = std::nextafter(limit, 1.0f);
        TestContext context;
        context.resultState = Passed;
        EXPECT_FALSE(accuracyAttemptFailed(&context, measure::kDone, gain, limit, limit));
        EXPECT_FALSE(accuracyAttemptFailed(&context, measure::kDone, gain, limit, none)) << "no HR converter";
        EXPECT_EQ(context.resultState, Passed);
        EXPECT_TRUE(accuracyAttemptFailed(&context, measure::kDone, gain, above, limit));
        EXPECT_STREQ(context.details, expected[gain]);
        EXPECT_EQ(context.resultState, Fatal);
        EXPECT_TRUE(accuracyAttemptFailed(&context, measure::kDone, gain, limit, above));
        EXPECT_EQ(std::string(context.details).rfind("Acc Err: HR " + std::to_string(gain), 0), 0u);
    }
}

// A result other than kDone fails the attempt whatever errors are passed, with the reason and the
// gain in the text.
TEST(AccuracyVerdict, AMeasurementThatEndedEarlyFailsNamingWhyWhateverItsErrors) {
    const struct {
        std::int32_t result;
        const char* details;
    } cases[] = {
        {measure::kBadParameters, "Acc Err: Gain 2 bad parameters"},
        {measure::kMeterTimedOut, "Acc Err: HP Timed Out, Gain 2"},
        {2390, "Acc Err: Comm Error: (2390) Gain 2"},
    };
    for (const auto& c : cases) {
        TestContext context;
        context.resultState = Passed;
        EXPECT_TRUE(accuracyAttemptFailed(&context, c.result, 2, 0.0f, 0.0f)) << c.result;
        EXPECT_EQ(context.resultState, Fatal) << c.result;
        EXPECT_STREQ(context.details, c.details);
    }
}

TEST(CheckCalibration, BlankGoodAndFailedImagesOnEachStation) {
    // An erased first byte of 0xFF marks the image blank. A zero PSlope stores 0.0f big-endian, so
    // the first byte is 0, the image is not blank, and the slope is 100 % off.
    std::vector<std::uint8_t> blank = nominalImage(true);
    blank[0] = 0xFF;
    std::vector<std::uint8_t> zeroSlope = nominalImage(true);
    putCalWord(*reinterpret_cast<std::uint8_t(*)[kCalImageSize]>(zeroSlope.data()), 0, 0.0f);
    const struct {
        const char* what;
        std::vector<std::uint8_t> image;
        bool pro;
        std::uint32_t flags;
        ResultState state;
        const char* details;
        std::int32_t returned;
    } cases[] = {
        {"blank", blank, true, flags::kDefault & ~flags::kCalStation, Error, "Calibration Blank", 0},
        {"blank, calibrating", blank, true, flags::kDefault, Passed, "Calibration Blank", 0},
        {"good", nominalImage(true), true, flags::kDefault, Passed, "Calibration Good", 0},
        {"good without HR", nominalImage(false), false, flags::kDefault, Passed, "Calibration Good", 0},
        {"no HR on a Pro device", nominalImage(false), true, flags::kDefault & ~flags::kCalStation, Fatal,
         "Cal Failed: HR 10.0V PSlope 0.000e+00", 1},
        {"first byte 0, checked in full", zeroSlope, true, flags::kDefault & ~flags::kCalStation, Fatal,
         "Cal Failed: HS 10.0V PSlope 0.000e+00", 1},
        {"first byte 0, calibrating", zeroSlope, true, flags::kDefault, Passed,
         "Cal Failed: HS 10.0V PSlope 0.000e+00", 1},
    };
    for (const auto& c : cases) {
        CalBench bench;
        // The page is erased before programming so the image lands on erased flash.
        bench.device.model.flash().erasePage(flash::kCalibration.start);
        bench.device.model.flash().program(flash::kCalibration.start, c.image);
        bench.context.isPro = c.pro;
        bench.context.stationFlags = c.flags;
        EXPECT_EQ(checkCalibrationStep(&bench.context), c.returned) << c.what;
        EXPECT_EQ(bench.context.resultState, c.state) << c.what;
        EXPECT_STREQ(bench.context.details, c.details) << c.what;
    }
}

TEST(CheckCalibration, AFailedReadIsACommErrorNotAJudgement) {
    CalBench bench;
    // With no exchange allowed, the first flash read fails and is reported as a communication
    // error that returns 1.
    bench.device.unplugAfter(0);
    EXPECT_EQ(checkCalibrationStep(&bench.context), 1);
    EXPECT_EQ(bench.context.resultState, Fatal);
    EXPECT_EQ(std::string(bench.context.details).rfind("Comm Error: (", 0), 0u);
}

// ---- Records ----------------------------------------------------------------------

TEST(DeviceRecords, TheTimeLineHasTwentyFourCharacters) {
    // The cases cover the epoch, a leap day, one second before the epoch, and the last second of
    // February in a century year that is not a leap year.
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "Thu Jan  1 00:00:00 1970"},           {1767225600, "Thu Jan  1 00:00:00 2026"},
        {951782400, "Tue Feb 29 00:00:00 2000"},   {1796987022, "Fri Dec 11 11:03:42 2026"},
        {4107542399, "Sun Feb 28 23:59:59 2100"},  {-1, "Wed Dec 31 23:59:59 1969"},
    };
    for (const auto& c : cases) {
        char text[kUtcTextSize];
        formatUtcTime(c.seconds, text);
        EXPECT_STREQ(text, c.text) << c.seconds;
    }
}

// The lines every record shares. The jig, firmware and bootstrap values are the ones CalBench
// sets, and the version lines come from outside the bench.
const std::string kCommonLines =
    "  Time of test (UTC): Thu Jan  1 00:00:00 2026\n"
    "  DQM Version: 1.0500\r\n"
    "  DQTestZ6 Version: 1.2200\r\n"
    "  Jig type: 6\r\n"
    "  Jig code: 3\r\n"
    "  Firmware Version: 1.0300\r\n"
    "  Bootstrap Version: 0.9600\r\n";

// The first run writes the record, pads the 1024-byte region with NULs and prints it. A second run
// with another jig code leaves it untouched.
TEST(SaveManufacturingInfo, WrittenOnceThenLeftAlone) {
    CalBench bench;
    EXPECT_EQ(saveManufacturingInfoStep(&bench.context), 0);
    EXPECT_EQ(bench.context.resultState, Passed);
    EXPECT_STREQ(bench.context.details, "Data written");
    const std::string record = "Z6 Manufacturing Info:\r\n" + kCommonLines;
    EXPECT_EQ(bench.flashText(kManufacturingAddress, 1024), record + std::string(1024 - record.size(), '\0'));
    EXPECT_NE(bench.device.console.output().find(record), std::string::npos);

    bench.context.jigCode = 9;
    saveManufacturingInfoStep(&bench.context);
    EXPECT_STREQ(bench.context.details, "Already written");
    EXPECT_EQ(bench.flashText(kManufacturingAddress, record.size()), record);

    // Only the first 14 characters of a whole record (its text ends) tell.
    CalBench other;
    const std::string lookalike = "Z6 Manufacturing notes";
    // The text is programmed with its terminating NUL, so it ends inside the region and shares its
    // opening characters with a real record.
    const char* const lookalikeEnd = lookalike.c_str() + lookalike.size() + 1;  // with its NUL
    other.device.model.flash().program(kManufacturingAddress, std::vector<std::uint8_t>(lookalike.c_str(), lookalikeEnd));
    saveManufacturingInfoStep(&other.context);
    EXPECT_STREQ(other.context.details, "Already written");
}

// A write the device did not live through leaves the record's first chunks
// programmed and the rest of the region erased: the next run writes it
// whole. Cut after its text ended, it is whole already.
TEST(SaveManufacturingInfo, ARecordCutShortIsWrittenAgain) {
    // The older record differs only in its year, so the test can tell which record ended up in
    // flash.
    const std::string record = "Z6 Manufacturing Info:\r\n" + kCommonLines;
    // An older run's record, a year before this one's.
    const std::string older = "Z6 Manufacturing Info:\r\n" +
                              std::string(kCommonLines).replace(kCommonLines.find("2026"), 4, "2025");
    const struct {
        std::size_t programmed;  // bytes of the older record that reached the flash (whole chunks)
        const char* details;
    } cases[] = {
        {32, "Data written"},
        {192, "Data written"},
        {256, "Already written"},  // the record and its NUL made it
    };
    // The older record is between 192 and 256 bytes long, so 32 and 192 bytes cut it short, while
    // 256 bytes hold it and its NUL.
    ASSERT_LT(older.size(), 256u);
    ASSERT_GT(older.size(), 192u);
    for (const auto& c : cases) {
        CalBench bench;
        std::vector<std::uint8_t> chunks(c.programmed, 0);
        std::copy_n(older.begin(), std::min(c.programmed, older.size()), chunks.begin());
        bench.device.model.flash().program(kManufacturingAddress, chunks);
        EXPECT_EQ(saveManufacturingInfoStep(&bench.context), 0);
        EXPECT_EQ(bench.context.resultState, Passed) << c.programmed;
        EXPECT_STREQ(bench.context.details, c.details) << c.programmed;
        // Checks the kept record plus its terminating NUL: the new record when rewritten, the
        // older one when it was whole.
        const std::string kept = std::string(c.details) == "Data written" ? record : older;
        EXPECT_EQ(bench.flashText(kManufacturingAddress, 1024).substr(0, kept.size() + 1), kept + '\0')
            << c.programmed;
    }
}

TEST(SaveManufacturingInfo, AFailedWriteAndAFailedRead) {
    CalBench writeFails;
    // Unplugs right after a 1024-byte read of the manufacturing region, so the existence check
    // succeeds and the write fails; the step still returns 0.
    writeFails.device.unplugAfter(writeFails.readCost(flash::kManufacturing, 1024));
    EXPECT_EQ(saveManufacturingInfoStep(&writeFails.context), 0);
    EXPECT_EQ(writeFails.context.resultState, Fatal);
    EXPECT_STREQ(writeFails.context.details, "Write Failed");

    CalBench readFails;
    readFails.device.unplugAfter(0);
    EXPECT_EQ(saveManufacturingInfoStep(&readFails.context), 0);
    EXPECT_EQ(readFails.context.resultState, Fatal);
    EXPECT_EQ(std::string(readFails.context.details).rfind("Comm Error: (", 0), 0u);
}

std::string slot(const CalBench& bench, int index) {
    // The log slots are 512 bytes each, and a slot's text runs to its first NUL.
    const std::string bytes = bench.flashText(kLogAddress + 512 * static_cast<std::uint32_t>(index), 512);
    return bytes.substr(0, bytes.find('\0'));
}

// Each run puts its record in slot 0 and moves the others down one slot. After nine runs, slots 0
// to 7 hold runs 9 down to 2, and run 1 is gone.
TEST(UpdateCalibrationLog, RecordsGoToTheFrontAndTheNinthDropsTheFirst) {
    CalBench bench;
    std::string record;
    for (int run = 1; run <= 9; ++run) {
        text::format(calResultText, "run %i", run);
        EXPECT_EQ(updateCalibrationLogStep(&bench.context), 0);
        EXPECT_STREQ(bench.context.details, "Data written");
        if (run == 1) {
            record = slot(bench, 0);
            // Acc Result is empty because CalBench cleared accResultText.
            EXPECT_EQ(record, "Z6 Calibration Info:\r\n" + kCommonLines + "  Cal Result: run 1\r\n  Acc Result: \r\n");
            // The erased slots come over as zeros.
            EXPECT_EQ(bench.flashText(kLogAddress + 512, 3584), std::string(3584, '\0'));
        }
    }
    for (int index = 0; index < 8; ++index) {
        EXPECT_NE(slot(bench, index).find("Cal Result: run " + std::to_string(9 - index) + "\r\n"), std::string::npos)
            << index;
    }
}

TEST(UpdateCalibrationLog, BytesAbove0x7FAreCarriedAsZero) {
    CalBench bench;
    // Bytes from slot 0 reach slot 1 with 0x80, 0xFF and 0xC3 turned into 0, while 0x41 and 0x7F
    // pass through.
    bench.device.model.flash().program(kLogAddress, std::vector<std::uint8_t>{0x41, 0x80, 0xFF, 0x7F, 0xC3});
    updateCalibrationLogStep(&bench.context);
    EXPECT_EQ(bench.flashText(kLogAddress + 512, 5), std::string("\x41\0\0\x7F\0", 5));
}

// A failed first read leaves the step Fatal with a communication error, yet it returns 0.
TEST(UpdateCalibrationLog, AFailedReadLeavesTheLogAlone) {
    CalBench bench;
    bench.device.unplugAfter(0);
    EXPECT_EQ(updateCalibrationLogStep(&bench.context), 0);
    EXPECT_EQ(bench.context.resultState, Fatal);
    EXPECT_EQ(std::string(bench.context.details).rfind("Comm Error: (", 0), 0u);
}

}  // namespace
