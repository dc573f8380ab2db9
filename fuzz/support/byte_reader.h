// Takes a fuzz input apart from its front: numbers most significant byte
// first, byte strings of a given length. Past the end it gives zeros and
// empty strings, so that every input is a valid one. The recorder writes
// corpus files in the same layout (corpus_writer.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t remaining() const { return size_ - at_; }
    bool empty() const { return at_ == size_; }

    std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() {
        const std::uint8_t high = u8();
        return static_cast<std::uint16_t>(high << 8 | u8());
    }
    std::uint32_t u32() {
        const std::uint16_t high = u16();
        return static_cast<std::uint32_t>(high) << 16 | u16();
    }
    std::uint64_t u64() {
        const std::uint32_t high = u32();
        return static_cast<std::uint64_t>(high) << 32 | u32();
    }

    std::vector<std::uint8_t> bytes(std::size_t count) {
        const std::size_t n = std::min(count, remaining());
        std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }
    std::string text(std::size_t count) {
        const std::vector<std::uint8_t> b = bytes(count);
        return std::string(b.begin(), b.end());
    }
    // A 16-bit length, then that many bytes.
    std::vector<std::uint8_t> block() { return bytes(u16()); }
    std::string textBlock() { return text(u16()); }
    std::vector<std::uint8_t> rest() { return bytes(remaining()); }
    std::string restText() { return text(remaining()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The inverse, for the recorder and for tests that build inputs.
class ByteWriter {
public:
    ByteWriter& u8(std::uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    ByteWriter& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }
    ByteWriter& u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v)); }
    ByteWriter& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v)); }
    template <class Bytes>
    ByteWriter& bytes(const Bytes& b) {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    template <class Bytes>
    ByteWriter& block(const Bytes& b) {
        u16(static_cast<std::uint16_t>(std::min<std::size_t>(b.size(), 0xFFFF)));
        out_.insert(out_.end(), b.begin(), b.begin() + static_cast<long>(std::min<std::size_t>(b.size(), 0xFFFF)));
        return *this;
    }
    const std::vector<std::uint8_t>& data() const { return out_; }

private:
    std::vector<std::uint8_t> out_;
};

}  // namespace fuzzing
