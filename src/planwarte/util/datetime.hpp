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
// A point on the UTC time line, to the microsecond. Elapsed time (durations,
// repetitions, "seconds from now") is measured between instants, never
// between wall-clock times, so that clock changes neither add nor remove an
// hour.
using Instant = std::chrono::sys_time<Microseconds>;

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

// Appends format_iso(value) to `out`, without a text of its own.
void append_iso(std::string& out, LocalDateTime value);

// format_iso, or the empty text when there is no value.
std::string iso_or_empty(const OptionalDateTime& value);

// Reads the strict whole-second-or-finer ISO form that the program writes
// itself ("YYYY-MM-DDTHH:MM:SS" with an optional fraction). Anything else,
// including an offset, gives nullopt.
OptionalDateTime parse_iso_local(std::string_view text);

// The wall-clock time of this computer now, to the microsecond.
LocalDateTime now_local();

// Now on the UTC time line, to the microsecond.
Instant now_utc();

// The local wall-clock time of a UTC instant, through the operating system's
// time-zone rules.
LocalDateTime utc_to_local(Instant instant);

// The UTC instant of a local wall-clock time, through the operating system's
// time-zone rules. A time in the doubled hour of an autumn change is the
// first of its two instants. A time that the spring change skips is read
// with the offset in force before the gap, so that it shows as the same
// wall-clock time moved forward by the gap's length (02:30 becomes 03:30),
// as Windows starts such a run.
Instant local_to_utc(LocalDateTime local);

// The same conversions for a calculation that converts many nearby times
// (thousands of runs of one task): each offset the system reports is kept
// together with the stretch of time in which it holds, so most conversions cost an
// addition. Keep one object per calculation: it does not notice a change of
// the time zone (TZ) while it lives.
class LocalZone {
public:
    LocalDateTime to_local(Instant instant);
    Instant to_utc(LocalDateTime local);

    // Offset of local time from UTC at `instant`, in seconds east of UTC.
    std::int64_t offset_seconds(std::chrono::sys_seconds instant);

private:
    // One stretch of time with one offset: [from, until).
    struct Span {
        std::chrono::sys_seconds from;
        std::chrono::sys_seconds until;
        std::int64_t offset = 0;
    };
    Span find_span(std::chrono::sys_seconds instant) const;

    // The two most recent spans (empty ones at first): a calculation near a
    // clock change goes back and forth between the offsets on both sides.
    Span spans_[2] = {};
    int newest_ = 0;
};

}  // namespace planwarte::util
