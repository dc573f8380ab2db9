// The factory test server: hands out serial numbers and MAC addresses to
// test stations and stores their logins and reports in a database: an SQLite
// file, or a PostgreSQL database several servers share. Serves in background
// threads, so tests can run it in process.
#pragma once

#include "testserver/faults.h"
#include "testserver/history.h"

#include "platform/clock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace testserver {

// MACs below and at this one are the devices' own default; a block handed
// out must lie entirely above it.
inline constexpr std::uint64_t kDeviceDefaultMac = 0x0E5D71002000;
inline constexpr std::uint64_t kLastMac = 0xFFFFFFFFFFFF;

// A station logs in as soon as it is connected.
inline constexpr int kDefaultLoginTimeoutMs = 10000;
// A station keeps one connection for its whole run, silent for most of it.
// The longest station run (the slowest path of the fault catalogue, every
// retry and wait, at the instruments' real pace: the catalogue's test prints
// each run's length) lasts about 6 minutes; four hours is a wide margin.
inline constexpr int kDefaultIdleTimeoutMs = 4 * 3600 * 1000;
// A station sends each line whole; one whose end has not come this long
// after its first byte is not a station's.
inline constexpr int kDefaultLineTimeoutMs = 10000;
// Connections that have not logged in yet (a station logs in at once) are
// kept apart from the stations' slots: this many at once, this many from
// one address; when they are all taken, the oldest gives way to a newcomer.
inline constexpr int kDefaultMaxPending = 64;
inline constexpr int kDefaultMaxPendingPerAddress = 16;
// A request waits at most this long for a shared database (the request
// before it, and the database's answers), then is answered 500: well within
// the station's 30 s.
inline constexpr int kDefaultDatabaseLimitMs = 15000;

struct Config {
    std::string listenAddress = "127.0.0.1";  // 127.x.x.x only
    std::uint16_t port = 5001;                // 0: any free port
    std::filesystem::path database;           // SQLite file, created when missing, or a postgresql:// URL
    std::uint32_t firstSerial = 470010002, lastSerial = 480010000;
    std::uint64_t firstMac = 0x0E5D71100000, lastMac = 0x0E5D711FFFFF;
    std::uint32_t password = 0x3C61F94E;
    // A connection must log in within this of connecting (or of a login
    // that logged it out), whatever it sends meanwhile.
    int loginTimeoutMs = kDefaultLoginTimeoutMs;
    // A logged-in station silent this long is closed. A station keeps one
    // connection for its whole run and never connects again, so this must
    // outlast the longest run (see kDefaultIdleTimeoutMs); a station that
    // vanished is found by TCP keep-alive within about two minutes.
    int idleTimeoutMs = kDefaultIdleTimeoutMs;
    // A line not ended this long after its first byte closes the connection.
    int lineTimeoutMs = kDefaultLineTimeoutMs;
    int maxConnections = 64;     // logged-in stations; a login beyond them is answered 421 and closed
    int maxPending = kDefaultMaxPending;                      // connections not logged in yet
    int maxPendingPerAddress = kDefaultMaxPendingPerAddress;  // of those, from one address
    int busyTimeoutMs = 5000;    // SQLite: how long to wait for the database's write lock
    int databaseLimitMs = kDefaultDatabaseLimitMs;  // PostgreSQL: see kDefaultDatabaseLimitMs
    Faults faults;
    // Every limit, back-off and injected delay, and the records' times, on
    // this clock; nullptr: the system's. A test's virtual clock shared with
    // an in-process station makes the server see the run as long as it is.
    platform::Clock* clock = nullptr;
    // One call per event, without a line end; empty: "dqtest-server: " lines
    // on standard error. Calls are serialised.
    std::function<void(std::string_view)> log;
};

class Server {
public:
    // Checks the configuration (std::invalid_argument) and opens or creates
    // the database (std::runtime_error with a clear message).
    explicit Server(Config config);
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens, serves in background threads; returns the bound
    // port. Throws std::runtime_error when it cannot listen, and
    // std::logic_error when called a second time.
    std::uint16_t start();
    // Closes the listener and every connection, joins all threads; idempotent.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testserver
