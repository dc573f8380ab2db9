// "Ethernet test": connects to the device over TCP at the address it holds
// for its Ethernet port, checks the link, and on success makes that
// connection the one every later step uses.
#include "device/mbfb.h"
#include "device/registers.h"
#include "platform/clock.h"
#include "sequencer/console_io.h"
#include "sequencer/station_flags.h"
#include "sequencer/step_report.h"
#include "sequencer/steps.h"
#include "steps/network/network_registers.h"
#include "steps/network/station_config.h"
#include "steps/network/stream_check.h"

#include "DaqoraM.h"

namespace {

constexpr std::int32_t kEthernetAddress = 49100;
constexpr std::int32_t kSettingsSwitch = 48003;  // 0 before the settings are written, 1 after
constexpr std::int32_t kDhcpFlag = 49160;
constexpr int kAttempts = 20;
constexpr int kRewriteEvery = 5;  // failed attempts between rewrites of the settings
constexpr std::uint32_t kRegisterCheckWaitMs = 10000;
constexpr std::uint32_t kSettingsWaitMs = 1000;
constexpr std::uint32_t kSwitchWaitMs = 2000;
constexpr std::uint32_t kAttemptWaitMs = 1000;

struct EthernetSettings {
    MbfbOperation settings[5];
    MbfbOperation switchOff{kSettingsSwitch, 1, kMbfbU16, 0.0};
    MbfbOperation switchOn{kSettingsSwitch, 1, kMbfbU16, 1.0};

    explicit EthernetSettings(std::uint16_t dhcp)
        : settings{{kDhcpFlag, 1, kMbfbU16, static_cast<double>(dhcp)},
                   {kDhcpFlag + 1, 1, kMbfbU16, 2.0},
                   {kDhcpFlag + 2, 1, kMbfbU16, 1.0},
                   {kDhcpFlag + 3, 1, kMbfbU16, 2.0},
                   {kDhcpFlag + 4, 1, kMbfbU16, 0.0}} {}

    // The settings written between the switch turned off and on again.
    std::int32_t rewrite(std::int32_t handle) {
        if (const std::int32_t code = mbfbTransact(handle, 1, &switchOff)) return code;
        if (const std::int32_t code = mbfbTransact(handle, 5, settings)) return code;
        platform::sleepMs(kSettingsWaitMs);
        if (const std::int32_t code = mbfbTransact(handle, 1, &switchOn)) return code;
        platform::sleepMs(kSwitchWaitMs);
        return 0;
    }
};

// Connects to the address the device holds, rewriting its settings every
// fifth failure. 0 with the new handle, or the code to report.
std::int32_t connect(TestContext* context, EthernetSettings& writes, std::int32_t& opened) {
    print("Eth Atempts:");
    std::int32_t result = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        print(" %i", attempt);
        std::uint32_t address = 0;
        if (const std::int32_t code = readAddressU32(context->handle, kEthernetAddress, &address)) return code;
        char dotted[text::kScratchSize];
        text::format(dotted, "%hu.%hu.%hu.%hu", static_cast<unsigned short>(address >> 24 & 0xFF),
                     static_cast<unsigned short>(address >> 16 & 0xFF),
                     static_cast<unsigned short>(address >> 8 & 0xFF), static_cast<unsigned short>(address & 0xFF));
        print(" IP ");
        print("%s", dotted);
        result = DQM_OpenS("DQM_dtZ6", "DQM_ctTCP", dotted, &opened);
        if (result == 0) return 0;
        if (attempt % kRewriteEvery == 0) {
            if (const std::int32_t code = writes.rewrite(context->handle)) return code;
        }
        platform::sleepMs(kAttemptWaitMs);
    }
    return result;
}

// A connection the test opened but could not verify is given up, its
// stream stopped, rather than left open for the rest of the run.
void abandon(std::int32_t handle, bool streaming) {
    if (streaming) DQM_eStreamStop(handle);
    DQM_Close(handle);
}

void useForEveryLaterStep(TestContext* context, std::int32_t handle) {
    context->ethHandle = handle;
    context->handle = handle;
}

}  // namespace

std::int32_t ethernetTestStep(TestContext* context) {
    char message[text::kDetailsSize] = {};
    context->resultState = Passed;
    double dhcpValue = 0.0;
    lookUpConfigNumber("Ethernet_DHCP", dhcpValue);
    const std::uint16_t dhcp = dhcpValue > 0.99 && dhcpValue < 1.01 ? 1 : 0;
    const bool registerCheck = (context->stationFlags & flags::kWebPageStation) != 0;
    if (registerCheck) platform::sleepMs(kRegisterCheckWaitMs);

    EthernetSettings writes(dhcp);
    std::int32_t opened = 0;
    if (const std::int32_t code = connect(context, writes, opened)) return failCommError(context, code);

    print("\r\n");
    print("New Set: ");
    print("1 ");
    print("2 ");
    std::uint32_t address = 0;
    if (const std::int32_t code = readAddressU32(opened, kEthernetAddress, &address)) {
        abandon(opened, false);
        return failCommError(context, code);
    }
    print("3 ");

    if (registerCheck) {
        print("10 ");
        MbfbOperation reads[] = {MbfbOperation::read(network::kInterface, 2, kMbfbU32),
                                 MbfbOperation::read(network::kSerialNumber, 2, kMbfbU32)};
        if (const std::int32_t code = mbfbTransact(opened, 2, reads)) {
            abandon(opened, false);
            return failCommError(context, code);
        }
        print("11 ");
        if (reads[0].u32() == network::kEthernetInterface) {
            text::copy(context->details, "Ethernet connection good.");
            useForEveryLaterStep(context, opened);
            return 0;
        }
        abandon(opened, false);
        context->resultState = Fatal;
        text::copy(context->details, "Could not verify connection.");
        return 0;
    }

    print("4 ");
    std::int32_t result = streamCheck(opened, message);
    if (result == kStreamAlreadyRunning) result = 0;
    print("5 ");
    if (result != 0) {
        abandon(opened, true);
        context->resultState = Fatal;
        text::copy(context->details, message);
        return 0;
    }
    print("6 ");
    text::copy(context->details, message);
    useForEveryLaterStep(context, opened);
    return 0;
}
