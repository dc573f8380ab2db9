// The meter's input buffer: bytes from the serial line into whole lines.
// A line ends at "\n"; a "\r" is dropped. A line longer than the buffer is
// not kept: its bytes are dropped up to its end, and it is handed on as
// overrun, so that the input never grows without bound.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

namespace metersim {

class LineInput {
public:
    static constexpr std::size_t kMaxLineLength = 256;

    using LineHandler = std::function<void(std::string_view line, bool overrun)>;

    // Calls onLine for each line the bytes complete, in order.
    void receive(const char* data, std::size_t length, const LineHandler& onLine);
    // Drops a line begun and not ended.
    void clear();

private:
    std::array<char, kMaxLineLength> line_{};
    std::size_t length_ = 0;
    bool overrun_ = false;
};

}  // namespace metersim
