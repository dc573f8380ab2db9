/*
 * Holds one connection's bytes in a single string, where taken_ marks how far requests have read;
 * readAvailable erases the taken part before each read, so the string never holds more than
 * maxPending. Every socket call passes MSG_DONTWAIT and never blocks. The constructor and
 * destructor keep the shared open-connection count in step with the socket's life.
 */
#include "http_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testserver {

namespace {

constexpr std::size_t kReadChunk = 4096;

// MSG_NOSIGNAL stops a peer that already left from raising SIGPIPE. The reads after the send drain
// at most 16 chunks (64 KiB) of what the peer sent, so unread input does not turn the close into a
// reset.
void sendAnswer(int fd, std::string_view answer) {
    [[maybe_unused]] const ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    char ignored[4096];
    for (int i = 0; i < 16 && ::recv(fd, ignored, sizeof ignored, MSG_DONTWAIT) > 0; ++i) {
    }
    ::shutdown(fd, SHUT_RDWR);
}

}  // namespace

HttpConnection::HttpConnection(int fd, std::atomic<int>& openConnections)
    : fd_(fd), openConnections_(openConnections) {
    pending_.reserve(kReadChunk);  // a usual request's head needs no more
    ++openConnections_;
}

HttpConnection::~HttpConnection() {
    ::close(fd_);
    --openConnections_;
}

HttpConnection::Read HttpConnection::readAvailable(std::size_t maxPending) {
    if (taken_ > 0) {  // what requests took goes, so that the room is for what comes
        pending_.erase(0, taken_);
        taken_ = 0;
    }
    // With maxPending 8192 and 6000 bytes pending, room is 2192; with 8192 pending, room is 0 and
    // the answer is Full.
    const std::size_t room = std::min(kReadChunk, maxPending > pending_.size() ? maxPending - pending_.size() : 0);
    if (room == 0) return Read::Full;
    const std::size_t before = pending_.size();
    pending_.resize(before + room);
    ssize_t got = 0;
    do {
        got = ::recv(fd_, pending_.data() + before, room, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    // Shrinks back to what arrived: on an error got is negative, so nothing is added.
    pending_.resize(before + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got > 0) return Read::Some;
    if (got == 0) return Read::Closed;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Read::NothingYet : Read::Failed;
}

bool HttpConnection::holdsRequestHead() const {
    // Only the untaken part is searched, so the blank line of a request already taken does not
    // count.
    return std::string_view(pending_).substr(taken_).find("\r\n\r\n") != std::string_view::npos;
}

std::size_t HttpConnection::take(char* out, std::size_t size) {
    const std::size_t n = std::min(size, pendingBytes());
    std::memcpy(out, pending_.data() + taken_, n);
    taken_ += n;
    return n;
}

void HttpConnection::answerAndClose(std::string_view answer) { sendAnswer(fd_, answer); }

void answerAndClose(int fd, std::string_view answer) {
    sendAnswer(fd, answer);
    ::close(fd);
}

}  // namespace testserver
