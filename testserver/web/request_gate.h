// Where the web view's connections wait for their next request: one thread
// polls them all, reads what they send, and hands a connection on once its
// request's line and headers are in. A connection that is slow or silent
// costs a descriptor and a few bytes here, never a thread that answers.
// One that is not done by its head deadline is answered 408 (or only closed
// when nothing of a request came); one whose head grows past
// kWebMaxRequestHeadBytes is answered 431.
#pragma once

#include "http_connection.h"
#include "server_clock.h"

#include "platform/clock.h"

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace testserver {

class RequestGate {
public:
    using Handoff = std::function<void(std::unique_ptr<HttpConnection>)>;

    // capacity: the most connections that can ever wait here at once.
    // handoff gets each connection whose request head is in, on the gate's
    // thread; it must not throw. Stops when stopFd becomes readable.
    RequestGate(std::size_t capacity, platform::Clock& clock, ServerClock& serverClock, int stopFd, Handoff handoff);
    ~RequestGate();  // joins; closes the connections still waiting
    RequestGate(const RequestGate&) = delete;
    RequestGate& operator=(const RequestGate&) = delete;

    void start();
    // A connection to wait on until its headDeadlineMs; from any thread.
    void admit(std::unique_ptr<HttpConnection> connection);

private:
    void run();
    void takeAdmitted();
    // Hands on, answers, drops or keeps waiting[index]; false when it left.
    bool readFrom(std::size_t index);
    void drop(std::size_t index);

    const std::size_t capacity_;
    platform::Clock& clock_;
    ServerClock& serverClock_;
    const int stopFd_;
    const Handoff handoff_;
    int wakePipe_[2] = {-1, -1};

    std::mutex inboxMutex_;
    std::vector<std::unique_ptr<HttpConnection>> inbox_;  // room for capacity_: admitting never allocates

    std::vector<std::unique_ptr<HttpConnection>> waiting_;  // the gate thread's own
    std::thread thread_;
};

}  // namespace testserver
