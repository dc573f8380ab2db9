// The device library's real transports against small peers that misbehave
// on purpose: every broken reply becomes its own code, nothing hangs, a
// handle whose device dropped the connection dials again, and a device that
// keeps dropping connections or flooding them ends each call in its time.
#include "DaqoraM.h"
#include "DaqoraM_transport.h"
#include "support/environment.h"
#include "support/loopback_socket.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

namespace loopback = testing_support::loopback;
using loopback::Socket;
using testing_support::setEnvironment;
using testing_support::unsetEnvironment;
using Bytes = std::vector<std::uint8_t>;

enum class Transport { Tcp, Usb };

#ifdef _WIN32
// Plugs a device listening at 127.0.0.1:port into bus position 1 of the bus
// directory: the file a Windows program finds it by.
void writeUsbPortFile(const testing_support::TempDir& bus, std::uint16_t port) {
    bus.write("port-01.tcp", "127.0.0.1:" + std::to_string(port) + "\n");
}
#endif

// What a fake device does with each connection it accepts.
enum class OnAccept {
    Serve,  // reads requests and hands each to the handler
    Drop,   // closes it at once, as a device at its connection limit or stuck rebooting
};

// A peer on 127.0.0.1, or plugged into a USB bus of its own, that answers
// each connection with a scripted handler: it receives one request and does
// whatever the test says. On the bus it listens on a Unix socket, on
// Windows on TCP, as the library reaches the bus there.
class FakeDevice {
public:
    using Handler = std::function<void(Socket fd, const Bytes& request)>;

    explicit FakeDevice(Handler handler, Transport transport = Transport::Tcp, OnAccept onAccept = OnAccept::Serve)
        : handler_(std::move(handler)), transport_(transport), onAccept_(onAccept) {
#ifndef _WIN32
        if (transport == Transport::Usb) {
            bus_.emplace("dqm-fake-bus");
            listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
            std::snprintf(path_.sun_path, sizeof path_.sun_path, "%s/port-01", bus_->path().c_str());
            EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&path_), sizeof path_), 0);
            EXPECT_EQ(::listen(listener_, 4), 0);
            setEnvironment("DQM_USB_BUS_DIR", bus_->path().string());
            thread_ = std::thread([this] { serve(); });
            return;
        }
#endif
        listener_ = loopback::bindLoopback(port_);
        EXPECT_NE(listener_, loopback::kNoSocket);
        if (transport == Transport::Tcp) {
            setEnvironment("DQM_TCP_PORT", std::to_string(port_));
        } else {
#ifdef _WIN32
            bus_.emplace("dqm-fake-bus");
            writeUsbPortFile(*bus_, port_);
            setEnvironment("DQM_USB_BUS_DIR", bus_->path().string());
#endif
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDevice() {
        stopping_ = true;
        loopback::shutdownBoth(listener_);
#ifndef _WIN32
        if (transport_ == Transport::Usb) {
            // A Unix listener may sleep through its shutdown: wake it.
            const int wake = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ::connect(wake, reinterpret_cast<sockaddr*>(&path_), sizeof path_);
            ::close(wake);
        }
#else
        // A Windows listener sleeps through its shutdown: wake it.
        const Socket wake = loopback::connectLoopback(port_);
        if (wake != loopback::kNoSocket) loopback::closeSocket(wake);
#endif
        thread_.join();
        for (const Socket fd : held_) loopback::closeSocket(fd);
        loopback::closeSocket(listener_);
        unsetEnvironment(transport_ == Transport::Tcp ? "DQM_TCP_PORT" : "DQM_USB_BUS_DIR");
    }
    int connections() const { return connections_; }

    static constexpr int kMaxConnections = 1000;

private:
    void serve() {
        for (;;) {
            const Socket fd = loopback::acceptConnection(listener_);
            if (fd == loopback::kNoSocket) return;
            if (stopping_) {
                loopback::closeSocket(fd);
                return;
            }
            // A library that dials without end is stopped, not served: its
            // next connection stays open and silent.
            if (++connections_ > kMaxConnections) {
                held_.push_back(fd);
                continue;
            }
            if (onAccept_ == OnAccept::Drop) {
                loopback::closeSocket(fd);
                continue;
            }
            loopback::setReceiveTimeout(fd, 10000);  // a peer that hears nothing for so long gives up
            for (;;) {
                Bytes request(6);
                if (!readAll(fd, request.data(), 6)) break;
                request.resize(6 + (request[4] << 8 | request[5]));
                if (!readAll(fd, request.data() + 6, request.size() - 6)) break;
                handler_(fd, request);
            }
            loopback::closeSocket(fd);
        }
    }
    static bool readAll(Socket fd, std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            const long got = loopback::receiveSome(fd, out, n);
            if (got <= 0) return false;
            out += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    Handler handler_;
    Transport transport_;
    OnAccept onAccept_;
    std::optional<testing_support::TempDir> bus_;
#ifndef _WIN32
    sockaddr_un path_{AF_UNIX, {}};
#endif
    Socket listener_ = loopback::kNoSocket;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::vector<Socket> held_;  // taken beyond kMaxConnections
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
};

void sendBytes(Socket fd, const Bytes& bytes) { loopback::sendSome(fd, bytes.data(), bytes.size()); }

// Sends every byte, however many calls it takes; false once the peer has gone.
bool sendWhole(Socket fd, const Bytes& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const long sent = loopback::sendSome(fd, bytes.data() + at, bytes.size() - at);
        if (sent <= 0) return false;
        at += static_cast<std::size_t>(sent);
    }
    return true;
}

