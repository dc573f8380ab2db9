#include "options.h"

#include "socket_util.h"

#include "platform/posix/com_port_path.h"
#include "z6/power.h"
#include "z6/scenario.h"
#include "z6_wire.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace z6sim {

namespace {

// A whole decimal number from min to max, or nullopt.
std::optional<long> parseNumber(const std::string& text, long min, long max) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const long value = std::stol(text);
    if (value < min || value > max) return std::nullopt;
    return value;
}

std::uint16_t portNumber(const std::string& what, const std::string& text) {
    const auto value = parseNumber(text, 0, 65535);
    if (!value) throw OptionError(what + ": \"" + text + "\" is not a TCP port (0 to 65535)");
    return static_cast<std::uint16_t>(*value);
}

std::string text(const std::string& what, const std::string& value, std::size_t maxBytes) {
    if (value.size() > maxBytes) {
        throw OptionError(what + ": \"" + value + "\" is longer than " + std::to_string(maxBytes) + " bytes");
    }
    return value;
}

in_addr address(const std::string& what, const std::string& value) {
    const auto parsed = parseIpv4(value);
    if (!parsed) throw OptionError(what + ": \"" + value + "\" is not an IPv4 address");
    return *parsed;
}

// A day: the longest idle limit the device's millisecond ticks hold with room.
constexpr long kMaxIdleLimitSeconds = 86400;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
    Options options;
    options.scenarioDir = z6::defaultScenarioDir();
    std::optional<std::filesystem::path> usbBusDir;
    std::optional<std::uint16_t> port;

    const std::map<std::string, service::OptionSetter> valued = {
        {"--scenario", [&](const std::string& v) { options.scenario = v; }},
        {"--scenario-dir", [&](const std::string& v) { options.scenarioDir = v; }},
        {"--state", [&](const std::string& v) { options.stateDir = v; }},
        {"--usb-bus", [&](const std::string& v) { usbBusDir = v; }},
        {"--usb-port",
         [&](const std::string& v) {
             const auto value = parseNumber(v, 1, z6wire::kUsbPorts);
             if (!value) {
                 throw OptionError("--usb-port: \"" + v + "\" is not a bus position (1 to " +
                                   std::to_string(z6wire::kUsbPorts) + ")");
             }
             options.usbPort = static_cast<int>(*value);
         }},
        {"--ethernet-address",
         [&](const std::string& v) {
             options.ethernetAddress = address("--ethernet-address", v);
             if (!isLoopback(*options.ethernetAddress)) {
                 throw OptionError("--ethernet-address: " + v +
                                   " is not a loopback address; z6sim listens only on 127.0.0.0/8");
             }
         }},
        {"--wifi-network",
         [&](const std::string& v) { options.wifiNetwork = text("--wifi-network", v, z6::kWifiNetworkMaxBytes); }},
        {"--wifi-password",
         [&](const std::string& v) { options.wifiPassword = text("--wifi-password", v, z6::kWifiPasswordMaxBytes); }},
        {"--wifi-dhcp-address", [&](const std::string& v) { options.wifiDhcpAddress = address("--wifi-dhcp-address", v); }},
        {"--listen",
         [&](const std::string&) {
             throw OptionError("--listen: the device listens at its Ethernet address (--ethernet-address) and, "
                               "once its WiFi module has joined, at its WiFi address");
         }},
        {"--port", [&](const std::string& v) { port = portNumber("--port", v); }},
        {"--device-seed",
         [&](const std::string& v) {
             const auto value = parseNumber(v, 0, 999999999);
             if (!value) throw OptionError("--device-seed: \"" + v + "\" is not a whole number from 0 to 999999999");
             options.deviceSeed = static_cast<std::uint32_t>(*value);
         }},
        {"--com-dir", [&](const std::string& v) { options.comDir = v; }},
        {"--idle-limit-s",
         [&](const std::string& v) {
             const auto value = parseNumber(v, 0, kMaxIdleLimitSeconds);
             if (!value) {
                 throw OptionError("--idle-limit-s: \"" + v + "\" is not a whole number of seconds from 0 to " +
                                   std::to_string(kMaxIdleLimitSeconds));
             }
             options.idleLimitSeconds = static_cast<std::uint32_t>(*value);
         }},
        {"--line-frequency",
         [&](const std::string& v) {
             if (v != "50" && v != "60") throw OptionError("--line-frequency: \"" + v + "\" is not 50 or 60 (Hz)");
             options.lineFrequencyHz = v == "50" ? 50.0 : 60.0;
         }},
    };

    const std::map<std::string, service::FlagSetter> flags = {
        {"--help", [&] { options.help = true; }},
        {"-h", [&] { options.help = true; }},
        {"--no-usb", [&] { options.usb = false; }},
        {"--meter", [&] { options.meter = true; }},
        {"--no-meter", [&] { options.meter = false; }},
        {"--real-pace", [&] { options.realPace = true; }},
    };
    service::parseOptions(args, 0, valued, flags);
    if (options.help) return options;

    if (port) {
        options.port = *port;
    } else if (const std::string text = environment(z6wire::kTcpPortVariable); !text.empty()) {
        options.port = portNumber(z6wire::kTcpPortVariable, text);
    } else {
        options.port = z6wire::kDefaultTcpPort;
    }

    if (!options.comDir) {
        if (const std::string dir = environment(platform::kComDirVariable); !dir.empty()) options.comDir = dir;
    }

    if (usbBusDir) {
        options.usbBusDir = *usbBusDir;
    } else if (const std::string dir = environment(z6wire::kUsbBusDirVariable); !dir.empty()) {
        options.usbBusDir = dir;
    } else {
        options.usbBusDir = "/tmp/dqm-usb-bus-" + std::to_string(::getuid());
    }
    // Room for "/port-NN" in a socket address.
    const std::size_t socketPathLength = options.usbBusDir.string().size() + 1 + std::strlen(z6wire::kUsbPortPrefix) + 2;
    if (options.usb && socketPathLength > maxUnixPathLength()) {
        throw OptionError("USB bus directory " + options.usbBusDir.string() + " is too long for a socket path (at most " +
                          std::to_string(maxUnixPathLength() - 8) + " characters)");
    }
    return options;
}

