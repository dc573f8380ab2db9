// Device registers and limits the WiFi and Ethernet tests share.
#pragma once

#include <cstdint>

namespace network {

constexpr std::int32_t kWifiVersion = 60008;  // float: the WiFi module's firmware
constexpr double kMinimumWifiVersion = 3.1199;
constexpr std::int32_t kInterface = 49600;  // u32: the interface a connection came in on
constexpr std::uint32_t kEthernetInterface = 11;
constexpr std::uint32_t kWifiInterface = 12;
constexpr std::int32_t kSerialNumber = 60028;
constexpr std::int32_t kNotReachable = 1227;  // DQM_OpenS: no device answers at that address

}  // namespace network
