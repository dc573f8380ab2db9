// The station's sockets with a test server that answers from a script: each
// receive hands out the next piece of the script's bytes (pieces as the
// target cut them, as TCP may), then, past the end, the connection closes
// or the wait times out. What the station sends is kept.
#pragma once

#include "platform/sockets.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <string>

namespace fuzzing {

class ScriptedSockets : public platform::Sockets {
public:
    static constexpr int kTimedOut = 110;

    ScriptedSockets() { previous_ = platform::installSockets(this); }
    ~ScriptedSockets() override { platform::installSockets(previous_); }
    ScriptedSockets(const ScriptedSockets&) = delete;
    ScriptedSockets& operator=(const ScriptedSockets&) = delete;

    // Bytes the server sends; each piece arrives with one receive at most.
    void arrive(std::string piece) { pieces_.push_back(std::move(piece)); }
    // Past the last piece: the server closes (true) or stays silent.
    bool closeAtEnd = false;
    // When set, each line sent is answered with what it gives (nothing
    // when it gives an empty text).
    std::function<std::string(const std::string& line)> responder;

    std::string sent;
    int receives = 0;

    int startup(std::uint16_t requested, std::uint16_t& granted) override {
        granted = requested;
        return 0;
    }
    void cleanup() override {}
    platform::SocketHandle open() override { return 3; }
    int connect(platform::SocketHandle, const char*, std::uint16_t) override { return 0; }
    int send(platform::SocketHandle, const char* data, int length) override {
        sent.append(data, static_cast<std::size_t>(length));
        if (responder) {
            std::string reply = responder(std::string(data, static_cast<std::size_t>(length)));
            if (!reply.empty()) pieces_.push_back(std::move(reply));
        }
        return length;
    }
    int receive(platform::SocketHandle, char* buffer, int length, int) override {
        ++receives;
        lastError_ = 0;
        if (pieces_.empty()) {
            if (closeAtEnd) return 0;
            lastError_ = kTimedOut;
            return -1;
        }
        std::string& piece = pieces_.front();
        const std::size_t n = std::min(piece.size(), static_cast<std::size_t>(length));
        std::memcpy(buffer, piece.data(), n);
        piece.erase(0, n);
        if (piece.empty()) pieces_.pop_front();
        if (n == 0) return receive(3, buffer, length, 0);  // an empty piece is no arrival
        return static_cast<int>(n);
    }
    int lastError() override { return lastError_; }
    int timedOutCode() override { return kTimedOut; }
    void close(platform::SocketHandle) override {}

private:
    platform::Sockets* previous_;
    std::deque<std::string> pieces_;
    int lastError_ = 0;
};

}  // namespace fuzzing
