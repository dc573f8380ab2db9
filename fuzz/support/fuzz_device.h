// One Z6 model reached through the device library in process, on the
// virtual clock of the target, for targets that run station code against
// arbitrary device contents.
#pragma once

#include "inprocess_bus.h"
#include "z6/scenario.h"
#include "z6/z6_model.h"

#include "DaqoraM.h"

#include <cstdint>

namespace fuzzing {

// A good Z6, with the Pro option when asked.
inline z6::Scenario deviceScenario(bool pro) {
    z6::Scenario scenario;
    scenario.name = pro ? "fuzz-pro" : "fuzz";
    if (pro) scenario.identity.options = 9;
    return scenario;
}

class FuzzDevice {
public:
    FuzzDevice(const z6::Scenario& scenario, platform::Clock& clock) : model(scenario, clock) {
        bus.plugUsb(model);
        bus.observe([this](const std::uint8_t* request, std::size_t length, z6::Interface) {
            if (observer) observer(request, length);
        });
        DQM_OpenS("DQM_dtZ6", "DQM_ctUSB", "DQM_idANY", &handle);
    }
    ~FuzzDevice() { DQM_Close(handle); }
    FuzzDevice(const FuzzDevice&) = delete;
    FuzzDevice& operator=(const FuzzDevice&) = delete;

    z6::Z6Model model;
    z6::InProcessBus bus;
    std::int32_t handle = 0;
    // Sees every request the device answered.
    std::function<void(const std::uint8_t*, std::size_t)> observer;
};

// A device kept from one input to the next, on the run's virtual clock
// (quietStation()): for targets that set every part of it they use before
// each input, and that ask for a new one once an input changed anything
// else (renew).
FuzzDevice& sharedDevice(bool pro, bool renew = false);

// Whether a feedback request writes to the register at address (the flash
// window's erase and program registers, say).
bool writesRegister(const std::uint8_t* request, std::size_t length, std::uint16_t address);

}  // namespace fuzzing
