// How long device traffic takes against a z6sim process: the median time of
// one Modbus-feedback transaction (a flash chunk read: pointer write and a
// 32-byte read, 20 bytes out and 40 back) over the USB-bus socket and over
// TCP loopback, and of one 4 KB flash update that needs an erase. Beside
// it, in the same run:
//   floor        a plain request/reply ping-pong of the same sizes over the
//                same kind of socket, to a plain peer in its own process that
//                does nothing but answer (send and blocking receive on both
//                sides: two system calls a round trip each);
//   plain peer   the same transaction through the device library to that
//                plain peer (it answers with a well-formed reply): its excess
//                over the floor is what the library itself costs;
//   z6sim        the transaction through the library to z6sim, what the
//                station pays. Its excess over "plain peer" is z6sim's own
//                work per request.
// The goal: the transaction to z6sim within 1.2 times the floor.
//
// Where the processes run decides most of a round trip's time on a virtual
// machine, so every kind is measured in three placements:
//   as scheduled      wherever the system puts them. The peers, forked from
//                     the bench, mostly share its CPU; z6sim mostly runs on
//                     the other one, and waking a CPU that went idle costs
//                     some 20 us each way here. Its ratio compares different
//                     placements and changes from run to run; it is what the
//                     station meets;
//   one CPU           all on CPU 0: a round trip is the two sides' own work
//                     and two context switches, within a few percent from run
//                     to run; this shows where the time goes;
//   split             the bench on CPU 0, z6sim and the peers on CPU 1: every
//                     round trip wakes the other CPU, for every kind alike.
// Samples are taken in blocks, each kind in turn, so that a change of load
// meets every kind alike.
//
// Beside the times, the bench's context switches per transaction to z6sim:
// waits (one per reply waited for) and preemptions. System calls are not
// counted here; strace -f -c shows them: per transaction the library makes
// sendto, poll, recvfrom on the USB bus and sendto, recvfrom over TCP; z6sim
// makes poll, read (the meter's terminal), recvfrom, sendto.
#include "load_average.h"
#include "harness.h"
#include "support/temp_dir.h"

#include "device/flash.h"
#include "device/mbfb.h"

#include "DaqoraM.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlocks = 10;
constexpr int kBlockRounds = 200;  // kBlocks x kBlockRounds samples of each kind
constexpr int kFlashRounds = 5;
// A flash chunk read: pointer write and 32-byte read; 20 bytes out, 40 back.
constexpr std::size_t kRequestBytes = 20;
constexpr std::size_t kReplyBytes = 40;
constexpr std::uint32_t kChunkAddress = 0x3C4000;

// Failures unwind to main, so that every process started is stopped.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

bool readAll(int fd, std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, out, n, 0);
        if (got <= 0) return false;
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

void setNoDelay(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// An address to listen at and connect to: a Unix socket path, or TCP on
// 127.0.0.1 (port chosen by the system).
struct Endpoint {
    sockaddr_storage storage{};
    socklen_t size = 0;
    int family() const { return storage.ss_family; }
    std::uint16_t port() const { return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port); }
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The plain peer, in a process of its own as z6sim is: answers each request
// of kRequestBytes with a feedback reply of kReplyBytes that carries the
// request's transaction number, and does nothing else. It is stopped by the
// destructor, and dies with the bench in any case; a peer that hears
// nothing for 10 s gives up by itself.
class PlainPeer {
public:
    PlainPeer(int family, const std::filesystem::path& socketPath) {
        const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (family == AF_INET) {
            auto* address = reinterpret_cast<sockaddr_in*>(&endpoint_.storage);
            address->sin_family = AF_INET;
            address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            endpoint_.size = sizeof *address;
        } else {
            auto* address = reinterpret_cast<sockaddr_un*>(&endpoint_.storage);
            address->sun_family = AF_UNIX;
            std::snprintf(address->sun_path, sizeof address->sun_path, "%s", socketPath.c_str());
            endpoint_.size = sizeof *address;
        }
        if (listener < 0 || ::bind(listener, endpoint_.address(), endpoint_.size) != 0 || ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&endpoint_.storage), &endpoint_.size) != 0)
            fail("the plain peer cannot listen");
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) fail("fork failed");
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(0);
            serve(listener);
            ::_exit(0);
        }
        ::close(listener);
    }
    ~PlainPeer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    PlainPeer(const PlainPeer&) = delete;
    PlainPeer& operator=(const PlainPeer&) = delete;

    const Endpoint& endpoint() const { return endpoint_; }