std::int32_t openDevice(Transport transport, std::int32_t& handle) {
    return transport == Transport::Tcp ? DQM_OpenS("DQM_dtZ6", "DQM_ctTCP", "127.0.0.1", &handle)
                                       : DQM_OpenS("DQM_dtZ6", "DQM_ctUSB", "DQM_idANY", &handle);
}

long msSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The CPU time this thread has used, in milliseconds.
long threadCpuMs() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    const auto hundredsOfNs = [](const FILETIME& t) {
        return static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
    };
    return static_cast<long>((hundredsOfNs(kernel) + hundredsOfNs(user)) / 10000);
#else
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    const auto ms = [](const timeval& t) { return static_cast<long>(t.tv_sec) * 1000L + t.tv_usec / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
#endif
}

// Reading two registers at 60000: the request the tests send.
std::int32_t readProductId(std::int32_t handle, std::uint8_t* buffer) {
    const std::uint8_t request[] = {0, 0, 0, 0, 0, 6, 0, 0x4C, 0x00, 0xEA, 0x60, 0x02};
    std::memcpy(buffer, request, sizeof request);
    std::int32_t errorAddress = 0;
    return DQM_MBFBComm(handle, 0, buffer, &errorAddress);
}

// A test case's name from its description: letters and digits, '_' for the rest.
auto caseName = [](const auto& info) {
    std::string name;
    for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
};

struct BrokenReply {
    const char* what;
    Bytes reply;
    std::int32_t code;
};

void PrintTo(const BrokenReply& c, std::ostream* out) { *out << c.what; }

class LibraryOverTcp : public ::testing::TestWithParam<BrokenReply> {};

