// The few socket calls a link makes, on POSIX and on Windows, so that one
// SocketLink serves both. On POSIX each is the system call itself; a failed
// call leaves its cause where the platform keeps it (errno, or Winsock's
// last error), which interrupted() and wouldBlock() read.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#else
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace dqm::net {

#ifdef _WIN32

using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;

inline bool interrupted() { return ::WSAGetLastError() == WSAEINTR; }
inline bool wouldBlock() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }

inline long sendSome(Socket socket, const std::uint8_t* data, std::size_t length) {
    const int chunk = length > 0x40000000 ? 0x40000000 : static_cast<int>(length);
    return ::send(socket, reinterpret_cast<const char*>(data), chunk, 0);
}

// Waits up to ms (0: not at all) for input: false when none came (then
// wouldBlock()) or the wait failed.
inline bool waitForInput(Socket socket, long ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval limit{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    const int ready = ::select(0, &readable, nullptr, nullptr, &limit);
    if (ready == 0) ::WSASetLastError(WSAEWOULDBLOCK);
    return ready > 0;
}

// Receives what has come; with wait false it does not block (wouldBlock()
// when nothing is there).
inline long receiveSome(Socket socket, std::uint8_t* buffer, std::size_t room, bool wait) {
    if (!wait && !waitForInput(socket, 0)) return -1;
    const int chunk = room > 0x40000000 ? 0x40000000 : static_cast<int>(room);
    return ::recv(socket, reinterpret_cast<char*>(buffer), chunk, 0);
}

// A receive that times out leaves a Windows socket in an undefined state,
// so a link here always waits with waitForInput: no receive time-out.
inline bool setReceiveTimeout(Socket, int) { return false; }

inline void closeSocket(Socket socket) { ::closesocket(socket); }

#else

using Socket = int;
inline constexpr Socket kNoSocket = -1;

inline bool interrupted() { return errno == EINTR; }
inline bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// A peer that has gone must not end the process with SIGPIPE.
inline long sendSome(Socket socket, const std::uint8_t* data, std::size_t length) {
    return ::send(socket, data, length, MSG_NOSIGNAL);
}

inline bool waitForInput(Socket socket, long ms) {
    pollfd p{socket, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(ms));
    if (ready == 0) errno = EAGAIN;
    return ready > 0;
}

inline long receiveSome(Socket socket, std::uint8_t* buffer, std::size_t room, bool wait) {
    return ::recv(socket, buffer, room, wait ? 0 : MSG_DONTWAIT);
}

inline bool setReceiveTimeout(Socket socket, int ms) {
    const timeval limit{ms / 1000, (ms % 1000) * 1000};
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

inline void closeSocket(Socket socket) { ::close(socket); }

#endif

}  // namespace dqm::net
