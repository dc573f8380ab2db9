// A factory's lines on one PostgreSQL database under load: four
// dqtest-server programs, eight stations each doing login, serial, mac,
// test and cal over and over for a bounded time, while one server is killed
// with SIGKILL and started again twice and the database itself is restarted
// once. Afterwards everything a station was answered 200 for is in the
// database exactly once, no report is there twice, and no serial or MAC was
// handed out twice, by any server.
#include "postgres_instance.h"
#include "server_load.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

using namespace server_load;
using testserver_testing::sharedPostgres;

constexpr int kServers = 4;
constexpr int kStationsPerServer = 8;
constexpr int kStations = kServers * kStationsPerServer;
constexpr auto kLoadTime = std::chrono::seconds(30);
// A killed server or the stopped database stays down this long.
constexpr auto kDownTime = std::chrono::milliseconds(300);

// The database as the servers left it.
Stored readPostgres(const std::string& url) {
    Stored stored;
    const std::unique_ptr<PGconn, void (*)(PGconn*)> db(PQconnectdb(url.c_str()), &PQfinish);
    if (PQstatus(db.get()) != CONNECTION_OK) {
        stored.error = PQerrorMessage(db.get());
        return stored;
    }
    PQsetClientEncoding(db.get(), "LATIN1");  // the bytes as the stations sent them
    const auto query = [&](const char* sql, const std::function<void(PGresult*, int)>& onRow) {
        const std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(db.get(), sql), &PQclear);
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
            stored.error += std::string(sql) + ": " + PQerrorMessage(db.get()) + "\n";
            return;
        }
        for (int row = 0; row < PQntuples(result.get()); ++row) onRow(result.get(), row);
    };
    const auto number = [](PGresult* r, int row, int column) {  // the bit pattern of a signed 64-bit integer
        return static_cast<std::uint64_t>(std::stoll(PQgetvalue(r, row, column)));
    };
    const auto text = [](PGresult* r, int row, int column) {
        return std::string(PQgetvalue(r, row, column), static_cast<std::size_t>(PQgetlength(r, row, column)));
    };
    query("SELECT kind, value, coalesce(device_id, 0) FROM allocations", [&](PGresult* r, int row) {
        stored.allocations[{text(r, row, 0), number(r, row, 1)}].push_back(number(r, row, 2));
    });
    query("SELECT device_id, raw, (SELECT count(*) FROM run_rows WHERE run_id = runs.id) FROM runs",
          [&](PGresult* r, int row) {
              stored.runs[number(r, row, 0)].push_back(
                  {text(r, row, 1), static_cast<std::int64_t>(number(r, row, 2))});
          });
    query("SELECT device_id, raw, (SELECT count(*) FROM cal_points WHERE calibration_id = calibrations.id) "
          "FROM calibrations",
          [&](PGresult* r, int row) {
              stored.calibrations[number(r, row, 0)].push_back(
                  {text(r, row, 1), static_cast<std::int64_t>(number(r, row, 2))});
          });
    return stored;
}

