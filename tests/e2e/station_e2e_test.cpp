// dqtest as the operator starts it, against a z6sim on the USB bus and a
// dqtest-server on the station's port.
#include "harness.h"
#include "support/temp_dir.h"

#include "support/alternate_plan.h"
#include "support/station_files.h"
#include "testserver/history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Each runStation call is bounded by this, well above the roughly 110 s a default run takes.
constexpr std::chrono::seconds kRunTimeout{180};

// Runs the default plan once against a factory-new Pro device, then powers the same device up
// again against the same server database.
TEST(StationEndToEnd, DefaultRunAgainstAHealthyProDevice) {
    // The state directory is given to both sims, so the second power-up sees the device as the
    // first run left it.
    testing_support::TempDir bus("bus"), state("state"), station("station"), serverDir("server");
    testing_support::writeStationFiles(station.path());
    const std::vector<std::string> meterOnCom1 = {"--com-dir", (station.path() / "com").string()};
    // One server lives for the whole test, so both runs and every readHistory call use the same
    // database.
    e2e::TestServerProcess server(serverDir.path());
    ASSERT_TRUE(server.ready()) << server.output();
    e2e::StationResult result;
    std::string simOutput;
    // These are filled inside the block below because the sim is destroyed at its end, and the
    // checks come afterwards.
    bool overWifi = false, overEthernet = false;
    {
        // A run takes about 110 s: the meter's readings for calibration and
        // the accuracy check about 85 s, the WiFi test 11 s (its module joins
        // in 8.5 s), the Ethernet test's stream 5 s.
        e2e::Z6Sim sim(bus.path(), state.path(), meterOnCom1);
        ASSERT_TRUE(sim.ready()) << sim.output();
        result = e2e::runStation(station.path(), bus.path(), sim.port(), kRunTimeout);
        // WiFi and Ethernet connections are each looked up at their own address in the sim's log.
        overWifi = sim.loggedConnection("wifi", "127.0.0.3");
        overEthernet = sim.loggedConnection("ethernet", "127.0.0.2");
        simOutput = sim.output();
    }
    // The console is cut to 2000 characters to keep the failure message readable.
    ASSERT_EQ(result.exitStatus, 0) << result.console.substr(0, 2000);
    // Checking the first and last names pins the row order at both ends.
    ASSERT_EQ(result.rows.size(), 32u) << result.console;
    EXPECT_EQ(result.rows[0].name, "DQtestZ6 Version");
    EXPECT_EQ(result.rows[31].name, "Report Test Results");

    // Each entry gives a row's name and the start of its details, matched as a prefix.
    const struct {
        const char* name;
        const char* details;  // its beginning
    } passed[] = {
        {"DQtestZ6 Version", "DQtestZ6 1.22, DQM "},
        {"Open Daqora", "Daqora Z6-Pro Found"},
        {"Firmware Version", "FW 1.0300, BS 0.9600, FC 73"},
        {"Hardware Version", "HW 1.30"},
        {"Read Config File", "Entries Found: 8, 0"},
        {"Load Recovery Image", "Recovery Image 0.9600 Loaded"},
        {"Recovery Version", "0.9600"},
        {"Read Test Jig Info", "Jig found: (6,"},
        {"Vs and Current", "Vs: "},
        {"Vmux", "Vm+: "},
        {"System Time", "delta: "},
        {"Startup DAQ Settings", "Factory settings detected"},
        {"Device Name", "Name: My_Z6_"},
        {"Temperature Sensor", "Tin: "},
        {"DAC Test", "All tests passed."},
        {"WiFi Test", "WiFi Good. Ver:"},
        {"Ethernet test", "5000 Stream Scans."},
        {"Check Calibration", "Calibration Blank"},  // a factory-new device, on a calibrating station
        {"Calibrate", "Cal Constants Written"},
        {"Reset", "Soft reset issued"},
        {"Test AIn Accuracy", "0 "},
        {"Save Manufacturing Info", "Data written"},
        {"Update Calibration Log", "Data written"},
        {"Connect to DQTest Server", "Connected to Server"},
        {"Serial Number", "New Serial: 470010002"},
        {"Ethernet MAC", "MAC Written: 0E.5D.71.10.00.00"},
        {"Report Calibraion", "Sent 43 cal points."},  // the table's trailing blank is not kept
        {"Report Test Results", "Sent 30 results."},
        {"Self Diagnostic", "No problems detected."},
        {"Check SD Card", "SD Card Mounted."},
        {"DIO Jig Test", "8 tests passed"},
        {"AIn Noise (16b counts)", "Noise: "},
    };
    for (const auto& expected : passed) {
        const e2e::Row* row = result.row(expected.name);
        // ASSERT stops at the first missing row, so row is never null below.
        ASSERT_NE(row, nullptr) << expected.name;
        EXPECT_EQ(row->state, Passed) << expected.name << ": " << row->details;
        // rfind with start position 0 only looks at the beginning, so it returns 0 exactly when
        // the details start with the expected text.
        EXPECT_EQ(row->details.rfind(expected.details, 0), 0u) << expected.name << ": " << row->details;
    }

    // Every row passed. The WiFi and Ethernet tests reached the device over
    // TCP at its two addresses; every step after the Ethernet test, the soft
    // reset included, went over Ethernet.
    for (const e2e::Row& row : result.rows) EXPECT_EQ(row.state, Passed) << row.name << ": " << row.details;
    EXPECT_EQ(result.overallResult, "** Passed **");
    EXPECT_TRUE(overWifi) << simOutput;
    EXPECT_TRUE(overEthernet) << simOutput;
    // rfind finds the last "device back" line. The Ethernet connection is then searched for only
    // after it, so a connection from before the reset does not count.
    const std::size_t back = simOutput.rfind("z6sim: device back");
    ASSERT_NE(back, std::string::npos) << "no soft reset\n" << simOutput;
    EXPECT_NE(simOutput.find("z6sim: connection ethernet ", back), std::string::npos)
        << "the station did not carry on over Ethernet after the reset\n" << simOutput;

    // The history is looked up by 470010002, the serial the Serial Number row reported.
    const testserver::History history = testserver::readHistory(server.database(), 470010002);
    ASSERT_EQ(history.runs.size(), 1u);
    // The 30 rows and 43 points match the "Sent 30 results." and "Sent 43 cal points." rows above.
    EXPECT_EQ(history.runs[0].rows.size(), 30u);
    ASSERT_EQ(history.calibrations.size(), 1u);
    EXPECT_EQ(history.calibrations[0].points.size(), 43u);

    // The same device again, powered up anew: provisioned, nothing asked for.
    e2e::Z6Sim sim(bus.path(), state.path(), meterOnCom1);
    ASSERT_TRUE(sim.ready()) << sim.output();
    const e2e::StationResult second = e2e::runStation(station.path(), bus.path(), sim.port(), kRunTimeout);
    // This ASSERT makes sure the Serial Number row exists before its details are read.
    ASSERT_NE(second.row("Serial Number"), nullptr) << second.console.substr(0, 2000);
    EXPECT_EQ(second.row("Serial Number")->details, "Serial Number: 470010002");
    EXPECT_EQ(second.row("Ethernet MAC")->details, "MAC: 0E.5D.71.10.00.00");
    EXPECT_EQ(second.row("Check Calibration")->details, "Calibration Good");
    EXPECT_EQ(second.row("Save Manufacturing Info")->details, "Already written");
    EXPECT_EQ(second.overallResult, "** Passed **");
    // Two allocations, the serial and the MAC from the first run: the second run asked for nothing
    // new.
    EXPECT_EQ(testserver::readHistory(server.database(), 470010002).allocations.size(), 2u);
}

