// The Z6's WiFi module and Ethernet port: joining a network, where the
// device accepts TCP and when, the Ethernet settings and switch, and the
// interface register that tells a connection which way it came in.
#include "sim_support.h"

#include "z6/z6_registers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

using sim_test::Feedback;
using sim_test::feedbackReply;

constexpr std::uint32_t kStatic = 0x7F00000A;  // 127.0.0.10
constexpr std::uint32_t kDhcp = 0x7F000003;

std::vector<std::uint8_t> text50(const std::string& text) {
    std::vector<std::uint8_t> bytes(50, 0);
    std::copy(text.begin(), text.end(), bytes.begin());
    return bytes;
}

// Writes what the station writes to join, in its two text requests and one
// of settings.
void join(z6::Z6Model& model, const std::string& name, const std::string& password, bool dhcp) {
    sim_test::send(model, Feedback().write(49325, text50(name)).bytes());
    sim_test::send(model, Feedback().write(49350, text50(password)).bytes());
    sim_test::send(model, Feedback()
                              .writeU32(49250, kStatic)
                              .writeU32(49252, 0xFF000000)
                              .writeU32(49254, 0x7F000001)
                              .writeU16(49260, dhcp ? 1 : 0)
                              .writeU32(49400, 1)
                              .bytes());
}

std::string status(z6::Z6Model& model) { return sim_test::send(model, Feedback().read(49450, 2).bytes()); }

std::string u32Reply(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", value >> 24, value >> 16 & 0xFF, value >> 8 & 0xFF,
                  value & 0xFF);
    return feedbackReply(text);
}

TEST(Z6Wifi, TheModuleJoinsWithTheTextsUpToTheirLineFeedAfterItsDelay) {
    const struct {
        const char* what;
        std::string name;
        std::string password;
        bool dhcp;
        std::uint32_t status;
        std::optional<std::uint32_t> address;
    } cases[] = {
        {"static address", "dqtest-lab\n", "lab-pass-1\n", false, 2900, kStatic},
        {"by DHCP", "dqtest-lab", "lab-pass-1", true, 2900, kDhcp},
        {"wrong password", "dqtest-lab\n", "lab-pass-2\n", false, 2902, std::nullopt},
        {"no such network", "other-lab\n", "lab-pass-1\n", false, 2903, std::nullopt},
        {"password with more after its line feed", "dqtest-lab\n", "lab-pass-1\nxyz", false, 2900, kStatic},
    };
    for (const auto& c : cases) {
        platform::VirtualClock clock;
        z6::Z6Model model(z6::Scenario{}, clock);
        EXPECT_EQ(status(model), u32Reply(0)) << c.what << ": idle before any request";
        join(model, c.name, c.password, c.dhcp);
        clock.sleepMs(8499);
        EXPECT_EQ(status(model), u32Reply(2901)) << c.what;
        EXPECT_EQ(model.tcpAddress(z6::Interface::Wifi), std::nullopt) << c.what;
        clock.sleepMs(1);
        EXPECT_EQ(status(model), u32Reply(c.status)) << c.what;
        EXPECT_EQ(model.tcpAddress(z6::Interface::Wifi), c.address) << c.what;
        EXPECT_EQ(sim_test::send(model, Feedback().read(49200, 2).bytes()), u32Reply(c.address.value_or(0)))
            << c.what;
    }
}

TEST(Z6Wifi, TheEndpointMayComeLaterAndARestartJoinsAgain) {
    platform::VirtualClock clock;
    z6::Scenario scenario;
    scenario.wifi.endpointDelayMs = 3000;
    z6::Z6Model model(scenario, clock);
    join(model, "dqtest-lab\n", "lab-pass-1\n", false);
    clock.sleepMs(8500);
    EXPECT_EQ(status(model), u32Reply(2900));
    EXPECT_EQ(model.tcpAddress(z6::Interface::Wifi), std::nullopt);
    EXPECT_EQ(model.msUntilNetworkChange(), 3000);
    clock.sleepMs(3000);
    EXPECT_EQ(model.tcpAddress(z6::Interface::Wifi), kStatic);
    EXPECT_EQ(model.msUntilNetworkChange(), -1);

    // A second request drops the connections of the first join.
    const std::uint64_t drops = model.drops(z6::Interface::Wifi);
    join(model, "dqtest-lab\n", "lab-pass-1\n", false);
    EXPECT_EQ(model.drops(z6::Interface::Wifi), drops + 1);
    EXPECT_EQ(model.tcpAddress(z6::Interface::Wifi), std::nullopt);
}

