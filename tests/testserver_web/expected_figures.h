// The web view's figures worked out in plain C++ from what the generator
// wrote: what the database's aggregates must equal.
#pragma once

#include "factory_figures.h"
#include "factory_generator.h"

#include <map>
#include <tuple>
#include <vector>

namespace web_testing {

struct ExpectedThroughput {
    std::int64_t runs = 0, devices = 0, activeHours = 0;
    double medianRunSeconds = 0;
};

struct ExpectedFigures {
    std::vector<testserver::YieldDay> yieldDays;
    std::map<std::string, std::int64_t> failuresBySteps;
    std::map<std::tuple<std::string, std::string, std::string>, std::int64_t> failuresByDetails;
    std::int64_t failures = 0;
    std::map<std::uint32_t, ExpectedThroughput> stations;
    std::vector<double> drift;  // the drifting constant, oldest first
};

ExpectedFigures expectedFigures(const GeneratedFactory& factory, const testserver::Span& span);

}  // namespace web_testing
