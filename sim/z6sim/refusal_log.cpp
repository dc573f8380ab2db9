/*
 * Each refusal is either logged at once or counted with its reason kept; flush turns the count
 * into one summary line, and msUntilDue tells a poll loop when that line falls due.
 */
#include "refusal_log.h"

#include "event_log.h"

namespace z6sim {

void RefusalLog::refused(const std::string& name, const std::string& reason, std::uint32_t now) {
    // Unsigned subtraction keeps the gap right when the tick wraps; for example, last line at 1000
    // and a refusal at 5000 is not quiet, so it is counted.
    const bool quiet = !lineLogged_ || now - lastLineTick_ >= kSummaryEveryMs;
    if (quiet && unreported_ == 0) {
        logEvent("refused " + name + ": " + reason);
        lineLogged_ = true;
        lastLineTick_ = now;
        return;
    }
    ++unreported_;
    reason_ = reason;
}

void RefusalLog::flush(std::uint32_t now) {
    if (unreported_ == 0 || now - lastLineTick_ < kSummaryEveryMs) return;
    logEvent("refused " + std::to_string(unreported_) + " more connection" + (unreported_ == 1 ? "" : "s") +
             " in the last " + std::to_string((now - lastLineTick_) / 1000) + " s: " + reason_);
    unreported_ = 0;
    lastLineTick_ = now;
}

long RefusalLog::msUntilDue(std::uint32_t now) const {
    if (unreported_ == 0) return -1;
    const std::uint32_t since = now - lastLineTick_;
    return since >= kSummaryEveryMs ? 0 : static_cast<long>(kSummaryEveryMs - since);
}

}  // namespace z6sim
