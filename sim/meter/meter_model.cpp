#include "meter/meter_model.h"

#include "meter/reading_format.h"
#include "meter/scpi_header.h"
#include "meter/scpi_values.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace metersim {

namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// Resolutions a range takes, as fractions of it: from 7 1/2 digits to 3 1/2.
constexpr double kFinestResolution = 1e-7;
constexpr double kCoarsestResolution = 1e-3;
constexpr double kDefaultResolution = 1e-6;

constexpr NumericLimits kRangeLimits{0.0, 1000.0, 10.0};
constexpr NumericLimits kPowerLineCycleLimits{0.02, 100.0, 10.0};
// Any frequency from 3 Hz up names the filter for signals down to it.
constexpr NumericLimits kBandwidthLimits{3.0, 300000.0, 20.0};
constexpr double kBandwidthsHz[] = {3.0, 20.0, 200.0};
constexpr NumericLimits kTriggerCountLimits{1.0, 50000.0, 1.0};

// The first of choices (sorted) that is at least value; the last one else.
template <std::size_t N>
double atLeast(const double (&choices)[N], double value) {
    const auto found = std::find_if(std::begin(choices), std::end(choices), [&](double c) { return c >= value; });
    return found == std::end(choices) ? choices[N - 1] : *found;
}

// The last of choices (sorted) that is at most value; the first one else.
template <std::size_t N>
double atMost(const double (&choices)[N], double value) {
    double chosen = choices[0];
    for (double c : choices)
        if (c <= value) chosen = c;
    return chosen;
}

bool isIdentificationQuery(const ScpiCommand& command) {
    return command.common && command.query && keywordMatches(command.keywords.front(), "*IDN");
}

}  // namespace

const MeterModel::Command MeterModel::kCommands[] = {
    {"*IDN", 0, 0, nullptr, &MeterModel::identification},
    {"*RST", 0, 0, &MeterModel::reset, nullptr},
    {"*CLS", 0, 0, &MeterModel::clearStatus, nullptr},
    {"SYSTem:LOCal", 0, 0, &MeterModel::goLocal, nullptr},
    {"SYSTem:REMote", 0, 0, &MeterModel::goRemote, nullptr},
    {"SYSTem:ERRor:[NEXT]", 0, 0, nullptr, &MeterModel::nextError},
    {"CALibration:STRing", 0, 0, nullptr, &MeterModel::calibrationString},
    {"CONFigure:VOLTage:[DC]", 0, 2, &MeterModel::configureDcVolts, nullptr},
    {"CONFigure", 0, 0, nullptr, &MeterModel::configuration},
    {"[SENSe]:VOLTage:[DC]:NPLCycles", 1, 1, &MeterModel::setIntegrationTime, &MeterModel::integrationTime},
    {"[SENSe]:DETector:BANDwidth", 1, 1, &MeterModel::setBandwidth, &MeterModel::bandwidth},
    {"[SENSe]:ZERO:AUTO", 1, 1, &MeterModel::setAutoZero, &MeterModel::autoZero},
    {"INPut:IMPedance:AUTO", 1, 1, &MeterModel::setAutoImpedance, &MeterModel::autoImpedance},
    {"TRIGger:COUNt", 1, 1, &MeterModel::setTriggerCount, &MeterModel::triggerCount},
    {"READ", 0, 0, nullptr, &MeterModel::read},
};

MeterModel::MeterModel(const z6::MeterSettings& settings, platform::Clock& clock, InputVolts input)
    : settings_(settings),
      clock_(clock),
      input_(std::move(input)),
      noise_(settings.noiseSeed),
      lastTick_(clock.tickCount()),
      started_(settings.ignoredIdentifications == 0) {}

std::uint64_t MeterModel::nowMs() {
    // Differences of the tick count stay right across its wrap-around.
    const std::uint32_t tick = clock_.tickCount();
    elapsedMs_ += static_cast<std::uint32_t>(tick - lastTick_);
    lastTick_ = tick;
    return elapsedMs_;
}

std::uint64_t MeterModel::ReadingRun::dueMs(std::uint32_t index) const {
    return startMs + kReplyLatencyMs + static_cast<std::uint64_t>(std::llround((index + 1.0) * readingMs));
}

void MeterModel::receive(const char* data, std::size_t length) {
    if (!settings_.answers || silent_) return;
    lineInput_.receive(data, length, [this](std::string_view line, bool overrun) { handleLine(line, overrun); });
}

