// "Calibrate": the four input gains against the meter, then with the meter
// released the current sources, DACs and input bias through the jig's
// resistors; every constant checked against the table and the calibration
// image written to the device.
#include "calibration/cal_image.h"
#include "calibration/cal_table.h"
#include "calibration/gain_measurement.h"
#include "calibration/measurement.h"
#include "device/flash.h"
#include "device/registers.h"
#include "meter/meter.h"
#include "platform/clock.h"
#include "sequencer/console_io.h"
#include "sequencer/step_report.h"
#include "sequencer/steps.h"

#include <algorithm>

namespace {

struct GainSettings {
    float posRef;  // volts at the reference source
    std::int32_t settling;
    double noiseLimit;  // volts of meter spread
};
constexpr GainSettings kGainSettings[cal::kGains] = {
    {8.0f, 100, 0.001},
    {0.8f, 200, 0.0005},
    {1.76f, 500, 5e-05},  // the jig's divider brings the two small ranges' references down
    {0.176f, 1000, 5e-05},
};
constexpr std::int32_t kMeterReadings = 8;
constexpr std::int32_t kHsCount = 256;
constexpr std::int32_t kHrCount = 16;

constexpr std::int32_t kSingleEnded = 199;
constexpr std::int32_t kSlowResolution = 8;

// Current sources: each through its load resistor in the jig.
constexpr std::int32_t kSource10uAChannel = 10;
constexpr std::int32_t kSource200uAChannel = 11;
constexpr std::int32_t kBiasChannel = 4;
constexpr std::uint32_t kSourceSettleMs = 500;

// DACs: both codes on each, looped back to channels 0 and 1.
constexpr std::int32_t kDacCodeRegister[2] = {51000, 51002};
constexpr std::uint32_t kLowCode = 1310;
constexpr std::uint32_t kHighCode = 58982;
constexpr int kDacReadings = 128;

constexpr std::int32_t kBiasZeroA = 2;
constexpr std::int32_t kBiasZeroB = 15;
constexpr int kBiasReadings = 128;

double hsVolts(double counts, std::size_t gain) {
    const std::size_t first = cal::kPerGain * gain;
    return (counts - static_cast<double>(calValues[first + 2])) * static_cast<double>(calValues[first]);
}

// The device-only half: every set-up and read counts, and the first that
// fails ends the phase with its code (later ones are not sent).
class DeviceReads {
public:
    explicit DeviceReads(std::int32_t handle) : handle_(handle) {}

