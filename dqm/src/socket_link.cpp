#include "socket_link.h"

#include "z6_wire.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace dqm {
namespace {

using Clock = std::chrono::steady_clock;

// Room for at least this much is made in the input buffer before a receive.
constexpr std::size_t kReadChunk = 8192;

// Whole milliseconds until deadline, rounded up, so that a wait of that
// length never ends before it; 0 once it has passed.
long msUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<long>((left + 999) / 1000) : 0;
}

}  // namespace

SocketLink::~SocketLink() { drop(); }

void SocketLink::drop() {
    if (fd_ != net::kNoSocket) net::closeSocket(fd_);
    fd_ = net::kNoSocket;
    waitLimitMs_ = 0;
    inputStart_ = inputEnd_ = 0;
}

bool SocketLink::pauseBeforeDial() {
    if (nextPauseMs_ == 0) {
        nextPauseMs_ = kReconnectPollMs;
        return true;
    }
    const long leftMs = msUntil(windowEnd_);
    if (leftMs == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(nextPauseMs_, leftMs)));
    nextPauseMs_ = std::min(2 * nextPauseMs_, kReconnectPauseMaxMs);
    return true;
}

std::int32_t SocketLink::resend() {
    drop();
    while (pauseBeforeDial()) {
        net::Socket fd = net::kNoSocket;
        if (dialer_(fd) != DQM_OK) continue;
        fd_ = fd;
        if (sendAll(lastRequest_.data(), lastRequest_.size())) return DQM_OK;
        drop();  // accepted, then gone before the request was in
    }
    return DQM_ERR_CONNECTION_LOST;
}

bool SocketLink::sendAll(const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const long n = net::sendSome(fd_, data, length);
        if (n < 0 && net::interrupted()) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

std::int32_t SocketLink::send(const std::uint8_t* message, std::size_t length) {
    lastRequest_.assign(message, message + length);
    answerStarted_ = false;
    windowEnd_ = Clock::now() + std::chrono::milliseconds(kReconnectWindowMs);
    nextPauseMs_ = 0;
    if (fd_ != net::kNoSocket && sendAll(message, length)) return DQM_OK;
    // No connection, or the device took it down (it is restarting).
    return resend();
}

bool SocketLink::takeMessage(std::vector<std::uint8_t>& message) {
    const std::size_t held = inputEnd_ - inputStart_;
    if (held < z6wire::kPrefixSize) return false;
    const std::uint8_t* at = input_.data() + inputStart_;
    const std::size_t length = z6wire::messageLength(at);
    if (held < length) return false;
    message.assign(at, at + length);
    inputStart_ += length;
    return true;
}

bool SocketLink::pollInput(long leftMs) { return net::waitForInput(fd_, std::min<long>(leftMs, kWaitSliceMs)); }

bool SocketLink::limitWait(long leftMs) {
    const int wanted = static_cast<int>(std::min<long>(leftMs, kWaitSliceMs));
    // The time-out in force may stay when it ends the wait in time and is
    // not much shorter than the wait wanted.
    if (waitLimitMs_ > 0 && waitLimitMs_ <= leftMs && 2 * waitLimitMs_ >= wanted) return true;
    waitLimitMs_ = net::setReceiveTimeout(fd_, wanted) ? wanted : 0;
    return waitLimitMs_ > 0;
}

long SocketLink::fill(long leftMs) {
    if (inputStart_ == inputEnd_) {
        inputStart_ = inputEnd_ = 0;
    } else if (inputStart_ > 0 && input_.size() - inputEnd_ < kReadChunk) {
        std::memmove(input_.data(), input_.data() + inputStart_, inputEnd_ - inputStart_);
        inputEnd_ -= inputStart_;
        inputStart_ = 0;
    }
    if (input_.size() - inputEnd_ < kReadChunk) input_.resize(inputEnd_ + kReadChunk);

    // The receive blocks only when the socket's time-out bounds it.
    bool block = false;
    if (leftMs > 0) {
        if (wait_ == Wait::InReceive && limitWait(leftMs)) {
            block = true;
        } else if (!pollInput(leftMs)) {
            return -1;
        }
    }
    const long n = net::receiveSome(fd_, input_.data() + inputEnd_, input_.size() - inputEnd_, block);
    if (n > 0) inputEnd_ += static_cast<std::size_t>(n);
    return n;
}

std::int32_t SocketLink::receive(std::vector<std::uint8_t>& message, int timeoutMs) {
    if (fd_ == net::kNoSocket) return DQM_ERR_CONNECTION_LOST;
    TimePoint deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (takeMessage(message)) return DQM_OK;
        const long leftMs = msUntil(deadline);
        const long n = fill(leftMs);
        if (n > 0) {
            answerStarted_ = true;
            continue;
        }
        if (n < 0 && net::interrupted()) continue;
        if (n < 0 && net::wouldBlock()) {
            if (leftMs == 0) return DQM_ERR_TIMEOUT;
            continue;  // a slice of the wait ended; the next one starts
        }
        if (!answerStarted_ && !lastRequest_.empty()) {
            // Dropped before a byte of an answer: the device is restarting
            // and never saw the request. Send it again on a new connection
            // while the request's reconnect window is open.
            if (std::int32_t code = resend()) return code;
            // The answer is due a reply time after the request went again.
            deadline = Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
            continue;
        }
        drop();
        return DQM_ERR_CONNECTION_LOST;
    }
}

}  // namespace dqm
