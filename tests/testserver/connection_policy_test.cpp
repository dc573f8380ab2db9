// How long the server keeps a connection, on a virtual clock as long as a
// real station's run: a station keeps one connection for its whole run and
// never connects again, so a logged-in one stays however long the run is
// silent, while one that does not log in goes soon, whatever it sends.
#include "server_fixture.h"


#include <chrono>
#include <thread>

namespace testserver_testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kHourMs = 3600 * 1000;

class ConnectionPolicyTest : public ServerTest {
protected:
    // The server's default limits, on the test's clock.
    void SetUp() override { start(configOnVirtualClock()); }

};

TEST_F(ConnectionPolicyTest, LoggedInStationSilentForAnHourKeepsItsSessionAndItsReportIsStored) {
    LineClient station = loggedIn();
    ASSERT_EQ(station.exchange("serial"), kFirstSerialReply);
    pass(kHourMs);
    EXPECT_FALSE(station.closedWithin(50)) << log();
    EXPECT_EQ(station.exchange(std::string("test ") + kDevice + " {Open Daqora : Passed : Found}"), "200") << log();
    EXPECT_EQ(sqlInteger("SELECT count(*) FROM runs"), 1);
    EXPECT_EQ(sqlInteger("SELECT run_seconds FROM runs"), 3600) << "the server saw the run as long as it was";
}

TEST_F(ConnectionPolicyTest, LoggedInStationGoesOnlyAfterTheIdleLimit) {
    LineClient station = loggedIn();
    pass(testserver::kDefaultIdleTimeoutMs - 1000);
    EXPECT_FALSE(station.closedWithin(50));
    pass(2000);
    EXPECT_TRUE(station.closedWithin(2000));
    EXPECT_TRUE(logged("idle for " + std::to_string(testserver::kDefaultIdleTimeoutMs) + " ms")) << log();
}

TEST_F(ConnectionPolicyTest, ConnectionNotLoggedInGoesAtTheLoginLimitWhateverItSends) {
    struct Case {
        const char* name;
        const char* first;  // sent on connecting ("" nothing)
        const char* everyTwoSeconds;
        bool loggedInFirst;
    };
    const Case cases[] = {
        {"silent", "", "", false},
        {"a byte every 2 s, a line that never ends", "I", "D", false},
        {"refused logins", "ID DQTestZ6 0.65 DQTJ:00001702 PW:00000000\r\n", "serial\r\n", false},
        {"logged out by a refused login", "ID DQTestZ6 0.65 DQTJ:00001702 PW:00000000\r\n", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineClient client = c.loggedInFirst ? loggedIn() : connect();
        if (c.loggedInFirst) pass(kHourMs);  // long logged in: the limit starts at the logout
        ASSERT_TRUE(client.send(c.first));
        for (int second = 0; second < 8; second += 2) {
            pass(2000);
            if (*c.everyTwoSeconds != '\0') {
                ASSERT_TRUE(client.send(c.everyTwoSeconds));
            }
        }
        EXPECT_FALSE(client.closedWithin(50)) << "8 s after connecting";
        // The server may take the connection a moment after the first pass.
        pass(testserver::kDefaultLoginTimeoutMs - 8000 + 2500);
        EXPECT_TRUE(client.closedWithin(2000)) << log();
    }
    EXPECT_TRUE(logged("not logged in within " + std::to_string(testserver::kDefaultLoginTimeoutMs) + " ms"));
}

}  // namespace
}  // namespace testserver_testing
