// Whole station runs in process for the network steps: a good Pro device,
// after whose Ethernet test every step talks over Ethernet, and each WiFi,
// Ethernet and stream fault, with the row state and details it must give.
#include "support/station_run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::runStation;
using testing_support::StationOptions;
using testing_support::StationRun;

constexpr std::size_t kUsb = z6::interfaceIndex(z6::Interface::Usb);
constexpr std::size_t kEthernet = z6::interfaceIndex(z6::Interface::Ethernet);
constexpr std::size_t kWifi = z6::interfaceIndex(z6::Interface::Wifi);
// A web-page station checks the Ethernet link by its registers.
constexpr std::uint32_t kWebPages = flags::kBase | flags::kWebPageStation;

std::size_t indexOf(const StationRun& run, const std::string& name) {
    for (std::size_t i = 0; i < run.rows.size(); ++i)
        if (run.rows[i].name == name) return i;
    ADD_FAILURE() << "no row " << name;
    return run.rows.size();
}

TEST(NetworkRun, AfterTheEthernetTestEveryStepTalksOverEthernet) {
    const StationRun run = runStation("healthy-pro");
    const struct {
        const char* row;
        const char* details;
    } passed[] = {
        {"Read Config File", "Entries Found: 8, 0"},
        {"WiFi Test", "WiFi Good. Ver: 3.12"},
        {"Ethernet test", "5000 Stream Scans."},
        {"AIn Noise (16b counts)", "Noise: "},
        {"Reset", "Soft reset issued"},
    };
    for (const auto& p : passed) {
        EXPECT_EQ(run.row(p.row).state, Passed) << p.row << ": " << run.row(p.row).details;
        EXPECT_EQ(run.row(p.row).details.rfind(p.details, 0), 0u) << p.row << ": " << run.row(p.row).details;
    }

    const std::size_t ethernet = indexOf(run, "Ethernet test");
    std::uint64_t afterwards = 0;
    for (std::size_t i = 0; i < run.rows.size(); ++i) {
        const testing_support::StationRow& row = run.rows[i];
        if (row.name != "WiFi Test") {
            EXPECT_EQ(row.requests[kWifi], 0u) << row.name;
        }
        if (i < ethernet) {
            EXPECT_EQ(row.requests[kEthernet], 0u) << row.name;
        }
        if (i > ethernet) {
            EXPECT_EQ(row.requests[kUsb], 0u) << row.name;
            afterwards += row.requests[kEthernet];
        }
    }
    EXPECT_GT(run.row("WiFi Test").requests[kWifi], 0u);
    EXPECT_GT(run.row("AIn Noise (16b counts)").requests[kEthernet], 500u);
    EXPECT_GT(run.row("Reset").requests[kEthernet], 0u);
    EXPECT_GT(afterwards, run.row("AIn Noise (16b counts)").requests[kEthernet]);
}

TEST(NetworkRun, EachNetworkFaultEndsItsStepFatalAndSkipsToTheEnd) {
    const struct {
        const char* scenario;
        std::uint32_t flags;
        const char* row;
        const char* details;  // its beginning
    } cases[] = {
        {"wifi-wrong-password", flags::kDefault, "WiFi Test", "Failed to Associate: 2902"},
        {"wifi-never-associates", flags::kDefault, "WiFi Test", "Failed to Associate: 2901"},
        {"wifi-version-low", flags::kDefault, "WiFi Test", "WiFi Ver too low: 3.10"},
        {"wifi-wrong-interface", flags::kDefault, "WiFi Test", "Failed to connect to WiFi. 3.12"},
        {"ethernet-dead", flags::kDefault, "Ethernet test", "Comm Error: (1227)"},
        {"ethernet-wrong-interface", kWebPages, "Ethernet test", "Could not verify connection."},
        {"stream-bad-ain1", flags::kDefault, "Ethernet test", "Bad Value CH0: 0.71"},
        {"stream-bad-ain0", flags::kDefault, "Ethernet test", "Bad Value CH1: 3.91"},
        {"stream-bad-ain15", flags::kDefault, "Ethernet test", "Bad Value CH3: 0.05"},
    };
    for (const auto& c : cases) {
        const StationRun run = runStation(c.scenario, StationOptions{c.flags, {}, {}});
        const testing_support::StationRow& row = run.row(c.row);
        EXPECT_EQ(row.state, Fatal) << c.scenario << ": " << row.details;
        EXPECT_EQ(row.details.rfind(c.details, 0), 0u) << c.scenario << ": " << row.details;
        // The rows after it are skipped up to the final steps, which still
        // run, and nothing more goes over Ethernet.
        for (std::size_t i = indexOf(run, c.row) + 1; i < run.rows.size(); ++i) {
            const testing_support::StationRow& later = run.rows[i];
            const bool final = later.name == "Update Calibration Log" || later.name == "Report Test Results";
            EXPECT_EQ(later.state == Skipped, !final) << c.scenario << ": " << later.name;
            EXPECT_EQ(later.requests[kEthernet], 0u) << c.scenario << ": " << later.name;
        }
        EXPECT_EQ(run.overallResult, "** Failed **") << c.scenario;
    }
}

TEST(NetworkRun, SlowNetworksAreWaitedFor) {
    // Refused connects over WiFi until its endpoint is up; Ethernet only
    // after the settings are rewritten at the fifth attempt.
    const struct {
        const char* scenario;
        const char* row;
        const char* details;
        const char* console;
    } cases[] = {
        {"wifi-slow-endpoint", "WiFi Test", "WiFi Good. Ver: 3.12", "WiFi Step 1 2 3 . . . . 4"},
        {"ethernet-settings-erased", "Ethernet test", "5000 Stream Scans.", " 5 IP 127.0.0.2 6 IP 127.0.0.2\r\n"},
    };
    for (const auto& c : cases) {
        const StationRun run = runStation(c.scenario);
        EXPECT_EQ(run.row(c.row).state, Passed) << c.scenario << ": " << run.row(c.row).details;
        EXPECT_EQ(run.row(c.row).details, c.details) << c.scenario;
        EXPECT_NE(run.console.find(c.console), std::string::npos) << c.scenario;
        EXPECT_EQ(run.row("Reset").state, Passed) << c.scenario;
    }
}

TEST(NetworkRun, AWebPageStationChecksTheEthernetLinkByItsRegisters) {
    const StationRun run = runStation("healthy-pro", StationOptions{kWebPages, {}, {}});
    EXPECT_EQ(run.row("WiFi Test").state, Passed) << run.row("WiFi Test").details;
    EXPECT_EQ(run.row("Ethernet test").state, Passed);
    EXPECT_EQ(run.row("Ethernet test").details, "Ethernet connection good.");
}

}  // namespace
