// The server: a listener thread that takes connections, a thread for each
// connection it admits (stations, and a bounded pool not logged in yet),
// and one database shared by them.
#include "testserver/server.h"

#include "config_check.h"
#include "connection.h"
#include "connection_slots.h"
#include "event_log.h"
#include "factory_store.h"
#include "fault_injector.h"
#include "loopback_socket.h"
#include "reply_status.h"
#include "server_clock.h"
#include "session.h"
#include "stranger_ledger.h"
#include "wire_text.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testserver {

namespace {

// How often the listener looks for finished connection threads to join.
constexpr int kReapIntervalMs = 500;
// After a failed accept (out of file descriptors, say), before trying again.
constexpr int kAcceptRetryMs = 100;

struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
};

Config checked(Config config) {
    checkConfig(config);
    return config;
}

}  // namespace

struct Server::Impl {
    explicit Impl(Config c)
        : config(checked(std::move(c))),
          settings{config.password, {config.firstSerial, config.lastSerial}, {config.firstMac, config.lastMac}},
          log(config.log),
          clock(config.clock != nullptr ? *config.clock : platform::systemClock()),
          store(openFactoryStore(config.database.string(),
                                 {config.busyTimeoutMs, [this](std::string_view text) { log.line(text); }, &clock,
                                  config.databaseLimitMs})),
          faults(config.faults),
          strangers(clock),
          slots({config.maxConnections, config.maxPending, config.maxPendingPerAddress}),
          context{*store,
                  faults,
                  settings,
                  log,
                  clock,
                  strangers,
                  -1,
                  {config.loginTimeoutMs, config.idleTimeoutMs, config.lineTimeoutMs}} {
        if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw std::runtime_error("cannot make the stop signal: " + std::string(std::strerror(errno)));
        }
        context.stopFd = stopPipe[0];
    }

    ~Impl() {
        for (const int fd : stopPipe) {
            if (fd >= 0) ::close(fd);
        }
    }

    void acceptLoop();
    void reapFinished();
    void admit(SocketFd socket);
    void turnAway(SocketFd socket, const std::string& peer, const std::string& why);
    void logStart(std::uint16_t port);

    Config config;
    SessionSettings settings;
    EventLog log;
    ServerClock clock;
    std::unique_ptr<FactoryStore> store;
    FaultInjector faults;
    StrangerLedger strangers;
    ConnectionSlots slots;
    ConnectionContext context;

    int stopPipe[2] = {-1, -1};  // readable once the server stops
    SocketFd listener;
    std::thread acceptor;
    std::list<Worker> workers;  // only the acceptor touches it while serving

    std::mutex lifecycle;
    bool started = false;
    bool stopped = false;
};

