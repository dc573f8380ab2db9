// What peers that are not stations can do to the server, on a factory
// network: hold connections open, trickle bytes, flood the port with bad
// logins. None of it may keep a station out or fill the disk. Every loop is
// bounded; the server's limits run on the fixture's virtual clock.
#include "server_fixture.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace testserver_testing {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

std::string address(int network, int host) {
    return "127.0." + std::to_string(network) + "." + std::to_string(host);
}

class MisbehavingPeersTest : public ServerTest {
protected:
    void SetUp() override { start(configOnVirtualClock()); }
    std::uintmax_t databaseBytes() const {
        std::uintmax_t bytes = 0;
        for (const char* suffix : {"", "-wal"}) {
            std::error_code error;
            const auto size = std::filesystem::file_size(database().string() + suffix, error);
            if (!error) bytes += size;
        }
        return bytes;
    }
};

TEST_F(MisbehavingPeersTest, StationIsServedAtOnceWhileOthersHoldAndTrickleConnections) {
    // 500 silent connections from 25 other machines, then 64 from 64 more
    // that send a byte every 2 s of a line that never ends.
    std::vector<LineClient> idle;
    for (int i = 0; i < 500; ++i) idle.emplace_back(port_, address(1, 1 + i % 25).c_str());
    // One machine has 16 connections not logged in at most: its 17th closes its first.
    std::vector<LineClient> oneMachine;
    for (int i = 0; i < 17; ++i) oneMachine.emplace_back(port_, address(3, 1).c_str());
    EXPECT_TRUE(oneMachine.front().closedWithin(2000));
    EXPECT_FALSE(oneMachine[1].closedWithin(50));
    std::vector<LineClient> trickling;
    for (int i = 0; i < 64; ++i) {
        trickling.emplace_back(port_, address(2, 1 + i).c_str());
        trickling.back().send("I");
    }
    for (int round = 0; round < 3; ++round) {
        pass(2000);
        for (LineClient& client : trickling) client.send("D");
    }

    const auto begin = SteadyClock::now();
    LineClient station = connect();
    const std::string reply = station.exchange(kLoginLine);
    const auto loginMs = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - begin).count();
    std::printf("station login answered in %lld ms beside 500 idle and 64 trickling connections\n",
                static_cast<long long>(loginMs));
    EXPECT_EQ(reply, "200") << log();
    EXPECT_LT(loginMs, 1000);
    EXPECT_EQ(station.exchange("serial"), kFirstSerialReply);
}

TEST_F(MisbehavingPeersTest, LoggedInLineThatTricklesIsClosedAtTheLineLimit) {
    LineClient station = loggedIn();
    ASSERT_TRUE(station.send("se"));
    for (int second = 0; second < 8; second += 2) {
        pass(2000);
        ASSERT_TRUE(station.send("r"));
    }
    EXPECT_FALSE(station.closedWithin(50)) << "8 s after the line's first byte";
    // The server may take the first bytes a moment after the first pass.
    pass(testserver::kDefaultLineTimeoutMs - 8000 + 2500);
    EXPECT_TRUE(station.closedWithin(2000)) << log();
    EXPECT_TRUE(logged("a line not ended within " + std::to_string(testserver::kDefaultLineTimeoutMs) + " ms"));
}

TEST_F(MisbehavingPeersTest, FloodOfRefusedLoginsStoresLittleAndIsSummedUp) {
    const std::string badLogin = "ID " + std::string(65000, 'x') + " 0.65 DQTJ:00001702 PW:3C61F94E";
    const std::uintmax_t before = databaseBytes();
    std::vector<LineClient> flooders;
    for (int i = 0; i < 4; ++i) flooders.emplace_back(port_, address(0, 9 + i).c_str());
    int answered = 0;
    // Ten seconds of the clock, 400 lines of 64 KiB from each.
    for (int step = 0; step < 400; ++step) {
        for (LineClient& client : flooders) {
            if (client.exchange(badLogin) == "403") ++answered;
        }
        if (step % 40 == 39) virtualClock().advanceMs(950);  // each connection stays within its 10 s
    }
    const std::uintmax_t grown = databaseBytes() - before;
    const std::int64_t stored = sqlInteger("SELECT count(*) FROM logins");
    std::printf("1600 refused logins of 64 KiB in 9.5 s: %d answered, %lld stored, database grew %ju bytes, "
                "%zu log lines\n",
                answered, static_cast<long long>(stored), grown, loggedLines("127.0.0."));
    EXPECT_EQ(answered, 1600) << "every line is answered";
    EXPECT_LE(stored, 4 * (10 + 2));
    EXPECT_LT(grown, 1024u * 1024u);
    EXPECT_LE(sqlInteger("SELECT max(length(line)) FROM logins"), 200);

    pass(60000);
    EXPECT_TRUE(logged("more refused lines or connections before a login, not recorded")) << log();
}

}  // namespace
}  // namespace testserver_testing
