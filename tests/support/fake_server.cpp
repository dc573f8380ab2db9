/*
 * Runs the scripted loopback server on one background thread. The constructor binds a port and
 * starts serve(), which accepts a single connection, splits what arrives into CR LF lines and
 * answers each from the front of the script. The destructor stops that thread and fails the test
 * for every step left unused. expect() and received() may be called while the thread runs, because
 * the script and the received text share one mutex.
 */
#include "support/fake_server.h"

#include "support/loopback_socket.h"

#include <gtest/gtest.h>

#include <chrono>

namespace testing_support {

namespace {

namespace loopback = testing_support::loopback;

// Waiting in 20 ms slices lets serve() see stopping_ within that time, instead of blocking until
// the whole limit has passed.
constexpr int kPollMs = 20;
constexpr auto kLimit = std::chrono::seconds(10);  // no test waits longer for its client

// Waits until fd is readable; false once stopping or past the limit.
bool readable(loopback::Socket fd, const std::atomic<bool>& stopping,
              std::chrono::steady_clock::time_point deadline) {
    while (!stopping && std::chrono::steady_clock::now() < deadline) {
        if (loopback::waitReadable(fd, kPollMs)) return true;
    }
    return false;
}

}  // namespace

FakeServer::FakeServer() {
    listener_ = loopback::bindLoopback(port_);
    // With no listener, no thread starts, so the destructor skips the join and the close, and it
    // reports every expected line as never having come.
    if (listener_ == loopback::kNoSocket) {
        ADD_FAILURE() << "fake server cannot listen";
        return;
    }
    thread_ = std::thread([this] { serve(); });
}

FakeServer::~FakeServer() {
    // Set before the join so that readable() returns within one poll and serve() ends; the
    // leftover script is reported only once the thread can no longer change it.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ != loopback::kNoSocket) loopback::closeSocket(listener_);
    for (const Step& step : script_) ADD_FAILURE() << "expected line never came: " << step.line;
}

void FakeServer::expect(const std::string& line, const std::string& reply, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back({line, reply, answer});
}

void FakeServer::expectLogin() { expect("ID DQTestZ6 0.65 DQTJ:00001702 PW:3C61F94E\r\n", "200\r\n"); }

std::string FakeServer::received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void FakeServer::serve() {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    // One deadline, ten seconds from here, bounds the accept and every later read together, not
    // each wait on its own.
    if (!readable(listener_, stopping_, deadline)) return;
    const loopback::Socket connection = loopback::acceptConnection(listener_);
    if (connection == loopback::kNoSocket) return;
    std::string pending;
    bool open = true;
    while (open && readable(connection, stopping_, deadline)) {
        char buffer[4096];
        const long n = loopback::receiveSome(connection, buffer, sizeof buffer);
        // Zero or less means the client closed the connection or the receive failed, and either
        // ends the connection.
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(n));
        pending.append(buffer, static_cast<std::size_t>(n));
        // Only complete lines leave pending, and the rest waits for more bytes: "ab\r\ncd" gives
        // the line "ab\r\n" and keeps "cd".
        for (std::size_t end; open && (end = pending.find("\r\n")) != std::string::npos;) {
            const std::string line = pending.substr(0, end + 2);
            pending.erase(0, end + 2);
            if (script_.empty()) {
                ADD_FAILURE() << "unexpected line: " << line;
                open = false;
                break;
            }
            // A mismatched line still uses up its step, so each later line is compared with the
            // step after it.
            const Step step = script_.front();
            script_.pop_front();
            EXPECT_EQ(line, step.line);
            switch (step.answer) {
                case Answer::Whole: loopback::sendSome(connection, step.reply.data(), step.reply.size()); break;
                case Answer::TwoPieces: {
                    // A 5-byte reply goes out as 2 bytes, then the other 3 bytes after a 30 ms
                    // pause.
                    const std::size_t half = step.reply.size() / 2;
                    loopback::sendSome(connection, step.reply.data(), half);
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    loopback::sendSome(connection, step.reply.data() + half, step.reply.size() - half);
                    break;
                }
                // Close sends nothing and leaves the loop, so the connection is closed below;
                // Never sends nothing and keeps reading.
                case Answer::Close: open = false; break;
                case Answer::Never: break;
            }
        }
    }
    loopback::closeSocket(connection);
}

}  // namespace testing_support
