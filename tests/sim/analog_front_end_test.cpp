// The analog side of the Z6 model as the station's helpers reach it:
// readings in volts and raw counts that agree with each other, with the
// range and resolution set and with what the jig presents; noise the noise
// limits allow and a seed reproduces; settings refused when out of range;
// DACs; the calibration taken from flash at boot; the temperature sensors.
// Where a test needs true volts, the device first gets an exact
// calibration of itself (each device has its own errors).
#include "support/device_on_bus.h"

#include "device/mbfb.h"
#include "device/registers.h"
#include "z6/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using testing_support::DeviceOnBus;

constexpr std::int32_t kSingleEnded = 199;
// Nominal volts per count, by range index.
constexpr double kNominalSlope[] = {0.00031580578, 3.1580578e-05, 3.158058e-06, 3.15806e-07};

std::vector<std::uint32_t> rawReadings(DeviceOnBus& device, std::int32_t channel, int count) {
    std::vector<std::uint32_t> raw(count);
    for (std::uint32_t& r : raw) EXPECT_EQ(readAddressU32(device.handle, 50000 + 2 * channel, &r), 0);
    return raw;
}

float volts(DeviceOnBus& device, std::int32_t channel) {
    float value = 0.0f;
    EXPECT_EQ(readF32(device.handle, 2 * channel, &value), 0);
    return value;
}

// From the next boot, which this soft reset is, the device converts with
// the constants an exact calibration of it would have found.
void calibrateExactly(DeviceOnBus& device) {
    device.model.flash().program(z6::kCalibrationImageAddress, z6::calibrationImage(device.model.analog().parts()));
    ASSERT_EQ(writeU32(device.handle, 61994, 0), 0);
}

double meanCounts(const std::vector<std::uint32_t>& raw) {
    double sum = 0.0;
    for (std::uint32_t r : raw) sum += r / 256.0;
    return sum / raw.size();
}

TEST(Z6Analog, AReferenceReadsItselfInVoltsAndRawOnEveryRangeThatHoldsItAndSaturatesBeyond) {
    constexpr double kTolerance[] = {5e-4, 5e-5, 1e-5};
    DeviceOnBus device;
    calibrateExactly(device);
    ASSERT_EQ(writeF32(device.handle, 30014, 0.07f), 0);  // the jig's reference, on channel 8 against 9
    for (std::int32_t range = 0; range < 4; ++range) {
        ASSERT_EQ(configureAin(device.handle, 8, range, 8, 9, 100), 0);
        const double counts = meanCounts(rawReadings(device, 8, 16));
        if (range == 3) {  // +-0.01 V cannot hold 0.07 V
            EXPECT_EQ(rawReadings(device, 8, 1)[0], 0xFFFF00u);
            EXPECT_GT(volts(device, 8), 0.01f);
            continue;
        }
        // The counts are this device's own; the volts, calibrated, the truth.
        const z6::electrical::Transfer& transfer = device.model.analog().parts().highSpeed[range];
        EXPECT_NEAR(counts, transfer.center + 0.07 / transfer.pSlope, 3.0) << range;
        EXPECT_NEAR(volts(device, 8), 0.07, kTolerance[range]) << range;
    }
}

// A broken gain select: the one range whose factor is off reads 7 mV as
// 3.5 mV; the others read it right.
TEST(Z6Analog, EachRangesGainFactorScalesOnlyThatRange) {
    constexpr double kTolerance[] = {5e-4, 5e-5, 1e-5, 1e-5};
    constexpr float z6::Faults::*kFactors[] = {&z6::Faults::gain10V, &z6::Faults::gain1V, &z6::Faults::gain100mV,
                                               &z6::Faults::gain10mV};
    for (std::int32_t faulty = 0; faulty < 4; ++faulty) {
        z6::Scenario scenario;
        scenario.faults.*kFactors[faulty] = 0.5f;
        DeviceOnBus device(scenario);
        calibrateExactly(device);
        ASSERT_EQ(writeF32(device.handle, 30014, 0.007f), 0);
        for (std::int32_t range = 0; range < 4; ++range) {
            ASSERT_EQ(configureAin(device.handle, 8, range, 8, 9, 100), 0);
            EXPECT_NEAR(volts(device, 8), range == faulty ? 0.0035 : 0.007, kTolerance[range])
                << "factor on range " << faulty << ", read on range " << range;
        }
    }
}

