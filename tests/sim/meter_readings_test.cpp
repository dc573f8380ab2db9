// The bench meter's readings: their format and stride, when they come,
// their value, over-range, noise, and the faults a scenario gives a meter.
#include "meter_bench.h"

#include "meter/reading_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

using sim_test::kStationConfigs;
using sim_test::MeterBench;
using sim_test::noiselessMeter;

// The values of a reply, read as the station reads them: reading i from
// byte 16 i on.
std::vector<double> values(const std::string& reply, std::size_t count) {
    std::vector<double> result;
    for (std::size_t i = 0; i < count && 16 * i < reply.size(); ++i) {
        result.push_back(std::strtod(reply.c_str() + 16 * i, nullptr));
    }
    return result;
}

TEST(MeterReadings, NumbersAreFifteenCharactersWithEightDecimalsAndTwoExponentDigits) {
    struct Case {
        double value;
        const char* text;
    } const cases[] = {
        {7.99987654, "+7.99987654E+00"}, {-1.2e-3, "-1.20000000E-03"},  {0.0, "+0.00000000E+00"},
        {-0.0, "+0.00000000E+00"},       {123.456, "+1.23456000E+02"},  {9.9e37, "+9.90000000E+37"},
        {-9.9e37, "-9.90000000E+37"},    {1e-120, "+0.00000000E+00"},   {-3e150, "-9.90000000E+37"},
        {9.999999999e99, "+9.90000000E+37"},
    };
    for (const Case& c : cases) EXPECT_EQ(metersim::formatReading(c.value), c.text) << c.value;
}

TEST(MeterReadings, AReadReplyHoldsTheReadingsAtAStrideOfSixteenEndingInCrLf) {
    MeterBench bench;
    bench.inputVolts = -0.0123456;
    bench.send(kStationConfigs[1]);
    bench.send("Trig:Count 4\n");
    const std::string reply = bench.send("READ?\n", 5000);
    ASSERT_EQ(reply.size(), 16u * 4 + 1) << reply;
    const std::regex reading("[+-][0-9]\\.[0-9]{8}E[+-][0-9]{2}");
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::regex_match(reply.substr(16 * i, 15), reading)) << reply;
        EXPECT_EQ(reply.substr(16 * i + 15, 1), i < 3 ? "," : "\r") << reply;
    }
    EXPECT_EQ(reply.substr(64), "\n");
    EXPECT_EQ(reply.substr(0, 15), "-1.23460000E-02") << "quantised to 1 uV";
}

TEST(MeterReadings, EachReadingComesOneReadingTimeAfterTheLastAndNeverBeforeTheLatency) {
    MeterBench bench;
    bench.send(kStationConfigs[0]);
    bench.send("TRIG:COUN 3\n");
    // NPLC 100 at 50 Hz, scaled by 0.2: 400 ms a reading.
    ASSERT_EQ(metersim::readingMs(100.0), 400.0);
    EXPECT_EQ(bench.send("READ?\n", 0), "");
    EXPECT_EQ(bench.meter.nextOutputInMs(), metersim::kReplyLatencyMs + 400u);
    std::vector<std::size_t> sentBy;  // bytes sent by each 10 ms
    for (int step = 0; step < 130; ++step) {
        bench.clock.advanceMs(10);
        sentBy.push_back(bench.meter.takeOutput().size());
    }
    // Reading i leaves at 20 + 400 (i + 1) ms.
    for (const int atMs : {420, 820, 1220}) {
        EXPECT_EQ(sentBy[static_cast<std::size_t>(atMs / 10 - 2)], 0u) << atMs;
        EXPECT_GT(sentBy[static_cast<std::size_t>(atMs / 10 - 1)], 0u) << atMs;
    }
    EXPECT_EQ(bench.meter.nextOutputInMs(), std::nullopt) << "all sent";

    // At the default 10 NPLC, 40 ms each.
    bench.send("*RST\n");
    EXPECT_EQ(bench.send("READ?\n", 59), "");
    EXPECT_EQ(bench.send("", 1).size(), 17u);
}

TEST(MeterReadings, RepliesComeAfterTheLatencyAndWellWithinTheStationsWaits) {
    MeterBench bench;
    EXPECT_EQ(bench.send("*IDN?\n", metersim::kReplyLatencyMs - 1), "") << "the drain after a command finds nothing";
    EXPECT_EQ(bench.send("", 1), "DQSIM,34401A,0,1-1-1\r\n");
    static_assert(metersim::kReplyLatencyMs < 500 / 4);
}

