// dqtest.exe, the station built for Windows, under Wine as the station PC
// runs it: z6sim (found through its bus file) and dqtest-server run
// natively, the bench meter answers on a pseudo-terminal that COM1 of the
// Wine prefix leads to. The device's record on the server must be the one
// this build's own station leaves for the same device: the same rows, the
// same calibration within tolerance.
#include "harness.h"
#include "support/station_files.h"
#include "support/temp_dir.h"
#include "testserver/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// All the waits together stay well within the test's time-out (1200 s in
// tests/CMakeLists.txt), so that every process the test starts is stopped.
constexpr std::chrono::seconds kLinuxRunTimeout{180};
constexpr std::chrono::seconds kWineRunTimeout{300};
constexpr int kWineStartMs = 60000;
// Other station runs on this machine may hold the station's port 5001 for
// minutes: the test waits its turn, this long over both runs.
constexpr std::chrono::seconds kStationPortWait{420};

std::map<std::string, std::string> wineEnvironment() {
    return {{"WINEPREFIX", WINE_PREFIX}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
}

long long secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - start).count();
}

// A Linux path as Wine's drive Z: shows it to a Windows program.
std::string windowsPath(const fs::path& path) {
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// dqtest-server on the station's port, once nobody else holds it (until
// deadline).
std::unique_ptr<e2e::TestServerProcess> serverOnStationPort(const fs::path& dir, SteadyClock::time_point deadline) {
    for (bool told = false;; told = true) {
        auto server = std::make_unique<e2e::TestServerProcess>(dir);
        if (server->ready()) return server;
        const bool taken = server->output().find("Address already in use") != std::string::npos;
        if (!taken || SteadyClock::now() >= deadline) return server;
        if (!told) std::printf("port 5001 is taken by another station run; waiting for it\n");
        server.reset();
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
}

// While it lives, COM1 of the Wine prefix leads to target; then where it
// led before.
class WineCom1 {
public:
    WineCom1(const fs::path& prefix, fs::path target)
        : link_(prefix / "dosdevices" / "com1"), target_(std::move(target)) {
        std::error_code error;
        if (fs::is_symlink(link_, error)) previous_ = fs::read_symlink(link_, error);
        lead();
    }
    ~WineCom1() {
        std::error_code ignored;
        fs::remove(link_, ignored);
        if (previous_) fs::create_symlink(*previous_, link_, ignored);
    }
    WineCom1(const WineCom1&) = delete;
    WineCom1& operator=(const WineCom1&) = delete;

    bool leadsToTarget() const {
        std::error_code error;
        return fs::read_symlink(link_, error) == target_ && !error;
    }
    // Wine's mount manager points COM1 at a serial port of the machine when
    // Wine's services start, so this is done again after they have.
    bool lead() {
        if (leadsToTarget()) return true;
        const fs::path staged = link_.string() + ".meter";
        std::error_code error;
        fs::remove(staged, error);
        fs::create_symlink(target_, staged, error);
        if (!error) fs::rename(staged, link_, error);
        return !error;
    }

private:
    fs::path link_;
    fs::path target_;
    std::optional<fs::path> previous_;
};

// Runs program with args under the shell, its output dropped: the
// wineserver and Wine's services it starts outlive it with that output.
std::optional<int> runQuietly(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
    std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" >/dev/null 2>&1", program};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    e2e::SimProcess process("/bin/sh", shellArgs, {{}, wineEnvironment()});
    return process.waitExit(timeoutMs);
}

// Starts the prefix's wineserver, staying 30 s after its last program, and
// Wine's services in it, so that they do not start (and reset COM1) under
// the station. A wineserver already running is fine.
bool startWine() {
    runQuietly(WINESERVER_PROGRAM, {"-p30"}, 10000);
    return runQuietly(WINE_PROGRAM, {"cmd", "/c", "exit"}, kWineStartMs) == 0;
}

struct WineRun {
    e2e::StationResult result;
    bool com1Relinked = false;  // Wine's services had pointed it elsewhere
};

WineRun runWineStation(const fs::path& stationDir, const fs::path& busDir, std::uint16_t tcpPort, WineCom1& com1) {
    std::map<std::string, std::string> environment = wineEnvironment();
    environment["DQM_USB_BUS_DIR"] = windowsPath(busDir);
    environment["DQM_TCP_PORT"] = std::to_string(tcpPort);
    e2e::SimProcess station(WINE_PROGRAM, {WINDOWS_DQTEST_PROGRAM}, {stationDir, environment});
    WineRun run;
    // Wine's services run by the time the program prints; the meter is
    // opened only at calibration, a minute later.
    if (station.waitForLine("DQM Version", kWineStartMs) && !com1.leadsToTarget()) {
        run.com1Relinked = true;
        com1.lead();
    }
    const auto timeoutMs = std::chrono::duration_cast<std::chrono::milliseconds>(kWineRunTimeout).count();
    const std::optional<int> status = station.waitExit(static_cast<int>(timeoutMs));
    run.result = e2e::parseConsole(station.output());
    run.result.exitStatus = status.value_or(-1);
    return run;
}

// A device's serial number as its station run shows it.
std::uint64_t serialOf(const e2e::StationResult& result) {
    const e2e::Row* row = result.row("Serial Number");
    if (row == nullptr) return 0;
    const std::size_t colon = row->details.rfind(": ");
    return colon == std::string::npos ? 0 : std::stoull(row->details.substr(colon + 2));
}

void expectAllPassed(const e2e::StationResult& result, const std::string& station) {
    ASSERT_EQ(result.exitStatus, 0) << station << "\n" << result.console.substr(0, 3000);
    ASSERT_EQ(result.rows.size(), 32u) << station << "\n" << result.console;
    for (const e2e::Row& row : result.rows) {
        EXPECT_EQ(row.state, Passed) << station << ": " << row.name << ": " << row.details;
    }
    EXPECT_EQ(result.overallResult, "** Passed **") << station;
}

// A report row, "Name : Result : details", as its text with every figure
// cut out and the figures.
struct Figures {
    std::string shape;
    std::vector<double> values;
};

Figures figuresOf(const std::string& text) {
    static const std::regex number("-?[0-9]+(\\.[0-9]+)?");
    Figures figures;
    std::size_t at = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it) {
        figures.shape += text.substr(at, static_cast<std::size_t>(it->position()) - at) + "#";
        figures.values.push_back(std::stod(it->str()));
        at = static_cast<std::size_t>(it->position() + it->length());
    }
    figures.shape += text.substr(at);
    return figures;
}

