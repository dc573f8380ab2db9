/*
 * Takes each connection cpp-httplib accepts and refuses it with a canned 503 once openConnections_
 * reaches the budget; otherwise it hands the connection to the request gate with a head deadline.
 * The gate passes connections on through queueForAnswer into a queue of at most
 * kWebMaxQueuedRequests. kWebWorkerThreads workers pop from that queue and let cpp-httplib's
 * process_request answer one request through a ConnectionStream. A connection that may stay open
 * goes back to the gate with a fresh head deadline. startServing must run before
 * listen_after_bind. stopServing writes to the stop pipe, whose read end the gate and every stream
 * are given, and then joins the workers.
 */
#include "bounded_http_server.h"

#include "canned_answers.h"
#include "connection_stream.h"
#include "web_limits.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace testserver {

namespace {

// Runs each connection's task at once, on the accept loop's thread: handing
// a connection over is all it does, and nothing piles up unbounded.
class HandOverAtOnce : public httplib::TaskQueue {
public:
    // Running the task inline keeps no queue of accepted sockets: process_and_close_socket either
    // refuses the socket or passes it to the gate before the loop accepts the next one.
    void enqueue(std::function<void()> task) override { task(); }
    void shutdown() override {}
};

// Only a bodiless GET or HEAD keeps the connection. For example, a GET with Content-Length: 5
// returns false, because those 5 unread bytes would sit in front of the next request's line.
bool keepsConnection(const httplib::Request& request) {
    if (request.method != "GET" && request.method != "HEAD") return false;
    // A body this server never reads would be taken for the next request.
    const std::string length = request.get_header_value("Content-Length");
    return (length.empty() || length == "0") && !request.has_header("Transfer-Encoding");
}

// Used by the pre-routing and exception handlers, which answer through cpp-httplib's Response
// rather than with a canned answer written to the socket.
void sendJsonError(httplib::Response& response, int status, const char* error) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::string("{\"error\": \"") + error + "\"}", "application/json; charset=utf-8");
}

}  // namespace

BoundedHttpServer::BoundedHttpServer(int maxConnections, platform::Clock& clock,
                                     std::function<void(std::string_view)> log)
    : maxConnections_(maxConnections), clock_(clock), serverClock_(clock), log_(std::move(log)) {
    // Both ends are non-blocking, so the write in stopServing cannot hang.
    if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot make the web view's stop signal: " + std::string(std::strerror(errno)));
    new_task_queue = [] { return new HandOverAtOnce; };
    // What the answers' Keep-Alive header says.
    set_keep_alive_timeout(kWebRequestHeadTimeoutMs / 1000);
    // The count itself is kept by answerOneRequest, which passes last to process_request once
    // requestsAnswered reaches this number.
    set_keep_alive_max_count(kWebMaxRequestsPerConnection);
    set_payload_max_length(64 * 1024);
    // Anything but GET or HEAD is answered 405 before routing, and keepsConnection returns false
    // for those methods, so the connection is closed with its body unread.
    set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        if (request.method == "GET" || request.method == "HEAD") return HandlerResponse::Unhandled;
        response.set_header("Allow", "GET, HEAD");
        sendJsonError(response, 405, "the web view only reads: GET or HEAD");
        return HandlerResponse::Handled;
    });
    // What a handler let through: memory that ran out is the only failure
    // a request can meet here besides its own.
    set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr failure) {
        try {
            // Rethrowing is how the exception's type is told apart: bad_alloc becomes 503 and
            // anything else 500.
            std::rethrow_exception(failure);
        } catch (const std::bad_alloc&) {
            sendJsonError(response, 503, "out of memory");
        } catch (...) {
            sendJsonError(response, 500, "the answer could not be made");
        }
    });
}

BoundedHttpServer::~BoundedHttpServer() {
    // Stops the gate and joins the workers before the pipe is closed, so nothing still waits on
    // its read end.
    stopServing();
    for (const int fd : stopPipe_) ::close(fd);
}

// Needs svr_sock_ from bind_to_port; if listen fails here, the result is ignored and the socket
// keeps the smaller backlog.
void BoundedHttpServer::deepenBacklog() {
    // Listening again on a listening socket sets its backlog anew.
    ::listen(svr_sock_, kWebListenBacklog);
}

void BoundedHttpServer::startServing() {
    gate_ = std::make_unique<RequestGate>(
        static_cast<std::size_t>(maxConnections_), clock_, serverClock_, stopPipe_[0],
        [this](std::unique_ptr<HttpConnection> connection) { queueForAnswer(std::move(connection)); });
    gate_->start();
    serving_ = true;
    // The workers share queue_; each sleeps on queueChanged_ until a connection or the stop
    // arrives.
    for (int i = 0; i < kWebWorkerThreads; ++i) workers_.emplace_back([this] { workerLoop(); });
}

