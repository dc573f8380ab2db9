#include "factory_figures.h"

#include "report_line.h"
#include "sql_values.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace testserver {

namespace {

// Parameters $1 (from), $2 (to) and $3 (station or NULL) of every query.
#define DQ_SPAN(t)                                                                                           \
    t ".time >= CAST($1 AS BIGINT) AND " t ".time < CAST($2 AS BIGINT) AND (CAST($3 AS BIGINT) IS NULL OR " t \
      ".station_id = CAST($3 AS BIGINT))"

// Devices whose first run falls in the span, and of them those whose first
// run passed: both settled when each report was stored.
constexpr const char* kYieldByDay =
    "SELECT r.time / 86400, count(*), sum(r.passed) FROM runs r WHERE " DQ_SPAN("r")
    " AND r.first_run = 1 GROUP BY r.time / 86400 ORDER BY 1";

// Both lists from one pass over the rows that did not pass (cut into step,
// result and details when stored): the groups by details, kept
// (MATERIALIZED), summed by step. kind 0: by step, 1: by details; the
// second last column is the count, the last the total of all groups. The
// span's failed runs first, then their rows by key: CROSS JOIN keeps SQLite
// to that order. The texts go out cut to kParetoTextBytes each, so that
// the answer stays small whatever the stations sent.
std::string paretoSql(const ViewDatabase& db) {
    const auto cut = [&db](const char* column) { return db.firstBytesSql(column, kParetoTextBytes); };
    return "WITH groups AS MATERIALIZED (SELECT f.step AS step, f.result AS result, f.details AS details, count(*) AS n"
           " FROM runs r CROSS JOIN run_failures f WHERE f.run_id = r.id AND " DQ_SPAN("r") " AND r.passed = 0"
           " GROUP BY f.step, f.result, f.details)"
           " SELECT * FROM (SELECT 0, " + cut("step") + ", '', '', sum(n), sum(sum(n)) OVER () FROM groups GROUP BY step"
           "  ORDER BY sum(n) DESC, step LIMIT CAST($4 AS BIGINT)) AS by_steps"
           " UNION ALL"
           " SELECT * FROM (SELECT 1, " + cut("step") + ", " + cut("result") + ", " + cut("details") + ", n, 0"
           "  FROM groups ORDER BY n DESC, step, result, details LIMIT CAST($4 AS BIGINT)) AS by_details";
}

constexpr const char* kThroughput =
    "SELECT r.station_id, count(*), count(DISTINCT r.device_id), count(DISTINCT r.time / 3600)"
    " FROM runs r WHERE " DQ_SPAN("r") " GROUP BY r.station_id ORDER BY r.station_id LIMIT 1000";
// The medians of the same stations: the first 1000 by id of a subset of them
// hold all of those among the first 1000 of the whole.

// A run's time (from the login on its connection to its report) is settled
// when the report is stored. The median of each station: the middle one, or
// the mean of the middle two.
constexpr const char* kMedianRunTime =
    "WITH ranked AS (SELECT r.station_id AS station_id, r.run_seconds AS seconds,"
    "  row_number() OVER (PARTITION BY r.station_id ORDER BY r.run_seconds) AS n,"
    "  count(*) OVER (PARTITION BY r.station_id) AS total"
    "  FROM runs r WHERE " DQ_SPAN("r") " AND r.run_seconds IS NOT NULL)"
    " SELECT station_id, avg(seconds), max(total) FROM ranked"
    " WHERE n = (total + 1) / 2 OR n = (total + 2) / 2 GROUP BY station_id ORDER BY station_id LIMIT 1000";

// The span's calibrations newest first, each one's point by key, until the
// limit: CROSS JOIN keeps SQLite to that order. A value comes as the station
// wrote it (exact), or from the stored number when that text is too long to
// carry 20000 times.
constexpr const char* kDrift =
    "SELECT c.time, c.device_id, c.station_id,"
    " CASE WHEN length(p.text) <= 64 THEN p.text ELSE CAST(p.value AS TEXT) END FROM calibrations c"
    " CROSS JOIN cal_points p WHERE p.calibration_id = c.id"
    " AND " DQ_SPAN("c") " AND p.name = $4 AND p.has_value = 1 AND p.value IS NOT NULL"
    " ORDER BY c.time DESC, c.id DESC LIMIT CAST($5 AS BIGINT)";

constexpr const char* kDeviceOfMac =
    "SELECT device_id FROM allocations WHERE kind = 'mac' AND value = CAST($1 AS BIGINT) AND device_id IS NOT NULL"
    " LIMIT 1";

std::vector<SqlParam> spanParams(const Span& span) {
    std::vector<SqlParam> params{span.from, span.to, SqlParam{}};
    if (span.station) params[2] = static_cast<std::int64_t>(*span.station);
    return params;
}

}  // namespace