void MeterModel::handleLine(std::string_view line, bool overrun) {
    if (silent_) return;
    if (overrun) {
        if (!started_) return;
        interruptReadings();
        errors_.push(scpi_error::kInputBufferOverrun);
        return;
    }
    std::string response;  // the line's query replies, joined by ";"
    for (const ScpiCommand& command : parseLine(line)) {
        if (!started_) {
            // Until it is up it notices nothing but its identification
            // queries, and starts at the one after those it ignores.
            if (!isIdentificationQuery(command) || ++identificationsSeen_ <= settings_.ignoredIdentifications) continue;
            started_ = true;
        }
        interruptReadings();
        execute(command, response);
    }
    if (!response.empty()) sendReply(response + "\r\n");
}

void MeterModel::execute(const ScpiCommand& command, std::string& response) {
    if (command.malformed) {
        errors_.push(scpi_error::kSyntax);
        return;
    }
    const auto entry = std::find_if(std::begin(kCommands), std::end(kCommands), [&](const Command& c) {
        return (command.query ? c.query != nullptr : c.set != nullptr) && headerMatches(command.keywords, c.header);
    });
    if (entry == std::end(kCommands)) {
        errors_.push(scpi_error::kUndefinedHeader);
        return;
    }
    // A query takes no parameters.
    const std::size_t fewest = command.query ? 0 : entry->fewestParameters;
    const std::size_t most = command.query ? 0 : entry->mostParameters;
    if (command.parameters.size() < fewest || command.parameters.size() > most) {
        errors_.push(command.parameters.size() < fewest ? scpi_error::kMissingParameter
                                                        : scpi_error::kParameterNotAllowed);
        return;
    }
    if (!command.query) {
        const ScpiError error = (this->*entry->set)(command.parameters);
        if (error.code != 0) errors_.push(error);
        return;
    }
    const std::string reply = (this->*entry->query)();
    if (reply.empty()) return;
    if (!response.empty()) response += ';';
    response += reply;
}

void MeterModel::interruptReadings() {
    if (!readings_) return;
    readings_.reset();
    errors_.push(scpi_error::kQueryInterrupted);
}

void MeterModel::sendReply(std::string text) {
    std::uint64_t due = nowMs() + kReplyLatencyMs;
    if (!replies_.empty()) due = std::max(due, replies_.back().dueMs);
    replies_.push_back({due, std::move(text)});
}

std::string MeterModel::takeOutput() {
    std::string output;
    const std::uint64_t now = nowMs();
    // Each round sends one reply or one reading, oldest first.
    std::size_t rounds = replies_.size() + (readings_ ? readings_->count - readings_->sent : 0);
    for (; rounds > 0 && !silent_; --rounds) {
        const std::uint64_t replyDue = replies_.empty() ? kNever : replies_.front().dueMs;
        const std::uint64_t readingDue = readings_ ? readings_->dueMs(readings_->sent) : kNever;
        if (std::min(replyDue, readingDue) > now) break;
        if (replyDue <= readingDue) {
            output += replies_.front().text;
            replies_.pop_front();
        } else {
            sendReading(output);
        }
    }
    return output;
}

std::optional<std::uint32_t> MeterModel::nextOutputInMs() {
    std::uint64_t due = replies_.empty() ? kNever : replies_.front().dueMs;
    if (readings_) due = std::min(due, readings_->dueMs(readings_->sent));
    if (silent_ || due == kNever) return std::nullopt;
    const std::uint64_t now = nowMs();
    return due <= now ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(due - now, UINT32_MAX));
}

void MeterModel::sendReading(std::string& output) {
    ReadingRun& run = *readings_;
    output += formatReading(takeReading());
    ++run.sent;
    output += run.sent == run.count ? "\r\n" : ",";
    if (run.sent == run.count) readings_.reset();
    ++readingsSent_;
    if (settings_.readingsBeforeSilence != 0 && readingsSent_ >= settings_.readingsBeforeSilence) fallSilent();
}

double MeterModel::takeReading() {
    const double volts = input_() + settings_.inputOffsetVolts + settings_.noiseVolts * noise_.next();
    if (std::fabs(volts) > kOverRangeFactor * measurement_.rangeVolts) return std::copysign(kOverloadReading, volts);
    const double step = measurement_.resolutionVolts;
    return std::round(volts / step) * step;
}

