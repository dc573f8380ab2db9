// TCP on 127.0.0.1 for the tests' own peers (fake test servers, fake
// devices), on POSIX and on Windows: the few calls they make, each the
// platform's own. On Windows the socket library is started at the first
// socket and left running.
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
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace testing_support::loopback {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
using AddressLength = int;
inline void closeSocket(Socket socket) { ::closesocket(socket); }
inline void shutdownBoth(Socket socket) { ::shutdown(socket, SD_BOTH); }
inline Socket newSocket() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : kNoSocket;
}
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
using AddressLength = socklen_t;
inline void closeSocket(Socket socket) { ::close(socket); }
inline void shutdownBoth(Socket socket) { ::shutdown(socket, SHUT_RDWR); }
inline Socket newSocket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
#endif

inline sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A socket bound to 127.0.0.1 on a port the system picks, which port
// receives; listening when listen is true. kNoSocket when that fails.
inline Socket bindLoopback(std::uint16_t& port, bool listen = true) {
    const Socket socket = newSocket();
    if (socket == kNoSocket) return kNoSocket;
    sockaddr_in address = loopbackAddress(0);
    AddressLength length = sizeof address;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listen && ::listen(socket, 4) != 0) ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closeSocket(socket);
        return kNoSocket;
    }
    port = ntohs(address.sin_port);
    return socket;
}

// A connection to 127.0.0.1:port, or kNoSocket.
inline Socket connectLoopback(std::uint16_t port) {
    const Socket socket = newSocket();
    if (socket == kNoSocket) return kNoSocket;
    const sockaddr_in address = loopbackAddress(port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        closeSocket(socket);
        return kNoSocket;
    }
    return socket;
}

inline Socket acceptConnection(Socket listener) { return ::accept(listener, nullptr, nullptr); }

// True when socket has input (or its peer closed) within ms.
inline bool waitReadable(Socket socket, int ms) {
#ifdef _WIN32
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    return ::select(0, &readable, nullptr, nullptr, &limit) > 0;
#else
    pollfd wanted{socket, POLLIN, 0};
    return ::poll(&wanted, 1, ms) > 0;
#endif
}

// A receive gives up after ms without input.
inline void setReceiveTimeout(Socket socket, int ms) {
#ifdef _WIN32
    const DWORD limit = static_cast<DWORD>(ms);
#else
    const timeval limit{ms / 1000, (ms % 1000) * 1000};
#endif
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}

// What recv gives: the bytes received, 0 at the end, negative on an error.
inline long receiveSome(Socket socket, void* buffer, std::size_t size) {
    return ::recv(socket, static_cast<char*>(buffer), static_cast<int>(size), 0);
}

// Sends what send takes in one call, without a signal when the peer has gone.
inline long sendSome(Socket socket, const void* data, std::size_t size) {
#ifdef _WIN32
    return ::send(socket, static_cast<const char*>(data), static_cast<int>(size), 0);
#else
    return ::send(socket, data, size, MSG_NOSIGNAL);
#endif
}

}  // namespace testing_support::loopback
