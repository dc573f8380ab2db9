// z6sim's server in this process, over its real socket and poll loop: what
// a device busy with its flash does to the replies on its connections, and
// how it keeps silent clients and crowds of them from locking others out
// (on a virtual clock, so that its idle limit costs no real time).
#include "refusal_log.h"
#include "z6_server.h"

#include "DaqoraM.h"
#include "support/environment.h"

#include "sim/sim_support.h"
#include "z6_wire.h"

#include "platform/clock.h"
#include "platform/virtual_clock.h"
#include "z6/pace.h"
#include "z6/scenario.h"
#include "z6/z6_model.h"
#include "z6/z6_registers.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;

constexpr int kReplyMs = 3000;
constexpr std::uint32_t kWebPagesKey = 0xB2A9047F;

// A blocking client on the device's USB bus socket.
class BusClient {
public:
    explicit BusClient(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~BusClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    bool send(const Bytes& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The next whole message, read by its length field; nullopt when none
    // comes within timeoutMs.
    std::optional<Bytes> receive(int timeoutMs) {
        Bytes message(z6wire::kPrefixSize);
        if (!read(message.data(), message.size(), timeoutMs)) return std::nullopt;
        message.resize(z6wire::messageLength(message.data()));
        if (!read(message.data() + z6wire::kPrefixSize, message.size() - z6wire::kPrefixSize, timeoutMs))
            return std::nullopt;
        return message;
    }

private:
    bool read(std::uint8_t* to, std::size_t length, int timeoutMs) {
        for (std::size_t at = 0; at < length;) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, timeoutMs) <= 0) return false;
            const ssize_t got = ::recv(fd_, to + at, length - at, 0);
            if (got <= 0) return false;
            at += static_cast<std::size_t>(got);
        }
        return true;
    }

    int fd_;
    bool connected_ = false;
};

// A Z6 at real pace served on a bus of its own until destroyed.
class ServedDevice {
public:
    explicit ServedDevice(platform::Clock& clock = platform::systemClock())
        : model_(z6::loadScenario("healthy-pro"), clock, z6::Pace::Real) {
        z6sim::ServerSettings settings;
        settings.usbBusDir = bus_.path();
        settings.usbPort = 1;
        server_.emplace(model_, settings);
        server_->start();
        if (::pipe(stop_) != 0) ADD_FAILURE() << "no pipe";
        loop_ = std::thread([this] { server_->run(stop_[0]); });
    }
    ~ServedDevice() {
        const char stop = 's';
        if (::write(stop_[1], &stop, 1) != 1) ADD_FAILURE() << "cannot stop the server";
        loop_.join();
        server_->shutdown();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    ServedDevice(const ServedDevice&) = delete;
    ServedDevice& operator=(const ServedDevice&) = delete;

    std::string usbPath() const { return (bus_.path() / "port-01").string(); }
    std::string busDir() const { return bus_.path().string(); }

private:
    sim_test::TempDir bus_{"z6server-bus"};
    z6::Z6Model model_;
    std::optional<z6sim::Z6Server> server_;
    int stop_[2] = {-1, -1};
    std::thread loop_;
};

std::uint16_t transactionOf(const std::optional<Bytes>& message) {
    return message && message->size() >= 2 ? z6wire::loadU16(message->data()) : 0;
}

long msSince(SteadyClock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

// Milliseconds from start until each client first had something to read;
// -1 for one that had nothing within timeoutMs.
std::vector<long> firstInputMs(const std::vector<const BusClient*>& clients, SteadyClock::time_point start,
                               int timeoutMs) {
    std::vector<long> at(clients.size(), -1);
    std::vector<pollfd> waiting;
    for (const BusClient* client : clients) waiting.push_back({client->fd(), POLLIN, 0});
    for (std::size_t seen = 0; seen < clients.size() && msSince(start) < timeoutMs;) {
        if (::poll(waiting.data(), waiting.size(), timeoutMs) <= 0) break;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].revents == 0) continue;
            at[i] = msSince(start);
            waiting[i].fd = -1;  // poll skips it from now on
            ++seen;
        }
    }
    return at;
}

