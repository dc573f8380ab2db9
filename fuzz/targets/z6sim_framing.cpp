// z6sim's side of a connection: the bytes a peer sends, in the pieces they
// arrive in, cut into messages (takeWholeMessages, as z6sim's server loop
// does) and answered by a DeviceConnection, stream control and stream data
// included, on a clock that moves between the pieces.
//
// Input: a byte that picks the interface (USB, Ethernet, WiFi), then pieces:
// a 16-bit delay in milliseconds and a 16-bit length each.
//
// Properties: the messages handed on are exactly the bytes taken, each as
// long as its prefix says; what is left is less than one whole message; a
// reply is one whole message with the request's transaction, a stream
// control reply its action and the rate in use; stream data are whole
// messages of whole scans of the scan list, at most 200 scans each; the
// time until more stream data is due is a number of milliseconds, never
// negative, while a stream runs.
#include "byte_reader.h"
#include "fuzz_check.h"

#include "message_framing.h"
#include "platform/virtual_clock.h"
#include "z6/device_connection.h"
#include "z6/modbus_codec.h"
#include "z6/scenario.h"
#include "z6/z6_model.h"

#include "z6_wire.h"

#include <cstring>
#include <vector>

namespace {

void checkWhole(const std::vector<std::uint8_t>& message) {
    FUZZ_CHECK(message.size() >= z6wire::kHeaderSize && z6wire::messageLength(message.data()) == message.size(),
               "a message of %zu bytes says %zu", message.size(),
               message.size() >= 6 ? z6wire::messageLength(message.data()) : 0);
}

void checkStreamData(const std::vector<std::uint8_t>& frame) {
    checkWhole(frame);
    FUZZ_CHECK(frame[7] == z6wire::kStreamData && frame.size() >= z6wire::kHeaderSize + z6wire::kStreamDataHeader,
               "stream data of function %u", frame[7]);
    const std::size_t scans = z6wire::loadU16(frame.data() + 12);
    const std::size_t perScan = z6wire::loadU16(frame.data() + 14);
    FUZZ_CHECK(scans >= 1 && scans <= z6::DeviceConnection::kMaxScansPerFrame, "%zu scans", scans);
    FUZZ_CHECK(perScan >= 1 && perScan <= z6::DeviceConnection::kMaxAddresses, "%zu values a scan", perScan);
    FUZZ_CHECK(frame.size() == z6wire::kHeaderSize + z6wire::kStreamDataHeader + 4 * scans * perScan,
               "stream data of %zu bytes for %zu x %zu", frame.size(), scans, perScan);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const z6::Scenario scenario = [] {
        z6::Scenario pro;
        pro.identity.options = 9;
        return pro;
    }();
    // As in modbus_request: a device only read from serves the next input.
    static platform::VirtualClock clock;
    static z6::Z6Model* model = nullptr;
    static bool changed = true;
    if (changed) {
        delete model;
        model = new z6::Z6Model(scenario, clock);
        changed = false;
    }
    fuzzing::ByteReader input(data, size);
    const z6::Interface from = z6::kInterfaces[input.u8() % z6::kInterfaceCount];
    z6::DeviceConnection connection(*model, from);

    std::vector<std::uint8_t> in(z6wire::kMaxMessageSize);
    std::size_t inLength = 0;
    std::vector<std::uint8_t> fed;  // every byte that arrived
    std::size_t taken = 0;           // of fed, by whole messages
    for (int piece = 0; piece < 32 && !input.empty(); ++piece) {
        clock.advanceMs(input.u16());
        std::vector<std::uint8_t> bytes = input.block();
        fed.insert(fed.end(), bytes.begin(), bytes.end());
        for (std::size_t at = 0; at < bytes.size();) {
            // As readRequests: at most the room left, the rest in the next read.
            const std::size_t n = std::min(bytes.size() - at, in.size() - inLength);
            std::memcpy(in.data() + inLength, bytes.data() + at, n);
            inLength += n;
            at += n;
            bool deviceLeft = false;
            const std::size_t used = z6sim::takeWholeMessages(
                in.data(), inLength, [&] { return !deviceLeft; },
                [&](const std::uint8_t* message, std::size_t length) {
                    FUZZ_CHECK(length == z6wire::messageLength(message) && length >= z6wire::kPrefixSize,
                               "a message of %zu bytes handed on", length);
                    FUZZ_CHECK(std::memcmp(message, fed.data() + taken, length) == 0, "not the bytes that came next");
                    taken += length;
                    const z6::modbus::Request decoded = z6::modbus::decodeRequest(message, length);
                    if (!decoded.rejected)
                        for (const auto& access : decoded.accesses) changed = changed || access.write;
                    const std::vector<std::uint8_t> reply = connection.handle(message, length);
                    if (!model->available()) {
                        deviceLeft = true;
                        changed = true;
                    }
                    if (reply.empty()) return;
                    checkWhole(reply);
                    FUZZ_CHECK(z6wire::loadU16(reply.data()) == z6wire::loadU16(message), "another transaction");
                    if (length >= z6wire::kHeaderSize && message[7] == z6wire::kStreamControl &&
                        reply[7] == z6wire::kStreamControl) {
                        FUZZ_CHECK(reply.size() == z6wire::kHeaderSize + 5 && reply[8] == message[8],
                                   "stream control reply");
                    }
                });
            FUZZ_CHECK(used <= inLength, "took %zu of %zu bytes", used, inLength);
            std::memmove(in.data(), in.data() + used, inLength - used);
            inLength -= used;
            if (!deviceLeft && inLength >= z6wire::kPrefixSize)
                FUZZ_CHECK(inLength < z6wire::messageLength(in.data()), "a whole message left waiting");
            if (deviceLeft) {
                clock.advanceMs(model->awayForMs());
                return 0;
            }
        }
        FUZZ_CHECK(taken + inLength == fed.size(), "bytes lost: %zu taken, %zu held, %zu came", taken, inLength,
                   fed.size());

        const int due = connection.msUntilDue();
        FUZZ_CHECK(connection.streaming() ? due >= 0 : due == -1, "stream data due in %d ms", due);
        if (connection.streaming() && due <= 60000) {
            clock.advanceMs(static_cast<std::uint64_t>(due));
            const auto frames = connection.takeDue();
            FUZZ_CHECK(frames.size() <= 1000, "%zu stream messages at once", frames.size());
            for (const auto& frame : frames) checkStreamData(frame);
        }
    }
    return 0;
}
