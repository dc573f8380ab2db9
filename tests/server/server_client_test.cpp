// The test-server client on the wire: the login line, how replies are
// decoded (split, long, closed, silent, without their value), the reports'
// bytes and the codes of every failure.
#include "support/fake_server.h"
#include "support/recording_console.h"
#include "support/redirected_sockets.h"

#include "sequencer/steps.h"
#include "server/server_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using testing_support::FakeServer;
using testing_support::RecordingConsole;
using testing_support::RedirectedSockets;
using Answer = FakeServer::Answer;

// Program name, version, station number and password; the login line prints the last two as eight
// upper-case hex digits, so 0x1702 becomes 00001702.
const LoginInfo kLogin = {"DQTestZ6", 0.65, 0x1702, 0x3C61F94E};
// 470010002 is 0x1C03C892, which reports write as 0x000000001c03c892: sixteen lower-case digits
// after 0x.
constexpr std::uint64_t kDevice = 470010002;
// Keeps the tests whose server never answers short.
constexpr int kShortTimeoutMs = 300;
// What a receive on a socket whose connect failed reports.
#ifdef _WIN32
constexpr int kSocketNotConnected = 10057;  // WSAENOTCONN
#else
constexpr int kSocketNotConnected = ENOTCONN;
#endif

struct Connected {
    // Members are built in declaration order, so the server listens before sockets are redirected
    // to its port and before the client exists. The constructor then logs in, so each Connected
    // starts with the login already answered.
    FakeServer server;
    RedirectedSockets sockets{server.port()};
    ServerClient client{kShortTimeoutMs};
    Connected() {
        server.expectLogin();
        EXPECT_EQ(client.login(kLogin), 0);
    }
};

TEST(ServerClient, TheLoginLineNamesProgramVersionStationAndPassword) {
    FakeServer server;
    server.expect("ID DQTestZ6 0.65 DQTJ:00001702 PW:3C61F94E\r\n", "200\r\n");
    RedirectedSockets sockets(server.port());
    ServerClient client;
    EXPECT_EQ(client.login(kLogin), 0);
    EXPECT_TRUE(client.connected());
}

TEST(ServerClient, RepliesAreDecodedByTheirStatusAndHexadecimalValues) {
    struct Case {
        const char* reply;
        Answer answer;
        int result;
        std::uint64_t value;  // when result is 0
    } const cases[] = {
        {"200 0x000000001C03C892\r\n", Answer::Whole, 0, 470010002},
        {"200 000000001C03C892\r\n", Answer::Whole, 0, 470010002},
        {"200 0x000000001C03C892\r\n", Answer::TwoPieces, 0, 470010002},  // as if it came whole
        {"200 12G4\r\n", Answer::Whole, 0, 0x1204},                        // G counts as 0
        {"200 0x5\n", Answer::Whole, 0, 5},
        {"200 0xABCDEF0123456789A\r\n", Answer::Whole, 0, 0xBCDEF0123456789A},  // the oldest digit pushed out
        {"404\r\n", Answer::Whole, 404, 0},
        {"OK 0x5\r\n", Answer::Whole, server_code::kNoStatus, 0},
        {"200\r\n", Answer::Whole, server_code::kReplyWithoutValue, 0},  // no stale number taken
        {"20 0x7\r\n", Answer::Whole, 20, 0},
    };
    // "12G4" reads G as 0, giving 0x1204; the 17-digit value keeps its last 16 digits; "OK" has no
    // numeric status; a status other than 200, such as 404 or 20, becomes the result.
    for (const Case& c : cases) {
        // A fresh connection for each case keeps one reply's leftovers from reaching the next.
        Connected station;
        station.server.expect("serial\r\n", c.reply, c.answer);
        std::uint64_t value = 0;
        EXPECT_EQ(station.client.requestSerial(value), c.result) << c.reply;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.reply;
        }
    }
}

TEST(ServerClient, ATwoDigitStatusStillMovesThreeCharactersOn) {
    // "20 0x7": the status is 20, the "0x" found at slot 1 only moves on,
    // and slot 2 gets 7.
    ServerReply reply;
    decodeReply("20 0x7\r\n", 8, reply);
    EXPECT_EQ(reply.status(), 20);
    EXPECT_FALSE(reply.has(1));
    ASSERT_TRUE(reply.has(2));
    EXPECT_EQ(reply.slots[2], 7u);
}

