// Serves one Z6 model over its real transports: a Unix socket on the
// simulated USB bus and TCP listeners at the loopback addresses of its
// Ethernet port and WiFi module, all in one thread around poll(); the bench
// meter, which reads the model, is served in the same loop. Each connection
// gets its own DeviceConnection on the interface it came in on, so its
// requests are answered in order and its stream runs on its own.
//
// The listeners follow the model: the Ethernet one listens while the port
// is up (while it is down its socket stays bound, so that the port stays
// the device's and connections are refused); the WiFi one appears once the
// module has joined its network, at the address it holds, on the same port,
// if that address is on loopback. An interface that drops its connections
// has them closed.
//
// Windows programs reach no Unix socket, so the bus position is also a TCP
// listener at 127.0.0.1 on a port of the system's choosing, named in the
// file "port-NN.tcp" beside the socket (z6_wire.h); connections taken there
// are USB connections. The file comes and goes with the socket.
//
// When a request makes the device leave (restart, soft reset), every
// connection is dropped, the device unplugs and stops listening; when it is
// back it plugs in at the same bus position and listens at the same
// addresses and port, as the hardware would.
//
// A connection whose peer sends nothing for the idle limit (ten minutes
// unless set otherwise; a station is quiet on a connection for at most a
// few minutes of a run, and its library dials again when it next speaks)
// is closed, so that silent clients cannot hold every one of the
// kMaxConnections for ever. Connections refused at that limit are logged
// at a bounded rate (RefusalLog).
//
// A request that keeps the device busy (a flash erase at Pace::Real) has
// its reply held until the model says the device is done. The device does
// one thing at a time: until then no connection's requests are read or
// answered (they wait in the sockets, later ones of the same connection
// behind the held reply) and no stream data goes out. The loop itself goes
// on: connections are accepted, output flushed and the meter served.
#pragma once

#include "refusal_log.h"
#include "socket_util.h"

#include "meter/meter_pty.h"
#include "z6/device_connection.h"
#include "z6/z6_model.h"

#include <poll.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace z6sim {

struct ServerSettings {
    static constexpr std::uint32_t kDefaultIdleLimitMs = 10 * 60 * 1000;

    bool usb = true;
    std::filesystem::path usbBusDir;
    int usbPort = 0;         // 1 to 99; 0: the lowest free position
    std::uint16_t port = 0;  // 0: one the system picks, the same on every interface
    std::optional<std::filesystem::path> stateDir;
    // A connection whose peer sent nothing for this long is closed; 0: never.
    std::uint32_t idleLimitMs = kDefaultIdleLimitMs;
};

// The device could not plug in or listen at start.
class StartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Z6Server {
public:
    // Saved state counts from what the model holds now.
    Z6Server(z6::Z6Model& model, ServerSettings settings);
    ~Z6Server();
    Z6Server(const Z6Server&) = delete;
    Z6Server& operator=(const Z6Server&) = delete;

    // Plugs into the USB bus and listens, reporting where. The model's
    // Ethernet address must be on loopback. Throws StartError.
    void start();
    // Serves meter in the loop too, from now on; nullptr: none.
    void serveMeter(metersim::MeterPty* meter) { meter_ = meter; }
    // Serves until stopFd becomes readable. Throws std::system_error when
    // poll() itself fails.
    void run(int stopFd);
    // Drops every connection, unplugs, stops listening and saves the state.
    // Returns false when the state could not be saved.
    bool shutdown();

    // Below this much unsent output a connection's requests are read and
    // answered; above kMaxPendingOutput a connection that does not read is
    // dropped.
    static constexpr std::size_t kPauseRequestsAt = 64 * 1024;
    static constexpr std::size_t kMaxPendingOutput = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxConnections = 32;
    static constexpr std::uint32_t kIdleSaveMs = 500;
    static constexpr std::uint32_t kReplugRetryMs = 1000;

private:
    struct Client {
        Client(Fd socket, std::string name, z6::Z6Model& model, z6::Interface interface, std::uint32_t now);
        std::size_t pendingOutput() const { return out.size() - outStart; }

        Fd fd;
        std::string name;  // "usb", or the interface and "peer -> local"
        std::uint32_t lastHeardTick;  // when the peer last sent something, or connected
        z6::DeviceConnection device;
        std::vector<std::uint8_t> in;  // one whole message at most
        std::size_t inLength = 0;
        std::vector<std::uint8_t> out;
        std::size_t outStart = 0;
        std::optional<std::vector<std::uint8_t>> held;  // the reply due once the device is no longer busy
        bool closed = false;
    };
    struct Listener {
        explicit Listener(z6::Interface on) : interface(on) {}
        z6::Interface interface;
        in_addr address{};
        Fd fd;
        bool listening = false;  // else an open fd only holds the port
    };

    // Plugging in and out.
    void plugUsb(bool atStart);
    bool tryPlugUsbAt(int position, std::string& error);
    bool offerUsbOverTcp(std::string& error);
    void unplugUsb();
    void withdrawUsbOverTcp();
    void listenAtStart();
    // Listens where the model accepts connections now, stops where it no
    // longer does, and closes the connections the device dropped.
    void followNetwork();
    void followEthernet();
    void followWifi();
    void stopListening();
    void plugAgain();
    void goAway();
    void comeBack();

    // Connections.
    void accept(int listenFd, z6::Interface interface);
    void readRequests(Client& client);
    void answerRequests(Client& client);
    // The device is done: held replies go out, then the requests that waited.
    void releaseHeldReplies();
    void sendStreamData(Client& client);
    void append(Client& client, const std::vector<std::uint8_t>& bytes);
    void flush(Client& client);
    void close(Client& client, const std::string& reason);
    void closeAll(const std::string& reason);
    void closeIdleConnections();

    void saveState(const char* why);
    int pollTimeout(std::uint32_t now);

    z6::Z6Model& model_;
    ServerSettings settings_;
    metersim::MeterPty* meter_ = nullptr;

    Fd usbListener_;
    int usbPosition_ = 0;  // where the device is plugged or was last
    std::string usbPath_;
    std::optional<FileId> usbFile_;
    Fd usbTcpListener_;  // the same bus position for Windows programs
    std::string usbTcpPath_;  // "port-NN.tcp", naming where it listens
    std::optional<FileId> usbTcpFile_;
    std::uint16_t port_ = 0;  // of every TCP listener
    Listener ethernet_{z6::Interface::Ethernet};
    Listener wifi_{z6::Interface::Wifi};
    std::optional<std::uint32_t> wifiFollowed_;  // the WiFi address last listened at or reported
    bool plugPending_ = false;  // something failed to plug in again; retried
    std::uint32_t plugRetryTick_ = 0;

    std::vector<std::unique_ptr<Client>> clients_;
    RefusalLog refusals_;
    std::vector<pollfd> pollFds_;
    std::vector<z6::Interface> listening_;  // of the listeners in pollFds_, in order
    bool away_ = false;
    bool deviceLeft_ = false;  // a request just made the device go away
    bool holding_ = false;     // a client holds a reply until the device is no longer busy

    std::uint64_t savedChanges_;
    bool saveFailed_ = false;
    std::uint32_t lastRequestTick_ = 0;
};

}  // namespace z6sim