    void configure(std::int32_t channel, std::int32_t rangeIndex, std::int32_t settling) {
        if (error_ == 0) error_ = configureAin(handle_, channel, rangeIndex, kSlowResolution, kSingleEnded, settling);
    }
    // The mean of count raw readings of channel, in counts.
    double mean(std::int32_t channel, int count) {
        double value = 0.0;
        if (error_ == 0) error_ = measure::meanCounts(handle_, channel, count, value);
        return value;
    }
    std::int32_t handle() const { return handle_; }
    std::int32_t error() const { return error_; }

private:
    std::int32_t handle_;
    std::int32_t error_ = 0;
};

std::int32_t measureCurrentSources(TestContext* context) {
    DeviceReads device(context->handle);
    print(" 5");
    device.configure(kSource10uAChannel, 1, 5000);
    device.configure(kBiasChannel, 1, 100);
    device.mean(kSource10uAChannel, 1);
    platform::sleepMs(kSourceSettleMs);
    const double source10uA = device.mean(kSource10uAChannel, 16);
    device.mean(kBiasChannel, 1 + 128);  // not used further
    if (device.error() != 0) return device.error();
    calValues[cal::kSource10uA] = static_cast<float>(hsVolts(source10uA, 1) / context->jigCal5);

    device.configure(kSource200uAChannel, 0, 2000);
    device.configure(kBiasChannel, 0, 100);
    device.mean(kSource200uAChannel, 1);
    const double source200uA = device.mean(kSource200uAChannel, 128);
    device.mean(kBiasChannel, 1 + 128);  // not used further
    if (device.error() != 0) return device.error();
    calValues[cal::kSource200uA] = static_cast<float>(hsVolts(source200uA, 0) / context->jigCal3);
    return 0;
}

// Means of channels 0 and 1, read alternately, with DAC0 at code0 and DAC1 at code1.
void readDacs(DeviceReads& device, std::uint32_t code0, std::uint32_t code1, double& mean0, double& mean1) {
    writeU32(device.handle(), kDacCodeRegister[0], code0);  // not examined
    writeU32(device.handle(), kDacCodeRegister[1], code1);
    double sum0 = 0.0;
    double sum1 = 0.0;
    for (int i = 0; i < kDacReadings && device.error() == 0; ++i) {
        sum0 += device.mean(0, 1);
        sum1 += device.mean(1, 1);
    }
    mean0 = sum0 / kDacReadings;
    mean1 = sum1 / kDacReadings;
}

void storeDac(std::size_t slope, double lowVolts, double highVolts) {
    calValues[slope] = static_cast<float>((kHighCode - kLowCode) / (highVolts - lowVolts));
    // From the slope as it is stored.
    calValues[slope + 1] = static_cast<float>(kLowCode - static_cast<double>(calValues[slope]) * lowVolts);
}

std::int32_t measureDacs(std::int32_t handle) {
    DeviceReads device(handle);
    print(" 6");
    device.configure(0, 0, 200);
    device.configure(1, 0, 200);
    double a0 = 0.0, b1 = 0.0, b0 = 0.0, a1 = 0.0;
    if (device.error() == 0) readDacs(device, kLowCode, kHighCode, a0, b1);
    if (device.error() == 0) readDacs(device, kHighCode, kLowCode, b0, a1);
    if (device.error() != 0) return device.error();
    storeDac(cal::kDac0Slope, hsVolts(a0, 0), hsVolts(b0, 0));
    storeDac(cal::kDac1Slope, hsVolts(a1, 0), hsVolts(b1, 0));
    return 0;
}

std::int32_t measureInputBias(TestContext* context) {
    DeviceReads device(context->handle);
    print(" 7");
    for (const std::int32_t channel : {kBiasChannel, kBiasZeroA, kBiasZeroB}) device.configure(channel, 3, 5000);
    double sum4 = 0.0, sum2 = 0.0, sum15 = 0.0;
    for (int i = 0; i < kBiasReadings && device.error() == 0; ++i) {
        device.mean(kBiasChannel, 1);  // the first after the switch is thrown away
        sum4 += device.mean(kBiasChannel, 1);
        sum2 += device.mean(kBiasZeroA, 1);
        sum15 += device.mean(kBiasZeroB, 1);
    }
    if (device.error() != 0) return device.error();
    const double binary = sum4 / kBiasReadings;
    const std::size_t g3 = cal::kPerGain * 3;
    print("\r\nbias:\r\n Binary:%e\r\n", binary);
    print(" Cal S:%e, C:%e\r\n", static_cast<double>(calValues[g3]), static_cast<double>(calValues[g3 + 2]));
    const double volts = hsVolts(binary, 3);
    print(" Volts:%e\r\n", volts);
    const double v2 = hsVolts(sum2 / kBiasReadings, 3);
    const double v15 = hsVolts(sum15 / kBiasReadings, 3);
    print(" Shunt:%e\r\n", context->jigCal7);
    calValues[cal::kInputBias] = static_cast<float>((volts - (v2 - v15)) / context->jigCal7);
    print(" Bias:%e\r\n", static_cast<double>(calValues[cal::kInputBias]));
    return 0;
}

std::int32_t fail(TestContext* context, const char* format, int value) {
    context->resultState = Fatal;
    text::format(context->details, format, value);
    return 1;
}

// The gain's measurement ended without new values: what went wrong, naming
// the gain, instead of storing stale ones. Returns 1.
std::int32_t failGain(TestContext* context, Meter& meter, std::int32_t result, int gain) {
    if (result == measure::kMeterOutOfRange) {
        context->resultState = Fatal;
        text::copy(context->details, "HP Communication Failure");
        return 1;  // the meter stays open, as it always has here
    }
    meter.Release();
    switch (result) {
        case measure::kMeterTimedOut: return fail(context, "HP Timed Out, Gain %i", gain);
        case measure::kSlopeOutOfLimits: return fail(context, "Cal Failed: Gain %i slope out of limits", gain);
        case measure::kBadParameters: return fail(context, "Cal Failed: Gain %i bad parameters", gain);
        default:
            context->resultState = Fatal;
            text::format(context->details, "Comm Error: (%i) Gain %i", result, gain);
            return 1;
    }
}

// Checks every constant in order and fills image with those checked.
// Returns the index of the first one outside its tolerance, or kCalConstants.
std::size_t checkInto(std::uint8_t (&image)[kCalImageSize], bool isPro) {
    for (std::size_t j = 0; j < kCalConstants; ++j) {
        if (!calEntryChecked(j, isPro)) continue;
        if (!calEntryWithinTolerance(j, calValues[j])) return j;
        putCalWord(image, j, calValues[j]);
    }
    return kCalConstants;
}

}  // namespace

