// "WiFi Test" and "Ethernet test" against a Z6 model on the virtual clock:
// their retry and wait schedules, what they write, the addresses they
// connect to, the stream limits and what they leave behind on failure.
#include "support/model_device.h"
#include "support/station_files.h"
#include "support/temp_dir.h"

#include "device/registers.h"
#include "sequencer/station_flags.h"
#include "sequencer/steps.h"
#include "sequencer/test_context.h"
#include "steps/network/station_config.h"
#include "z6/byte_order.h"

#include "DaqoraM.h"
#include "DaqoraM_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::ModelDevice;

// Runs the "WiFi Test" and "Ethernet test" steps against a modelled Pro device on an in-process
// bus and a virtual clock. The tests check the steps' console marks, the registers they write, how
// often they retry and how long they wait. NetworkBench loads the station configuration from a
// temporary working directory, seeds two DAC registers and points a TestContext at the device's
// USB handle, which each step then uses. FlakyNetwork takes the library's connector for its
// lifetime, so it can refuse TCP opens and record addresses. pinU32 and pinF32 fix what a model
// register returns, and the model's traffic log counts requests by address and interface.
constexpr std::uint16_t kWifiVersion = 60008;
// The association status register; a failing WiFi test reads it 30 times per attempt.
constexpr std::uint16_t kWifiStatus = 49450;
// Each association attempt writes here once: once for a good module and five times when
// association keeps failing.
constexpr std::uint16_t kWifiApply = 49400;
constexpr std::uint16_t kInterface = 49600;
// Each settings rewrite of the Ethernet test writes 0 here, then 1.
constexpr std::uint16_t kEthernetSwitch = 48003;
// The first of the five settings a rewrite sends in one request.
constexpr std::uint16_t kEthernetDhcp = 49160;

// Sits in front of the in-process bus: refuses the first failures TCP opens
// as unreachable, and keeps the address of every TCP open.
class FlakyNetwork : public dqm::Connector {
public:
    // The constructor installs this object and keeps the connector it replaced, and the destructor
    // puts that one back. Instances therefore have to end in the reverse order they began, and
    // copies are deleted because each copy would restore the connector again.
    explicit FlakyNetwork(int failures) : failures_(failures) { previous_ = dqm::setConnector(this); }
    ~FlakyNetwork() override { dqm::setConnector(previous_); }
    FlakyNetwork(const FlakyNetwork&) = delete;
    FlakyNetwork& operator=(const FlakyNetwork&) = delete;

    std::int32_t open(dqm::ConnectionType type, const std::string& identifier,
                      std::unique_ptr<dqm::Link>& link) override {
        // USB and other non-TCP opens pass straight through and are not recorded.
        if (type != dqm::ConnectionType::Tcp) return previous_->open(type, identifier, link);
        // The address is recorded before any refusal, so refused attempts are counted too.
        addresses.push_back(identifier);
        if (failures_ > 0) {
            --failures_;
            return DQM_ERR_TCP_NOT_REACHABLE;
        }
        return previous_->open(type, identifier, link);
    }

    std::vector<std::string> addresses;

private:
    int failures_;
    dqm::Connector* previous_;
};

// An empty change leaves the loaded "healthy-pro" scenario as it is.
z6::Scenario proScenario(const std::function<void(z6::Scenario&)>& change = {}) {
    z6::Scenario scenario = z6::loadScenario("healthy-pro");
    if (change) change(scenario);
    return scenario;
}

// A Pro device on USB, the simulated station's configuration loaded, and
// the DAC codes the DAC test leaves behind (the stream checks their
// loop-backs).
struct NetworkBench {
    // With no text given, the standard station file is written; otherwise the given text becomes
    // the configuration file. The bench is inside the temporary directory by then, so loadConfig
    // reads the file just written.
    explicit NetworkBench(const z6::Scenario& scenario = proScenario(), const std::string& config = {})
        : device(scenario) {
        if (config.empty()) {
            testing_support::writeStationConfig(dir.path());
        } else {
            dir.write(kStationConfigFile, config);
        }
        std::int32_t lines = 0;
        EXPECT_EQ(loadConfig(lines), 0);
        writeU32(device.handle, 51000, 0xC000);
        writeU32(device.handle, 51002, 0x2000);
        // The context starts with handle and usbHandle equal, so a test can see when the Ethernet
        // step switches the device connection.
        context.handle = context.usbHandle = device.handle;
        context.isPro = true;
        context.stationFlags = flags::kDefault;
        // Setup output is cleared so the console checks see only what the step printed.
        device.console.clear();
    }
    ~NetworkBench() {
        // A handle of 0 means no connection is open; a step that closed its own connection must
        // have its handle set back to 0 first (as at 392).
        if (context.ethHandle != 0) DQM_Close(context.ethHandle);
        if (context.wifiHandle != 0) DQM_Close(context.wifiHandle);
    }

