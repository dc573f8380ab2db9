/*
 * Stands in for bus position 01 on the station's bus directory, passing every connection made
 * there on to the device's own Unix socket, with one thread running a poll loop. Bytes from the
 * station are cut into whole requests by their length prefix, and each is shown to the hook before
 * it is sent on. Bytes from the device go back to the station as they come. A hook that returns
 * false pulls the tap off the bus, and a byte written to the stop pipe ends the thread.
 */
#include "bus_tap.h"

#include "z6_wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace e2e {

namespace {

bool unixAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must both fit in sun_path, so a path as long as the array
    // is refused.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int listenAt(const std::string& path) {
    sockaddr_un address;
    if (!unixAddress(path, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int dial(const std::string& path) {
    sockaddr_un address;
    if (!unixAddress(path, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL turns a peer that has gone into a failed send rather than a SIGPIPE that
        // would end the process.
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// One connection of the station's, carried on to the device.
struct Carried {
    int station = -1;
    int device = -1;
    std::vector<std::uint8_t> fromStation;  // not yet a whole request

    void close() {
        if (station >= 0) ::close(station);
        if (device >= 0) ::close(device);
        station = device = -1;
    }
    bool open() const { return station >= 0; }
};

}  // namespace

BusTap::BusTap(const std::filesystem::path& stationBus, const std::string& deviceSocket, RequestHook hook)
    : path_((stationBus / (std::string(z6wire::kUsbPortPrefix) + "01")).string()),
      deviceSocket_(deviceSocket),
      hook_(std::move(hook)) {
    std::error_code ignored;
    std::filesystem::create_directories(stationBus, ignored);
    listener_ = listenAt(path_);
    // If either the listener or the stop pipe fails, ready_ stays false and no thread starts, so
    // the destructor has nothing to join.
    if (listener_ < 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) return;
    ready_ = true;
    thread_ = std::thread([this] { run(); });
}

BusTap::~BusTap() {
    if (thread_.joinable()) {
        const char stop = 1;
        // One byte on the pipe makes polled[0] readable, which is the loop's only way out besides
        // a failing poll.
        if (::write(stopPipe_[1], &stop, 1) != 1) {
            // The thread cannot be woken; it ends with the process.
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(path_.c_str());
    }
    for (int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
}

void BusTap::run() {
    std::vector<Carried> carried;
    std::vector<pollfd> polled;
    for (;;) {
        polled.clear();
        polled.push_back({stopPipe_[0], POLLIN, 0});
        // Once the tap is pulled, poll skips the negative descriptor, so no connection is taken
        // after that.
        polled.push_back({listener_, POLLIN, 0});  // -1 once pulled: poll skips it
        for (const Carried& c : carried) {
            polled.push_back({c.station, POLLIN, 0});
            polled.push_back({c.device, POLLIN, 0});
        }
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (polled[0].revents != 0) break;

        // The count is taken before the accept because a connection added now has no entries in
        // polled, and its index would run past the end.
        const std::size_t polledCarried = carried.size();
        if (polled[1].revents & POLLIN) {
            const int station = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (station >= 0) {
                Carried c;
                c.station = station;
                c.device = dial(deviceSocket_);
                // The device is away: the station's connection ends at once.
                if (c.device < 0) {
                    c.close();
                } else {
                    carried.push_back(std::move(c));
                }
            }
        }

        bool pull = false;
        for (std::size_t i = 0; i < polledCarried && !pull; ++i) {
            Carried& c = carried[i];
            // Connection i's two descriptors sit behind the stop pipe and the listener. For
            // example, i = 1 reads polled[4] for the station and polled[5] for the device.
            const short fromStation = polled[2 + 2 * i].revents;
            const short fromDevice = polled[3 + 2 * i].revents;
            std::uint8_t chunk[65536];
            if (c.open() && fromStation != 0) {
                const ssize_t got = ::recv(c.station, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got <= 0) {
                    // A hangup or error can wake poll while recv has nothing to give, so EAGAIN
                    // and EINTR keep the connection.
                    if (got == 0 || (errno != EAGAIN && errno != EINTR)) c.close();
                } else {
                    c.fromStation.insert(c.fromStation.end(), chunk, chunk + got);
                    std::size_t at = 0;
                    // Only whole requests are taken. If 20 bytes are buffered and the first prefix
                    // gives a length of 12, those 12 go on and the last 8 wait for more bytes.
                    while (c.fromStation.size() - at >= z6wire::kPrefixSize) {
                        const std::size_t length = z6wire::messageLength(c.fromStation.data() + at);
                        if (c.fromStation.size() - at < length) break;
                        ++requests_;
                        // A refused request is never sent to the device, and scanning stops at
                        // once.
                        if (!hook_(c.fromStation.data() + at, length)) {
                            pull = true;
                            break;
                        }
                        if (!sendAll(c.device, c.fromStation.data() + at, length)) {
                            c.close();
                            break;
                        }
                        at += length;
                    }
                    // Only the bytes already sent are dropped, so a partial request stays at the
                    // front of the buffer.
                    if (c.open() && !pull) c.fromStation.erase(c.fromStation.begin(), c.fromStation.begin() + static_cast<long>(at));
                }
            }
            // After a pull the device's reply is not passed on, so the station never gets the
            // answer.
            if (c.open() && !pull && fromDevice != 0) {
                const ssize_t got = ::recv(c.device, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got <= 0) {
                    // The device closed it (it restarts, or it ended).
                    if (got == 0 || (errno != EAGAIN && errno != EINTR)) c.close();
                } else if (!sendAll(c.station, chunk, static_cast<std::size_t>(got))) {
                    c.close();
                }
            }
        }
        if (pull) {
            // Off the bus: nobody can dial the position any more, and every
            // connection ends without the answer it waits for.
            pulled_ = true;
            ::close(listener_);
            ::unlink(path_.c_str());
            listener_ = -1;
            for (Carried& c : carried) c.close();
        }
        // Closed connections are removed so that the next polled list holds exactly the
        // connections still open.
        std::erase_if(carried, [](const Carried& c) { return !c.open(); });
    }
    for (Carried& c : carried) c.close();
}

}  // namespace e2e
