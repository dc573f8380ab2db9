// What a fuzz target asserts: a property that does not hold stops the run
// with the place and what was seen, so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, ...)                                                         \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: property failed: %s\n  ", __FILE__, __LINE__,   \
                         #condition);                                                      \
            std::fprintf(stderr, "" __VA_ARGS__);                                          \
            std::fprintf(stderr, "\n");                                                    \
            std::abort();                                                                  \
        }                                                                                  \
    } while (false)
