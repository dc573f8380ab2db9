// The interfaces a request can reach the Z6 on. The device answers the same
// registers on each, except the one that tells which interface a request
// came in on (reg::kInterfaceInUse).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace z6 {

enum class Interface : std::uint8_t { Usb, Ethernet, Wifi };

inline constexpr std::size_t kInterfaceCount = 3;
inline constexpr std::array<Interface, kInterfaceCount> kInterfaces = {Interface::Usb, Interface::Ethernet,
                                                                       Interface::Wifi};

constexpr std::size_t interfaceIndex(Interface interface) { return static_cast<std::size_t>(interface); }

constexpr std::string_view interfaceName(Interface interface) {
    constexpr std::string_view kNames[kInterfaceCount] = {"usb", "ethernet", "wifi"};
    return kNames[interfaceIndex(interface)];
}

}  // namespace z6