// The rows whose figures may differ between two runs of the same device,
// and by how much: absolute + relative x the larger of the two. Every other
// row must be the same text.
struct Leeway {
    const char* step;
    double absolute;
    double relative;
};
constexpr double kAny = std::numeric_limits<double>::infinity();
constexpr Leeway kLeeway[] = {
    {"System Time", kAny, 0},  // the time it was set to
    // Peak to peak of 16 or 128 readings of noise: two runs of one station
    // differ as much (33.4 and 39.6, 0.08 and 0.16 counts).
    {"AIn Noise (16b counts)", 0.05, 0.5},
    {"Test AIn Accuracy", 0.005, 0},  // percent of the span, against the meter's noisy readings
    // Averages, shown to the last digit.
    {"Vs and Current", 0.002, 0},
    {"Vmux", 0.002, 0},
    {"Temperature Sensor", 0.02, 0},
};

Leeway leewayOf(const std::string& row) {
    for (const Leeway& leeway : kLeeway) {
        if (row.rfind(std::string(leeway.step) + " : ", 0) == 0) return leeway;
    }
    return {"", 0, 0};
}

bool within(double a, double b, const Leeway& leeway) {
    return std::fabs(a - b) <= leeway.absolute + leeway.relative * std::max(std::fabs(a), std::fabs(b));
}

void expectSameRows(const testserver::Run& onLinux, const testserver::Run& onWindows) {
    ASSERT_EQ(onWindows.rows.size(), onLinux.rows.size());
    std::printf("%-60s | %s\n", "row (Linux station)", "Windows station, where it differs");
    for (std::size_t i = 0; i < onLinux.rows.size(); ++i) {
        const std::string& l = onLinux.rows[i].text;
        const std::string& w = onWindows.rows[i].text;
        std::printf("%-60s | %s\n", l.c_str(), l == w ? "same" : w.c_str());
        const Figures lf = figuresOf(l), wf = figuresOf(w);
        ASSERT_EQ(wf.shape, lf.shape) << "row " << i;
        const Leeway leeway = leewayOf(l);
        for (std::size_t f = 0; f < lf.values.size(); ++f) {
            EXPECT_TRUE(within(lf.values[f], wf.values[f], leeway)) << "row " << i << ":\n  " << l << "\n  " << w;
        }
    }
}

// Calibration constants of two runs of one device agree this closely: the
// meter's readings carry their noise.
constexpr double kCalRelative = 1e-3;
constexpr double kCalAbsolute = 1e-6;

void expectSameCalibration(const testserver::Calibration& onLinux, const testserver::Calibration& onWindows) {
    ASSERT_EQ(onWindows.points.size(), onLinux.points.size());
    std::printf("%-24s %20s %20s %12s\n", "calibration", "Linux station", "Windows station", "difference");
    for (std::size_t i = 0; i < onLinux.points.size(); ++i) {
        const testserver::CalPoint& l = onLinux.points[i];
        const testserver::CalPoint& w = onWindows.points[i];
        EXPECT_EQ(w.name, l.name) << i;
        ASSERT_EQ(w.value.has_value(), l.value.has_value()) << l.name;
        if (!l.value) {
            std::printf("%-24s %20s %20s\n", l.name.c_str(), l.text.c_str(), w.text.c_str());
            EXPECT_EQ(w.text, l.text) << l.name;
            continue;
        }
        const double difference = *w.value - *l.value;
        std::printf("%-24s %20.9f %20.9f %12.3g\n", l.name.c_str(), *l.value, *w.value, difference);
        EXPECT_LE(std::fabs(difference), kCalAbsolute + kCalRelative * std::fabs(*l.value))
            << l.name << ": " << *l.value << " and " << *w.value;
    }
}

