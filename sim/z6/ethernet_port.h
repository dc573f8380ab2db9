// The Z6's Ethernet port: the address it holds, the settings it keeps and
// its switch. The firmware starts the port at every boot, and again when
// its switch goes from 0 to non-zero, each time with the stored settings;
// settings written meanwhile wait for the next start. A port started on
// erased settings (0xFFFF) stays down. Attaches itself to the register map.
#pragma once

#include "z6/register_map.h"
#include "z6/scenario.h"
#include "z6/z6_registers.h"

#include <cstdint>
#include <optional>

namespace z6 {

class EthernetPort {
public:
    EthernetPort(const EthernetSettings& settings, RegisterMap& registers);
    EthernetPort(const EthernetPort&) = delete;
    EthernetPort& operator=(const EthernetPort&) = delete;

    void boot();

    // Where the port accepts TCP connections now; nothing while it is down.
    std::optional<std::uint32_t> tcpAddress() const;
    // Grows each time the port goes down: its connections are gone.
    std::uint64_t drops() const { return drops_; }

    // What the port holds from the factory: DHCP off, then the four mode words.
    static constexpr std::uint16_t kFactorySettings[reg::kEthernetSettingCount] = {0, 2, 1, 2, 0};
    static constexpr std::uint16_t kErasedSetting = 0xFFFF;

private:
    void start();
    void stop();

    const EthernetSettings& settings_;
    RegisterMap& registers_;
    bool running_ = false;
    bool settingsGood_ = false;  // of the last start
    std::uint64_t drops_ = 0;
};

}  // namespace z6
