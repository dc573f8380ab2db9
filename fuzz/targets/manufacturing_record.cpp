// The "Save Manufacturing Info" step on whatever the device's manufacturing
// region holds.
//
// Input: the jig type and code (16 bits each), then the region's first
// 1024 bytes (missing ones erased).
//
// Properties: a region that starts with the record's header and whose text
// ends before any erased byte is left alone ("Already written"); any other
// (also a record cut short, erased flash before its end) gets the new record, a text that starts
// with the header and ends within the region, zeros after it, the rest of
// the page untouched.
#include "byte_reader.h"
#include "fuzz_check.h"
#include "fuzz_device.h"
#include "quiet_station.h"

#include "device/flash.h"
#include "sequencer/steps.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr std::size_t kRegionSize = 1024;
constexpr char kHeader[] = "Z6 Manufacturing Info:\r\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ByteReader input(data, size);
    const auto jigType = static_cast<std::int16_t>(input.u16());
    const auto jigCode = static_cast<std::int16_t>(input.u16());
    std::vector<std::uint8_t> region(kRegionSize, 0xFF);
    const std::vector<std::uint8_t> given = input.bytes(kRegionSize);
    std::copy(given.begin(), given.end(), region.begin());

    fuzzing::quietStation();
    fuzzing::FuzzDevice& device = fuzzing::sharedDevice(false);
    device.model.flash().erasePage(flash::kManufacturing.start);
    device.model.flash().program(flash::kManufacturing.start, region);
    const std::vector<std::uint8_t> before = device.model.flash().read(flash::kManufacturing.start, kFlashPageSize);

    TestContext context;
    context.handle = device.handle;
    context.jigType = jigType;
    context.jigCode = jigCode;
    context.firmwareVersion = 1.03;
    context.bootstrapVersion = 0.96;
    saveManufacturingInfoStep(&context);
    const std::vector<std::uint8_t> page = device.model.flash().read(flash::kManufacturing.start, kFlashPageSize);

    const auto textEnd = std::find_if(region.begin(), region.end(), [](std::uint8_t b) { return b == 0 || b == 0xFF; });
    const bool whole = textEnd == region.end() || *textEnd == 0;
    if (std::memcmp(region.data(), kHeader, 14) == 0 && whole) {
        FUZZ_CHECK(context.resultState == Passed && std::string(context.details) == "Already written", "%s",
                   context.details);
        FUZZ_CHECK(page == before, "a written record was changed");
        return 0;
    }
    FUZZ_CHECK(context.resultState == Passed && std::string(context.details) == "Data written", "%s", context.details);
    const auto end = std::find(page.begin(), page.begin() + kRegionSize, 0);
    FUZZ_CHECK(end != page.begin() + kRegionSize, "the record does not end within its region");
    const std::string record(page.begin(), end);
    FUZZ_CHECK(record.rfind(kHeader, 0) == 0, "the record does not start with its header");
    FUZZ_CHECK(record.find("  Jig type: " + std::to_string(jigType) + "\r\n") != std::string::npos &&
                   record.find("  Jig code: " + std::to_string(jigCode) + "\r\n") != std::string::npos,
               "the jig lines are missing: %s", record.c_str());
    FUZZ_CHECK(std::all_of(end, page.begin() + kRegionSize, [](std::uint8_t b) { return b == 0; }),
               "not zeros after the record");
    FUZZ_CHECK(std::equal(page.begin() + kRegionSize, page.end(), before.begin() + kRegionSize),
               "the page past the region changed");
    return 0;
}