    // Requests answered over one interface.
    std::uint64_t over(z6::Interface interface) const { return device.bus.exchanges(interface); }
    std::uint64_t elapsedMs() const { return device.clock.clock.elapsedMs(); }
    std::size_t countOf(const std::string& mark) const {
        const std::string& out = device.console.output();
        std::size_t count = 0;
        // The search restarts one character after each match, so overlapping marks are counted
        // too.
        for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) ++count;
        return count;
    }

    // Declaration order matters: the directory exists before inside switches into it, and both
    // come before the device and the configuration load.
    testing_support::TempDir dir{"station"};
    testing_support::ScopedWorkingDirectory inside{dir.path()};
    ModelDevice device;
    TestContext context;
};

void pinU32(z6::Z6Model& model, std::uint16_t address, std::uint32_t value) {
    // Every read of the register returns this value, whatever the model would have held.
    model.registers().onRead(address, [value](std::span<std::uint8_t> block) {
        z6::storeU32(block.data(), value);
        return z6::DeviceError::None;
    });
}

void pinF32(z6::Z6Model& model, std::uint16_t address, float value) {
    model.registers().onRead(address, [value](std::span<std::uint8_t> block) {
        z6::storeF32(block.data(), value);
        return z6::DeviceError::None;
    });
}

// ---- WiFi Test ------------------------------------------------------------

TEST(WifiTest, AGoodModuleJoinsOnceAndIsReadOverItsOwnConnection) {
    NetworkBench bench;
    EXPECT_EQ(wifiTestStep(&bench.context), 0);
    EXPECT_EQ(bench.context.resultState, Passed);
    EXPECT_STREQ(bench.context.details, "WiFi Good. Ver: 3.12");
    // The " ." mark appears once per connection attempt, as the twenty-attempt test counts.
    EXPECT_EQ(bench.device.console.output(), "WiFi Step 1 2 3 . 4 5 6 7 8\r\n");
    EXPECT_EQ(bench.device.traffic.u32Writes(kWifiApply).size(), 1u);
    EXPECT_EQ(bench.over(z6::Interface::Wifi), 1u) << "one verification read";
    EXPECT_EQ(bench.context.handle, bench.context.usbHandle) << "the device connection stays on USB";
    // Closing the WiFi handle again gives an invalid-handle error, so the step had already closed
    // it. It is zeroed so the bench's destructor does not try a second close.
    EXPECT_EQ(DQM_Close(bench.context.wifiHandle), DQM_ERR_INVALID_HANDLE) << "closed on success";
    bench.context.wifiHandle = 0;

    // The name and password go out as the file has them, line feed and zero padding included.
    const auto& requests = bench.device.traffic.requests();
    // Returns the data of the first write to the address in any request, or an empty string if
    // there is none.
    const auto written = [&](std::uint16_t address) {
        for (const auto& request : requests)
            for (const auto& frame : request.frames)
                if (frame.write && frame.address == address) return std::string(frame.data.begin(), frame.data.end());
        return std::string();
    };
    // The 11 characters of the name and line feed are padded with 39 zeros to a 50-byte field.
    EXPECT_EQ(written(49325), "dqtest-lab\n" + std::string(39, '\0'));
    EXPECT_EQ(written(49350), "lab-pass-1\n" + std::string(39, '\0'));
}

