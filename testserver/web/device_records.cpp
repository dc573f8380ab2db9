/*
 * Reads everything shown for one device inside one database snapshot: three counts, then the
 * newest allocations, runs with their first rows, and calibrations with their first points, each
 * capped by its constant. Runs and calibrations take two queries each, one for the records and one
 * for their child rows. The two results are joined in memory by id, through a map of pointers into
 * the result vectors.
 */
#include "device_records.h"

#include "sql_values.h"

#include <map>

namespace testserver {

namespace {

// $1: the device, as the bit pattern of a signed 64-bit number.
constexpr const char* kCounts =
    "SELECT (SELECT count(*) FROM allocations WHERE device_id = CAST($1 AS BIGINT)),"
    " (SELECT count(*) FROM runs WHERE device_id = CAST($1 AS BIGINT)),"
    " (SELECT count(*) FROM calibrations WHERE device_id = CAST($1 AS BIGINT))";

// Ties in time are broken by id, so a LIMIT always cuts at the same rows, and the record query and
// the child-row query of runs and of calibrations pick the same newest records.
constexpr const char* kAllocations =
    "SELECT kind, value, station_id, peer, time FROM allocations WHERE device_id = CAST($1 AS BIGINT)"
    " ORDER BY time DESC, id DESC LIMIT CAST($2 AS BIGINT)";

// A run's row count from its last row's position (rows are numbered from 0):
// one look into the key, however many rows it has.
constexpr const char* kRuns =
    "SELECT r.id, r.kind, r.station_id, r.peer, r.time, r.passed,"
    " (SELECT w.position + 1 FROM run_rows w WHERE w.run_id = r.id ORDER BY w.position DESC LIMIT 1)"
    " FROM runs r WHERE r.device_id = CAST($1 AS BIGINT) ORDER BY r.time DESC, r.id DESC LIMIT CAST($2 AS BIGINT)";

// The first $3 rows of each of the newest $2 runs.
constexpr const char* kRunRows =
    "SELECT w.run_id, w.text FROM (SELECT id, time FROM runs WHERE device_id = CAST($1 AS BIGINT)"
    "  ORDER BY time DESC, id DESC LIMIT CAST($2 AS BIGINT)) AS r"
    " CROSS JOIN run_rows w WHERE w.run_id = r.id AND w.position < CAST($3 AS BIGINT)"
    " ORDER BY r.time DESC, r.id DESC, w.position";

// Like kRuns, it takes pointCount from the last point's position.
constexpr const char* kCalibrations =
    "SELECT c.id, c.station_id, c.peer, c.time,"
    " (SELECT p.position + 1 FROM cal_points p WHERE p.calibration_id = c.id ORDER BY p.position DESC LIMIT 1)"
    " FROM calibrations c WHERE c.device_id = CAST($1 AS BIGINT) ORDER BY c.time DESC, c.id DESC"
    " LIMIT CAST($2 AS BIGINT)";

constexpr const char* kCalibrationPoints =
    "SELECT p.calibration_id, p.name, p.text FROM (SELECT id, time FROM calibrations"
    "  WHERE device_id = CAST($1 AS BIGINT) ORDER BY time DESC, id DESC LIMIT CAST($2 AS BIGINT)) AS c"
    " CROSS JOIN cal_points p WHERE p.calibration_id = c.id AND p.position < CAST($3 AS BIGINT)"
    " ORDER BY c.time DESC, c.id DESC, p.position";

// Station ids are read as 64-bit integers and narrowed; a larger stored value keeps only its low
// 32 bits.
std::uint32_t station(const SqlRow& row, std::size_t index) {
    return static_cast<std::uint32_t>(columnInteger(row, index));
}

// The pointers in byId stay valid only because reserve makes room for every row first, so
// emplace_back never reallocates.
void readRuns(ViewDatabase& db, std::int64_t device, DeviceRecords& records) {
    std::map<std::int64_t, DeviceRun*> byId;
    const std::vector<SqlRow> runs = db.query(kRuns, {device, std::int64_t{kDeviceMaxRuns}});
    records.runs.reserve(runs.size());
    for (const SqlRow& row : runs) {
        DeviceRun& run = records.runs.emplace_back();
        run.kind = columnText(row, 1);
        run.stationId = station(row, 2);
        run.peer = columnText(row, 3);
        run.time = columnInteger(row, 4);
        run.passed = columnInteger(row, 5) != 0;
        run.rowCount = columnInteger(row, 6);
        byId[columnInteger(row, 0)] = &run;
    }
    // kRunRows repeats kRuns' ordering with its own limit. Rows of a run not read above are
    // skipped by the find, which happens only if kDeviceRunsWithRows exceeds kDeviceMaxRuns.
    for (const SqlRow& row :
         db.query(kRunRows, {device, std::int64_t{kDeviceRunsWithRows}, std::int64_t{kDeviceRowsPerRun}})) {
        const auto run = byId.find(columnInteger(row, 0));
        // Rows arrive ordered by position, so push_back keeps each run's rows in order.
        if (run != byId.end()) run->second->rows.push_back(columnText(row, 1));
    }
}

void readCalibrations(ViewDatabase& db, std::int64_t device, DeviceRecords& records) {
    std::map<std::int64_t, DeviceCalibration*> byId;
    const std::vector<SqlRow> calibrations = db.query(kCalibrations, {device, std::int64_t{kDeviceMaxCalibrations}});
    records.calibrations.reserve(calibrations.size());
    for (const SqlRow& row : calibrations) {
        DeviceCalibration& calibration = records.calibrations.emplace_back();
        calibration.stationId = station(row, 1);
        calibration.peer = columnText(row, 2);
        calibration.time = columnInteger(row, 3);
        calibration.pointCount = columnInteger(row, 4);
        byId[columnInteger(row, 0)] = &calibration;
    }
    for (const SqlRow& row : db.query(kCalibrationPoints, {device, std::int64_t{kDeviceCalibrationsWithPoints},
                                                           std::int64_t{kDevicePointsPerCalibration}})) {
        const auto calibration = byId.find(columnInteger(row, 0));
        // Points arrive ordered by position, as run rows do, so they stay in order.
        if (calibration != byId.end()) calibration->second->points.push_back({columnText(row, 1), columnText(row, 2)});
    }
}

}  // namespace

DeviceRecords readDeviceRecords(ViewDatabase& db, std::uint64_t device) {
    // The unsigned serial keeps its bit pattern as a signed number, as the queries expect: 2^64-1
    // becomes -1.
    const auto id = static_cast<std::int64_t>(device);
    DeviceRecords records;
    // Every query runs in the same snapshot, so the counts and the lists come from the same state
    // of the database.
    db.inOneSnapshot([&] {
        const std::vector<SqlRow> counts = db.query(kCounts, {id});
        // at(0) throws if the count query returned no row, rather than reading past the end.
        records.allocationCount = columnInteger(counts.at(0), 0);
        records.runCount = columnInteger(counts.at(0), 1);
        records.calibrationCount = columnInteger(counts.at(0), 2);
        for (const SqlRow& row : db.query(kAllocations, {id, std::int64_t{kDeviceMaxAllocations}})) {
            // The stored value is signed and is cast back to the unsigned number it was written
            // from.
            records.allocations.push_back({columnText(row, 0), static_cast<std::uint64_t>(columnInteger(row, 1)),
                                           station(row, 2), columnText(row, 3), columnInteger(row, 4)});
        }
        readRuns(db, id, records);
        readCalibrations(db, id, records);
    });
    return records;
}

}  // namespace testserver
