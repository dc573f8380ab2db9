// The meter driver byte by byte against a scripted COM1 on a virtual clock:
// the Init dialogue and its attempts, configuration, the sample limit, the
// drain, the reading stride and the request time-out.
#include "support/recording_console.h"
#include "support/scoped_clock.h"
#include "support/scripted_serial.h"

#include "meter/meter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::RecordingConsole;
using testing_support::ScopedClock;
using testing_support::ScriptedSerialPorts;

// Drives the Meter class through scripted COM1 ports on a virtual clock, so every write time and
// elapsed duration can be asserted exactly. The fixture owns the clock, a console that records
// what the driver prints, and the scripted ports that share the clock. expectAttempt queues the
// six commands of one Init attempt, and initAndConfigure adds the first configuration string. Each
// test queues its expectations before the call that sends them. The fixture's destructor closes
// any port a Meter left open, so a port kept by one test does not stay open into the next.
constexpr const char* kIdentification = "DQSIM,34401A,0,1-1-1\r\n";
// The reply to CAL:STR?, with its quotes and line end; the Init test compares meter.calString to
// all of it, so the driver stores the reply whole.
constexpr const char* kCalString = "\"CAL 7\"\r\n";

struct MeterFixture : ::testing::Test {
    // Some Meters are never released, so their port would still be open here; the test at 250 also
    // calls closePortsLeftOpen in the middle of a test.
    ~MeterFixture() override { closePortsLeftOpen(); }

    // One Init attempt, the meter answering its two queries with these.
    void expectAttempt(const std::string& identification, const std::string& calString = kCalString) {
        ports.expect("SYST:LOC\n");
        ports.expect("SYST:REM\n");
        ports.expect("*RST\n");
        ports.expect("*CLS\n");
        // The third argument schedules the reply on the virtual clock; the read tests use 400 and
        // see 400 ms pass between READ? and the reading.
        ports.expect("*IDN?\n", identification, 20);
        ports.expect("CAL:STR?\n", calString, 20);
    }
    // A meter found on the first attempt and configured for range 0.
    void initAndConfigure(Meter& meter) {
        expectAttempt(kIdentification);
        ports.expect(meterConfigStrings[0]);
        // An ASSERT inside a helper returns only from the helper, so a failed Init here does not
        // stop the calling test by itself.
        ASSERT_EQ(meter.Init(), 0);
        meter.Config(0);
    }

    // Members are built in declaration order, and ports takes clock.clock, so clock has to stay
    // declared before ports.
    ScopedClock<> clock;
    RecordingConsole console;
    ScriptedSerialPorts ports{clock.clock};
};

TEST_F(MeterFixture, InitFindsTheMeterOnTheFirstAttempt) {
    expectAttempt(kIdentification);
    Meter meter;
    meter.numSamples = 5;
    meter.configured = true;
    EXPECT_EQ(meter.Init(), 0);

    std::vector<std::uint64_t> times;
    for (const auto& write : ports.writes) times.push_back(write.atMs);
    // The gaps between the six writes of one attempt are 500, 200, 400, 500 and 500 ms, and the
    // attempt ends 500 ms after *IDN?... no, after CAL:STR?, giving 2600 ms in all.
    EXPECT_EQ(times, (std::vector<std::uint64_t>{0, 500, 700, 1100, 1600, 2100}));
    EXPECT_EQ(clock.clock.elapsedMs(), 2600u);
    EXPECT_STREQ(meter.idn, kIdentification);
    EXPECT_STREQ(meter.calString, kCalString);
    EXPECT_EQ(meter.numSamples, 1);
    EXPECT_FALSE(meter.configured);
}

TEST_F(MeterFixture, IdentificationOfTenCharactersIsEnoughAndNineIsNot) {
    struct Case {
        std::vector<std::string> replies;  // to *IDN? in each attempt
        std::int32_t result;
    };
    // A reply of ten characters counting the CR LF is accepted and one of nine is not. An empty or
    // short reply costs a further attempt, and after three attempts Init gives up with
    // kNoIdentification.
    const Case cases[] = {
        {{"34401A,0\r\n"}, 0},
        {{"34401A,\r\n", "34401A,\r\n", "34401A,\r\n"}, Meter::kNoIdentification},
        {{"", "", kIdentification}, 0},
        {{"", "", ""}, Meter::kNoIdentification},
    };
    for (const Case& c : cases) {
        // One attempt is queued per reply; in the third case the first two attempts hear nothing
        // and the third is answered.
        for (const std::string& reply : c.replies) expectAttempt(reply);
        // Release runs after Init, so its SYST:LOC is queued after all the attempts.
        ports.expect("SYST:LOC\n");  // Release
        Meter meter;
        const std::uint64_t start = clock.clock.elapsedMs();
        EXPECT_EQ(meter.Init(), c.result) << c.replies.back();
        // Every attempt takes its full 2600 ms whether or not it is answered, so three failed
        // attempts take 7800 ms.
        EXPECT_EQ(clock.clock.elapsedMs() - start, 2600u * c.replies.size());
        meter.Release();
        EXPECT_EQ(meter.port, nullptr);
    }
    // Each of the four Meters was released, and each Release closed its port once.
    EXPECT_EQ(ports.closes, 4);
}

