// One device's records for the web view, bounded whatever its history: the
// newest allocations, runs and calibrations, the rows of the newest runs
// and the points of the newest calibrations, each list cut in the database.
// A report is one protocol line (at most 64 KiB), so its rows or points
// together are at most that; the counts below bound everything else.
#pragma once

#include "view_database.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testserver {

inline constexpr int kDeviceMaxAllocations = 200;  // the newest
inline constexpr int kDeviceMaxRuns = 200;         // the newest, each with its verdict and row count
inline constexpr int kDeviceRunsWithRows = 20;     // of those, the newest come with their rows
inline constexpr int kDeviceRowsPerRun = 100;      // the first of each
inline constexpr int kDeviceMaxCalibrations = 200;
inline constexpr int kDeviceCalibrationsWithPoints = 20;
inline constexpr int kDevicePointsPerCalibration = 100;  // a calibration report has 43

struct DeviceAllocation {
    std::string kind;  // "serial" or "mac"
    std::uint64_t value = 0;
    std::uint32_t stationId = 0;
    std::string peer;
    std::int64_t time = 0;
};

struct DeviceRun {
    std::string kind;  // "test" or "qtest"
    std::uint32_t stationId = 0;
    std::string peer;
    std::int64_t time = 0;
    bool passed = false;
    std::int64_t rowCount = 0;      // all its rows
    std::vector<std::string> rows;  // the first ones, or none past the newest runs
};

struct DeviceCalibrationPoint {
    std::string name;
    std::string text;  // the value as sent, or the entry's text
};

struct DeviceCalibration {
    std::uint32_t stationId = 0;
    std::string peer;
    std::int64_t time = 0;
    std::int64_t pointCount = 0;
    std::vector<DeviceCalibrationPoint> points;  // the first ones, or none past the newest
};

struct DeviceRecords {
    std::vector<DeviceAllocation> allocations;  // newest first
    std::vector<DeviceRun> runs;                // newest first
    std::vector<DeviceCalibration> calibrations;  // newest first
    // All of the device's records, also those left out.
    std::int64_t allocationCount = 0, runCount = 0, calibrationCount = 0;

    bool empty() const { return allocationCount == 0 && runCount == 0 && calibrationCount == 0; }
};

// From one snapshot of the database. Throws DatabaseError.
DeviceRecords readDeviceRecords(ViewDatabase& db, std::uint64_t device);

}  // namespace testserver
