#include "planwarte/util/datetime_parse.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "planwarte/util/text.hpp"

namespace planwarte::util {

namespace chr = std::chrono;

namespace {

constexpr std::int64_t US_PER_SECOND = 1'000'000;
constexpr std::int64_t US_PER_DAY = 86'400 * US_PER_SECOND;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The ISO reader decides several things by looking at the byte after a field,
// and "the end of the text" must read as a byte that is nothing else: 0, as the
// terminator of a C string would.
struct Bytes {
    std::string_view text;

    unsigned char operator[](std::size_t pos) const {
        return pos < text.size() ? static_cast<unsigned char>(text[pos]) : 0;
    }
    std::size_t size() const { return text.size(); }

    // `count` digits from `pos` as a number; nullopt when one is not a digit.
    std::optional<int> digits(std::size_t pos, std::size_t count) const {
        int value = 0;
        for (std::size_t i = pos; i < pos + count; ++i) {
            if (!is_digit((*this)[i])) {
                return std::nullopt;
            }
            value = value * 10 + ((*this)[i] - '0');
        }
        return value;
    }
};

struct DateFields {
    int year = 0;
    int month = 0;
    int day = 0;
};

struct TimeFields {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
};

// Where the date ends and the separator stands. The date forms differ in
// length (7, 8 or 10 bytes) and the separator may be any character, a digit
// included, so the position is worked out from the shape of the date.
std::optional<std::size_t> find_separator(const Bytes& b) {
    const std::size_t len = b.size();
    if (len == 7) {
        return 7;
    }
    if (b[4] == '-') {
        if (b[5] != 'W') {
            return 10;  // YYYY-MM-DD
        }
        if (len > 8 && b[8] == '-') {
            if (len == 9) {
                return std::nullopt;  // "YYYY-Www-" with nothing after it
            }
            // "YYYY-Www-" then two digits: more likely a hyphen separator and
            // an hour than a weekday digit followed by a digit separator.
            return (len > 10 && is_digit(b[10])) ? 8 : 10;
        }
        return 8;  // YYYY-Www
    }
    if (b[4] == 'W') {
        // YYYYWww or YYYYWwwD: count the digits after the week. With an even
        // end the weekday is absent and the separator is itself a digit.
        std::size_t idx = 7;
        while (idx < len && is_digit(b[idx])) {
            ++idx;
        }
        if (idx < 9) {
            return idx;
        }
        return idx % 2 == 0 ? 7 : 8;
    }
    return 8;  // YYYYMMDD
}

// Monday of ISO week 1 is the Monday of the week holding 4 January.
std::optional<DateFields> iso_week_date(int year, int week, int weekday) {
    const chr::year_month_day jan1{chr::year{year}, chr::January, chr::day{1}};
    const chr::weekday first{chr::sys_days{jan1}};
    // Only years that start on a Thursday, and leap years that start on a
    // Wednesday, reach into a 53rd week.
    const bool has_week_53 =
        first == chr::Thursday || (first == chr::Wednesday && jan1.year().is_leap());
    if (week < 1 || week > 53 || (week == 53 && !has_week_53) || weekday < 1 || weekday > 7) {
        return std::nullopt;
    }
    const chr::sys_days jan4{chr::year{year} / chr::January / 4};
    const chr::sys_days week1_monday = jan4 - (chr::weekday{jan4} - chr::Monday);
    const chr::year_month_day date{week1_monday + chr::days{(week - 1) * 7 + weekday - 1}};
    return DateFields{static_cast<int>(date.year()),
                      static_cast<int>(static_cast<unsigned>(date.month())),
                      static_cast<int>(static_cast<unsigned>(date.day()))};
}

// The date up to `date_len` bytes. Plain dates are range-checked later
// together with the time.
std::optional<DateFields> parse_date(const Bytes& b, std::size_t date_len) {
    DateFields date;
    const auto year = b.digits(0, 4);
    if (!year) {
        return std::nullopt;
    }
    date.year = *year;
    std::size_t p = 4;
    const bool uses_separator = b[p] == '-';
    if (uses_separator) {
        ++p;
    }
    if (b[p] == 'W') {
        const auto week = b.digits(p + 1, 2);
        if (!week) {
            return std::nullopt;
        }
        p += 3;
        int weekday = 1;  // a week alone means its Monday
        if (p < date_len) {
            if (uses_separator && b[p++] != '-') {
                return std::nullopt;
            }
            const auto day = b.digits(p, 1);
            if (!day) {
                return std::nullopt;
            }
            weekday = *day;
        }
        return iso_week_date(date.year, *week, weekday);
    }
    const auto month = b.digits(p, 2);
    p += 2;
    if (!month || (uses_separator && b[p++] != '-')) {
        return std::nullopt;
    }
    const auto day = b.digits(p, 2);
    if (!day) {
        return std::nullopt;
    }
    date.month = *month;
    date.day = *day;
    return date;
}

// Reads [HH[:?MM[:?SS]]][(.|,)fraction] from `start` up to `end`. Colons are
// all or nothing, decided after the hour; a fraction mark may follow any
// field. Returns -1 for text that cannot be read, 1 when something other than
// the end of the whole text follows (an offset, or garbage the caller
// rejects), 0 when the text ends there.
int parse_clock(const Bytes& b, std::size_t start, std::size_t end, TimeFields& out) {
    out = TimeFields{};
    std::array<int*, 3> fields = {&out.hour, &out.minute, &out.second};
    std::size_t p = start;
    bool has_colons = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto value = b.digits(p, 2);
        if (!value) {
            return -1;
        }
        *fields[i] = *value;
        p += 2;
        const unsigned char c = b[p++];
        if (i == 0) {
            has_colons = c == ':';
        }
        if (p >= end) {
            return c != 0 ? 1 : 0;
        }
        if (has_colons && c == ':') {
            continue;
        }
        if (c == '.' || c == ',') {
            break;
        }
        if (has_colons) {
            return -1;
        }
        --p;  // no colons: that byte already belongs to the next field
    }
    // Up to six fraction digits count; later ones are skipped unread.
    const std::size_t count = std::min<std::size_t>(end - p, 6);
    const auto fraction = b.digits(p, count);
    if (!fraction) {
        return -1;
    }
    out.microsecond = *fraction;
    for (std::size_t i = count; i < 6; ++i) {
        out.microsecond *= 10;
    }
    p += count;
    while (is_digit(b[p])) {
        ++p;
    }
    return b[p] != 0 ? 1 : 0;
}

struct ClockWithOffset {
    TimeFields clock;
    std::optional<std::int64_t> offset_us;
};

// The time after the separator: a clock, then "Z" or a signed offset.
std::optional<ClockWithOffset> parse_time(const Bytes& b, std::size_t start) {
    const std::size_t end = b.size();
    if (start >= end) {
        return std::nullopt;
    }
    std::size_t zone = start;
    while (zone < end && b[zone] != 'Z' && b[zone] != '+' && b[zone] != '-') {
        ++zone;
    }
    ClockWithOffset result;
    const int rv = parse_clock(b, start, zone, result.clock);
    if (rv < 0 || (zone == end && rv == 1)) {
        return std::nullopt;
    }
    if (zone == end) {
        return result;
    }
    if (b[zone] == 'Z') {
        if (b[zone + 1] != 0) {
            return std::nullopt;
        }
        result.offset_us = 0;
        return result;
    }
    const std::int64_t sign = b[zone] == '-' ? -1 : 1;
    TimeFields offset;
    if (parse_clock(b, zone + 1, end, offset) != 0) {
        return std::nullopt;
    }
    // The offset's fields have no ranges of their own ("+05:99" is 6:39);
    // only the total must stay within a day. A zero offset counts whole
    // seconds only: a fraction on its own is dropped, not applied.
    const std::int64_t seconds = offset.hour * 3600 + offset.minute * 60 + offset.second;
    const std::int64_t total = sign * (seconds * US_PER_SECOND + offset.microsecond);
    if (seconds == 0) {
        result.offset_us = 0;
    } else if (total <= -US_PER_DAY || total >= US_PER_DAY) {
        return std::nullopt;
    } else {
        result.offset_us = total;
    }
    return result;
}

std::size_t lead_byte_width(unsigned char lead) {
    if ((lead & 0x80) == 0) return 1;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF0) == 0xF0) return 4;
    return 2;
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

