// A scenario describes one simulated Z6: its identity and the faults it
// shows. Scenarios are JSON files (sim/scenarios/NAME.json):
//   {"name": ..., "description": ..., "extends": "healthy",
//    "identity": {...}, "analog": {...}, "settings": {...}, "clock": {...},
//    "jig": {...}, "ethernet": {...}, "wifi": {...}, "faults": {...}, "meter": {...}}
// A scenario that extends another takes its values and overrides those it
// gives, key by key. Its name and description are its own: "name", when
// given, must match the file name, and a description is not inherited.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace z6 {

struct Identity {
    float productId = 7.0f;
    std::uint32_t options = 0;  // bit 0: Pro variant; bit 3: SD card mounted
    float hardwareVersion = 1.30f;
    float firmwareVersion = 1.03f;
    float bootstrapVersion = 0.96f;
    std::uint32_t flashChipId = 73;
    std::uint32_t flashFlags = 0;  // 0x40: chip unknown to the firmware
    float wifiVersion = 3.12f;      // WiFi module firmware
    float recoveryVersion = 0.70f;  // in the recovery image header of a factory-new flash
};

// The device's own electrical values.
struct AnalogSettings {
    float supplyVolts = 5.05f;  // Vs, as the jig feeds it
    float supplyAmps = 0.215f;  // what the device draws from it
    float vmPlusVolts = 12.52f;
    float vmMinusVolts = -12.47f;
    float temperatureK = 301.2f;  // at the internal sensor
    std::uint32_t noiseSeed = 1;  // readings are noisy, the same way on every run
    // Picks this device's own gain, offset, DAC and source errors (within
    // the bounds in electrical.h): another seed, another device.
    std::uint32_t deviceSeed = 1;
    bool operator==(const AnalogSettings&) const = default;
};

// What the device keeps stored.
struct StoredSettings {
    bool factoryStartup = true;       // start-up settings are the factory ones
    std::string name = "My_Z6_0000";  // device name, at most 40 bytes
    bool operator==(const StoredSettings&) const = default;
};

// The device's real-time clock against the simulator's clock.
struct ClockSettings {
    std::int32_t offsetSeconds = 0;
    bool operator==(const ClockSettings&) const = default;
};

// The test jig the device sits in. Its memory holds its type, its code and
// seven constants; the constants are also what its circuits really are.
struct JigSettings {
    bool present = true;
    std::uint32_t type = 6;       // in its memory, 0 to 65535
    std::uint32_t code = 3;       // in its memory, 0 to 255
    std::uint32_t wiredCode = 3;  // on digital lines 0 to 4, 0 to 31
    bool memoryBlank = false;     // its memory reads all 0xFF
    float vmPlusRatio = 3.0012f;        // constant 1: Vm+ divider, volts per volt read
    float vmMinusRatio = 2.9987f;       // constant 2: Vm- divider
    float load200uAOhms = 19987.0f;     // constant 3: load of the 200 uA source
    float constant4 = 1.0f;             // constant 4: the station does not use it
    float load10uAOhms = 49950.0f;      // constant 5: load of the 10 uA source
    float senseOhms = 0.1002f;          // constant 6: supply current-sense resistor
    float biasShuntOhms = 99870.0f;     // constant 7: shunt for the input bias current
    float ambientK = 298.15f;           // at the external temperature sensor
    bool dacLoopbacksSwapped = false;   // DAC0 wired to AIN1 and DAC1 to AIN0
    float referenceDivider = 0.0441f;   // what line 5 low scales the reference by; 1: never engages
    bool operator==(const JigSettings&) const = default;
};

// The device's Ethernet port. Addresses are given dotted ("127.0.0.2").
struct EthernetSettings {
    std::uint32_t address = 0x7F000002;  // 127.0.0.2: where it accepts TCP, in register 49100
    bool answers = true;                 // false: the port never accepts a connection
    // Its stored settings (49160 to 49164) read erased (0xFFFF): the port
    // stays down until they are written and it is switched off and on
    // (48003 = 0, then 1).
    bool settingsErased = false;
    std::uint32_t interfaceCode = 11;  // what 49600 reads over it
    bool operator==(const EthernetSettings&) const = default;
};

// The WiFi network around the device and how the device's module joins it.
inline constexpr std::size_t kWifiNetworkMaxBytes = 32;
inline constexpr std::size_t kWifiPasswordMaxBytes = 49;  // with its line feed, in the 50-byte register
struct WifiSettings {
    std::string network = "dqtest-lab";   // the network's name
    std::string password = "lab-pass-1";  // the network's password
    std::uint32_t dhcpAddress = 0x7F000003;  // 127.0.0.3: what the network's DHCP gives the device
    std::uint32_t associationMs = 8500;     // from the apply request until the module has joined (or failed)
    bool associates = true;                 // false: the module stays "associating" for ever
    std::uint32_t endpointDelayMs = 0;      // from joining until the device accepts TCP over WiFi
    std::uint32_t interfaceCode = 12;       // what 49600 reads over WiFi
    bool operator==(const WifiSettings&) const = default;
};

