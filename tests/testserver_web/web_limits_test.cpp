// The web view against peers that misbehave: a huge device history asked
// for four times at once, idle connections by the thousand beside the
// station port, clients that send their headers slowly, requests it will
// not take, and memory that runs out. Each test prints its figure.
#include "allocation_failures.h"
#include "device_records.h"
#include "line_client.h"
#include "sim_process.h"
#include "sqlite_db.h"
#include "web_limits.h"

#include "factory_store.h"
#include "loopback_socket.h"
#include "support/temp_dir.h"
#include "testserver/web_view.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace web_testing {
namespace {

using testserver::SocketFd;
using testserver_testing::LineClient;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kDevice = 470010002;

std::int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A connection to the web view on 127.0.0.1 whose connect is under way.
SocketFd connectWithoutWaiting(std::uint16_t port) {
    SocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd.valid() && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        return SocketFd();
    }
    return fd;
}

// How many of them are connected within timeoutMs.
int waitConnected(const std::vector<SocketFd>& connections, int timeoutMs) {
    const auto start = Clock::now();
    std::vector<bool> done(connections.size(), false);
    int connected = 0;
    while (connected < static_cast<int>(connections.size()) && msSince(start) < timeoutMs) {
        for (std::size_t i = 0; i < connections.size(); ++i) {
            if (done[i]) continue;
            pollfd polled{connections[i].get(), POLLOUT, 0};
            if (::poll(&polled, 1, 0) != 1) continue;
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(connections[i].get(), SOL_SOCKET, SO_ERROR, &error, &length);
            done[i] = true;
            connected += error == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return connected;
}

// What the server sent on a connection so far; empty while it sent nothing
// and still holds it, "closed" when it closed without a word.
std::string whatCameBack(const SocketFd& connection) {
    char bytes[256];
    const ssize_t got = ::recv(connection.get(), bytes, sizeof bytes, MSG_DONTWAIT);
    if (got > 0) return std::string(bytes, static_cast<std::size_t>(got));
    return got == 0 ? "closed" : "";
}

// How many descriptors process pid holds.
int openDescriptors(pid_t pid) {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

// The most descriptors a process holds while this lives, looked at every 20 ms.
class DescriptorWatch {
public:
    explicit DescriptorWatch(pid_t pid) : pid_(pid), thread_([this] { watch(); }) {}
    ~DescriptorWatch() {
        done_ = true;
        thread_.join();
    }
    int most() const { return most_; }

private:
    void watch() {
        while (!done_) {
            most_ = std::max(most_.load(), openDescriptors(pid_));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const pid_t pid_;
    std::atomic<bool> done_{false};
    std::atomic<int> most_{0};
    std::thread thread_;
};

// This process's peak resident memory (VmHWM), in KiB; 0 when unknown.
std::int64_t peakRssKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    }
    return 0;
}

// Starts the peak over from what is resident now; false where Linux does not let it.
bool restartPeakRss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

class WebLimitsTest : public ::testing::Test {
protected:
    void SetUp() override { testserver::openFactoryStore(database_, {}); }

    // The web view in process on this test's database, on a free port.
    std::unique_ptr<testserver::WebView> startView(int maxConnections = 0) {
        testserver::WebViewConfig config;
        config.database = database_;
        config.maxConnections = maxConnections;
        auto view = std::make_unique<testserver::WebView>(config);
        port_ = view->start();
        return view;
    }

    httplib::Result get(const std::string& path, int timeoutSeconds = 10) const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(timeoutSeconds, 0);
        return client.Get(path.c_str());
    }

    void runSql(const std::string& sql) const {
        testserver::Database db(database_, testserver::Database::Mode::WriteExisting, 5000);
        db.exec(sql.c_str());
    }

    testing_support::TempDir dir_{"web-limits"};
    const std::string database_ = (dir_.path() / "line.db").string();
    std::uint16_t port_ = 0;
};

// 100 reports of 32,000 rows each (a 64 KiB line of "a;"): 6.4 MB of
// history, that the device call once read whole for every request.
TEST_F(WebLimitsTest, FourConcurrentCallsForAHugeHistoryStayUnder200MB) {
    constexpr int kReports = 100, kRows = 32000;
    const std::string device = std::to_string(kDevice);
    runSql("INSERT INTO allocations (kind, value, device_id, station_id, peer, time) VALUES ('serial', " + device +
           ", " + device + ", 5890, '127.0.0.1:1', 1772409600)");
    runSql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kReports) +
           ") INSERT INTO runs (kind, device_id, station_id, peer, time, raw, passed) SELECT 'test', " + device +
           ", 5890, '127.0.0.1:1', 1772409600 + i, replace(hex(zeroblob(" + std::to_string(kRows) +
           ")), '00', 'a;'), 0 FROM n");
    runSql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows - 1) +
           ") INSERT INTO run_rows (run_id, position, text) SELECT r.id, n.i, 'a' FROM runs r CROSS JOIN n");
    const auto view = startView();

    const bool fromNow = restartPeakRss();
    const std::int64_t before = peakRssKib();
    struct Call {
        int status = 0;
        std::size_t bytes = 0;
        std::int64_t ms = 0;
        nlohmann::json body;
    };
    std::vector<Call> calls(4);
    std::vector<std::thread> threads;
    for (Call& call : calls) {
        threads.emplace_back([this, &call, &device] {
            const auto start = Clock::now();
            const httplib::Result result = get("/api/device/" + device, 60);
            call.ms = msSince(start);
            if (!result) return;
            call.status = result->status;
            call.bytes = result->body.size();
            call.body = nlohmann::json::parse(result->body, nullptr, false);
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::int64_t peak = peakRssKib();

    std::int64_t slowest = 0;
    for (const Call& call : calls) {
        ASSERT_EQ(call.status, 200) << "every call is answered";
        ASSERT_EQ(call.body["runs"].size(), static_cast<std::size_t>(kReports));
        EXPECT_EQ(call.body["runs"][0]["rowCount"], kRows);
        EXPECT_EQ(call.body["runs"][0]["rows"].size(), static_cast<std::size_t>(testserver::kDeviceRowsPerRun));
        slowest = std::max(slowest, call.ms);
    }
    std::printf("4 concurrent /api/device calls on %d reports of %d rows: peak RSS %.1f MB (%s %.1f MB before), "
                "answers of %zu KB, the slowest in %lld ms\n",
                kReports, kRows, static_cast<double>(peak) / 1024, fromNow ? "restarted at" : "process peak",
                static_cast<double>(before) / 1024, calls[0].bytes / 1024, static_cast<long long>(slowest));
#ifdef DQTEST_SANITIZE
    std::printf("(a sanitizer build: its resident memory says nothing; the bound is not checked)\n");
#else
    EXPECT_LT(fromNow ? peak : peak - before, 200 * 1024) << "KiB";
#endif
}

// dqtest-server at the common limit of 1024 open files, its web view
// flooded with connections that send nothing: the station port still
// takes a login at once.
TEST_F(WebLimitsTest, IdleWebConnectionsLeaveStationLoginsAnswered) {
    constexpr int kIdle = 1100;
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < kIdle + 200) GTEST_SKIP() << "this test's own limit is too low";
    own.rlim_cur = own.rlim_max;  // the test holds the other ends
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);

    e2e::SimProcess server("/bin/sh", {"-c", "ulimit -n 1024 && exec \"$0\" \"$@\"", DQTEST_SERVER_PROGRAM, "--port",
                                       "0", "--http", "0", "--db", database_});
    const auto portOf = [](const std::optional<std::string>& line) {
        return line ? static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1))) : std::uint16_t{0};
    };
    const std::uint16_t stationPort = portOf(server.waitForLine("dqtest-server: listening 127.0.0.1:", 10000));
    port_ = portOf(server.waitForLine("dqtest-server: http listening 127.0.0.1:", 10000));
    ASSERT_NE(port_, 0) << server.output();
    ASSERT_TRUE(server.waitForLine("dqtest-server: open files: up to 1024", 0)) << server.output();
    const int budget = testserver::webConnectionBudget(1024);
    ASSERT_TRUE(server.waitForLine("http: at most " + std::to_string(budget) + " connections", 0));

    const int before = openDescriptors(server.pid());
    auto watch = std::make_unique<DescriptorWatch>(server.pid());

    // All at once, as a flood comes: connects that do not wait for each
    // other. What the system drops while the view's queue is full is tried
    // again, a second on and then later, as floods are.
    const auto start = Clock::now();
    std::vector<SocketFd> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(connectWithoutWaiting(port_));
        ASSERT_TRUE(idle.back().valid()) << "connection " << i;
    }
    const int connected = waitConnected(idle, 4000);
    const std::int64_t connectMs = msSince(start);

    const auto loginStart = Clock::now();
    LineClient station(stationPort);
    ASSERT_TRUE(station.connected());
    EXPECT_EQ(station.exchange(testserver_testing::kLoginLine, 1000), "200") << server.output();
    const std::int64_t loginMs = msSince(loginStart);
    EXPECT_LT(loginMs, 1000);

    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const int most = watch->most();
    watch.reset();
    int refused = 0;
    for (const SocketFd& connection : idle) refused += whatCameBack(connection).rfind("HTTP/1.1 503", 0) == 0;
    EXPECT_LE(most - before, budget + 2) << "the view's connections, one being turned away, the station's";
    EXPECT_GT(refused, 0);
    EXPECT_EQ(server.output().find("Too many open files"), std::string::npos) << server.output();

    // The flood gone, the view serves again at once.
    idle.clear();
    const auto againStart = Clock::now();
    for (;;) {
        const httplib::Result again = get("/api/yield");
        if (again && again->status == 200) break;
        ASSERT_LT(msSince(againStart), 1000) << "the view stays taken";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("%d idle web connections (%d connected within %lld ms) at a limit of 1024 open files: the "
                "server's descriptors %d before, at most %d meanwhile (budget %d); %d answered 503 by then; a "
                "station login answered in %lld ms; the view served again %lld ms after the flood ended\n",
                kIdle, connected, static_cast<long long>(connectMs), before, most, budget,
                refused, static_cast<long long>(loginMs), static_cast<long long>(msSince(againStart)));
}

