/*
 * Derives the web view's connection budget from the process's descriptor limit.
 */
#include "web_limits.h"

#include <sys/resource.h>

#include <algorithm>

namespace testserver {

int webConnectionBudget(std::uint64_t descriptorLimit) {
    // Example: 1024 descriptors leave 832, half is 416, capped to 128; 100 leave 0, raised to 8.
    const std::uint64_t rest = descriptorLimit > kDescriptorsKeptFromWeb ? descriptorLimit - kDescriptorsKeptFromWeb : 0;
    const std::uint64_t half = std::min<std::uint64_t>(rest / 2, kWebMaxConnections);
    return std::max(kWebMinConnections, static_cast<int>(half));
}

std::uint64_t descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace testserver
