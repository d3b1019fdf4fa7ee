#pragma once

// Reading the many date-time and duration texts the sources produce
// (PowerShell output, the event log, task XML, INI files) into local
// date-times and durations.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"

namespace planwarte::util {

// A local date-time read from text, or nullopt.
//
// The text is trimmed of ASCII white space. Empty text and text starting with
// "0001-01-01" or "1899-12-30" (how Windows and the sources' date types write
// "no date") give nullopt. A final "Z" stands for "+00:00".
//
// First read as a forgiving ISO 8601 date-time: YYYY-MM-DD, YYYYMMDD or an
// ISO week date (YYYY-Www[-D], YYYYWww[D]); optionally any one character
// (a digit or a non-ASCII letter too) and a time HH, HH:MM, HH:MM:SS, HHMM or
// HHMMSS, hours 0..23, with a fraction after "." or "," (digits past the
// sixth cut off) and a UTC offset ±HH[:MM[:SS[.ffffff]]] of less than a day.
// A date alone is midnight.
//
// Failing that: "D.M.YYYY H:M:S" (one or two digits per field except the
// year, any white space between date and time), "D.M.YYYY" and the fourteen
// digits YYYYMMDDHHMMSS. Every field is range-checked.
//
// A time with an offset is converted to this computer's local time; one
// without is taken as local time already. Microseconds are kept.
OptionalDateTime parse_datetime(std::string_view text);

// A date-time text as written: its wall-clock time and, when the text names
// one, its UTC offset ("Z" is +00:00). Read by the rules of parse_datetime
// and present exactly when parse_datetime gives a value.
struct WrittenDateTime {
    LocalDateTime wall;
    std::optional<Microseconds> offset;

    // The instant the text names: exact with an offset; without one the
    // wall-clock time is this computer's local time (see local_to_utc).
    Instant instant() const;
    // This computer's local time of it: what parse_datetime gives.
    LocalDateTime local() const;
};
std::optional<WrittenDateTime> parse_written_datetime(std::string_view text);

// The UTC instant of a date-time text (WrittenDateTime::instant), or nullopt
// where parse_datetime gives nullopt. Elapsed time between two texts is the
// difference of their instants.
std::optional<Instant> parse_instant(std::string_view text);

// As above for a JSON value: null, false, 0 and the empty text give nullopt,
// a text is read as above, any other value is read in its text form
// (value_text: 20240501 reads as "20240501", true as "True").
OptionalDateTime parse_datetime(const Json& value);

// Text arguments pick the text form, not the JSON one.
inline OptionalDateTime parse_datetime(const std::string& text) {
    return parse_datetime(std::string_view{text});
}
inline OptionalDateTime parse_datetime(const char* text) {
    return parse_datetime(std::string_view{text});
}

// An ISO 8601 duration of days, hours, minutes and seconds, or nullopt.
//
// The whole text, in any letter case, must be "P", optionally a number and
// "D", then optionally "T" with, each optional and in this order, a number
// and "H", "M", "S". A number is digits with an optional "." and more digits.
// Years, months, weeks, signs, a decimal comma, white space or anything else
// give nullopt, and so does empty text or a value too large to hold.
// "P" and "PT" alone give zero. Fractions are kept to the microsecond,
// rounded half to even.
std::optional<std::chrono::microseconds> parse_iso_duration(std::string_view text);

// As above; nullopt for an absent text.
std::optional<std::chrono::microseconds> parse_iso_duration(
    const std::optional<std::string>& text);

inline std::optional<std::chrono::microseconds> parse_iso_duration(const std::string& text) {
    return parse_iso_duration(std::string_view{text});
}
inline std::optional<std::chrono::microseconds> parse_iso_duration(const char* text) {
    return parse_iso_duration(std::string_view{text});
}

}  // namespace planwarte::util