TEST(Z6Wifi, AModuleThatNeverJoinsStaysAssociating) {
    platform::VirtualClock clock;
    z6::Scenario scenario;
    scenario.wifi.associates = false;
    z6::Z6Model model(scenario, clock);
    join(model, "dqtest-lab\n", "lab-pass-1\n", false);
    clock.sleepMs(600000);
    EXPECT_EQ(status(model), u32Reply(2901));
    EXPECT_EQ(model.msUntilNetworkChange(), -1);
}

TEST(Z6Ethernet, ThePortAnswersAtItsAddressAndItsSwitchTakesItDownAndUp) {
    platform::VirtualClock clock;
    z6::Z6Model model(z6::Scenario{}, clock);
    EXPECT_EQ(model.tcpAddress(z6::Interface::Ethernet), 0x7F000002u);
    EXPECT_EQ(sim_test::send(model, Feedback().read(49100, 2).bytes()), u32Reply(0x7F000002));

    EXPECT_EQ(sim_test::send(model, Feedback().writeU16(48003, 0).bytes()), feedbackReply(""));
    EXPECT_EQ(model.tcpAddress(z6::Interface::Ethernet), std::nullopt);
    EXPECT_EQ(model.drops(z6::Interface::Ethernet), 1u);
    sim_test::send(model, Feedback().writeU16(48003, 1).bytes());
    EXPECT_EQ(model.tcpAddress(z6::Interface::Ethernet), 0x7F000002u);
}

TEST(Z6Ethernet, ErasedSettingsKeepThePortDownUntilRewrittenAndSwitched) {
    platform::VirtualClock clock;
    z6::Scenario scenario;
    scenario.ethernet.settingsErased = true;
    z6::Z6Model model(scenario, clock);
    EXPECT_EQ(model.tcpAddress(z6::Interface::Ethernet), std::nullopt);
    EXPECT_EQ(sim_test::send(model, Feedback().read(49160, 5).bytes()),
              feedbackReply("FF FF FF FF FF FF FF FF FF FF"));

    // Written while the port runs: they wait for the next start.
    const auto settings = Feedback()
                              .writeU16(49160, 0)
                              .writeU16(49161, 2)
                              .writeU16(49162, 1)
                              .writeU16(49163, 2)
                              .writeU16(49164, 0)
                              .bytes();
    sim_test::send(model, settings);
    EXPECT_EQ(model.tcpAddress(z6::Interface::Ethernet), std::nullopt);
    sim_test::send(model, Feedback().writeU16(48003, 0).bytes());
    sim_test::send(model, Feedback().writeU16(48003, 1).bytes());
    EXPECT_EQ(model.tcpAddress(z6::Interface::Ethernet), 0x7F000002u);
}

TEST(Z6Interfaces, TheInterfaceRegisterTellsWhichWayARequestCameIn) {
    platform::VirtualClock clock;
    z6::Scenario scenario;
    scenario.ethernet.interfaceCode = 21;
    z6::Z6Model model(scenario, clock);
    const std::vector<std::uint8_t> request = Feedback().read(49600, 2).bytes();
    const struct {
        z6::Interface from;
        std::uint32_t code;
    } cases[] = {{z6::Interface::Usb, 10}, {z6::Interface::Ethernet, 21}, {z6::Interface::Wifi, 12}};
    for (const auto& c : cases) {
        EXPECT_EQ(sim_test::hexText(model.handleRequest(request.data(), request.size(), c.from)), u32Reply(c.code))
            << z6::interfaceName(c.from);
    }
}

}  // namespace
