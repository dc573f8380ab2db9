/*
 * Starts dqtest-server processes, drains their logs, and compares what the load stations were told
 * with what the database holds. startServer launches the program and waits for its "listening"
 * line, then its "ready" line, taking the port from the first. While stations run, keepReading
 * keeps reading the server's output so it never blocks writing. check goes through every
 * StationLog and counts into one Verdict, using serial and MAC sets shared across all stations. It
 * keeps at most 20 problem texts, though the counters keep counting.
 */
#include "server_load.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

namespace server_load {

std::string macText(std::uint64_t mac) {
    char text[24];
    // The value is padded to 12 uppercase hex digits, e.g. 0x1A gives "00000000001A"; 24 bytes
    // also hold a full 16-digit value and its terminator.
    std::snprintf(text, sizeof text, "%012llX", static_cast<unsigned long long>(mac));
    return text;
}

std::string rowText(int station, int cycle, int row) {
    char text[96];
    // For example, rowText(3, 7, 5) gives "Step 05 : Passed : station 3 cycle 7", so no two
    // stations or cycles send the same report body.
    std::snprintf(text, sizeof text, "Step %02d : Passed : station %d cycle %d", row, station, cycle);
    return text;
}

ServerProcess startServer(const std::string& database, std::uint16_t port) {
    ServerProcess server;
    server.process = std::make_unique<SimProcess>(
        DQTEST_SERVER_PROGRAM, std::vector<std::string>{"--port", std::to_string(port), "--db", database});
    // waitForLine returns the whole matching line, so the port can be read from its tail.
    const auto listening = server.process->waitForLine("dqtest-server: listening 127.0.0.1:", kStartMs);
    // If the listening line never came, the second wait is skipped and the server is not ready.
    server.ready = listening && server.process->waitForLine("dqtest-server: ready", kStartMs);
    // The port is the text after the last colon. With port 0 asked for, this is the one the server
    // chose; std::stoi throws if that text is not a number.
    if (listening) server.port = static_cast<std::uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1)));
    return server;
}

void keepReading(SimProcess& process, Clock::time_point until) {
    // The server never prints this text, so each waitForLine call below just reads output for up
    // to its wait.
    constexpr const char* kNeverLogged = "\x01";
    while (Clock::now() < until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        // Each round waits at most 100 ms, so the deadline is checked again soon.
        const int wait = static_cast<int>(std::min<long long>(left, 100));
        // waitExit(0) only polls. Once the process has ended there is nothing left to read, so the
        // loop sleeps rather than spins.
        if (process.waitExit(0)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));  // a server that did not start
        } else {
            // Starting at lineCount() searches only lines that arrive from now on, not the whole
            // log each round.
            process.waitForLine(kNeverLogged, wait, process.lineCount());
        }
    }
}

Verdict check(const std::vector<StationLog>& logs, const Stored& stored) {
    Verdict v;
    // These references write straight into the Verdict's fields, which start at zero.
    std::uint64_t &requests = v.requests, &answered = v.answered, &answeredLate = v.answeredLate, &lost = v.lost,
                  &duplicates = v.duplicates, &allocations = v.allocations, &reportsAnswered = v.reportsAnswered,
                  &reportsUnanswered = v.reportsUnanswered;
    long long& committedUnanswered = v.committedUnanswered;
    std::map<int, std::uint64_t>& failures = v.failures;
    std::vector<std::string>& problems = v.problems;
    std::set<std::uint64_t> serialsGiven, macsGiven;
    // The 20-entry cap keeps failure output short.
    const auto problem = [&](std::string text) {
        if (problems.size() < 20) problems.push_back(std::move(text));
    };
    for (const StationLog& log : logs) {
        requests += log.requests;
        answered += log.answered;
        answeredLate += log.answeredLate;
        // Failure counts from all stations are merged by code.
        for (const auto& [code, count] : log.failures) failures[code] += count;
        for (const std::uint64_t serial : log.serials) {
            ++allocations;
            // insert fails when any station, this one included, was already given this serial.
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
            // The MAC must be on record for exactly one device, the serial this station got just
            // before it. A second device on record also counts as lost.
            if (at == stored.allocations.end() || at->second != std::vector<std::uint64_t>{serial}) {
                ++lost;
                problem("MAC " + macText(mac) + " not on record with serial " + std::to_string(serial));
            }
        }
        for (const SentReport& report : log.reports) {
            const auto& byDevice = report.kind == ReportKind::Test ? stored.runs : stored.calibrations;
            // The expected number of stored parts is 30 rows for a test report and
            // kCalReportEntries points for a cal report.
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
            // Only the first stored copy is compared with what was sent.
            if (copies >= 1 && (at->second[0].body != report.body || at->second[0].parts != parts)) {
                ++lost;
                problem(std::string(kind) + " report of " + std::to_string(report.device) + " stored differently: " +
                        at->second[0].body.substr(0, 120) + " (" + std::to_string(at->second[0].parts) + " parts)");
            }
            // An unanswered report may or may not have been stored, so only answered reports that
            // are missing count as lost.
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
    // For example, 1000 allocations stored and 995 distinct values answered 200 gives 5 that were
    // committed but whose answer was cut off. The result goes negative if answered values are
    // missing.
    committedUnanswered = static_cast<long long>(stored.allocations.size()) -
                                          static_cast<long long>(serialsGiven.size() + macsGiven.size());

    return v;
}

std::string Verdict::failureCodes() const {
    std::string text;
    // The map runs in ascending code order, e.g. {-1: 2, 500: 3} gives " -1x2 500x3".
    for (const auto& [code, count] : failures) text += " " + std::to_string(code) + "x" + std::to_string(count);
    // An empty map gives " none", never an empty string.
    return text.empty() ? " none" : text;
}

}  // namespace server_load
