// The bench meter on the station's COM1: a DC voltmeter that takes SCPI
// lines on its serial line and answers them, and takes readings of what is
// at its input when READ? asks for them. It runs on the caller's clock:
// bytes come in through receive(), and what it has sent by the clock's now
// goes out through takeOutput(). Single-threaded; the caller serialises.
//
// What it takes (short and long forms, any case): *IDN?, *RST, *CLS,
// SYSTem:LOCal, SYSTem:REMote, SYSTem:ERRor?, CALibration:STRing?,
// CONFigure:VOLTage[:DC] [range[,resolution]] and CONFigure?,
// [SENSe:]VOLTage[:DC]:NPLCycles, [SENSe:]DETector:BANDwidth,
// [SENSe:]ZERO:AUTO, INPut:IMPedance:AUTO, TRIGger:COUNt (each also as a
// query) and READ?. Anything else is answered with nothing and an error
// queued, as the real meter does. It has no autorange: DEFault is the 10 V
// range.
#pragma once

#include "meter/line_input.h"
#include "meter/scpi_errors.h"
#include "meter/scpi_parser.h"

#include "platform/clock.h"
#include "z6/gaussian_noise.h"
#include "z6/scenario.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace metersim {

// One reading takes NPLC power-line cycles of the mains where the station
// stands, 50 Hz ...
inline constexpr double kLineFrequencyHz = 50.0;
// ... times this: a station run takes about 120 readings at 100 NPLC, and at
// 0.4 s each instead of 2 s it stays within about two minutes.
inline constexpr double kReadingTimeScale = 0.2;
// Every reply leaves this long after its command at the earliest: never
// before the station's drain right after READ?, and well within its 500 ms
// waits for the identification.
inline constexpr std::uint32_t kReplyLatencyMs = 20;
// Readings go up to 120 % of the range; beyond, the overload value.
inline constexpr double kOverRangeFactor = 1.2;
// The DC volts ranges, smallest first.
inline constexpr double kRangesVolts[] = {0.1, 1.0, 10.0, 100.0, 1000.0};
// The integration times it takes, in power-line cycles, shortest first.
inline constexpr double kPowerLineCycles[] = {0.02, 0.2, 1.0, 10.0, 100.0};

// Milliseconds one reading takes at nplc power-line cycles.
constexpr double readingMs(double nplc) { return nplc / kLineFrequencyHz * 1000.0 * kReadingTimeScale; }

class MeterModel {
public:
    // Volts at the meter's input at the moment it is asked.
    using InputVolts = std::function<double()>;

    MeterModel(const z6::MeterSettings& settings, platform::Clock& clock, InputVolts input);
    MeterModel(const MeterModel&) = delete;
    MeterModel& operator=(const MeterModel&) = delete;

    // Bytes from the serial line, arriving at the clock's now.
    void receive(const char* data, std::size_t length);
    // What the meter has sent by now and not yet handed out.
    std::string takeOutput();
    // Milliseconds until more output is due (0: it is due now); nullopt when
    // it has nothing to send.
    std::optional<std::uint32_t> nextOutputInMs();

    // Set by SYSTem:REMote, cleared by SYSTem:LOCal.
    bool remote() const { return remote_; }
    std::size_t queuedErrors() const { return errors_.size(); }

    // What the front panel would show of the measurement set up.
    struct Measurement {
        double rangeVolts = 10.0;
        double resolutionVolts = 1e-5;  // readings are multiples of it
        double nplc = 10.0;
        double bandwidthHz = 20.0;
        bool autoZero = true;
        bool autoImpedance = false;
        std::uint32_t triggerCount = 1;  // readings per READ?
    };
    const Measurement& measurement() const { return measurement_; }

private:
    using Parameters = std::vector<std::string>;
    struct Command {
        const char* header;  // a pattern of scpi_header.h
        std::size_t fewestParameters;
        std::size_t mostParameters;
        ScpiError (MeterModel::*set)(const Parameters&);  // nullptr: only a query
        std::string (MeterModel::*query)();               // nullptr: no query form
    };
    static const Command kCommands[];

    struct Reply {
        std::uint64_t dueMs;
        std::string text;
    };
    // The readings a READ? takes, each sent as it is taken.
    struct ReadingRun {
        std::uint64_t startMs;
        std::uint32_t count;
        std::uint32_t sent = 0;
        double readingMs;
        std::uint64_t dueMs(std::uint32_t index) const;
    };

    std::uint64_t nowMs();
    void handleLine(std::string_view line, bool overrun);
    void execute(const ScpiCommand& command, std::string& response);
    void interruptReadings();
    void sendReply(std::string text);
    void sendReading(std::string& output);
    double takeReading();
    void fallSilent();

    // The commands; set forms give the error to queue, kNone when done.
    ScpiError reset(const Parameters& parameters);
    ScpiError clearStatus(const Parameters& parameters);
    ScpiError goLocal(const Parameters& parameters);
    ScpiError goRemote(const Parameters& parameters);
    ScpiError configureDcVolts(const Parameters& parameters);
    ScpiError setIntegrationTime(const Parameters& parameters);
    ScpiError setBandwidth(const Parameters& parameters);
    ScpiError setAutoZero(const Parameters& parameters);
    ScpiError setAutoImpedance(const Parameters& parameters);
    ScpiError setTriggerCount(const Parameters& parameters);
    std::string identification();
    std::string calibrationString();
    std::string nextError();
    std::string configuration();
    std::string integrationTime();
    std::string bandwidth();
    std::string autoZero();
    std::string autoImpedance();
    std::string triggerCount();
    std::string read();

    z6::MeterSettings settings_;
    platform::Clock& clock_;
    InputVolts input_;
    z6::GaussianNoise noise_;

    std::uint32_t lastTick_;
    std::uint64_t elapsedMs_ = 0;

    LineInput lineInput_;
    ErrorQueue errors_;
    Measurement measurement_;
    bool remote_ = false;
    bool started_;  // false while it waits for its identification queries
    std::uint32_t identificationsSeen_ = 0;
    std::uint64_t readingsSent_ = 0;
    bool silent_ = false;

    std::deque<Reply> replies_;
    std::optional<ReadingRun> readings_;
};

}  // namespace metersim
