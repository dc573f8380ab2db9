#include "request_gate.h"

#include "canned_answers.h"
#include "web_limits.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace testserver {

namespace {

// The gate looks at the deadlines at least this often.
constexpr std::int64_t kLongestPollMs = 1000;
// After memory ran out in the gate's own work, before it tries again.
constexpr int kOutOfMemoryPauseMs = 10;
constexpr int kPollFailurePauseMs = 10;

}  // namespace

RequestGate::RequestGate(std::size_t capacity, platform::Clock& clock, ServerClock& serverClock, int stopFd,
                         Handoff handoff)
    : capacity_(capacity), clock_(clock), serverClock_(serverClock), stopFd_(stopFd), handoff_(std::move(handoff)) {
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot make the web view's wake-up pipe: " + std::string(std::strerror(errno)));
    inbox_.reserve(capacity_);
    waiting_.reserve(capacity_);
}

RequestGate::~RequestGate() {
    if (thread_.joinable()) thread_.join();
    for (const int fd : wakePipe_) ::close(fd);
}

void RequestGate::start() { thread_ = std::thread([this] { run(); }); }

void RequestGate::admit(std::unique_ptr<HttpConnection> connection) {
    {
        const std::lock_guard lock(inboxMutex_);
        inbox_.push_back(std::move(connection));
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakePipe_[1], &byte, 1);  // full: a wake-up is due anyway
}

void RequestGate::takeAdmitted() {
    const std::lock_guard lock(inboxMutex_);
    for (std::unique_ptr<HttpConnection>& connection : inbox_) {
        // Pipelined: the next request may be in already.
        if (connection->holdsRequestHead()) {
            handoff_(std::move(connection));
        } else {
            waiting_.push_back(std::move(connection));
        }
    }
    inbox_.clear();
}

void RequestGate::drop(std::size_t index) {
    std::swap(waiting_[index], waiting_.back());
    waiting_.pop_back();
}

bool RequestGate::readFrom(std::size_t index) {
    HttpConnection& connection = *waiting_[index];
    HttpConnection::Read read = HttpConnection::Read::Failed;
    try {
        read = connection.readAvailable(kWebMaxRequestHeadBytes);
    } catch (const std::bad_alloc&) {  // no room for its request: it is answered, the others go on
        connection.answerAndClose(outOfMemoryAnswer());
        drop(index);
        return false;
    }
    switch (read) {
        case HttpConnection::Read::Some:
            if (!connection.holdsRequestHead()) return true;
            {
                std::unique_ptr<HttpConnection> ready = std::move(waiting_[index]);
                drop(index);
                handoff_(std::move(ready));
            }
            return false;
        case HttpConnection::Read::NothingYet: return true;
        case HttpConnection::Read::Full: connection.answerAndClose(headTooLargeAnswer()); break;
        case HttpConnection::Read::Closed:
        case HttpConnection::Read::Failed: break;
    }
    drop(index);
    return false;
}

void RequestGate::run() {
    std::vector<pollfd> polled;
    polled.reserve(capacity_ + 2);
    for (;;) {
        try {
            takeAdmitted();
            const std::int64_t now = serverClock_.nowMs();
            std::int64_t next = now + kLongestPollMs;
            for (std::size_t i = waiting_.size(); i-- > 0;) {
                HttpConnection& connection = *waiting_[i];
                if (connection.headDeadlineMs > now) {
                    next = std::min(next, connection.headDeadlineMs);
                    continue;
                }
                // Silent since its last answer (or since it came): a keep-alive that ended.
                if (connection.pendingBytes() > 0) connection.answerAndClose(requestTimeoutAnswer());
                drop(i);
            }
            polled.clear();
            polled.push_back({stopFd_, POLLIN, 0});
            polled.push_back({wakePipe_[0], POLLIN, 0});
            for (const auto& connection : waiting_) polled.push_back({connection->fd(), POLLIN, 0});
            const auto wait = static_cast<std::uint32_t>(std::max<std::int64_t>(next - now, 0));
            if (::poll(polled.data(), polled.size(), static_cast<int>(clock_.realWaitSliceMs(wait))) < 0) {
                if (errno != EINTR && !serverClock_.pause(stopFd_, kPollFailurePauseMs)) return;  // ENOMEM
                continue;
            }
            if (polled[0].revents != 0) return;
            if (polled[1].revents != 0) {
                char drained[64];
                while (::read(wakePipe_[0], drained, sizeof drained) > 0) {
                }
            }
            // From the back, so that dropping one (the last moves into its
            // place) leaves the ones still to look at where they were.
            for (std::size_t i = polled.size() - 2; i-- > 0;) {
                if (polled[i + 2].revents != 0) readFrom(i);
            }
        } catch (const std::bad_alloc&) {
            // Nothing is lost but this round's reading: the bytes stay in the sockets.
            if (!serverClock_.pause(stopFd_, kOutOfMemoryPauseMs)) return;
        }
    }
}

}  // namespace testserver