private:
    // Each connection gets a process of its own that answers with blocking
    // calls, so that one client never waits for another.
    static void serve(int listener) {
        const timeval idle{10, 0};
        ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);  // bounds accept too
        for (int connection = 0; connection < 16; ++connection) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            const pid_t server = ::getpid();
            if (::fork() == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != server) ::_exit(0);
                ::close(listener);
                answer(fd, idle);
                ::_exit(0);
            }
            ::close(fd);
        }
    }

    static void answer(int fd, const timeval& idle) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
        setNoDelay(fd);
        std::uint8_t request[kRequestBytes];
        std::uint8_t reply[kReplyBytes] = {0, 0, 0, 0, 0, kReplyBytes - 6, 0, 76};
        while (readAll(fd, request, sizeof request)) {
            reply[0] = request[0];
            reply[1] = request[1];
            ::send(fd, reply, sizeof reply, MSG_NOSIGNAL);
        }
    }

    Endpoint endpoint_;
    pid_t pid_ = -1;
};

// A plain client of the plain peer: the floor.
class PlainClient {
public:
    explicit PlainClient(const Endpoint& peer) {
        fd_ = ::socket(peer.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::connect(fd_, peer.address(), peer.size) != 0) fail("cannot reach the plain peer");
        setNoDelay(fd_);
    }
    ~PlainClient() { ::close(fd_); }
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    bool roundTrip() {
        const std::uint8_t request[kRequestBytes] = {};
        std::uint8_t reply[kReplyBytes];
        return ::send(fd_, request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request) &&
               readAll(fd_, reply, sizeof reply);
    }

private:
    int fd_ = -1;
};

// The transaction measured: the pointer write and 32-byte read of a flash
// chunk, as flashRead sends it.
bool chunkRead(std::int32_t handle) {
    MbfbOperation ops[] = {{61810, 2, kMbfbU32, kChunkAddress}, MbfbOperation::read(61812, 16, kMbfbBytes)};
    return mbfbTransact(handle, 2, ops) == 0;
}

std::int32_t openDevice(const char* connection, const char* identifier) {
    std::int32_t handle = 0;
    if (DQM_OpenS("DQM_dtZ6", connection, identifier, &handle) != 0) fail(std::string("cannot open ") + connection);
    return handle;
}

// Voluntary (waits) and involuntary (preemptions) context switches so far.
struct Switches {
    long waits = 0;
    long preemptions = 0;
};

Switches contextSwitches() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

struct Kind {
    const char* name;
    std::function<bool()> call;
    std::vector<double> samples;
    Switches switches;
};

