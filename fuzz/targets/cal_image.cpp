// The calibration image: the station's encoder and decoder (putCalWord,
// calWord), the device's decoder (calibrationFromImage) and encoder
// (calibrationImage), and the "Check Calibration" step on whatever image a
// device holds.
//
// Input: a flag byte (bit 0: a Pro device; bit 1: a calibrating station),
// then the image (512 bytes; what is missing reads as erased flash). The
// same bytes are also taken as 128 floats to encode, and as the parts of a
// device to calibrate.
//
// Properties: every constant the station encodes decodes to the same bits,
// in the station and, where the device takes it (a finite number, not 0
// unless an offset), in the device; an image the device encodes decodes in
// the station to its constants; the step finds an image blank exactly when
// its first byte is erased, and otherwise good exactly when every constant
// it checks is within its tolerance, naming the first one that is not.
#include "byte_reader.h"
#include "fuzz_check.h"
#include "fuzz_device.h"
#include "quiet_station.h"

#include "calibration/cal_image.h"
#include "calibration/cal_table.h"
#include "sequencer/station_flags.h"
#include "sequencer/steps.h"
#include "z6/calibration.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace {

bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// What the device takes for a constant: the encoded value when usable, else
// what it had.
double deviceTakes(float encoded, double nominal, bool zeroAllowed) {
    return std::isfinite(encoded) && (zeroAllowed || encoded != 0.0f) ? encoded : nominal;
}

void stationRoundTrip(const std::uint8_t (&bytes)[kCalImageSize]) {
    float values[kCalImageWords];
    for (std::size_t j = 0; j < kCalImageWords; ++j) {
        std::uint32_t bits = 0;
        for (std::size_t b = 0; b < 4; ++b) bits = bits << 8 | bytes[4 * j + 3 - b];  // another order than the image's
        values[j] = std::bit_cast<float>(bits);
    }
    std::uint8_t image[kCalImageSize];
    std::memset(image, 0xFF, sizeof image);
    for (std::size_t j = 0; j <= kCalImageWords; ++j) putCalWord(image, j, j < kCalImageWords ? values[j] : 1.0f);
    for (std::size_t j = 0; j < kCalImageWords; ++j) {
        FUZZ_CHECK(sameBits(calWord(image, j), values[j]), "word %zu decodes otherwise", j);
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(values[j]);
        FUZZ_CHECK(image[4 * j] == bits >> 24 && image[4 * j + 3] == (bits & 0xFF), "word %zu not big-endian", j);
    }
    FUZZ_CHECK(calWord(image, kCalImageWords) == 0.0f, "a word past the image");
    FUZZ_CHECK(calImageBlank(image) == (image[0] == 0xFF), "blank wrongly");

    // The device's reading of the same image.
    const z6::Calibration nominal = z6::nominalCalibration();
    const z6::Calibration taken = z6::calibrationFromImage(image);
    const bool blank = image[0] == 0xFF;
    const auto expect = [&](double got, std::size_t j, double nominalValue, bool zeroAllowed) {
        const double want = blank ? nominalValue : deviceTakes(values[j], nominalValue, zeroAllowed);
        FUZZ_CHECK(std::memcmp(&got, &want, sizeof got) == 0, "the device takes constant %zu as %g, not %g", j, got,
                   want);
    };
    for (std::size_t g = 0; g < 4; ++g) {
        expect(taken.highSpeed[g].pSlope, 4 * g, nominal.highSpeed[g].pSlope, false);
        expect(taken.highSpeed[g].nSlope, 4 * g + 1, nominal.highSpeed[g].nSlope, false);
        expect(taken.highSpeed[g].center, 4 * g + 2, nominal.highSpeed[g].center, false);
        expect(taken.highResolution[g].pSlope, 16 + 4 * g, nominal.highResolution[g].pSlope, false);
        expect(taken.highResolution[g].nSlope, 16 + 4 * g + 1, nominal.highResolution[g].nSlope, false);
        expect(taken.highResolution[g].center, 16 + 4 * g + 2, nominal.highResolution[g].center, false);
    }
    for (std::size_t d = 0; d < 2; ++d) {
        expect(taken.dacSlope[d], cal::kDac0Slope + 2 * d, nominal.dacSlope[d], false);
        expect(taken.dacOffset[d], cal::kDac0Offset + 2 * d, nominal.dacOffset[d], true);
    }
    expect(taken.temperatureSlope, cal::kTempSlope, nominal.temperatureSlope, false);
    expect(taken.temperatureOffset, cal::kTempOffset, nominal.temperatureOffset, true);
}

