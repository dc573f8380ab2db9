#include "postgres_history.h"

#include "factory_store.h"
#include "postgres_db.h"
#include "postgres_schema.h"
#include "report_line.h"

namespace testserver {

namespace {

std::vector<Allocation> allocationsOf(PgConnection& db, std::uint64_t deviceId) {
    const PgResult rows = db.exec(
        "SELECT kind, value, station_id, peer, time FROM allocations WHERE device_id = $1 ORDER BY time DESC, id DESC",
        PgParams().add(deviceId));
    std::vector<Allocation> result;
    for (int r = 0; r < rows.rows(); ++r) {
        result.push_back({rows.text(r, 0), rows.unsignedInteger(r, 1), static_cast<std::uint32_t>(rows.integer(r, 2)),
                          rows.text(r, 3), rows.integer(r, 4)});
    }
    return result;
}

std::vector<Run> runsOf(PgConnection& db, std::uint64_t deviceId) {
    const PgResult runs = db.exec(
        "SELECT id, kind, station_id, peer, time, raw FROM runs WHERE device_id = $1 ORDER BY time DESC, id DESC",
        PgParams().add(deviceId));
    std::vector<Run> result;
    for (int r = 0; r < runs.rows(); ++r) {
        Run run{runs.text(r, 1), static_cast<std::uint32_t>(runs.integer(r, 2)), runs.text(r, 3), runs.integer(r, 4),
                runs.text(r, 5), {}};
        const PgResult rows = db.exec("SELECT text FROM run_rows WHERE run_id = $1 ORDER BY position",
                                      PgParams().add(runs.integer(r, 0)));
        for (int i = 0; i < rows.rows(); ++i) run.rows.push_back({rows.text(i, 0)});
        result.push_back(std::move(run));
    }
    return result;
}

std::vector<Calibration> calibrationsOf(PgConnection& db, std::uint64_t deviceId) {
    const PgResult calibrations = db.exec(
        "SELECT id, station_id, peer, time, raw FROM calibrations WHERE device_id = $1 ORDER BY time DESC, id DESC",
        PgParams().add(deviceId));
    std::vector<Calibration> result;
    for (int c = 0; c < calibrations.rows(); ++c) {
        Calibration calibration{static_cast<std::uint32_t>(calibrations.integer(c, 1)),
                                calibrations.text(c, 2),
                                calibrations.integer(c, 3),
                                calibrations.text(c, 4),
                                {}};
        const PgResult points =
            db.exec("SELECT name, has_value, text FROM cal_points WHERE calibration_id = $1 ORDER BY position",
                    PgParams().add(calibrations.integer(c, 0)));
        for (int i = 0; i < points.rows(); ++i) {
            // The value comes back from its text, as NaN has no column value.
            const std::string text = points.text(i, 2);
            const std::optional<double> value = points.integer(i, 1) != 0 ? parseCalValue(text) : std::nullopt;
            calibration.points.push_back({points.text(i, 0), value, text});
        }
        result.push_back(std::move(calibration));
    }
    return result;
}

}  // namespace

History readPostgresHistory(const std::string& url, std::uint64_t deviceId) {
    try {
        PgConnection db(url);
        checkPostgresReadable(db);
        // One snapshot, so that the three lists agree with each other.
        db.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        History history{allocationsOf(db, deviceId), runsOf(db, deviceId), calibrationsOf(db, deviceId)};
        db.exec("COMMIT");
        return history;
    } catch (const DatabaseError& e) {
        throw DatabaseError("cannot read database " + databaseForLog(url) + ": " + e.what());
    }
}

}  // namespace testserver