std::int32_t calibrateStep(TestContext* context) {
    Meter meter;
    if (meter.Init() != Meter::kFound) {
        context->resultState = Fatal;
        text::copy(context->details, "HP34401A not found");
        return 1;
    }
    text::copy(meterName, meter.idn);
    text::copy(meterCalString, meter.calString);

    context->resultState = Passed;
    print("Cal Step:");
    GainCalParams params{};
    context->details[0] = '\0';
    for (int g = 0; g < cal::kGains; ++g) {
        print(" %i", g + 1);
        const GainSettings& settings = kGainSettings[g];
        params.doHR = context->isPro ? 1 : 0;
        params.gain = g;
        params.meterReadings = kMeterReadings;
        params.hsCount = kHsCount;
        params.hrCount = kHrCount;
        params.settling = settings.settling;
        params.posRef = settings.posRef;
        params.negRef = -settings.posRef;
        params.lowRange = g >= 2 ? 1 : 0;
        if (const std::int32_t result = measureGain(meter, context->handle, params))
            return failGain(context, meter, result, g);

        const double measured[2][4] = {{params.hsPSlope, params.hsNSlope, params.hsCenter, params.hsOffset},
                                       {params.hrPSlope, params.hrNSlope, params.hrCenter, params.hrOffset}};
        for (std::size_t converter = 0; converter < 2; ++converter)
            for (std::size_t k = 0; k < cal::kPerGain; ++k)
                calValues[converter * cal::kHighResolutionFirst + cal::kPerGain * g + k] =
                    static_cast<float>(measured[converter][k]);

        // In single precision: readings the meter prints exactly a limit
        // apart can differ by a little more than it in double.
        if (static_cast<float>(params.meterNoise) > static_cast<float>(settings.noiseLimit)) {
            context->resultState = Fatal;
            text::format(context->details, "HP Noise (mV): %0.03f, %0.03f HS Gain %i", params.meterNoise * 1000,
                         settings.noiseLimit * 1000, g);
            return 1;
        }
    }
    meter.Release();

    if (const std::int32_t code = measureCurrentSources(context)) return failCommError(context, code);
    if (const std::int32_t code = measureDacs(context->handle)) return failCommError(context, code);
    if (const std::int32_t code = measureInputBias(context)) return failCommError(context, code);
    calValues[cal::kTempSlope] = static_cast<float>(calTable[cal::kTempSlope].nominal);
    calValues[cal::kTempOffset] = static_cast<float>(calTable[cal::kTempOffset].nominal);

    std::uint8_t image[kCalImageSize] = {};
    if (const std::size_t j = checkInto(image, context->isPro); j < kCalConstants) {
        context->resultState = Fatal;
        text::copy(context->details, "Cal Failed: ");
        text::append(context->details, calTable[j].name);
        text::appendFormat(context->details, " %.06e, ", static_cast<double>(calValues[j]));
        text::appendFormat(context->details, "%.06e, ", calTable[j].nominal);
        return 1;
    }
    if (const std::int32_t code =
            flashUpdate(context->handle, flash::kCalibration.key, flash::kCalibration.start, kCalImageSize, image))
        return failCommError(context, code);
    text::copy(context->details, "Cal Constants Written");
    text::copy(calResultText, context->details);
    return 0;
}
