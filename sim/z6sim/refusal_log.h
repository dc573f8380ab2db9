// Connections refused at the connection limit, reported at a bounded rate:
// clients that keep connecting to a full device must not fill the log. The
// first refusal after a quiet spell is logged as it happens; later ones are
// counted and summed up in at most one line per kSummaryEveryMs.
#pragma once

#include <cstdint>
#include <string>

namespace z6sim {

class RefusalLog {
public:
    static constexpr std::uint32_t kSummaryEveryMs = 10000;

    // A connection from name was refused for reason at tick now.
    void refused(const std::string& name, const std::string& reason, std::uint32_t now);
    // Logs the refusals not yet reported once kSummaryEveryMs has passed
    // since the last line.
    void flush(std::uint32_t now);
    // Milliseconds until flush has a line to log; -1 when it has none.
    long msUntilDue(std::uint32_t now) const;

private:
    bool lineLogged_ = false;  // a line went out at lastLineTick_
    std::uint32_t lastLineTick_ = 0;
    std::uint64_t unreported_ = 0;
    std::string reason_;  // of the last refusal not yet reported
};

}  // namespace z6sim
