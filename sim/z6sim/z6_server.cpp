#include "z6_server.h"

#include "event_log.h"
#include "message_framing.h"

#include "z6/ipv4_address.h"
#include "z6_wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace z6sim {

namespace {

std::string positionName(int position) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%02d", z6wire::kUsbPortPrefix, position);
    return name;
}

std::string errnoText(int error) { return std::generic_category().message(error); }

in_addr addressOf(std::uint32_t address) {
    in_addr result{};
    result.s_addr = htonl(address);
    return result;
}

// Puts text into the file at path whole or not at all: a reader never sees
// it half written. Throws std::system_error.
void writeFileAtomically(const std::string& path, const std::string& text) {
    const std::string staged = path + ".staged-" + std::to_string(::getpid());
    const auto fail = [&staged](const char* what) {
        const int error = errno;
        ::unlink(staged.c_str());
        throw std::system_error(error, std::generic_category(), std::string(what) + " " + staged);
    };
    Fd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) fail("cannot create");
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t written = ::write(fd.get(), text.data() + at, text.size() - at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail("cannot write");
        at += static_cast<std::size_t>(written);
    }
    if (::close(fd.release()) != 0) fail("cannot write");
    if (::rename(staged.c_str(), path.c_str()) != 0) fail("cannot rename");
}

// Reads and drops what a peer sent, so that closing does not reset the
// connection and lose the replies the peer has yet to read.
void discardInput(int fd) {
    std::uint8_t scratch[4096];
    for (int i = 0; i < 64; ++i) {
        if (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) return;
    }
}

}  // namespace

Z6Server::Client::Client(Fd socket, std::string name_, z6::Z6Model& model, z6::Interface interface,
                         std::uint32_t now)
    : fd(std::move(socket)),
      name(std::move(name_)),
      lastHeardTick(now),
      device(model, interface),
      in(z6wire::kMaxMessageSize) {}

Z6Server::Z6Server(z6::Z6Model& model, ServerSettings settings)
    : model_(model), settings_(std::move(settings)), savedChanges_(model.persistentChanges()) {
    ethernet_.address = addressOf(model_.scenario().ethernet.address);
    port_ = settings_.port;
    usbPosition_ = settings_.usbPort;
}

Z6Server::~Z6Server() {
    clients_.clear();
    unplugUsb();
}

// --- plugging in and out ---------------------------------------------------

void Z6Server::start() {
    if (settings_.usb) plugUsb(true);
    listenAtStart();
}

void Z6Server::plugUsb(bool atStart) {
    std::error_code error;
    std::filesystem::create_directories(settings_.usbBusDir, error);
    if (error || !std::filesystem::is_directory(settings_.usbBusDir)) {
        const std::string message = "USB bus directory " + settings_.usbBusDir.string() + " cannot be made: " +
                                    (error ? error.message() : "not a directory");
        if (atStart) throw StartError(message);
        logEvent(message);
        plugPending_ = true;
        return;
    }

    std::string failure;
    const int wanted = usbPosition_;
    if (wanted != 0) {
        if (tryPlugUsbAt(wanted, failure)) return;
        if (atStart) {
            throw StartError(failure.empty() ? "USB bus position " + std::to_string(wanted) + " (" +
                                                   (settings_.usbBusDir / positionName(wanted)).string() +
                                                   ") is taken by another device"
                                             : failure);
        }
        if (!failure.empty()) {
            logEvent(failure);
            plugPending_ = true;
            return;
        }
        // Someone took the position while the device was away.
        logEvent("USB bus position " + std::to_string(wanted) + " is taken now; plugging in at the lowest free one");
    }
    for (int position = 1; position <= z6wire::kUsbPorts; ++position) {
        if (position == wanted) continue;
        if (tryPlugUsbAt(position, failure)) return;
        if (!failure.empty()) break;
    }
    const std::string message =
        failure.empty() ? "every USB bus position in " + settings_.usbBusDir.string() + " is taken" : failure;
    if (atStart) throw StartError(message);
    logEvent(message);
    plugPending_ = true;
}

