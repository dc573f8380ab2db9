// The station's COM1 as a pseudo-terminal of the test's own, carried on to
// the bench meter's port that z6sim serves (the COM1 link it makes in its
// --com-dir), so that a test sees the meter's commands go by and can close
// the station's line mid-run: the tty hangs up and COM1 goes away, as when
// the meter's USB serial adapter is pulled out. When the meter's side goes
// away (z6sim ended), the station's line hangs up the same way.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace e2e {

class MeterLineTap {
public:
    // Called in the tap's thread with each command line the station sent
    // (without its line end), once it went on to the meter. False hangs the
    // line up.
    using CommandHook = std::function<bool(const std::string& command)>;

    // Links stationComDir/COM1 to the tap's port; meterPort is the meter's.
    MeterLineTap(const std::filesystem::path& stationComDir, const std::filesystem::path& meterPort,
                 CommandHook hook);
    ~MeterLineTap();
    MeterLineTap(const MeterLineTap&) = delete;
    MeterLineTap& operator=(const MeterLineTap&) = delete;

    bool ready() const { return ready_; }
    bool hungUp() const { return hungUp_; }

private:
    void run();
    void hangUp();
    // What the station sent, taken line by line to the hook; false: hang up.
    bool fromStation(const char* bytes, std::size_t length);

    std::filesystem::path link_;
    std::string port_;  // the tap's tty, where link_ leads
    CommandHook hook_;
    int master_ = -1;
    int slave_ = -1;  // held, so that the station closing its port is no hang-up
    int meter_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::string line_;
    bool ready_ = false;
    std::atomic<bool> hungUp_{false};
    std::thread thread_;
};

}  // namespace e2e
