// Writing a run or a calibration with its rows into PostgreSQL: two
// statements each, the rows or entries going in as arrays. For the server
// and for moving a line's history over alike; the caller holds the
// transaction.
#pragma once

#include "factory_store.h"
#include "postgres_db.h"

#include <string>
#include <string_view>
#include <vector>

namespace testserver {

void insertPgRun(PgConnection& db, std::string_view kind, std::uint64_t deviceId, const Origin& origin,
                 std::string_view raw, const std::vector<std::string>& rows);
// An entry with a NaN value keeps has_value 1 and a NULL value.
void insertPgCalibration(PgConnection& db, std::uint64_t deviceId, const Origin& origin, std::string_view raw,
                         const std::vector<CalPoint>& points);

}  // namespace testserver