// True when plugged in at position. False with error empty when another
// device holds it, with error set when plugging in failed otherwise.
bool Z6Server::tryPlugUsbAt(int position, std::string& error) {
    error.clear();
    const std::string path = (settings_.usbBusDir / positionName(position)).string();
    // Once for a free position; again after clearing away a stale socket or
    // losing a race for the position.
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            usbListener_ = listenUnix(path);
            usbPosition_ = position;
            usbPath_ = path;
            usbFile_ = fileIdOf(path);
            logEvent("usb " + path);
            if (offerUsbOverTcp(error)) return true;
            unplugUsb();
            return false;
        } catch (const SocketError& e) {
            if (e.code() != std::errc::address_in_use) {
                error = e.what();
                return false;
            }
        }
        switch (probeUnixPath(path)) {
            case UnixPath::Absent:
                break;
            case UnixPath::Stale:
                // Left behind by a device that did not unplug; take it over.
                ::unlink(path.c_str());
                break;
            case UnixPath::Live:
            case UnixPath::Foreign:
                return false;
        }
    }
    return false;
}

// The bus position for Windows programs: a loopback listener, and the file
// beside the socket that names it.
bool Z6Server::offerUsbOverTcp(std::string& error) {
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    usbTcpPath_ = usbPath_ + z6wire::kUsbTcpSuffix;
    try {
        usbTcpListener_ = listenTcp(loopback, 0);
        const std::string endpoint = formatEndpoint(loopback, localPort(usbTcpListener_.get()));
        writeFileAtomically(usbTcpPath_, endpoint + "\n");
        usbTcpFile_ = fileIdOf(usbTcpPath_);
        logEvent("bus file " + usbTcpPath_ + ": usb at " + endpoint);
        return true;
    } catch (const std::system_error& e) {
        usbTcpListener_.reset();
        error = std::string("cannot offer the USB bus over TCP: ") + e.what();
        return false;
    }
}

void Z6Server::withdrawUsbOverTcp() {
    usbTcpListener_.reset();
    // Remove the file only if it is still the one written here.
    if (usbTcpFile_ && fileIdOf(usbTcpPath_) == usbTcpFile_) ::unlink(usbTcpPath_.c_str());
    usbTcpFile_.reset();
}

void Z6Server::unplugUsb() {
    withdrawUsbOverTcp();
    if (!usbListener_) return;
    usbListener_.reset();
    // Remove the socket only if it is still the one bound here.
    if (usbFile_ && fileIdOf(usbPath_) == usbFile_) ::unlink(usbPath_.c_str());
    usbFile_.reset();
    logEvent("unplugged usb " + usbPath_);
}

void Z6Server::listenAtStart() {
    if (!isLoopback(ethernet_.address)) {
        throw StartError("the Ethernet address " + formatEndpoint(ethernet_.address, port_) +
                         " is not on loopback; z6sim listens only on 127.0.0.0/8");
    }
    // The Ethernet socket picks the port (with port 0) and holds it; the
    // WiFi endpoint takes the same one, as a device has one port on every
    // interface.
    try {
        ethernet_.fd = bindTcp(ethernet_.address, port_);
        port_ = localPort(ethernet_.fd.get());
    } catch (const SocketError& e) {
        throw StartError(e.what());
    }
    followNetwork();
    if (!ethernet_.listening) logEvent("ethernet " + formatEndpoint(ethernet_.address, port_) + " not answering");
}

void Z6Server::followNetwork() {
    followEthernet();
    followWifi();
    for (auto& client : clients_) {
        if (!client->closed && !client->device.alive()) close(*client, "dropped by the device");
    }
}

void Z6Server::followEthernet() {
    const bool up = model_.tcpAddress(z6::Interface::Ethernet).has_value();
    if (up == ethernet_.listening && ethernet_.fd) return;  // as it was: the usual case, every pass of the loop
    const std::string endpoint = formatEndpoint(ethernet_.address, port_);
    if (!up && ethernet_.listening) {
        ethernet_.fd.reset();
        ethernet_.listening = false;
        logEvent("stopped listening " + endpoint + " (ethernet port down)");
    }
    try {
        if (!ethernet_.fd) ethernet_.fd = bindTcp(ethernet_.address, port_);
        if (up && !ethernet_.listening) {
            startListening(ethernet_.fd, ethernet_.address, port_);
            ethernet_.listening = true;
            logEvent("listening " + endpoint);
        }
    } catch (const SocketError& e) {
        ethernet_.fd.reset();
        ethernet_.listening = false;
        logEvent(std::string(e.what()) + "; trying again");
        plugPending_ = true;
    }
}

