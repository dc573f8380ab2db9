// The lines an in-process test server logs, kept for the test to wait for
// and to show when it fails. Servers log from their own threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testserver_testing {

class ServerLog {
public:
    void add(std::string_view line) {
        const std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }

    // Whether a line holding text comes within timeoutMs.
    bool logged(std::string_view text, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            {
                const std::lock_guard lock(mutex_);
                for (const std::string& line : lines_) {
                    if (line.find(text) != std::string::npos) return true;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Lines holding text so far.
    std::size_t count(std::string_view text) {
        const std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const std::string& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    std::string text() {
        const std::lock_guard lock(mutex_);
        std::string text = "server log:\n";
        for (const std::string& line : lines_) text += "  " + line + "\n";
        return text;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace testserver_testing
