#include "run_verdict.h"

namespace testserver {

namespace {

// A row reads "step : result : details". Texts are not escaped on the wire,
// so a ';' in details makes the rest a row of its own: only a row whose
// result is one of the station's result names counts. A run passes as the
// station's verdict does: every step "Passed".
constexpr const char* kResultsNotPassed[] = {"-", "Running", "Warning", "Error", "Fatal", "Skipped"};

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A condition on run_rows w: the row did not pass.
std::string failedRow() {
    // The first test settles most rows (they passed) cheaply.
    std::string rule = "(substr(w.text, {pos}(w.text, ' : ') + 3, 9) <> 'Passed : ' AND {pos}(w.text, ' : ') > 0 AND (";
    bool first = true;
    for (const char* result : kResultsNotPassed) {
        const std::string prefix = std::string(result) + " : ";
        rule += std::string(first ? "" : " OR ") + "substr(w.text, {pos}(w.text, ' : ') + 3, " +
                std::to_string(prefix.size()) + ") = '" + prefix + "'";
        first = false;
    }
    return rule + "))";
}

}  // namespace

std::string insertFailuresSql(std::string_view position, std::string_view where) {
    const std::string sql =
        "INSERT INTO run_failures (run_id, position, step, result, details)"
        " SELECT run_id, position, step,"
        "  CASE WHEN {pos}(rest, ' : ') > 0 THEN substr(rest, 1, {pos}(rest, ' : ') - 1) ELSE rest END,"
        "  CASE WHEN {pos}(rest, ' : ') > 0 THEN substr(rest, {pos}(rest, ' : ') + 3) ELSE '' END"
        " FROM (SELECT run_id, position, substr(text, 1, p - 1) AS step, substr(text, p + 3) AS rest"
        "  FROM (SELECT w.run_id AS run_id, w.position AS position, w.text AS text, {pos}(w.text, ' : ') AS p"
        "   FROM run_rows w WHERE (" + std::string(where) + ") AND " + failedRow() + ") AS cells) AS parts";
    return replaceAll(sql, "{pos}", position);
}

std::string updatePassedSql(std::string_view where) {
    return "UPDATE runs SET passed = CASE WHEN EXISTS (SELECT 1 FROM run_rows w WHERE w.run_id = runs.id)"
           " AND NOT EXISTS (SELECT 1 FROM run_failures f WHERE f.run_id = runs.id) THEN 1 ELSE 0 END"
           " WHERE " + std::string(where);
}

std::string updateFirstRunSql(std::string_view where) {
    return "UPDATE runs SET first_run = CASE WHEN id = (SELECT e.id FROM runs e WHERE e.device_id = runs.device_id"
           " ORDER BY e.time, e.id LIMIT 1) THEN 1 ELSE 0 END WHERE " + std::string(where);
}

std::string updateRunSecondsSql(std::string_view where) {
    return "UPDATE runs SET run_seconds = time - (SELECT max(l.time) FROM logins l WHERE l.peer = runs.peer"
           " AND l.accepted = 1 AND l.time <= runs.time AND l.time >= runs.time - 86400) WHERE " + std::string(where);
}

std::string addRunVerdictsSql(std::string_view position, std::string_view idType) {
    const std::string id(idType);
    return "CREATE TABLE run_failures ("
           " run_id " + id + " NOT NULL REFERENCES runs (id),"
           " position INTEGER NOT NULL,"
           " step TEXT NOT NULL,"
           " result TEXT NOT NULL,"
           " details TEXT NOT NULL,"
           " PRIMARY KEY (run_id, position));\n"
           "ALTER TABLE runs ADD COLUMN passed INTEGER NOT NULL DEFAULT 0;\n"
           "ALTER TABLE runs ADD COLUMN first_run INTEGER NOT NULL DEFAULT 0;\n"
           "ALTER TABLE runs ADD COLUMN run_seconds BIGINT;\n"
           // Logins by connection, for each run's start.
           "CREATE INDEX logins_by_peer ON logins (peer, time);\n" +
           insertFailuresSql(position, "1 = 1") + ";\n" + updatePassedSql("1 = 1") + ";\n" +
           updateFirstRunSql("1 = 1") + ";\n" + updateRunSecondsSql("1 = 1") + ";\n" +
           "CREATE INDEX runs_by_time ON runs (time, station_id, first_run, passed, run_seconds);\n"
           "CREATE INDEX calibrations_by_time ON calibrations (time);\n"
           "CREATE INDEX cal_points_by_name ON cal_points (name, calibration_id);\n";
}

}  // namespace testserver