void Z6Server::followWifi() {
    const std::optional<std::uint32_t> address = model_.tcpAddress(z6::Interface::Wifi);
    if (address == wifiFollowed_) return;
    wifiFollowed_ = address;
    if (wifi_.fd) {
        wifi_.fd.reset();
        wifi_.listening = false;
        logEvent("wifi stopped listening " + formatEndpoint(wifi_.address, port_));
    }
    if (!address) return;
    wifi_.address = addressOf(*address);
    if (!isLoopback(wifi_.address)) {
        logEvent("wifi joined at " + z6::formatIpv4Address(*address) + ", not on loopback: not reachable here");
        return;
    }
    try {
        wifi_.fd = listenTcp(wifi_.address, port_);
        wifi_.listening = true;
        logEvent("wifi listening " + formatEndpoint(wifi_.address, port_));
    } catch (const SocketError& e) {
        logEvent(std::string("wifi: ") + e.what());
    }
}

void Z6Server::stopListening() {
    for (Listener* listener : {&ethernet_, &wifi_}) {
        if (listener->listening) {
            const std::string prefix = listener->interface == z6::Interface::Wifi ? "wifi " : "";
            logEvent(prefix + "stopped listening " + formatEndpoint(listener->address, port_));
        }
        listener->fd.reset();
        listener->listening = false;
    }
    wifiFollowed_.reset();
}

void Z6Server::plugAgain() {
    plugPending_ = false;
    if (settings_.usb && !usbListener_) plugUsb(false);
    followNetwork();
    plugRetryTick_ = model_.clock().tickCount();
}

void Z6Server::goAway() {
    deviceLeft_ = false;
    away_ = true;
    logEvent("device restarting: off the bus and network for " + std::to_string(model_.awayForMs()) + " ms");
    // Off the bus and network first, so that nobody connects to a device
    // that is leaving; then its connections go.
    unplugUsb();
    stopListening();
    closeAll("device restarting");
    plugPending_ = false;
    if (model_.persistentChanges() != savedChanges_) saveState("restart");
}

void Z6Server::comeBack() {
    away_ = false;
    logEvent("device back, boot " + std::to_string(model_.boots()));
    plugAgain();
}

// --- connections -----------------------------------------------------------

void Z6Server::accept(int listenFd, z6::Interface interface) {
    const bool overUnixSocket = listenFd == usbListener_.get();
    for (int i = 0; i < 16; ++i) {
        Fd fd(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) logEvent("cannot accept a connection: " + errnoText(errno));
            return;
        }
        std::string name =
            overUnixSocket ? "usb" : std::string(z6::interfaceName(interface)) + " " + describeTcpConnection(fd.get());
        if (!overUnixSocket) setNoDelay(fd.get());
        const std::uint32_t now = model_.clock().tickCount();
        if (clients_.size() >= kMaxConnections) {
            refusals_.refused(name, std::to_string(kMaxConnections) + " connections are open", now);
            continue;
        }
        logEvent("connection " + name);
        clients_.push_back(std::make_unique<Client>(std::move(fd), std::move(name), model_, interface, now));
    }
}

void Z6Server::readRequests(Client& client) {
    // Read while the peer filled the whole buffer: more may be waiting.
    for (int round = 0; round < 8 && !client.closed && !deviceLeft_; ++round) {
        if (client.pendingOutput() >= kPauseRequestsAt) break;
        const std::size_t room = client.in.size() - client.inLength;
        if (room == 0) break;  // whole messages wait for the peer to read replies
        const ssize_t received = ::recv(client.fd.get(), client.in.data() + client.inLength, room, 0);
        if (received == 0) {
            close(client, "closed by peer");
            return;
        }
        if (received < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) close(client, errnoText(errno));
            break;
        }
        client.inLength += static_cast<std::size_t>(received);
        client.lastHeardTick = model_.clock().tickCount();
        answerRequests(client);
        if (static_cast<std::size_t>(received) < room) break;
    }
    flush(client);
}

void Z6Server::answerRequests(Client& client) {
    const std::size_t at = takeWholeMessages(
        client.in.data(), client.inLength,
        [&] { return !deviceLeft_ && client.pendingOutput() < kPauseRequestsAt && model_.busyForMs() == 0; },
        [&](const std::uint8_t* message, std::size_t length) {
            std::vector<std::uint8_t> reply = client.device.handle(message, length);
            if (model_.busyForMs() > 0) {
                client.held = std::move(reply);
                holding_ = true;
            } else {
                append(client, reply);
            }
            // The device answers a restart request, then leaves.
            if (!model_.available()) deviceLeft_ = true;
        });
    if (at == 0) return;
    lastRequestTick_ = model_.clock().tickCount();
    std::memmove(client.in.data(), client.in.data() + at, client.inLength - at);
    client.inLength -= at;
}

