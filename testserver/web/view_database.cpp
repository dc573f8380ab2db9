/*
 * Opens the server's database for the web view as SQLite or PostgreSQL and runs the same
 * $N-parameter SQL on either, returning each row's columns as optional text. openViewDatabase
 * picks the implementation from the connection string, and each constructor refuses a database
 * whose recorded schema version is below kSchemaVersion. inOneSnapshot wraps a batch of query
 * calls in one transaction, and firstBytesSql gives each engine's expression for a prefix bounded
 * in bytes.
 */
#include "view_database.h"

#include "factory_store.h"
#include "postgres_db.h"
#include "postgres_schema.h"
#include "schema.h"
#include "sqlite_db.h"

#include <algorithm>

namespace testserver {

namespace {

constexpr int kReadBusyTimeoutMs = 5000;
// The figures need what the server settles on upgrade.
constexpr const char* kOlderSchema =
    "it was written by an older dqtest-server; serving it with this dqtest-server upgrades it";

// SQLite numbers its parameters ?1, ?2, ...
std::string sqliteParameters(std::string_view sql) {
    std::string text(sql);
    // Every '$' becomes '?', so "WHERE id = $2" reaches SQLite as "WHERE id = ?2" and keeps its
    // number.
    std::replace(text.begin(), text.end(), '$', '?');
    return text;
}

class SqliteViewDatabase : public ViewDatabase {
public:
    explicit SqliteViewDatabase(const std::string& file) : db_(file, Database::Mode::WriteExisting, kReadBusyTimeoutMs) {
        checkReadable(db_, file);
        // user_version holds the schema version; one below kSchemaVersion is refused instead of
        // served.
        if (db_.queryInteger("PRAGMA user_version") < kSchemaVersion)
            throw DatabaseError("cannot show database " + file + ": " + kOlderSchema);
    }

    std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlParam>& params) override {
        Statement statement = db_.prepare(sqliteParameters(sql).c_str());
        for (std::size_t i = 0; i < params.size(); ++i) {
            // Parameters are numbered from 1, so params[0] binds to ?1.
            const int index = static_cast<int>(i + 1);
            if (const auto* number = std::get_if<std::int64_t>(&params[i])) {
                statement.bind(index, *number);
            } else if (const auto* text = std::get_if<std::string>(&params[i])) {
                statement.bind(index, std::string_view(*text));
            } else {
                statement.bindNull(index);
            }
        }
        std::vector<SqlRow> rows;
        // The column count is read once; each stepped row gets that many entries, with NULLs as
        // empty optionals.
        const int columns = statement.columnCount();
        while (statement.step()) {
            SqlRow row;
            for (int column = 0; column < columns; ++column) {
                if (statement.isNull(column)) {
                    row.emplace_back();
                } else {
                    row.emplace_back(statement.text(column));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void inOneSnapshot(const std::function<void()>& reads) override {
        try {
            db_.exec("BEGIN");
        } catch (const DatabaseError&) {  // one a failed rollback left open
            // A second failure of ROLLBACK or BEGIN propagates to the caller.
            db_.exec("ROLLBACK");
            db_.exec("BEGIN");
        }
        try {
            reads();
        } catch (...) {
            try {
                db_.exec("ROLLBACK");
            } catch (const DatabaseError&) {  // the reads' own failure is the one to tell
            }
            throw;
        }
        // A failing COMMIT propagates like any other exec error.
        db_.exec("COMMIT");
    }

    // SQLite counts characters as UTF-8, which a station's 8-bit text need
    // not be: a blob's are bytes.
    std::string firstBytesSql(std::string_view text, int bytes) const override {
        // Example: text "name" and bytes 8 give CAST(substr(CAST(name AS BLOB), 1, 8) AS TEXT).
        return "CAST(substr(CAST(" + std::string(text) + " AS BLOB), 1, " + std::to_string(bytes) + ") AS TEXT)";
    }

private:
    Database db_;
};

class PostgresViewDatabase : public ViewDatabase {
public:
    explicit PostgresViewDatabase(std::string url) : url_(std::move(url)) { connect(); }

    std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlParam>& params) override {
        // Reconnecting also repeats connect's readability and schema checks; if connect throws,
        // connection_ stays null and the next query tries again.
        if (!connection_ || connection_->lost()) connect();  // the database restarted meanwhile
        PgParams bound;
        for (const SqlParam& param : params) {
            if (const auto* number = std::get_if<std::int64_t>(&param)) {
                bound.add(*number);
            } else if (const auto* text = std::get_if<std::string>(&param)) {
                bound.add(std::string_view(*text));
            } else {
                bound.addNull();
            }
        }
        // The SQL goes unchanged, since PostgreSQL takes $1, $2, ... parameters itself.
        const PgResult result = connection_->exec(std::string(sql).c_str(), bound);
        std::vector<SqlRow> rows;
        const int columns = PQnfields(result.raw());
        for (int r = 0; r < result.rows(); ++r) {
            SqlRow row;
            for (int column = 0; column < columns; ++column) {
                if (result.isNull(r, column)) {
                    row.emplace_back();
                } else {
                    row.emplace_back(result.text(r, column));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void inOneSnapshot(const std::function<void()>& reads) override {
        // Going through query replaces a lost connection before the transaction starts; REPEATABLE
        // READ makes every read in it see one snapshot.
        query("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {});
        try {
            reads();
        } catch (...) {
            try {
                // ROLLBACK is sent only over a connection that is still present and not lost.
                if (connection_ && !connection_->lost()) connection_->exec("ROLLBACK");
            } catch (const DatabaseError&) {  // the reads' own failure is the one to tell
            }
            throw;
        }
        query("COMMIT", {});
    }

    // Texts travel as Latin-1: a character is a byte.
    std::string firstBytesSql(std::string_view text, int bytes) const override {
        return "substr(" + std::string(text) + ", 1, " + std::to_string(bytes) + ")";
    }

private:
    void connect() {
        // Dropping the old connection first means a failed reconnect leaves connection_ null,
        // which query treats as a reason to connect again.
        connection_.reset();
        auto connection = std::make_unique<PgConnection>(url_);
        checkPostgresReadable(*connection);
        if (connection->exec("SELECT version FROM dqtest_schema").integer(0, 0) < kSchemaVersion)
            throw DatabaseError(kOlderSchema);
        // connection_ is set only after both checks pass, so a refused database is never queried.
        connection_ = std::move(connection);
    }

    std::string url_;
    std::unique_ptr<PgConnection> connection_;
};

}  // namespace

std::unique_ptr<ViewDatabase> openViewDatabase(const std::string& database) {
    // Anything isPostgresUrl rejects is taken as an SQLite file path.
    if (isPostgresUrl(database)) return std::make_unique<PostgresViewDatabase>(database);
    return std::make_unique<SqliteViewDatabase>(database);
}

}  // namespace testserver
