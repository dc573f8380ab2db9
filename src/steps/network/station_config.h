// The station configuration file, "DQTestZ6.cfg" in the working directory:
// the WiFi network the devices must join, the wireless addressing and the
// Ethernet addressing mode, one "key:value" line each. It is read once per
// run into a program-wide table that the WiFi and Ethernet tests look up.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* kStationConfigFile = "DQTestZ6.cfg";
constexpr std::size_t kConfigEntries = 32;
constexpr std::size_t kConfigTextSize = 128;  // also the line buffer: 127 characters a line

struct ConfigEntry {
    char key[kConfigTextSize];   // the text before the line's first ':'
    char text[kConfigTextSize];  // everything after it, line feed included
    double value;                // the number the text gives (see station_config.cpp)
};

// Filled in file order by loadConfig; entries past the lines read are empty.
extern ConfigEntry configTable[kConfigEntries];

// Empties the table, then reads the file into it, at most one entry per
// line and kConfigEntries lines. 1 when the file cannot be opened; else 0,
// with the number of lines stored in linesStored.
std::int32_t loadConfig(std::int32_t& linesStored);

// Keys compare exactly, first entry first, so the first line with a key wins.
// 0 and the entry's text (cut to the buffer), or 1 when no entry has the key.
std::int32_t lookUpConfigText(const char* key, char (&text)[kConfigTextSize]);
// 0 and the entry's value, or 1 when no entry has the key.
std::int32_t lookUpConfigNumber(const char* key, double& value);