struct DateTimeWithOffset {
    LocalDateTime wall;
    std::optional<std::int64_t> offset_us;
};

std::optional<DateTimeWithOffset> parse_iso(std::string_view text) {
    if (code_point_count(text) < 7) {
        return std::nullopt;  // no date form is shorter
    }
    const Bytes b{text};
    const auto separator = find_separator(b);
    if (!separator) {
        return std::nullopt;
    }
    const auto date = parse_date(b, *separator);
    if (!date) {
        return std::nullopt;
    }
    ClockWithOffset time;
    if (b.size() > *separator) {
        // The separator is one character, which in UTF-8 may be several bytes.
        const auto parsed = parse_time(b, *separator + lead_byte_width(b[*separator]));
        if (!parsed) {
            return std::nullopt;
        }
        time = *parsed;
    }
    const auto wall = make_datetime(date->year, date->month, date->day, time.clock.hour,
                                    time.clock.minute, time.clock.second, time.clock.microsecond);
    if (!wall) {
        return std::nullopt;
    }
    return DateTimeWithOffset{*wall, time.offset_us};
}

// One or two digits at `pos`, taking the second whenever there is one.
std::optional<int> small_field(std::string_view text, std::size_t& pos, int low, int high) {
    const Bytes b{text};
    if (!is_digit(b[pos])) {
        return std::nullopt;
    }
    int value = b[pos++] - '0';
    if (is_digit(b[pos])) {
        value = value * 10 + (b[pos++] - '0');
    }
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// "D.M.YYYY" and, when `with_time`, white space and "H:M:S" after it; the
// whole text must be used.
OptionalDateTime parse_german(std::string_view text, bool with_time) {
    std::size_t pos = 0;
    const auto day = small_field(text, pos, 1, 31);
    if (!day || !expect(text, pos, '.')) return std::nullopt;
    const auto month = small_field(text, pos, 1, 12);
    if (!month || !expect(text, pos, '.')) return std::nullopt;
    const auto year = Bytes{text}.digits(pos, 4);
    if (!year) return std::nullopt;
    pos += 4;
    TimeFields time;
    if (with_time) {
        const std::size_t blank = pos;
        while (pos < text.size() && is_space(static_cast<unsigned char>(text[pos]))) ++pos;
        if (pos == blank) return std::nullopt;
        const auto hour = small_field(text, pos, 0, 23);
        if (!hour || !expect(text, pos, ':')) return std::nullopt;
        const auto minute = small_field(text, pos, 0, 59);
        if (!minute || !expect(text, pos, ':')) return std::nullopt;
        const auto second = small_field(text, pos, 0, 59);
        if (!second) return std::nullopt;
        time = TimeFields{*hour, *minute, *second, 0};
    }
    if (pos != text.size()) return std::nullopt;
    return make_datetime(*year, *month, *day, time.hour, time.minute, time.second);
}

// YYYYMMDDHHMMSS, exactly fourteen digits.
OptionalDateTime parse_compact(std::string_view text) {
    const Bytes b{text};
    if (text.size() != 14) return std::nullopt;
    const auto year = b.digits(0, 4);
    const auto month = b.digits(4, 2);
    const auto day = b.digits(6, 2);
    const auto hour = b.digits(8, 2);
    const auto minute = b.digits(10, 2);
    const auto second = b.digits(12, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    return make_datetime(*year, *month, *day, *hour, *minute, *second);
}

bool within_years(LocalDateTime value) {
    const auto year = static_cast<int>(chr::year_month_day{chr::floor<chr::days>(value)}.year());
    return year >= 1 && year <= 9999;
}

}  // namespace

namespace {

// A text read: as written, and as this computer's local time.
struct ReadDateTime {
    WrittenDateTime written;
    LocalDateTime local;
};

std::optional<ReadDateTime> read_datetime(std::string_view text) {
    text = trim(text);
    if (text.empty() || text.starts_with("0001-01-01") || text.starts_with("1899-12-30")) {
        return std::nullopt;
    }
    std::string normalized{text};
    if (normalized.back() == 'Z') {
        normalized.replace(normalized.size() - 1, 1, "+00:00");
    }
    if (const auto iso = parse_iso(normalized)) {
        if (!iso->offset_us) {
            return ReadDateTime{{iso->wall, std::nullopt}, iso->wall};
        }
        const Microseconds offset{*iso->offset_us};
        const Instant instant{iso->wall.time_since_epoch() - offset};
        const LocalDateTime local = utc_to_local(instant);
        // Outside years 1..9999, in UTC or here, the value is not a date-time
        // this program can show or store.
        if (!within_years(LocalDateTime{instant.time_since_epoch()}) || !within_years(local)) {
            return std::nullopt;
        }
        return ReadDateTime{{iso->wall, offset}, local};
    }
    for (const bool with_time : {true, false}) {
        if (const auto value = parse_german(normalized, with_time)) {
            return ReadDateTime{{*value, std::nullopt}, *value};
        }
    }
    if (const auto value = parse_compact(normalized)) {
        return ReadDateTime{{*value, std::nullopt}, *value};
    }
    return std::nullopt;
}

}  // namespace

Instant WrittenDateTime::instant() const {
    return offset ? Instant{wall.time_since_epoch() - *offset} : local_to_utc(wall);
}

LocalDateTime WrittenDateTime::local() const {
    return offset ? utc_to_local(instant()) : wall;
}

OptionalDateTime parse_datetime(std::string_view text) {
    const auto read = read_datetime(text);
    return read ? std::optional{read->local} : std::nullopt;
}

std::optional<WrittenDateTime> parse_written_datetime(std::string_view text) {
    const auto read = read_datetime(text);
    return read ? std::optional{read->written} : std::nullopt;
}

std::optional<Instant> parse_instant(std::string_view text) {
    const auto read = read_datetime(text);
    return read ? std::optional{read->written.instant()} : std::nullopt;
}

OptionalDateTime parse_datetime(const Json& value) {
    if (value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
        (value.is_number() && value.get<double>() == 0.0)) {
        return std::nullopt;
    }
    const std::string text = value_text(value);
    return parse_datetime(std::string_view{text});
}

namespace {

// Exact integer arithmetic wide enough for any duration text before the
// range check; a GCC and Clang extension, hence the marker for -Wpedantic.
__extension__ typedef __int128 Int128;

struct DecimalNumber {
    std::string_view whole;
    std::string_view fraction;  // empty when there is no decimal point
};

// Digits with an optional "." and more digits, then `unit` in any letter
// case. Leaves `pos` alone when that is not what stands there.
std::optional<DecimalNumber> read_component(std::string_view text, std::size_t& pos, char unit) {
    const Bytes b{text};
    std::size_t p = pos;
    while (is_digit(b[p])) ++p;
    if (p == pos) return std::nullopt;
    DecimalNumber number{text.substr(pos, p - pos), {}};
    if (b[p] == '.' && is_digit(b[p + 1])) {
        const std::size_t start = ++p;
        while (is_digit(b[p])) ++p;
        number.fraction = text.substr(start, p - start);
    }
    if ((b[p] | 0x20) != (unit | 0x20)) return std::nullopt;
    pos = p + 1;
    return number;
}

// A duration as a whole number of microseconds plus the exact decimal digits
// of the part below a microsecond. Decimal digits rather than a double, so
// that "PT0.0000005S" is exactly half a microsecond and rounds as such.
struct ExactMicroseconds {
    Int128 whole = 0;
    std::vector<int> below;  // decimal digits after the microsecond point

    // Adds number × unit; false when the whole part grows beyond any duration
    // this program can hold.
    bool add(const DecimalNumber& number, std::int64_t unit_us) {
        constexpr Int128 LIMIT = static_cast<Int128>(1) << 100;
        Int128 value = 0;
        for (const char c : number.whole) {
            value = value * 10 + (c - '0');
            if (value > LIMIT / unit_us) return false;
        }
        whole += value * unit_us;
        // unit × 0.f1f2...fn by long multiplication from the last digit: each
        // step leaves one digit below the microsecond and carries the rest.
        std::vector<int> digits(number.fraction.size());
        Int128 carry = 0;
        for (std::size_t i = digits.size(); i-- > 0;) {
            const Int128 step = (number.fraction[i] - '0') * static_cast<Int128>(unit_us) + carry;
            digits[i] = static_cast<int>(step % 10);
            carry = step / 10;
        }
        whole += carry;
        if (below.size() < digits.size()) below.resize(digits.size(), 0);
        int sum_carry = 0;
        for (std::size_t i = below.size(); i-- > 0;) {
            const int sum = below[i] + (i < digits.size() ? digits[i] : 0) + sum_carry;
            below[i] = sum % 10;
            sum_carry = sum / 10;
        }
        whole += sum_carry;
        return whole <= LIMIT;
    }

    // Rounded to the microsecond, half to even.
    Int128 rounded() const {
        if (below.empty() || below[0] < 5) return whole;
        if (below[0] > 5) return whole + 1;
        for (std::size_t i = 1; i < below.size(); ++i) {
            if (below[i] != 0) return whole + 1;
        }
        return whole % 2 == 0 ? whole : whole + 1;
    }
};

}  // namespace

std::optional<chr::microseconds> parse_iso_duration(std::string_view text) {
    if (text.empty() || (text[0] | 0x20) != 'p') {
        return std::nullopt;
    }
    struct Part {
        char unit;
        std::int64_t unit_us;
    };
    constexpr Part DAY{'D', US_PER_DAY};
    constexpr std::array<Part, 3> CLOCK = {
        Part{'H', 3600 * US_PER_SECOND}, Part{'M', 60 * US_PER_SECOND}, Part{'S', US_PER_SECOND}};

    ExactMicroseconds total;
    std::size_t pos = 1;
    if (const auto days = read_component(text, pos, DAY.unit)) {
        if (!total.add(*days, DAY.unit_us)) return std::nullopt;
    }
    if (pos < text.size() && (text[pos] | 0x20) == 't') {
        ++pos;
        for (const Part& part : CLOCK) {
            if (const auto number = read_component(text, pos, part.unit)) {
                if (!total.add(*number, part.unit_us)) return std::nullopt;
            }
        }
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    const Int128 result = total.rounded();
    if (result > std::numeric_limits<chr::microseconds::rep>::max()) {
        return std::nullopt;
    }
    return chr::microseconds{static_cast<chr::microseconds::rep>(result)};
}

std::optional<chr::microseconds> parse_iso_duration(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return parse_iso_duration(std::string_view{*text});
}

}  // namespace planwarte::util
