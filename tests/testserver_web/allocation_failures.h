// Memory that runs out on demand, for the program that links this file: it
// replaces the global operator new and delete. Allocations by every thread
// but the one that armed it are counted; from the nth on, a given number of
// them (or all, until disarmed) throw std::bad_alloc, as a full heap or an
// address-space limit would.
#pragma once

#include <cstdint>

namespace allocation_failures {

inline constexpr std::int64_t kEveryOne = -1;

// Counts from 0 again; the calling thread is left alone from now on.
void arm(std::uint64_t nth, std::int64_t failures);
void countOnly();  // arm without failures
void disarm();
std::uint64_t counted();  // allocations since arming
std::uint64_t failed();

}  // namespace allocation_failures
