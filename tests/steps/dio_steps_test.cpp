// "DIO Jig Test", "DIO Short Test" and "Test DIO Operation": the bytes each
// sends, and what each step reports for good lines, stuck lines and shorts.
#include "support/model_device.h"
#include "support/scoped_clock.h"
#include "support/scripted_device.h"

#include "sequencer/station_flags.h"
#include "sequencer/steps.h"

#include "DaqoraM.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using testing_support::ModelDevice;
using testing_support::ScriptedDevice;

struct Outcome {
    std::int32_t returned;
    ResultState state;
    std::string details;
};

Outcome run(TestFunction step, std::int32_t handle, std::uint32_t stationFlags = 0) {
    TestContext context;
    context.handle = handle;
    context.stationFlags = stationFlags;
    const std::int32_t returned = step(&context);
    return {returned, context.resultState, context.details};
}

// A device out of any jig, with the given line faults.
z6::Scenario withoutJig(std::uint32_t stuckHigh = 0, std::uint32_t stuckLow = 0, std::uint32_t shorted = 0) {
    z6::Scenario scenario;
    scenario.jig.present = false;
    scenario.faults.dioStuckHigh = stuckHigh;
    scenario.faults.dioStuckLow = stuckLow;
    scenario.faults.dioShorted = shorted;
    return scenario;
}

TEST(DioJigTest, OnTheWireTheFirstPatternThatReadsBackWrongIsFatal) {
    ScriptedDevice device;
    // States of ports 1 to 3 (2501-2503), their directions (2601-2603), then
    // the four port states as bytes. Port 0's bytes take no part.
    device.expectFeedback("01 09 C5 01 00 00  01 09 C6 01 00 00  01 09 C7 01 00 00"
                          "01 0A 29 01 00 00  01 0A 2A 01 00 00  01 0A 2B 01 00 00  00 09 C4 04",
                          "AB CD 00 7F 00 0F 00 07");
    device.expectFeedback("01 09 C5 01 00 00  01 09 C6 01 00 00  01 09 C7 01 00 00"
                          "01 0A 29 01 00 15  01 0A 2A 01 00 05  01 0A 2B 01 00 07  00 09 C4 04",
                          "12 34 00 41 00 00 00 00");
    const Outcome got = run(dioJigTestStep, device.handle());
    EXPECT_EQ(got.returned, 0);
    EXPECT_EQ(got.state, Fatal);
    EXPECT_EQ(got.details, "E/C/M 0,2,4 output low: 0x00000041");
}

TEST(DioJigTest, AGoodDeviceInTheJigPassesEveryPatternAndAStuckLineFailsItsFirst) {
    {
        ModelDevice device;
        const Outcome got = run(dioJigTestStep, device.handle);
        EXPECT_EQ(got.state, Passed);
        EXPECT_EQ(got.details, "8 tests passed");
        EXPECT_EQ(device.traffic.requests().size(), 8u);
    }
    ModelDevice device(z6::loadScenario("dio-jig-line-stuck-high"));  // E0, tied to E1 by the jig
    const Outcome got = run(dioJigTestStep, device.handle);
    EXPECT_EQ(got.state, Fatal);
    EXPECT_EQ(got.details, "E/C/M 0,2,4 output low: 0x00000043");
}

TEST(DioShortTest, GoodLinesShortsAndStuckLines) {
    struct Case {
        const char* what;
        z6::Scenario scenario;
        ResultState state;
        const char* details;
    } const cases[] = {
        {"good lines", withoutJig(), Passed, "All tests passed"},
        {"lines 3 and 4 shorted", withoutJig(0, 0, 0x18), Error, "Possible short DIO#: 3, 4"},
        // The all-high check fails first (Fatal); line 0's walk then finds
        // line 9 low with it and has the last word.
        {"line 9 stuck low", withoutJig(0, 0x200), Error, "Possible short DIO#: 0, 9"},
        {"line 9 stuck high", withoutJig(0x200), Error, "DIO# 9 will not go low"},
        {"line 22 stuck high", withoutJig(0x400000), Error, "DIO# 22 will not go low"},
        {"lines 0 and 22 shorted", withoutJig(0, 0, 0x400001), Error, "Possible short DIO#: 0, 22"},
    };
    for (const Case& c : cases) {
        ModelDevice device(c.scenario);
        const Outcome got = run(dioShortTestStep, device.handle);
        EXPECT_EQ(got.returned, 0) << c.what;
        EXPECT_EQ(got.state, c.state) << c.what;
        EXPECT_EQ(got.details, c.details) << c.what;
    }
}