TEST(WineStation, RunsTheWholePlanAndLeavesTheRecordTheLinuxStationLeaves) {
    ASSERT_TRUE(fs::exists(fs::path(WINE_PREFIX) / "system.reg"))
        << "no Wine prefix at " << WINE_PREFIX << " (scripts/test --windows sets it up)";

    // The Windows station first: the device, factory-new, found through its
    // bus file; the meter on the prefix's COM1.
    const auto portDeadline = SteadyClock::now() + kStationPortWait;
    testing_support::TempDir bus("bus"), state("state"), station("station"), serverDir("server");
    testing_support::writeStationFiles(station.path());
    WineRun wine;
    std::string simOutput;
    {
        const auto server = serverOnStationPort(serverDir.path(), portDeadline);
        ASSERT_TRUE(server->ready()) << server->output();
        e2e::Z6Sim sim(bus.path(), state.path());
        ASSERT_TRUE(sim.ready()) << sim.output();
        const std::optional<std::string> meter = sim.process().waitForLine("z6sim: meter /dev/", 0);
        ASSERT_TRUE(meter) << sim.output();
        ASSERT_TRUE(fs::exists(bus.path() / "port-01.tcp")) << sim.output();
        ASSERT_TRUE(startWine()) << "Wine does not start in " << WINE_PREFIX;
        WineCom1 com1(WINE_PREFIX, meter->substr(meter->find('/')));
        ASSERT_TRUE(com1.leadsToTarget());
        const auto started = SteadyClock::now();
        wine = runWineStation(station.path(), bus.path(), sim.port(), com1);
        std::printf("Windows station under Wine: %lld s\n", secondsSince(started));
        simOutput = sim.output();
    }
    if (wine.com1Relinked) std::printf("Wine's services had pointed COM1 elsewhere; it was led to the meter again\n");
    ASSERT_NO_FATAL_FAILURE(expectAllPassed(wine.result, "Windows station"));
    EXPECT_NE(simOutput.find("z6sim: connection usb 127.0.0.1:"), std::string::npos)
        << "the station did not open the device through the bus file\n" << simOutput;

    // The Linux station, against the same device factory-new.
    testing_support::TempDir linuxBus("bus"), linuxState("state"), linuxStation("station"), linuxServerDir("server");
    testing_support::writeStationFiles(linuxStation.path());
    e2e::StationResult linuxRun;
    {
        const auto server = serverOnStationPort(linuxServerDir.path(), portDeadline);
        ASSERT_TRUE(server->ready()) << server->output();
        e2e::Z6Sim sim(linuxBus.path(), linuxState.path(), {"--com-dir", (linuxStation.path() / "com").string()});
        ASSERT_TRUE(sim.ready()) << sim.output();
        const auto started = SteadyClock::now();
        linuxRun = e2e::runStation(linuxStation.path(), linuxBus.path(), sim.port(), kLinuxRunTimeout);
        std::printf("Linux station: %lld s\n", secondsSince(started));
    }
    ASSERT_NO_FATAL_FAILURE(expectAllPassed(linuxRun, "Linux station"));

    const std::uint64_t serial = serialOf(linuxRun);
    // Unless another station on this machine reached one of them in between.
    ASSERT_EQ(serialOf(wine.result), serial) << "two factory-new servers give out the same first serial";
    const testserver::History windowsRecord = testserver::readHistory(serverDir.path() / "dqtest-server.db", serial);
    const testserver::History linuxRecord =
        testserver::readHistory(linuxServerDir.path() / "dqtest-server.db", serial);
    ASSERT_EQ(windowsRecord.runs.size(), 1u);
    ASSERT_EQ(linuxRecord.runs.size(), 1u);
    ASSERT_EQ(windowsRecord.calibrations.size(), 1u);
    ASSERT_EQ(linuxRecord.calibrations.size(), 1u);
    ASSERT_EQ(windowsRecord.allocations.size(), linuxRecord.allocations.size());
    for (std::size_t i = 0; i < linuxRecord.allocations.size(); ++i) {
        EXPECT_EQ(windowsRecord.allocations[i].kind, linuxRecord.allocations[i].kind);
        EXPECT_EQ(windowsRecord.allocations[i].value, linuxRecord.allocations[i].value)
            << "the serial or MAC given out";
    }
    expectSameRows(linuxRecord.runs[0], windowsRecord.runs[0]);
    expectSameCalibration(linuxRecord.calibrations[0], windowsRecord.calibrations[0]);
}

}  // namespace
