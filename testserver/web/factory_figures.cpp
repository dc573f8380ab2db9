#include "factory_figures.h"

#include "database_error.h"
#include "report_line.h"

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
// to that order.
constexpr const char* kPareto =
    "WITH groups AS MATERIALIZED (SELECT f.step AS step, f.result AS result, f.details AS details, count(*) AS n"
    " FROM runs r CROSS JOIN run_failures f WHERE f.run_id = r.id AND " DQ_SPAN("r") " AND r.passed = 0"
    " GROUP BY f.step, f.result, f.details)"
    " SELECT * FROM (SELECT 0, step, '', '', sum(n), sum(sum(n)) OVER () FROM groups GROUP BY step"
    "  ORDER BY sum(n) DESC, step LIMIT CAST($4 AS BIGINT)) AS by_steps"
    " UNION ALL"
    " SELECT * FROM (SELECT 1, step, result, details, n, 0 FROM groups"
    "  ORDER BY n DESC, step, result, details LIMIT CAST($4 AS BIGINT)) AS by_details";

constexpr const char* kThroughput =
    "SELECT r.station_id, count(*), count(DISTINCT r.device_id), count(DISTINCT r.time / 3600)"
    " FROM runs r WHERE " DQ_SPAN("r") " GROUP BY r.station_id ORDER BY r.station_id LIMIT 1000";

// A run's time (from the login on its connection to its report) is settled
// when the report is stored. The median of each station: the middle one, or
// the mean of the middle two.
constexpr const char* kMedianRunTime =
    "WITH ranked AS (SELECT r.station_id AS station_id, r.run_seconds AS seconds,"
    "  row_number() OVER (PARTITION BY r.station_id ORDER BY r.run_seconds) AS n,"
    "  count(*) OVER (PARTITION BY r.station_id) AS total"
    "  FROM runs r WHERE " DQ_SPAN("r") " AND r.run_seconds IS NOT NULL)"
    " SELECT station_id, avg(seconds), max(total) FROM ranked"
    " WHERE n = (total + 1) / 2 OR n = (total + 2) / 2 GROUP BY station_id";

// The span's calibrations newest first, each one's point by key, until the
// limit: CROSS JOIN keeps SQLite to that order.
constexpr const char* kDrift =
    "SELECT c.time, c.device_id, c.station_id, p.text FROM calibrations c"
    " CROSS JOIN cal_points p WHERE p.calibration_id = c.id"
    " AND " DQ_SPAN("c") " AND p.name = $4 AND p.has_value = 1 AND p.value IS NOT NULL"
    " ORDER BY c.time DESC, c.id DESC LIMIT CAST($5 AS BIGINT)";

constexpr const char* kDeviceOfMac =
    "SELECT device_id FROM allocations WHERE kind = 'mac' AND value = CAST($1 AS BIGINT) AND device_id IS NOT NULL";

std::vector<SqlParam> spanParams(const Span& span) {
    std::vector<SqlParam> params{span.from, span.to, SqlParam{}};
    if (span.station) params[2] = static_cast<std::int64_t>(*span.station);
    return params;
}

const std::string& column(const SqlRow& row, std::size_t index) {
    static const std::string empty;
    return row.at(index) ? *row[index] : empty;
}

std::int64_t integer(const SqlRow& row, std::size_t index) {
    const std::string& text = column(row, index);
    try {
        return text.empty() ? 0 : std::stoll(text);
    } catch (const std::exception&) {
        throw DatabaseError("the database gave \"" + text + "\" where a whole number belongs");
    }
}

double real(const SqlRow& row, std::size_t index) {
    const std::string& text = column(row, index);
    try {
        return std::stod(text);
    } catch (const std::exception&) {
        throw DatabaseError("the database gave \"" + text + "\" where a number belongs");
    }
}

}  // namespace

std::vector<YieldDay> FactoryFigures::yieldByDay(const Span& span) {
    std::vector<YieldDay> days;
    for (const SqlRow& row : db_.query(kYieldByDay, spanParams(span)))
        days.push_back({integer(row, 0) * 86400, integer(row, 1), integer(row, 2)});
    return days;
}

Pareto FactoryFigures::pareto(const Span& span, int limit) {
    std::vector<SqlParam> params = spanParams(span);
    params.emplace_back(std::int64_t{limit});
    Pareto pareto;
    for (const SqlRow& row : db_.query(kPareto, params)) {
        ParetoEntry entry{column(row, 1), column(row, 2), column(row, 3), integer(row, 4)};
        if (integer(row, 0) == 0) {
            pareto.failures = integer(row, 5);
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
        station.station = static_cast<std::uint32_t>(integer(row, 0));
        station.runs = integer(row, 1);
        station.devices = integer(row, 2);
        station.activeHours = integer(row, 3);
        stations.push_back(station);
    }
    for (const SqlRow& row : db_.query(kMedianRunTime, params)) {
        const auto id = static_cast<std::uint32_t>(integer(row, 0));
        const auto station = std::find_if(stations.begin(), stations.end(),
                                          [id](const StationThroughput& s) { return s.station == id; });
        if (station == stations.end()) continue;  // past the list's bound
        station->medianRunSeconds = real(row, 1);
        station->timedRuns = integer(row, 2);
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
        const std::optional<double> value = parseCalValue(column(row, 3));
        if (!value || !std::isfinite(*value)) continue;
        drift.points.push_back({integer(row, 0), static_cast<std::uint64_t>(integer(row, 1)),
                                static_cast<std::uint32_t>(integer(row, 2)), *value});
    }
    std::reverse(drift.points.begin(), drift.points.end());
    return drift;
}

std::optional<std::uint64_t> FactoryFigures::deviceOfMac(std::uint64_t mac) {
    const std::vector<SqlRow> rows = db_.query(kDeviceOfMac, {static_cast<std::int64_t>(mac)});
    if (rows.empty()) return std::nullopt;
    return static_cast<std::uint64_t>(integer(rows.front(), 0));
}

}  // namespace testserver
