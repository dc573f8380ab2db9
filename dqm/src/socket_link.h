// A link over a stream socket (a USB-bus socket or TCP). When the device
// drops the connection (it restarted), the request dials the same place
// again until its reconnect window closes, pausing between dials (the
// pause doubles from kReconnectPollMs up to kReconnectPauseMaxMs), so that
// a device that accepts and drops every connection costs a few dials a
// second, not a busy loop.
//
// A transaction costs a send and a receive, and nothing is asked of the
// socket beforehand: a connection the device closed shows as a failing send
// (USB bus) or as the end of the stream before any byte of the answer
// (TCP), and either way the request goes again on a new connection.
//
// How a reply is waited for depends on the socket. Over TCP the receive
// blocks, bounded by the socket's receive time-out (SO_RCVTIMEO), which is
// set again only when a wait must end sooner than it allows or could take
// much longer: two system calls a transaction. A Unix socket wakes a
// receive that blocks on it also when the device takes the request off the
// socket (its room to send grew), a wasted wake-up of the caller in most
// transactions; there a poll() for input alone comes first, and the receive
// then only collects: three system calls, one wake-up. On Windows every
// link waits in select(), since a receive that times out there leaves the
// socket in an undefined state.
#pragma once

#include "DaqoraM_transport.h"
#include "socket_io.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace dqm {

class SocketLink : public Link {
public:
    // Makes a new connection to the same device: DQM_OK and the socket, or a code.
    using Dialer = std::function<std::int32_t(net::Socket& fd)>;
    // How a reply is waited for: a receive that blocks (TCP), or a poll for
    // input first (Unix sockets, and every socket on Windows).
    enum class Wait { InReceive, InPoll };

    SocketLink(net::Socket fd, Dialer dialer, Wait wait) : fd_(fd), dialer_(std::move(dialer)), wait_(wait) {}
    ~SocketLink() override;
    SocketLink(const SocketLink&) = delete;
    SocketLink& operator=(const SocketLink&) = delete;

    std::int32_t send(const std::uint8_t* message, std::size_t length) override;
    std::int32_t receive(std::vector<std::uint8_t>& message, int timeoutMs) override;
    void drop() override;

    // The longest single wait in receive; a longer time-out is waited for in
    // slices of this length.
    static constexpr int kWaitSliceMs = 1000;

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    // Dials again and sends the last request, until it went out or the
    // request's reconnect window closed: DQM_OK or DQM_ERR_CONNECTION_LOST.
    std::int32_t resend();
    // Waits before the request's next dial: not before its first, then
    // kReconnectPollMs, doubling up to kReconnectPauseMaxMs, never past the
    // end of the window. False once the window has closed.
    bool pauseBeforeDial();
    bool sendAll(const std::uint8_t* data, std::size_t length);
    // Moves the next whole message out of the input buffer, if one is there.
    bool takeMessage(std::vector<std::uint8_t>& message);
    // Reads what the socket has into the input buffer, waiting at most
    // leftMs (0: not at all). The result of recv.
    long fill(long leftMs);
    // Waits up to leftMs (> 0) for input: false when none came
    // (net::wouldBlock()) or the wait failed. Then the receive need not block.
    bool pollInput(long leftMs);
    // Makes the socket's receive time-out fit a wait of leftMs (> 0); false
    // when the socket takes no time-out.
    bool limitWait(long leftMs);

    net::Socket fd_;
    Dialer dialer_;
    Wait wait_;
    int waitLimitMs_ = 0;  // the receive time-out set on fd_; 0: none yet
    // Bytes received, not yet taken as messages: input_[inputStart_, inputEnd_).
    std::vector<std::uint8_t> input_;
    std::size_t inputStart_ = 0;
    std::size_t inputEnd_ = 0;
    // The last request, sent again when the device drops the connection
    // before a single byte of an answer came (it is restarting and never saw it).
    std::vector<std::uint8_t> lastRequest_;
    bool answerStarted_ = true;
    TimePoint windowEnd_{};  // the last request's reconnect window closes here
    int nextPauseMs_ = 0;    // before its next dial; 0: it has not dialled yet
};

}  // namespace dqm
