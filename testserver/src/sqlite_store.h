// The records in one SQLite file, for a single line's server: WAL journal,
// synchronous commits, one writer at a time.
#pragma once

#include "factory_store.h"
#include "sqlite_db.h"

#include <filesystem>
#include <mutex>

namespace testserver {

class SqliteStore : public FactoryStore {
public:
    // Opens or creates the database. Throws DatabaseError.
    SqliteStore(const std::filesystem::path& file, int busyTimeoutMs);

    std::optional<std::uint64_t> allocate(AllocationKind kind, ValueRange range, std::optional<std::uint64_t> deviceId,
                                          const Origin& origin) override;
    void recordLogin(const LoginRecord& login) override;
    void recordRun(std::string_view kind, std::uint64_t deviceId, const Origin& origin, std::string_view raw,
                   const std::vector<std::string>& rows) override;
    void recordCalibration(std::uint64_t deviceId, const Origin& origin, std::string_view raw,
                           const std::vector<CalPoint>& points) override;
    std::uint64_t allocatedCount(AllocationKind kind) override;

private:
    std::mutex mutex_;  // one transaction at a time on the one connection
    Database db_;
};

}  // namespace testserver
