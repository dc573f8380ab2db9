#include "meter_line_tap.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace e2e {

namespace {

bool makeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Writes all of it to a non-blocking descriptor, waiting for room at most a
// second at a time.
bool writeAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, 1000) <= 0) return false;
    }
    return true;
}

}  // namespace

MeterLineTap::MeterLineTap(const std::filesystem::path& stationComDir, const std::filesystem::path& meterPort,
                           CommandHook hook)
    : link_(stationComDir / "COM1"), hook_(std::move(hook)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[64];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0)
        return;
    port_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    meter_ = ::open(meterPort.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0 || meter_ < 0 || !makeRaw(slave_) || !makeRaw(meter_)) return;
    if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) return;
    std::error_code error;
    std::filesystem::create_directories(stationComDir, error);
    if (std::filesystem::is_symlink(link_, error)) std::filesystem::remove(link_, error);
    std::filesystem::create_symlink(port_, link_, error);
    if (error || ::pipe2(stopPipe_, O_CLOEXEC) != 0) return;
    ready_ = true;
    thread_ = std::thread([this] { run(); });
}

MeterLineTap::~MeterLineTap() {
    if (thread_.joinable()) {
        const char stop = 1;
        if (::write(stopPipe_[1], &stop, 1) == 1) {
            thread_.join();
        } else {
            thread_.detach();  // cannot be woken; it ends with the process
        }
    }
    hangUp();
    for (int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
}

void MeterLineTap::hangUp() {
    // With the master gone the station's tty reads nothing and refuses
    // writes; without the link its COM1 no longer opens.
    for (int* fd : {&master_, &slave_, &meter_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    // Only its own link: by now a z6sim may have made another.
    std::error_code ignored;
    if (!port_.empty() && std::filesystem::read_symlink(link_, ignored) == port_)
        std::filesystem::remove(link_, ignored);
    hungUp_ = true;
}

bool MeterLineTap::fromStation(const char* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] != '\n') {
            if (bytes[i] != '\r') line_ += bytes[i];
            continue;
        }
        const std::string command = std::move(line_);
        line_.clear();
        if (!hook_(command)) return false;
    }
    return true;
}

void MeterLineTap::run() {
    char chunk[4096];
    while (!hungUp_) {
        pollfd polled[] = {{stopPipe_[0], POLLIN, 0}, {master_, POLLIN, 0}, {meter_, POLLIN, 0}};
        if (::poll(polled, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (polled[0].revents != 0) return;
        if (polled[1].revents != 0) {
            const ssize_t got = ::read(master_, chunk, sizeof chunk);
            if (got > 0) {
                if (!writeAll(meter_, chunk, static_cast<std::size_t>(got)) ||
                    !fromStation(chunk, static_cast<std::size_t>(got))) {
                    hangUp();
                    continue;
                }
            }
        }
        if (polled[2].revents != 0) {
            const ssize_t got = ::read(meter_, chunk, sizeof chunk);
            // 0 or EIO: the meter's end went away.
            if ((got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) ||
                (got > 0 && !writeAll(master_, chunk, static_cast<std::size_t>(got)))) {
                hangUp();
            }
        }
    }
    // Hung up: wait to be stopped.
    pollfd stop{stopPipe_[0], POLLIN, 0};
    while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace e2e