// Takes kBlocks blocks of kBlockRounds samples of every kind, kinds in turn.
void sample(std::vector<Kind>& kinds) {
    for (Kind& kind : kinds) {
        kind.samples.reserve(kBlocks * kBlockRounds);
        for (int i = 0; i < 50; ++i) kind.call();  // warm
    }
    for (int block = 0; block < kBlocks; ++block) {
        for (Kind& kind : kinds) {
            const Switches before = contextSwitches();
            for (int i = 0; i < kBlockRounds; ++i) {
                const auto start = Clock::now();
                if (!kind.call()) fail(std::string("a round of ") + kind.name + " failed");
                kind.samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            const Switches after = contextSwitches();
            kind.switches.waits += after.waits - before.waits;
            kind.switches.preemptions += after.preemptions - before.preemptions;
        }
    }
}

// Where the processes run: wherever the system puts them, all on CPU 0, or
// the bench on CPU 0 and z6sim and the peers on CPU 1.
enum class Placement { AsScheduled, OneCpu, SplitCpus };

// Keeps this process (and what it starts from now on) on one CPU; -1: on all.
void runOn(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (long c = 0; c < online; ++c)
        if (cpu < 0 || c == cpu) CPU_SET(c, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

double flashUpdateMillis(std::int32_t handle) {
    std::vector<double> samples;
    std::uint8_t byte = 0;
    for (int i = 0; i < kFlashRounds; ++i) {
        byte ^= 0x01;  // every other round sets a bit, so each needs an erase
        const std::uint8_t data[2] = {byte, static_cast<std::uint8_t>(~byte)};
        const auto start = Clock::now();
        if (flashUpdate(handle, flash::kCalibration.key, 0x3C4100, 2, data) != 0) fail("a flash update failed");
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median(samples);
}

// One pass: z6sim and the peers started afresh (they inherit the CPUs the
// bench has at the time), every kind sampled, a table printed.
void pass(Placement placement) {
    runOn(placement == Placement::AsScheduled ? -1 : placement == Placement::OneCpu ? 0 : 1);
    testing_support::TempDir bus("bench-bus"), state("bench-state"), peerBus("bench-peer-bus");
    e2e::Z6Sim sim(bus.path(), state.path());
    if (!sim.ready()) fail("z6sim did not start\n" + sim.output());
    PlainPeer usbPeer(AF_UNIX, peerBus.path() / "port-01");
    PlainPeer tcpPeer(AF_INET, {});
    if (placement == Placement::SplitCpus) runOn(0);
    PlainClient usbFloor(usbPeer.endpoint()), tcpFloor(tcpPeer.endpoint());

    ::setenv("DQM_USB_BUS_DIR", peerBus.path().c_str(), 1);
    ::setenv("DQM_TCP_PORT", std::to_string(tcpPeer.endpoint().port()).c_str(), 1);
    const std::int32_t usbToPeer = openDevice("DQM_ctUSB", "DQM_idANY");
    const std::int32_t tcpToPeer = openDevice("DQM_ctTCP", "127.0.0.1");
    ::setenv("DQM_USB_BUS_DIR", bus.path().c_str(), 1);
    ::setenv("DQM_TCP_PORT", std::to_string(sim.port()).c_str(), 1);
    const std::int32_t usb = openDevice("DQM_ctUSB", "DQM_idANY");
    const std::int32_t tcp = openDevice("DQM_ctTCP", "127.0.0.2");
    MbfbOperation key(61800, 2, kMbfbU32, static_cast<double>(flash::kCalibration.key));
    mbfbTransact(usb, 1, &key);
    mbfbTransact(tcp, 1, &key);

    const double loadBefore = loadAverage();
    std::vector<Kind> kinds = {
        {"USB floor", [&] { return usbFloor.roundTrip(); }, {}, {}},
        {"USB plain peer", [&] { return chunkRead(usbToPeer); }, {}, {}},
        {"USB z6sim", [&] { return chunkRead(usb); }, {}, {}},
        {"TCP floor", [&] { return tcpFloor.roundTrip(); }, {}, {}},
        {"TCP plain peer", [&] { return chunkRead(tcpToPeer); }, {}, {}},
        {"TCP z6sim", [&] { return chunkRead(tcp); }, {}, {}},
    };
    sample(kinds);
    const bool asScheduled = placement == Placement::AsScheduled;
    const double updateMillis = asScheduled ? flashUpdateMillis(usb) : 0.0;
    for (std::int32_t handle : {usbToPeer, tcpToPeer, usb, tcp}) DQM_Close(handle);

    const char* title = asScheduled ? "As scheduled"
                        : placement == Placement::OneCpu ? "On one CPU"
                                                         : "Split: the bench on CPU 0, z6sim and the peers on CPU 1";
    std::printf("%s (load average %.2f); median of %d, in us:\n", title, loadBefore, kBlocks * kBlockRounds);
    std::printf("                  floor  plain peer    z6sim   ratio   library adds   z6sim adds   waits  preempted\n");
    for (std::size_t t = 0; t < 2; ++t) {
        const double floor = median(kinds[3 * t].samples);
        const double peer = median(kinds[3 * t + 1].samples);
        const double device = median(kinds[3 * t + 2].samples);
        const Switches& switches = kinds[3 * t + 2].switches;
        const double rounds = kBlocks * kBlockRounds;
        std::printf("  %-13s %7.1f %11.1f %8.1f %7.2f %14.1f %12.1f %7.2f %10.2f\n", t == 0 ? "USB bus" : "TCP loopback",
                    floor, peer, device, device / floor, peer - floor, device - peer,
                    static_cast<double>(switches.waits) / rounds, static_cast<double>(switches.preemptions) / rounds);
    }
    if (asScheduled) {
        std::printf("  (z6sim and the peers may sit on different CPUs here: see the placements below)\n");
        std::printf("4 KB flash update with erase (USB), median of %d: %.1f ms\n", kFlashRounds, updateMillis);
    }
    ::unsetenv("DQM_USB_BUS_DIR");
    ::unsetenv("DQM_TCP_PORT");
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("Transactions of %zu bytes out and %zu back (ratio: z6sim / floor, the goal is at most 1.20)\n\n",
                kRequestBytes, kReplyBytes);
    try {
        for (Placement placement : {Placement::AsScheduled, Placement::OneCpu, Placement::SplitCpus}) {
            pass(placement);
            std::printf("\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