TEST_F(MeterFixture, MissingPortIsReportedOnceAndASecondInitSendsNothing) {
    // The open fails with error code 2, which the driver prints at the end of its message.
    ports.openFailure = 2;
    Meter meter;
    EXPECT_EQ(meter.Init(), Meter::kPortNotOpened);
    EXPECT_EQ(console.output(), "ERROR: Could not open COM1 (char *), 2\r\n");
    // A failed open still leaves a port object behind, holding the invalid handle.
    ASSERT_NE(meter.port, nullptr);
    EXPECT_EQ(meter.port->comHandle, platform::kInvalidSerialHandle);

    // Because the port pointer is already set, this Init and every call after it sends nothing: no
    // second open, no writes and no time on the clock (104 to 106).
    EXPECT_EQ(meter.Init(), 0) << "the port is set, whatever became of it";
    meter.Config(0);
    meter.SetNumSamples(4);
    meter.StartRead();
    meter.Release();
    EXPECT_EQ(ports.opens, 1);
    EXPECT_TRUE(ports.writes.empty());
    EXPECT_EQ(clock.clock.elapsedMs(), 0u);
}

TEST_F(MeterFixture, RefusedSetUpLeavesANullPortThatNeverAnswers) {
    // The port opens but its parameters are refused; the driver keeps the null handle and still
    // runs all three attempts of 2600 ms without any write reaching the port.
    ports.refuseSettings = true;
    Meter meter;
    EXPECT_EQ(meter.Init(), Meter::kNoIdentification);
    EXPECT_EQ(console.output(), "ERROR: Could not set com port parameters");
    EXPECT_EQ(meter.port->comHandle, platform::kNullSerialHandle);
    EXPECT_TRUE(ports.writes.empty()) << "every write to the null handle fails";
    EXPECT_EQ(clock.clock.elapsedMs(), 3u * 2600u);
}

TEST_F(MeterFixture, ConfigSendsTheWholeStringAndTheLastTwoRangesShareIt) {
    // The last two ranges share one string, and every configuration string is 97 characters; the
    // range 0 string is shown in full at 125.
    EXPECT_STREQ(meterConfigStrings[3], meterConfigStrings[2]);
    for (int i = 0; i < kMeterConfigCount; ++i) EXPECT_EQ(std::string(meterConfigStrings[i]).size(), 97u) << i;
    Meter meter;
    initAndConfigure(meter);
    EXPECT_TRUE(meter.configured);
    EXPECT_EQ(ports.writes.back().text,
              ":CONF:VOLT:DC 1.00E+1,1.00E-5;:VOLT:DC:NPLC 100.00;:DET:BAND 3;:ZERO:AUTO OFF;:INP:IMP:AUTO OFF;\n");
}

TEST_F(MeterFixture, SetNumSamplesIsLimitedTo64) {
    Meter meter;
    initAndConfigure(meter);
    // The count goes out as "Trig:Count n" with a line feed.
    ports.expect("Trig:Count 4\n");
    meter.SetNumSamples(4);
    EXPECT_EQ(meter.numSamples, 4);
    EXPECT_EQ(console.output(), "");
    ports.expect("Trig:Count 64\n");
    // 65 is clamped to 64; the driver sends 64 and prints its limit message once.
    meter.SetNumSamples(65);
    EXPECT_EQ(meter.numSamples, 64);
    EXPECT_EQ(console.output(), "From SetNumSamples: Meter class only built to handle 64 samples at a time.\r\n");
}

// EXPECT_EXIT runs the block in a child process. Init alone leaves configured false, and
// SetNumSamples on an unconfigured meter ends that process with status 1.
TEST_F(MeterFixture, SetNumSamplesBeforeConfigEndsTheProgram) {
    EXPECT_EXIT(
        {
            expectAttempt(kIdentification);
            Meter meter;
            meter.Init();
            meter.SetNumSamples(4);
        },
        ::testing::ExitedWithCode(1), "");
}

// Four readings in the meter's format, 16 bytes apart, and the line end.
constexpr const char* kFourReadings = "+7.99987654E+00,-1.20000000E-03,+9.90000000E+37,-7.99912345E+00\r\n";

