#include "meter/scpi_errors.h"

#include <cstdio>

namespace metersim {

std::string errorReply(const ScpiError& error) {
    char code[16];
    std::snprintf(code, sizeof code, "%+d", error.code);
    return std::string(code) + ",\"" + error.text + "\"";
}

void ErrorQueue::push(const ScpiError& error) {
    if (errors_.size() < kCapacity) {
        errors_.push_back(error);
    } else {
        errors_.back() = scpi_error::kQueueOverflow;
    }
}

ScpiError ErrorQueue::pop() {
    if (errors_.empty()) return scpi_error::kNone;
    const ScpiError oldest = errors_.front();
    errors_.pop_front();
    return oldest;
}

}  // namespace metersim
