// The factory test server under load: 32 stations, each with the station's
// own server client, log in, get a serial number and a MAC, and send a test
// and a cal report, over and over for a bounded time, while the
// dqtest-server program is killed with SIGKILL and started again on the same
// database. Afterwards everything a station was answered 200 for is in the
// database exactly once, no report is there twice, and no serial or MAC was
// handed out twice.
#include "server_load.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace server_load;

constexpr int kStations = 32;
constexpr auto kLoadTime = std::chrono::seconds(24);
constexpr int kRestarts = 3;
// The server stays dead this long before each restart: stations meet refused connections.
constexpr auto kDownTime = std::chrono::milliseconds(300);

// The database as the server left it.
Stored readDatabase(const std::filesystem::path& file) {
    Stored stored;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        stored.error = db != nullptr ? sqlite3_errmsg(db) : "cannot open the database";
        sqlite3_close(db);
        return stored;
    }
    const auto query = [&](const char* sql, auto&& onRow) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            stored.error += std::string(sql) + ": " + sqlite3_errmsg(db) + "\n";
            return;
        }
        int result;
        while ((result = sqlite3_step(statement)) == SQLITE_ROW) onRow(statement);
        if (result != SQLITE_DONE) stored.error += std::string(sql) + ": " + sqlite3_errmsg(db) + "\n";
        sqlite3_finalize(statement);
    };
    const auto number = [](sqlite3_stmt* s, int column) {  // stored as the bit pattern of a signed 64-bit integer
        return static_cast<std::uint64_t>(sqlite3_column_int64(s, column));
    };
    const auto text = [](sqlite3_stmt* s, int column) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
        if (bytes == nullptr) return std::string();
        return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
    };
    query("SELECT kind, value, device_id FROM allocations", [&](sqlite3_stmt* s) {
        stored.allocations[{text(s, 0), number(s, 1)}].push_back(number(s, 2));
    });
    query("SELECT device_id, raw, (SELECT count(*) FROM run_rows WHERE run_id = runs.id) FROM runs",
          [&](sqlite3_stmt* s) { stored.runs[number(s, 0)].push_back({text(s, 1), sqlite3_column_int64(s, 2)}); });
    query("SELECT device_id, raw, (SELECT count(*) FROM cal_points WHERE calibration_id = calibrations.id) "
          "FROM calibrations",
          [&](sqlite3_stmt* s) {
              stored.calibrations[number(s, 0)].push_back({text(s, 1), sqlite3_column_int64(s, 2)});
          });
    sqlite3_close(db);
    return stored;
}

TEST(ServerLoad, KilledAndRestartedUnderLoadLosesAndRepeatsNothing) {
    testing_support::TempDir dir("server-load");
    const std::filesystem::path database = dir.path() / "factory.db";
    ServerProcess server = startServer(database.string(), 0);
    ASSERT_TRUE(server.ready) << server.process->output();
    const std::uint16_t port = server.port;

    // The load: every station thread runs until the end, whatever the server does.
    ServerAtPort sockets(port);
    SilentConsole console;
    std::vector<StationLog> logs(kStations);
    std::atomic<bool> restartsDone{false};
    const Clock::time_point begin = Clock::now();
    const Clock::time_point end = begin + kLoadTime;
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s) {
        stations.emplace_back([&, s] {
            for (int cycle = 0; Clock::now() < end; ++cycle) {
                const bool late = restartsDone.load();
                if (!StationCycle(s, cycle, logs[s], late).run()) std::this_thread::sleep_for(kRetryPause);
            }
        });
    }
    int restarts = 0;
    std::string restartProblems;
    for (int k = 1; k <= kRestarts; ++k) {
        keepReading(*server.process, begin + kLoadTime * k / (kRestarts + 1));
        if (server.process->signalAndWait(SIGKILL, 5000) != 128 + SIGKILL) restartProblems += "a kill failed\n";
        std::this_thread::sleep_for(kDownTime);
        server = startServer(database.string(), port);
        if (!server.ready) restartProblems += "restart " + std::to_string(k) + ":\n" + server.process->output();
        ++restarts;
    }
    restartsDone = true;
    keepReading(*server.process, end);
    for (std::thread& station : stations) station.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    EXPECT_EQ(restartProblems, "");
    EXPECT_EQ(server.process->signalAndWait(SIGTERM, kStopMs), 0) << server.process->output();

    const Stored stored = readDatabase(database);
    ASSERT_EQ(stored.error, "");

    const Verdict v = check(logs, stored);
    std::printf("server load: stations: %d, requests: %llu (%llu answered 200), restarts: %d, lost: %llu, "
                "duplicates: %llu\n",
                kStations, static_cast<unsigned long long>(v.requests), static_cast<unsigned long long>(v.answered),
                restarts, static_cast<unsigned long long>(v.lost), static_cast<unsigned long long>(v.duplicates));
    std::printf("server load: %llu allocations answered in %.1f s (%.0f per second), %llu reports answered, "
                "%llu reports and %lld allocations cut off by the kills (the allocations committed all the same); "
                "failed requests by code:%s\n",
                static_cast<unsigned long long>(v.allocations), seconds, v.allocations / seconds,
                static_cast<unsigned long long>(v.reportsAnswered), static_cast<unsigned long long>(v.reportsUnanswered),
                v.committedUnanswered, v.failureCodes().c_str());
    for (const std::string& text : v.problems) ADD_FAILURE() << text;
    EXPECT_EQ(v.lost, 0u);
    EXPECT_EQ(v.duplicates, 0u);
    EXPECT_EQ(restarts, kRestarts);
    EXPECT_GT(v.answeredLate, 0u) << "the stations did not get through after the last restart";
    // Failures are the kills' doing (closed, reset, refused connections, codes
    // below 400); a status is the server refusing a well-formed request.
    for (const auto& [code, count] : v.failures) EXPECT_LT(code, 400) << count << " requests answered " << code;
}

}  // namespace
