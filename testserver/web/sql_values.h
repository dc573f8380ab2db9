// The columns of a view query's row (every column comes as text) as the
// numbers they hold; a column that is not one is a DatabaseError.
#pragma once

#include "view_database.h"

#include <cstdint>
#include <string>

namespace testserver {

// The column's text; empty for NULL.
const std::string& columnText(const SqlRow& row, std::size_t index);
// 0 for NULL.
std::int64_t columnInteger(const SqlRow& row, std::size_t index);
double columnReal(const SqlRow& row, std::size_t index);

}  // namespace testserver
