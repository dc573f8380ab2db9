// Serves one station's connection until it closes, overstays its limit, or
// the server stops: lines in, one reply each, shaped by the faults in force.
#pragma once

#include "connection_slots.h"
#include "event_log.h"
#include "factory_store.h"
#include "fault_injector.h"
#include "loopback_socket.h"
#include "server_clock.h"
#include "session.h"
#include "stranger_ledger.h"

#include <cstddef>
#include <memory>

namespace testserver {

inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// How long a connection may stay, on the server's clock.
struct ConnectionLimits {
    // Until its login is accepted (from the connect, or from a login that
    // logged it out), whatever it sends meanwhile.
    int loginTimeoutMs;
    // Logged in: silent this long (a station that vanished without a word
    // is found sooner by TCP keep-alive).
    int idleTimeoutMs;
    // A line must end this long after its first byte: a station sends each
    // line whole, so one that trickles in is not a station's.
    int lineTimeoutMs;
};

struct ConnectionContext {
    FactoryStore& store;
    FaultInjector& faults;
    const SessionSettings& settings;
    EventLog& log;
    ServerClock& clock;
    StrangerLedger& strangers;
    int stopFd;
    ConnectionLimits limits;
};

// Makes the kernel probe a silent peer: TCP keep-alive after kKeepAliveIdleS
// of silence, every kKeepAliveIntervalS, kKeepAliveProbes times, so that a
// station that lost power is found within about two minutes.
inline constexpr int kKeepAliveIdleS = 60;
inline constexpr int kKeepAliveIntervalS = 10;
inline constexpr int kKeepAliveProbes = 6;
void keepAlive(int fd);

// slots: where the connection holds its place (admitted by the listener);
// it leaves it before the socket closes.
void serveConnection(SocketFd socket, ConnectionSlots& slots, std::shared_ptr<ConnectionSlots::Slot> slot,
                     const ConnectionContext& context);

}  // namespace testserver