TEST(Z6Analog, DifferentialReadingsSubtractTheNegativeChannel) {
    DeviceOnBus device;
    calibrateExactly(device);
    const z6::Scenario& s = device.model.scenario();
    ASSERT_EQ(configureAin(device.handle, 6, 2, 8, 7, 200), 0);  // across the current-sense resistor
    EXPECT_NEAR(volts(device, 6), s.analog.supplyAmps * s.jig.senseOhms, 1e-5);
    ASSERT_EQ(configureAin(device.handle, 6, 0, 8, kSingleEnded, 200), 0);
    EXPECT_NEAR(volts(device, 6), s.analog.supplyVolts, 1e-3);
}

// The noise step's sets (channel 15, grounded on the jig), one attempt:
// 16-bit counts peak to peak, by set.
struct NoiseSet {
    std::int32_t range;
    std::int32_t resolution;
    int readings;
    double limit;
};
constexpr NoiseSet kNoiseSets[] = {{0, 1, 128, 12.0}, {3, 1, 128, 110.0}, {0, 8, 128, 1.2},
                                   {3, 8, 128, 18.0}, {0, 12, 16, 0.37},  {3, 12, 16, 8.0}};

std::vector<double> noiseAttempt(DeviceOnBus& device) {
    std::vector<double> peakToPeak;
    for (const NoiseSet& set : kNoiseSets) {
        EXPECT_EQ(configureAin(device.handle, 15, set.range, set.resolution, kSingleEnded, 200), 0);
        const std::vector<std::uint32_t> raw = rawReadings(device, 15, set.readings);
        const auto [low, high] = std::minmax_element(raw.begin(), raw.end());
        peakToPeak.push_back((*high - *low) / 256.0);
    }
    return peakToPeak;
}

// Sets 1 to 6 over their limits in one attempt.
std::vector<int> failingSets(const std::vector<double>& peakToPeak) {
    std::vector<int> failing;
    for (std::size_t i = 0; i < peakToPeak.size(); ++i)
        if (peakToPeak[i] > kNoiseSets[i].limit) failing.push_back(static_cast<int>(i) + 1);
    return failing;
}

TEST(Z6Analog, NoiseStaysWithinTheNoiseLimitsOfEverySetButIsThere) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        z6::Scenario pro = z6::loadScenario("healthy-pro");
        pro.analog.noiseSeed = seed;
        DeviceOnBus device(pro);
        const std::vector<double> peakToPeak = noiseAttempt(device);
        EXPECT_EQ(failingSets(peakToPeak), std::vector<int>{}) << "seed " << seed;
        for (std::size_t i = 0; i < peakToPeak.size(); ++i) {
            EXPECT_GT(peakToPeak[i], kNoiseSets[i].limit / 30) << "seed " << seed << " set " << i + 1;
        }
    }
}

// Interference on the quiet input fails the 0.01 V sets by far and leaves
// the 10 V ones passing; limited to 512 readings it spoils only the first
// attempt (sets 5 and 6 come after the 512th reading).
TEST(Z6Analog, InterferenceOnTheQuietInputFailsTheSmallRangeSets) {
    struct Case {
        const char* scenario;
        std::vector<int> firstAttempt;
        std::vector<int> secondAttempt;
    } const cases[] = {
        {"noise-high", {2, 4, 6}, {2, 4, 6}},
        {"noise-first-attempt", {2, 4}, {}},
    };
    for (const Case& c : cases) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            z6::Scenario scenario = z6::loadScenario(c.scenario);
            scenario.analog.noiseSeed = seed;
            DeviceOnBus device(scenario);
            const std::vector<double> first = noiseAttempt(device);
            EXPECT_EQ(failingSets(first), c.firstAttempt) << c.scenario << " seed " << seed;
            EXPECT_GT(first[1], 1.5 * kNoiseSets[1].limit) << c.scenario << " seed " << seed;
            EXPECT_EQ(failingSets(noiseAttempt(device)), c.secondAttempt) << c.scenario << " seed " << seed;
        }
    }
}

TEST(Z6Analog, InterferenceCountsTheQuietInputsReadingsAcrossBootsAndSparesOtherInputs) {
    z6::Scenario scenario = z6::loadScenario("healthy-pro");
    scenario.faults.quietInputNoiseVolts = 1.5e-5f;
    scenario.faults.quietInputNoisyReads = 100;
    DeviceOnBus device(scenario);
    const auto peakToPeak = [&](std::int32_t channel, int count) {
        EXPECT_EQ(configureAin(device.handle, channel, 3, 8, kSingleEnded, 200), 0);
        const std::vector<std::uint32_t> raw = rawReadings(device, channel, count);
        const auto [low, high] = std::minmax_element(raw.begin(), raw.end());
        return (*high - *low) / 256.0;
    };
    EXPECT_LT(peakToPeak(2, 100), 18.0) << "another grounded input";
    EXPECT_GT(peakToPeak(15, 60), 100.0);
    ASSERT_EQ(writeU32(device.handle, 61994, 0), 0);  // soft reset
    EXPECT_GT(peakToPeak(15, 40), 100.0) << "readings 61 to 100";
    EXPECT_LT(peakToPeak(15, 100), 18.0) << "from reading 101 on";
}