TEST_P(LibraryOverTcp, EachBrokenReplyHasItsOwnCode) {
    const BrokenReply& c = GetParam();
    FakeDevice device([&](Socket fd, const Bytes&) { sendBytes(fd, c.reply); });
    std::int32_t handle = 0;
    ASSERT_EQ(DQM_OpenS("DQM_dtZ6", "DQM_ctTCP", "127.0.0.1", &handle), DQM_OK);
    std::uint8_t buffer[DQM_MBFB_BUFFER_SIZE] = {};
    EXPECT_EQ(readProductId(handle, buffer), c.code) << c.what;
    DQM_Close(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LibraryOverTcp,
    ::testing::Values(
        BrokenReply{"good", {0, 0, 0, 0, 0, 6, 0, 0x4C, 0x40, 0xE0, 0, 0}, DQM_OK},
        BrokenReply{"other function", {0, 0, 0, 0, 0, 6, 0, 0x03, 0x40, 0xE0, 0, 0}, DQM_ERR_REPLY_WRONG_FUNCTION},
        BrokenReply{"too short for the read", {0, 0, 0, 0, 0, 4, 0, 0x4C, 0x40, 0xE0}, DQM_ERR_REPLY_WRONG_LENGTH},
        BrokenReply{"other transaction", {0, 9, 0, 0, 0, 6, 0, 0x4C, 0x40, 0xE0, 0, 0}, DQM_ERR_REPLY_WRONG_TRANSACTION},
        BrokenReply{"exception", {0, 0, 0, 0, 0, 5, 0, 0xCC, 0x02, 0, 0}, DQM_ERR_ILLEGAL_ADDRESS},
        BrokenReply{"device error", {0, 0, 0, 0, 0, 5, 0, 0xCC, 0x04, 0x09, 0x36}, DQM_ERR_FLASH_READ_RETRY},
        BrokenReply{"no function code", {0, 0, 0, 0, 0, 1, 0}, DQM_ERR_REPLY_TRUNCATED}),
    caseName);

TEST(LibraryTransport, ADeviceThatDiesMidReplyIsALostConnectionAndTheHandleDialsAgain) {
    int request = 0;
    FakeDevice device([&](Socket fd, const Bytes&) {
        if (++request == 1) {
            sendBytes(fd, {0, 0, 0, 0, 0, 6, 0, 0x4C, 0x40});  // half a reply, then gone
            loopback::shutdownBoth(fd);
        } else {
            sendBytes(fd, {0, 0, 0, 0, 0, 6, 0, 0x4C, 0x40, 0xE0, 0, 0});
        }
    });
    std::int32_t handle = 0;
    ASSERT_EQ(DQM_OpenS("DQM_dtZ6", "DQM_ctTCP", "127.0.0.1", &handle), DQM_OK);
    std::uint8_t buffer[DQM_MBFB_BUFFER_SIZE] = {};
    EXPECT_EQ(readProductId(handle, buffer), DQM_ERR_CONNECTION_LOST);
    EXPECT_EQ(readProductId(handle, buffer), DQM_OK);
    EXPECT_EQ(buffer[8], 0x40);
    EXPECT_EQ(device.connections(), 2);
    DQM_Close(handle);
}

TEST(LibraryTransport, AnAddressMayCarryTheLineEndOfItsFile) {
    FakeDevice device([](Socket fd, const Bytes&) { sendBytes(fd, {0, 0, 0, 0, 0, 6, 0, 0x4C, 0x40, 0xE0, 0, 0}); });
    for (const char* address : {"127.0.0.1\n", "127.0.0.1 \r\n", "127.0.0.1\t"}) {
        std::int32_t handle = 0;
        ASSERT_EQ(DQM_OpenS("DQM_dtZ6", "DQM_ctTCP", address, &handle), DQM_OK) << address;
        std::uint8_t buffer[DQM_MBFB_BUFFER_SIZE] = {};
        EXPECT_EQ(readProductId(handle, buffer), DQM_OK);
        DQM_Close(handle);
    }
    std::int32_t handle = 0;
    EXPECT_EQ(DQM_OpenS("DQM_dtZ6", "DQM_ctTCP", " 127.0.0.1", &handle), DQM_ERR_INVALID_ARGUMENT)
        << "only white space after the address";
}

TEST(LibraryTransport, ASilentDeviceTimesOut) {
    FakeDevice device([](Socket, const Bytes&) {});
    std::int32_t handle = 0;
    ASSERT_EQ(DQM_OpenS("DQM_dtZ6", "DQM_ctTCP", "127.0.0.1", &handle), DQM_OK);
    std::uint8_t buffer[DQM_MBFB_BUFFER_SIZE] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readProductId(handle, buffer), DQM_ERR_TIMEOUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(dqm::kReplyTimeoutMs - 100));
    EXPECT_LT(waited, std::chrono::milliseconds(dqm::kReplyTimeoutMs + 2000));
    DQM_Close(handle);
}

// How a device may answer, over either transport; each case sends its
// requests and expects the same code for each.
enum class Answer {
    AndCloses,         // answers, then closes the connection (as a restart does)
    After1200Ms,       // later than one wait of the link (SocketLink::kWaitSliceMs)
    InTwoPieces,       // the reply split, 20 ms apart
    StreamDataFirst,   // 20000 bytes of stream data before the reply
    Never,
};

struct AnswerCase {
    const char* what;
    Transport transport;
    Answer answer;
    int requests;
    std::int32_t code;
    int connections;
    int minMs;  // the last request took at least this long
    int maxMs;  // and less than this
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.what; }

