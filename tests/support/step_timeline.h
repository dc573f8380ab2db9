// Where the time of a whole station run in process goes, step by step.
// Attached from StationOptions::prepare, it sits between the station and
// the run's virtual clock and console for the rest of the run (the run puts
// back what it found when it ends, so nothing is left installed). It tells
// the steps apart by the runner's own console lines ("Running Test" after
// the table that shows the step Running, "Test Complete" after it), and for
// each step keeps:
//   - the sleeps the station made, by length: the fixed sleeps of the step,
//     and the 1 ms polls of the meter's port while a reading is awaited
//     (the only 1 ms sleeps the station makes);
//   - its virtual time: those sleeps plus the time the device set the pace
//     of (stream data due, a device away for a restart, waited for on the
//     device's clock by the in-process transport);
//   - its real time, what the run in process costs.
#pragma once

#include "platform/clock.h"
#include "platform/console.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class StepTimeline {
public:
    struct Step {
        std::string name;
        std::uint64_t virtualMs = 0;    // time on the station's clock
        std::uint64_t sleptMs = 0;      // fixed sleeps (every sleep but the 1 ms polls)
        std::uint64_t meterWaitMs = 0;  // 1 ms polls of the meter's port
        std::map<std::uint32_t, std::uint32_t> sleeps;  // sleep length in ms -> how many
        double realMs = 0.0;
        // Time the device set the pace of: virtual time not slept by the station.
        std::uint64_t devicePacedMs() const {
            const std::uint64_t slept = sleptMs + meterWaitMs;
            return virtualMs > slept ? virtualMs - slept : 0;
        }
    };

    StepTimeline() : clock_(*this), console_(*this) {}
    StepTimeline(const StepTimeline&) = delete;
    StepTimeline& operator=(const StepTimeline&) = delete;

    // Puts the timeline between the station and the clock and console
    // installed now; call it from StationOptions::prepare.
    void attach() {
        steps_.clear();
        running_.reset();
        clock_.inner = platform::installClock(&clock_);
        console_.inner = platform::installConsole(&console_);
    }

    // The steps that ran, in the order they ran.
    const std::vector<Step>& steps() const { return steps_; }

    // The name of the step a results-table line shows Running, if it does:
    // a blank, the name padded to 28 characters, then the state.
    static std::optional<std::string> runningStep(std::string_view line) {
        constexpr std::string_view kRunning = "Running";
        if (line.size() < 29 + kRunning.size() || line[0] != ' ' || line.substr(29, kRunning.size()) != kRunning)
            return std::nullopt;
        const std::size_t after = 29 + kRunning.size();
        if (line.size() > after && line[after] != ' ' && line[after] != '\r' && line[after] != '\n') return std::nullopt;
        std::string name(line.substr(1, 28));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        return name;
    }

private:
    using RealClock = std::chrono::steady_clock;

    struct Running {
        std::size_t index;
        std::uint32_t startTick;
        RealClock::time_point startReal;
    };

    class Clock : public platform::Clock {
    public:
        explicit Clock(StepTimeline& timeline) : timeline_(timeline) {}
        void sleepMs(std::uint32_t ms) override {
            timeline_.slept(ms);
            inner->sleepMs(ms);
        }
        std::int64_t calendarSeconds() override { return inner->calendarSeconds(); }
        std::uint32_t tickCount() override { return inner->tickCount(); }
        platform::Clock* inner = nullptr;

    private:
        StepTimeline& timeline_;
    };

    class Console : public platform::Console {
    public:
        explicit Console(StepTimeline& timeline) : timeline_(timeline) {}
        void write(std::string_view text) override {
            timeline_.written(text);
            inner->write(text);
        }
        int readChar() override { return inner->readChar(); }
        void placeWindow(int x, int y, int width, int height) override { inner->placeWindow(x, y, width, height); }
        platform::Console* inner = nullptr;

    private:
        StepTimeline& timeline_;
    };

    void slept(std::uint32_t ms) {
        if (!running_) return;
        Step& step = steps_[running_->index];
        ++step.sleeps[ms];
        (ms == 1 ? step.meterWaitMs : step.sleptMs) += ms;
    }

    void written(std::string_view text) {
        // The table comes in one piece before every step; its Running row
        // names the step that "Running Test" then starts.
        for (std::size_t from = 0; from < text.size();) {
            std::size_t end = text.find('\n', from);
            if (end == std::string_view::npos) end = text.size();
            if (auto name = runningStep(text.substr(from, end - from))) nextName_ = *name;
            from = end + 1;
        }
        if (text.find("Running Test") != std::string_view::npos) {
            Step step;
            step.name = nextName_;
            steps_.push_back(std::move(step));
            running_ = Running{steps_.size() - 1, clock_.inner->tickCount(), RealClock::now()};
        }
        if (running_ && text.find("Test Complete") != std::string_view::npos) {
            Step& step = steps_[running_->index];
            step.virtualMs = clock_.inner->tickCount() - running_->startTick;
            step.realMs = std::chrono::duration<double, std::milli>(RealClock::now() - running_->startReal).count();
            running_.reset();
        }
    }

    Clock clock_;
    Console console_;
    std::vector<Step> steps_;
    std::optional<Running> running_;
    std::string nextName_;
};

}  // namespace testing_support
