#include "z6/wifi_module.h"

#include "z6/byte_order.h"
#include "z6/z6_registers.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace z6 {

WifiModule::WifiModule(const WifiSettings& network, platform::Clock& clock, RegisterMap& registers)
    : network_(network), clock_(clock), registers_(registers) {
    registers_.onWrite(reg::kWifiApply, [this](std::span<const std::uint8_t> data) {
        if (loadU32(data.data()) != 0) startJoining();
        return DeviceError::None;
    });
    registers_.onRead(reg::kWifiStatus, [this](std::span<std::uint8_t> block) {
        storeU32(block.data(), status());
        return DeviceError::None;
    });
    registers_.onRead(reg::kWifiAddress, [this](std::span<std::uint8_t> block) {
        storeU32(block.data(), address());
        return DeviceError::None;
    });
}

void WifiModule::boot() {
    attempt_.reset();
    if (!text(reg::kWifiNetworkName).empty()) startJoining();
}

void WifiModule::startJoining() {
    if (attempt_) ++drops_;
    attempt_ = Attempt{clock_.tickCount(), text(reg::kWifiNetworkName), text(reg::kWifiPassword),
                       registers_.getU16(reg::kWifiDhcp) != 0, registers_.getU32(reg::kWifiStaticAddress)};
}

std::string WifiModule::text(std::uint16_t address) const {
    const std::vector<std::uint8_t> bytes = registers_.raw(address);
    const auto end = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == '\n' || b == 0; });
    return std::string(bytes.begin(), end);
}

std::uint32_t WifiModule::elapsedMs() {
    constexpr std::uint32_t kLongAgo = std::numeric_limits<std::uint32_t>::max();
    if (attempt_->settled) return kLongAgo;
    const std::uint32_t elapsed = clock_.tickCount() - attempt_->startTick;
    const std::uint64_t lastChange = std::uint64_t{network_.associationMs} + network_.endpointDelayMs;
    if (network_.associates && elapsed >= lastChange) {
        attempt_->settled = true;
        return kLongAgo;
    }
    return elapsed;
}

std::uint32_t WifiModule::status() {
    if (!attempt_) return kIdle;
    if (!network_.associates || elapsedMs() < network_.associationMs) return kAssociating;
    if (attempt_->network != network_.network) return kNoNetwork;
    if (attempt_->password != network_.password) return kWrongPassword;
    return kAssociated;
}

std::uint32_t WifiModule::address() {
    if (status() != kAssociated) return 0;
    return attempt_->dhcp ? network_.dhcpAddress : attempt_->staticAddress;
}

std::optional<std::uint32_t> WifiModule::tcpAddress() {
    if (status() != kAssociated || elapsedMs() < std::uint64_t{network_.associationMs} + network_.endpointDelayMs)
        return std::nullopt;
    return address();
}

int WifiModule::msUntilChange() {
    if (!attempt_ || !network_.associates) return -1;
    const std::uint32_t elapsed = elapsedMs();
    if (elapsed < network_.associationMs) return static_cast<int>(network_.associationMs - elapsed);
    const std::uint64_t endpointAt = std::uint64_t{network_.associationMs} + network_.endpointDelayMs;
    if (status() == kAssociated && elapsed < endpointAt) return static_cast<int>(endpointAt - elapsed);
    return -1;
}

}  // namespace z6