TEST(ServerClient, AServerThatClosesWithoutAnsweringIsAFailureAndLaterCommandsDoNotWait) {
    Connected station;
    station.server.expect("serial\r\n", "", Answer::Close);
    std::uint64_t value = 0;
    // The platform reports no error for a connection closed in good order.
    EXPECT_EQ(station.client.requestSerial(value), server_code::kClosedWithoutReply);
    // After the close, the client counts itself disconnected, and the next command fails at once.
    EXPECT_FALSE(station.client.connected());
    EXPECT_EQ(station.client.requestMac(value), server_code::kNotConnected);
}

TEST(ServerClient, OnlyTheFirst499BytesOfAReplyAreDecoded) {
    Connected station;
    // 499 bytes end inside the value: "AB" of "ABCDEF" is all that counts.
    station.server.expect("serial\r\n", "200" + std::string(494, ' ') + "ABCDEF\r\n");
    std::uint64_t value = 0;
    // The cut is no failure: the reply still succeeds, with the value its first 499 bytes hold.
    EXPECT_EQ(station.client.requestSerial(value), 0);
    EXPECT_EQ(value, 0xABu);
}

TEST(ServerClient, AServerThatNeverAnswersTimesOutAndTheConnectionIsGivenUp) {
    Connected station;
    station.server.expect("serial\r\n", "", Answer::Never);
    std::uint64_t value = 0;
    // The timeout yields the sockets' own timed-out code, read from the platform rather than fixed
    // here.
    EXPECT_EQ(station.client.requestSerial(value), platform::systemSockets().timedOutCode());
    EXPECT_FALSE(station.client.connected());
    // A late answer can no longer be taken for the next one's.
    EXPECT_EQ(station.client.requestMac(value), server_code::kNotConnected);
}

TEST(ServerClient, ResultReportsJoinTheirRowsAndTheTestReportShowsItsLength) {
    RecordingConsole console;
    Connected station;
    // No rows give an empty "{}".
    station.server.expect("test 0x000000001c03c892 {}\r\n", "200\r\n");
    // Rows are joined with ';' inside braces and sent as they are, so a row's own ';' or '}'
    // passes unchanged.
    station.server.expect("qtest 0x000000001c03c892 {Open : Passed : a;b}c;Second : Error : x}\r\n", "200\r\n");
    EXPECT_EQ(station.client.sendTestResults(nullptr, 0, kDevice), 0);
    const char* rows[] = {"Open : Passed : a;b}c", "Second : Error : x"};
    EXPECT_EQ(station.client.sendQuickTestResults(rows, 2, kDevice), 0);
    // Only the test report prints its length: "test ", the 18-character device, " {}" and CRLF
    // make 5 + 18 + 3 + 2 = 28.
    EXPECT_EQ(console.output(), "TX length: 28\r\n");
}

TEST(ServerClient, AReportThatWouldNotFitItsBufferIsRefusedAndNothingIsSent) {
    Connected station;
    const std::string row(199, 'r');
    std::vector<const char*> rows(33, row.c_str());  // 33 rows fit a test report, not a quick one
    // Neither 33 nor 21 rows of 199 characters fit the quick report, and a refused report leaves
    // the connection up.
    EXPECT_EQ(station.client.sendQuickTestResults(rows.data(), 33, kDevice), server_code::kReportTooLarge);
    EXPECT_EQ(station.client.sendQuickTestResults(rows.data(), 21, kDevice), server_code::kReportTooLarge);
    EXPECT_TRUE(station.client.connected());
    EXPECT_EQ(station.server.received().find("qtest"), std::string::npos);
}

TEST(ServerClient, CalibrationEntriesCarryNineDecimalsUnlessTheirTextHoldsAColon) {
    Connected station;
    std::vector<std::string> texts(kCalReportEntries, "X");
    texts[0] = "DAC0 Slope";
    texts[1] = "HR 10.0V PSlope";
    // A text with a colon is sent without a value and is cut at its line break, so entry 41 goes
    // as "Meter Name: M1"; entry 42 keeps its trailing blank.
    texts[41] = "Meter Name: M1\r\nrest";
    texts[42] = "Meter Serial: ";
    std::vector<CalReportEntry> entries;
    for (std::string& t : texts) entries.push_back({t.data(), 0.25});
    entries[0].value = 1.5;
    // The quiet NaN built into GCC and Clang, which the report prints as "nan".
    entries[1].value = __builtin_nan("");

    std::string expected = "cal 0x000000001c03c892 {DAC0 Slope:1.500000000;HR 10.0V PSlope:nan";
    // Entries 2 to 40 each give "X:0.250000000": the text, a colon, then the value with nine
    // decimals.
    for (int i = 2; i < 41; ++i) expected += ";X:0.250000000";
    expected += ";Meter Name: M1;Meter Serial: }\r\n";
    station.server.expect(expected, "200\r\n");
    EXPECT_EQ(station.client.sendCalibration(entries.data(), kDevice), 0);
}

