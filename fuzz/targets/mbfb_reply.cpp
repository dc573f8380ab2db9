// The station's Modbus-feedback transactions (mbfbTransact, through the
// device library's checks) against replies a device might send.
//
// Input: a 16-bit length, a feedback request of that length as the station
// sent it, then the reply messages, each after a 16-bit length. The request's
// frames become the operations: a frame's flag byte says write (bit 0) and,
// for a read, the data type (bits 1 and 2).
//
// Properties: the request goes out exactly as its operations encode it; a
// transaction that succeeds had a reply of exactly the length the reads
// ask for, from the same transaction and function, and every read holds its
// bytes of it, decoded by its type; one that fails leaves every read as it
// was; a failure's code is the library's own or a device code (2000 up),
// never one of the station's.
#include "byte_reader.h"
#include "fuzz_check.h"
#include "reply_connector.h"

#include "device/mbfb.h"

#include "z6_wire.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::uint8_t kSentinel = 0xA5;

struct Parsed {
    std::vector<MbfbOperation> ops;
    std::vector<std::uint8_t> canonical;  // the request as the operations encode it
};

Parsed operationsOf(const std::vector<std::uint8_t>& request) {
    Parsed parsed;
    parsed.canonical.assign(z6wire::kHeaderSize, 0);
    parsed.canonical[7] = z6wire::kFeedback;
    for (std::size_t at = z6wire::kHeaderSize; at + 4 <= request.size() && parsed.ops.size() < 64;) {
        const std::uint8_t flags = request[at];
        const std::uint16_t address = z6wire::loadU16(&request[at + 1]);
        const std::uint8_t count = request[at + 3];
        at += 4;
        MbfbOperation op;
        if (flags & 1) {
            const std::size_t bytes = 2u * count;
            if (request.size() - at < bytes) break;
            op = MbfbOperation(address, count, request.data() + at);
            parsed.canonical.insert(parsed.canonical.end(), {1, request[at - 3], request[at - 2], count});
            parsed.canonical.insert(parsed.canonical.end(), request.begin() + static_cast<long>(at),
                                    request.begin() + static_cast<long>(at + bytes));
            at += bytes;
        } else {
            op = MbfbOperation::read(address, count, (flags >> 1) & 3);
            std::memset(op.data, kSentinel, sizeof op.data);
            parsed.canonical.insert(parsed.canonical.end(), {0, request[at - 3], request[at - 2], count});
        }
        parsed.ops.push_back(op);
    }
    z6wire::storeU16(&parsed.canonical[4], static_cast<std::uint16_t>(parsed.canonical.size() - 6));
    return parsed;
}

// A read's data as decodeReadData should leave it, from its reply bytes.
void expectRead(const MbfbOperation& op, const std::uint8_t* bytes) {
    std::uint8_t expected[kMbfbDataSize];
    std::memset(expected, kSentinel, sizeof expected);
    const std::size_t n = 2u * static_cast<std::size_t>(op.registerCount);
    switch (op.dataType) {
        case kMbfbBytes: std::memcpy(expected, bytes, n); break;
        case kMbfbU16:
            for (std::size_t i = 0; i < n / 2; ++i) {
                const std::uint16_t v = z6wire::loadU16(bytes + 2 * i);
                std::memcpy(expected + 2 * i, &v, 2);
            }
            break;
        default:  // 32-bit values, whole ones only
            for (std::size_t i = 0; i + 1 < n / 2; i += 2) {
                const std::uint32_t v = z6wire::loadU32(bytes + 2 * i);
                std::memcpy(expected + 2 * i, &v, 4);
            }
            break;
    }
    FUZZ_CHECK(std::memcmp(expected, op.data, sizeof expected) == 0, "read at %d decoded wrongly", op.address);
}

bool isLibraryCode(std::int32_t code) {
    switch (code) {
#define DQ_LIBRARY_CODE(name, value, text) case value:
        DQM_ERROR_TABLE(DQ_LIBRARY_CODE)
#undef DQ_LIBRARY_CODE
        return true;
    }
    // An exception without a device error code: the base plus its code, 0 to 255.
    return code >= DQM_ERR_EXCEPTION_BASE && code < DQM_ERR_EXCEPTION_BASE + 256;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ByteReader input(data, size);
    Parsed parsed = operationsOf(input.block());

    fuzzing::ReplyConnector device;
    while (!input.empty() && device.replies.size() < 4) device.replies.push_back(input.block());
    const std::vector<std::vector<std::uint8_t>> replies(device.replies.begin(), device.replies.end());

    const auto count = static_cast<std::int32_t>(parsed.ops.size());
    const std::int32_t code = mbfbTransact(device.handle, count, parsed.ops.data());

    std::size_t replySize = z6wire::kHeaderSize;
    std::size_t requestSize = z6wire::kHeaderSize;
    for (const MbfbOperation& op : parsed.ops) {
        requestSize += 4 + (op.direction == kMbfbWrite ? 2u * op.registerCount : 0);
        replySize += op.direction == kMbfbRead ? 2u * op.registerCount : 0;
    }
    const bool fits = requestSize <= kMbfbBufferSize && replySize <= kMbfbBufferSize;
    if (!fits) {
        FUZZ_CHECK(code == 2 && device.requests.empty(), "too large a request: code %d", code);
        return 0;
    }
    FUZZ_CHECK(device.requests.size() == 1, "%zu requests sent", device.requests.size());
    FUZZ_CHECK(device.requests[0] == parsed.canonical, "the request is not what its operations encode");

    // The reply taken is the first that is not stream data.
    const std::vector<std::uint8_t>* reply = nullptr;
    for (const auto& message : replies) {
        if (message.size() >= z6wire::kHeaderSize && message[7] == z6wire::kStreamData) continue;
        reply = &message;
        break;
    }
    const bool exception = reply != nullptr && reply->size() > z6wire::kHeaderSize &&
                           z6wire::messageLength(reply->data()) == reply->size() && z6wire::loadU16(reply->data()) == 0 &&
                           z6wire::loadU16(reply->data() + 2) == 0 && (*reply)[7] == (z6wire::kFeedback | 0x80);
    if (exception) {
        // A device exception is its code, or the device's error code (2000 up).
        FUZZ_CHECK(code == DQM_ERR_EXCEPTION_BASE + (*reply)[8] || code >= 2000, "exception %u answered as code %d",
                   (*reply)[8], code);
    }
    if (code == 0) {
        FUZZ_CHECK(reply != nullptr, "success without a reply");
        FUZZ_CHECK(reply->size() == replySize, "reply of %zu bytes accepted, %zu asked for", reply->size(), replySize);
        FUZZ_CHECK(z6wire::loadU16(reply->data()) == 0 && (*reply)[7] == z6wire::kFeedback, "a foreign reply accepted");
        std::size_t at = z6wire::kHeaderSize;
        for (const MbfbOperation& op : parsed.ops) {
            if (op.direction != kMbfbRead) continue;
            expectRead(op, reply->data() + at);
            at += 2u * op.registerCount;
        }
    } else {
        FUZZ_CHECK(isLibraryCode(code) || code >= 2000, "code %d is neither the library's nor a device's", code);
        for (const MbfbOperation& op : parsed.ops) {
            if (op.direction != kMbfbRead) continue;
            for (std::uint8_t byte : op.data) FUZZ_CHECK(byte == kSentinel, "a failed read changed its data");
        }
    }
    return 0;
}
