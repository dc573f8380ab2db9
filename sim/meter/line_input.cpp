#include "meter/line_input.h"

namespace metersim {

void LineInput::receive(const char* data, std::size_t length, const LineHandler& onLine) {
    for (std::size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '\r') continue;
        if (c == '\n') {
            const bool overrun = overrun_;
            const std::size_t lineLength = length_;
            clear();
            onLine(std::string_view(line_.data(), overrun ? 0 : lineLength), overrun);
            continue;
        }
        if (length_ < line_.size()) {
            line_[length_++] = c;
        } else {
            overrun_ = true;
        }
    }
}

void LineInput::clear() {
    length_ = 0;
    overrun_ = false;
}

}  // namespace metersim