TEST(MeterReadings, ReadingsAreTheInputSampledWhenTakenAndOverRangeReadsOverload) {
    struct Case {
        int config;
        double volts;
        const char* reading;
    } const cases[] = {
        {0, 7.9999876, "+7.99999000E+00"},  {0, 12.0, "+1.20000000E+01"},  {0, 12.01, "+9.90000000E+37"},
        {0, -12.01, "-9.90000000E+37"},     {1, 0.8000004, "+8.00000000E-01"}, {1, 1.21, "+9.90000000E+37"},
        {2, 0.0776043, "+7.76043000E-02"},  {2, 0.00776, "+7.76000000E-03"}, {2, -0.121, "-9.90000000E+37"},
    };
    for (const Case& c : cases) {
        MeterBench bench;
        bench.send(kStationConfigs[c.config]);
        bench.inputVolts = c.volts;
        EXPECT_EQ(bench.send("READ?\n", 1000), std::string(c.reading) + "\r\n") << c.volts;
    }

    MeterBench bench;
    bench.send(kStationConfigs[0]);
    bench.send("TRIG:COUN 2\n");
    bench.inputVolts = 1.0;
    bench.send("READ?\n", 500);
    bench.inputVolts = 2.0;  // changes before the second reading is taken
    EXPECT_EQ(bench.send("", 500), "+2.00000000E+00\r\n");
}

TEST(MeterReadings, ANewCommandInterruptsTheReadingsStillToComeAndQueuesAnError) {
    MeterBench bench;
    bench.send(kStationConfigs[0]);
    bench.send("TRIG:COUN 4\n");
    EXPECT_EQ(bench.send("READ?\n", 500), "+0.00000000E+00,");
    EXPECT_EQ(bench.send("*IDN?\n", 2000), "DQSIM,34401A,0,1-1-1\r\n") << "no more readings";
    EXPECT_EQ(bench.send("SYST:ERR?\n"), "-410,\"Query INTERRUPTED\"\r\n");
}

TEST(MeterReadings, NoiseHasItsStandardDeviationAndTheSameSeedGivesTheSameReadings) {
    const auto readings = [](float sigma, std::uint32_t seed) {
        z6::MeterSettings settings;
        settings.noiseVolts = sigma;
        settings.noiseSeed = seed;
        MeterBench bench(settings);
        bench.send(kStationConfigs[0]);
        bench.send("VOLT:NPLC 0.02;:TRIG:COUN 400\n");
        bench.inputVolts = 5.0;
        return values(bench.send("READ?\n", 1000), 400);
    };
    const std::vector<double> first = readings(1e-4f, 7);
    ASSERT_EQ(first.size(), 400u);
    double sum = 0.0;
    double squares = 0.0;
    for (double v : first) {
        sum += v - 5.0;
        squares += (v - 5.0) * (v - 5.0);
    }
    const double mean = sum / 400.0;
    EXPECT_NEAR(mean, 0.0, 2e-5);
    EXPECT_NEAR(std::sqrt(squares / 400.0 - mean * mean), 1e-4, 1e-5);
    EXPECT_EQ(readings(1e-4f, 7), first);
    EXPECT_NE(readings(1e-4f, 8), first);
}

TEST(MeterReadings, EachFaultOfTheScenarioShowsOnTheLine) {
    z6::MeterSettings silent = noiselessMeter();
    silent.answers = false;
    MeterBench mute(silent);
    EXPECT_EQ(mute.initAttempt(), "");
    mute.send(kStationConfigs[0]);
    EXPECT_EQ(mute.send("READ?\n", 5000), "");
    EXPECT_EQ(mute.meter.nextOutputInMs(), std::nullopt);

    z6::MeterSettings late = noiselessMeter();
    late.ignoredIdentifications = 2;
    MeterBench starting(late);
    EXPECT_EQ(starting.initAttempt(), "");
    EXPECT_EQ(starting.initAttempt(), "");
    EXPECT_EQ(starting.initAttempt(), "DQSIM,34401A,0,1-1-1\r\n") << "up at its third identification query";
    EXPECT_FALSE(starting.meter.remote()) << "what came before it was up went unnoticed";

    z6::MeterSettings offset = noiselessMeter();
    offset.inputOffsetVolts = 0.5f;
    MeterBench elsewhere(offset);
    elsewhere.send(kStationConfigs[1]);
    EXPECT_EQ(elsewhere.send("READ?\n", 1000), "+5.00000000E-01\r\n");
}

TEST(MeterReadings, AMeterThatFallsSilentStopsInTheMiddleOfARequestAndStaysSilent) {
    z6::MeterSettings settings = noiselessMeter();
    settings.readingsBeforeSilence = 6;
    MeterBench bench(settings);
    bench.send(kStationConfigs[0]);
    bench.send("TRIG:COUN 4\n");
    EXPECT_EQ(bench.send("READ?\n", 2000).size(), 65u);
    EXPECT_EQ(bench.send("READ?\n", 2000), "+0.00000000E+00,+0.00000000E+00,");
    EXPECT_EQ(bench.meter.nextOutputInMs(), std::nullopt);
    EXPECT_EQ(bench.initAttempt(), "");
}

TEST(MeterReadings, TheOverloadScenarioOverloadsEveryRangeTheStationUses) {
    MeterBench bench(z6::loadScenario("meter-overload").meter);
    bench.inputVolts = 8.0;
    for (const char* config : kStationConfigs) {
        bench.send(config);
        EXPECT_EQ(bench.send("READ?\n", 1000), "+9.90000000E+37\r\n") << config;
    }
}

}  // namespace