TEST(WifiTest, WithoutTheProOptionNothingIsAsked) {
    NetworkBench bench;
    bench.context.isPro = false;
    // Every exchange is counted before the step, so the later check proves that a non-Pro context
    // causes no traffic at all.
    const std::uint64_t before = bench.device.bus.exchanges();
    EXPECT_EQ(wifiTestStep(&bench.context), 0);
    EXPECT_EQ(bench.context.resultState, Passed);
    EXPECT_STREQ(bench.context.details, "WiFi is Pro only.");
    EXPECT_EQ(bench.device.bus.exchanges(), before);
}

TEST(WifiTest, TheVersionIsComparedInDoublePrecision) {
    // 3.12f passes, while 3.1199f fails although it prints as the same "3.12". The decision is
    // therefore made on the read value and not on its two-decimal text.
    const struct {
        float version;
        ResultState state;
        const char* details;
    } cases[] = {
        {3.10f, Fatal, "WiFi Ver too low: 3.10"},
        {3.1199f, Fatal, "WiFi Ver too low: 3.12"},  // the float nearest 3.1199 lies below it
        {3.12f, Passed, "WiFi Good. Ver: 3.12"},
    };
    for (const auto& c : cases) {
        NetworkBench bench;
        pinF32(bench.device.model, kWifiVersion, c.version);
        wifiTestStep(&bench.context);
        EXPECT_EQ(bench.context.resultState, c.state) << c.version;
        EXPECT_STREQ(bench.context.details, c.details) << c.version;
    }
}

TEST(WifiTest, AssociationIsTriedFiveTimesWithItsWaitsThenFails) {
    const struct {
        const char* what;
        std::function<void(z6::Scenario&)> scenario;
        std::uint32_t pinnedStatus;  // 0xFFFFFFFF: the module's own
        const char* details;
        const char* console;
    } cases[] = {
        {"wrong password", [](z6::Scenario& s) { s.wifi.password = "other"; }, 0xFFFFFFFF,
         "Failed to Associate: 2902", "WiFi Step 1 1 1 1 1"},
        {"never joins", [](z6::Scenario& s) { s.wifi.associates = false; }, 0xFFFFFFFF,
         "Failed to Associate: 2901", "WiFi Step 1 1 1 1 1 2"},
        {"status stuck at 0", {}, 0, "Failed to Associate: 0", "WiFi Step 1 1 1 1 1 2"},
    };
    for (const auto& c : cases) {
        NetworkBench bench(proScenario(c.scenario));
        if (c.pinnedStatus != 0xFFFFFFFF) pinU32(bench.device.model, kWifiStatus, c.pinnedStatus);
        EXPECT_EQ(wifiTestStep(&bench.context), 1) << c.what;
        EXPECT_EQ(bench.context.resultState, Fatal) << c.what;
        EXPECT_STREQ(bench.context.details, c.details) << c.what;
        EXPECT_EQ(bench.device.console.output(), c.console) << c.what;
        EXPECT_EQ(bench.device.traffic.u32Writes(kWifiApply).size(), 5u) << c.what;
        // Five attempts of 30 status polls each.
        EXPECT_EQ(bench.device.traffic.reads(kWifiStatus), 150u) << c.what;
        // Each attempt waits 8 s after the apply and then polls once a second 30 times: 5 × 38000
        // = 190000 ms.
        EXPECT_EQ(bench.elapsedMs(), 5u * (8000 + 30 * 1000)) << c.what;
    }
}

TEST(WifiTest, AJoinedModuleIsPolledNoFurther) {
    // Association finishes at 7 s, before the first poll after the 8 s wait, so one status read
    // finds the module joined.
    NetworkBench bench(proScenario([](z6::Scenario& s) { s.wifi.associationMs = 7000; }));
    wifiTestStep(&bench.context);
    EXPECT_EQ(bench.context.resultState, Passed);
    EXPECT_EQ(bench.device.traffic.reads(kWifiStatus), 1u);
}

TEST(WifiTest, WithDhcpTheStationConnectsToTheAddressTheModuleTook) {
    std::string config = "SSID:dqtest-lab\nPASS:lab-pass-1\nWireless_IP:10.1.1.1\nWireless_SubNet:255.255.255.0\n"
                         "Wireless_Gateway:10.1.1.254\nWireless_DHCP:1\nEthernet_IP:127.0.0.2\nEthernet_DHCP:0\n";
    NetworkBench bench(proScenario([](z6::Scenario& s) { s.wifi.dhcpAddress = 0xC0A80164; }), config);
    FlakyNetwork network(0);
    wifiTestStep(&bench.context);
    EXPECT_EQ(bench.context.resultState, Passed) << bench.context.details;
    EXPECT_EQ(network.addresses, std::vector<std::string>{"192.168.1.100"});
}

