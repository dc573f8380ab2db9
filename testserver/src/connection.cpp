#include "connection.h"

#include "commands.h"
#include "line_buffer.h"
#include "reply_status.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace testserver {

namespace {

// Past this much of one over-long line the connection is dropped.
constexpr std::size_t kMaxSkippedBytes = 16 * kMaxLineBytes;
constexpr std::size_t kReadChunk = 16 * 1024;
// The first part of a split reply, and the pause before the rest.
constexpr std::size_t kSplitBytes = 2;
constexpr int kSplitPauseMs = 50;
// A reply is a few bytes; a peer that takes none of it this long is gone.
constexpr int kSendLimitMs = 30000;
// A station sends a report whole, so the rest of one that a line end in its
// texts split comes at once; a report still without its end after this long
// is answered as it stands.
constexpr int kReportEndWaitMs = 5000;

class Connection {
public:
    Connection(SocketFd socket, ConnectionSlots& slots, std::shared_ptr<ConnectionSlots::Slot> slot,
               const ConnectionContext& context)
        : socket_(std::move(socket)),
          slot_(slots, std::move(slot)),
          context_(context),
          peer_(peerName(socket_.get())),
          address_(peer_.substr(0, peer_.rfind(':'))),
          session_(context.store, context.settings, context.log, context.clock, context.strangers, peer_),
          lines_(kMaxLineBytes),
          lastActivity_(context.clock.nowMs()),
          loggedOutSince_(lastActivity_) {}

    void serve();

private:
    enum class Next { Continue, Close };
    enum class Limit { Login, Idle, LineEnd, ReportEnd };

    // The limit that ends the current wait, and when it does.
    std::pair<Limit, std::int64_t> nextLimit() const;
    std::string overstayed(Limit limit) const;
    Next takeLine(LineBuffer::Item item);
    Next handleLine(const std::string& line);
    Next send(const std::string& bytes, bool split);
    // A connection that has not logged in is noted within its address's
    // allowance: anything on the network may connect, as often as it likes.
    void note(const std::string& text) {
        if (session_.loggedIn() || context_.strangers.mayRecord(address_)) context_.log.line(peer_ + ": " + text);
    }
    void noteClosed(const std::string& text) {
        note(slot_.evicted() ? "closed: not logged in, it gave way to a newer connection" : text);
    }

