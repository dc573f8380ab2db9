// The factory test server under load: 32 stations, each with the station's
// own server client, log in, get a serial number and a MAC, and send a test
// and a cal report, over and over for a bounded time, while the
// dqtest-server program is killed with SIGKILL and started again on the same
// database. Afterwards everything a station was answered 200 for is in the
// database exactly once, no report is there twice, and no serial or MAC was
// handed out twice.
#include "sim_process.h"
#include "support/temp_dir.h"

#include "platform/console.h"
#include "platform/sockets.h"
#include "server/server_client.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using e2e::SimProcess;

constexpr int kStations = 32;
constexpr auto kLoadTime = std::chrono::seconds(24);
constexpr int kRestarts = 3;
// The server stays dead this long before each restart: stations meet refused connections.
constexpr auto kDownTime = std::chrono::milliseconds(300);
constexpr int kStartMs = 15000;
constexpr int kStopMs = 15000;
// A killed server resets its connections at once; only a hung one would cost this.
constexpr int kReplyTimeoutMs = 5000;
constexpr auto kRetryPause = std::chrono::milliseconds(20);
constexpr int kReportRows = 30;  // a default station's report has 30 rows
const LoginInfo kLogin = {"DQTestZ6", 0.65, 0x1702, 0x3C61F94E};

// The station's sockets, its fixed server address pointed at the server's port.
class ServerAtPort : public platform::Sockets {
public:
    explicit ServerAtPort(std::uint16_t port) : port_(port) { previous_ = platform::installSockets(this); }
    ~ServerAtPort() override { platform::installSockets(previous_); }
    ServerAtPort(const ServerAtPort&) = delete;
    ServerAtPort& operator=(const ServerAtPort&) = delete;

    int startup(std::uint16_t requested, std::uint16_t& granted) override {
        return system().startup(requested, granted);
    }
    void cleanup() override { system().cleanup(); }
    platform::SocketHandle open() override { return system().open(); }
    int connect(platform::SocketHandle socket, const char* address, std::uint16_t port) override {
        const bool station = std::strcmp(address, kServerAddress) == 0 && port == kServerPort;
        return system().connect(socket, address, station ? port_ : port);
    }
    int send(platform::SocketHandle socket, const char* data, int length) override {
        return system().send(socket, data, length);
    }
    int receive(platform::SocketHandle socket, char* buffer, int length, int timeoutMs) override {
        return system().receive(socket, buffer, length, timeoutMs);
    }
    int lastError() override { return system().lastError(); }
    int timedOutCode() override { return system().timedOutCode(); }
    void close(platform::SocketHandle socket) override { system().close(socket); }

private:
    static platform::Sockets& system() { return platform::systemSockets(); }
    std::uint16_t port_;
    platform::Sockets* previous_;
};

// The test report's "TX length" lines of 32 stations go nowhere.
class SilentConsole : public platform::Console {
public:
    SilentConsole() { previous_ = platform::installConsole(this); }
    ~SilentConsole() override { platform::installConsole(previous_); }
    SilentConsole(const SilentConsole&) = delete;
    SilentConsole& operator=(const SilentConsole&) = delete;
    void write(std::string_view) override {}
    int readChar() override { return -1; }
    void placeWindow(int, int, int, int) override {}

private:
    platform::Console* previous_;
};

enum class ReportKind { Test, Cal };

struct SentReport {
    ReportKind kind;
    std::uint64_t device;
    std::string body;  // what the server must store, between " {" and "}"
    bool answered;
};

// What one station was told, and every code its requests failed with.
struct StationLog {
    std::vector<std::uint64_t> serials;                         // answered 200
    std::vector<std::pair<std::uint64_t, std::uint64_t>> macs;  // answered 200: MAC, the serial before it
    std::vector<SentReport> reports;                            // sent, answered or not
    std::uint64_t requests = 0;
    std::uint64_t answered = 0;
    std::map<int, std::uint64_t> failures;  // code: how often
    // Answered 200 after the last restart: the stations came back.
    std::uint64_t answeredLate = 0;
};

std::string macText(std::uint64_t mac) {
    char text[24];
    std::snprintf(text, sizeof text, "%012llX", static_cast<unsigned long long>(mac));
    return text;
}

std::string rowText(int station, int cycle, int row) {
    char text[96];
    std::snprintf(text, sizeof text, "Step %02d : Passed : station %d cycle %d", row, station, cycle);
    return text;
}

// One station run's dealings with the server on a connection of its own:
// login, serial, mac, test, cal. False when a request failed.
class StationCycle {
public:
    StationCycle(int station, int cycle, StationLog& log, bool late)
        : station_(station), cycle_(cycle), log_(log), late_(late) {}