TEST(WifiTest, TheStaticAddressOfTheFileIsConnectedTo) {
    // The file's text keeps its line feed; the library takes the address
    // before it.
    NetworkBench bench;
    FlakyNetwork network(0);
    wifiTestStep(&bench.context);
    EXPECT_EQ(network.addresses, std::vector<std::string>{"127.0.0.3"});
}

TEST(WifiTest, AnUnreachableDeviceIsTriedTwentyTimes) {
    const struct {
        int refusals;
        ResultState state;
        const char* details;
    } cases[] = {{19, Passed, "WiFi Good. Ver: 3.12"}, {20, Fatal, "Comm Error: (1227)"}};
    for (const auto& c : cases) {
        NetworkBench bench;
        FlakyNetwork network(c.refusals);
        wifiTestStep(&bench.context);
        EXPECT_EQ(bench.context.resultState, c.state) << c.refusals;
        EXPECT_STREQ(bench.context.details, c.details) << c.refusals;
        // Attempts stop at the first success or at 20, so 19 refusals give 20 addresses, as 20
        // refusals do.
        EXPECT_EQ(network.addresses.size(), static_cast<std::size_t>(std::min(c.refusals + 1, 20))) << c.refusals;
        EXPECT_EQ(bench.countOf(" ."), network.addresses.size()) << c.refusals;
    }
}

// ---- Ethernet test --------------------------------------------------------

TEST(EthernetTest, AGoodPortStreamsAndBecomesTheDeviceConnection) {
    NetworkBench bench;
    EXPECT_EQ(ethernetTestStep(&bench.context), 0);
    EXPECT_EQ(bench.context.resultState, Passed);
    EXPECT_STREQ(bench.context.details, "5000 Stream Scans.");
    EXPECT_EQ(bench.device.console.output(), "Eth Atempts: 1 IP 127.0.0.2\r\nNew Set: 1 2 3 4 S1 S2 S3 S4 5 6 ");
    // On success the step makes the Ethernet connection the device connection and keeps it in
    // ethHandle; a first-try success rewrites no settings.
    EXPECT_NE(bench.context.handle, bench.context.usbHandle);
    EXPECT_EQ(bench.context.ethHandle, bench.context.handle);
    EXPECT_TRUE(bench.device.traffic.u16Writes(kEthernetSwitch).empty());

    // Later steps talk over Ethernet.
    const std::uint64_t usb = bench.over(z6::Interface::Usb);
    float version = 0.0f;
    EXPECT_EQ(readF32(bench.context.handle, kWifiVersion, &version), 0);
    EXPECT_EQ(bench.over(z6::Interface::Usb), usb);
}

TEST(EthernetTest, TheAddressIsShownAndConnectedToAsTheDeviceHoldsIt) {
    // The device's address register is shown and connected to in dotted form: 0xC0A80120 becomes
    // 192.168.1.32.
    NetworkBench bench(proScenario([](z6::Scenario& s) { s.ethernet.address = 0xC0A80120; }));
    FlakyNetwork network(0);
    ethernetTestStep(&bench.context);
    EXPECT_EQ(bench.device.console.output().rfind("Eth Atempts: 1 IP 192.168.1.32\r\n", 0), 0u);
    EXPECT_EQ(network.addresses, std::vector<std::string>{"192.168.1.32"});
}

