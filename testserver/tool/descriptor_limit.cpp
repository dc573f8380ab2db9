#include "descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace dqtest_server {

namespace {

std::string limitText(rlim_t limit) { return limit == RLIM_INFINITY ? "unlimited" : std::to_string(limit); }

}  // namespace

std::string raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::string("cannot read the limit of open files: ") + std::strerror(errno);
    const rlim_t before = limit.rlim_cur;
    if (before == limit.rlim_max) return "open files: up to " + limitText(before);
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return "open files: up to " + limitText(before) + " (cannot raise it to " + limitText(limit.rlim_max) +
               ": " + std::strerror(errno) + ")";
    }
    return "open files: up to " + limitText(limit.rlim_max) + " (raised from " + limitText(before) + ")";
}

}  // namespace dqtest_server