// Each case of kAlternatePlanRuns gets fresh directories and its own sim scenario. No test server
// is started here.
TEST(StationEndToEnd, TheAlternatePlanWithoutAndWithTheJig) {
    for (const testing_support::AlternatePlanRun& c : testing_support::kAlternatePlanRuns) {
        testing_support::TempDir bus("bus"), state("state"), station("station");
        e2e::Z6Sim sim(bus.path(), state.path(), {"--scenario", c.scenario});
        ASSERT_TRUE(sim.ready()) << sim.output();

        // Each case passes its own station flags, with a 120 s bound.
        const e2e::StationResult result =
            e2e::runStation(station.path(), bus.path(), sim.port(), c.stationFlags, std::chrono::seconds(120));
        ASSERT_EQ(result.exitStatus, 0) << result.console.substr(0, 2000);
        // The run must have exactly 4 rows, though only two of them are checked by name.
        ASSERT_EQ(result.rows.size(), 4u) << result.console;
        const struct {
            const char* name;
            const char* details;
        } rows[] = {{"Test DIO Operation", c.dioOperation}, {"Analog Test", c.analogTest}};
        for (const auto& expected : rows) {
            const e2e::Row* row = result.row(expected.name);
            ASSERT_NE(row, nullptr) << c.scenario << ": " << expected.name;
            EXPECT_EQ(row->state, Passed) << c.scenario << ": " << expected.name << ": " << row->details;
            // Unlike the default run's prefix match, these details must match in full.
            EXPECT_EQ(row->details, expected.details) << c.scenario << ": " << expected.name;
        }
        EXPECT_EQ(result.overallResult, "** Passed **") << c.scenario;
    }
}

}  // namespace