TEST(Z6Analog, TheSeedReproducesTheNoise) {
    const auto readings = [](std::uint32_t seed) {
        z6::Scenario scenario;
        scenario.analog.noiseSeed = seed;
        DeviceOnBus device(scenario);
        EXPECT_EQ(configureAin(device.handle, 15, 3, 1, kSingleEnded, 200), 0);
        return rawReadings(device, 15, 32);
    };
    EXPECT_EQ(readings(7), readings(7));
    EXPECT_NE(readings(7), readings(8));
}

TEST(Z6Analog, SettingsOutOfRangeAreRefusedAndTheOldValueStays) {
    struct Case {
        const char* what;
        std::uint16_t address;
        std::uint16_t registers;
        double value;
        bool accepted;
    } const cases[] = {
        {"range 0: the largest", 40010, 2, 0.0, true},
        {"negative range", 40010, 2, -0.9, false},
        {"range not a number", 40010, 2, NAN, false},
        {"resolution 12", 41505, 1, 12, true},
        {"resolution 13", 41505, 1, 13, false},
        {"negative channel 15", 41005, 1, 15, true},
        {"negative channel 16", 41005, 1, 16, false},
        {"the channel itself as negative", 41005, 1, 5, false},
        {"negative settling", 42010, 2, -1.0, false},
    };
    for (const Case& c : cases) {
        DeviceOnBus device;
        const std::vector<std::uint8_t> before = device.model.registers().raw(c.address);
        MbfbOperation write(c.address, c.registers, c.registers == 1 ? kMbfbU16 : kMbfbF32, c.value);
        const std::int32_t code = mbfbTransact(device.handle, 1, &write);
        if (c.accepted) {
            EXPECT_EQ(code, 0) << c.what;
        } else {
            EXPECT_EQ(code, 2380) << c.what;
            EXPECT_EQ(device.model.registers().raw(c.address), before) << c.what;
        }
    }
}

TEST(Z6Analog, DacCodesComeBackThroughTheJigLoopbacks) {
    DeviceOnBus device;
    ASSERT_EQ(configureAin(device.handle, 0, 0, 8, kSingleEnded, 200), 0);
    ASSERT_EQ(configureAin(device.handle, 1, 0, 8, kSingleEnded, 200), 0);
    struct Case {
        std::uint32_t code0;
        std::uint32_t code1;
    } const cases[] = {{0x2000, 0xC000}, {0xC000, 0x2000}, {0, 65535}};
    for (const Case& c : cases) {
        ASSERT_EQ(writeU32(device.handle, 51000, c.code0), 0);
        ASSERT_EQ(writeU32(device.handle, 51002, c.code1), 0);
        // Nominal: 13200 codes per volt, 100 codes at 0 V; never below 0 V.
        EXPECT_NEAR(volts(device, 0), std::max(0.0, (c.code0 - 100.0) / 13200.0), 0.005) << c.code0;
        EXPECT_NEAR(volts(device, 1), std::max(0.0, (c.code1 - 100.0) / 13200.0), 0.005) << c.code1;
    }
    EXPECT_EQ(writeU32(device.handle, 51000, 65536), 2381);

    // Volts become a code through the calibration: 4 V x 13200 + 100.
    ASSERT_EQ(writeF32(device.handle, 1000, 4.0f), 0);
    std::uint32_t code = 0;
    ASSERT_EQ(readAddressU32(device.handle, 51000, &code), 0);
    EXPECT_EQ(code, 52900u);
    EXPECT_NEAR(volts(device, 0), 4.0, 0.005);
}

