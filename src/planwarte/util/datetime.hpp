#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace planwarte::util {

// A local wall-clock time without offset, to the microsecond. Arithmetic is
// civil: a day is always 24 hours, whatever the clocks do that night.
using Microseconds = std::chrono::microseconds;
using LocalDateTime = std::chrono::local_time<Microseconds>;
using OptionalDateTime = std::optional<LocalDateTime>;

// The broken-down form of a LocalDateTime.
struct CivilFields {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
};

// Builds a date-time from civil fields; nullopt when a field is out of range
// (month 13, 30 February, hour 24, ...). Years 1 to 9999.
OptionalDateTime make_datetime(int year, int month, int day, int hour = 0, int minute = 0,
                               int second = 0, int microsecond = 0);

// Splits a date-time into its civil fields.
CivilFields civil_fields(LocalDateTime value);

// Midnight of the same day.
LocalDateTime start_of_day(LocalDateTime value);

// The value with its fraction of a second removed (truncated, not rounded).
LocalDateTime truncate_to_seconds(LocalDateTime value);

// "2024-05-01T07:30:00": whole seconds, "T" separator, no offset.
std::string format_iso(LocalDateTime value);

// format_iso, or the empty text when there is no value.
std::string iso_or_empty(const OptionalDateTime& value);

// Reads the strict whole-second-or-finer ISO form that the program writes
// itself ("YYYY-MM-DDTHH:MM:SS" with an optional fraction). Anything else,
// including an offset, gives nullopt.
OptionalDateTime parse_iso_local(std::string_view text);

// The wall-clock time of this computer now, to the microsecond.
LocalDateTime now_local();

// The local wall-clock time of a UTC instant, through the operating system's
// time-zone rules.
LocalDateTime utc_to_local(std::chrono::sys_time<Microseconds> instant);

}  // namespace planwarte::util