void BoundedHttpServer::stopServing() {
    // A second call, for example from the destructor after an explicit stop, returns at once.
    if (!serving_) return;
    serving_ = false;
    const char byte = 1;
    // One byte makes the read end readable, which ends the gate's and each stream's waits; a
    // failed write is ignored.
    [[maybe_unused]] const ssize_t written = ::write(stopPipe_[1], &byte, 1);
    {
        const std::lock_guard lock(queueMutex_);
        // Set under the lock, so a worker between testing its predicate and sleeping cannot miss
        // the notify.
        stopping_ = true;
    }
    queueChanged_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    // The gate goes only after the workers are joined, so no worker still calls admit on it;
    // clearing queue_ then drops the connections no worker took.
    gate_.reset();
    queue_.clear();
}

void BoundedHttpServer::logLine(std::string_view line) noexcept {
    if (!log_) return;
    try {
        log_(line);
    } catch (...) {  // a line lost to memory that ran out
    }
}

// One line when refusing begins and one when it ends, however many were refused.
void BoundedHttpServer::noteRefusing(bool refusing) noexcept {
    // For example, 3 refusals and then one accepted connection log a start line, then an end line
    // saying 3 were answered 503.
    if (refusing) ++refused_;
    if (refusing == refusing_) return;
    refusing_ = refusing;
    try {
        logLine(refusing ? "http: " + std::to_string(maxConnections_) + " connections open; more are answered 503"
                         : "http: taking connections again; " + std::to_string(refused_) + " were answered 503");
    } catch (...) {  // a line lost to memory that ran out
    }
    if (!refusing) refused_ = 0;
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
    // With the budget reached, the socket gets the canned 503 directly, without an HttpConnection
    // being built; the counter is handed to every connection made below.
    if (openConnections_.load() >= maxConnections_) {
        answerAndClose(sock, busyAnswer());
        noteRefusing(true);
        return true;
    }
    std::unique_ptr<HttpConnection> connection;
    try {
        connection = std::make_unique<HttpConnection>(sock, openConnections_);
    } catch (...) {
        // The canned answer was built before main, so the socket is still answered when making the
        // connection ran out of memory.
        answerAndClose(sock, outOfMemoryAnswer());
        return true;
    }
    noteRefusing(false);
    // ConnectionStream waits for this connection's request bytes only until this deadline.
    connection->headDeadlineMs = serverClock_.nowMs() + kWebRequestHeadTimeoutMs;
    gate_->admit(std::move(connection));
    return true;
}

// Runs on the gate's thread. A full queue or a stop in progress falls through to the 503 at the
// end.
void BoundedHttpServer::queueForAnswer(std::unique_ptr<HttpConnection> connection) {
    try {
        const std::lock_guard lock(queueMutex_);
        if (!stopping_ && queue_.size() < static_cast<std::size_t>(kWebMaxQueuedRequests)) {
            queue_.push_back(std::move(connection));
            queueChanged_.notify_one();
            return;
        }
    } catch (const std::bad_alloc&) {
        if (connection) connection->answerAndClose(outOfMemoryAnswer());
        return;
    }
    connection->answerAndClose(busyAnswer());
}

void BoundedHttpServer::workerLoop() {
    for (;;) {
        std::unique_ptr<HttpConnection> connection;
        {
            std::unique_lock lock(queueMutex_);
            // stopping_ wins over a non-empty queue; connections still queued are left for
            // stopServing to clear.
            queueChanged_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            connection = std::move(queue_.front());
            queue_.pop_front();
        }
        // Answered outside the lock, so other workers can take the next connections meanwhile.
        answerOneRequest(std::move(connection));
    }
}

void BoundedHttpServer::answerOneRequest(std::unique_ptr<HttpConnection> connection) {
    // The write deadline is fixed once per request, so the whole answer must go out within
    // kWebWriteTimeoutMs.
    ConnectionStream stream(*connection, serverClock_, stopPipe_[0], serverClock_.nowMs() + kWebWriteTimeoutMs);
    bool keep = false;
    try {
        // For example, with a maximum of 100 requests, the 100th is answered as last, so its
        // answer closes the connection.
        const bool last = ++connection->requestsAnswered >= kWebMaxRequestsPerConnection;
        bool keeps = true, peerCloses = false;
        const bool answered = process_request(stream, last, peerCloses, [&keeps](httplib::Request& request) {
            keeps = keepsConnection(request);
            if (!keeps) {  // so that the answer says so
                request.headers.erase("Connection");
                request.headers.emplace("Connection", "close");
            }
        });
        // Kept only when the answer was made, the request allows keeping, the peer did not ask to
        // close, and the per-connection count is not reached.
        keep = answered && keeps && !peerCloses && !last;
    } catch (const std::bad_alloc&) {
        // A canned answer is sent only while none of cpp-httplib's answer has reached the socket,
        // since a second answer after those bytes would break the stream; keep stays false either
        // way.
        if (stream.written() == 0) connection->answerAndClose(outOfMemoryAnswer());
        logLine("http: out of memory; the request was answered 503");
    } catch (...) {
        if (stream.written() == 0) connection->answerAndClose(serverErrorAnswer());
        logLine("http: a request failed; it was answered 500");
    }
    if (!keep) return;
    // Returns to the gate for the next request with a fresh head deadline, like a new connection.
    connection->headDeadlineMs = serverClock_.nowMs() + kWebRequestHeadTimeoutMs;
    gate_->admit(std::move(connection));
}

}  // namespace testserver