    SocketFd socket_;
    SlotHold slot_;  // after the socket: left before the socket closes
    const ConnectionContext& context_;
    std::string peer_;
    std::string address_;
    Session session_;
    LineBuffer lines_;
    std::int64_t lastActivity_;
    std::int64_t loggedOutSince_;
    std::optional<std::int64_t> lineSince_;  // when the unfinished line's bytes began
    // A report a line end in its texts split, with that line end, until its
    // closing "}" comes.
    std::optional<std::string> splitReport_;
    std::int64_t splitSince_ = 0;
};

std::pair<Connection::Limit, std::int64_t> Connection::nextLimit() const {
    std::pair<Limit, std::int64_t> limit =
        session_.loggedIn() ? std::pair{Limit::Idle, lastActivity_ + context_.limits.idleTimeoutMs}
                            : std::pair{Limit::Login, loggedOutSince_ + context_.limits.loginTimeoutMs};
    if (lineSince_ && *lineSince_ + context_.limits.lineTimeoutMs < limit.second) {
        limit = {Limit::LineEnd, *lineSince_ + context_.limits.lineTimeoutMs};
    }
    if (splitReport_ && splitSince_ + kReportEndWaitMs <= limit.second) {
        limit = {Limit::ReportEnd, splitSince_ + kReportEndWaitMs};
    }
    return limit;
}

std::string Connection::overstayed(Limit limit) const {
    const std::string midLine =
        lines_.pending() > 0 ? " in the middle of a line (" + std::to_string(lines_.pending()) + " bytes)" : "";
    if (limit == Limit::Login) {
        return "closed: not logged in within " + std::to_string(context_.limits.loginTimeoutMs) + " ms" + midLine;
    }
    if (limit == Limit::LineEnd) {
        return "closed: a line not ended within " + std::to_string(context_.limits.lineTimeoutMs) +
               " ms of its first byte (" + std::to_string(lines_.pending()) + " bytes)";
    }
    return "closed: idle for " + std::to_string(context_.limits.idleTimeoutMs) + " ms" + midLine;
}

void Connection::serve() {
    note("connected");
    char chunk[kReadChunk];
    for (;;) {
        const auto [limit, deadline] = nextLimit();
        switch (context_.clock.waitFor(socket_.get(), POLLIN, context_.stopFd, deadline)) {
            case Wait::Ready: break;
            case Wait::Stopped: note("closed: the server stops"); return;
            case Wait::TimedOut:
                if (limit == Limit::ReportEnd) {
                    const std::string report = std::move(*splitReport_);
                    splitReport_.reset();
                    note("a report without its closing } for " + std::to_string(kReportEndWaitMs) + " ms");
                    if (handleLine(report) == Next::Close) return;
                    continue;
                }
                note(overstayed(limit));
                return;
            case Wait::Failed: note("closed: cannot wait for input: " + std::string(std::strerror(errno))); return;
        }
        const ssize_t got = ::recv(socket_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            noteClosed("closed: " + std::string(std::strerror(errno)));
            return;
        }
        if (got == 0) {
            noteClosed(lines_.pending() > 0 ? "closed by the station in the middle of a line; " +
                                                  std::to_string(lines_.pending()) + " bytes dropped"
                                            : "closed by the station");
            return;
        }
        lastActivity_ = context_.clock.nowMs();
        if (!lineSince_) lineSince_ = lastActivity_;
        lines_.append(std::string_view(chunk, static_cast<std::size_t>(got)));
        while (auto item = lines_.next()) {
            if (pollOnce(-1, 0, context_.stopFd, 0) == Wait::Stopped) {  // lines sent ahead wait no longer than one
                note("closed: the server stops");
                return;
            }
            if (takeLine(std::move(*item)) == Next::Close) return;
        }
        if (lines_.skipped() > kMaxSkippedBytes) {
            note("closed: " + std::to_string(lines_.skipped()) + " bytes without a line end");
            return;
        }
        if (lines_.pending() == 0) lineSince_.reset();
    }
}

// A station's report texts are sent unescaped, so a line end inside one (a
// device name holding a LF, say) splits the report. A report line that does
// not end in its closing "}" is held and joined with the lines after it,
// line ends included, until one does.
Connection::Next Connection::takeLine(LineBuffer::Item item) {
    if (item.tooLong) {
        splitReport_.reset();
        const ReplyStatus& status = replyStatus(Outcome::LineTooLong);
        note(std::to_string(status.status) + " " + std::string(status.meaning) + "; skipping to its end");
        return send(formatReply(status.status), false);
    }
    const std::string_view lineEnd = item.crlf ? "\r\n" : "\n";
    if (splitReport_) {
        *splitReport_ += item.text;
        if (splitReport_->size() > kMaxLineBytes) {
            splitReport_.reset();
            return takeLine({true, {}, false});
        }
        if (!item.text.ends_with('}')) {
            *splitReport_ += lineEnd;
            return Next::Continue;
        }
        std::string report = std::move(*splitReport_);
        splitReport_.reset();
        note("a report that line ends in its texts split, joined again");
        return handleLine(report);
    }
    const auto command = commandOf(item.text);
    const bool report = command == Command::Test || command == Command::QTest || command == Command::Cal;
    if (report && item.text.find(" {") != std::string::npos && !item.text.ends_with('}')) {
        splitReport_ = std::move(item.text);
        *splitReport_ += lineEnd;
        splitSince_ = context_.clock.nowMs();
        return Next::Continue;
    }
    return handleLine(item.text);
}

Connection::Next Connection::handleLine(const std::string& line) {
    const bool wasLoggedIn = session_.loggedIn();
    const auto command = commandOf(line);
    // A login needs a station slot before it is carried out; one that does
    // not succeed gives it back.
    if (command == Command::Login && !slot_.claimStation()) {
        const ReplyStatus& status = replyStatus(Outcome::TooManyConnections);
        note(std::to_string(status.status) + " " + std::string(status.meaning) + ": every station slot is taken");
        send(formatReply(status.status), false);
        return Next::Close;
    }
    const FaultPlan plan = command ? context_.faults.planFor(*command) : FaultPlan{};
    for (const std::string& fault : plan.applied) note("fault " + fault);

    const Reply reply = plan.status ? session_.refuse(*command, *plan.status, line) : session_.handle(line);
    if (wasLoggedIn && !session_.loggedIn()) loggedOutSince_ = context_.clock.nowMs();
    if (!session_.loggedIn()) slot_.releaseStation();
    if (plan.delayMs > 0 && !context_.clock.pause(context_.stopFd, plan.delayMs)) {
        note("closed: the server stops");
        return Next::Close;
    }
    if (plan.close) {
        note("fault: closed without answering " + std::to_string(reply.status));
        return Next::Close;
    }
    if (plan.silent) {
        note("fault: not answering " + std::to_string(reply.status));
        lastActivity_ = context_.clock.nowMs();
        return Next::Continue;
    }
    return send(formatReply(reply.status, reply.value), plan.split);
}

Connection::Next Connection::send(const std::string& bytes, bool split) {
    ServerClock& clock = context_.clock;
    // Idle from the moment the reply's last part leaves: a station that has
    // its reply may move the clock on (a test's) before this thread is back.
    std::int64_t lastPartAt = clock.nowMs();
    const std::size_t first = split ? kSplitBytes : bytes.size();
    bool sent = sendAll(clock, socket_.get(), std::string_view(bytes).substr(0, first), context_.stopFd,
                        lastPartAt + kSendLimitMs);
    if (sent && split && clock.pause(context_.stopFd, kSplitPauseMs)) {
        lastPartAt = clock.nowMs();
        sent = sendAll(clock, socket_.get(), std::string_view(bytes).substr(first), context_.stopFd,
                       lastPartAt + kSendLimitMs);
    } else if (split) {
        sent = false;
    }
    if (!sent) {
        note("closed: the reply could not be sent");
        return Next::Close;
    }
    lastActivity_ = lastPartAt;
    return Next::Continue;
}

}  // namespace

void keepAlive(int fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleS, sizeof kKeepAliveIdleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalS, sizeof kKeepAliveIntervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
}

void serveConnection(SocketFd socket, ConnectionSlots& slots, std::shared_ptr<ConnectionSlots::Slot> slot,
                     const ConnectionContext& context) {
    Connection connection(std::move(socket), slots, std::move(slot), context);
    connection.serve();
}

}  // namespace testserver