void Z6Server::releaseHeldReplies() {
    holding_ = false;
    for (auto& client : clients_) {
        if (client->closed) continue;
        if (client->held) {
            append(*client, *client->held);
            client->held.reset();
        }
        answerRequests(*client);
        flush(*client);
    }
}

void Z6Server::sendStreamData(Client& client) {
    for (const std::vector<std::uint8_t>& frame : client.device.takeDue()) append(client, frame);
    if (client.pendingOutput() > kMaxPendingOutput) {
        close(client, "not reading, " + std::to_string(client.pendingOutput()) + " bytes unsent");
        return;
    }
    flush(client);
}

void Z6Server::append(Client& client, const std::vector<std::uint8_t>& bytes) {
    if (client.outStart == client.out.size()) {
        client.out.clear();
        client.outStart = 0;
    }
    client.out.insert(client.out.end(), bytes.begin(), bytes.end());
}

void Z6Server::flush(Client& client) {
    while (!client.closed && client.pendingOutput() > 0) {
        const long sent = sendSome(client.fd.get(), client.out.data() + client.outStart, client.pendingOutput());
        if (sent < 0) {
            close(client, errno == EPIPE || errno == ECONNRESET ? "closed by peer" : errnoText(errno));
            return;
        }
        if (sent == 0) break;  // full: poll says when it takes more
        client.outStart += static_cast<std::size_t>(sent);
    }
    if (client.outStart == client.out.size()) {
        client.out.clear();
        client.outStart = 0;
    } else if (client.outStart >= kPauseRequestsAt) {
        client.out.erase(client.out.begin(), client.out.begin() + static_cast<std::ptrdiff_t>(client.outStart));
        client.outStart = 0;
    }
}

void Z6Server::close(Client& client, const std::string& reason) {
    if (client.closed) return;
    client.closed = true;
    discardInput(client.fd.get());
    client.fd.reset();
    logEvent("closed " + client.name + " (" + reason + ")");
}

void Z6Server::closeIdleConnections() {
    if (settings_.idleLimitMs == 0) return;
    // Read after every request was taken in: no peer was heard later.
    const std::uint32_t now = model_.clock().tickCount();
    for (auto& client : clients_) {
        if (!client->closed && now - client->lastHeardTick >= settings_.idleLimitMs) {
            close(*client, "silent for " + std::to_string(settings_.idleLimitMs / 1000) + " s");
        }
    }
}

void Z6Server::closeAll(const std::string& reason) {
    for (auto& client : clients_) {
        if (client->held) append(*client, *client->held);
        flush(*client);  // the last replies still go out when they fit
        close(*client, reason);
    }
    holding_ = false;
    clients_.clear();
}

// --- state -----------------------------------------------------------------

void Z6Server::saveState(const char* why) {
    if (!settings_.stateDir) return;
    const std::uint64_t changes = model_.persistentChanges();
    try {
        model_.saveState(*settings_.stateDir);
        saveFailed_ = false;
        logEvent("saved state in " + settings_.stateDir->string() + " (" + why + ")");
    } catch (const std::exception& e) {
        saveFailed_ = true;
        logEvent(std::string("cannot save state: ") + e.what());
    }
    // A failed save is tried again at the next change, not in a loop.
    savedChanges_ = changes;
}

// --- the loop --------------------------------------------------------------

