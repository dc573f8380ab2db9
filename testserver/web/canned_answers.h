// Whole HTTP answers made once at start, for the moments the web view
// cannot or will not build one: a connection it has no room for, a request
// that never came in full, memory that ran out. Each closes the connection.
#pragma once

#include <string_view>

namespace testserver {

std::string_view busyAnswer();            // 503, Retry-After: 1: no room for the connection or the request
std::string_view outOfMemoryAnswer();     // 503
std::string_view serverErrorAnswer();     // 500
std::string_view requestTimeoutAnswer();  // 408: the request's line and headers did not come in time
std::string_view headTooLargeAnswer();    // 431

}  // namespace testserver
