// z6sim's command line.
#pragma once

#include "service/command_line.h"
#include "z6/scenario.h"
#include "z6_server.h"

#include <netinet/in.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace z6sim {

struct Options {
    bool help = false;
    std::string scenario = "healthy-pro";
    std::filesystem::path scenarioDir;              // default: the source tree's scenarios
    std::optional<std::filesystem::path> stateDir;  // none: nothing is kept across runs
    bool usb = true;
    std::filesystem::path usbBusDir;  // default: $DQM_USB_BUS_DIR, else /tmp/dqm-usb-bus-<uid>
    int usbPort = 0;                  // 1 to 99; 0: the lowest free position
    std::uint16_t port = 0;           // default: $DQM_TCP_PORT, else 5502; 0: any free port
    // Over the scenario's: the device's Ethernet address (loopback only),
    // and the WiFi network around it, with the address its DHCP gives the
    // device.
    std::optional<in_addr> ethernetAddress;
    std::optional<std::string> wifiNetwork;
    std::optional<std::string> wifiPassword;
    std::optional<in_addr> wifiDhcpAddress;
    // Over the scenario's analog.deviceSeed: another seed, another device.
    std::optional<std::uint32_t> deviceSeed;
    bool meter = true;                // the bench meter on a pseudo-terminal
    std::optional<std::filesystem::path> comDir;  // where COM1 links to it; default: $DQTEST_COM_DIR
    // The instruments at their real pace (a run of minutes) instead of the
    // fast one: the bench meter's readings and its serial line.
    bool realPace = false;
    double lineFrequencyHz = 50.0;  // the mains the bench meter integrates over: 50 or 60
    // A connection whose peer sends nothing for this long is closed; 0: never.
    std::uint32_t idleLimitSeconds = ServerSettings::kDefaultIdleLimitMs / 1000;
};

using OptionError = service::OptionError;

// What the options change in the scenario.
void applyOptions(const Options& options, z6::Scenario& scenario);

// args without the program name. Reads DQM_USB_BUS_DIR, DQM_TCP_PORT and
// DQTEST_COM_DIR for what the command line leaves out. Throws OptionError.
Options parseOptions(const std::vector<std::string>& args);

std::string usageText();

}  // namespace z6sim
