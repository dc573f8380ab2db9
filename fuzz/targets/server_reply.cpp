// The station's client of the test server: replies gathered from the
// socket (readReply), decoded (decodeReply, parseHexToken).
//
// Input: a flag byte (bit 0: the server closes after its last byte, else it
// falls silent), then the pieces the server's bytes arrive in, each after a
// 16-bit length.
//
// Properties: a reply is gathered up to the piece that holds its line end
// or 499 bytes, never more; what a command returns is what the reply so
// gathered says (its status, its first value); a token's value is its last
// sixteen hexadecimal digits; the decoder never reads past the NUL after a
// reply, writes only slots it marks, and its status is the reply's leading
// number.
#include "byte_reader.h"
#include "fuzz_check.h"
#include "quiet_station.h"
#include "scripted_sockets.h"

#include "server/server_client.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

namespace {

constexpr int kLimit = 499;

bool isEnd(char c) { return c == '\0' || c == ' ' || c == '\r' || c == '\n'; }

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

void checkToken(const char* text) {
    std::uint64_t value = 1;
    const std::size_t used = parseHexToken(text, value);
    FUZZ_CHECK(used <= std::strlen(text), "token ran past its text");
    FUZZ_CHECK(isEnd(text[used]), "token stopped at '%c'", text[used]);
    std::size_t start = 0;
    while (text[start] == ' ' || text[start] == '\t') ++start;
    if (text[start] != '\0' && (text[start + 1] == 'x' || text[start + 1] == 'X')) start += 2;
    FUZZ_CHECK(start <= used, "token ended inside its prefix");
    std::uint64_t expected = 0;
    for (std::size_t k = 0; k < 16 && used - k > start; ++k)
        expected |= static_cast<std::uint64_t>(nibble(text[used - 1 - k])) << (4 * k);
    FUZZ_CHECK(value == expected, "token value %llx, its last digits say %llx", static_cast<unsigned long long>(value),
               static_cast<unsigned long long>(expected));
}

// decodeReply on exactly length bytes and their NUL, on the heap, so that a
// read past them is seen.
ServerReply checkedDecode(const std::string& text) {
    const auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    ServerReply reply;
    decodeReply(copy.get(), static_cast<int>(text.size()), reply);
    FUZZ_CHECK((reply.written >> ServerReply::kSlots) == 0, "slots beyond %d marked", ServerReply::kSlots);
    for (int slot = 0; slot < ServerReply::kSlots; ++slot)
        FUZZ_CHECK(reply.has(slot) || reply.slots[slot] == 0, "slot %d unmarked but not 0", slot);
    if (!text.empty() && text[0] != '\r' && text[0] != '\n' && text.size() >= 1 && copy[1] != 'x' && copy[1] != 'X') {
        FUZZ_CHECK(reply.has(0), "no status");
        const long status = std::strtol(copy.get(), nullptr, 10);
        const long clamped = status > INT_MAX ? INT_MAX : status < INT_MIN ? INT_MIN : status;
        FUZZ_CHECK(reply.status() == clamped, "status %d, the reply starts with %ld", reply.status(), clamped);
    }
    for (std::size_t at = 0; at < text.size() && at < 64; ++at) checkToken(copy.get() + at);
    return reply;
}

// The server's bytes as readReply meets them: pieces, cut by each receive
// to the room left.
struct Stream {
    std::deque<std::string> pieces;
    bool closeAtEnd = false;
    bool closed = false;  // the client gave up the connection

    // What one readReply gathers, or nothing when it fails.
    bool gather(std::string& reply) {
        reply.clear();
        if (closed) return false;
        while (static_cast<int>(reply.size()) < kLimit && reply.find('\n') == std::string::npos) {
            while (!pieces.empty() && pieces.front().empty()) pieces.pop_front();
            if (pieces.empty()) {
                if (closeAtEnd && !reply.empty()) break;
                closed = true;
                return false;
            }
            std::string& piece = pieces.front();
            const std::size_t n = std::min(piece.size(), static_cast<std::size_t>(kLimit) - reply.size());
            reply += piece.substr(0, n);
            piece.erase(0, n);
        }
        return true;
    }
};

int expectedResult(std::int32_t status) { return status == 200 ? 0 : status == 0 ? server_code::kNoStatus : status; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ByteReader input(data, size);
    const bool closeAtEnd = (input.u8() & 1) != 0;
    fuzzing::QuietStation station;
    fuzzing::ScriptedSockets sockets;
    sockets.closeAtEnd = closeAtEnd;
    Stream stream;
    stream.closeAtEnd = closeAtEnd;
    std::string all;
    while (!input.empty() && stream.pieces.size() < 64) {
        std::string piece = input.textBlock();
        all += piece;
        sockets.arrive(piece);
        stream.pieces.push_back(std::move(piece));
    }
    checkedDecode(all.substr(0, kLimit));

    ServerClient client(1000);
    std::string gathered;
    const int login = client.login({"DQTestZ6", 0.65, 0x1702, 0x3C61F94E});
    if (stream.gather(gathered)) {
        FUZZ_CHECK(login == expectedResult(checkedDecode(gathered).status()), "login gave %d", login);
    } else {
        FUZZ_CHECK(login != 0, "login passed without a reply");
    }
    for (int command = 0; command < 2; ++command) {
        std::uint64_t value = 7;
        const int code = command == 0 ? client.requestSerial(value) : client.requestMac(value);
        if (!stream.gather(gathered)) {
            FUZZ_CHECK(code != 0 && value == 7, "a value without a reply");
            continue;
        }
        const ServerReply reply = checkedDecode(gathered);
        const int result = expectedResult(reply.status());
        if (result != 0) {
            FUZZ_CHECK(code == result && value == 7, "command gave %d for status %d", code, reply.status());
        } else if (!reply.has(1)) {
            FUZZ_CHECK(code == server_code::kReplyWithoutValue && value == 7, "a 200 without a value gave %d", code);
        } else {
            FUZZ_CHECK(code == 0 && value == reply.slots[1], "value %llx, the reply says %llx",
                       static_cast<unsigned long long>(value), static_cast<unsigned long long>(reply.slots[1]));
        }
    }
    return 0;
}
