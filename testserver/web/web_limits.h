// The web view's limits on its peers. Whatever browsers and scripts do, the
// view holds a bounded number of connections, threads and bytes, answers
// what it cannot take at once, and leaves the station port its share of the
// process's file descriptors.
#pragma once

#include <cstdint>

namespace testserver {

// Threads that answer complete requests. Connections waiting for a request
// cost no thread: one more thread holds them all (request_gate.h).
inline constexpr int kWebWorkerThreads = 4;
// Connections held at once (waiting for a request, queued or being
// answered); one more is answered 503 and closed at once.
inline constexpr int kWebMaxConnections = 128;
// Complete requests waiting for a worker; one more is answered 503 at once.
inline constexpr int kWebMaxQueuedRequests = 32;
// A request's line and headers must be in within this of the connection's
// start or of the answer before (keep-alive); then 408, or only a close when
// nothing of a request came.
inline constexpr int kWebRequestHeadTimeoutMs = 5000;
// An answer not taken by the peer within this is given up and the
// connection closed.
inline constexpr int kWebWriteTimeoutMs = 5000;
// A request line and headers longer than this: 431.
inline constexpr int kWebMaxRequestHeadBytes = 16 * 1024;
inline constexpr int kWebMaxRequestsPerConnection = 100;
// Connections the system queues before the view takes them: bursts (a
// page's parallel requests, a flood) are taken at once, not a second later.
inline constexpr int kWebListenBacklog = 128;

// File descriptors kept from the web view for everything else: the station
// port's 128 connections (64 stations, 64 not logged in yet), the databases
// (SQLite's file, journal and shared memory, or PostgreSQL's sockets), the
// listeners, pipes and logs.
inline constexpr int kDescriptorsKeptFromWeb = 192;
// Fewer connections than this, and the page's own parallel requests would
// not fit.
inline constexpr int kWebMinConnections = 8;

// The web view's connection budget in a process that may hold
// descriptorLimit descriptors: half of what the rest leaves, at most
// kWebMaxConnections, at least kWebMinConnections.
int webConnectionBudget(std::uint64_t descriptorLimit);
// The process's soft limit of open descriptors (RLIMIT_NOFILE).
std::uint64_t descriptorLimit();

}  // namespace testserver
