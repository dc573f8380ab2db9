#include "meter/meter_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace metersim {

namespace {

// Reads per service call, so that a program that never stops writing
// cannot hold the caller.
constexpr int kReadRounds = 16;
constexpr int kWriteRounds = 16;

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

MeterPty::MeterPty(MeterModel& model, const std::optional<std::filesystem::path>& comDir) : model_(model) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    try {
        if (::grantpt(master_) != 0) fail("grantpt");
        if (::unlockpt(master_) != 0) fail("unlockpt");
        char name[64];
        if (::ptsname_r(master_, name, sizeof name) != 0) fail("ptsname");
        slavePath_ = name;
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) fail("open of the pseudo-terminal's slave");
        termios tio{};
        if (::tcgetattr(slave_, &tio) != 0) fail("tcgetattr");
        ::cfmakeraw(&tio);
        if (::tcsetattr(slave_, TCSANOW, &tio) != 0) fail("tcsetattr");
        const int flags = ::fcntl(master_, F_GETFL);
        if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl");
        if (comDir) link_ = std::make_unique<ComLink>(*comDir, slavePath_);
    } catch (...) {
        if (slave_ >= 0) ::close(slave_);
        ::close(master_);
        throw;
    }
}

MeterPty::~MeterPty() {
    link_.reset();
    ::close(slave_);
    ::close(master_);
}

std::optional<std::filesystem::path> MeterPty::linkPath() const {
    if (!link_) return std::nullopt;
    return link_->path();
}

short MeterPty::pollEvents() const { return static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)); }

int MeterPty::pollTimeoutMs() {
    const std::optional<std::uint32_t> due = model_.nextOutputInMs();
    if (!due) return -1;
    return static_cast<int>(std::min<std::uint32_t>(*due, INT32_MAX));
}

void MeterPty::service() {
    readInput();
    writeOutput();
}

void MeterPty::readInput() {
    char buffer[4096];
    for (int round = 0; round < kReadRounds; ++round) {
        const ssize_t received = ::read(master_, buffer, sizeof buffer);
        if (received > 0) {
            model_.receive(buffer, static_cast<std::size_t>(received));
            continue;
        }
        if (received < 0 && errno == EINTR) continue;
        // Nothing more (EAGAIN); EIO only without a slave open, which the
        // meter's own descriptor rules out.
        return;
    }
}

void MeterPty::writeOutput() {
    pending_ += model_.takeOutput();
    if (pending_.size() > kMaxPendingOutput) pending_.resize(kMaxPendingOutput);
    for (int round = 0; round < kWriteRounds && !pending_.empty(); ++round) {
        const ssize_t sent = ::write(master_, pending_.data(), pending_.size());
        if (sent > 0) {
            pending_.erase(0, static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        return;  // full (EAGAIN): poll tells when it takes more
    }
}

}  // namespace metersim
