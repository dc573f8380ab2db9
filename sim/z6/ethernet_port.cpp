#include "z6/ethernet_port.h"

#include "z6/byte_order.h"


namespace z6 {

namespace {

std::uint16_t settingAddress(int index) { return static_cast<std::uint16_t>(reg::kEthernetSettings + index); }

}  // namespace

EthernetPort::EthernetPort(const EthernetSettings& settings, RegisterMap& registers)
    : settings_(settings), registers_(registers) {
    registers_.setU32(reg::kEthernetAddress, settings_.address);
    for (int i = 0; i < reg::kEthernetSettingCount; ++i) {
        registers_.setU16(settingAddress(i), settings_.settingsErased ? kErasedSetting : kFactorySettings[i]);
    }
    registers_.onWrite(reg::kEthernetSwitch, [this](std::span<const std::uint8_t> data) {
        const std::uint16_t value = loadU16(data.data());
        registers_.setU16(reg::kEthernetSwitch, value);
        if (value == 0) {
            stop();
        } else if (!running_) {
            start();
        }
        return DeviceError::None;
    });
}

void EthernetPort::boot() { start(); }

void EthernetPort::start() {
    running_ = true;
    settingsGood_ = true;
    for (int i = 0; i < reg::kEthernetSettingCount; ++i) {
        settingsGood_ = settingsGood_ && registers_.getU16(settingAddress(i)) != kErasedSetting;
    }
}

void EthernetPort::stop() {
    if (tcpAddress()) ++drops_;
    running_ = false;
}

std::optional<std::uint32_t> EthernetPort::tcpAddress() const {
    if (!running_ || !settingsGood_ || !settings_.answers) return std::nullopt;
    return settings_.address;
}

}  // namespace z6
