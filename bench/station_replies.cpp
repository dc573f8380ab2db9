#include "station_replies.h"

#include "line_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <latch>
#include <thread>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTimeLimit = std::chrono::seconds(60);

}  // namespace

ReplyFigures measureReplies(const StationLoad& load) {
    const auto stationCount = static_cast<std::size_t>(load.stations);
    std::vector<std::vector<double>> times(stationCount);
    std::vector<std::size_t> failures(stationCount, 0);
    std::latch ready(load.stations + 1);
    std::vector<std::thread> stations;
    for (std::size_t s = 0; s < stationCount; ++s) {
        stations.emplace_back([&, s] {
            testserver_testing::LineClient client(load.ports[s % load.ports.size()]);
            const bool in = client.exchange(testserver_testing::kLoginLine) == "200";
            ready.arrive_and_wait();
            if (!in) {
                failures[s] = static_cast<std::size_t>(load.requestsPerStation);
                return;
            }
            const auto deadline = Clock::now() + kTimeLimit;
            for (int i = 0; i < load.requestsPerStation && Clock::now() < deadline; ++i) {
                const auto start = Clock::now();
                const std::string reply =
                    client.exchange(load.requests[static_cast<std::size_t>(i) % load.requests.size()]);
                times[s].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (reply.rfind(load.expectedStatus, 0) != 0) ++failures[s];
            }
        });
    }
    ready.arrive_and_wait();
    const Clock::time_point begin = Clock::now();
    for (std::thread& station : stations) station.join();

    ReplyFigures figures;
    figures.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::vector<double> all;
    for (std::size_t s = 0; s < stationCount; ++s) {
        all.insert(all.end(), times[s].begin(), times[s].end());
        figures.failures += failures[s];
    }
    figures.replies = all.size();
    if (all.empty()) return figures;
    std::sort(all.begin(), all.end());
    figures.medianMs = all[all.size() / 2];
    figures.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    figures.maxMs = all.back();
    return figures;
}

void printReplies(const std::string& what, const ReplyFigures& figures) {
    std::printf(
        "%s: %zu replies in %.2f s, %.0f a second; reply time median %.2f ms, 99th percentile %.2f ms, "
        "max %.2f ms%s\n",
        what.c_str(), figures.replies, figures.seconds, figures.replies / figures.seconds, figures.medianMs,
        figures.p99Ms, figures.maxMs,
        figures.failures > 0 ? (", " + std::to_string(figures.failures) + " FAILED").c_str() : "");
}

}  // namespace bench