// An image the device writes for parts taken from the bytes, read by the station.
void deviceRoundTrip(const std::uint8_t (&bytes)[kCalImageSize]) {
    double numbers[41];
    for (std::size_t i = 0; i < 41; ++i) {
        std::uint64_t bits = 0;
        for (std::size_t b = 0; b < 8; ++b) bits = bits << 8 | bytes[(8 * i + b) % kCalImageSize];
        numbers[i] = std::bit_cast<double>(bits);
    }
    z6::electrical::DeviceParts parts{};
    std::size_t n = 0;
    for (auto* transfers : {parts.highSpeed, parts.highResolution}) {
        for (std::size_t g = 0; g < 4; ++g) {
            transfers[g].pSlope = numbers[n++];
            transfers[g].nSlope = numbers[n++];
            transfers[g].center = numbers[n++];
        }
    }
    for (auto& dac : parts.dac) {
        dac.codesPerVolt = numbers[n++];
        dac.zeroCode = numbers[n++];
    }
    parts.source10uAAmps = numbers[n++];
    parts.source200uAAmps = numbers[n++];
    parts.inputBiasAmps = numbers[n++];
    const std::vector<std::uint8_t> written = z6::calibrationImage(parts);
    FUZZ_CHECK(written.size() == kCalImageSize, "image of %zu bytes", written.size());
    std::uint8_t image[kCalImageSize];
    std::memcpy(image, written.data(), kCalImageSize);
    const auto expect = [&](std::size_t j, double value) {
        FUZZ_CHECK(sameBits(calWord(image, j), static_cast<float>(value)), "constant %zu reads otherwise", j);
    };
    for (std::size_t g = 0; g < 4; ++g) {
        for (std::size_t c = 0; c < 2; ++c) {
            const auto& t = c == 0 ? parts.highSpeed[g] : parts.highResolution[g];
            const std::size_t first = 16 * c + 4 * g;
            expect(first, t.pSlope);
            expect(first + 1, t.nSlope);
            expect(first + 2, t.center);
            expect(first + 3, t.nSlope * t.center);
        }
    }
    expect(cal::kDac0Slope, parts.dac[0].codesPerVolt);
    expect(cal::kDac1Offset, parts.dac[1].zeroCode);
    expect(cal::kSource10uA, parts.source10uAAmps);
    expect(cal::kInputBias, parts.inputBiasAmps);
    for (std::size_t j = kCalConstants; j < kCalImageWords; ++j)
        FUZZ_CHECK(std::bit_cast<std::uint32_t>(calWord(image, j)) == 0xFFFFFFFF, "word %zu not erased", j);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ByteReader input(data, size);
    const std::uint8_t flags = input.u8();
    const std::vector<std::uint8_t> given = input.bytes(kCalImageSize);
    std::uint8_t image[kCalImageSize];
    std::memset(image, 0xFF, sizeof image);
    if (!given.empty()) std::memcpy(image, given.data(), given.size());

    stationRoundTrip(image);
    deviceRoundTrip(image);

    // The step, against a device holding the image.
    const bool pro = (flags & 1) != 0;
    const bool calibrating = (flags & 2) != 0;
    fuzzing::quietStation();
    fuzzing::FuzzDevice& device = fuzzing::sharedDevice(pro);
    device.model.flash().erasePage(flash::kCalibration.start);
    device.model.flash().program(flash::kCalibration.start, image);
    TestContext context;
    context.handle = device.handle;
    context.isPro = pro;
    context.stationFlags = calibrating ? flags::kCalStation : 0;
    checkCalibrationStep(&context);
    const std::string details = context.details;
    FUZZ_CHECK(details.size() < sizeof context.details, "details not terminated");

    if (image[0] == 0xFF) {
        FUZZ_CHECK(details == "Calibration Blank" && context.resultState == (calibrating ? Passed : Error),
                   "blank image: %s", details.c_str());
        return 0;
    }
    std::size_t failing = kCalConstants;
    for (std::size_t j = 0; j < kCalConstants && failing == kCalConstants; ++j)
        if (calEntryChecked(j, pro) && !calEntryWithinTolerance(j, calWord(image, j))) failing = j;
    if (failing == kCalConstants) {
        FUZZ_CHECK(details == "Calibration Good" && context.resultState == Passed, "good image: %s", details.c_str());
    } else {
        const std::string named = std::string("Cal Failed: ") + calTable[failing].name + " ";
        FUZZ_CHECK(details.rfind(named, 0) == 0, "constant %zu failed, details: %s", failing, details.c_str());
        FUZZ_CHECK(context.resultState == (calibrating ? Passed : Fatal), "state %d", context.resultState);
        FUZZ_CHECK(failing < cal::kHighResolutionFirst || failing > cal::kHighResolutionLast || pro,
                   "a high-resolution constant judged on a device without it");
    }
    return 0;
}
