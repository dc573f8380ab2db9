// Devices worth calibrating: each seed gives a device of its own, within
// the calibration table's tolerances, that fails the accuracy check until
// its own constants are in flash and passes it with them; what Calibrate
// measures through the jig is the device's own; and the calibration
// faults (a range out of tolerance, channel 8 reading off after boot, a
// stale calibration).
#include "support/device_on_bus.h"

#include "calibration/cal_table.h"
#include "device/registers.h"
#include "z6/analog_front_end.h"
#include "z6/byte_order.h"
#include "z6/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing_support::DeviceOnBus;
namespace el = z6::electrical;

constexpr std::int32_t kSingleEnded = 199;

// Each of the 41 constants of an image against the station's table:
// the names of those outside their tolerance.
std::vector<std::string> outOfTolerance(std::span<const std::uint8_t> image) {
    std::vector<std::string> names;
    for (std::size_t j = 0; j < kCalConstants; ++j) {
        const double value = z6::loadF32(image.data() + 4 * j);
        const double nominal = calTable[j].nominal;
        const bool dacOffset = j == 33 || j == 35;  // judged by their size
        const double deviation = (dacOffset ? std::fabs(value) : std::fabs(value - nominal)) / std::fabs(nominal);
        if (!(deviation <= calTable[j].tolerance)) names.emplace_back(calTable[j].name);
    }
    return names;
}

TEST(Z6DeviceParts, EachSeedIsADeviceOfItsOwnWithinTheCalibrationTolerances) {
    for (std::uint32_t seed = 0; seed < 200; ++seed) {
        const el::DeviceParts parts = z6::drawDeviceParts(seed);
        EXPECT_EQ(outOfTolerance(z6::calibrationImage(parts)), std::vector<std::string>{}) << "seed " << seed;
        // The stream check wants 3.7 to 3.8 V from DAC0 at 0xC000 and 0.6 to
        // 0.65 V from DAC1 at 0x2000, set with the nominal constants.
        EXPECT_LE(parts.dac[0].codesPerVolt, 13250.0) << "seed " << seed;
        EXPECT_LE(parts.dac[1].codesPerVolt, 13480.0) << "seed " << seed;
    }
    // Every part differs between two devices.
    const auto values = [](std::uint32_t seed) {
        const el::DeviceParts p = z6::drawDeviceParts(seed);
        std::vector<double> v;
        for (int g = 0; g < el::kGains; ++g) {
            for (const el::Transfer& t : {p.highSpeed[g], p.highResolution[g]}) {
                v.insert(v.end(), {t.pSlope, t.nSlope, t.center});
            }
        }
        for (const el::DacTransfer& dac : p.dac) v.insert(v.end(), {dac.codesPerVolt, dac.zeroCode});
        v.insert(v.end(), {p.source10uAAmps, p.source200uAAmps, p.inputBiasAmps});
        return v;
    };
    const std::vector<double> one = values(1);
    const std::vector<double> two = values(2);
    for (std::size_t i = 0; i < one.size(); ++i) EXPECT_NE(one[i], two[i]) << i;
}

float volts(DeviceOnBus& device, std::int32_t channel) {
    float value = 0.0f;
    EXPECT_EQ(readF32(device.handle, 2 * channel, &value), 0);
    return value;
}

double meanCounts(DeviceOnBus& device, std::int32_t channel, int count) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        std::uint32_t raw = 0;
        EXPECT_EQ(readAddressU32(device.handle, 50000 + 2 * channel, &raw), 0);
        sum += raw / 256.0;
    }
    return sum / count;
}

// Per gain: digital line 5 (low engages the jig's divider), the reference
// set points Calibrate and the accuracy check use, the range's span and the
// accuracy limit as a fraction of it.
struct Gain {
    std::int32_t line5;
    float calibrationPoint;
    float accuracyPoint;
    double span;
    double limit;
};
constexpr Gain kGains[el::kGains] = {
    {1, 8.0f, 7.51f, 20.6, 1e-4},
    {1, 0.8f, 0.751f, 2.06, 1e-4},
    {0, 1.76f, 1.6522f, 0.206, 2e-4},
    {0, 0.176f, 0.16522f, 0.0206, 1e-3},
};

// One attempt of the accuracy check on gain g: seven points, each read 16
// times at the high-speed resolution and 4 times at the high-resolution one
// (140 volts readings of channel 8), against what the meter would read.
// The worst error of each converter's means, in parts of the limit.
std::pair<double, double> accuracyAttempt(DeviceOnBus& device, int g) {
    const Gain& gain = kGains[g];
    EXPECT_EQ(writeReg2005(device.handle, gain.line5), 0);
    double worst[2] = {0.0, 0.0};
    for (const double fraction : {1.0, 7.5 / 7.51, 7.49 / 7.51, 0.0, -7.49 / 7.51, -7.5 / 7.51, -1.0}) {
        EXPECT_EQ(writeF32(device.handle, 30014, static_cast<float>(gain.accuracyPoint * fraction)), 0);
        const double truth = device.model.meterInputVolts();
        const std::pair<std::int32_t, int> converters[2] = {{8, 16}, {12, 4}};
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(configureAin(device.handle, 8, g, converters[c].first, 9, 0), 0);
            double sum = 0.0;
            for (int i = 0; i < converters[c].second; ++i) sum += volts(device, 8);
            const double error = std::fabs(sum / converters[c].second - truth) / gain.span / gain.limit;
            worst[c] = std::max(worst[c], error);
        }
    }
    return {worst[0], worst[1]};
}

