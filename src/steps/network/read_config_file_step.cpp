// "Read Config File": loads the station configuration and checks that every
// key the network tests need is there.
#include "sequencer/steps.h"
#include "steps/network/station_config.h"

namespace {

// In the order they are checked; only the first missing one is named.
constexpr const char* kRequiredKeys[] = {
    "SSID",          "PASS",        "Wireless_IP",   "Wireless_SubNet", "Wireless_Gateway",
    "Wireless_DHCP", "Ethernet_IP", "Ethernet_DHCP",
};

}  // namespace

std::int32_t readConfigFileStep(TestContext* context) {
    context->resultState = Passed;
    std::int32_t lines = 0;
    if (loadConfig(lines) != 0) {
        context->resultState = Fatal;
        text::copy(context->details, "Could not read ConfigFile");
        return 0;
    }
    for (const char* key : kRequiredKeys) {
        double value = 0.0;
        if (lookUpConfigNumber(key, value) != 0) {
            context->resultState = Fatal;
            text::copy(context->details, "Config field ");
            text::append(context->details, key);
            text::append(context->details, " not found.");
            return 1;
        }
    }
    // The second field is a 64-bit zero.
    text::format(context->details, "Entries Found: %i, %llX", lines, 0ULL);
    return 0;
}
