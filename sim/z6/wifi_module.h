// The Z6's WiFi module. The station writes the network's name and password
// and the wireless addressing, then asks the module to join; the module
// takes those settings as they are at that moment and reports on its
// status register:
//   kIdle          nothing asked yet (a factory-new device)
//   kAssociating   joining; a module that never gets an answer stays here
//   kAssociated    joined: it holds its address and, after the network's
//                  endpoint delay, accepts TCP there
//   kWrongPassword the network refused the password
//   kNoNetwork     no network of that name around the device
// Joining ends associationMs after the request (8.5 s around a good
// network). The texts end at the first line feed or zero byte, so
// "dqtest-lab\n" padded with zeros is "dqtest-lab".
//
// The settings are kept across power cycles. A restart or soft reset
// loses the association; a module that has a network name then joins again
// by itself, as after a request at boot. Time is the model's clock.
#pragma once

#include "platform/clock.h"
#include "z6/register_map.h"
#include "z6/scenario.h"

#include <cstdint>
#include <optional>
#include <string>

namespace z6 {

class WifiModule {
public:
    WifiModule(const WifiSettings& network, platform::Clock& clock, RegisterMap& registers);
    WifiModule(const WifiModule&) = delete;
    WifiModule& operator=(const WifiModule&) = delete;

    void boot();

    static constexpr std::uint32_t kIdle = 0;
    static constexpr std::uint32_t kAssociated = 2900;
    static constexpr std::uint32_t kAssociating = 2901;
    static constexpr std::uint32_t kWrongPassword = 2902;
    static constexpr std::uint32_t kNoNetwork = 2903;

    std::uint32_t status();
    // The address the module holds once joined: the network's DHCP address
    // or the static one written; 0 before.
    std::uint32_t address();
    // Where the device accepts TCP over WiFi now; nothing before the module
    // has joined and its endpoint is up.
    std::optional<std::uint32_t> tcpAddress();
    // Milliseconds until status() or tcpAddress() change by themselves; -1:
    // not before the next request.
    int msUntilChange();
    // Grows each time a join starts over an earlier one: connections over
    // WiFi are gone.
    std::uint64_t drops() const { return drops_; }

private:
    // What the module joins with, taken at the request.
    struct Attempt {
        std::uint32_t startTick = 0;
        std::string network;
        std::string password;
        bool dhcp = false;
        std::uint32_t staticAddress = 0;
        bool settled = false;  // past its last change: the tick count may wrap
    };
    void startJoining();
    std::string text(std::uint16_t address) const;
    // Since the request; saturates once nothing changes any more.
    std::uint32_t elapsedMs();

    const WifiSettings& network_;
    platform::Clock& clock_;
    RegisterMap& registers_;
    std::optional<Attempt> attempt_;
    std::uint64_t drops_ = 0;
};

}  // namespace z6
