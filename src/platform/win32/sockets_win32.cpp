// Sockets on Windows: Winsock 2, started and shut down by the station
// through startup() and cleanup(). A receive waits with select so that it
// can time out. Select does not report a socket without a connection (its
// connect failed, or the peer reset it): a receive on one fails at once with
// WSAENOTCONN, as recv does there on Windows (Wine's recv returns 0). Error
// codes are the socket library's (WSAGetLastError).
#include "platform/sockets.h"

#include "platform/win32/windows_api.h"

namespace platform {
namespace {

// The last error of this thread's socket calls, as the library reports it.
thread_local int lastSocketError = 0;

int failWithLastError() {
    lastSocketError = ::WSAGetLastError();
    return -1;
}

SOCKET socketOf(SocketHandle handle) { return static_cast<SOCKET>(handle); }

class Win32Sockets : public Sockets {
public:
    int startup(std::uint16_t requested, std::uint16_t& granted) override {
        WSADATA data{};
        const int result = ::WSAStartup(requested, &data);
        if (result == 0) granted = data.wVersion;
        return result;
    }
    // Without a start-up before, WSACleanup only reports that; nothing is shut.
    void cleanup() override { ::WSACleanup(); }

    SocketHandle open() override {
        const SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (handle == INVALID_SOCKET) {
            failWithLastError();
            return kNoSocket;
        }
        return static_cast<SocketHandle>(handle);
    }

    int connect(SocketHandle socket, const char* address, std::uint16_t port) override {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = ::htons(port);
        if (::inet_pton(AF_INET, address, &target.sin_addr) != 1) {
            lastSocketError = WSAEINVAL;
            return -1;
        }
        const int result = ::connect(socketOf(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target);
        return result == 0 ? 0 : failWithLastError();
    }

    int send(SocketHandle socket, const char* data, int length) override {
        int sent = 0;
        while (sent < length) {
            const int n = ::send(socketOf(socket), data + sent, length - sent, 0);
            if (n == SOCKET_ERROR) return failWithLastError();
            sent += n;
        }
        return sent;
    }

    int receive(SocketHandle socket, char* buffer, int length, int timeoutMs) override {
        if (!connected(socket)) return failWithLastError();
        if (!readableWithin(socket, timeoutMs)) return -1;
        const int n = ::recv(socketOf(socket), buffer, length, 0);
        if (n == SOCKET_ERROR) return failWithLastError();
        if (n == 0) lastSocketError = 0;  // closed in good order
        return n;
    }

    int lastError() override { return lastSocketError; }
    int timedOutCode() override { return WSAETIMEDOUT; }

    void close(SocketHandle socket) override {
        if (socket != kNoSocket) ::closesocket(socketOf(socket));
    }

private:
    static bool connected(SocketHandle socket) {
        sockaddr_in peer{};
        int length = sizeof peer;
        return ::getpeername(socketOf(socket), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
    }

    // False when nothing came in time (lastError() gives WSAETIMEDOUT) or
    // the wait failed.
    static bool readableWithin(SocketHandle socket, int timeoutMs) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socketOf(socket), &readable);
        // A negative time-out waits as long as it takes, as poll() does.
        timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        const int ready = ::select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &limit);
        if (ready == SOCKET_ERROR) {
            failWithLastError();
            return false;
        }
        if (ready == 0) lastSocketError = WSAETIMEDOUT;
        return ready > 0;
    }
};

}  // namespace

Sockets& systemSockets() {
    static Win32Sockets sockets;
    return sockets;
}

}  // namespace platform