TEST(EthernetTest, TheSettingsAreRewrittenAfterEveryFifthFailedAttempt) {
    const struct {
        int refusals;
        std::size_t rewrites;
        ResultState state;
    } cases[] = {{4, 0, Passed}, {7, 1, Passed}, {20, 4, Fatal}};
    for (const auto& c : cases) {
        NetworkBench bench;
        const std::int32_t usb = bench.context.handle;
        FlakyNetwork network(c.refusals);
        ethernetTestStep(&bench.context);
        EXPECT_EQ(bench.context.resultState, c.state) << c.refusals;
        EXPECT_EQ(network.addresses.size(), static_cast<std::size_t>(std::min(c.refusals + 1, 20))) << c.refusals;
        std::vector<std::uint16_t> switchWrites;
        // Each rewrite switches the port off and on again, so one pair of writes per rewrite.
        for (std::size_t i = 0; i < c.rewrites; ++i) switchWrites.insert(switchWrites.end(), {0, 1});
        EXPECT_EQ(bench.device.traffic.u16Writes(kEthernetSwitch), switchWrites) << c.refusals;
        EXPECT_EQ(bench.device.traffic.u16Writes(kEthernetDhcp).size(), c.rewrites) << c.refusals;
        if (c.state == Fatal) {
            EXPECT_STREQ(bench.context.details, "Comm Error: (1227)");
            EXPECT_EQ(bench.context.handle, usb);
            // 20 attempts of 1 s and four rewrites of 3 s.
            EXPECT_EQ(bench.elapsedMs(), 20u * 1000 + 4 * 3000);
        }
    }
}

TEST(EthernetTest, TheSettingsWrittenBetweenTheSwitchesFollowEthernetDhcp) {
    const struct {
        const char* value;
        std::uint16_t flag;
    } cases[] = {{"1", 1}, {"0", 0}, {"1.05", 0}, {"1.009", 1}};
    for (const auto& c : cases) {
        const std::string config = "Ethernet_DHCP:" + std::string(c.value) + "\n";
        NetworkBench bench(proScenario(), config);
        // Five refusals force exactly one rewrite before the sixth attempt.
        FlakyNetwork network(5);
        ethernetTestStep(&bench.context);
        const auto& requests = bench.device.traffic.requests();
        // The five settings go out in one request: the flag, 2, 1, 2, 0.
        std::vector<std::uint16_t> settings;
        for (const auto& request : requests) {
            // The settings request is recognised as five frames, the first aimed at the DHCP
            // register.
            if (request.frames.size() != 5 || request.frames[0].address != kEthernetDhcp) continue;
            for (const auto& frame : request.frames) settings.push_back(z6::loadU16(frame.data.data()));
        }
        EXPECT_EQ(settings, (std::vector<std::uint16_t>{c.flag, 2, 1, 2, 0})) << c.value;
    }
}

TEST(EthernetTest, ErasedSettingsAreMendedByTheRewriteAfterAttemptFive) {
    NetworkBench bench(proScenario([](z6::Scenario& s) { s.ethernet.settingsErased = true; }));
    ethernetTestStep(&bench.context);
    EXPECT_EQ(bench.context.resultState, Passed) << bench.context.details;
    // Attempts 1 to 5 fail on the erased settings; after the rewrite, attempt 6 connects.
    EXPECT_NE(bench.device.console.output().find(" 5 IP 127.0.0.2 6 IP 127.0.0.2\r\n"), std::string::npos);
}

TEST(EthernetTest, EachCheckedStreamValueHasItsWindow) {
    const struct {
        std::uint32_t channel;
        float offset;
        const char* details;  // its beginning
    } cases[] = {
        {1, 0.1f, "Bad Value CH0: 0.7"},     // AIN1 above 0.65 V
        {1, -0.02f, "Bad Value CH0: 0.59"},  // and below 0.6 V
        {0, 0.2f, "Bad Value CH1: 3.9"},     // AIN0 above 3.8 V
        {15, 0.05f, "Bad Value CH3: 0.05"},  // AIN15 off ground
        {2, 5.0f, "5000 Stream Scans."},     // AIN2 is streamed, not checked
    };
    for (const auto& c : cases) {
        NetworkBench bench(proScenario([&](z6::Scenario& s) {
            s.faults.streamOffsetChannel = c.channel;
            s.faults.streamOffsetVolts = c.offset;
        }));
        const std::int32_t usb = bench.context.handle;
        // A failed value check still returns 0; the failure shows only in resultState and details.
        EXPECT_EQ(ethernetTestStep(&bench.context), 0);
        EXPECT_EQ(std::string(bench.context.details).rfind(c.details, 0), 0u) << bench.context.details;
        if (c.channel == 2) continue;
        EXPECT_EQ(bench.context.resultState, Fatal);
        // A failed check leaves the device connection on USB and ethHandle at 0.
        EXPECT_EQ(bench.context.handle, usb) << "the device connection stays on USB";
        EXPECT_EQ(bench.context.ethHandle, 0);
        // The connection the step opened, the last handle before this one
        // (the library numbers them in turn), was closed.
        std::int32_t next = 0;
        ASSERT_EQ(DQM_OpenS("DQM_dtZ6", "DQM_ctTCP", "127.0.0.2", &next), DQM_OK);
        EXPECT_EQ(DQM_Close(next - 1), DQM_ERR_INVALID_HANDLE);
        // The probe connection is closed here because the bench's destructor only closes the
        // context's handles.
        DQM_Close(next);
    }
}

