// The station's firmware image files: the reader (ImageFile), the header
// decoder (parseHeader) and the upgrade's checks before it programs
// anything, with the file's bytes as they come.
//
// Input: the image file, whole.
//
// Properties: the reader reads the file to its end (length is its size);
// the status follows the magic and the length; every header field is the
// big-endian value at its offset, a version is not negative and at most
// 1000; an image the tools write (makeImage) decodes to the fields it was
// made with; an upgrade refused for its file erases and programs nothing,
// and one that succeeds leaves the payload (and 0xFF to the end of its last
// page) in the image region of its kind and the header in its header page.
#include "fuzz_check.h"
#include "run_directory.h"
#include "fuzz_device.h"
#include "quiet_station.h"

#include "device/device_codes.h"
#include "firmware/image_file.h"
#include "firmware/image_kinds.h"
#include "firmware/upgrade.h"
#include "z6/firmware_image.h"

#include "z6_wire.h"

#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kName[] = "Z6recovery_9600.bin";
constexpr std::uint16_t kEraseRegister = 61820;
constexpr std::uint16_t kProgramRegister = 61830;

void workInTemporaryDirectory() {
    static const bool entered = ::chdir(fuzzing::runDirectory("image").c_str()) == 0;
    if (!entered) std::abort();
}

void writeFile(const std::uint8_t* data, std::size_t size) {
    std::FILE* out = std::fopen(kName, "wb");
    FUZZ_CHECK(out != nullptr, "cannot write the image file");
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
}

bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

void checkVersion(float version) {
    FUZZ_CHECK(!(version < 0.0f) && !(version > 1000.0f), "version %g", static_cast<double>(version));
}

// An image the tools make, read back.
void roundTrip(const std::uint8_t* data, std::size_t size) {
    std::uint8_t fields[9] = {};
    std::memcpy(fields, data, size < sizeof fields ? size : sizeof fields);
    const std::uint32_t typeCode = z6wire::loadU32(fields);
    const float version = std::bit_cast<float>(z6wire::loadU32(fields + 4));
    const std::vector<std::uint8_t> payload(fields[8], 0x5A);
    const std::vector<std::uint8_t> image = z6::makeImage(typeCode, version, payload);
    writeFile(image.data(), image.size());
    const ImageFile file(kName);
    ImageHeader header;
    FUZZ_CHECK(file.status == kImageOk && parseHeader(file, header) == 0, "a made image is refused");
    FUZZ_CHECK(header.typeCode == typeCode && header.payloadLength == payload.size(), "made fields decode otherwise");
    if (!(version > 1000.0f || version < 0.0f)) {
        FUZZ_CHECK(sameBits(header.version, version) && sameBits(header.secondVersion, version), "version %g read as %g",
                   static_cast<double>(version), static_cast<double>(header.version));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    workInTemporaryDirectory();
    roundTrip(data, size);
    writeFile(data, size);

    const ImageFile file(kName);
    FUZZ_CHECK(file.length == size, "%u bytes read of %zu", file.length, size);
    FUZZ_CHECK(std::strcmp(file.path, kName) == 0, "path %s", file.path);
    const bool magic = size >= 4 && std::memcmp(data, "DQFX", 4) == 0;
    FUZZ_CHECK(file.status == (magic ? kImageOk : kImageBadMagic), "status %d", file.status);
    FUZZ_CHECK(file.data[size] == 0, "the spare byte is not 0");

    ImageHeader header;
    const std::int32_t parsed = parseHeader(file, header);
    if (magic && size < kImageHeaderSize) FUZZ_CHECK(parsed == kImageTooShort, "a short header parsed: %d", parsed);
    if (parsed == 0) {
        FUZZ_CHECK(header.typeCode == z6wire::loadU32(data + 4) && header.payloadLength == z6wire::loadU32(data + 24) &&
                       header.word32 == z6wire::loadU32(data + 28) && header.word16 == z6wire::loadU16(data + 16),
                   "header fields decode wrongly");
        FUZZ_CHECK(std::memcmp(header.block76, data + 76, 20) == 0 && std::memcmp(header.block96, data + 96, 20) == 0,
                   "header blocks decode wrongly");
        checkVersion(header.version);
        checkVersion(header.secondVersion);
    }

    // The upgrade, into a device.
    // A device a refused image left as it was serves the next input too.
    fuzzing::quietStation();
    static bool changed = false;
    fuzzing::FuzzDevice& device = fuzzing::sharedDevice(false, changed);
    changed = true;
    bool erased = false;
    device.observer = [&](const std::uint8_t* request, std::size_t length) {
        if (fuzzing::writesRegister(request, length, kEraseRegister) ||
            fuzzing::writesRegister(request, length, kProgramRegister))
            erased = true;
    };
    const std::int32_t code = upgrade(device.handle, kName);
    const ImageKind* kind = parsed == 0 ? findImageKind(header.typeCode) : nullptr;
    const bool whole = kind != nullptr && header.payloadLength > 0 &&
                       header.payloadLength <= kind->pagesToErase * kFlashPageSize &&
                       size - kImageHeaderSize >= header.payloadLength;
    if (!whole) {
        FUZZ_CHECK(code != 0, "an image that cannot be trusted was programmed");
        FUZZ_CHECK(!erased, "flash changed for a refused image (code %d)", code);
        changed = false;
        return 0;
    }
    FUZZ_CHECK(code == 0, "a whole image failed: %d", code);
    const std::uint32_t pages = (header.payloadLength + kFlashPageSize - 1) / kFlashPageSize;
    const std::vector<std::uint8_t> written = device.model.flash().read(kind->image.start, pages * kFlashPageSize);
    FUZZ_CHECK(std::memcmp(written.data(), data + kImageHeaderSize, header.payloadLength) == 0, "payload not in flash");
    for (std::size_t i = header.payloadLength; i < written.size(); ++i)
        FUZZ_CHECK(written[i] == 0xFF, "byte %zu after the payload is %02X", i, written[i]);
    const std::vector<std::uint8_t> headerPage = device.model.flash().read(kind->header.start, kImageHeaderSize);
    FUZZ_CHECK(std::memcmp(headerPage.data(), data, kImageHeaderSize) == 0, "header not in flash");
    return 0;
}