std::vector<YieldDay> FactoryFigures::yieldByDay(const Span& span) {
    std::vector<YieldDay> days;
    for (const SqlRow& row : db_.query(kYieldByDay, spanParams(span)))
        days.push_back({columnInteger(row, 0) * 86400, columnInteger(row, 1), columnInteger(row, 2)});
    return days;
}

Pareto FactoryFigures::pareto(const Span& span, int limit) {
    std::vector<SqlParam> params = spanParams(span);
    params.emplace_back(std::int64_t{limit});
    Pareto pareto;
    for (const SqlRow& row : db_.query(paretoSql(db_), params)) {
        ParetoEntry entry{columnText(row, 1), columnText(row, 2), columnText(row, 3), columnInteger(row, 4)};
        if (columnInteger(row, 0) == 0) {
            pareto.failures = columnInteger(row, 5);
            pareto.bySteps.push_back(std::move(entry));
        } else {
            pareto.byDetails.push_back(std::move(entry));
        }
    }
    return pareto;
}

std::vector<StationThroughput> FactoryFigures::throughput(const Span& span) {
    const std::vector<SqlParam> params = spanParams(span);
    std::vector<StationThroughput> stations;
    for (const SqlRow& row : db_.query(kThroughput, params)) {
        StationThroughput station;
        station.station = static_cast<std::uint32_t>(columnInteger(row, 0));
        station.runs = columnInteger(row, 1);
        station.devices = columnInteger(row, 2);
        station.activeHours = columnInteger(row, 3);
        stations.push_back(station);
    }
    for (const SqlRow& row : db_.query(kMedianRunTime, params)) {
        const auto id = static_cast<std::uint32_t>(columnInteger(row, 0));
        const auto station = std::find_if(stations.begin(), stations.end(),
                                          [id](const StationThroughput& s) { return s.station == id; });
        if (station == stations.end()) continue;  // past the list's bound
        station->medianRunSeconds = columnReal(row, 1);
        station->timedRuns = columnInteger(row, 2);
    }
    return stations;
}

Drift FactoryFigures::drift(const Span& span, const std::string& constant, int limit) {
    std::vector<SqlParam> params = spanParams(span);
    params.emplace_back(constant);
    params.emplace_back(std::int64_t{limit} + 1);  // one more tells whether older ones were left out
    Drift drift;
    for (const SqlRow& row : db_.query(kDrift, params)) {
        if (static_cast<int>(drift.points.size()) == limit) {
            drift.truncated = true;
            break;
        }
        const std::optional<double> value = parseCalValue(columnText(row, 3));
        if (!value || !std::isfinite(*value)) continue;
        drift.points.push_back({columnInteger(row, 0), static_cast<std::uint64_t>(columnInteger(row, 1)),
                                static_cast<std::uint32_t>(columnInteger(row, 2)), *value});
    }
    std::reverse(drift.points.begin(), drift.points.end());
    return drift;
}

std::optional<std::uint64_t> FactoryFigures::deviceOfMac(std::uint64_t mac) {
    const std::vector<SqlRow> rows = db_.query(kDeviceOfMac, {static_cast<std::int64_t>(mac)});
    if (rows.empty()) return std::nullopt;
    return static_cast<std::uint64_t>(columnInteger(rows.front(), 0));
}

}  // namespace testserver
