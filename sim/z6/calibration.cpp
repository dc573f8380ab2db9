#include "z6/calibration.h"

#include "z6/byte_order.h"
#include "z6/flash.h"

#include <cmath>

namespace z6 {

namespace {

// Positions in the image: per converter and gain PSlope, NSlope, Center and
// Offset; then the DACs, then the temperature sensor.
constexpr int kHighSpeedIndex = 0;
constexpr int kHighResolutionIndex = 16;
constexpr int kConstantsPerGain = 4;
constexpr int kDacSlopeIndex[electrical::kDacs] = {32, 34};
constexpr int kDacOffsetIndex[electrical::kDacs] = {33, 35};
constexpr int kTemperatureSlopeIndex = 36;
constexpr int kTemperatureOffsetIndex = 37;
constexpr int kSource10uAIndex = 38;
constexpr int kSource200uAIndex = 39;
constexpr int kInputBiasIndex = 40;
constexpr int kImageConstants = 41;

constexpr double kNominalTemperatureSlope = -92.6;
constexpr double kNominalTemperatureOffset = 467.6;

// Constant index of the image, or keep when it is not usable.
void take(std::span<const std::uint8_t> image, int index, double& keep, bool zeroAllowed) {
    const float value = loadF32(image.data() + 4 * index);
    if (std::isfinite(value) && (zeroAllowed || value != 0.0f)) keep = value;
}

void takeTransfer(std::span<const std::uint8_t> image, int first, electrical::Transfer& transfer) {
    take(image, first, transfer.pSlope, false);
    take(image, first + 1, transfer.nSlope, false);
    take(image, first + 2, transfer.center, false);
}

}  // namespace

Calibration nominalCalibration() {
    Calibration c{};
    for (int g = 0; g < electrical::kGains; ++g) {
        c.highSpeed[g] = electrical::kNominalTransfer[g];
        c.highResolution[g] = electrical::kNominalTransfer[g];
    }
    for (int d = 0; d < electrical::kDacs; ++d) {
        c.dacSlope[d] = electrical::kNominalDac.codesPerVolt;
        c.dacOffset[d] = electrical::kNominalDac.zeroCode;
    }
    c.temperatureSlope = kNominalTemperatureSlope;
    c.temperatureOffset = kNominalTemperatureOffset;
    return c;
}

Calibration calibrationFromImage(std::span<const std::uint8_t> image) {
    Calibration c = nominalCalibration();
    if (image.size() < 4 * kImageConstants || image[0] == Flash::kErasedByte) return c;
    for (int g = 0; g < electrical::kGains; ++g) {
        takeTransfer(image, kHighSpeedIndex + kConstantsPerGain * g, c.highSpeed[g]);
        takeTransfer(image, kHighResolutionIndex + kConstantsPerGain * g, c.highResolution[g]);
    }
    for (int d = 0; d < electrical::kDacs; ++d) {
        take(image, kDacSlopeIndex[d], c.dacSlope[d], false);
        take(image, kDacOffsetIndex[d], c.dacOffset[d], true);  // a DAC may well need no offset
    }
    take(image, kTemperatureSlopeIndex, c.temperatureSlope, false);
    take(image, kTemperatureOffsetIndex, c.temperatureOffset, true);
    return c;
}

std::vector<std::uint8_t> calibrationImage(const electrical::DeviceParts& device) {
    std::vector<std::uint8_t> image(kCalibrationImageSize, Flash::kErasedByte);
    const auto put = [&image](int index, double value) { storeF32(&image[4 * index], static_cast<float>(value)); };
    const auto putTransfer = [&put](int first, const electrical::Transfer& t) {
        put(first, t.pSlope);
        put(first + 1, t.nSlope);
        put(first + 2, t.center);
        put(first + 3, t.nSlope * t.center);
    };
    for (int g = 0; g < electrical::kGains; ++g) {
        putTransfer(kHighSpeedIndex + kConstantsPerGain * g, device.highSpeed[g]);
        putTransfer(kHighResolutionIndex + kConstantsPerGain * g, device.highResolution[g]);
    }
    for (int d = 0; d < electrical::kDacs; ++d) {
        put(kDacSlopeIndex[d], device.dac[d].codesPerVolt);
        put(kDacOffsetIndex[d], device.dac[d].zeroCode);
    }
    put(kTemperatureSlopeIndex, kNominalTemperatureSlope);
    put(kTemperatureOffsetIndex, kNominalTemperatureOffset);
    put(kSource10uAIndex, device.source10uAAmps);
    put(kSource200uAIndex, device.source200uAAmps);
    put(kInputBiasIndex, device.inputBiasAmps);
    return image;
}

double countsToVolts(const electrical::Transfer& transfer, double counts) {
    return counts >= transfer.center ? (counts - transfer.center) * transfer.pSlope
                                     : (transfer.center - counts) * transfer.nSlope;
}

}  // namespace z6
