// A factory's history written through the server's store: many devices over
// several days and stations, some failing their first run in known ways and
// passing a retest, with calibrations that drift. Everything written is kept
// as plain records too, so that a test can work out every figure of the web
// view on its own (expected.h) and compare.
#pragma once

#include "factory_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace web_testing {

struct FailureKind {
    std::string step, result;
    std::string sent;      // the details as the station sends them
    std::string details;   // as a row keeps them: up to the first ';'
};

struct GeneratedRun {
    std::uint64_t device = 0;
    std::uint32_t station = 0;
    std::int64_t loginTime = 0;
    std::int64_t time = 0;
    std::optional<FailureKind> failure;  // none: every row passed
};

struct GeneratedCalibration {
    std::uint64_t device = 0;
    std::uint32_t station = 0;
    std::int64_t time = 0;
    std::string name;  // the drifting constant
    double value = 0;
};

struct GeneratedFactory {
    std::vector<GeneratedRun> runs;  // in the order written
    std::vector<GeneratedCalibration> calibrations;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> macs;  // device, MAC
};

struct GeneratorSettings {
    std::int64_t firstDay = 0;  // seconds at 00:00 UTC of the first day
    int days = 3;
    int devicesPerDay = 12;
    std::vector<std::uint32_t> stations = {0x1702, 0x1703};
    int steps = 6;                // rows of a run, besides the continuation row every run has
    bool allCalConstants = false; // every constant of the table, or a few
    std::uint32_t seed = 1;
};

// The failures the generator picks from; one of them holds a ';'.
const std::vector<FailureKind>& failureKinds();
// The constant whose values drift, device by device.
inline constexpr const char* kDriftingConstant = "HS 10.0V PSlope";

GeneratedFactory generateFactory(testserver::FactoryStore& store, const GeneratorSettings& settings);

}  // namespace web_testing
