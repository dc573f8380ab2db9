// Moving a line's history from its SQLite file into the PostgreSQL database
// the lines share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace testserver {

struct MigrationCounts {
    // Records added; those already in the shared database are not added again.
    std::uint64_t logins = 0, allocations = 0, runs = 0, calibrations = 0;
    std::uint64_t alreadyThere = 0;
};

// Copies every login, allocation, run and calibration of the SQLite file
// `from` into the PostgreSQL database `to` (a postgresql:// URL), creating
// its tables when needed, in one transaction. Running it again adds nothing:
// a record counts as there when an equal one is (equal records the file
// holds several times are copied as often). A serial or MAC the shared
// database gave to another device stops it with nothing added. Throws
// std::runtime_error saying why.
MigrationCounts migrateToPostgres(const std::filesystem::path& from, const std::string& to);

}  // namespace testserver
