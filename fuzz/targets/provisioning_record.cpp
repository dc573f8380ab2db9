// The "Serial Number" and "Ethernet MAC" steps against any provisioning
// record, any serial number and MAC a device runs with, and any value the
// test server hands out.
//
// Input: a flag byte (bit 0: the station assigns serials, bit 1: it reports
// to the server, bit 2: it assigns MACs, bit 3: the device runs with the
// serial below, bit 4: with the MAC register below), the 32-byte record
// (missing bytes erased), the running serial (32 bits), the MAC register (8
// bytes), the serial and the MAC the server gives (64 bits each).
//
// Properties: each step writes the record only on the one path that should
// (a device with the factory default, a station that assigns and reports,
// a server value in range) and then writes exactly the new serial with its
// marker, or the MAC in its field, keeping every other byte of the page;
// every other path leaves the flash alone and ends as the step's decision
// table says.
#include "byte_reader.h"
#include "fuzz_check.h"
#include "fuzz_device.h"
#include "quiet_station.h"
#include "scripted_sockets.h"

#include "device/flash.h"
#include "sequencer/station_flags.h"
#include "sequencer/steps.h"
#include "server/provisioning_record.h"
#include "server/server_client.h"
#include "z6/z6_registers.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace pv = provisioning;

std::uint32_t littleEndian(const std::uint8_t* b) {
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::string macText(std::uint64_t mac) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X.%02X.%02X.%02X.%02X.%02X", static_cast<unsigned>(mac >> 40 & 0xFF),
                  static_cast<unsigned>(mac >> 32 & 0xFF), static_cast<unsigned>(mac >> 24 & 0xFF),
                  static_cast<unsigned>(mac >> 16 & 0xFF), static_cast<unsigned>(mac >> 8 & 0xFF),
                  static_cast<unsigned>(mac & 0xFF));
    return text;
}

