/*
 * Builds the lines shared by the device's make and calibration records. The timestamp is formatted
 * from seconds since the epoch by an integer civil-date conversion. The library version is read
 * from the device library, and the program, jig, firmware and bootstrap values come from the test
 * context. Each line is appended as label, number and line end.
 */
#include "calibration/device_records.h"

#include "platform/clock.h"
#include "sequencer/test_plan.h"
#include "sequencer/text.h"

#include "DaqoraM.h"

namespace {

constexpr const char* kWeekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // 1970-01-01 was a Thursday
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct CivilDate {
    std::int64_t year;
    int month;  // 1 to 12
    int day;
};

// The proleptic Gregorian date of a day count since 1970-01-01.
CivilDate civilFromDays(std::int64_t days) {
    // Shifts the count so that each computed year begins in March and its leap day falls last.
    // Eras are 400 years (146097 days), and the negative branch makes the division round down.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // from March
    const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // Example: days 0 gives era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and monthIndex
    // 10, so month 1 and day 1. One year is added because January and February belong to the
    // March-based year before.
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// label, the number as it is formatted, then "\r\n".
void appendLine(char* record, std::size_t size, const char* label, const char* number) {
    text::appendInto(record, size, label);
    text::appendInto(record, size, number);
    text::appendInto(record, size, "\r\n");
}

void appendVersionLine(char* record, std::size_t size, const char* label, double version) {
    char number[text::kScratchSize];
    // Four decimal places, so version 1.5 is written as 1.5000.
    text::format(number, "%0.04f", version);
    appendLine(record, size, label, number);
}

void appendIntegerLine(char* record, std::size_t size, const char* label, int value) {
    char number[text::kScratchSize];
    text::format(number, "%i", value);
    appendLine(record, size, label, number);
}

}  // namespace

void formatUtcTime(std::int64_t seconds, char (&out)[kUtcTextSize]) {
    // Division truncates toward zero, so a negative time borrows a day: seconds -1 gives days -1
    // and secondOfDay 86399, printed as 23:59:59.
    std::int64_t days = seconds / 86400;
    std::int64_t secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    const CivilDate date = civilFromDays(days);
    // The double modulo keeps the index in 0 to 6 for negative days; days -1 gives 6, the weekday
    // before index 0's.
    const auto weekday = static_cast<std::size_t>(((days % 7) + 7) % 7);
    text::format(out, "%s %s %2d %02d:%02d:%02d %lld", kWeekdays[weekday], kMonths[date.month - 1], date.day,
                 static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                 static_cast<int>(secondOfDay % 60), static_cast<long long>(date.year));
}

RecordStamp stampRecord() {
    RecordStamp stamp{0.0, platform::calendarSeconds()};
    DQM_ReadLibraryConfigS("DQM_LIBRARY_VERSION", &stamp.libraryVersion);  // a failure leaves 0.0
    return stamp;
}

void appendCommonLines(char* record, std::size_t size, const TestContext& context, const RecordStamp& stamp) {
    char time[kUtcTextSize];
    formatUtcTime(stamp.now, time);
    text::appendInto(record, size, "  Time of test (UTC): ");
    text::appendInto(record, size, time);
    text::appendInto(record, size, "\n");
    appendVersionLine(record, size, "  DQM Version: ", stamp.libraryVersion);
    appendVersionLine(record, size, "  DQTestZ6 Version: ", kProgramVersion);
    appendIntegerLine(record, size, "  Jig type: ", context.jigType);
    appendIntegerLine(record, size, "  Jig code: ", context.jigCode);
    appendVersionLine(record, size, "  Firmware Version: ", context.firmwareVersion);
    appendVersionLine(record, size, "  Bootstrap Version: ", context.bootstrapVersion);
}
