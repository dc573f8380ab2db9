// The built-in transports on Windows: devices on the USB bus and devices
// reached over TCP, both over Winsock, which the library starts for itself.
//
// The USB bus is a directory as on POSIX (DQM_USB_BUS_DIR, by default
// dqm-usb-bus in the user's temporary directory), but a Windows program has
// no Unix socket to reach there: a plugged device leaves the file
// "port-NN.tcp" instead, one line naming the loopback address and port
// where it takes the bus's connections ("127.0.0.1:50123", see z6_wire.h).
// A file that names anything else, or a device that no longer listens
// there, is no device. A handle stays with its bus position and reads the
// file again whenever it dials, so a device that comes back from a restart
// on another port is found.
#include "DaqoraM_transport.h"
#include "socket_link.h"

#include "z6_wire.h"

#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace dqm {
namespace {

// Winsock, started once for the library's own sockets and left running
// until the process ends.
bool socketsStarted() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

std::string usbBusDir() {
    if (const char* dir = std::getenv(z6wire::kUsbBusDirVariable); dir && *dir) return dir;
    char temp[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathA(sizeof temp, temp);
    std::string dir = length > 0 && length <= MAX_PATH ? std::string(temp, length) : std::string(".\\");
    return dir + "dqm-usb-bus";
}

std::string usbPortFile(int position) {
    char name[24];
    std::snprintf(name, sizeof name, "%s%02d%s", z6wire::kUsbPortPrefix, position, z6wire::kUsbTcpSuffix);
    return usbBusDir() + "\\" + name;
}

// 0 when DQM_TCP_PORT holds no valid port.
std::uint16_t tcpPort() {
    const char* text = std::getenv(z6wire::kTcpPortVariable);
    if (!text || !*text) return z6wire::kDefaultTcpPort;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    return (*end == '\0' && port > 0 && port <= 65535) ? static_cast<std::uint16_t>(port) : 0;
}

// The loopback address and port a bus file names; false for a missing file
// or one that names no such place.
bool readUsbPortFile(const std::string& path, in_addr& host, std::uint16_t& port) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) return false;
    line.erase(line.find_last_not_of(" \t\r\n") + 1);
    const std::size_t colon = line.rfind(':');
    if (colon == std::string::npos) return false;
    if (::inet_pton(AF_INET, line.substr(0, colon).c_str(), &host) != 1) return false;
    if ((::ntohl(host.s_addr) >> 24) != 127) return false;
    const std::string digits = line.substr(colon + 1);
    char* end = nullptr;
    const long number = std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0' || number <= 0 || number > 65535) return false;
    port = static_cast<std::uint16_t>(number);
    return true;
}

void closeSocket(net::Socket& fd) {
    ::closesocket(fd);
    fd = net::kNoSocket;
}

// Connects with a bounded wait: refused or silent devices are not reachable.
std::int32_t dialTcp(const in_addr& host, std::uint16_t port, net::Socket& fd) {
    fd = net::kNoSocket;
    if (!socketsStarted()) return DQM_ERR_TCP_NOT_REACHABLE;
    fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == net::kNoSocket) return DQM_ERR_TCP_NOT_REACHABLE;
    // Not handed down to programs the caller starts.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    u_long nonBlocking = 1;
    ::ioctlsocket(fd, FIONBIO, &nonBlocking);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = host;
    address.sin_port = ::htons(port);
    int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (result != 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        // Windows reports a connection made as writable, one refused as an exception.
        fd_set made, failed;
        FD_ZERO(&made);
        FD_ZERO(&failed);
        FD_SET(fd, &made);
        FD_SET(fd, &failed);
        timeval limit{kConnectTimeoutMs / 1000, (kConnectTimeoutMs % 1000) * 1000};
        result = ::select(0, nullptr, &made, &failed, &limit) > 0 && FD_ISSET(fd, &made) ? 0 : -1;
    }
    if (result != 0) {
        closeSocket(fd);
        return DQM_ERR_TCP_NOT_REACHABLE;
    }
    nonBlocking = 0;
    ::ioctlsocket(fd, FIONBIO, &nonBlocking);
    BOOL on = TRUE;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return DQM_OK;
}

std::int32_t dialUsb(const std::string& file, net::Socket& fd) {
    in_addr host{};
    std::uint16_t port = 0;
    if (!readUsbPortFile(file, host, port) || dialTcp(host, port, fd) != DQM_OK) return DQM_ERR_DEVICE_NOT_FOUND;
    return DQM_OK;
}

class BuiltInConnector : public Connector {
public:
    std::int32_t open(ConnectionType type, const std::string& identifier, std::unique_ptr<Link>& link) override {
        return type == ConnectionType::Usb ? openUsb(identifier, link) : openTcp(identifier, link);
    }

private:
    // "DQM_idANY": the device at the lowest bus position.
    static std::int32_t openUsb(const std::string& identifier, std::unique_ptr<Link>& link) {
        if (identifier != "DQM_idANY") return DQM_ERR_DEVICE_NOT_FOUND;
        for (int position = 1; position <= z6wire::kUsbPorts; ++position) {
            const std::string file = usbPortFile(position);
            net::Socket fd = net::kNoSocket;
            if (dialUsb(file, fd) != DQM_OK) continue;
            link = std::make_unique<SocketLink>(fd, [file](net::Socket& newFd) { return dialUsb(file, newFd); },
                                                SocketLink::Wait::InPoll);
            return DQM_OK;
        }
        return DQM_ERR_DEVICE_NOT_FOUND;
    }

    static std::int32_t openTcp(const std::string& identifier, std::unique_ptr<Link>& link) {
        in_addr host{};
        if (::inet_pton(AF_INET, identifier.c_str(), &host) != 1) return DQM_ERR_INVALID_ARGUMENT;
        const std::uint16_t port = tcpPort();
        if (port == 0) return DQM_ERR_INVALID_ARGUMENT;
        net::Socket fd = net::kNoSocket;
        if (std::int32_t code = dialTcp(host, port, fd)) return code;
        link = std::make_unique<SocketLink>(
            fd, [host, port](net::Socket& newFd) { return dialTcp(host, port, newFd); }, SocketLink::Wait::InPoll);
        return DQM_OK;
    }
};

}  // namespace

Connector& builtInConnector() {
    static BuiltInConnector connector;
    return connector;
}

}  // namespace dqm