FakeDevice::Handler answering(Answer answer) {
    static const Bytes good = {0, 0, 0, 0, 0, 6, 0, 0x4C, 0x40, 0xE0, 0, 0};
    switch (answer) {
        case Answer::AndCloses:
            return [](Socket fd, const Bytes&) {
                sendBytes(fd, good);
                loopback::shutdownBoth(fd);
            };
        case Answer::After1200Ms:
            return [](Socket fd, const Bytes&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1200));
                sendBytes(fd, good);
            };
        case Answer::InTwoPieces:
            return [](Socket fd, const Bytes&) {
                sendBytes(fd, Bytes(good.begin(), good.begin() + 5));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                sendBytes(fd, Bytes(good.begin() + 5, good.end()));
            };
        case Answer::StreamDataFirst:
            return [](Socket fd, const Bytes&) {
                Bytes stream(20000);
                stream[4] = static_cast<std::uint8_t>((stream.size() - 6) >> 8);
                stream[5] = static_cast<std::uint8_t>(stream.size() - 6);
                stream[7] = 101;  // stream data, which no stream waits for: skipped
                sendBytes(fd, stream);
                sendBytes(fd, good);
            };
        case Answer::Never:
            break;
    }
    return [](Socket, const Bytes&) {};
}

class LibraryAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(LibraryAnswers, EachAnswerIsTakenOverEachTransport) {
    const AnswerCase& c = GetParam();
    FakeDevice device(answering(c.answer), c.transport);
    std::int32_t handle = 0;
    ASSERT_EQ(openDevice(c.transport, handle), DQM_OK);
    std::uint8_t buffer[DQM_MBFB_BUFFER_SIZE] = {};
    auto waited = std::chrono::steady_clock::duration{};
    for (int i = 0; i < c.requests; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(readProductId(handle, buffer), c.code) << "request " << i + 1;
        waited = std::chrono::steady_clock::now() - start;
    }
    if (c.code == DQM_OK) {
        EXPECT_EQ(buffer[8], 0x40);
    }
    EXPECT_EQ(device.connections(), c.connections);
    EXPECT_GE(waited, std::chrono::milliseconds(c.minMs));
    EXPECT_LT(waited, std::chrono::milliseconds(c.maxMs));
    DQM_Close(handle);
}

constexpr int kReplyMs = dqm::kReplyTimeoutMs;

INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryAnswers,
    ::testing::Values(
        AnswerCase{"tcp closed after each answer", Transport::Tcp, Answer::AndCloses, 3, DQM_OK, 3, 0, kReplyMs},
        AnswerCase{"usb closed after each answer", Transport::Usb, Answer::AndCloses, 3, DQM_OK, 3, 0, kReplyMs},
        AnswerCase{"tcp answer after 1200 ms", Transport::Tcp, Answer::After1200Ms, 1, DQM_OK, 1, 1200, kReplyMs},
        AnswerCase{"usb answer after 1200 ms", Transport::Usb, Answer::After1200Ms, 1, DQM_OK, 1, 1200, kReplyMs},
        AnswerCase{"tcp answer in two pieces", Transport::Tcp, Answer::InTwoPieces, 2, DQM_OK, 1, 20, kReplyMs},
        AnswerCase{"usb answer in two pieces", Transport::Usb, Answer::InTwoPieces, 2, DQM_OK, 1, 20, kReplyMs},
        AnswerCase{"tcp stream data first", Transport::Tcp, Answer::StreamDataFirst, 3, DQM_OK, 1, 0, kReplyMs},
        AnswerCase{"usb stream data first", Transport::Usb, Answer::StreamDataFirst, 3, DQM_OK, 1, 0, kReplyMs},
        AnswerCase{"usb silent", Transport::Usb, Answer::Never, 1, DQM_ERR_TIMEOUT, 1, kReplyMs - 100, kReplyMs + 2000}),
    caseName);

// How a device drops the connections it accepts.
enum class Drop {
    AtAccept,      // closes each at once, reading nothing
    AfterRequest,  // reads the request, closes without answering
    MidReply,      // sends half a reply, then closes
};

struct DropCase {
    const char* what;
    Transport transport;
    Drop drop;
    std::int32_t code;
    int minMs;     // the request took at least this long
    int maxMs;     // and less than this
    int maxDials;  // connections the device accepted, the open's among them
};

void PrintTo(const DropCase& c, std::ostream* out) { *out << c.what; }

