#include "inprocess_serial.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace metersim {

namespace {

// "COM1:" -> "COM1".
std::string portName(std::string name) {
    if (!name.empty() && name.back() == ':') name.pop_back();
    return name;
}

// A name with other than ASCII characters matches no port.
std::string narrowed(const wchar_t* wide) {
    std::string name;
    for (; wide != nullptr && *wide != L'\0'; ++wide) {
        name += *wide > 0 && *wide < 0x80 ? static_cast<char>(*wide) : '?';
    }
    return name;
}

}  // namespace

void InProcessSerialPorts::attach(const std::string& name, MeterModel& model) {
    attached_[portName(name)] = &model;
}

bool InProcessSerialPorts::fail(int code) {
    lastError_ = code;
    return false;
}

int InProcessSerialPorts::portMissingCode() { return platform::systemSerialPorts().portMissingCode(); }

int InProcessSerialPorts::portInUseCode() { return platform::systemSerialPorts().portInUseCode(); }

platform::SerialHandle InProcessSerialPorts::open(const wchar_t* name) {
    const std::string wanted = portName(narrowed(name));
    const auto found = attached_.find(wanted);
    if (found == attached_.end()) {
        fail(portMissingCode());
        return platform::kInvalidSerialHandle;
    }
    const bool inUse = std::any_of(open_.begin(), open_.end(), [&](const auto& p) { return p.second.name == wanted; });
    if (inUse) {
        fail(portInUseCode());
        return platform::kInvalidSerialHandle;
    }
    // A freshly opened port holds nothing the meter sent before.
    found->second->takeOutput();
    const platform::SerialHandle handle = nextHandle_++;
    open_[handle] = OpenPort{wanted, found->second, {}};
    return handle;
}

InProcessSerialPorts::OpenPort* InProcessSerialPorts::receiving(platform::SerialHandle port) {
    const auto found = open_.find(port);
    if (found == open_.end()) {
        fail(EBADF);
        return nullptr;
    }
    found->second.received += found->second.model->takeOutput();
    return &found->second;
}

bool InProcessSerialPorts::setTimeouts(platform::SerialHandle port, const platform::SerialTimeouts& timeouts) {
    if (open_.count(port) == 0) return fail(EBADF);
    if (refuseTimeouts_) return fail(EINVAL);
    lastTimeouts_ = timeouts;
    return true;
}

bool InProcessSerialPorts::setSettings(platform::SerialHandle port, const platform::SerialSettings& settings) {
    if (open_.count(port) == 0) return fail(EBADF);
    if (refuseSettings_) return fail(EINVAL);
    lastSettings_ = settings;
    return true;
}

bool InProcessSerialPorts::write(platform::SerialHandle port, const void* data, std::uint32_t length,
                                 std::uint32_t& written) {
    written = 0;
    const auto found = open_.find(port);
    if (found == open_.end()) return fail(EBADF);
    found->second.model->receive(static_cast<const char*>(data), length);
    written = length;
    return true;
}

bool InProcessSerialPorts::read(platform::SerialHandle port, void* buffer, std::uint32_t length,
                                std::uint32_t& received) {
    received = 0;
    OpenPort* open = receiving(port);
    if (open == nullptr) return false;
    received = static_cast<std::uint32_t>(std::min<std::size_t>(length, open->received.size()));
    std::memcpy(buffer, open->received.data(), received);
    open->received.erase(0, received);
    return true;
}

bool InProcessSerialPorts::close(platform::SerialHandle port) {
    if (open_.erase(port) == 0) return fail(EBADF);
    return true;
}

bool InProcessSerialPorts::countWaiting(platform::SerialHandle port, std::uint32_t& count) {
    count = 0;
    OpenPort* open = receiving(port);
    if (open == nullptr) return false;
    count = static_cast<std::uint32_t>(open->received.size());
    return true;
}

}  // namespace metersim