// A sector erase (45 ms) and a read sent in one write on one connection, and
// a read on another right after: the erase's reply comes when the erase is
// done, the read behind it after it, and the other connection's read no
// earlier: the device does one thing at a time.
TEST(Z6ServerAtRealPace, AFlashEraseHoldsItsReplyAndEveryRequestAfterIt) {
    ServedDevice device;
    BusClient first(device.usbPath());
    BusClient second(device.usbPath());
    ASSERT_TRUE(first.connected() && second.connected());

    Bytes batch = sim_test::Feedback().writeU32(z6::reg::kFlashKey, kWebPagesKey).writeU32(z6::reg::kFlashErase, 0).bytes();
    const Bytes read = sim_test::hex("00 02 00 00 00 06 01 03 EA 60 00 02");  // transaction 2
    batch.insert(batch.end(), read.begin(), read.end());
    const SteadyClock::time_point sent = SteadyClock::now();
    ASSERT_TRUE(first.send(batch));
    ASSERT_TRUE(second.send(sim_test::hex("00 03 00 00 00 06 01 03 EA 60 00 02")));

    // The clock counts whole milliseconds: 45 ms from the tick the erase began.
    const std::vector<long> replyMs = firstInputMs({&first, &second}, sent, kReplyMs);
    EXPECT_GE(replyMs[0], 44);
    EXPECT_GE(replyMs[1], 44);
    EXPECT_EQ(transactionOf(first.receive(kReplyMs)), 1) << "the erase's reply first";
    EXPECT_EQ(transactionOf(first.receive(kReplyMs)), 2) << "then the read behind it";
    EXPECT_EQ(transactionOf(second.receive(kReplyMs)), 3);
}

// A clock whose every look moves it on a millisecond: the device's work
// ends between any two looks the server's loop takes at it, also between
// answering a request and choosing how long to wait.
class TickingClock : public platform::Clock {
public:
    void sleepMs(std::uint32_t ms) override { ticks_ += ms; }
    std::int64_t calendarSeconds() override { return 1767225600; }
    std::uint32_t tickCount() override { return ticks_++; }

private:
    std::atomic<std::uint32_t> ticks_{0};
};

// However the device's work ends against the loop's turns, a held reply
// goes out: the loop never waits longer than the work while it holds one.
TEST(Z6ServerAtRealPace, AHeldReplyGoesOutWhenTheWorkEndsBetweenTheLoopsLooks) {
    TickingClock clock;
    ServedDevice device(clock);
    BusClient client(device.usbPath());
    ASSERT_TRUE(client.connected());
    for (std::uint16_t transaction = 1; transaction <= 8; ++transaction) {
        Bytes erase =
            sim_test::Feedback().writeU32(z6::reg::kFlashKey, kWebPagesKey).writeU32(z6::reg::kFlashErase, 0).bytes();
        erase[0] = static_cast<std::uint8_t>(transaction >> 8);
        erase[1] = static_cast<std::uint8_t>(transaction);
        ASSERT_TRUE(client.send(erase));
        EXPECT_EQ(transactionOf(client.receive(kReplyMs)), transaction);
    }
}