TEST(EthernetTest, OnlyScanKOfReadKIsChecked) {
    // AIN1 (volts register 2, the second of each scan) reads 0.62 V but for
    // one sample of the stream, counted from its start: 100 scans a read.
    const struct {
        int scan;
        const char* details;
    } cases[] = {
        {2 * 100 + 2, "Bad Value CH0: 0.660000"},  // scan 2 of read 2
        {49 * 100 + 49, "Bad Value CH0: 0.660000"},  // the last scan checked
        {2 * 100 + 1, "5000 Stream Scans."},
        {2 * 100 + 3, "5000 Stream Scans."},
        {2, "5000 Stream Scans."},  // scan 2 of read 0
        {3 * 100 + 2, "5000 Stream Scans."},
    };
    for (const auto& c : cases) {
        NetworkBench bench;
        // The counter sits behind a shared_ptr so that every copy of the handler counts on the
        // same number.
        auto samples = std::make_shared<int>(0);
        bench.device.model.registers().onRead(2, [samples, scan = c.scan](std::span<std::uint8_t> block) {
            z6::storeF32(block.data(), (*samples)++ == scan ? 0.66f : 0.62f);
            return z6::DeviceError::None;
        });
        EXPECT_EQ(ethernetTestStep(&bench.context), 0) << c.scan;
        EXPECT_STREQ(bench.context.details, c.details) << c.scan;
        EXPECT_EQ(bench.context.resultState, std::string(c.details).rfind("Bad", 0) == 0 ? Fatal : Passed) << c.scan;
    }
}

TEST(EthernetTest, TheRegisterCheckOfAWebPageStation) {
    const struct {
        std::uint32_t interfaceCode;
        ResultState state;
        const char* details;
    } cases[] = {{11, Passed, "Ethernet connection good."}, {12, Fatal, "Could not verify connection."}};
    for (const auto& c : cases) {
        NetworkBench bench(proScenario([&](z6::Scenario& s) { s.ethernet.interfaceCode = c.interfaceCode; }));
        // The web-page station flag replaces the stream with one interface-register check. Code 11
        // passes and 12 fails, and the console stops after marks 10 and 11.
        bench.context.stationFlags = flags::kBase | flags::kWebPageStation;
        EXPECT_EQ(ethernetTestStep(&bench.context), 0);
        EXPECT_EQ(bench.context.resultState, c.state);
        EXPECT_STREQ(bench.context.details, c.details);
        EXPECT_EQ(bench.device.console.output(), "Eth Atempts: 1 IP 127.0.0.2\r\nNew Set: 1 2 3 10 11 ");
        EXPECT_EQ(bench.device.traffic.reads(kInterface), 1u);
        // The only time spent is the 10 s wait before the attempts; the first attempt connects.
        EXPECT_EQ(bench.elapsedMs(), 10000u) << "the wait before the attempts";
        // The Ethernet connection is kept only when the check passes.
        EXPECT_EQ(bench.context.ethHandle != 0, c.state == Passed);
    }
}

TEST(EthernetTest, ALostUsbConnectionEndsTheAttempts) {
    NetworkBench bench;
    // The device's USB link is lost from the first exchange; the step returns 1, and its details
    // start with "Comm Error: (".
    bench.device.unplugAfter(0);
    EXPECT_EQ(ethernetTestStep(&bench.context), 1);
    EXPECT_EQ(bench.context.resultState, Fatal);
    EXPECT_EQ(std::string(bench.context.details).rfind("Comm Error: (", 0), 0u);
}

}  // namespace