// Reads every server's log as it comes until then, so that none blocks on a full pipe.
void keepReadingAll(std::vector<ServerProcess>& servers, Clock::time_point until) {
    constexpr const char* kNeverLogged = "\x01";
    while (Clock::now() < until) {
        for (ServerProcess& server : servers) {
            if (!server.process->waitExit(0)) server.process->waitForLine(kNeverLogged, 20, server.process->lineCount());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(ServerLoadPostgres, FourServersOneDatabaseKilledAndRestartedLoseAndRepeatNothing) {
    const std::string database = sharedPostgres().createDatabase();
    std::vector<ServerProcess> servers;
    std::vector<std::uint16_t> ports;
    for (int s = 0; s < kServers; ++s) {
        servers.push_back(startServer(database, 0));
        ASSERT_TRUE(servers.back().ready) << servers.back().process->output();
        ports.push_back(servers.back().port);
    }

    ServerAtPort sockets(ports[0]);
    SilentConsole console;
    std::vector<StationLog> logs(kStations);
    std::atomic<bool> restartsDone{false};
    const Clock::time_point begin = Clock::now();
    const Clock::time_point end = begin + kLoadTime;
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s) {
        stations.emplace_back([&, s] {
            ServerAtPort::routeThisThread(ports[static_cast<std::size_t>(s / kStationsPerServer)]);
            for (int cycle = 0; Clock::now() < end; ++cycle) {
                const bool late = restartsDone.load();
                if (!StationCycle(s, cycle, logs[s], late).run()) std::this_thread::sleep_for(kRetryPause);
            }
        });
    }

    // A quarter in: server 0 killed; half-way: the database restarted; three
    // quarters in: server 0 killed again.
    std::string restartProblems;
    int serverRestarts = 0, databaseRestarts = 0;
    const auto restartServer = [&] {
        ServerProcess& server = servers[0];
        if (server.process->signalAndWait(SIGKILL, 5000) != 128 + SIGKILL) restartProblems += "a kill failed\n";
        std::this_thread::sleep_for(kDownTime);
        server = startServer(database, ports[0]);
        if (!server.ready) restartProblems += "server restart:\n" + server.process->output();
        ++serverRestarts;
    };
    const auto restartDatabase = [&] {
        try {
            sharedPostgres().stop();
            keepReadingAll(servers, Clock::now() + kDownTime);
            sharedPostgres().start();
        } catch (const std::exception& e) {
            restartProblems += std::string("database restart: ") + e.what() + "\n";
        }
        ++databaseRestarts;
    };
    const std::function<void()> events[] = {restartServer, restartDatabase, restartServer};
    constexpr int kEvents = static_cast<int>(std::size(events));
    for (int k = 0; k < kEvents; ++k) {
        keepReadingAll(servers, begin + kLoadTime * (k + 1) / (kEvents + 1));
        events[k]();
    }
    restartsDone = true;
    keepReadingAll(servers, end);
    for (std::thread& station : stations) station.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    EXPECT_EQ(restartProblems, "");
    for (ServerProcess& server : servers) {
        EXPECT_EQ(server.process->signalAndWait(SIGTERM, kStopMs), 0) << server.process->output();
    }

    const Stored stored = readPostgres(database);
    ASSERT_EQ(stored.error, "");
    const Verdict v = check(logs, stored);
    std::printf("server load on PostgreSQL: servers: %d, stations: %d, requests: %llu (%llu answered 200), "
                "restarts: %d (%d of a server, %d of the database), lost: %llu, duplicates: %llu\n",
                kServers, kStations, static_cast<unsigned long long>(v.requests),
                static_cast<unsigned long long>(v.answered), serverRestarts + databaseRestarts, serverRestarts,
                databaseRestarts, static_cast<unsigned long long>(v.lost),
                static_cast<unsigned long long>(v.duplicates));
    std::printf("server load on PostgreSQL: %llu allocations answered in %.1f s (%.0f allocations per second), "
                "%llu reports answered, %llu reports and %lld allocations cut off; failed requests by code:%s\n",
                static_cast<unsigned long long>(v.allocations), seconds, v.allocations / seconds,
                static_cast<unsigned long long>(v.reportsAnswered),
                static_cast<unsigned long long>(v.reportsUnanswered), v.committedUnanswered,
                v.failureCodes().c_str());
    for (const std::string& text : v.problems) ADD_FAILURE() << text;
    EXPECT_EQ(v.lost, 0u);
    EXPECT_EQ(v.duplicates, 0u);
    EXPECT_EQ(serverRestarts, 2);
    EXPECT_EQ(databaseRestarts, 1);
    EXPECT_GT(v.answeredLate, 0u) << "the stations did not get through after the last restart";
    // Failures are the kills' doing (closed, reset, refused connections, codes
    // below 400) or the database's absence (500); any other status is the
    // server refusing a well-formed request.
    for (const auto& [code, count] : v.failures) {
        EXPECT_TRUE(code < 400 || code == 500) << count << " requests answered " << code;
    }
}

}  // namespace
