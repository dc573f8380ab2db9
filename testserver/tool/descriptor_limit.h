// The program's share of open files: the soft limit (often 1024) raised to
// the hard one at start, so that the station port's connections, the
// databases and the web view's budget (which is set from this limit) fit
// well within it.
#pragma once

#include <string>

namespace dqtest_server {

// Raises RLIMIT_NOFILE's soft limit to its hard one; a line for the log
// saying what the limit is now.
std::string raiseDescriptorLimit();

}  // namespace dqtest_server
