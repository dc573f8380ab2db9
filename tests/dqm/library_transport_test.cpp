// The device library's real transports against small peers that misbehave
// on purpose: every broken reply becomes its own code, nothing hangs, and a
// handle whose device dropped the connection dials again.
#include "DaqoraM.h"
#include "DaqoraM_transport.h"
#include "support/environment.h"
#include "support/loopback_socket.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#ifndef _WIN32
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

// A peer on 127.0.0.1, or plugged into a USB bus of its own, that answers
// each connection with a scripted handler: it receives one request and does
// whatever the test says. On the bus it listens on a Unix socket, on
// Windows on TCP, as the library reaches the bus there.
class FakeDevice {
public:
    using Handler = std::function<void(Socket fd, const Bytes& request)>;

    explicit FakeDevice(Handler handler, Transport transport = Transport::Tcp)
        : handler_(std::move(handler)), transport_(transport) {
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
        loopback::closeSocket(listener_);
        unsetEnvironment(transport_ == Transport::Tcp ? "DQM_TCP_PORT" : "DQM_USB_BUS_DIR");
    }
    int connections() const { return connections_; }

private:
    void serve() {
        for (;;) {
            const Socket fd = loopback::acceptConnection(listener_);
            if (fd == loopback::kNoSocket) return;
            if (stopping_) {
                loopback::closeSocket(fd);
                return;
            }
            ++connections_;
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
    std::optional<testing_support::TempDir> bus_;
#ifndef _WIN32
    sockaddr_un path_{AF_UNIX, {}};
#endif
    Socket listener_ = loopback::kNoSocket;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
};

void sendBytes(Socket fd, const Bytes& bytes) { loopback::sendSome(fd, bytes.data(), bytes.size()); }

// Reading two registers at 60000: the request the tests send.
std::int32_t readProductId(std::int32_t handle, std::uint8_t* buffer) {
    const std::uint8_t request[] = {0, 0, 0, 0, 0, 6, 0, 0x4C, 0x00, 0xEA, 0x60, 0x02};
    std::memcpy(buffer, request, sizeof request);
    std::int32_t errorAddress = 0;
    return DQM_MBFBComm(handle, 0, buffer, &errorAddress);
}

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
    [](const auto& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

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
    ASSERT_EQ(c.transport == Transport::Tcp ? DQM_OpenS("DQM_dtZ6", "DQM_ctTCP", "127.0.0.1", &handle)
                                            : DQM_OpenS("DQM_dtZ6", "DQM_ctUSB", "DQM_idANY", &handle),
              DQM_OK);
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
    [](const auto& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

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