TEST(Z6Analog, StuckSwappedAndOffsetDacs) {
    struct Case {
        const char* scenario;
        double channel0;  // DAC0 at 0x2000, DAC1 at 0xC000
        double channel1;
    } const cases[] = {
        {"healthy", 0.613, 3.716},
        {"dac0-stuck", 0.0, 3.716},
        {"dac1-stuck", 0.613, 0.0},
        {"dacs-swapped", 3.716, 0.613},
        {"analog-loopback-high", 0.624, 3.716},
    };
    for (const Case& c : cases) {
        DeviceOnBus device(c.scenario);
        ASSERT_EQ(configureAin(device.handle, 0, 0, 8, kSingleEnded, 200), 0);
        ASSERT_EQ(configureAin(device.handle, 1, 0, 8, kSingleEnded, 200), 0);
        ASSERT_EQ(writeU32(device.handle, 51000, 0x2000), 0);
        ASSERT_EQ(writeU32(device.handle, 51002, 0xC000), 0);
        EXPECT_NEAR(volts(device, 0), c.channel0, 0.005) << c.scenario;
        EXPECT_NEAR(volts(device, 1), c.channel1, 0.005) << c.scenario;
    }
}

// A calibration image of 41 big-endian floats, nominal but for one HS
// 10 V constant.
std::vector<std::uint8_t> calibrationImage(int index, float value) {
    const z6::Calibration nominal = z6::nominalCalibration();
    std::vector<float> constants(41, 0.0f);  // zero: not usable, nominal stays
    for (int g = 0; g < 4; ++g) {
        constants[4 * g] = static_cast<float>(nominal.highSpeed[g].pSlope);
        constants[4 * g + 1] = static_cast<float>(nominal.highSpeed[g].nSlope);
        constants[4 * g + 2] = static_cast<float>(nominal.highSpeed[g].center);
    }
    constants[index] = value;
    std::vector<std::uint8_t> image(512, 0);
    for (int j = 0; j < 41; ++j) z6::storeF32(&image[4 * j], constants[j]);
    return image;
}

TEST(Z6Analog, TheDeviceConvertsWithTheCalibrationInFlashFromItsNextBoot) {
    DeviceOnBus device;
    ASSERT_EQ(configureAin(device.handle, 2, 0, 8, kSingleEnded, 200), 0);  // grounded on the jig
    EXPECT_NEAR(volts(device, 2), 0.0, 0.001);

    device.model.flash().program(z6::kCalibrationImageAddress, calibrationImage(2, 33623.0f));  // center +100
    EXPECT_NEAR(volts(device, 2), 0.0, 0.001) << "not before a boot";

    ASSERT_EQ(writeU32(device.handle, 61994, 0), 0);  // soft reset
    ASSERT_EQ(configureAin(device.handle, 2, 0, 8, kSingleEnded, 200), 0);
    EXPECT_NEAR(volts(device, 2), -100 * kNominalSlope[0], 0.001);
}

TEST(Z6Analog, OnlyUsableConstantsOfAWrittenImageReplaceTheNominalOnes) {
    const z6::Calibration nominal = z6::nominalCalibration();
    struct Case {
        const char* what;
        int index;
        float value;
        double expectedCenter;  // HS 10 V
    } const cases[] = {
        {"a number", 2, 33600.0f, 33600.0},
        {"zero", 2, 0.0f, nominal.highSpeed[0].center},
        {"not a number", 2, NAN, nominal.highSpeed[0].center},
        {"infinite", 2, INFINITY, nominal.highSpeed[0].center},
    };
    for (const Case& c : cases) {
        const z6::Calibration in = z6::calibrationFromImage(calibrationImage(c.index, c.value));
        EXPECT_EQ(in.highSpeed[0].center, c.expectedCenter) << c.what;
        // The high-resolution constants were zero: nominal.
        EXPECT_EQ(in.highResolution[1].pSlope, nominal.highResolution[1].pSlope) << c.what;
    }
    std::vector<std::uint8_t> erased = calibrationImage(2, 33600.0f);
    erased[0] = 0xFF;
    EXPECT_EQ(z6::calibrationFromImage(erased).highSpeed[0].center, nominal.highSpeed[0].center);
}

TEST(Z6Analog, TheInternalAndTheJigsTemperatureSensors) {
    DeviceOnBus device;  // 301.2 K inside, 298.15 K (77 F) at the jig's sensor
    calibrateExactly(device);
    ASSERT_EQ(configureAin(device.handle, 14, 0, 8, kSingleEnded, 1000), 0);
    float kelvin = 0.0f;
    ASSERT_EQ(readF32(device.handle, 60052, &kelvin), 0);
    EXPECT_NEAR(kelvin, 301.2, 0.1);
    ASSERT_EQ(configureAin(device.handle, 5, 0, 8, kSingleEnded, 1000), 0);
    EXPECT_NEAR(volts(device, 5), 0.77, 0.001);
}

}  // namespace
