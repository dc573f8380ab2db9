// The text records the device keeps about its making and its calibration:
// a header line, then the lines every record carries (time of test,
// library, program, jig and firmware versions), built with bounded appends.
#pragma once

#include "sequencer/test_context.h"

#include <cstddef>
#include <cstdint>

// seconds since 1970 UTC as the 24 characters "Sat Dec  5 07:03:09 2026".
constexpr std::size_t kUtcTextSize = 25;
void formatUtcTime(std::int64_t seconds, char (&out)[kUtcTextSize]);

// What a record says of the moment it is made: the device library's
// version (0 when it cannot be read) and the time.
struct RecordStamp {
    double libraryVersion;
    std::int64_t now;  // seconds since 1970 UTC
};
RecordStamp stampRecord();

// Appends the common lines to record[size]: the time line ends in a bare
// line feed, the others in "\r\n".
void appendCommonLines(char* record, std::size_t size, const TestContext& context, const RecordStamp& stamp);
