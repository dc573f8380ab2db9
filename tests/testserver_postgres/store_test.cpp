// The server's records on either database: the same replies, the same
// numbers, the same history, and several servers sharing one database never
// handing out a number twice.
#include "backend_fixture.h"

#include <cmath>
#include <latch>
#include <set>
#include <thread>

namespace testserver_testing {
namespace {

// Each test starts servers from the shared fixture on the parameterised backend and talks to them
// through LineClient, one request line and one reply line at a time. It then checks what came back
// against readHistory and raw SQL on database_. The replies checked are "200", "200 0x" followed
// by sixteen hex digits, or "503" once a range is used up. Servers are stopped and started again
// within a test to see what carries over, and the refused-database cases swap database_ for a
// fresh one before each start. INSTANTIATE_TEST_SUITE_P runs every test once for SQLite and once
// for PostgreSQL.
constexpr const char* kDevice = "0x000000000000000a";  // serial 10, the first of the narrow range

// Gives 0 for any reply that is not a value, such as "503". Callers can use 0 as the not-a-value
// mark only because every range they ask from starts above 0.
std::uint64_t valueOf(const std::string& reply) {
    if (reply.substr(0, 6) != "200 0x") return 0;
    return std::stoull(reply.substr(6), nullptr, 16);
}

class StoreTest : public BackendTest {};

TEST_P(StoreTest, AllocationsInOrderWithTheirDeviceUntilUsedUp) {
    // Three serials (10 to 12) and three MACs, the top three 48-bit values, so both ranges run out
    // within a few requests.
    testserver::Config narrow = config();
    narrow.firstSerial = 10;
    narrow.lastSerial = 12;
    narrow.firstMac = 0xFFFFFFFFFFFD;
    narrow.lastMac = 0xFFFFFFFFFFFF;
    const std::uint16_t port = startServer(narrow);
    LineClient client(port);
    ASSERT_EQ(client.exchange(kLoginLine), "200") << log();
    // Serials and MACs come from separate ranges, each in its own order however the requests
    // interleave. After the third of each, both kinds answer 503 and keep doing so.
    const std::pair<const char*, const char*> exchanges[] = {
        {"mac", "200 0xFFFFFFFFFFFD"},  {"serial", "200 0x000000000000000A"}, {"mac", "200 0xFFFFFFFFFFFE"},
        {"serial", "200 0x000000000000000B"}, {"serial", "200 0x000000000000000C"}, {"mac", "200 0xFFFFFFFFFFFF"},
        {"serial", "503"}, {"mac", "503"},
    };
    for (const auto& [request, reply] : exchanges) EXPECT_EQ(client.exchange(request), reply) << request << log();

    // Device 10's history holds two allocations: its own serial and the MAC asked right after it.
    // The first MAC was asked before any serial, and the NULL count below expects it stored with
    // no device.
    const testserver::History first = testserver::readHistory(database_, 10);
    ASSERT_EQ(first.allocations.size(), 2u);
    EXPECT_EQ(first.allocations[0].kind, "mac");  // newest first
    EXPECT_EQ(first.allocations[0].value, 0xFFFFFFFFFFFEu);
    EXPECT_EQ(first.allocations[1].stationId, 0x1702u);
    EXPECT_EQ(sqlInteger("SELECT count(*) FROM allocations WHERE kind = 'mac' AND device_id IS NULL"), 1);
    EXPECT_EQ(sqlInteger("SELECT count(*) FROM logins WHERE accepted = 1"), 1);
}

TEST_P(StoreTest, RestartCarriesOnAndAMovedRangeSkipsWhatWasGivenOut) {
    // Range 10 to 20, with three serials taken before the first stop.
    testserver::Config first = config();
    first.firstSerial = 10;
    first.lastSerial = 20;
    {
        LineClient client(startServer(first));
        ASSERT_EQ(client.exchange(kLoginLine), "200") << log();
        for (const char* reply : {"200 0x000000000000000A", "200 0x000000000000000B", "200 0x000000000000000C"})
            EXPECT_EQ(client.exchange("serial"), reply);
    }
    stopServers();
    {
        LineClient client(startServer(first));
        ASSERT_EQ(client.exchange(kLoginLine), "200") << log();
        // The restarted server carries on at 0xD rather than starting the range again.
        EXPECT_EQ(client.exchange("serial"), "200 0x000000000000000D");
    }
    stopServers();
    testserver::Config moved = config();
    // The new range 8 to 11 overlaps the 10 to 12 already given. 8 and 9 are free and 10 and 11
    // were given out before, so the third request gets 503 although the range holds four values.
    moved.firstSerial = 8;
    moved.lastSerial = 11;
    LineClient client(startServer(moved));
    ASSERT_EQ(client.exchange(kLoginLine), "200") << log();
    for (const char* reply : {"200 0x0000000000000008", "200 0x0000000000000009", "503"})
        EXPECT_EQ(client.exchange("serial"), reply);
}

// Two lines' servers on one database, six stations each, all asking until
// the range of 60 is used up: every value once, the whole range, and then
// both answer 503.
TEST_P(StoreTest, ServersSharingADatabaseGiveEachNumberOnce) {
    constexpr int kServers = 2;
    constexpr int kStationsPerServer = 6;
    // Inclusive bounds: 1059 - 1000 + 1 = 60 values.
    constexpr std::uint32_t kFirst = 1000, kLast = 1059;
    testserver::Config shared = config();
    shared.firstSerial = kFirst;
    shared.lastSerial = kLast;
    std::vector<std::uint16_t> ports;
    // Both servers use the same database_ and the same range, so they compete for the same
    // numbers.
    for (int s = 0; s < kServers; ++s) ports.push_back(startServer(shared));

    constexpr int kStations = kServers * kStationsPerServer;
    // Each station writes only its own slot of given and failures, so the threads need no lock.
    // Assertions stay out of the threads and run after join.
    std::vector<std::vector<std::uint64_t>> given(kStations);
    std::vector<std::string> failures(kStations);
    // The latch holds every station until all have logged in, so the requests overlap instead of
    // one station draining the range alone.
    std::latch ready(kStations);
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s) {
        stations.emplace_back([&, s] {
            LineClient client(ports[static_cast<std::size_t>(s % kServers)]);
            const bool in = client.exchange(kLoginLine) == "200";
            // Arrives even when login failed; otherwise the other stations would wait on the latch
            // forever.
            ready.arrive_and_wait();
            if (!in) {
                failures[s] = "login failed";
                return;
            }
            // 61 tries for 60 values: a station that got every value still sees its 503, and one
            // that never does ends with "never 503".
            for (int i = 0; i <= static_cast<int>(kLast - kFirst) + 1; ++i) {  // bounded: more than the range
                const std::string reply = client.exchange("serial");
                if (reply == "503") return;
                // Any reply that is neither 503 nor a value is kept as that station's failure.
                if (valueOf(reply) == 0) {
                    failures[s] = reply;
                    return;
                }
                given[s].push_back(valueOf(reply));
            }
            failures[s] = "never 503";
        });
    }
    for (std::thread& station : stations) station.join();
    // An empty string in every slot means each station stopped on 503.
    for (const std::string& failure : failures) ASSERT_EQ(failure, "") << log();