TEST(TestDioOperation, WithTheJigNothingIsSent) {
    ScriptedDevice device;  // any request would fail the test
    const Outcome got = run(testDioOperationStep, device.handle(), flags::kTestJig);
    EXPECT_EQ(got.returned, 0);
    EXPECT_EQ(got.state, Passed);
    EXPECT_EQ(got.details, "Not run with the test jig");
}

TEST(TestDioOperation, GoodPortsPassAndAStuckLineFailsEveryPassOfItsPort) {
    {
        ModelDevice device(withoutJig());
        const Outcome got = run(testDioOperationStep, device.handle);
        EXPECT_EQ(got.state, Passed);
        EXPECT_EQ(got.details, "23 passes of 4 ports passed");
    }
    struct Case {
        const char* what;
        z6::Scenario scenario;
        const char* details;
    } const cases[] = {
        // Line 9 is port 1's line 1: the first step, all lines low, reads it high.
        {"line 9 stuck high", withoutJig(0x200), "Port 1, pass 1, phase 1, step 0: 0x02 expected 0x00"},
        // Line 20 is port 3's line 0, the first the walk drives high alone.
        {"line 20 stuck low", withoutJig(0, 0x100000), "Port 3, pass 1, phase 1, step 1: 0x00 expected 0x01"},
    };
    for (const Case& c : cases) {
        ModelDevice device(c.scenario);
        const Outcome got = run(testDioOperationStep, device.handle);
        EXPECT_EQ(got.returned, 0) << c.what;
        EXPECT_EQ(got.state, Fatal) << c.what;
        EXPECT_EQ(got.details, std::string(c.details) + " (23 of 92 port tests failed)") << c.what;
    }
}

TEST(TestDioOperation, AFailedTransactionEndsThePassesAtOnce) {
    // A device that stopped answering would cost each of the 92 port tests
    // its own time-out: nothing is sent after the first failure.
    ScriptedDevice device;
    // Port 0, all lines outputs and low: write-inhibit, direction, state.
    device.expectFailure(testing_support::feedbackMessage("01 0A 8C 01 00 00  01 0A 28 01 00 FF  01 09 C4 01 00 00"),
                         DQM_ERR_CONNECTION_LOST);
    const Outcome got = run(testDioOperationStep, device.handle());
    EXPECT_EQ(got.returned, 1);
    EXPECT_EQ(got.state, Fatal);
    EXPECT_EQ(got.details, "Comm Error: (" + std::to_string(DQM_ERR_CONNECTION_LOST) + ")");
}

}  // namespace