void Server::Impl::reapFinished() {
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->done.load()) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::Impl::turnAway(SocketFd socket, const std::string& peer, const std::string& why) {
    const ReplyStatus& status = replyStatus(Outcome::TooManyConnections);
    if (strangers.mayRecord(peer.substr(0, peer.rfind(':')))) {
        log.line(peer + ": " + std::to_string(status.status) + " " + std::string(status.meaning) + " (" + why + ")");
    }
    const std::string reply = formatReply(status.status);
    [[maybe_unused]] const ssize_t sent = ::send(socket.get(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Take what the station sent already, so that closing does not reset the reply away.
    char ignored[4096];
    for (int i = 0; i < 16 && ::recv(socket.get(), ignored, sizeof ignored, MSG_DONTWAIT) > 0; ++i) {
    }
    ::shutdown(socket.get(), SHUT_RDWR);
}

void Server::Impl::acceptLoop() {
    for (;;) {
        const Wait wait = waitReadable(listener.get(), stopPipe[0], kReapIntervalMs);
        reapFinished();
        for (const std::string& line : strangers.dueSummaries()) log.line(line);
        if (wait == Wait::Stopped) return;
        if (wait == Wait::TimedOut) continue;
        if (wait == Wait::Failed) {
            log.line("cannot wait for connections: " + std::string(std::strerror(errno)));
            if (!pause(stopPipe[0], kAcceptRetryMs)) return;
            continue;
        }
        SocketFd socket(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!socket.valid()) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
            log.line("cannot take a connection: " + std::string(std::strerror(errno)));
            if (!pause(stopPipe[0], kAcceptRetryMs)) return;
            continue;
        }
        admit(std::move(socket));
    }
}

void Server::Impl::admit(SocketFd socket) {
    const int on = 1;  // replies and split replies go out at once
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    keepAlive(socket.get());
    const std::string peer = peerName(socket.get());
    ConnectionSlots::Admitted admitted = slots.admit(peer.substr(0, peer.rfind(':')), socket.get());
    switch (admitted.admission) {
        case ConnectionSlots::Admission::Admitted: break;
        case ConnectionSlots::Admission::StationsFull:
            turnAway(std::move(socket), peer, std::to_string(config.maxConnections) + " stations served");
            return;
    }
    Worker& worker = workers.emplace_back();
    const std::shared_ptr<ConnectionSlots::Slot> slot = admitted.slot;
    try {
        worker.thread = std::thread(
            [this, &worker, connection = std::move(socket), slot = std::move(admitted.slot)]() mutable {
                try {
                    serveConnection(std::move(connection), slots, std::move(slot), context);
                } catch (const std::exception& e) {
                    log.line(std::string("a connection failed: ") + e.what());
                }
                worker.done.store(true);
            });
    } catch (const std::system_error& e) {
        log.line(std::string("cannot serve a connection: ") + e.what());
        workers.pop_back();
        slots.leave(*slot);  // its socket closed with the thread's function; only this thread evicts
    }
}

void Server::Impl::logStart(std::uint16_t port) {
    log.line("database " + databaseForLog(config.database.string()) + ": " +
             std::to_string(store->allocatedCount(AllocationKind::Serial)) + " serials and " +
             std::to_string(store->allocatedCount(AllocationKind::Mac)) + " MACs given out so far");
    log.line("serials " + std::to_string(config.firstSerial) + " to " + std::to_string(config.lastSerial) + ", MACs " +
             hexValue(config.firstMac, 12) + " to " + hexValue(config.lastMac, 12) + ", login within " +
             std::to_string(config.loginTimeoutMs) + " ms, idle time-out " + std::to_string(config.idleTimeoutMs) +
             " ms, lines within " + std::to_string(config.lineTimeoutMs) + " ms");
    log.line("connections: " + std::to_string(config.maxConnections) + " stations, " +
             std::to_string(config.maxPending) + " not logged in yet (" + std::to_string(config.maxPendingPerAddress) +
             " from one address)");
    for (const FaultRule& rule : config.faults.rules) log.line("fault in force: " + describeFault(rule));
    log.line("listening " + config.listenAddress + ":" + std::to_string(port));
}

Server::Server(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Server::~Server() { stop(); }

std::uint16_t Server::start() {
    const std::lock_guard lock(impl_->lifecycle);
    if (impl_->started || impl_->stopped) throw std::logic_error("a test server starts only once");
    const in_addr address = *parseLoopbackAddress(impl_->config.listenAddress);
    impl_->listener = listenOn(address, impl_->config.port,
                               std::max(128, impl_->config.maxConnections + impl_->config.maxPending));
    const std::uint16_t port = boundPort(impl_->listener.get());
    impl_->logStart(port);
    impl_->acceptor = std::thread([this] { impl_->acceptLoop(); });
    impl_->started = true;
    return port;
}

void Server::stop() {
    const std::lock_guard lock(impl_->lifecycle);
    if (impl_->stopped) return;
    impl_->stopped = true;
    if (!impl_->started) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(impl_->stopPipe[1], &byte, 1);
    impl_->acceptor.join();
    for (Worker& worker : impl_->workers) worker.thread.join();
    impl_->workers.clear();
    impl_->listener = SocketFd();
    impl_->log.line("stopped");
}

}  // namespace testserver
