/*
 * Implements httplib::Stream over an HttpConnection. Reads first drain bytes already buffered on
 * the connection and only then wait on the socket; writes go through sendAll. Each wait is bounded
 * by its deadline and by the stop pipe.
 */
#include "connection_stream.h"

#include "web_limits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace testserver {

namespace {

// Decodes an IPv4 address; if inet_ntop fails, ip becomes empty.
void addressOf(const sockaddr_in& address, std::string& ip, int& port) {
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(address.sin_port);
}

}  // namespace

bool ConnectionStream::waitReadable() const {
    return clock_.waitFor(connection_.fd(), POLLIN, stopFd_, connection_.headDeadlineMs) == Wait::Ready;
}

// Buffered bytes count as readable without a wait, so a request already read in full is answered
// without polling the socket.
bool ConnectionStream::is_readable() const { return connection_.pendingBytes() > 0 || waitReadable(); }

bool ConnectionStream::is_writable() const {
    return clock_.waitFor(connection_.fd(), POLLOUT, stopFd_, writeDeadlineMs_) == Wait::Ready;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    // Loops until bytes are buffered. NothingYet waits again, a closed peer reads as 0, and a full
    // buffer or a failure reads as -1; each read is capped at kWebMaxRequestHeadBytes.
    while (connection_.pendingBytes() == 0) {
        if (!waitReadable()) return -1;
        switch (connection_.readAvailable(kWebMaxRequestHeadBytes)) {
            case HttpConnection::Read::Some: break;
            case HttpConnection::Read::NothingYet: continue;
            case HttpConnection::Read::Closed: return 0;
            case HttpConnection::Read::Full:
            case HttpConnection::Read::Failed: return -1;
        }
    }
    // Returns at most size bytes from the buffer, possibly fewer.
    return static_cast<ssize_t>(connection_.take(ptr, size));
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    written_ += size;  // counted before: some of it may go out even when the rest fails
    // All or nothing: a partial send reports -1, so cpp-httplib stops writing.
    if (!sendAll(clock_, connection_.fd(), std::string_view(ptr, size), stopFd_, writeDeadlineMs_)) return -1;
    return static_cast<ssize_t>(size);
}

// If getpeername fails, ip and port are left as they were.
void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(connection_.fd(), reinterpret_cast<sockaddr*>(&address), &length) == 0) addressOf(address, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(connection_.fd(), reinterpret_cast<sockaddr*>(&address), &length) == 0) addressOf(address, ip, port);
}

}  // namespace testserver