    bool run() {
        ServerClient client(kReplyTimeoutMs);
        if (!done(client.login(kLogin))) return false;
        std::uint64_t serial = 0;
        if (!done(client.requestSerial(serial))) return false;
        log_.serials.push_back(serial);
        std::uint64_t mac = 0;
        if (!done(client.requestMac(mac))) return false;
        log_.macs.emplace_back(mac, serial);
        return sendTest(client, serial) && sendCal(client, serial);
    }

private:
    bool done(int result) {
        ++log_.requests;
        if (result != 0) {
            ++log_.failures[result];
            return false;
        }
        ++log_.answered;
        if (late_) ++log_.answeredLate;
        return true;
    }

    bool sendTest(ServerClient& client, std::uint64_t serial) {
        std::vector<std::string> rows;
        std::vector<const char*> pointers;
        std::string body;
        for (int i = 0; i < kReportRows; ++i) rows.push_back(rowText(station_, cycle_, i));
        for (const std::string& row : rows) {
            pointers.push_back(row.c_str());
            body += (body.empty() ? "" : ";") + row;
        }
        log_.reports.push_back({ReportKind::Test, serial, body, false});
        const bool answered = done(client.sendTestResults(pointers.data(), kReportRows, serial));
        log_.reports.back().answered = answered;
        return answered;
    }

    bool sendCal(ServerClient& client, std::uint64_t serial) {
        char texts[kCalReportEntries][64];
        CalReportEntry entries[kCalReportEntries];
        std::string body;
        for (int i = 0; i < kCalReportEntries; ++i) {
            const double value = station_ * 1000.0 + cycle_ + i / 64.0;  // exact in binary and in 9 decimals
            if (i == kCalReportEntries - 2) {
                std::snprintf(texts[i], sizeof texts[i], "Meter Name: LOAD");
            } else if (i == kCalReportEntries - 1) {
                std::snprintf(texts[i], sizeof texts[i], "Meter Serial: %d-%d", station_, cycle_);
            } else {
                std::snprintf(texts[i], sizeof texts[i], "Point %02d", i);
            }
            entries[i] = {texts[i], value};
            char entry[128];
            if (std::strchr(texts[i], ':') != nullptr) {
                std::snprintf(entry, sizeof entry, "%s", texts[i]);
            } else {
                std::snprintf(entry, sizeof entry, "%s:%.09f", texts[i], value);
            }
            body += (i == 0 ? "" : ";") + std::string(entry);
        }
        log_.reports.push_back({ReportKind::Cal, serial, body, false});
        const bool answered = done(client.sendCalibration(entries, serial));
        log_.reports.back().answered = answered;
        return answered;
    }

    int station_;
    int cycle_;
    StationLog& log_;
    bool late_;
};

// The dqtest-server program on 127.0.0.1:port (0: any free one) with database.
struct ServerProcess {
    std::unique_ptr<SimProcess> process;
    std::uint16_t port = 0;
    bool ready = false;
};

ServerProcess startServer(const std::filesystem::path& database, std::uint16_t port) {
    ServerProcess server;
    server.process = std::make_unique<SimProcess>(
        DQTEST_SERVER_PROGRAM, std::vector<std::string>{"--port", std::to_string(port), "--db", database.string()});
    const auto listening = server.process->waitForLine("dqtest-server: listening 127.0.0.1:", kStartMs);
    server.ready = listening && server.process->waitForLine("dqtest-server: ready", kStartMs);
    if (listening) server.port = static_cast<std::uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1)));
    return server;
}

// Reads the server's log as it comes until then, so that it never blocks on
// a full pipe: 32 stations make it write a line for every request.
void keepReading(SimProcess& process, Clock::time_point until) {
    constexpr const char* kNeverLogged = "\x01";
    while (Clock::now() < until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        const int wait = static_cast<int>(std::min<long long>(left, 100));
        if (process.waitExit(0)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));  // a server that did not start
        } else {
            process.waitForLine(kNeverLogged, wait, process.lineCount());
        }
    }
}

// The database as the server left it.
struct StoredReport {
    std::string body;
    std::int64_t parts = 0;  // run rows or cal points stored with it
};

