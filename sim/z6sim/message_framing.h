// How z6sim cuts the bytes of a connection into Modbus TCP messages: a
// message is whole once its six-byte prefix and the length that prefix
// gives have arrived (z6_wire.h). Kept apart from the sockets so that the
// framing can be tested and fuzzed on its own.
#pragma once

#include "z6_wire.h"

#include <cstddef>
#include <cstdint>

namespace z6sim {

// Hands each whole message at the start of bytes[0, length) to answer(message,
// messageLength), in order, as long as more() allows another. Returns the
// bytes those messages took; what follows is the start of a message still
// arriving, or messages held back because more() said no.
template <class More, class Answer>
std::size_t takeWholeMessages(const std::uint8_t* bytes, std::size_t length, More&& more, Answer&& answer) {
    std::size_t at = 0;
    while (more() && length - at >= z6wire::kPrefixSize) {
        const std::uint8_t* message = bytes + at;
        const std::size_t messageLength = z6wire::messageLength(message);
        if (length - at < messageLength) break;
        answer(message, messageLength);
        at += messageLength;
    }
    return at;
}

}  // namespace z6sim
