// A device's records from a PostgreSQL database, newest first.
#pragma once

#include "testserver/history.h"

#include <cstdint>
#include <string>

namespace testserver {

// Throws DatabaseError when the database cannot be reached or is not the server's.
History readPostgresHistory(const std::string& url, std::uint64_t deviceId);

}  // namespace testserver
