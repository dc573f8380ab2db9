// What every station-side target installs once: a console that drops what
// the station prints and a virtual clock, so that sleeps cost nothing.
#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/virtual_clock.h"

#include <string_view>

namespace fuzzing {

class DroppingConsole : public platform::Console {
public:
    void write(std::string_view) override {}
    int readChar() override { return -1; }
    void placeWindow(int, int, int, int) override {}
};

// Installs the console and a fresh virtual clock for the life of the object.
class QuietStation {
public:
    QuietStation() {
        previousConsole_ = platform::installConsole(&console_);
        previousClock_ = platform::installClock(&clock);
    }
    ~QuietStation() {
        platform::installClock(previousClock_);
        platform::installConsole(previousConsole_);
    }
    QuietStation(const QuietStation&) = delete;
    QuietStation& operator=(const QuietStation&) = delete;

    platform::VirtualClock clock;

private:
    DroppingConsole console_;
    platform::Console* previousConsole_;
    platform::Clock* previousClock_;
};

// One for the whole run, for targets whose device outlives an input.
inline QuietStation& quietStation() {
    static QuietStation station;
    return station;
}

}  // namespace fuzzing