void applyOptions(const Options& options, z6::Scenario& scenario) {
    if (options.ethernetAddress) scenario.ethernet.address = ntohl(options.ethernetAddress->s_addr);
    if (options.wifiNetwork) scenario.wifi.network = *options.wifiNetwork;
    if (options.wifiPassword) scenario.wifi.password = *options.wifiPassword;
    if (options.wifiDhcpAddress) scenario.wifi.dhcpAddress = ntohl(options.wifiDhcpAddress->s_addr);
    if (options.deviceSeed) scenario.analog.deviceSeed = *options.deviceSeed;
}

namespace {

// The shipped scenarios, one a line with its description.
std::string scenarioList() {
    std::vector<std::pair<std::string, std::string>> rows;
    std::size_t width = 0;
    try {
        for (const std::string& name : z6::listScenarios(z6::defaultScenarioDir())) {
            std::string description;
            try {
                description = z6::loadScenario(name).description;
            } catch (const z6::ScenarioError&) {
                description = "(cannot be loaded)";
            }
            width = std::max(width, name.size());
            rows.emplace_back(name, description);
        }
    } catch (const z6::ScenarioError&) {
        return "  (none found)\n";
    }
    std::string text;
    for (const auto& [name, description] : rows) {
        text += "  " + name + std::string(width - name.size() + 2, ' ') + description + "\n";
    }
    return text;
}

}  // namespace