void MeterModel::fallSilent() {
    silent_ = true;
    replies_.clear();
    readings_.reset();
    lineInput_.clear();
}

// --- the commands ----------------------------------------------------------

ScpiError MeterModel::reset(const Parameters&) {
    measurement_ = Measurement{};
    replies_.clear();
    readings_.reset();
    return scpi_error::kNone;
}

ScpiError MeterModel::clearStatus(const Parameters&) {
    errors_.clear();
    return scpi_error::kNone;
}

ScpiError MeterModel::goLocal(const Parameters&) {
    remote_ = false;
    return scpi_error::kNone;
}

ScpiError MeterModel::goRemote(const Parameters&) {
    remote_ = true;
    return scpi_error::kNone;
}

ScpiError MeterModel::configureDcVolts(const Parameters& parameters) {
    double range = kRangeLimits.defaultValue;
    if (!parameters.empty()) {
        if (const ScpiError error = numericParameter(parameters[0], kRangeLimits, range); error.code != 0) {
            return error;
        }
    }
    range = atLeast(kRangesVolts, range);
    double resolution = range * kDefaultResolution;
    if (parameters.size() == 2) {
        const NumericLimits limits{range * kFinestResolution, range * kCoarsestResolution, resolution};
        if (const ScpiError error = numericParameter(parameters[1], limits, resolution); error.code != 0) {
            return error;
        }
    }
    // As on the real meter, configuring also sets one reading per trigger.
    measurement_.rangeVolts = range;
    measurement_.resolutionVolts = resolution;
    measurement_.triggerCount = 1;
    return scpi_error::kNone;
}

ScpiError MeterModel::setIntegrationTime(const Parameters& parameters) {
    double nplc = 0.0;
    if (const ScpiError error = numericParameter(parameters[0], kPowerLineCycleLimits, nplc); error.code != 0) {
        return error;
    }
    measurement_.nplc = atLeast(kPowerLineCycles, nplc);
    return scpi_error::kNone;
}

ScpiError MeterModel::setBandwidth(const Parameters& parameters) {
    double hertz = 0.0;
    if (const ScpiError error = numericParameter(parameters[0], kBandwidthLimits, hertz); error.code != 0) {
        return error;
    }
    measurement_.bandwidthHz = atMost(kBandwidthsHz, hertz);
    return scpi_error::kNone;
}

ScpiError MeterModel::setAutoZero(const Parameters& parameters) {
    Switch setting = Switch::Off;
    if (const ScpiError error = switchParameter(parameters[0], true, setting); error.code != 0) return error;
    // ONCE zeroes once now and leaves auto-zero off.
    measurement_.autoZero = setting == Switch::On;
    return scpi_error::kNone;
}

ScpiError MeterModel::setAutoImpedance(const Parameters& parameters) {
    Switch setting = Switch::Off;
    if (const ScpiError error = switchParameter(parameters[0], false, setting); error.code != 0) return error;
    measurement_.autoImpedance = setting == Switch::On;
    return scpi_error::kNone;
}

ScpiError MeterModel::setTriggerCount(const Parameters& parameters) {
    double count = 0.0;
    if (const ScpiError error = numericParameter(parameters[0], kTriggerCountLimits, count); error.code != 0) {
        return error;
    }
    measurement_.triggerCount = static_cast<std::uint32_t>(std::llround(count));
    return scpi_error::kNone;
}

std::string MeterModel::identification() { return settings_.identification; }

std::string MeterModel::calibrationString() { return settings_.calibrationString; }

std::string MeterModel::nextError() { return errorReply(errors_.pop()); }

std::string MeterModel::configuration() {
    return "\"VOLT " + formatReading(measurement_.rangeVolts) + "," + formatReading(measurement_.resolutionVolts) +
           "\"";
}

std::string MeterModel::integrationTime() { return formatReading(measurement_.nplc); }

std::string MeterModel::bandwidth() { return formatReading(measurement_.bandwidthHz); }

std::string MeterModel::autoZero() { return measurement_.autoZero ? "1" : "0"; }

std::string MeterModel::autoImpedance() { return measurement_.autoImpedance ? "1" : "0"; }

std::string MeterModel::triggerCount() { return formatReading(measurement_.triggerCount); }

std::string MeterModel::read() {
    readings_ = ReadingRun{nowMs(), measurement_.triggerCount, 0, readingMs(measurement_.nplc)};
    return "";
}

}  // namespace metersim
