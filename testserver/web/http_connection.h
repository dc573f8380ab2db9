// One connection of the web view: its socket, the bytes read from it that
// no request has taken yet, and when its next request's head must be in.
// It counts itself among the view's open connections while it lives and
// closes its socket when it goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace testserver {

class HttpConnection {
public:
    HttpConnection(int fd, std::atomic<int>& openConnections);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    int fd() const { return fd_; }

    enum class Read { Some, NothingYet, Full, Closed, Failed };
    // One read of what the socket holds now, never waiting, keeping at
    // most maxPending bytes in all (Full: that many are there already).
    Read readAvailable(std::size_t maxPending);
    std::size_t pendingBytes() const { return pending_.size() - taken_; }
    // A request's line and headers are in: a blank line ends them.
    bool holdsRequestHead() const;
    // Hands out pending bytes; how many.
    std::size_t take(char* out, std::size_t size);

    // Sends a whole answer at once (it is small and the socket's buffer
    // empty, so it never waits), takes what the peer sent meanwhile so that
    // the close does not reset the answer away, and shuts the socket.
    void answerAndClose(std::string_view answer);

    std::int64_t headDeadlineMs = 0;  // on the view's clock
    int requestsAnswered = 0;

private:
    int fd_;
    std::atomic<int>& openConnections_;
    std::string pending_;
    std::size_t taken_ = 0;  // of pending_, by requests
};

// The same for a socket that got no HttpConnection (memory ran out); closes it.
void answerAndClose(int fd, std::string_view answer);

}  // namespace testserver