std::string usageText() {
    return "usage: z6sim [options]\n"
           "\n"
           "Runs one simulated Daqora Z6 until SIGINT or SIGTERM. The device plugs into the\n"
           "simulated USB bus and accepts Modbus TCP connections over its Ethernet port and\n"
           "its WiFi module, at loopback addresses; functions 3, 16 and 76 and the stream\n"
           "functions are answered, any unit id.\n"
           "The station's bench meter answers SCPI on a pseudo-terminal, as on COM1.\n"
           "\n"
           "  --scenario NAME     the device variant or fault to simulate (default healthy-pro)\n"
           "  --scenario-dir DIR  where the scenario files are (default " +
           z6::defaultScenarioDir().string() +
           ")\n"
           "  --state DIR         keep the device's flash and settings in DIR across runs; a\n"
           "                      new directory is a factory-new device (default: keep nothing)\n"
           "  --usb-bus DIR       the USB bus directory (default $DQM_USB_BUS_DIR, else\n"
           "                      /tmp/dqm-usb-bus-UID); created when missing. The device\n"
           "                      plugs in as the Unix socket DIR/port-NN, and for Windows\n"
           "                      programs as DIR/port-NN.tcp, a file naming the loopback\n"
           "                      TCP endpoint (127.0.0.1, any free port) of the same bus\n"
           "                      position\n"
           "  --usb-port N        bus position 1 to 99 (default: the lowest free one)\n"
           "  --no-usb            stay off the USB bus\n"
           "  --port N            the TCP port on every interface (default $DQM_TCP_PORT,\n"
           "                      else 5502); 0 takes any free port, printed at start\n"
           "  --ethernet-address ADDR\n"
           "                      the device's Ethernet address, a 127.x.x.x one (default the\n"
           "                      scenario's, 127.0.0.2); it listens there while its port is up\n"
           "  --wifi-network NAME the WiFi network around the device (default the scenario's,\n"
           "                      dqtest-lab)\n"
           "  --wifi-password PASS\n"
           "                      that network's password (default the scenario's, lab-pass-1)\n"
           "  --wifi-dhcp-address ADDR\n"
           "                      the address the network's DHCP gives the device (default the\n"
           "                      scenario's, 127.0.0.3)\n"
           "  --device-seed N     picks the device's own gain, offset, DAC and source errors\n"
           "                      (default the scenario's, 1): two seeds, two devices that\n"
           "                      calibrate differently\n"
           "  --meter             serve the bench meter on a pseudo-terminal (the default,\n"
           "                      unless the scenario has none); it measures the jig's\n"
           "                      reference source\n"
           "  --no-meter          no bench meter: COM1 is missing\n"
           "  --com-dir DIR       link DIR/COM1 to the meter's pseudo-terminal (default\n"
           "                      $DQTEST_COM_DIR, else no link); without a meter, a link\n"
           "                      there into /dev/pts is removed\n"
           "  --real-pace         the instruments at their real pace: a meter reading takes\n"
           "                      its NPLC power-line cycles (2 s at NPLC 100 and 50 Hz) and\n"
           "                      the meter's replies 1.15 ms a character at 9600 baud; a\n"
           "                      flash sector erase 45 ms, a 256-byte page program 0.7 ms.\n"
           "                      A station run then takes about five minutes. Default: the\n"
           "                      fast pace, every meter time at a fifth and the flash\n"
           "                      without wait (about two minutes)\n"
           "  --line-frequency HZ the mains the meter integrates over, 50 or 60 (default 50)\n"
           "  --idle-limit-s N    close a connection whose client sent nothing for N seconds\n"
           "                      (default " +
           std::to_string(ServerSettings::kDefaultIdleLimitMs / 1000) + "; 0: never). The device takes at most " +
           std::to_string(Z6Server::kMaxConnections) +
           "\n"
           "                      connections; further ones are closed at once, the first\n"
           "                      reported, then at most one line per " +
           std::to_string(RefusalLog::kSummaryEveryMs / 1000) +
           " s with their count\n"
           "  --help              show this text\n"
           "\n"
           "Once the station has written a network name and password and asked the WiFi\n"
           "module to join (49400), the module joins in about 8.5 s if they match the\n"
           "network; the device then listens on the same port at the address it took by\n"
           "DHCP or the static address written, if that is a loopback one.\n"
           "\n"
           "Where the device and the meter can be reached, the device's connections,\n"
           "restarts and injected faults are reported on standard error, one line each. A\n"
           "restart request (61996) takes the device off the bus and network for " +
           std::to_string(z6::kRestartAwayMs / 1000) + " s, a soft reset (61994) for " +
           std::to_string(z6::kSoftResetAwayMs / 1000) +
           " s.\n"
           "\n"
           "Scenarios:\n" +
           scenarioList() +
           "\n"
           "Exit status: 0 after SIGINT or SIGTERM, 1 when the device or its meter cannot\n"
           "start or its state cannot be loaded or saved, 2 for a bad command line.\n";
}

}  // namespace z6sim