TEST_F(MeterFixture, ReadingsAreTakenAtTheStrideOnceTheWholeReplyIsWaiting) {
    Meter meter;
    initAndConfigure(meter);
    ports.expect("Trig:Count 4\n");
    meter.SetNumSamples(4);

    // These stale bytes are waiting before the request; StartRead has to drain them so they are
    // not parsed as the first reading.
    ports.arrive("+1.00000000E+00\r\n");  // left over from an earlier request
    const std::string reply = kFourReadings;
    // Only the first 40 of the reply's 65 bytes are delivered at first; the rest arrives at 174.
    ports.expect("READ?\n", reply.substr(0, 40), 400);
    meter.StartRead();
    ports.arrive("");
    double values[4] = {-1, -1, -1, -1};
    int done = 0;
    // Advancing 500 ms lets the 400 ms reply delay pass, so the 40 bytes are waiting when
    // GetReadings looks.
    clock.clock.advanceMs(500);
    meter.GetReadings(values, done);
    EXPECT_EQ(done, 0) << "40 of the 64 bytes are waiting";
    EXPECT_EQ(values[0], -1);

    ports.arrive(reply.substr(40));
    // The reads made so far are cleared so that only the reads that take the reply are checked.
    // With 4 samples, a single read of 65 bytes is expected: 16 bytes per reading plus one.
    ports.readLengths.clear();
    while (done == 0 && clock.clock.elapsedMs() < 60000) meter.GetReadings(values, done);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(meter.requestTimedOut());
    EXPECT_EQ(ports.readLengths, (std::vector<std::uint32_t>{65}));
    EXPECT_EQ(meter.replyCount, 65);
    EXPECT_DOUBLE_EQ(values[0], 7.99987654);
    EXPECT_DOUBLE_EQ(values[1], -1.2e-3);
    // The meter's overload value is parsed as it stands, so only its size is checked.
    EXPECT_GT(values[2], 10.0) << "an overload";
    EXPECT_DOUBLE_EQ(values[3], -7.99912345);
}

TEST_F(MeterFixture, StartReadDrainsStaleBytes) {
    Meter meter;
    initAndConfigure(meter);
    ports.expect("Trig:Count 1\n");
    meter.SetNumSamples(1);
    ports.arrive("+5.00000000E+00\r\n");
    ports.expect("READ?\n", "+2.50000000E+00\r\n", 400);
    meter.StartRead();
    double value = 0;
    int done = 0;
    while (done == 0) meter.GetReadings(&value, done);
    // 2.5 and not the stale 5.0, so StartRead discarded the bytes already waiting.
    EXPECT_DOUBLE_EQ(value, 2.5);
    EXPECT_EQ(clock.clock.elapsedMs() - ports.writes.back().atMs, 400u) << "each idle poll waits a millisecond";
}

TEST_F(MeterFixture, SilentMeterEndsByTheTimeOutWithTheReadingsUntouched) {
    Meter meter;
    initAndConfigure(meter);
    ports.expect("Trig:Count 4\n");
    meter.SetNumSamples(4);
    // Only 20 bytes ever arrive, so GetReadings can only finish through its time-out.
    ports.expect("READ?\n", std::string(kFourReadings).substr(0, 20), 100);  // then nothing more
    meter.StartRead();
    double values[4] = {1, 2, 3, 4};
    int done = 0;
    const std::uint64_t start = clock.clock.elapsedMs();
    while (done == 0 && clock.clock.elapsedMs() - start < 60000) meter.GetReadings(values, done);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(meter.requestTimedOut());
    const std::uint64_t waited = clock.clock.elapsedMs() - start;
    // The request times out between 20 and 22 seconds after the loop started; it sets done to 1
    // and leaves the caller's values as they were.
    EXPECT_GT(waited, 20000u);
    EXPECT_LE(waited, 22000u);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[3], 4);

    // The next request that is answered clears it.
    ports.expect("READ?\n", kFourReadings, 100);
    // StartRead clears the time-out flag at once, before any reply comes in.
    meter.StartRead();
    EXPECT_FALSE(meter.requestTimedOut());
    done = 0;
    while (done == 0) meter.GetReadings(values, done);
    EXPECT_FALSE(meter.requestTimedOut());
    EXPECT_DOUBLE_EQ(values[0], 7.99987654);
}

TEST_F(MeterFixture, ReleaseReturnsToLocalAndClosesThePort) {
    Meter meter;
    initAndConfigure(meter);
    ports.expect("SYST:LOC\n");
    meter.Release();
    // Release sends SYST:LOC, nulls the pointer and closes the port.
    EXPECT_EQ(meter.port, nullptr);
    EXPECT_FALSE(ports.open_);
}

TEST_F(MeterFixture, AMeterNeverReleasedKeepsThePortUntilTheProgramEnds) {
    {
        Meter first;
        initAndConfigure(first);
    }
    // Destroying a Meter without calling Release does not close its port.
    EXPECT_TRUE(ports.open_);
    Meter second;
    // While the first port is still open, the second open fails with the platform's port-in-use
    // code, which the driver prints.
    EXPECT_EQ(second.Init(), Meter::kPortNotOpened);
    EXPECT_EQ(console.output(), "ERROR: Could not open COM1 (char *), " + std::to_string(ports.portInUseCode()) + "\r\n");

    // Closing the leftover port by hand lets the test check the port state afterwards.
    closePortsLeftOpen();
    EXPECT_FALSE(ports.open_);
}

}  // namespace