// z6sim's log, its standard error, caught in a file for the life of the
// object.
class CapturedLog {
public:
    CapturedLog() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        if (file_ == nullptr || saved_ < 0 || ::dup2(::fileno(file_), STDERR_FILENO) < 0) ADD_FAILURE() << "no log";
    }
    ~CapturedLog() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        if (file_ != nullptr) std::fclose(file_);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        std::string line;
        char buffer[4096];
        off_t at = 0;
        for (ssize_t n; (n = ::pread(::fileno(file_), buffer, sizeof buffer, at)) > 0; at += n) {
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    line += buffer[i];
                } else {
                    lines.push_back(line);
                    line.clear();
                }
            }
        }
        return lines;
    }
    // The lines that hold text.
    std::vector<std::string> linesWith(const std::string& text) const {
        std::vector<std::string> found = lines();
        std::erase_if(found, [&](const std::string& line) { return line.find(text) == std::string::npos; });
        return found;
    }
    // Waits up to timeoutMs (real time) for count lines that hold text.
    bool waitFor(const std::string& text, std::size_t count, int timeoutMs) const {
        const SteadyClock::time_point start = SteadyClock::now();
        while (linesWith(text).size() < count) {
            if (msSince(start) >= timeoutMs) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    std::FILE* file_;
    int saved_;
};

// True when the device closed client's connection within timeoutMs (real
// time): its end comes before any byte.
bool closedByDevice(const BusClient& client, int timeoutMs) {
    pollfd wait{client.fd(), POLLIN, 0};
    if (::poll(&wait, 1, timeoutMs) <= 0) return false;
    std::uint8_t byte = 0;
    return ::recv(client.fd(), &byte, 1, MSG_DONTWAIT) == 0;
}

const Bytes kReadProductId = sim_test::hex("00 01 00 00 00 06 01 03 EA 60 00 02");

// A client that sent nothing for the idle limit (ten minutes by default) is
// closed, not a millisecond sooner; the station's library, whose connection
// went the same way, dials again at its next request and carries on.
TEST(Z6ServerLimits, AConnectionSilentForTheIdleLimitIsClosedAndTheLibraryDialsAgain) {
    constexpr std::uint32_t kLimitMs = z6sim::ServerSettings::kDefaultIdleLimitMs;
    static_assert(kLimitMs == 600000);
    CapturedLog log;
    platform::VirtualClock clock;
    ServedDevice device(clock);
    BusClient silent(device.usbPath());
    ASSERT_TRUE(silent.connected());
    ASSERT_TRUE(silent.send(kReadProductId));
    ASSERT_TRUE(silent.receive(kReplyMs)) << "taken in at tick 0";
    testing_support::setEnvironment("DQM_USB_BUS_DIR", device.busDir());
    std::int32_t handle = 0;
    ASSERT_EQ(DQM_OpenS("DQM_dtZ6", "DQM_ctUSB", "DQM_idANY", &handle), DQM_OK);
    double productId = 0.0;
    ASSERT_EQ(DQM_eReadAddress(handle, 60000, 1, &productId), DQM_OK);

    clock.advanceMs(kLimitMs - 1);
    EXPECT_FALSE(closedByDevice(silent, 100)) << "closed before the limit";
    clock.advanceMs(1);
    EXPECT_TRUE(closedByDevice(silent, 2000)) << "open after the limit";
    EXPECT_TRUE(log.waitFor("(silent for 600 s)", 2, 2000)) << "the library's connection closed too";

    const SteadyClock::time_point start = SteadyClock::now();
    productId = 0.0;
    EXPECT_EQ(DQM_eReadAddress(handle, 60000, 1, &productId), DQM_OK);
    EXPECT_NE(productId, 0.0);
    std::printf("[ figures  ] the library's request after its connection was closed idle: %ld ms\n",
                msSince(start));
    DQM_Close(handle);
    testing_support::unsetEnvironment("DQM_USB_BUS_DIR");
}

// With every connection taken by silent clients, a burst of 2000 more is
// refused, each closed at once, in one log line and, once the summing up
// is due, one more with their count: not a line each.
TEST(Z6ServerLimits, ABurstOfRefusedConnectionsTakesAFewLogLines) {
    constexpr int kAttempts = 2000;
    CapturedLog log;
    platform::VirtualClock clock;
    ServedDevice device(clock);
    std::vector<std::unique_ptr<BusClient>> silent;
    for (std::size_t i = 0; i < z6sim::Z6Server::kMaxConnections; ++i) {
        silent.push_back(std::make_unique<BusClient>(device.usbPath()));
        ASSERT_TRUE(silent.back()->send(kReadProductId));
        ASSERT_TRUE(silent.back()->receive(kReplyMs)) << "client " << i << " taken in";
    }
    const std::size_t linesBefore = log.lines().size();

    const SteadyClock::time_point start = SteadyClock::now();
    int refused = 0;
    for (int i = 0; i < kAttempts; ++i) {
        const BusClient crowd(device.usbPath());
        if (crowd.connected() && closedByDevice(crowd, 2000)) ++refused;
    }
    const long burstMs = msSince(start);
    EXPECT_EQ(refused, kAttempts);
    const std::vector<std::string> refusals = log.linesWith("refused");
    const std::size_t burstLines = log.lines().size() - linesBefore;
    std::printf("[ figures  ] %d connections refused in %ld ms: %zu log lines, %zu of them refusals\n", refused,
                burstMs, burstLines, refusals.size());
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0], "z6sim: refused usb: 32 connections are open");

    clock.advanceMs(z6sim::RefusalLog::kSummaryEveryMs);
    ASSERT_TRUE(log.waitFor("refused", 2, 2000));
    EXPECT_EQ(log.linesWith("refused")[1], "z6sim: refused " + std::to_string(kAttempts - 1) +
                                               " more connections in the last 10 s: 32 connections are open");
    std::printf("[ figures  ] and after %u ms, %zu log lines in all\n", z6sim::RefusalLog::kSummaryEveryMs,
                log.lines().size() - linesBefore);
}

}  // namespace
