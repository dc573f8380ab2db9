// "WiFi Test": writes the station's network into a Pro device's WiFi module
// over the device connection, waits for it to associate, then connects to
// the device over WiFi and reads registers through that connection.
#include "device/mbfb.h"
#include "device/registers.h"
#include "platform/clock.h"
#include "sequencer/console_io.h"
#include "sequencer/step_report.h"
#include "sequencer/steps.h"
#include "steps/network/network_registers.h"
#include "steps/network/station_config.h"

#include "DaqoraM.h"

namespace {

// writeText sends kTextRegisters registers starting at these addresses from the config text buffer
// as it stands.
constexpr std::int32_t kNetworkName = 49325;      // 25 registers: the first 50 bytes of the name
constexpr std::int32_t kNetworkPassword = 49350;  // 25 registers, likewise
constexpr std::int32_t kTextRegisters = 25;
constexpr std::int32_t kStaticAddress = 49250;
constexpr std::int32_t kSubnetMask = 49252;
constexpr std::int32_t kGateway = 49254;
constexpr std::int32_t kDhcpSwitch = 49260;
constexpr std::int32_t kApply = 49400;
constexpr std::int32_t kAssociationStatus = 49450;
constexpr std::int32_t kObtainedAddress = 49200;
constexpr std::int32_t kLinkCheck = 28;

// Values read from kAssociationStatus: kAssociated ends the polling, and kWrongPassword fails the
// step before the " 2" mark.
constexpr std::uint32_t kAssociated = 2900;
constexpr std::uint32_t kWrongPassword = 2902;

// Association takes up to 5 attempts of an 8 s wait plus up to 30 one-second polls, about 5 × 38 =
// 190 s before the step gives up.
constexpr int kAssociationAttempts = 5;
constexpr std::uint32_t kAssociationWaitMs = 8000;
constexpr int kStatusPolls = 30;
constexpr std::uint32_t kStatusPollMs = 1000;
// Opening takes up to 20 tries with 1 s before each, and verifying takes up to 20 transactions
// with 100 ms after each.
constexpr int kConnectAttempts = 20;
constexpr std::uint32_t kConnectWaitMs = 1000;
constexpr int kVerifyAttempts = 20;
constexpr std::uint32_t kVerifyWaitMs = 100;
constexpr std::uint32_t kCloseWaitMs = 1000;

struct WifiInputs {
    char name[kConfigTextSize] = {};
    char password[kConfigTextSize] = {};
    char connectAddress[kConfigTextSize] = {};  // as the file gives it, line feed included
    std::uint32_t staticAddress = 0;
    std::uint32_t subnetMask = 0;
    std::uint32_t gateway = 0;
    double dhcp = 0.0;
};

// Missing entries leave empty texts and zero values.
WifiInputs fetchInputs() {
    WifiInputs in;
    lookUpConfigText("SSID", in.name);
    lookUpConfigText("PASS", in.password);
    lookUpConfigText("Wireless_IP", in.connectAddress);
    double value = 0.0;
    // The same Wireless_IP entry is used twice: as text to open the connection, and as a number
    // passed through truncateToU32 for the static address written to the module.
    if (lookUpConfigNumber("Wireless_IP", value) == 0) in.staticAddress = truncateToU32(value);
    value = 0.0;
    if (lookUpConfigNumber("Wireless_SubNet", value) == 0) in.subnetMask = truncateToU32(value);
    value = 0.0;
    if (lookUpConfigNumber("Wireless_Gateway", value) == 0) in.gateway = truncateToU32(value);
    // The lookup's result is ignored here, so a missing entry leaves 0.0, and any nonzero value
    // later selects the DHCP path.
    lookUpConfigNumber("Wireless_DHCP", in.dhcp);
    return in;
}

// Fatal, with message and the version as " %0.2f".
std::int32_t failVersion(TestContext* context, const char* message, float version) {
    // Used both for the version read over the device connection and for the version read over
    // WiFi.
    context->resultState = Fatal;
    text::copy(context->details, message);
    text::appendFormat(context->details, " %0.2f", static_cast<double>(version));
    return 1;
}

std::int32_t failToAssociate(TestContext* context, std::uint32_t status) {
    context->resultState = Fatal;
    // For example, status 2902 gives "Failed to Associate: 2902".
    text::copy(context->details, "Failed to Associate: ");
    text::appendFormat(context->details, "%i", static_cast<int>(status));
    return 1;
}

std::int32_t writeText(std::int32_t handle, std::int32_t address, const char (&text)[kConfigTextSize]) {
    MbfbOperation op(address, kTextRegisters, reinterpret_cast<const std::uint8_t*>(text));
    return mbfbTransact(handle, 1, &op);
}

std::int32_t readU32(std::int32_t handle, std::int32_t address, std::uint32_t& value) {
    // value is written only when the transaction succeeds, so on error the caller's status keeps
    // its previous reading.
    MbfbOperation op = MbfbOperation::read(address, 2, kMbfbU32);
    const std::int32_t code = mbfbTransact(handle, 1, &op);
    if (code == 0) value = op.u32();
    return code;
}

// One attempt: the settings written and applied, then the status polled
// until it reads associated. Returns a transaction's error, else 0.
std::int32_t associate(std::int32_t handle, const WifiInputs& in, std::uint32_t& status) {
    // The name and password go in their own transactions before the settings, and the first
    // transaction error is returned as it stands.
    if (const std::int32_t code = writeText(handle, kNetworkName, in.name)) return code;
    if (const std::int32_t code = writeText(handle, kNetworkPassword, in.password)) return code;
    // kApply is the last of the five operations in the single settings transaction.
    MbfbOperation settings[] = {
        {kStaticAddress, 2, kMbfbU32, static_cast<double>(in.staticAddress)},
        {kSubnetMask, 2, kMbfbU32, static_cast<double>(in.subnetMask)},
        {kGateway, 2, kMbfbU32, static_cast<double>(in.gateway)},
        {kDhcpSwitch, 1, kMbfbU16, static_cast<double>(static_cast<std::uint16_t>(truncateToU32(in.dhcp)))},
        {kApply, 2, kMbfbU32, 1.0},
    };
    if (const std::int32_t code = mbfbTransact(handle, 5, settings)) return code;
    // The first status read waits 8 s after applying, and each poll waits another second.
    platform::sleepMs(kAssociationWaitMs);
    print(" 1");
    for (int poll = 0; poll < kStatusPolls; ++poll) {
        platform::sleepMs(kStatusPollMs);
        if (const std::int32_t code = readU32(handle, kAssociationStatus, status)) return code;
        // When 30 polls pass without association, the last status read is handed back through
        // status with a return of 0, and the caller decides.
        if (status == kAssociated) break;
    }
    return 0;
}

}  // namespace

