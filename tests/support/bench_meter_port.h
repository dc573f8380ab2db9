// The station's COM1 with a scenario's bench meter behind it, on the
// model's clock, measuring the jig's reference source; nothing there when
// the scenario has no meter. Installed for the life of the object.
#pragma once

#include "inprocess_serial.h"
#include "meter/meter.h"
#include "meter/meter_model.h"
#include "platform/serial_port.h"
#include "z6/scenario.h"
#include "z6/z6_model.h"

#include <functional>
#include <optional>

namespace testing_support {

class BenchMeterPort {
public:
    // What the meter's leads make of the reference's volts on their way to
    // it: a fault of the meter's side that the device does not see.
    using Leads = std::function<double(double volts)>;

    BenchMeterPort(const z6::MeterSettings& settings, z6::Z6Model& model, metersim::MeterTiming timing = {})
        : BenchMeterPort(settings, model, Leads{}, timing) {}
    BenchMeterPort(const z6::MeterSettings& settings, z6::Z6Model& model, Leads leads,
                   metersim::MeterTiming timing = {}) {
        if (settings.present) {
            const auto input = [&model, leads = std::move(leads)] {
                const double volts = model.meterInputVolts();
                return leads ? leads(volts) : volts;
            };
            meter_.emplace(settings, model.clock(), input, timing);
            ports_.attach("COM1", *meter_);
        }
        previous_ = platform::installSerialPorts(&ports_);
    }
    // A meter the station never released keeps its port until here.
    ~BenchMeterPort() {
        closePortsLeftOpen();
        platform::installSerialPorts(previous_);
    }
    BenchMeterPort(const BenchMeterPort&) = delete;
    BenchMeterPort& operator=(const BenchMeterPort&) = delete;

private:
    std::optional<metersim::MeterModel> meter_;
    metersim::InProcessSerialPorts ports_;
    platform::SerialPorts* previous_;
};

}  // namespace testing_support