FakeDevice::Handler dropping(Drop drop) {
    if (drop == Drop::MidReply) {
        return [](Socket fd, const Bytes&) {
            sendBytes(fd, {0, 0, 0, 0, 0, 6, 0, 0x4C, 0x40});
            loopback::shutdownBoth(fd);
        };
    }
    return [](Socket fd, const Bytes&) { loopback::shutdownBoth(fd); };
}

class LibraryWithADeviceThatDrops : public ::testing::TestWithParam<DropCase> {};

// A request on a device that keeps taking connections and dropping them
// waits out its reconnect window, and no more than one pause longer,
// dialling a few times with pauses between: no busy loop.
TEST_P(LibraryWithADeviceThatDrops, ARequestEndsInItsWindowWithFewDialsAndLittleCpu) {
    const DropCase& c = GetParam();
    FakeDevice device(dropping(c.drop), c.transport, c.drop == Drop::AtAccept ? OnAccept::Drop : OnAccept::Serve);
    std::int32_t handle = 0;
    ASSERT_EQ(openDevice(c.transport, handle), DQM_OK);
    std::uint8_t buffer[DQM_MBFB_BUFFER_SIZE] = {};
    const long cpuBefore = threadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t code = readProductId(handle, buffer);
    const long elapsedMs = msSince(start);
    const long cpuMs = threadCpuMs() - cpuBefore;
    const int dials = device.connections();
    std::printf("[ figures  ] %s: code %d after %ld ms, %d dials, %ld ms CPU\n", c.what, code, elapsedMs, dials,
                cpuMs);
    EXPECT_EQ(code, c.code);
    EXPECT_GE(elapsedMs, c.minMs);
    EXPECT_LT(elapsedMs, c.maxMs);
    EXPECT_LE(dials, c.maxDials);
    EXPECT_LT(cpuMs, 500) << "the library waits between dials";
    DQM_Close(handle);
}

constexpr int kWindowMs = dqm::kReconnectWindowMs;
// A clock that counts in coarse steps may end a sleep a tick early.
constexpr int kClockSlackMs = 20;
// A dial at once, then after pauses from 100 ms doubling to 1 s: 14 in the
// window, and the open's.
constexpr int kWindowDials = 20;

INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryWithADeviceThatDrops,
    ::testing::Values(
        DropCase{"tcp accepts and drops", Transport::Tcp, Drop::AtAccept, DQM_ERR_CONNECTION_LOST,
                 kWindowMs - kClockSlackMs, kWindowMs + dqm::kReconnectPauseMaxMs, kWindowDials},
        DropCase{"usb accepts and drops", Transport::Usb, Drop::AtAccept, DQM_ERR_CONNECTION_LOST,
                 kWindowMs - kClockSlackMs, kWindowMs + dqm::kReconnectPauseMaxMs, kWindowDials},
        DropCase{"tcp reads the request and closes", Transport::Tcp, Drop::AfterRequest, DQM_ERR_CONNECTION_LOST,
                 kWindowMs - kClockSlackMs, kWindowMs + dqm::kReconnectPauseMaxMs, kWindowDials},
        DropCase{"usb reads the request and closes", Transport::Usb, Drop::AfterRequest, DQM_ERR_CONNECTION_LOST,
                 kWindowMs - kClockSlackMs, kWindowMs + dqm::kReconnectPauseMaxMs, kWindowDials},
        // The device may have carried the request out: it is not sent again.
        DropCase{"tcp half a reply then closes", Transport::Tcp, Drop::MidReply, DQM_ERR_CONNECTION_LOST, 0,
                 dqm::kReplyTimeoutMs, 1},
        DropCase{"usb half a reply then closes", Transport::Usb, Drop::MidReply, DQM_ERR_CONNECTION_LOST, 0,
                 dqm::kReplyTimeoutMs, 1}),
    caseName);

// A device that never stops sending: stream messages in batches of 64 KB,
// so that the library never finds its socket empty, for at most kFloodMs
// or until the library hangs up.
constexpr int kFloodMs = dqm::kReplyTimeoutMs + 3000;

void flood(Socket fd, const Bytes& message) {
    Bytes batch;
    while (batch.size() < 65536) batch.insert(batch.end(), message.begin(), message.end());
    const auto start = std::chrono::steady_clock::now();
    while (msSince(start) < kFloodMs && sendWhole(fd, batch)) {
    }
}