std::int32_t wifiTestStep(TestContext* context) {
    context->resultState = Passed;
    // A non-Pro device passes with a note and talks to nothing.
    if (!context->isPro) {
        text::copy(context->details, "WiFi is Pro only.");
        return 0;
    }
    WifiInputs in = fetchInputs();

    float version = 0.0f;
    if (const std::int32_t code = readF32(context->handle, network::kWifiVersion, &version))
        return failCommError(context, code);
    // The firmware version is checked before any WiFi setting is written.
    if (static_cast<double>(version) < network::kMinimumWifiVersion)
        return failVersion(context, "WiFi Ver too low:", version);

    print("WiFi Step");
    std::uint32_t status = 0;
    // Each attempt rewrites and reapplies every setting, and a transaction error ends the step at
    // once.
    for (int attempts = 0; attempts < kAssociationAttempts; ++attempts) {
        if (const std::int32_t code = associate(context->handle, in, status)) return failCommError(context, code);
        if (status == kAssociated) break;
    }
    if (status == kWrongPassword) return failToAssociate(context, status);
    print(" 2");
    // Any status other than kAssociated still left after the attempts fails here, after the " 2"
    // mark.
    if (status != kAssociated) return failToAssociate(context, status);

    print(" 3");
    for (int attempt = 1;; ++attempt) {
        print(" .");
        if (in.dhcp != 0.0) {
            std::uint32_t obtained = 0;
            if (const std::int32_t code = readU32(context->handle, kObtainedAddress, obtained))
                return failCommError(context, code);
            text::format(in.connectAddress, "%i.%i.%i.%i", static_cast<int>(obtained >> 24 & 0xFF),
                         static_cast<int>(obtained >> 16 & 0xFF), static_cast<int>(obtained >> 8 & 0xFF),
                         static_cast<int>(obtained & 0xFF));
        }
        platform::sleepMs(kConnectWaitMs);
        // On success the new connection's handle is kept in context->wifiHandle for the reads
        // below.
        const std::int32_t opened = DQM_OpenS("DQM_dtZ6", "DQM_ctTCP", in.connectAddress, &context->wifiHandle);
        if (opened == 0) break;
        // Only kNotReachable is retried; any other error, or an unreachable result on the 20th
        // try, fails the step with that code.
        if (opened != network::kNotReachable || attempt == kConnectAttempts) return failCommError(context, opened);
    }

    print(" 4");
    MbfbOperation reads[3];
    std::int32_t code = 0;
    // The three read operations are built again before each try, and the 100 ms sleep follows
    // every transaction, the successful one included.
    for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
        reads[0] = MbfbOperation::read(kLinkCheck, 2, kMbfbF32);
        reads[1] = MbfbOperation::read(network::kWifiVersion, 2, kMbfbF32);
        reads[2] = MbfbOperation::read(network::kInterface, 2, kMbfbU32);
        code = mbfbTransact(context->wifiHandle, 3, reads);
        platform::sleepMs(kVerifyWaitMs);
        if (code == 0) break;
    }
    // code holds the last try's result, so it is nonzero only when all 20 failed.
    if (code != 0) return failCommError(context, code);

    const float versionOverWifi = reads[1].f32();
    // A reply whose interface register is not kWifiInterface fails the step, and the version read
    // over WiFi is added to the text.
    if (reads[2].u32() != network::kWifiInterface)
        return failVersion(context, "Failed to connect to WiFi.", versionOverWifi);
    if (static_cast<double>(versionOverWifi) < network::kMinimumWifiVersion)
        return failVersion(context, "WiFi Ver too low:", versionOverWifi);
    text::copy(context->details, "WiFi Good. Ver:");
    text::appendFormat(context->details, " %0.2f", static_cast<double>(versionOverWifi));
    print(" 5");
    print(" 6");
    // The step waits 1 s after the verdict is written, then closes the WiFi connection and prints
    // the remaining marks.
    platform::sleepMs(kCloseWaitMs);
    print(" 7");
    DQM_Close(context->wifiHandle);
    print(" 8\r\n");
    return 0;
}
