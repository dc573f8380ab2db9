// The clock on Windows: Sleep, the C library's calendar time and the tick
// counter of the system, which wraps around after 49.7 days as the
// interface allows.
#include "platform/clock.h"

#include "platform/win32/windows_api.h"

#include <ctime>

namespace platform {
namespace {

class Win32Clock : public Clock {
public:
    void sleepMs(std::uint32_t ms) override { ::Sleep(ms); }
    std::int64_t calendarSeconds() override { return static_cast<std::int64_t>(std::time(nullptr)); }
    std::uint32_t tickCount() override { return ::GetTickCount(); }
};

}  // namespace

Clock& systemClock() {
    static Win32Clock clock;
    return clock;
}

}  // namespace platform