int Z6Server::pollTimeout(std::uint32_t now) {
    long timeout = -1;
    const auto within = [&timeout](long ms) {
        ms = std::max(0L, ms);
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    if (away_) within(model_.awayForMs());
    // The WiFi module joining its network opens a listener.
    if (const int network = away_ ? -1 : model_.msUntilNetworkChange(); network >= 0) within(network);
    if (meter_ != nullptr && meter_->pollTimeoutMs() >= 0) within(meter_->pollTimeoutMs());
    if (plugPending_) within(static_cast<long>(kReplugRetryMs) - static_cast<long>(now - plugRetryTick_));
    // A busy device sends nothing until it is done, then stream data that
    // fell due meanwhile. A reply still held is due once the device is done,
    // which may be now: the work ended since the request was answered.
    if (const std::uint32_t busy = model_.busyForMs(); busy > 0 || holding_) {
        within(busy);
    } else {
        for (const auto& client : clients_) {
            const int due = client->device.msUntilDue();
            if (due >= 0) within(due);
        }
    }
    if (settings_.stateDir && model_.persistentChanges() != savedChanges_) {
        within(static_cast<long>(kIdleSaveMs) - static_cast<long>(now - lastRequestTick_));
    }
    if (settings_.idleLimitMs > 0) {
        for (const auto& client : clients_) {
            within(static_cast<long>(settings_.idleLimitMs) - static_cast<long>(now - client->lastHeardTick));
        }
    }
    if (const long summary = refusals_.msUntilDue(now); summary >= 0) within(summary);
    // On a clock that moves only when someone sleeps, a long wait is taken
    // in slices, so that the loop sees the time that others moved on.
    return timeout < 0 ? -1 : static_cast<int>(model_.clock().realWaitSliceMs(static_cast<std::uint32_t>(timeout)));
}

void Z6Server::run(int stopFd) {
    for (;;) {
        pollFds_.clear();
        pollFds_.push_back({stopFd, POLLIN, 0});
        const std::size_t usbAt = pollFds_.size();
        for (const Fd* bus : {&usbListener_, &usbTcpListener_}) {
            if (*bus) pollFds_.push_back({bus->get(), POLLIN, 0});
        }
        const std::size_t listenersAt = pollFds_.size();
        listening_.clear();
        for (const Listener* listener : {&ethernet_, &wifi_}) {
            if (!listener->listening) continue;
            pollFds_.push_back({listener->fd.get(), POLLIN, 0});
            listening_.push_back(listener->interface);
        }
        const std::size_t clientsAt = pollFds_.size();
        const bool busy = model_.busyForMs() > 0;
        for (const auto& client : clients_) {
            short events = 0;
            if (client->pendingOutput() < kPauseRequestsAt && !busy) events |= POLLIN;
            if (client->pendingOutput() > 0) events |= POLLOUT;
            pollFds_.push_back({client->fd.get(), events, 0});
        }
        const std::size_t polledClients = clients_.size();
        const std::size_t meterAt = pollFds_.size();
        if (meter_ != nullptr) pollFds_.push_back({meter_->fd(), meter_->pollEvents(), 0});

        const int timeout = pollTimeout(model_.clock().tickCount());
        if (::poll(pollFds_.data(), pollFds_.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (pollFds_[0].revents != 0) return;
        // Also while the device is away: the meter stays on its line. Only
        // when its line has something or a reading is due, so that a busy
        // device does not cost it a read on every request.
        if (meter_ != nullptr && (pollFds_[meterAt].revents != 0 || meter_->pollTimeoutMs() == 0)) meter_->service();

        if (away_) {
            if (model_.available()) comeBack();
            continue;
        }
        const std::uint32_t now = model_.clock().tickCount();
        if (plugPending_ && now - plugRetryTick_ >= kReplugRetryMs) plugAgain();
        if (holding_ && model_.busyForMs() == 0) releaseHeldReplies();

        for (std::size_t i = usbAt; i < listenersAt; ++i) {
            if (pollFds_[i].revents != 0) accept(pollFds_[i].fd, z6::Interface::Usb);
        }
        for (std::size_t i = listenersAt; i < clientsAt; ++i) {
            if (pollFds_[i].revents != 0) accept(pollFds_[i].fd, listening_[i - listenersAt]);
        }

        for (std::size_t i = 0; i < polledClients && !deviceLeft_; ++i) {
            Client& client = *clients_[i];
            const short revents = pollFds_[clientsAt + i].revents;
            if (client.closed || revents == 0) continue;
            if (revents & POLLOUT) {
                flush(client);
                // Requests held back while the peer was not reading.
                answerRequests(client);
                flush(client);
            }
            // A busy device reads nothing: the requests wait in the socket.
            if ((revents & (POLLIN | POLLHUP | POLLERR)) && model_.busyForMs() == 0) readRequests(client);
            // A hang-up while its requests are held back: nobody is left to answer.
            if (!client.closed && (revents & (POLLHUP | POLLERR)) && !(revents & POLLIN)) close(client, "closed by peer");
        }
        if (deviceLeft_) {
            goAway();
            continue;
        }

        followNetwork();
        for (auto& client : clients_) {
            if (!client->closed && client->device.msUntilDue() == 0 && model_.busyForMs() == 0) sendStreamData(*client);
        }
        closeIdleConnections();
        std::erase_if(clients_, [](const auto& client) { return client->closed; });
        refusals_.flush(model_.clock().tickCount());

        if (settings_.stateDir && model_.persistentChanges() != savedChanges_ && now - lastRequestTick_ >= kIdleSaveMs) {
            saveState("idle");
        }
    }
}

bool Z6Server::shutdown() {
    closeAll("exiting");
    unplugUsb();
    stopListening();
    if (settings_.stateDir) saveState("exit");
    return !saveFailed_;
}

}  // namespace z6sim
