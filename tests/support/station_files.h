// What a factory station keeps in its working directory, for station runs
// in process and end to end: a recovery image (Z6recovery_9600.bin, version
// 0.96, 32 KB) and the station configuration file of the simulated station
// (sim/station/DQTestZ6.cfg: the lab's WiFi network, loopback addresses).
#pragma once

#include <filesystem>

namespace testing_support {

void writeStationFiles(const std::filesystem::path& directory);
// Only the configuration file, for a directory a test fills itself.
void writeStationConfig(const std::filesystem::path& directory);

}  // namespace testing_support