const Bytes kStreamData = {0, 0, 0, 0, 0, 4, 0, 101, 0, 0};            // stream data no stream asked for
const Bytes kAnotherReply = {0, 0, 0, 0, 0, 6, 0, 0x4C, 0x40, 0xE0, 0, 0};  // a reply to nothing asked

TEST(LibraryTransport, MessagesWithoutEndDoNotHoldACallPastItsTime) {
    constexpr double kScanRate = 1000.0;
    constexpr std::int32_t kScansPerRead = 10;
    const int readLimitMs = dqm::kReplyTimeoutMs + static_cast<int>(2000.0 * kScansPerRead / kScanRate);
    const struct {
        const char* what;
        FakeDevice::Handler device;
        std::function<std::int32_t(std::int32_t handle)> call;
        int limitMs;
    } cases[] = {
        {"a reply that never comes behind stream data",
         [](Socket fd, const Bytes&) { flood(fd, kStreamData); },
         [](std::int32_t handle) {
             std::uint8_t buffer[DQM_MBFB_BUFFER_SIZE] = {};
             return readProductId(handle, buffer);
         },
         dqm::kReplyTimeoutMs},
        {"a stream read among messages that bring no scans",
         [](Socket fd, const Bytes& request) {
             // The stream starts: its reply (action and rate in use), then no scan ever.
             sendBytes(fd, {request[0], request[1], 0, 0, 0, 7, 0, 100, 1, 0x44, 0x7A, 0, 0});
             flood(fd, kAnotherReply);
         },
         [&](std::int32_t handle) {
             std::int32_t address = 0;
             double rate = kScanRate;
             if (std::int32_t code = DQM_eStreamStart(handle, kScansPerRead, 1, &address, &rate)) return code;
             std::vector<double> scans(kScansPerRead);
             std::int32_t deviceBacklog = 0;
             std::int32_t libraryBacklog = 0;
             return DQM_eStreamRead(handle, scans.data(), &deviceBacklog, &libraryBacklog);
         },
         readLimitMs},
    };
    for (const auto& c : cases) {
        FakeDevice device(c.device);
        std::int32_t handle = 0;
        ASSERT_EQ(openDevice(Transport::Tcp, handle), DQM_OK);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.call(handle), DQM_ERR_TIMEOUT) << c.what;
        const long elapsedMs = msSince(start);
        std::printf("[ figures  ] %s: ended after %ld ms\n", c.what, elapsedMs);
        EXPECT_LT(elapsedMs, c.limitMs + 1000) << c.what;
        DQM_Close(handle);
    }
}

