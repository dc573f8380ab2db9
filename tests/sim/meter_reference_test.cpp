// The bench meter on the jig's reference terminals, set up as the station's
// calibration sets it: each gain's reference through register 30014, with
// digital line 5 low engaging the jig's divider for the small ranges. Each
// lands well inside the range the station reads it on.
#include "meter_bench.h"

#include "support/device_on_bus.h"

#include "device/registers.h"
#include "meter/meter_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using sim_test::kStationConfigs;
using testing_support::DeviceOnBus;

TEST(MeterOnTheReference, EachCalibrationGainReadsItsLevelOnItsRangeWithoutOverload) {
    struct Case {
        int gain;
        float setPoint;  // into 30014
        bool line5High;
        int config;  // the station's range for the gain
        double volts;
    } const cases[] = {
        {0, 8.0f, true, 0, 8.0},
        {1, 0.8f, true, 1, 0.8},
        {2, 1.76f, false, 2, 1.76 * 0.0441},  // 77.6 mV
        {3, 0.176f, false, 2, 0.176 * 0.0441},  // 7.76 mV
    };
    DeviceOnBus device("healthy-pro");
    metersim::MeterModel meter(device.model.scenario().meter, device.clock.clock,
                               [&] { return device.model.meterInputVolts(); });
    const auto send = [&](const std::string& line, std::uint32_t waitMs) {
        meter.receive(line.data(), line.size());
        device.clock.clock.advanceMs(waitMs);
        return meter.takeOutput();
    };
    for (const Case& c : cases) {
        ASSERT_EQ(writeF32(device.handle, 30014, c.setPoint), 0);
        ASSERT_EQ(writeReg2005(device.handle, c.line5High ? 1 : 0), 0);
        send(kStationConfigs[c.config], 100);
        const std::string reply = send("READ?\n", 1000);
        ASSERT_EQ(reply.size(), 17u) << c.gain << ": " << reply;
        const double reading = std::strtod(reply.c_str(), nullptr);
        EXPECT_NEAR(reading, c.volts, c.volts * 1e-4 + 2e-5) << "gain " << c.gain << ": " << reply;
    }
}

}  // namespace
