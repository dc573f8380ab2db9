#include "postgres_records.h"

#include "run_verdict.h"

namespace testserver {

namespace {

constexpr const char* kInsertRows = R"sql(
    INSERT INTO run_rows (run_id, position, text)
    SELECT $1, n - 1, t FROM unnest($2::text[]) WITH ORDINALITY AS r(t, n)
)sql";

constexpr const char* kInsertPoints = R"sql(
    INSERT INTO cal_points (calibration_id, position, name, has_value, value, text)
    SELECT $1, n - 1, name, has_value, value, t
    FROM unnest($2::text[], $3::integer[], $4::double precision[], $5::text[])
         WITH ORDINALITY AS p(name, has_value, value, t, n)
)sql";

std::string valueArray(const std::vector<CalPoint>& points) {
    std::string literal = "{";
    for (const CalPoint& point : points) {
        if (literal.size() > 1) literal += ',';
        // The same text a bound value would have; NaN and none are NULL.
        PgParams value;
        value.add(point.value);
        const char* text = value.pointers()[0];
        literal += text != nullptr ? text : "NULL";
    }
    return literal + "}";
}

}  // namespace

void insertPgRun(PgConnection& db, std::string_view kind, std::uint64_t deviceId, const Origin& origin,
                 std::string_view raw, const std::vector<std::string>& rows) {
    const std::int64_t runId =
        db.exec("INSERT INTO runs (kind, device_id, station_id, peer, time, raw) VALUES ($1, $2, $3, $4, $5, $6) "
                "RETURNING id",
                PgParams().add(kind).add(deviceId).add(origin.stationId).add(origin.peer).add(origin.time).add(raw))
            .integer(0, 0);
    db.exec(kInsertRows, PgParams().add(runId).add(pgTextArray(rows)));
    db.exec(insertFailuresSql("strpos", "w.run_id = $1").c_str(), PgParams().add(runId));
    db.exec(updatePassedSql("id = $1").c_str(), PgParams().add(runId));
    db.exec(updateRunSecondsSql("id = $1").c_str(), PgParams().add(runId));
    // Reports of one device stored at once by two servers take turns here,
    // so that each sees the other's run.
    db.exec("SELECT pg_advisory_xact_lock(18, CAST(CAST($1 AS BIGINT) % 2147483647 AS INTEGER))",
            PgParams().add(deviceId));
    db.exec(updateFirstRunSql("device_id = $1").c_str(), PgParams().add(deviceId));
}

void insertPgCalibration(PgConnection& db, std::uint64_t deviceId, const Origin& origin, std::string_view raw,
                         const std::vector<CalPoint>& points) {
    std::vector<std::string> names, hasValues, texts;
    for (const CalPoint& point : points) {
        names.push_back(point.name);
        hasValues.push_back(point.value ? "1" : "0");
        texts.push_back(point.text);
    }
    const std::int64_t calibrationId =
        db.exec("INSERT INTO calibrations (device_id, station_id, peer, time, raw) VALUES ($1, $2, $3, $4, $5) "
                "RETURNING id",
                PgParams().add(deviceId).add(origin.stationId).add(origin.peer).add(origin.time).add(raw))
            .integer(0, 0);
    db.exec(kInsertPoints, PgParams()
                               .add(calibrationId)
                               .add(pgTextArray(names))
                               .add(pgTextArray(hasValues))
                               .add(valueArray(points))
                               .add(pgTextArray(texts)));
}

}  // namespace testserver
