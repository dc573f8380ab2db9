// migrateToPostgres: a line's SQLite history into the shared database, each
// record once however often it runs.
#include "testserver/migrate.h"

#include "factory_store.h"
#include "postgres_db.h"
#include "postgres_records.h"
#include "postgres_schema.h"
#include "schema.h"
#include "sqlite_db.h"
#include "wire_text.h"

#include <cmath>
#include <map>
#include <system_error>
#include <tuple>

namespace testserver {

namespace {

constexpr int kReadBusyTimeoutMs = 5000;
// Two migrations into one database take turns.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(4711000018)";

// Equal records of a kind: how many the shared database held before, and
// how many of the file's have been met so far. The file's k-th copy is added
// only when the database held fewer than k.
template <typename Key>
class CopyCounter {
public:
    template <typename CountInTarget>
    bool needed(const Key& key, CountInTarget&& countInTarget) {
        auto [at, fresh] = seen_.try_emplace(key, std::pair<std::int64_t, std::int64_t>{0, 0});
        if (fresh) at->second.first = countInTarget();
        return ++at->second.second > at->second.first;
    }

private:
    std::map<Key, std::pair<std::int64_t, std::int64_t>> seen_;
};

std::optional<std::int64_t> optionalInteger(const Statement& row, int column) {
    if (row.isNull(column)) return std::nullopt;
    return row.integer(column);
}

void copyLogins(Database& file, PgConnection& db, MigrationCounts& counts) {
    using Key = std::tuple<std::int64_t, std::string, std::optional<std::int64_t>, std::string, std::string,
                           std::int64_t, std::int64_t, std::string, std::string>;
    CopyCounter<Key> counter;
    Statement rows = file.prepare(
        "SELECT time, peer, station_id, program, version, accepted, status, reason, line FROM logins ORDER BY id");
    while (rows.step()) {
        const Key key{rows.integer(0), rows.text(1), optionalInteger(rows, 2), rows.text(3), rows.text(4),
                      rows.integer(5), rows.integer(6), rows.text(7), rows.text(8)};
        PgParams params;
        params.add(std::get<0>(key)).add(std::get<1>(key)).add(std::get<2>(key)).add(std::get<3>(key));
        params.add(std::get<4>(key)).add(std::get<5>(key)).add(std::get<6>(key)).add(std::get<7>(key));
        params.add(std::get<8>(key));
        const bool needed = counter.needed(key, [&] {
            return db
                .exec("SELECT count(*) FROM logins WHERE time = $1 AND peer = $2 AND station_id IS NOT DISTINCT FROM "
                      "$3::bigint AND program = $4 AND version = $5 AND accepted = $6 AND status = $7 AND reason = $8 "
                      "AND line = $9",
                      params)
                .integer(0, 0);
        });
        if (!needed) {
            ++counts.alreadyThere;
            continue;
        }
        db.exec("INSERT INTO logins (time, peer, station_id, program, version, accepted, status, reason, line) "
                "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                params);
        ++counts.logins;
    }
}

// A value is never copied over one the shared database gave to another
// device: that would be the same number on two devices.
void copyAllocations(Database& file, PgConnection& db, MigrationCounts& counts) {
    Statement rows = file.prepare("SELECT kind, value, device_id, station_id, peer, time FROM allocations ORDER BY id");
    while (rows.step()) {
        const std::string kind = rows.text(0);
        const std::optional<std::int64_t> device = optionalInteger(rows, 2);
        PgParams key;
        key.add(kind).add(rows.integer(1));
        const PgResult there =
            db.exec("SELECT device_id, station_id, peer, time FROM allocations WHERE kind = $1 AND value = $2", key);
        if (there.rows() > 0) {
            const std::optional<std::int64_t> thereDevice =
                there.isNull(0, 0) ? std::nullopt : std::optional<std::int64_t>(there.integer(0, 0));
            if (thereDevice != device || there.integer(0, 1) != rows.integer(3) || there.text(0, 2) != rows.text(4) ||
                there.integer(0, 3) != rows.integer(5)) {
                const std::uint64_t value = rows.unsignedInteger(1);
                throw DatabaseError(kind + " " +
                                    (kind == "serial" ? std::to_string(value) : hexValue(value, 12)) +
                                    " is on record differently in the shared database: the same number was given "
                                    "out twice; nothing was copied");
            }
            ++counts.alreadyThere;
            continue;
        }
        PgParams params;
        params.add(kind).add(rows.integer(1)).add(device).add(rows.integer(3)).add(rows.text(4)).add(rows.integer(5));
        db.exec("INSERT INTO allocations (kind, value, device_id, station_id, peer, time) "
                "VALUES ($1, $2, $3, $4, $5, $6)",
                params);
        ++counts.allocations;
    }
    // Searches for free values start no earlier than the line's did.
    Statement next = file.prepare("SELECT kind, next FROM next_values");
    while (next.step()) {
        db.exec("INSERT INTO next_values (kind, next) VALUES ($1, $2) "
                "ON CONFLICT (kind) DO UPDATE SET next = GREATEST(next_values.next, excluded.next)",
                PgParams().add(next.text(0)).add(next.integer(1)));
    }
}

void copyRuns(Database& file, PgConnection& db, MigrationCounts& counts) {
    using Key = std::tuple<std::string, std::int64_t, std::int64_t, std::string, std::int64_t, std::string>;
    CopyCounter<Key> counter;
    Statement runs = file.prepare("SELECT id, kind, device_id, station_id, peer, time, raw FROM runs ORDER BY id");
    Statement rows = file.prepare("SELECT text FROM run_rows WHERE run_id = ?1 ORDER BY position");
    while (runs.step()) {
        const Key key{runs.text(1), runs.integer(2), runs.integer(3), runs.text(4), runs.integer(5), runs.text(6)};
        const bool needed = counter.needed(key, [&] {
            return db
                .exec("SELECT count(*) FROM runs WHERE kind = $1 AND device_id = $2 AND station_id = $3 AND "
                      "peer = $4 AND time = $5 AND raw = $6",
                      PgParams()
                          .add(std::get<0>(key))
                          .add(std::get<1>(key))
                          .add(std::get<2>(key))
                          .add(std::get<3>(key))
                          .add(std::get<4>(key))
                          .add(std::get<5>(key)))
                .integer(0, 0);
        });
        if (!needed) {
            ++counts.alreadyThere;
            continue;
        }
        std::vector<std::string> texts;
        rows.bind(1, runs.integer(0));
        while (rows.step()) texts.push_back(rows.text(0));
        rows.reset();
        insertPgRun(db, std::get<0>(key), runs.unsignedInteger(2),
                    {static_cast<std::uint32_t>(runs.integer(3)), runs.text(4), runs.integer(5)}, runs.text(6), texts);
        ++counts.runs;
    }
}

void copyCalibrations(Database& file, PgConnection& db, MigrationCounts& counts) {
    using Key = std::tuple<std::int64_t, std::int64_t, std::string, std::int64_t, std::string>;
    CopyCounter<Key> counter;
    Statement calibrations =
        file.prepare("SELECT id, device_id, station_id, peer, time, raw FROM calibrations ORDER BY id");
    Statement points = file.prepare(
        "SELECT name, has_value, value, text FROM cal_points WHERE calibration_id = ?1 ORDER BY position");
    while (calibrations.step()) {
        const Key key{calibrations.integer(1), calibrations.integer(2), calibrations.text(3),
                      calibrations.integer(4), calibrations.text(5)};
        const bool needed = counter.needed(key, [&] {
            return db
                .exec("SELECT count(*) FROM calibrations WHERE device_id = $1 AND station_id = $2 AND peer = $3 AND "
                      "time = $4 AND raw = $5",
                      PgParams()
                          .add(std::get<0>(key))
                          .add(std::get<1>(key))
                          .add(std::get<2>(key))
                          .add(std::get<3>(key))
                          .add(std::get<4>(key)))
                .integer(0, 0);
        });
        if (!needed) {
            ++counts.alreadyThere;
            continue;
        }
        std::vector<CalPoint> entries;
        points.bind(1, calibrations.integer(0));
        while (points.step()) {
            // As stored: a value entry whose value column is NULL was NaN.
            std::optional<double> value;
            if (points.integer(1) != 0) value = points.isNull(2) ? std::nan("") : points.real(2);
            entries.push_back({points.text(0), value, points.text(3)});
        }
        points.reset();
        insertPgCalibration(db, calibrations.unsignedInteger(1),
                            {static_cast<std::uint32_t>(calibrations.integer(2)), calibrations.text(3),
                             calibrations.integer(4)},
                            calibrations.text(5), entries);
        ++counts.calibrations;
    }
}

}  // namespace

MigrationCounts migrateToPostgres(const std::filesystem::path& from, const std::string& to) {
    if (!isPostgresUrl(to)) throw std::runtime_error("--to " + to + " is not a postgresql:// URL");
    std::error_code error;
    if (!std::filesystem::is_regular_file(from, error)) {
        throw std::runtime_error("cannot open database " + from.string() + ": no such file");
    }
    MigrationCounts counts;
    try {
        Database file(from, Database::Mode::WriteExisting, kReadBusyTimeoutMs);
        checkReadable(file, from);
        PgConnection db(to);
        preparePostgresForServing(db);
        file.exec("BEGIN");  // one snapshot of the file, though its server may still be running
        PgTransaction transaction(db);
        db.exec(kMigrationLock);
        copyLogins(file, db, counts);
        copyAllocations(file, db, counts);
        copyRuns(file, db, counts);
        copyCalibrations(file, db, counts);
        transaction.commit();
        file.exec("COMMIT");
    } catch (const DatabaseError& e) {
        throw std::runtime_error("cannot move " + from.string() + " into " + databaseForLog(to) + ": " + e.what());
    }
    return counts;
}

}  // namespace testserver