struct Faults {
    std::uint32_t flashReadBusy = 0;  // reads of the flash data refused as busy before reads work
    bool dac0Stuck = false;           // the output stays at 0 V whatever its code
    bool dac1Stuck = false;
    float dac0OffsetVolts = 0.0f;     // added to DAC0's output (which never goes below 0 V)
    std::uint32_t diagnosticCode = 0;  // the firmware's self-diagnostic result; 2950: main oscillator failed
    // What each input range really amplifies, relative to its nominal gain:
    // 0.1 on the 0.1 V range makes it amplify like the 1 V range.
    float gain10V = 1.0f;
    float gain1V = 1.0f;
    float gain100mV = 1.0f;
    float gain10mV = 1.0f;
    // Interference on the jig's quiet input (channel 15): Gaussian noise of
    // this standard deviation at the input, until quietInputNoisyReads raw
    // readings of the channel have been taken since power-up, restarts
    // included (0: for ever).
    float quietInputNoiseVolts = 0.0f;
    std::uint32_t quietInputNoisyReads = 0;
    // Digital line masks (bit i: line i): pins shorted to the supply, to
    // ground, and to each other (all of them one net).
    std::uint32_t dioStuckHigh = 0;
    std::uint32_t dioStuckLow = 0;
    std::uint32_t dioShorted = 0;
    // Added to the samples a stream takes of this analog input only; its
    // register reads stay true, so only a streaming check sees it.
    std::uint32_t streamOffsetChannel = 0;
    float streamOffsetVolts = 0.0f;
    // Added to channel 8's volts readings (register 16) until
    // channel8ErrorReads of them have been taken since the last boot (0: for
    // ever); raw readings stay true.
    float channel8ErrorVolts = 0.0f;
    std::uint32_t channel8ErrorReads = 0;
    // The calibration region of a factory-new flash holds the exact
    // calibration of the device with this seed, made for another device;
    // 0: the region is erased.
    std::uint32_t staleCalibrationSeed = 0;
    // The flash region of this name (flash_regions.cpp) refuses every erase
    // and program; reads work. Empty: none.
    std::string flashWriteFails;
    // Every read of the register block that starts at this address answers
    // device error 2390 (RegisterReadFailed); its writes still work. -1: none.
    std::int32_t failingReadRegister = -1;
    bool operator==(const Faults&) const = default;
};

// The bench meter on the station's COM1, which measures the jig's reference
// source at its terminals.
struct MeterSettings {
    bool present = true;  // false: nothing on the port; it cannot be opened
    bool answers = true;  // false: it takes every command and answers none
    // The replies to *IDN? and CAL:STR?, without their line end.
    std::string identification = "DQSIM,34401A,0,1-1-1";
    std::string calibrationString = "\"CAL 2026-11-02 LAB 7\"";
    float noiseVolts = 4e-6f;      // standard deviation of one reading's noise
    std::uint32_t noiseSeed = 34;  // readings are noisy, the same way on every run
    float inputOffsetVolts = 0.0f;  // added at its input: its leads on something else
    // A meter still starting up: it takes no notice of anything until its
    // (ignoredIdentifications + 1)-th *IDN?.
    std::uint32_t ignoredIdentifications = 0;
    // After this many readings sent in all it falls silent for good, also in
    // the middle of a request; 0: never.
    std::uint32_t readingsBeforeSilence = 0;
    bool operator==(const MeterSettings&) const = default;
};

// Defaults are a good, non-Pro Z6 in a good jig.
struct Scenario {
    std::string name;
    std::string description;
    Identity identity;
    AnalogSettings analog;
    StoredSettings settings;
    ClockSettings clock;
    JigSettings jig;
    EthernetSettings ethernet;
    WifiSettings wifi;
    Faults faults;
    MeterSettings meter;
};

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The scenarios in the source tree.
std::filesystem::path defaultScenarioDir();

// Throws ScenarioError: unknown name (the message lists those available),
// unreadable or invalid JSON, an unknown key, a value of the wrong type or
// out of its field's range, an extends chain that loops or is too deep.
Scenario loadScenario(const std::string& name);
Scenario loadScenario(const std::string& name, const std::filesystem::path& dir);

// Names of the scenarios in dir, sorted. Throws ScenarioError when dir is
// not a directory.
std::vector<std::string> listScenarios(const std::filesystem::path& dir);

}  // namespace z6
