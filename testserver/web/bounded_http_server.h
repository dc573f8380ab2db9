// The web view's HTTP server. cpp-httplib parses each request, routes it
// and writes its answer; this class decides which connections are taken
// and how long they are kept, so that whatever peers do the view holds at
// most its connection budget, answers normal requests at once beside slow
// ones, and never lets an allocation failure end the process:
// - cpp-httplib's accept loop hands every connection here at once; beyond
//   the budget it is answered 503 and closed;
// - connections wait for their requests at the request gate (one thread);
// - kWebWorkerThreads answer complete requests, kWebMaxQueuedRequests may
//   wait for them, one more is answered 503;
// - only GET and HEAD keep a connection: others get 405 and a close, their
//   bodies unread;
// - memory running out while answering gives that request a 503.
#pragma once

#include "http_connection.h"
#include "request_gate.h"
#include "server_clock.h"

#include "platform/clock.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace testserver {

class BoundedHttpServer : public httplib::Server {
public:
    // log: event lines (refused connections, memory that ran out); may be empty.
    BoundedHttpServer(int maxConnections, platform::Clock& clock, std::function<void(std::string_view)> log);
    ~BoundedHttpServer() override;

    // After bind_to_port: cpp-httplib listens with a backlog of 5, and a
    // page's parallel requests (or any burst) beyond it wait a second for
    // their SYN to be sent again.
    void deepenBacklog();
    // The gate and the workers: before listen_after_bind().
    void startServing();
    // After stop() and after listen_after_bind() returned: ends the gate
    // and the workers, closes every connection. Idempotent.
    void stopServing();

    int connectionBudget() const { return maxConnections_; }

private:
    // cpp-httplib's accept loop calls this for every connection it takes
    // (through a task queue that runs it at once).
    bool process_and_close_socket(socket_t sock) override;

    void queueForAnswer(std::unique_ptr<HttpConnection> connection);
    void workerLoop();
    void answerOneRequest(std::unique_ptr<HttpConnection> connection);
    void noteRefusing(bool refusing) noexcept;
    void logLine(std::string_view line) noexcept;

    const int maxConnections_;
    platform::Clock& clock_;
    ServerClock serverClock_;
    const std::function<void(std::string_view)> log_;
    int stopPipe_[2] = {-1, -1};  // readable once serving stops

    std::atomic<int> openConnections_{0};
    // Only the accept loop's thread: whether connections are being refused, and how many.
    bool refusing_ = false;
    std::uint64_t refused_ = 0;

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<std::unique_ptr<HttpConnection>> queue_;  // complete requests waiting for a worker
    bool stopping_ = false;

    std::unique_ptr<RequestGate> gate_;  // after the counter: its connections count in it
    std::vector<std::thread> workers_;
    bool serving_ = false;
};

}  // namespace testserver