namespace {

using testing_support::feedbackMessage;

// The frames of a 16-bit write and of the four port states read as bytes.
std::string u16Write(int address, int value) {
    char frame[32];
    std::snprintf(frame, sizeof frame, "01 %02X %02X 01 %02X %02X ", address >> 8, address & 0xFF, value >> 8,
                  value & 0xFF);
    return frame;
}
constexpr const char* kAllInputs = "01 0A 28 04 00 00 00 00 00 00 00 00 ";  // 2600-2603, eight zero bytes
constexpr const char* kReadAllStates = "00 09 C4 04";                         // 2500-2503 as bytes

// The four port states as a read of 2500-2503 returns them: port p's lines
// in byte 2p + 1; the high bytes carry nothing.
std::string statesOf(std::uint32_t lines) {
    char reply[32];
    std::snprintf(reply, sizeof reply, "AA %02X BB %02X CC %02X DD %02X", lines & 0xFF, lines >> 8 & 0xFF,
                  lines >> 16 & 0x0F, lines >> 20 & 0x07);
    return reply;
}

TEST(DioShortTest, OnTheWireAFailedAllHighCheckIsFatalButTheWalkHasTheLastWord) {
    // Line 9 reads low while every line is an input, and behaves in the walk.
    ScriptedDevice device;
    device.expectFeedback(kAllInputs);
    device.expectFeedback(kReadAllStates, statesOf(0x7FFDFF));
    for (int line = 0; line < 23; ++line) {
        // All lines inputs, then line i alone driven low through 2000 + i.
        device.expectFeedback(kAllInputs + u16Write(2000 + line, 0));
        device.expectFeedback(kReadAllStates, statesOf(0x7FFFFFu & ~(1u << line)));
    }
    TestContext context;
    context.handle = device.handle();
    std::string whenTheWalkBegan;
    device.onRequest = [&](int request) {
        if (request == 3) whenTheWalkBegan = context.details;
    };
    EXPECT_EQ(dioShortTestStep(&context), 0);
    EXPECT_EQ(whenTheWalkBegan, "All high: 0x7FFDFF expected 0x7FFFFF");
    EXPECT_EQ(context.resultState, Fatal);
    EXPECT_STREQ(context.details, "All tests passed");
}

TEST(TestDioOperation, OnTheWireAPortTestWalksItsLinesWithTheDirectionSettling2ms) {
    testing_support::ScopedClock<> clock;
    ScriptedDevice device;
    // Port 0: write-inhibit 2700, direction 2600, state 2500.
    const std::string outputsLow = "01 0A 8C 01 00 00  01 0A 28 01 00 FF  01 09 C4 01 00 00";   // Z
    const std::string outputsHigh = "01 0A 8C 01 00 00  01 0A 28 01 00 FF  01 09 C4 01 00 FF";  // Y
    const std::string inputs = "01 0A 8C 01 00 00  01 0A 28 01 00 00  01 09 C4 01 00 00";       // X
    const std::string check = "00 0A 28 01  00 09 C4 01";  // direction, then state
    std::vector<int> checkOfPhase2;  // the request numbers of phase 2's checks
    for (int phase = 1; phase <= 2; ++phase) {
        for (int n = 0; n < 20; ++n) {
            const int k = n % 10;
            const int bit = k == 0 ? 0 : 1 << (k - 1);
            const bool high = n >= 10;
            const int released = ~bit & 0xFF;  // inhibit every line but the walking one
            if (phase == 1) {
                device.expectFeedback(outputsLow);
                device.expectFeedback(high ? outputsHigh : outputsLow);
                device.expectFeedback(u16Write(2700, released) + u16Write(2500, high ? 0x00 : 0xFF));
            } else {
                device.expectFeedback(high ? inputs : outputsLow);
                device.expectFeedback(u16Write(2700, released) + u16Write(2600, high ? 0xFF : 0x00));
                checkOfPhase2.push_back(static_cast<int>(device.pending()) + 1);  // the check, next
            }
            const int state = (high ? ~bit : bit) & 0xFF;
            char reply[16];
            std::snprintf(reply, sizeof reply, "00 FF 00 %02X", state);
            device.expectFeedback(check, reply);
        }
    }
    // Port 1's first write set fails: the step ends there.
    device.expectFailure(feedbackMessage("01 0A 8D 01 00 00  01 0A 29 01 00 FF  01 09 C5 01 00 00"),
                         DQM_ERR_CONNECTION_LOST);

    std::vector<std::uint64_t> at;  // the clock as each request arrived
    device.onRequest = [&](int) { at.push_back(clock.clock.elapsedMs()); };
    TestContext context;
    context.handle = device.handle();
    EXPECT_EQ(testDioOperationStep(&context), 1);
    EXPECT_STREQ(context.details, ("Comm Error: (" + std::to_string(DQM_ERR_CONNECTION_LOST) + ")").c_str());
    ASSERT_EQ(at.size(), 141u);
    for (const int request : checkOfPhase2) {
        EXPECT_EQ(at[request - 1] - at[request - 2], 2u) << "request " << request;
    }
    EXPECT_EQ(clock.clock.elapsedMs(), 20u * 2) << "no other waits";
}

}  // namespace
