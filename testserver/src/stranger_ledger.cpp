#include "stranger_ledger.h"

#include <algorithm>
#include <iterator>

namespace testserver {

namespace {

// Addresses remembered at once; beyond them, new ones share one allowance.
constexpr std::size_t kMaxAddresses = 1024;
constexpr const char* kOtherAddresses = "other addresses";

}  // namespace

StrangerLedger::StrangerLedger(ServerClock& clock, StrangerAllowance perAddress, StrangerAllowance allAddresses)
    : clock_(clock),
      perAddress_(perAddress),
      allAddresses_(allAddresses),
      all_{allAddresses.burst, clock.nowMs(), 0, clock.nowMs()} {}

void StrangerLedger::refill(Bucket& bucket, const StrangerAllowance& allowance, std::int64_t now) {
    const std::int64_t earned = (now - bucket.refilledAtMs) / allowance.refillMs;
    if (earned <= 0) return;
    bucket.tokens = static_cast<int>(std::min<std::int64_t>(allowance.burst, bucket.tokens + earned));
    bucket.refilledAtMs = bucket.tokens == allowance.burst ? now : bucket.refilledAtMs + earned * allowance.refillMs;
}

StrangerLedger::Bucket& StrangerLedger::bucketOf(const std::string& address, std::int64_t now) {
    if (const auto found = byAddress_.find(address); found != byAddress_.end()) return found->second;
    if (byAddress_.size() >= kMaxAddresses) {
        // Forget addresses whose allowance is whole again and nothing is counted.
        for (auto it = byAddress_.begin(); it != byAddress_.end();) {
            refill(it->second, perAddress_, now);
            const bool forgettable = it->second.counted == 0 && it->second.tokens == perAddress_.burst;
            it = forgettable ? byAddress_.erase(it) : std::next(it);
        }
    }
    const std::string& key = byAddress_.size() < kMaxAddresses ? address : std::string(kOtherAddresses);
    return byAddress_.try_emplace(key, Bucket{perAddress_.burst, now, 0, now}).first->second;
}

bool StrangerLedger::mayRecord(const std::string& address) {
    const std::int64_t now = clock_.nowMs();
    const std::lock_guard lock(mutex_);
    Bucket& own = bucketOf(address, now);
    refill(own, perAddress_, now);
    refill(all_, allAddresses_, now);
    // One flooding address spends its own allowance, not everyone's.
    if (own.tokens == 0 || all_.tokens == 0) {
        ++own.counted;
        return false;
    }
    --own.tokens;
    --all_.tokens;
    return true;
}

std::vector<std::string> StrangerLedger::dueSummaries() {
    const std::int64_t now = clock_.nowMs();
    const std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (auto& [address, bucket] : byAddress_) {
        if (bucket.counted == 0 || now - bucket.summarisedAtMs < kStrangerSummaryMs) continue;
        lines.push_back(address + ": " + std::to_string(bucket.counted) +
                        " more refused lines or connections before a login, not recorded (at most " +
                        std::to_string(perAddress_.burst) + " at once and one every " +
                        std::to_string(perAddress_.refillMs / 1000) + " s are)");
        bucket.counted = 0;
        bucket.summarisedAtMs = now;
    }
    return lines;
}

}  // namespace testserver
