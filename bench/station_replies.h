// Reply times of the factory test server with many stations asking at once:
// what the test server benches measure and print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct ReplyFigures {
    std::size_t replies = 0;
    std::size_t failures = 0;
    double seconds = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
};

struct StationLoad {
    int stations = 16;
    int requestsPerStation = 100;
    std::vector<std::uint16_t> ports;  // station s asks the server at ports[s % ports.size()]
    std::vector<std::string> requests;  // sent in turn
    std::string expectedStatus;        // a reply not starting with it counts as a failure
};

// All stations log in, then send their requests at once, until done or a
// minute has passed.
ReplyFigures measureReplies(const StationLoad& load);
void printReplies(const std::string& what, const ReplyFigures& figures);

}  // namespace bench
