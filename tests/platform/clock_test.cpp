/*
 * Checks the clock that the platform layer reads through. A virtual clock's sleeps move its tick
 * counter and its calendar together, and its ticks wrap like a 32-bit counter. A ScopedClock makes
 * the global functions use a virtual clock only for its own scope. The system clock really waits
 * for each sleep.
 */
#include "platform/clock.h"
#include "platform/virtual_clock.h"
#include "support/scoped_clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

#ifdef _WIN32
// GetTickCount moves in steps of the system timer, of up to 16 ms.
constexpr std::uint32_t kTickStepMs = 16;
#else
// Outside Windows, the tick check in the system clock test gets no slack.
constexpr std::uint32_t kTickStepMs = 0;
#endif

TEST(VirtualClock, SleepAdvancesTicksAndCalendarWithoutWaiting) {
    testing_support::ScopedClock<> scoped;
    const std::uint32_t ticks = platform::tickCount();
    const std::int64_t seconds = platform::calendarSeconds();

    platform::sleepMs(5000);
    platform::sleepMs(20000);

    // Two sleeps of 5000 and 20000 ms add 25000 ticks and 25 calendar seconds, and the clock
    // records both calls.
    EXPECT_EQ(platform::tickCount() - ticks, 25000u);
    EXPECT_EQ(platform::calendarSeconds() - seconds, 25);
    EXPECT_EQ(scoped.clock.sleptMs(), 25000u);
    EXPECT_EQ(scoped.clock.sleepCount(), 2u);
}

TEST(VirtualClock, TickCountWrapsLikeA32BitCounter) {
    // The clock starts 0x100 below the wrap, so a 0x200 ms sleep passes 2^32 and lands at 0x100.
    platform::VirtualClock clock(0, 0xFFFFFF00u);
    clock.sleepMs(0x200);
    EXPECT_EQ(clock.tickCount(), 0x100u);
}

TEST(ClockSelection, InstallingAndRestoringPutsTheSystemClockBack) {
    platform::Clock* system = &platform::systemClock();
    EXPECT_EQ(&platform::clock(), system);
    {
        testing_support::ScopedClock<> scoped;
        EXPECT_EQ(&platform::clock(), &scoped.clock);
    }
    EXPECT_EQ(&platform::clock(), system);
}

TEST(SystemClock, SleepWaitsAtLeastTheTimeAsked) {
    platform::Clock& clock = platform::systemClock();
    const std::uint32_t before = clock.tickCount();
    const auto start = std::chrono::steady_clock::now();
    clock.sleepMs(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    // The unsigned subtraction stays right across a wrap; on Windows, the slack lets a 30 ms sleep
    // read as a tick difference of only 14.
    EXPECT_GE(clock.tickCount() - before + kTickStepMs, 30u);
    EXPECT_GT(clock.calendarSeconds(), 1700000000);  // a date after 2023
}

}  // namespace
