// Serial ports in this process with simulated meters behind them: once
// installed (platform::installSerialPorts), the station's opens of COM1 find
// the meter attached there, and its writes and reads go straight to the
// model, on the model's clock. Ports open and fail with the codes the
// system's ports give, so the station code is the same that talks to a
// real port.
#pragma once

#include "meter/meter_model.h"

#include "platform/serial_port.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace metersim {

class InProcessSerialPorts : public platform::SerialPorts {
public:
    // The port name ("COM1"; a trailing ':' is ignored) leads to model.
    void attach(const std::string& name, MeterModel& model);

    // What the last successful setSettings and setTimeouts applied.
    const std::optional<platform::SerialSettings>& lastSettings() const { return lastSettings_; }
    const std::optional<platform::SerialTimeouts>& lastTimeouts() const { return lastTimeouts_; }
    // Makes the set-up calls fail (EINVAL), as a port that cannot do them.
    void refuseSettings(bool refuse) { refuseSettings_ = refuse; }
    void refuseTimeouts(bool refuse) { refuseTimeouts_ = refuse; }

    platform::SerialHandle open(const wchar_t* name) override;
    bool setTimeouts(platform::SerialHandle port, const platform::SerialTimeouts& timeouts) override;
    bool setSettings(platform::SerialHandle port, const platform::SerialSettings& settings) override;
    bool write(platform::SerialHandle port, const void* data, std::uint32_t length, std::uint32_t& written) override;
    bool read(platform::SerialHandle port, void* buffer, std::uint32_t length, std::uint32_t& received) override;
    bool close(platform::SerialHandle port) override;
    int lastError() override { return lastError_; }
    int portMissingCode() override;
    int portInUseCode() override;

protected:
    bool countWaiting(platform::SerialHandle port, std::uint32_t& count) override;

private:
    struct OpenPort {
        std::string name;
        MeterModel* model;
        std::string received;  // sent by the meter, not yet read
    };
    // The open port, with what the meter sent by now; nullptr (and EBADF) for
    // any other handle.
    OpenPort* receiving(platform::SerialHandle port);
    bool fail(int code);

    std::map<std::string, MeterModel*> attached_;
    std::map<platform::SerialHandle, OpenPort> open_;
    platform::SerialHandle nextHandle_ = 1;  // never the null or the invalid handle
    int lastError_ = 0;
    std::optional<platform::SerialSettings> lastSettings_;
    std::optional<platform::SerialTimeouts> lastTimeouts_;
    bool refuseSettings_ = false;
    bool refuseTimeouts_ = false;
};

}  // namespace metersim
