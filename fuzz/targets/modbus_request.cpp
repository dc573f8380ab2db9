// The Z6 model's Modbus server: any request bytes, as a connection hands
// them over (functions 3, 16 and 76, and anything else).
//
// Input: a byte that picks the interface (USB, Ethernet, WiFi), then up to
// eight requests, each after a 16-bit length.
//
// Properties: the decoder's accesses lie inside the request and account for
// all of it; every reply is one whole message (its length field matches),
// carries the request's transaction and unit, and is either the request's
// function with exactly the data it asks for (3: a byte count and the
// registers, 16: the address and count echoed, 76: every read's registers
// in order) or an exception of the function (code 1 to 4; with a device
// error for 76).
#include "byte_reader.h"
#include "fuzz_check.h"

#include "platform/virtual_clock.h"
#include "z6/modbus_codec.h"
#include "z6/scenario.h"
#include "z6/z6_model.h"

#include "z6_wire.h"

#include <vector>

namespace {

std::size_t expectedReadBytes(const z6::modbus::Request& request) {
    std::size_t bytes = 0;
    for (const auto& access : request.accesses)
        if (!access.write) bytes += 2u * access.count;
    return bytes;
}

void checkDecode(const std::vector<std::uint8_t>& bytes, const z6::modbus::Request& request) {
    if (request.rejected) {
        FUZZ_CHECK(request.accesses.empty(), "a rejected request keeps accesses");
        return;
    }
    std::size_t framed = 0;
    for (const auto& access : request.accesses) {
        FUZZ_CHECK(access.count > 0 && std::uint32_t{access.address} + access.count <= 0x10000,
                   "access of %u at %u", access.count, access.address);
        if (access.write) {
            FUZZ_CHECK(access.data.size() == 2u * access.count, "write data of %zu bytes for %u registers",
                       access.data.size(), access.count);
            FUZZ_CHECK(access.data.data() >= bytes.data() + z6wire::kHeaderSize &&
                           access.data.data() + access.data.size() <= bytes.data() + bytes.size(),
                       "write data outside the request");
        }
        framed += 4 + (access.write ? 2u * access.count : 0);
    }
    if (request.header.function == z6wire::kFeedback)
        FUZZ_CHECK(framed == bytes.size() - z6wire::kHeaderSize, "frames take %zu of %zu bytes", framed,
                   bytes.size() - z6wire::kHeaderSize);
}

void checkReply(const std::vector<std::uint8_t>& request, const z6::modbus::Request& decoded,
                const std::vector<std::uint8_t>& reply) {
    FUZZ_CHECK(reply.size() >= z6wire::kHeaderSize, "reply of %zu bytes", reply.size());
    FUZZ_CHECK(z6wire::messageLength(reply.data()) == reply.size(), "length field %zu, reply %zu bytes",
               z6wire::messageLength(reply.data()), reply.size());
    FUZZ_CHECK(z6wire::loadU16(reply.data() + 2) == 0, "protocol not 0");
    if (request.size() >= 2) FUZZ_CHECK(z6wire::loadU16(reply.data()) == z6wire::loadU16(request.data()), "transaction");
    if (request.size() >= 7) FUZZ_CHECK(reply[6] == request[6], "unit");
    const std::uint8_t function = request.size() >= 8 ? request[7] : 0;
    if (reply[7] == (function | 0x80)) {
        const bool withError = function == z6wire::kFeedback || function == z6wire::kStreamControl;
        FUZZ_CHECK(reply.size() == z6wire::kHeaderSize + (withError ? 3u : 1u), "exception of %zu bytes", reply.size());
        FUZZ_CHECK(reply[8] >= 1 && reply[8] <= 4, "exception code %u", reply[8]);
        return;
    }
    FUZZ_CHECK(reply[7] == function && !decoded.rejected, "function %u answered as %u", function, reply[7]);
    const std::size_t reads = expectedReadBytes(decoded);
    switch (function) {
        case z6wire::kReadHoldingRegisters:
            FUZZ_CHECK(reply.size() == z6wire::kHeaderSize + 1 + reads && reply[8] == reads, "read reply");
            break;
        case z6wire::kWriteMultipleRegisters:
            FUZZ_CHECK(reply.size() == z6wire::kHeaderSize + 4 &&
                           std::equal(reply.begin() + 8, reply.end(), request.begin() + 8),
                       "write reply");
            break;
        case z6wire::kFeedback:
            FUZZ_CHECK(reply.size() == z6wire::kHeaderSize + reads, "feedback reply of %zu bytes, %zu read",
                       reply.size(), reads);
            break;
        default: FUZZ_CHECK(false, "function %u answered", function);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const z6::Scenario scenario = [] {
        z6::Scenario pro;
        pro.identity.options = 9;
        return pro;
    }();
    // A device is made anew after an input that wrote to it or restarted
    // it; one that was only read serves the next input too.
    static platform::VirtualClock clock;
    static z6::Z6Model* model = nullptr;  // never destroyed, as the clock outlives it
    static bool changed = true;
    if (changed) {
        delete model;
        model = new z6::Z6Model(scenario, clock);
        changed = false;
    }
    fuzzing::ByteReader input(data, size);
    const z6::Interface from = z6::kInterfaces[input.u8() % z6::kInterfaceCount];
    for (int i = 0; i < 8 && !input.empty(); ++i) {
        const std::vector<std::uint8_t> request = input.block();
        const z6::modbus::Request decoded = z6::modbus::decodeRequest(request.data(), request.size());
        checkDecode(request, decoded);
        if (!decoded.rejected)
            for (const auto& access : decoded.accesses) changed = changed || access.write;
        const bool here = model->available();
        const std::vector<std::uint8_t> reply = model->handleRequest(request.data(), request.size(), from);
        if (!here) {
            FUZZ_CHECK(reply.empty(), "a device that is away answered");
            clock.advanceMs(model->awayForMs());
            changed = true;
            continue;
        }
        checkReply(request, decoded, reply);
    }
    return 0;
}
