// IPv4 addresses as the Z6 holds them in its registers: one 32-bit number
// whose most significant byte is the first of the dotted form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace z6 {

// "127.0.0.2" -> 0x7F000002; nullopt for anything but four decimal parts
// of 0 to 255 joined by dots.
std::optional<std::uint32_t> parseIpv4Address(std::string_view text);
std::string formatIpv4Address(std::uint32_t address);
constexpr bool isLoopbackAddress(std::uint32_t address) { return address >> 24 == 127; }

}  // namespace z6