void calibrateExactly(DeviceOnBus& device) {
    device.model.flash().program(z6::kCalibrationImageAddress, z6::calibrationImage(device.model.analog().parts()));
    ASSERT_EQ(writeU32(device.handle, 61994, 0), 0);  // the constants count from the next boot
}

TEST(Z6DeviceParts, UncalibratedEveryRangeFailsTheAccuracyCheckAndWithItsOwnConstantsPassesWithMargin) {
    for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        z6::Scenario pro = z6::loadScenario("healthy-pro");
        pro.analog.deviceSeed = seed;
        DeviceOnBus device(pro);
        for (int g = 0; g < el::kGains; ++g) {
            const auto [highSpeed, highResolution] = accuracyAttempt(device, g);
            EXPECT_GT(highSpeed, 1.3) << "seed " << seed << " gain " << g;
            EXPECT_GT(highResolution, 1.3) << "seed " << seed << " gain " << g;
        }
        calibrateExactly(device);
        for (int g = 0; g < el::kGains; ++g) {
            const auto [highSpeed, highResolution] = accuracyAttempt(device, g);
            EXPECT_LT(highSpeed, 0.1) << "seed " << seed << " gain " << g;
            EXPECT_LT(highResolution, 0.1) << "seed " << seed << " gain " << g;
        }
        // Volts asked of a DAC become its code through the same constants.
        for (int dac = 0; dac < el::kDacs; ++dac) {
            ASSERT_EQ(writeF32(device.handle, 1000 + 2 * dac, 4.0f), 0);
            EXPECT_NEAR(device.model.analog().dacVolts(dac), 4.0, 5e-5) << "seed " << seed << " DAC" << dac;
        }
    }
}

// Calibrate's measurement of gain g on one converter (resolution 8 or 12):
// channel 8 against 9 at the positive and negative reference, zero from
// channel 2 against 3, each a mean of readings raw counts.
el::Transfer measureGain(DeviceOnBus& device, int g, std::int32_t resolution, int readings) {
    const Gain& gain = kGains[g];
    EXPECT_EQ(writeReg2005(device.handle, gain.line5), 0);
    double reference[2] = {0.0, 0.0};
    double counts[2] = {0.0, 0.0};
    for (int side = 0; side < 2; ++side) {
        EXPECT_EQ(writeF32(device.handle, 30014, side == 0 ? gain.calibrationPoint : -gain.calibrationPoint), 0);
        reference[side] = device.model.meterInputVolts();
        EXPECT_EQ(configureAin(device.handle, 8, g, resolution, 9, 0), 0);
        counts[side] = meanCounts(device, 8, readings);
    }
    EXPECT_EQ(configureAin(device.handle, 2, g, resolution, 3, 0), 0);
    const double zero = meanCounts(device, 2, readings);
    return {reference[0] / (counts[0] - zero), reference[1] / (zero - counts[1]), zero};
}

double measuredVolts(DeviceOnBus& device, const el::Transfer& transfer, std::int32_t channel, int g) {
    EXPECT_EQ(configureAin(device.handle, channel, g, 8, kSingleEnded, 0), 0);
    return z6::countsToVolts(transfer, meanCounts(device, channel, 64));
}