TEST(ServerClient, AFailedLoginLeavesCommandsThatFailWithoutWaiting) {
    struct Case {
        const char* what;
        int login;
        int firstCommand;
    } const cases[] = {
        {"nothing listens", server_code::kNotConnected, kSocketNotConnected},
        {"the library does not start", server_code::kStartupFailed, server_code::kNotConnected},
        {"the library is not version 2.2", server_code::kWrongSocketVersion, server_code::kNotConnected},
    };
    RecordingConsole console;
    // With nothing listening, the login fails with kNotConnected, yet the first command still
    // returns the socket's not-connected error, and only later commands get kNotConnected. When
    // the library fails to start or has the wrong version, every command gets kNotConnected.
    for (const Case& c : cases) {
        RedirectedSockets sockets(1);  // nothing listens on port 1
        if (c.login == server_code::kStartupFailed) sockets.startupFails = true;
        // 0x0101 is version 1.1 in Winsock's form, with the major version in the low byte.
        if (c.login == server_code::kWrongSocketVersion) sockets.grantedVersion = 0x0101;
        ServerClient client(kShortTimeoutMs);
        EXPECT_EQ(client.login(kLogin), c.login) << c.what;
        std::uint64_t value = 0;
        EXPECT_EQ(client.requestSerial(value), c.firstCommand) << c.what;
        EXPECT_EQ(client.sendTestResults(nullptr, 0, kDevice), server_code::kNotConnected) << c.what;
    }
}

TEST(ServerClient, ALoginRefusedByStatusKeepsTheConnection) {
    FakeServer server;
    server.expect("ID DQTestZ6 0.65 DQTJ:00001702 PW:3C61F94E\r\n", "403\r\n");
    server.expect("serial\r\n", "401\r\n");
    RedirectedSockets sockets(server.port());
    ServerClient client(kShortTimeoutMs);
    // A refusing status is returned as it is, but the connection stays up, so the next command is
    // sent and its status 401 comes back.
    EXPECT_EQ(client.login(kLogin), 403);
    std::uint64_t value = 0;
    EXPECT_EQ(client.requestSerial(value), 401);
}

TEST(ConnectStep, LogsInAndLeavesTheClientForTheLaterStepsWhateverTheOutcome) {
    struct Case {
        const char* reply;  // to the login; null: nothing listens
        ResultState state;
        const char* details;
    } const cases[] = {
        {"200\r\n", Passed, "Connected to Server"},
        {"403\r\n", Fatal, "Connection Error (403)"},
        {nullptr, Fatal, "Connection Error (3)"},
    };
    for (const Case& c : cases) {
        FakeServer server;
        if (c.reply) server.expect("ID DQTestZ6 0.65 DQTJ:00001702 PW:3C61F94E\r\n", c.reply);
        RedirectedSockets sockets(c.reply ? server.port() : 1);
        TestContext context;
        // The step returns 0 in each case; the outcome is in resultState and details, and the
        // client is kept even after a failed login.
        EXPECT_EQ(connectToServerStep(&context), 0) << c.details;
        EXPECT_EQ(context.resultState, c.state) << c.details;
        EXPECT_STREQ(context.details, c.details);
        EXPECT_NE(context.serverClient, nullptr);
    }
}

TEST(ParseHexToken, PrefixBlanksAndTerminators) {
    struct Case {
        const char* text;
        std::uint64_t value;
        std::size_t consumed;
    } const cases[] = {
        {" \t0x1C03C892\r\n", 0x1C03C892, 12}, {"ff 12", 0xFF, 2}, {"0X10", 0x10, 4},
        {"1-2", 0x102, 3},                      {"", 0, 0},         {"x", 0, 1},
    };
    // Blanks and tabs are skipped and a 0x or 0X prefix is dropped; digits stop at CR or a space,
    // so 12 counts two blanks, the prefix and eight digits. Any other character counts as a 0
    // digit, so "1-2" reads 0x102 and "x" consumes one character for 0. Even an empty text sets
    // the value to 0.
    for (const Case& c : cases) {
        std::uint64_t value = 99;
        EXPECT_EQ(parseHexToken(c.text, value), c.consumed) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

}  // namespace
