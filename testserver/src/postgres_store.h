// The records in a PostgreSQL database that the servers of several lines
// share. The database hands out the numbers: each allocation takes the row
// lock of its kind's next value, so that servers take turns, and the unique
// constraint on (kind, value) stands behind it. A lost connection is
// answered with DatabaseError and made again on a later request, at most
// once per back-off interval.
#pragma once

#include "factory_store.h"
#include "postgres_db.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace testserver {

// The waits between attempts to reconnect: doubling from the first to the last.
inline constexpr std::chrono::milliseconds kFirstReconnectWait{100};
inline constexpr std::chrono::milliseconds kLongestReconnectWait{3200};

class PostgresStore : public FactoryStore {
public:
    // Connects and brings the schema up to date. Throws DatabaseError.
    PostgresStore(std::string url, std::function<void(std::string_view)> log);

    std::optional<std::uint64_t> allocate(AllocationKind kind, ValueRange range, std::optional<std::uint64_t> deviceId,
                                          const Origin& origin) override;
    void recordLogin(const LoginRecord& login) override;
    void recordRun(std::string_view kind, std::uint64_t deviceId, const Origin& origin, std::string_view raw,
                   const std::vector<std::string>& rows) override;
    void recordCalibration(std::uint64_t deviceId, const Origin& origin, std::string_view raw,
                           const std::vector<CalPoint>& points) override;
    std::uint64_t allocatedCount(AllocationKind kind) override;

private:
    using Clock = std::chrono::steady_clock;

    // Runs work on a live connection, under the mutex; reconnects first when
    // the last one was lost and the back-off allows. Throws DatabaseError.
    template <typename Work>
    auto withConnection(Work&& work) -> decltype(work(std::declval<PgConnection&>()));
    PgConnection& connection();
    void note(const std::string& text);

    std::string url_;
    std::function<void(std::string_view)> log_;
    std::mutex mutex_;  // one transaction at a time on the one connection
    std::unique_ptr<PgConnection> connection_;
    Clock::time_point nextAttempt_{};
    std::chrono::milliseconds wait_ = kFirstReconnectWait;
    std::string lastError_;
};

}  // namespace testserver
