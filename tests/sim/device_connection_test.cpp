// A connection to a Z6 as the device sees it: stream control and the pacing
// of stream data.
#include "platform/virtual_clock.h"
#include "z6/device_connection.h"
#include "z6/scenario.h"
#include "z6/z6_model.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace {

// Replays fuzz/corpus/z6sim_framing/finding-slow-stream (fuzz/targets/z6sim_framing.cpp): a
// stream started at the smallest rate a float holds is due so late that the milliseconds until
// then overflowed an int (undefined behaviour; z6sim polls with that time-out).
TEST(DeviceConnection, AStreamTooSlowToCountInMillisecondsIsDueAsLateAsAnIntGoes) {
    platform::VirtualClock clock;
    z6::Z6Model model(z6::Scenario{}, clock);
    z6::DeviceConnection connection(model, z6::Interface::Usb);
    // Start: 1 (the float 1.4e-45 scans a second), one address, the serial number register.
    const std::vector<std::uint8_t> start = {0, 1, 0, 0, 0, 11, 0, 100, 1, 0, 0, 0, 1, 0, 1, 0xEA, 0x7C};
    const std::vector<std::uint8_t> reply = connection.handle(start.data(), start.size());
    ASSERT_EQ(reply.size(), 13u);
    EXPECT_EQ(reply[7], 100);
    ASSERT_TRUE(connection.streaming());
    EXPECT_EQ(connection.msUntilDue(), INT_MAX);
    clock.advanceMs(1000000);
    EXPECT_TRUE(connection.takeDue().empty());
    EXPECT_EQ(connection.msUntilDue(), INT_MAX);
}

}  // namespace
