// A web view connection as cpp-httplib reads and writes it while answering
// one request: reads come from what the request gate read already, then
// from the socket until the request's head deadline; writes go out until
// the answer's write deadline. Every wait is cut short by the view's stop.
#pragma once

#include "http_connection.h"
#include "server_clock.h"

#include <httplib.h>

#include <cstdint>

namespace testserver {

class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(HttpConnection& connection, ServerClock& clock, int stopFd, std::int64_t writeDeadlineMs)
        : connection_(connection), clock_(clock), stopFd_(stopFd), writeDeadlineMs_(writeDeadlineMs) {}

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return connection_.fd(); }

    // Bytes of the answer given to the socket so far: while none, a failed
    // answer can still be replaced by a canned one.
    std::size_t written() const { return written_; }

private:
    // Until the socket has bytes (true) or the head deadline or stop comes.
    bool waitReadable() const;

    HttpConnection& connection_;
    ServerClock& clock_;
    int stopFd_;
    std::int64_t writeDeadlineMs_;
    std::size_t written_ = 0;
};

}  // namespace testserver
