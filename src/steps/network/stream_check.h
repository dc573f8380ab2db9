// The Ethernet test's link check: a short stream of four analog inputs over
// the new connection, one scan of each read held against the DAC loop-back
// windows.
#pragma once

#include "sequencer/text.h"

#include <cstdint>

// Results besides the library's own codes (from the final stream stop).
constexpr std::int32_t kStreamGood = 0;
constexpr std::int32_t kStreamLibraryError = 4;  // 1 to 3: the checked value that was out of its window
// The library's answer to a start while a stream still runs; it carries on.
constexpr std::int32_t kStreamAlreadyRunning = 203;

// Streams on handle and writes what it found into message. Returns 0, the
// check result of the first bad value, kStreamLibraryError, or the final
// stream stop's result. A bad value or a failed read returns with the stream
// still running.
std::int32_t streamCheck(std::int32_t handle, char (&message)[text::kDetailsSize]);