TEST(Z6DeviceParts, WhatCalibrateMeasuresThroughTheJigIsTheDevicesOwn) {
    for (std::uint32_t seed : {1u, 2u}) {
        z6::Scenario pro = z6::loadScenario("healthy-pro");
        pro.analog.deviceSeed = seed;
        DeviceOnBus device(pro);
        const el::DeviceParts& parts = device.model.analog().parts();
        const z6::JigSettings& jig = pro.jig;
        el::Transfer highSpeed[el::kGains];
        for (int g = 0; g < el::kGains; ++g) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " gain " + std::to_string(g));
            highSpeed[g] = measureGain(device, g, 8, 256);
            const el::Transfer highResolution = measureGain(device, g, 12, 16);
            for (const auto& [measured, own] : {std::pair{highSpeed[g], parts.highSpeed[g]},
                                                std::pair{highResolution, parts.highResolution[g]}}) {
                EXPECT_NEAR(measured.pSlope / own.pSlope, 1.0, 2e-5);
                EXPECT_NEAR(measured.nSlope / own.nSlope, 1.0, 2e-5);
                EXPECT_NEAR(measured.center, own.center, 0.3);
            }
        }

        // The sources through the jig's loads (constants 5 and 3), the bias
        // through its shunt (constant 7) against the grounded inputs.
        EXPECT_NEAR(measuredVolts(device, highSpeed[1], 10, 1) / jig.load10uAOhms / parts.source10uAAmps, 1.0, 1e-4);
        EXPECT_NEAR(measuredVolts(device, highSpeed[0], 11, 0) / jig.load200uAOhms / parts.source200uAAmps, 1.0,
                    1e-4);
        const double ground =
            (measuredVolts(device, highSpeed[3], 2, 3) + measuredVolts(device, highSpeed[3], 15, 3)) / 2;
        const double bias = (measuredVolts(device, highSpeed[3], 4, 3) - ground) / jig.biasShuntOhms;
        EXPECT_NEAR(bias / parts.inputBiasAmps, 1.0, 1e-3);

        // The DACs at two codes, read back through the loop-backs.
        constexpr std::uint32_t kCodes[2] = {1310, 58982};
        const std::int32_t codeRegisters[el::kDacs] = {51000, 51002};
        for (int dac = 0; dac < el::kDacs; ++dac) {
            double read[2] = {0.0, 0.0};
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(writeU32(device.handle, codeRegisters[dac], kCodes[k]), 0);
                read[k] = measuredVolts(device, highSpeed[0], dac, 0);
            }
            const double slope = (kCodes[1] - kCodes[0]) / (read[1] - read[0]);
            EXPECT_NEAR(slope / parts.dac[dac].codesPerVolt, 1.0, 1e-4) << "DAC" << dac;
            EXPECT_NEAR(kCodes[0] - read[0] * slope, parts.dac[dac].zeroCode, 0.3) << "DAC" << dac;
        }
    }
}

TEST(Z6CalibrationFaults, TheHighSpeed100mVRangeIsTheOneCalibrateFindsOutOfTolerance) {
    DeviceOnBus device("cal-range-out-of-tolerance");
    el::DeviceParts measured = device.model.analog().parts();
    for (int g = 0; g < el::kGains; ++g) {
        measured.highSpeed[g] = measureGain(device, g, 8, 64);
        measured.highResolution[g] = measureGain(device, g, 12, 16);
    }
    EXPECT_EQ(outOfTolerance(z6::calibrationImage(measured)),
              (std::vector<std::string>{"HS 0.10V PSlope", "HS 0.10V NSlope", "HS 0.10V Offset"}));
    EXPECT_NEAR(measured.highSpeed[2].pSlope / el::kNominalTransfer[2].pSlope, 0.94, 0.003) << "about 6 % off";
}

// Channel 8's volts readings are off for the first of them after each
// boot: the first attempts of the 10 V range fail, as many as the fault
// lasts; raw readings stay true.
TEST(Z6CalibrationFaults, Channel8ReadsOffForItsFirstVoltsReadingsSinceBoot) {
    struct Case {
        const char* scenario;
        std::vector<bool> attemptsPass;
    } const cases[] = {
        {"accuracy-second-attempt", {false, true, true}},
        {"accuracy-third-attempt", {false, false, true}},
        {"accuracy-never", {false, false, false}},
    };
    for (const Case& c : cases) {
        DeviceOnBus device(c.scenario);
        calibrateExactly(device);
        const el::Transfer& own = device.model.analog().parts().highSpeed[0];
        ASSERT_EQ(writeF32(device.handle, 30014, 5.0f), 0);
        ASSERT_EQ(configureAin(device.handle, 8, 0, 8, 9, 0), 0);
        EXPECT_NEAR(z6::countsToVolts(own, meanCounts(device, 8, 200)), 5.0, 1e-4) << c.scenario << ": raw";

        for (int boot = 0; boot < 2; ++boot) {
            std::vector<bool> passes;
            for (int attempt = 0; attempt < 3; ++attempt) {
                const auto [highSpeed, highResolution] = accuracyAttempt(device, 0);
                passes.push_back(highSpeed <= 1.0 && highResolution <= 1.0);
            }
            EXPECT_EQ(passes, c.attemptsPass) << c.scenario << " boot " << boot;
            ASSERT_EQ(writeU32(device.handle, 61994, 0), 0);
        }
    }
}

TEST(Z6CalibrationFaults, AStaleCalibrationIsWithinToleranceButWrongForThisDevice) {
    DeviceOnBus device("calibration-stale");
    const std::vector<std::uint8_t> image =
        device.model.flash().read(z6::kCalibrationImageAddress, z6::kCalibrationImageSize);
    EXPECT_NE(image, z6::calibrationImage(device.model.analog().parts()));
    EXPECT_EQ(outOfTolerance(image), std::vector<std::string>{});
    for (int g = 0; g < el::kGains; ++g) {
        const auto [highSpeed, highResolution] = accuracyAttempt(device, g);
        EXPECT_GT(highSpeed, 2.0) << "gain " << g;
        EXPECT_GT(highResolution, 2.0) << "gain " << g;
    }
}

}  // namespace
