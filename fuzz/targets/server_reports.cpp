// dqtest-server's decoding of logins and reports (checkLogin, maskPassword,
// parseReportLine, splitRows, parseCalPoints), on any line and on the
// reports the station encodes (ServerClient).
//
// Input: a selector byte, the device id (64 bits), then texts: each a
// 16-bit length, then for a calibration entry a 64-bit value.
//
// Properties: a report's body is what lies between its first " {" and its
// final "}", its device id the 16 digits after "0x"; its rows joined by ';'
// give the body back; a calibration report has one point per row, a value
// only where the text after its last ':' is a number. The station's reports
// decode to the device id, rows and values it sent; the station's login
// line is accepted with the right password word and refused with another;
// a masked login line holds no password word.
#include "byte_reader.h"
#include "fuzz_check.h"
#include "quiet_station.h"
#include "scripted_sockets.h"

#include "login_line.h"
#include "report_line.h"
#include "server/server_client.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kPassword = 0x3C61F94E;

std::string joined(const std::vector<std::string>& rows) {
    std::string text;
    for (std::size_t i = 0; i < rows.size(); ++i) text += (i > 0 ? ";" : "") + rows[i];
    return text;
}

// Any line, taken apart as the server does.
void checkLine(const std::string& line) {
    const testserver::LoginCheck login = testserver::checkLogin(line, kPassword);
    if (login.outcome == testserver::Outcome::Done) FUZZ_CHECK(login.stationId.has_value(), "login without station");
    const std::string masked = testserver::maskPassword(line);
    const std::size_t pw = masked.find(" PW:");
    if (pw != std::string::npos) FUZZ_CHECK(masked.compare(pw + 4, 8, "********") == 0, "unmasked: %s", masked.c_str());

    for (const char* keyword : {"test", "qtest", "cal"}) {
        const testserver::ReportParse parsed = testserver::parseReportLine(line, keyword);
        if (!parsed.report) continue;
        const std::string_view body = parsed.report->body;
        const std::size_t open = line.find(" {");
        FUZZ_CHECK(open != std::string::npos && line.back() == '}' &&
                       body == std::string_view(line).substr(open + 2, line.size() - open - 3),
                   "body is not what the braces hold");
        const std::vector<std::string> rows = testserver::splitRows(body);
        FUZZ_CHECK(joined(rows) == body, "rows do not give the body back");
        const std::vector<testserver::CalPoint> points = testserver::parseCalPoints(body);
        FUZZ_CHECK(points.size() == rows.size(), "%zu points of %zu rows", points.size(), rows.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (!points[i].value) continue;
            FUZZ_CHECK(rows[i] == points[i].name + ":" + points[i].text, "point %zu is not its row", i);
            FUZZ_CHECK(testserver::parseCalValue(points[i].text).has_value(), "value of point %zu", i);
        }
    }
}

bool plain(const std::string& text) { return text.find_first_of(";\r\n") == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ByteReader input(data, size);
    const std::uint8_t selector = input.u8();
    const std::uint64_t deviceId = input.u64();
    fuzzing::QuietStation station;
    fuzzing::ScriptedSockets sockets;
    sockets.responder = [](const std::string&) { return std::string("200\r\n"); };
    ServerClient client(1000);

    if (selector % 3 == 0) {
        // Any line; the first text is also the program name of a login.
        const std::string line = input.restText();
        checkLine(line);
        const std::string program = line.substr(0, line.find_first_of(" \r\n"));
        sockets.sent.clear();
        client.login({program.c_str(), (selector >> 2) / 10.0, static_cast<std::uint32_t>(deviceId),
                      static_cast<std::uint32_t>(deviceId >> 32)});
        std::string sent = sockets.sent.substr(0, sockets.sent.find("\r\n"));
        const testserver::LoginCheck login = testserver::checkLogin(sent, kPassword);
        const bool right = program == "DQTestZ6" && static_cast<std::uint32_t>(deviceId >> 32) == kPassword;
        FUZZ_CHECK((login.outcome == testserver::Outcome::Done) == right, "the station's login line %s: %s",
                   right ? "refused" : "accepted", sent.c_str());
        if (right) FUZZ_CHECK(login.stationId == static_cast<std::uint32_t>(deviceId), "station id");
        return 0;
    }

    if (selector % 3 == 1) {
        // A qtest report of the station's rows.
        std::vector<std::string> rows;
        while (!input.empty() && rows.size() < 40) rows.push_back(input.textBlock().c_str());
        std::vector<const char*> pointers;
        for (const std::string& row : rows) pointers.push_back(row.c_str());
        const int code = client.sendQuickTestResults(pointers.data(), static_cast<int>(rows.size()), deviceId);
        if (code == server_code::kReportTooLarge) return 0;
        const std::string line = sockets.sent.substr(0, sockets.sent.size() - 2);
        checkLine(line);
        const testserver::ReportParse parsed = testserver::parseReportLine(line, "qtest");
        FUZZ_CHECK(parsed.report && parsed.report->deviceId == deviceId, "the station's report: %s",
                   parsed.error.c_str());
        if (std::all_of(rows.begin(), rows.end(), plain) && !(rows.size() == 1 && rows[0].empty())) {
            FUZZ_CHECK(testserver::splitRows(parsed.report->body) == rows, "rows come back otherwise");
        }
        return 0;
    }

    // A cal report of entries: a text and a value each.
    std::vector<std::string> texts;
    std::vector<double> values;
    while (texts.size() < kCalReportEntries) {
        texts.push_back(input.textBlock().c_str());
        values.push_back(std::bit_cast<double>(input.u64()));
    }
    std::vector<std::vector<char>> buffers;
    std::vector<CalReportEntry> entries;
    for (const std::string& text : texts) buffers.emplace_back(text.c_str(), text.c_str() + text.size() + 1);
    for (std::size_t i = 0; i < texts.size(); ++i) entries.push_back({buffers[i].data(), values[i]});
    const int code = client.sendCalibration(entries.data(), deviceId);
    if (code == server_code::kReportTooLarge) return 0;
    const std::string line = sockets.sent.substr(0, sockets.sent.size() - 2);
    checkLine(line);
    const testserver::ReportParse parsed = testserver::parseReportLine(line, "cal");
    FUZZ_CHECK(parsed.report && parsed.report->deviceId == deviceId, "the station's report: %s", parsed.error.c_str());
    const std::vector<testserver::CalPoint> points = testserver::parseCalPoints(parsed.report->body);
    bool aligned = true;
    for (std::size_t i = 0; i < texts.size() && aligned; ++i) {
        const std::string text = texts[i].substr(0, texts[i].find_first_of("\r\n"));
        if (text.find_first_of(";:") != std::string::npos || text == "Meter Name" || text == "Meter Serial") {
            aligned = false;  // the rows after it may be split otherwise
            continue;
        }
        FUZZ_CHECK(i < points.size() && points[i].name == text && points[i].value, "entry %zu (%s) comes back otherwise",
                   i, text.c_str());
        char sent[512];
        std::snprintf(sent, sizeof sent, "%.09f", values[i]);
        const std::optional<double> expected = testserver::parseCalValue(sent);
        FUZZ_CHECK(expected && std::memcmp(&*expected, &*points[i].value, sizeof(double)) == 0,
                   "entry %zu: %s came back as %g", i, sent, *points[i].value);
    }
    return 0;
}
