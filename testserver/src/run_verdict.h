// What the figures need of a run, settled once when its report is stored
// (and, on upgrade, for the runs stored before): the rows that did not pass,
// cut into step, result and details (table run_failures); whether the run
// passed (runs.passed); whether it is its device's first run
// (runs.first_run); how long it took (runs.run_seconds). The same SQL
// serves SQLite and PostgreSQL: `position` names the substring search
// function (instr or strpos), and `where` is a condition on the table named
// in each function's comment.
#pragma once

#include <string>
#include <string_view>

namespace testserver {

// Inserts into run_failures the rows of run_rows w matching `where` that did
// not pass.
std::string insertFailuresSql(std::string_view position, std::string_view where);

// Sets runs.passed of the runs matching `where`: a run passed when it has
// rows and none of them is in run_failures.
std::string updatePassedSql(std::string_view where);

// Sets runs.first_run of the runs matching `where`: a device's first run is
// its earliest (ties: the first stored).
std::string updateFirstRunSql(std::string_view where);

// Sets runs.run_seconds of the runs matching `where`: from the login on the
// run's connection (the latest accepted login from the same peer, at most a
// day before) to its report; NULL when there is none.
std::string updateRunSecondsSql(std::string_view where);

// The schema's step to version 2: the table and columns above, filled in
// for the runs stored before, and the indexes the figures' time spans need.
// `idType` is the type of the tables' ids (INTEGER or BIGINT).
std::string addRunVerdictsSql(std::string_view position, std::string_view idType);

}  // namespace testserver
