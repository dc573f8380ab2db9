// A tap on the simulated USB bus, between the station and one z6sim: it
// takes the bus position the station dials (port-01 of the station's bus
// directory) and carries every connection on to the device's own socket,
// message by message, so that a test can act at one exact request. Its
// hook sees each whole request before the device does; holding one back
// pulls the device off the bus: the request never arrives, every
// connection closes and the position is gone, as when a device vanishes
// while the station waits for an answer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace e2e {

class BusTap {
public:
    // Called in the tap's thread with each whole request from the station.
    // True: it goes on to the device. False: the device is pulled, from
    // before this request.
    using RequestHook = std::function<bool(const std::uint8_t* request, std::size_t length)>;

    BusTap(const std::filesystem::path& stationBus, const std::string& deviceSocket, RequestHook hook);
    // Closes everything and frees the position.
    ~BusTap();
    BusTap(const BusTap&) = delete;
    BusTap& operator=(const BusTap&) = delete;

    bool ready() const { return ready_; }
    bool pulled() const { return pulled_; }
    std::uint64_t requests() const { return requests_; }

private:
    void run();

    std::string path_;
    std::string deviceSocket_;
    RequestHook hook_;
    int listener_ = -1;  // the tap's thread's once it runs
    bool ready_ = false;
    int stopPipe_[2] = {-1, -1};
    std::atomic<bool> pulled_{false};
    std::atomic<std::uint64_t> requests_{0};
    std::thread thread_;
};

}  // namespace e2e