    // A value given twice appears twice in the multiset but once in the set, so equal sizes mean
    // no duplicates.
    std::multiset<std::uint64_t> all;
    for (const auto& values : given) all.insert(values.begin(), values.end());
    std::set<std::uint64_t> distinct(all.begin(), all.end());
    EXPECT_EQ(all.size(), distinct.size()) << "a serial was handed out twice";
    // 60 distinct integers whose smallest is 1000 and largest is 1059 can only be the whole range.
    ASSERT_EQ(distinct.size(), kLast - kFirst + 1);
    EXPECT_EQ(*distinct.begin(), kFirst);
    EXPECT_EQ(*distinct.rbegin(), kLast);
    EXPECT_EQ(sqlInteger("SELECT count(DISTINCT value) FROM allocations WHERE kind = 'serial'"), kLast - kFirst + 1);
    // A new connection to either server after the range ran out still logs in and gets 503.
    for (const std::uint16_t port : ports) {
        LineClient late(port);
        ASSERT_EQ(late.exchange(kLoginLine), "200");
        EXPECT_EQ(late.exchange("serial"), "503");
    }
}

TEST_P(StoreTest, ReportsComeBackByteForByte) {
    LineClient client(startServer());
    ASSERT_EQ(client.exchange(kLoginLine), "200") << log();
    // 8-bit text, quotes, backslashes, braces and separators inside rows.
    const std::string run = "Temp \xB5V\xFF : Passed : \"quoted\" \\back\\;Note : a {b} c;;Empty : Passed : ";
    const std::string cal = "HS 10.0V PSlope:0.000315806;HR 10V PSlope:-nan;HR Gain:inf;Low:-1e-300;"
                            "Meter Name: HP \xB0 \"34401A\";Meter Serial: ";
    // The body goes in braces after the device. It is expected back unchanged as raw and split
    // into rows at every ';', even inside quotes and braces.
    EXPECT_EQ(client.exchange(std::string("test ") + kDevice + " {" + run + "}"), "200") << log();
    // An empty body still counts as a run, with empty raw and no rows.
    EXPECT_EQ(client.exchange(std::string("qtest ") + kDevice + " {}"), "200") << log();
    EXPECT_EQ(client.exchange(std::string("cal ") + kDevice + " {" + cal + "}"), "200") << log();

    const testserver::History history = testserver::readHistory(database_, 10);
    ASSERT_EQ(history.runs.size(), 2u);
    // Newest first, so the qtest sent second is [0].
    EXPECT_EQ(history.runs[0].kind, "qtest");
    EXPECT_EQ(history.runs[0].raw, "");
    EXPECT_TRUE(history.runs[0].rows.empty());
    EXPECT_EQ(history.runs[1].raw, run);
    // The ";;" in run gives the empty third row, and the braces in "a {b} c" stay part of the
    // text.
    const std::vector<std::string> rows = {"Temp \xB5V\xFF : Passed : \"quoted\" \\back\\", "Note : a {b} c", "",
                                           "Empty : Passed : "};
    ASSERT_EQ(history.runs[1].rows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(history.runs[1].rows[i].text, rows[i]) << i;

    ASSERT_EQ(history.calibrations.size(), 1u);
    const testserver::Calibration& stored = history.calibrations[0];
    EXPECT_EQ(stored.raw, cal);
    // Six ';'-separated entries; the last, Meter Serial, has nothing after its colon.
    ASSERT_EQ(stored.points.size(), 6u);
    // Exact comparison: the stored value must be the same double the text parses to.
    EXPECT_EQ(stored.points[0].value, 0.000315806);
    ASSERT_TRUE(stored.points[1].value.has_value());
    EXPECT_TRUE(std::isnan(*stored.points[1].value));
    // The text keeps the spelling that was sent, so "-nan" can be shown again although its value
    // is NaN.
    EXPECT_EQ(stored.points[1].text, "-nan");
    EXPECT_EQ(stored.points[2].value, INFINITY);
    EXPECT_EQ(stored.points[3].value, -1e-300);
    EXPECT_EQ(stored.points[4].text, "HP \xB0 \"34401A\"");
    // Meter Name has no value at all, unlike the NaN entry, which has one.
    EXPECT_FALSE(stored.points[4].value.has_value());
    // The value column itself, where a report tool would read it: NULL for NaN.
    EXPECT_EQ(sqlInteger("SELECT count(*) FROM cal_points WHERE has_value = 1 AND value IS NULL"), 1);
    // The tiny value matches by equality in SQL, so the column kept it exactly.
    EXPECT_EQ(sqlInteger("SELECT count(*) FROM cal_points WHERE value = -1e-300"), 1);
}

// For each case, the statement that spoils a database on each backend, and the text the startup
// error must contain.
struct RefusedCase {
    const char* name;
    const char* sqlite;
    const char* postgres;
    const char* reason;
};

const RefusedCase kRefused[] = {
    {"someone_elses_tables", "CREATE TABLE parts (id INTEGER)", "CREATE TABLE parts (id INTEGER)",
     "holds tables but none of dqtest-server's"},
    {"newer_schema", "PRAGMA user_version = 7", "UPDATE dqtest_schema SET version = 7",
     "schema version 7 is newer than this dqtest-server's"},
};

TEST_P(StoreTest, DatabasesItCannotTrustAreRefused) {
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(c.name);
        // A fresh database for each case, so the second case does not see the first one's tables.
        database_ = newDatabase();
        // newer_schema needs the server's own schema first: one start and stop creates it, and the
        // statement then raises its version.
        if (std::string(c.name) == "newer_schema") {
            startServer();
            stopServers();
        }
        runSql(GetParam() == Backend::Sqlite ? c.sqlite : c.postgres);
        try {
            // startServer must throw std::runtime_error; if it returns, the database was served.
            startServer();
            ADD_FAILURE() << "served";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        // Runs whatever the outcome, so the next case starts with no servers running.
        stopServers();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });

}  // namespace
}  // namespace testserver_testing
