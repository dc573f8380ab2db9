// The factory test server under load, the parts its load tests share:
// stations that each run login, serial, mac, test and cal over and over with
// the station's own server client, dqtest-server processes, and the check
// of what the stations were told against what the database holds.
#pragma once

#include "sim_process.h"
#include "support/redirected_sockets.h"

#include "platform/console.h"
#include "server/server_client.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace server_load {

using Clock = std::chrono::steady_clock;
using e2e::SimProcess;

constexpr int kStartMs = 15000;
constexpr int kStopMs = 15000;
// A killed server resets its connections at once; only a hung one would cost this.
constexpr int kReplyTimeoutMs = 5000;
constexpr auto kRetryPause = std::chrono::milliseconds(20);
constexpr int kReportRows = 30;  // a default station's report has 30 rows
inline const LoginInfo kLogin = {"DQTestZ6", 0.65, 0x1702, 0x3C61F94E};

// The station's sockets, its fixed server address pointed at the server's
// port: the one given, or the one routeThisThread chose for the calling
// thread (each station thread its own line's server).
class ServerAtPort : public testing_support::RedirectedSockets {
public:
    using RedirectedSockets::RedirectedSockets;
    static void routeThisThread(std::uint16_t port) { threadPort() = port; }

private:
    std::uint16_t serverPort() const override {
        return threadPort() != 0 ? threadPort() : RedirectedSockets::serverPort();
    }
    static std::uint16_t& threadPort() {
        thread_local std::uint16_t port = 0;
        return port;
    }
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

// A row of a station's test report, telling which station and cycle sent it.
std::string rowText(int station, int cycle, int row);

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

ServerProcess startServer(const std::string& database, std::uint16_t port);

// Reads the server's log as it comes until then, so that it never blocks on
// a full pipe: the stations make it write a line for every request.
void keepReading(SimProcess& process, Clock::time_point until);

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

// Lost: answered 200 but not on record as answered. Duplicates: a value
// given twice, or a report on record more than once.
struct Verdict {
    std::uint64_t requests = 0, answered = 0, answeredLate = 0, lost = 0, duplicates = 0;
    std::uint64_t allocations = 0, reportsAnswered = 0, reportsUnanswered = 0;
    long long committedUnanswered = 0;  // committed, but the station never heard so
    std::map<int, std::uint64_t> failures;
    std::vector<std::string> problems;  // the first few, for the test to report
    std::string failureCodes() const;   // " 500x3 ..." or " none"
};

Verdict check(const std::vector<StationLog>& logs, const Stored& stored);

}  // namespace server_load
