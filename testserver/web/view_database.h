// Read-only queries for the web view, on either database: the same SQL text
// with $1, $2, ... parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace testserver {

using SqlParam = std::variant<std::monostate, std::int64_t, std::string>;  // monostate: NULL
using SqlRow = std::vector<std::optional<std::string>>;                     // every column as text; nullopt: NULL

class ViewDatabase {
public:
    virtual ~ViewDatabase() = default;
    // Throws DatabaseError.
    virtual std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlParam>& params) = 0;
    // Runs `reads` (queries on this database) in one read transaction, so
    // that they see one state of the database. Throws what reads throws.
    virtual void inOneSnapshot(const std::function<void()>& reads) = 0;
    // An SQL expression: at most the first `bytes` bytes of the text
    // expression (the databases count a text's length differently).
    virtual std::string firstBytesSql(std::string_view text, int bytes) const = 0;
};

// Opens the server's database (an SQLite file or a postgresql:// URL) for
// reading; refuses one that holds no test server data. Not safe to share
// between threads. Throws DatabaseError.
std::unique_ptr<ViewDatabase> openViewDatabase(const std::string& database);

}  // namespace testserver