bool startsWith(const char* text, const std::string& prefix) { return std::string(text).rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ByteReader input(data, size);
    const std::uint8_t flagBits = input.u8();
    std::uint8_t record[pv::kRecordSize];
    std::memset(record, 0xFF, sizeof record);
    const std::vector<std::uint8_t> given = input.bytes(pv::kRecordSize);
    if (!given.empty()) std::memcpy(record, given.data(), given.size());
    const std::uint32_t runningSerial = input.u32();
    std::uint8_t macRegister[8];
    for (std::uint8_t& b : macRegister) b = input.u8();
    const std::uint64_t serverSerial = input.u64();
    const std::uint64_t serverMac = input.u64();

    fuzzing::quietStation();
    fuzzing::FuzzDevice& device = fuzzing::sharedDevice(false);
    device.model.flash().erasePage(pv::kRecordAddress);
    device.model.flash().program(pv::kRecordAddress, record);
    // The factory defaults unless the input says otherwise.
    std::uint8_t defaultMac[8] = {};
    for (int i = 0; i < 6; ++i) defaultMac[2 + i] = static_cast<std::uint8_t>(pv::kDefaultMac >> (8 * (5 - i)));
    device.model.registers().setU32(z6::reg::kSerialNumber, (flagBits & 8) ? runningSerial : pv::kDefaultSerial);
    device.model.registers().setRaw(z6::reg::kMacAddress, (flagBits & 16) ? macRegister : defaultMac);
    const std::vector<std::uint8_t> pageBefore = device.model.flash().read(pv::kRecordAddress, kFlashPageSize);
    const std::uint32_t running = device.model.registers().getU32(z6::reg::kSerialNumber);
    const std::vector<std::uint8_t> macBytes = device.model.registers().raw(z6::reg::kMacAddress);
    std::uint64_t mac = 0;
    for (int i = 2; i < 8; ++i) mac = mac << 8 | macBytes[static_cast<std::size_t>(i)];

    fuzzing::ScriptedSockets sockets;
    int serverRequests = 0;
    sockets.responder = [&](const std::string& line) -> std::string {
        char reply[64];
        if (line.rfind("ID ", 0) == 0) return "200\r\n";
        ++serverRequests;
        const bool serial = line == "serial\r\n";
        std::snprintf(reply, sizeof reply, "200 0x%016" PRIX64 "\r\n", serial ? serverSerial : serverMac);
        return reply;
    };

    TestContext context;
    context.handle = device.handle;
    context.stationFlags = ((flagBits & 1) ? flags::kAssignSerial : 0) | ((flagBits & 2) ? flags::kTestServer : 0) |
                           ((flagBits & 4) ? flags::kAssignMac : 0);
    context.serverClient = std::make_unique<ServerClient>(1000);
    FUZZ_CHECK(context.serverClient->login({"DQTestZ6", 0.65, 0x1702, 0x3C61F94E}) == 0, "no login");

    // --- Serial Number
    serialNumberStep(&context);
    std::vector<std::uint8_t> page = device.model.flash().read(pv::kRecordAddress, kFlashPageSize);
    const std::uint32_t stored = littleEndian(record + pv::kSerialOffset);
    const bool assign = (flagBits & 1) != 0;
    const bool reports = (flagBits & 2) != 0;
    bool serialWritten = false;
    if (stored != pv::kBlankSerial && stored != running) {
        FUZZ_CHECK(context.resultState == Fatal && startsWith(context.details, "Power cycle the Z6 and try again."),
                   "record %u, device %u: %s", stored, running, context.details);
    } else if (stored != pv::kBlankSerial && running >= pv::kFirstOwnSerial) {
        FUZZ_CHECK(context.resultState == Passed && context.details == "Serial Number: " + std::to_string(running),
                   "own serial %u: %s", running, context.details);
    } else if (running != pv::kDefaultSerial && running != pv::kBlankSerial) {
        FUZZ_CHECK(context.resultState == Fatal, "serial %u, record %u: %s", running, stored, context.details);
    } else if (!assign) {
        FUZZ_CHECK(context.resultState == Warning, "not assigning: %s", context.details);
    } else if (!reports) {
        FUZZ_CHECK(context.resultState == Fatal && std::string(context.details) == "Must Report to Serialize",
                   "not reporting: %s", context.details);
    } else {
        const auto assigned = static_cast<std::uint32_t>(serverSerial);
        if (assigned < pv::kFirstNewSerial || assigned > pv::kLastNewSerial) {
            FUZZ_CHECK(context.resultState == Fatal && startsWith(context.details, "SN System Failure: "),
                       "server serial %u taken: %s", assigned, context.details);
        } else {
            FUZZ_CHECK(context.resultState == Passed && context.details == "New Serial: " + std::to_string(assigned),
                       "new serial %u: %s", assigned, context.details);
            FUZZ_CHECK(littleEndian(page.data()) == pv::kMarker && littleEndian(page.data() + 4) == 0 &&
                           littleEndian(page.data() + pv::kSerialOffset) == assigned,
                       "the record does not hold the new serial");
            for (std::size_t i = 12; i < page.size(); ++i)
                FUZZ_CHECK(page[i] == pageBefore[i], "byte %zu of the page changed", i);
            serialWritten = true;
        }
    }
    if (!serialWritten) FUZZ_CHECK(page == pageBefore, "the record changed: %s", context.details);
    FUZZ_CHECK(std::memchr(context.details, '\0', sizeof context.details), "details not terminated");

    // --- Ethernet MAC
    const std::vector<std::uint8_t> beforeMac = page;
    const int requestsBefore = serverRequests;
    ethernetMacStep(&context);
    page = device.model.flash().read(pv::kRecordAddress, kFlashPageSize);
    bool macWritten = false;
    if (mac > pv::kDefaultMac && mac != pv::kBlankMac) {
        FUZZ_CHECK(context.resultState == Passed && context.details == "MAC: " + macText(mac), "own MAC: %s",
                   context.details);
    } else if (mac != pv::kDefaultMac) {
        FUZZ_CHECK(context.resultState == Fatal && startsWith(context.details, "MAC system failure: "), "MAC: %s",
                   context.details);
    } else if ((flagBits & 4) == 0) {
        FUZZ_CHECK(context.resultState == Warning, "not assigning: %s", context.details);
    } else if (!reports) {
        FUZZ_CHECK(context.resultState == Fatal, "not reporting: %s", context.details);
    } else {
        const std::uint64_t assigned = serverMac & 0xFFFFFFFFFFFF;
        FUZZ_CHECK(context.resultState == Passed && context.details == "MAC Written: " + macText(assigned),
                   "MAC written: %s", context.details);
        FUZZ_CHECK(page[pv::kMacFieldOffset] == 0 && page[pv::kMacFieldOffset + 1] == 0, "MAC field not led by zeros");
        for (int i = 0; i < 6; ++i)
            FUZZ_CHECK(page[pv::kMacFieldOffset + 2 + static_cast<std::size_t>(i)] == (assigned >> (8 * (5 - i)) & 0xFF),
                       "MAC byte %d", i);
        for (std::size_t i = 0; i < page.size(); ++i) {
            if (i >= pv::kMacFieldOffset && i < pv::kMacFieldOffset + 8) continue;
            FUZZ_CHECK(page[i] == beforeMac[i], "byte %zu of the page changed", i);
        }
        macWritten = true;
    }
    if (!macWritten) {
        FUZZ_CHECK(page == beforeMac, "the record changed: %s", context.details);
        FUZZ_CHECK(serverRequests == requestsBefore, "a MAC asked for and not written");
    }
    return 0;
}
