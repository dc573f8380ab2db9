// What peers that have not logged in may make the server record: their
// refused logins in the database and their errors in the log. Each address
// may have a few recorded at once and then one every few seconds, and all
// addresses together have an allowance of their own; what is over is only
// counted, and summed up in one log line per address a minute. So a script
// that floods the port with bad logins costs a few kilobytes, not the disk.
#pragma once

#include "server_clock.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testserver {

struct StrangerAllowance {
    int burst;           // recorded at once
    int refillMs;        // then one more each this long
};

inline constexpr StrangerAllowance kPerAddressAllowance{10, 6000};
inline constexpr StrangerAllowance kAllAddressesAllowance{100, 5000};
inline constexpr int kStrangerSummaryMs = 60000;

class StrangerLedger {
public:
    explicit StrangerLedger(ServerClock& clock, StrangerAllowance perAddress = kPerAddressAllowance,
                            StrangerAllowance allAddresses = kAllAddressesAllowance);

    // Whether an event of address's may be recorded; when not, it is counted.
    bool mayRecord(const std::string& address);
    // "ADDRESS: N more ... not recorded" lines for the counts due, each
    // address at most once per kStrangerSummaryMs.
    std::vector<std::string> dueSummaries();

private:
    struct Bucket {
        int tokens;
        std::int64_t refilledAtMs;
        std::uint64_t counted = 0;  // not recorded since the last summary
        std::int64_t summarisedAtMs;
    };
    Bucket& bucketOf(const std::string& address, std::int64_t now);
    static void refill(Bucket& bucket, const StrangerAllowance& allowance, std::int64_t now);

    ServerClock& clock_;
    StrangerAllowance perAddress_;
    StrangerAllowance allAddresses_;
    std::mutex mutex_;
    Bucket all_;
    std::map<std::string, Bucket> byAddress_;
};

}  // namespace testserver