// Eight clients each send a request line and then a header line every 2 s,
// which no read time-out per line would ever end: a normal request beside
// them is answered at once, and they are answered 408 at the deadline.
TEST_F(WebLimitsTest, SlowHeaderClientsDoNotDelayANormalRequest) {
    constexpr int kSlow = 8, kLineEveryMs = 2000, kNormalEveryMs = 200, kWatchMs = 7000;
    const auto view = startView();
    const auto start = Clock::now();
    std::vector<LineClient> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.emplace_back(port_);
        ASSERT_TRUE(slow.back().send("GET /api/yield HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
    std::atomic<bool> done{false};
    std::thread dripping([&] {
        for (int line = 0; !done && msSince(start) < kWatchMs; ++line) {
            for (LineClient& client : slow) client.send("X-Slow-" + std::to_string(line) + ": 1\r\n");
            for (int waited = 0; waited < kLineEveryMs && !done; waited += 50)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::int64_t slowest = 0;
    int requests = 0;
    while (msSince(start) < kWatchMs) {
        const auto asked = Clock::now();
        const httplib::Result result = get("/api/yield");
        const std::int64_t ms = msSince(asked);
        EXPECT_TRUE(result && result->status == 200);
        EXPECT_LT(ms, 1000) << "at " << msSince(start) << " ms";
        slowest = std::max(slowest, ms);
        ++requests;
        std::this_thread::sleep_for(std::chrono::milliseconds(kNormalEveryMs));
    }
    done = true;
    dripping.join();

    for (LineClient& client : slow) {
        // Answered already, at the head deadline.
        EXPECT_EQ(client.readLine(0).value_or("<none>"), "HTTP/1.1 408 Request Timeout");
        EXPECT_TRUE(client.closedWithin(1000));
    }
    std::printf("%d clients sending a header line every %d ms: %d normal requests beside them, the slowest "
                "answered in %lld ms; the slow ones answered 408 at their %d ms deadline\n",
                kSlow, kLineEveryMs, requests, static_cast<long long>(slowest), testserver::kWebRequestHeadTimeoutMs);
}

// What a peer sees of each limit (the README's list), all at once on one view.
TEST_F(WebLimitsTest, WhatAPeerSeesOfEachLimit) {
    struct Case {
        const char* what;
        std::string sent;
        const char* answer;  // the status line; "" for none
        bool closed;         // after the answer
        int fromMs, toMs;    // when the answer (or the close) comes
    };
    const int deadline = testserver::kWebRequestHeadTimeoutMs;
    const Case cases[] = {
        {"a GET", "GET /api/yield HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK", false, 0, 1000},
        {"two GETs at once", "GET /view.css HTTP/1.1\r\n\r\nGET /view.css HTTP/1.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK", true, 0, 1000},
        {"nothing", "", "", true, deadline - 500, deadline + 1500},
        {"half a request", "GET /api/yield HTTP/1.1\r\n", "HTTP/1.1 408 Request Timeout", true, deadline - 500,
         deadline + 1500},
        {"a head past 16 KiB", "GET / HTTP/1.1\r\nX-Long: " + std::string(testserver::kWebMaxRequestHeadBytes, 'a'),
         "HTTP/1.1 431 Request Header Fields Too Large", true, 0, 1000},
        {"a POST", "POST /api/yield HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 405 Method Not Allowed",
         true, 0, 1000},
        {"a GET with a body", "GET /api/yield HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 200 OK",
         true, 0, 1000},
    };
    const auto view = startView();
    struct Seen {
        std::string answer;
        bool closed = false;
        std::int64_t ms = 0;
    };
    std::vector<Seen> seen(std::size(cases));
    std::vector<std::thread> peers;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        peers.emplace_back([&, i] {
            LineClient client(port_);
            if (!cases[i].sent.empty()) client.send(cases[i].sent);
            seen[i].answer = client.readLine(deadline + 2000).value_or("");
            seen[i].ms = msSince(start);
            if (!cases[i].closed) return;
            seen[i].closed = client.closedWithin(cases[i].answer[0] != 0 ? 1000 : deadline + 2000);
            if (cases[i].answer[0] == 0) seen[i].ms = msSince(start);
        });
    }
    for (std::thread& peer : peers) peer.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(seen[i].answer, cases[i].answer);
        EXPECT_EQ(seen[i].closed, cases[i].closed);
        EXPECT_GE(seen[i].ms, cases[i].fromMs);
        EXPECT_LE(seen[i].ms, cases[i].toMs);
        std::printf("%-20s -> %-45s %s after %lld ms\n", cases[i].what,
                    seen[i].answer.empty() ? "(nothing)" : seen[i].answer.c_str(),
                    seen[i].closed ? "closed" : "kept", static_cast<long long>(seen[i].ms));
    }
}

// The budget full: the next connection is answered 503 at once, whatever
// it sends; those held are served on.
TEST_F(WebLimitsTest, AFullBudgetIsAnswered503AtOnce) {
    constexpr int kBudget = 4;
    const auto view = startView(kBudget);
    std::vector<LineClient> held;
    for (int i = 0; i < kBudget; ++i) held.emplace_back(port_);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all taken in
    const auto start = Clock::now();
    LineClient extra(port_);
    EXPECT_EQ(extra.readLine(1000).value_or("<none>"), "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(extra.closedWithin(1000));
    const std::int64_t refusedMs = msSince(start);
    EXPECT_LT(refusedMs, 1000);
    ASSERT_TRUE(held[0].send("GET /api/yield HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(held[0].readLine(1000).value_or("<none>"), "HTTP/1.1 200 OK");
    std::printf("a view with a budget of %d connections, all held: the next one answered 503 and closed in %lld ms\n",
                kBudget, static_cast<long long>(refusedMs));
}

// The database held by someone else: the answering threads wait for it,
// the next requests queue, and past the queue's room they are answered 503
// at once. The database free again, the queued ones are answered.
TEST_F(WebLimitsTest, AFullQueueIsAnswered503AtOnce) {
    runSql("PRAGMA journal_mode=DELETE");  // where a writer's lock keeps readers out
    const auto view = startView();
    auto holder = std::make_unique<testserver::Database>(database_, testserver::Database::Mode::WriteExisting, 0);
    holder->exec("BEGIN EXCLUSIVE");

    constexpr int kRequests = testserver::kWebWorkerThreads + testserver::kWebMaxQueuedRequests + 8;
    std::vector<LineClient> clients;
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        clients.emplace_back(port_);
        ASSERT_TRUE(clients.back().send("GET /api/yield HTTP/1.1\r\n\r\n"));
    }
    std::vector<std::string> answers(clients.size());
    for (std::size_t i = 0; i < clients.size(); ++i) answers[i] = clients[i].readLine(50).value_or("");
    const std::int64_t busyMs = msSince(start);
    const int busy = static_cast<int>(std::count(answers.begin(), answers.end(), "HTTP/1.1 503 Service Unavailable"));
    EXPECT_GE(busy, kRequests - testserver::kWebWorkerThreads - testserver::kWebMaxQueuedRequests);
    EXPECT_LT(busyMs, 1000 + 50 * kRequests) << "those answered 503 were at once";

    holder.reset();
    int served = 0;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (answers[i].empty()) answers[i] = clients[i].readLine(10000).value_or("");
        served += answers[i] == "HTTP/1.1 200 OK";
    }
    EXPECT_EQ(served + busy, kRequests);
    std::printf("%d requests while the database was held: %d answered 503 at once, %d queued and answered once "
                "it was free\n",
                kRequests, busy, served);
}

// Memory runs out at each allocation a request makes in turn, once or for
// good: every request is answered, 503 where it met the failure, and the
// view answers the next one as ever. A device's history (the database, the
// JSON) and a page file sent compressed (cpp-httplib's own writing).
TEST_F(WebLimitsTest, MemoryRunningOutFailsTheRequestNotTheServer) {
    const std::string device = std::to_string(kDevice);
    runSql("INSERT INTO allocations (kind, value, device_id, station_id, peer, time) VALUES ('serial', " + device +
           ", " + device + ", 5890, '127.0.0.1:1', 1772409600)");
    runSql("INSERT INTO runs (kind, device_id, station_id, peer, time, raw, passed) VALUES ('test', " + device +
           ", 5890, '127.0.0.1:1', 1772409601, 'A : Passed : x;B : Error : y', 0)");
    runSql("INSERT INTO run_rows (run_id, position, text) SELECT id, 0, 'A : Passed : x' FROM runs");
    runSql("INSERT INTO run_rows (run_id, position, text) SELECT id, 1, 'B : Error : y' FROM runs");
    const auto view = startView();
    const httplib::Headers gzip = {{"Accept-Encoding", "gzip"}};
    for (const std::string& path : {"/api/device/" + device, std::string("/view.css")}) {
        SCOPED_TRACE(path);
        const auto ask = [&] {
            httplib::Client client("127.0.0.1", port_);
            client.set_read_timeout(10, 0);
            return client.Get(path.c_str(), gzip);
        };
        allocation_failures::countOnly();
        const httplib::Result counting = ask();
        allocation_failures::disarm();
        ASSERT_TRUE(counting && counting->status == 200);
        const std::uint64_t perRequest = allocation_failures::counted();
        ASSERT_GT(perRequest, 0u);

        int answered503 = 0, answered200 = 0;
        for (const std::int64_t failures : {std::int64_t{1}, allocation_failures::kEveryOne}) {
            for (std::uint64_t nth = 1; nth <= perRequest; ++nth) {
                SCOPED_TRACE("allocation " + std::to_string(nth) + (failures == 1 ? " fails" : " and all after it fail"));
                allocation_failures::arm(nth, failures);
                const httplib::Result result = ask();
                allocation_failures::disarm();
                ASSERT_TRUE(result) << "every request is answered";
                if (result->status == 200) {
                    ++answered200;
                } else {
                    EXPECT_EQ(result->status, 503) << result->body;
                    answered503 += result->status == 503;
                }
                const httplib::Result next = ask();
                ASSERT_TRUE(next && next->status == 200) << "and the view goes on";
            }
        }
        EXPECT_GT(answered503, 0);
        std::printf("%s (%s): %llu allocations, each failing in turn, once and for good: %d answered 503, %d "
                    "still 200 (the failure fell where it could be gone around); the next request 200 every time\n",
                    path.c_str(), counting->get_header_value("Content-Encoding").c_str(),
                    static_cast<unsigned long long>(perRequest), answered503, answered200);
    }
}

}  // namespace
}  // namespace web_testing
