// Read-only queries for the web view, on either database: the same SQL text
// with $1, $2, ... parameters.
#pragma once

#include <cstdint>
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
};

// Opens the server's database (an SQLite file or a postgresql:// URL) for
// reading; refuses one that holds no test server data. Not safe to share
// between threads. Throws DatabaseError.
std::unique_ptr<ViewDatabase> openViewDatabase(const std::string& database);

}  // namespace testserver
