// The machine's one-minute load average, which every bench prints beside
// its figures: a busy machine makes them worth less. -1 when unknown.
#pragma once

#include <cstdio>

inline double loadAverage() {
    double load = -1.0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = -1.0;
        std::fclose(file);
    }
    return load;
}
