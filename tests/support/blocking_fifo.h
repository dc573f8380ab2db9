// A FIFO where a reader expects a file, for tests that a reader does not
// open one (POSIX only). Opening a FIFO to read blocks until a writer comes:
// should a reader do so after all, a writer comes after kRescueMs and goes
// at once, so that the reader meets an empty file and the test ends, and
// fails on what it read, instead of hanging.
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace testing_support {

class BlockingFifo {
public:
    static constexpr int kRescueMs = 2000;

    explicit BlockingFifo(std::filesystem::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_.string());
        rescue_ = std::thread([this] { rescue(); });
    }
    ~BlockingFifo() {
        done_ = true;
        rescue_.join();
    }
    BlockingFifo(const BlockingFifo&) = delete;
    BlockingFifo& operator=(const BlockingFifo&) = delete;

    // Whether a reader had to be let go: it opened the FIFO and waited.
    bool rescued() const { return rescued_; }

private:
    void rescue() {
        using namespace std::chrono;
        const auto start = steady_clock::now();
        const auto step = milliseconds(10);
        while (!done_ && steady_clock::now() - start < milliseconds(kRescueMs)) std::this_thread::sleep_for(step);
        // A writer that does not wait opens only while a reader waits; a
        // reader that opens again is let go again, for a few seconds at most.
        while (!done_ && steady_clock::now() - start < milliseconds(3 * kRescueMs)) {
            const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) {
                rescued_ = true;
                ::close(writer);
            }
            std::this_thread::sleep_for(step);
        }
    }

    std::filesystem::path path_;
    std::thread rescue_;
    std::atomic<bool> done_{false};
    std::atomic<bool> rescued_{false};
};

}  // namespace testing_support

#endif