struct Stored {
    std::map<std::pair<std::string, std::uint64_t>, std::vector<std::uint64_t>> allocations;  // kind, value: devices
    std::map<std::uint64_t, std::vector<StoredReport>> runs;                                  // by device
    std::map<std::uint64_t, std::vector<StoredReport>> calibrations;
    std::string error;
};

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
    ServerProcess server = startServer(database, 0);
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
        server = startServer(database, port);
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

    // Lost: answered 200 but not on record as answered. Duplicates: a value
    // given twice, or a report on record more than once.
    std::uint64_t requests = 0, answered = 0, answeredLate = 0, lost = 0, duplicates = 0;
    std::uint64_t allocations = 0, reportsAnswered = 0, reportsUnanswered = 0;
    std::map<int, std::uint64_t> failures;
    std::set<std::uint64_t> serialsGiven, macsGiven;
    std::vector<std::string> problems;
    const auto problem = [&](std::string text) {
        if (problems.size() < 20) problems.push_back(std::move(text));
    };
    for (int s = 0; s < kStations; ++s) {
        const StationLog& log = logs[s];
        requests += log.requests;
        answered += log.answered;
        answeredLate += log.answeredLate;
        for (const auto& [code, count] : log.failures) failures[code] += count;
        for (const std::uint64_t serial : log.serials) {
            ++allocations;
            if (!serialsGiven.insert(serial).second) {
                ++duplicates;
                problem("serial " + std::to_string(serial) + " given twice");
            }
            const auto at = stored.allocations.find({"serial", serial});
            if (at == stored.allocations.end()) {
                ++lost;
                problem("serial " + std::to_string(serial) + " not on record");
            }
        }
        for (const auto& [mac, serial] : log.macs) {
            ++allocations;
            if (!macsGiven.insert(mac).second) {
                ++duplicates;
                problem("MAC " + macText(mac) + " given twice");
            }
            const auto at = stored.allocations.find({"mac", mac});
            if (at == stored.allocations.end() || at->second != std::vector<std::uint64_t>{serial}) {
                ++lost;
                problem("MAC " + macText(mac) + " not on record with serial " + std::to_string(serial));
            }
        }
        for (const SentReport& report : log.reports) {
            const auto& byDevice = report.kind == ReportKind::Test ? stored.runs : stored.calibrations;
            const std::int64_t parts = report.kind == ReportKind::Test ? kReportRows : kCalReportEntries;
            const char* kind = report.kind == ReportKind::Test ? "test" : "cal";
            const auto at = byDevice.find(report.device);
            const std::size_t copies = at == byDevice.end() ? 0 : at->second.size();
            // Each device gets one report of each kind, sent once: a second copy is a duplicate.
            if (copies > 1) {
                duplicates += copies - 1;
                problem(std::string(kind) + " report of " + std::to_string(report.device) + " on record " +
                        std::to_string(copies) + " times");
            }
            if (copies >= 1 && (at->second[0].body != report.body || at->second[0].parts != parts)) {
                ++lost;
                problem(std::string(kind) + " report of " + std::to_string(report.device) + " stored differently: " +
                        at->second[0].body.substr(0, 120) + " (" + std::to_string(at->second[0].parts) + " parts)");
            }
            if (report.answered) {
                ++reportsAnswered;
                if (copies == 0) {
                    ++lost;
                    problem(std::string(kind) + " report of " + std::to_string(report.device) + " not on record");
                }
            } else {
                ++reportsUnanswered;
            }
        }
    }
    // A value on record twice; the table's own constraint should make this impossible.
    for (const auto& [key, devices] : stored.allocations) duplicates += devices.size() - 1;
    const long long committedUnanswered = static_cast<long long>(stored.allocations.size()) -
                                          static_cast<long long>(serialsGiven.size() + macsGiven.size());

    std::string failureCodes;
    for (const auto& [code, count] : failures)
        failureCodes += " " + std::to_string(code) + "x" + std::to_string(count);
    std::printf("server load: stations: %d, requests: %llu (%llu answered 200), restarts: %d, lost: %llu, "
                "duplicates: %llu\n",
                kStations, static_cast<unsigned long long>(requests), static_cast<unsigned long long>(answered),
                restarts, static_cast<unsigned long long>(lost), static_cast<unsigned long long>(duplicates));
    std::printf("server load: %llu allocations answered in %.1f s (%.0f per second), %llu reports answered, "
                "%llu reports and %lld allocations cut off by the kills (the allocations committed all the same); "
                "failed requests by code:%s\n",
                static_cast<unsigned long long>(allocations), seconds, allocations / seconds,
                static_cast<unsigned long long>(reportsAnswered), static_cast<unsigned long long>(reportsUnanswered),
                committedUnanswered, failureCodes.empty() ? " none" : failureCodes.c_str());
    for (const std::string& text : problems) ADD_FAILURE() << text;
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(duplicates, 0u);
    EXPECT_EQ(restarts, kRestarts);
    EXPECT_GT(answeredLate, 0u) << "the stations did not get through after the last restart";
    // Failures are the kills' doing (closed, reset, refused connections, codes
    // below 400); a status is the server refusing a well-formed request.
    for (const auto& [code, count] : failures) EXPECT_LT(code, 400) << count << " requests answered " << code;
}

}  // namespace
