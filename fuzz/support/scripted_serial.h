// Serial ports with one port, COM1, whose far end answers from a script:
// after a write that starts with a given text, bytes arrive piece by piece
// on the virtual clock, each a set time after the one before.
#pragma once

#include "platform/serial_port.h"
#include "platform/virtual_clock.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <deque>
#include <string>
#include <vector>

namespace fuzzing {

// Stands in for the installed serial ports while it lives. Replies are scheduled on each write,
// become readable once the virtual clock passes their time, and are then handed out by read in
// arrival order.
class ScriptedSerialPorts : public platform::SerialPorts {
public:
    static constexpr platform::SerialHandle kHandle = 5;

    explicit ScriptedSerialPorts(platform::VirtualClock& clock) : clock_(clock) {
        previous_ = platform::installSerialPorts(this);
    }
    ~ScriptedSerialPorts() override { platform::installSerialPorts(previous_); }
    ScriptedSerialPorts(const ScriptedSerialPorts&) = delete;
    ScriptedSerialPorts& operator=(const ScriptedSerialPorts&) = delete;

    struct Piece {
        std::uint32_t afterMs;  // after the write, or after the piece before
        std::string bytes;
    };
    // Each write that starts with command schedules the pieces (again).
    void answer(std::string command, std::vector<Piece> pieces) {
        answers_.push_back({std::move(command), std::move(pieces)});
    }

    std::string written;

    platform::SerialHandle open(const wchar_t* name) override {
        // Only one open at a time: a second open fails until close clears open_.
        if (std::wcscmp(name, L"COM1") != 0 || open_) return platform::kInvalidSerialHandle;
        open_ = true;
        return kHandle;
    }
    bool setTimeouts(platform::SerialHandle port, const platform::SerialTimeouts&) override { return usable(port); }
    bool setSettings(platform::SerialHandle port, const platform::SerialSettings&) override { return usable(port); }
    // Every answer whose command starts this write schedules its pieces, so overlapping commands
    // both answer. An empty command matches every write.
    bool write(platform::SerialHandle port, const void* data, std::uint32_t length, std::uint32_t& written_) override {
        written_ = 0;
        if (!usable(port)) return false;
        const std::string text(static_cast<const char*>(data), length);
        written += text;
        for (const Answer& answer : answers_) {
            if (text.rfind(answer.command, 0) != 0) continue;
            // Times are counted from the write. For example, a write at 100 ms with pieces of 10,
            // 0 and 5 ms arrives at 110, 110 and 115.
            std::uint64_t at = clock_.elapsedMs();
            for (const Piece& piece : answer.pieces) {
                at += piece.afterMs;
                arrivals_.push_back({at, piece.bytes});
            }
            // Sorting keeps deliver's front-first scan valid across several answers. Being stable,
            // it keeps pieces due at the same moment in the order they were scheduled.
            std::stable_sort(arrivals_.begin(), arrivals_.end(),
                             [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });
        }
        written_ = length;
        return true;
    }
    // Never waits. It returns at most length bytes of what has arrived by now, possibly none, and
    // leaves the rest for later reads.
    bool read(platform::SerialHandle port, void* buffer, std::uint32_t length, std::uint32_t& received) override {
        received = 0;
        if (!usable(port)) return false;
        deliver();
        received = static_cast<std::uint32_t>(std::min<std::size_t>(length, waiting_.size()));
        std::memcpy(buffer, waiting_.data(), received);
        waiting_.erase(0, received);
        return true;
    }
    bool close(platform::SerialHandle port) override {
        if (!usable(port)) return false;
        open_ = false;
        return true;
    }
    int lastError() override { return 0; }
    int portMissingCode() override { return 2; }
    int portInUseCode() override { return 13; }

protected:
    // Delivers first, so the count matches the clock even if nothing was read since it advanced.
    bool countWaiting(platform::SerialHandle port, std::uint32_t& count) override {
        count = 0;
        if (!usable(port)) return false;
        deliver();
        count = static_cast<std::uint32_t>(waiting_.size());
        return true;
    }

private:
    struct Answer {
        std::string command;
        std::vector<Piece> pieces;
    };
    struct Arrival {
        std::uint64_t atMs;
        std::string bytes;
    };
    bool usable(platform::SerialHandle port) const { return open_ && port == kHandle; }
    // Moves every due piece into waiting_ and stops at the first one still in the future; this
    // relies on arrivals_ staying sorted by time.
    void deliver() {
        while (!arrivals_.empty() && arrivals_.front().atMs <= clock_.elapsedMs()) {
            waiting_ += arrivals_.front().bytes;
            arrivals_.pop_front();
        }
    }

    platform::VirtualClock& clock_;
    platform::SerialPorts* previous_;
    std::vector<Answer> answers_;
    // Scheduled pieces not yet due, ordered by atMs.
    std::deque<Arrival> arrivals_;
    // Bytes that have arrived but have not been read.
    std::string waiting_;
    bool open_ = false;
};

}  // namespace fuzzing
