#include "harness.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace e2e {

namespace {

ResultState stateFromText(const std::string& text) {
    static const std::map<std::string, ResultState> states = {
        {"-", NotYetRun}, {"Running", Running}, {"Passed", Passed}, {"Warning", Warning},
        {"Error", Error}, {"Fatal", Fatal},     {"Skipped", Skipped},
    };
    const auto it = states.find(text);
    return it == states.end() ? static_cast<ResultState>(-1) : it->second;
}

std::string trimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

// Passes the lines the station printed from line number next on to watch.
void passLines(SimProcess& station, std::size_t& next, int timeoutMs, const LineWatcher& watch) {
    std::size_t index = 0;
    while (const std::optional<std::string> line = station.waitForLine("", timeoutMs, next, &index)) {
        watch(*line);
        next = index + 1;
        timeoutMs = 0;
    }
}

StationResult runProgram(const char* program, const std::vector<std::string>& arguments, const fs::path& stationDir,
                         const fs::path& busDir, std::uint16_t tcpPort, std::chrono::seconds timeout,
                         const LineWatcher& watch = {}) {
    SimProcess station(program, arguments,
                       {stationDir,
                        {{"DQM_USB_BUS_DIR", busDir.string()},
                         {"DQM_TCP_PORT", std::to_string(tcpPort)},
                         {"DQTEST_COM_DIR", (stationDir / "com").string()}}});
    const int timeoutMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
    std::optional<int> status;
    if (watch) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::size_t next = 0;
        while (!(status = station.waitExit(0)) && std::chrono::steady_clock::now() < deadline) {
            passLines(station, next, 50, watch);
        }
        passLines(station, next, 0, watch);
    } else {
        status = station.waitExit(timeoutMs);
    }
    StationResult result = parseConsole(station.output());
    result.exitStatus = status.value_or(-1);
    return result;
}

}  // namespace

Z6Sim::Z6Sim(const fs::path& bus, const fs::path& state, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--usb-bus", bus.string(), "--state", state.string(), "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (std::size_t i = 0; i + 1 < extra.size(); ++i)
        if (extra[i] == "--ethernet-address") ethernetAddress_ = extra[i + 1];
    process_ = std::make_unique<SimProcess>(Z6SIM_PROGRAM, args);
    ready_ = process_->waitForLine("z6sim: ready", kStartMs).has_value();
    // An Ethernet port that is down at start still holds the TCP port:
    // "ethernet ADDR:PORT not answering".
    auto endpoint = process_->waitForLine("z6sim: listening " + ethernetAddress_ + ":", 0);
    if (!endpoint) endpoint = process_->waitForLine("z6sim: ethernet " + ethernetAddress_ + ":", 0);
    if (endpoint) port_ = static_cast<std::uint16_t>(std::stoi(endpoint->substr(endpoint->rfind(':') + 1)));
    if (const auto line = process_->waitForLine("z6sim: usb ", 0)) usbPath_ = line->substr(line->find('/'));
}

bool Z6Sim::loggedConnection(const std::string& interface, const std::string& localAddress) {
    // "z6sim: connection wifi 127.0.0.1:41234 -> 127.0.0.3:5502"
    const std::string head = "z6sim: connection " + interface + " ";
    const std::string tail = " -> " + localAddress + ":" + std::to_string(port_);
    std::istringstream lines(output());
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(head, 0) == 0 && line.size() > tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    }
    return false;
}

TestServerProcess::TestServerProcess(const fs::path& dir, std::uint16_t port, std::vector<std::string> extra)
    : database_(dir / "dqtest-server.db") {
    std::vector<std::string> args = {"--db", database_.string(), "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = std::make_unique<SimProcess>(DQTEST_SERVER_PROGRAM, args);
    ready_ = process_->waitForLine("dqtest-server: ready", kStartMs).has_value();
    if (const auto line = process_->waitForLine("dqtest-server: listening 127.0.0.1:", 0))
        port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
}

const Row* StationResult::row(const std::string& name) const {
    for (const Row& r : rows)
        if (r.name == name) return &r;
    return nullptr;
}

StationResult parseConsole(const std::string& console) {
    StationResult result;
    result.console = console;
    const std::size_t header = console.rfind("-TEST-");
    if (header == std::string::npos) return result;
    const std::string overallLabel = "Overall Result:           ";
    const std::size_t overall = console.rfind(overallLabel, header);
    if (overall != std::string::npos) {
        const std::size_t from = overall + overallLabel.size();
        result.overallResult = trimRight(console.substr(from, console.find('\n', from) - from));
    }
    // Rows: a blank, the name padded to 28, the state padded to 12, details.
    std::istringstream lines(console.substr(console.find('\n', header) + 1));
    std::string line;
    while (std::getline(lines, line)) {
        line = trimRight(line);
        if (line.size() < 29 || line[0] != ' ') break;
        const std::string rest = line.substr(29);
        result.rows.push_back({trimRight(line.substr(1, 28)), stateFromText(rest.substr(0, rest.find(' '))),
                               rest.size() > 12 ? rest.substr(12) : ""});
    }
    return result;
}

StationResult runStation(const fs::path& stationDir, const fs::path& busDir, std::uint16_t tcpPort,
                         std::chrono::seconds timeout) {
    return runProgram(DQTEST_PROGRAM, {}, stationDir, busDir, tcpPort, timeout);
}

StationResult runStation(const fs::path& stationDir, const fs::path& busDir, std::uint16_t tcpPort,
                         std::chrono::seconds timeout, const LineWatcher& watch) {
    return runProgram(DQTEST_PROGRAM, {}, stationDir, busDir, tcpPort, timeout, watch);
}

StationResult runStation(const fs::path& stationDir, const fs::path& busDir, std::uint16_t tcpPort,
                         std::uint32_t stationFlags, std::chrono::seconds timeout) {
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%X", stationFlags);
    return runProgram(DQTEST_WITH_FLAGS_PROGRAM, {flags}, stationDir, busDir, tcpPort, timeout);
}

}  // namespace e2e