#ifndef _WIN32
// A device on the bus whose queue of connections is full, as one that has
// stopped taking them: opening it does not wait until it takes one.
TEST(LibraryTransport, ABusDeviceThatTakesNoConnectionsIsNotWaitedFor) {
    testing_support::TempDir bus("dqm-full-bus");
    sockaddr_un path{};
    path.sun_family = AF_UNIX;
    std::snprintf(path.sun_path, sizeof path.sun_path, "%s/port-01", bus.path().c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&path), sizeof path), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> queued;  // connections it never takes, until its queue is full
    for (int i = 0; i < 16; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&path), sizeof path) != 0) {
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }
    ASSERT_FALSE(queued.empty());
    ASSERT_LT(queued.size(), 16u) << "the queue never filled";

    // Should the open wait after all, the device takes every connection
    // after 5 s, so that the test ends and fails.
    std::atomic<bool> opened{false};
    std::thread rescue([&] {
        for (int i = 0; i < 50 && !opened; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 100 && !opened; ++i) {
            while (true) {
                const int taken = ::accept(listener, nullptr, nullptr);
                if (taken < 0) break;
                ::close(taken);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    setEnvironment("DQM_USB_BUS_DIR", bus.path().string());
    std::int32_t handle = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DQM_OpenS("DQM_dtZ6", "DQM_ctUSB", "DQM_idANY", &handle), DQM_ERR_DEVICE_NOT_FOUND);
    EXPECT_LT(msSince(start), 1000);
    opened = true;
    rescue.join();
    DQM_Close(handle);
    unsetEnvironment("DQM_USB_BUS_DIR");
    for (const int fd : queued) ::close(fd);
    ::close(listener);
}
#endif

TEST(LibraryTransport, OpeningWhatIsNotThere) {
    // A port nobody listens on: refused at once, not a hang.
    std::uint16_t unused = 0;
    const Socket probe = loopback::bindLoopback(unused, false);
    setEnvironment("DQM_TCP_PORT", std::to_string(unused));
    std::int32_t handle = 7;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DQM_OpenS("DQM_dtZ6", "DQM_ctTCP", "127.0.0.1", &handle), DQM_ERR_TCP_NOT_REACHABLE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(dqm::kConnectTimeoutMs));
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(DQM_OpenS("DQM_dtZ6", "DQM_ctTCP", "not an address", &handle), DQM_ERR_INVALID_ARGUMENT);
    setEnvironment("DQM_TCP_PORT", "70000");
    EXPECT_EQ(DQM_OpenS("DQM_dtZ6", "DQM_ctTCP", "127.0.0.1", &handle), DQM_ERR_INVALID_ARGUMENT);
    unsetEnvironment("DQM_TCP_PORT");

    // An empty USB bus, and one with a stale socket of an unplugged device.
    testing_support::TempDir bus("dqm-bus-test");
    setEnvironment("DQM_USB_BUS_DIR", bus.path().string());
    EXPECT_EQ(DQM_OpenS("DQM_dtZ6", "DQM_ctUSB", "DQM_idANY", &handle), DQM_ERR_DEVICE_NOT_FOUND);
#ifdef _WIN32
    // On Windows the stale file names the port nobody listens on; the others
    // name no loopback port at all.
    for (const std::string& stale : {"127.0.0.1:" + std::to_string(unused), std::string("10.0.0.1:5502"),
                                     std::string("127.0.0.1"), std::string("127.0.0.1:0"), std::string("")}) {
        bus.write("port-01.tcp", stale);
        EXPECT_EQ(DQM_OpenS("DQM_dtZ6", "DQM_ctUSB", "DQM_idANY", &handle), DQM_ERR_DEVICE_NOT_FOUND) << stale;
    }
#else
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un path{};
    path.sun_family = AF_UNIX;
    std::snprintf(path.sun_path, sizeof path.sun_path, "%s/port-01", bus.path().c_str());
    ::bind(stale, reinterpret_cast<sockaddr*>(&path), sizeof path);
    ::close(stale);  // the file stays, nobody listens
    EXPECT_EQ(DQM_OpenS("DQM_dtZ6", "DQM_ctUSB", "DQM_idANY", &handle), DQM_ERR_DEVICE_NOT_FOUND);
#endif
    unsetEnvironment("DQM_USB_BUS_DIR");
    loopback::closeSocket(probe);
}

TEST(LibraryApi, BadHandlesAndArguments) {
    std::uint8_t buffer[DQM_MBFB_BUFFER_SIZE] = {};
    double value = 0;
    std::int32_t address = 0;
    for (std::int32_t handle : {0, -1, 123456}) {
        EXPECT_EQ(DQM_Close(handle), DQM_ERR_INVALID_HANDLE);
        EXPECT_EQ(DQM_MBFBComm(handle, 0, buffer, nullptr), DQM_ERR_INVALID_HANDLE);
        EXPECT_EQ(DQM_eReadAddress(handle, 60000, 1, &value), DQM_ERR_INVALID_HANDLE);
        EXPECT_EQ(DQM_eStreamStart(handle, 100, 1, &address, &value), DQM_ERR_INVALID_HANDLE);
        EXPECT_EQ(DQM_eStreamStop(handle), DQM_ERR_INVALID_HANDLE);
    }
    std::int32_t handle = 0;
    EXPECT_EQ(DQM_OpenS("DQM_dtZ9", "DQM_ctUSB", "DQM_idANY", &handle), DQM_ERR_UNKNOWN_DEVICE_TYPE);
    EXPECT_EQ(DQM_OpenS("DQM_dtZ6", "DQM_ctBT", "DQM_idANY", &handle), DQM_ERR_UNKNOWN_CONNECTION_TYPE);
    EXPECT_EQ(DQM_OpenS("DQM_dtZ6", "DQM_ctUSB", nullptr, &handle), DQM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(DQM_ReadLibraryConfigS("DQM_NO_SUCH_SETTING", &value), DQM_ERR_UNKNOWN_CONFIG_NAME);
    EXPECT_STREQ(DQM_ErrorText(DQM_ERR_TCP_NOT_REACHABLE), "TCP device not reachable");
    EXPECT_STREQ(DQM_ErrorText(-5), "unknown error code");
}

}  // namespace
