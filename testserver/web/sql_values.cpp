/*
 * Reads a view query's row, whose columns all arrive as optional text, as text or as numbers, and
 * turns text that does not parse into a DatabaseError.
 */
#include "sql_values.h"

#include "database_error.h"

namespace testserver {

const std::string& columnText(const SqlRow& row, std::size_t index) {
    static const std::string empty;
    // A NULL column yields a reference to the one static empty string; at() throws for an index
    // past the row's end.
    return row.at(index) ? *row[index] : empty;
}

std::int64_t columnInteger(const SqlRow& row, std::size_t index) {
    const std::string& text = columnText(row, index);
    try {
        // "12abc" parses as 12; only text with no leading number, or one beyond the int64 range,
        // throws.
        return text.empty() ? 0 : std::stoll(text);
    } catch (const std::invalid_argument&) {
        throw DatabaseError("the database gave \"" + text + "\" where a whole number belongs");
    } catch (const std::out_of_range&) {
        throw DatabaseError("the database gave \"" + text + "\" where a whole number belongs");
    }
}

double columnReal(const SqlRow& row, std::size_t index) {
    const std::string& text = columnText(row, index);
    try {
        return std::stod(text);
    } catch (const std::invalid_argument&) {
        throw DatabaseError("the database gave \"" + text + "\" where a number belongs");
    } catch (const std::out_of_range&) {
        throw DatabaseError("the database gave \"" + text + "\" where a number belongs");
    }
}

}  // namespace testserver
