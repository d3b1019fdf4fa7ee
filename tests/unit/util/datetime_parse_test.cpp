/*
 * Checks the reading of date-times and ISO durations from text and JSON, mostly through tables of
 * inputs and expected values. Texts with an offset name an instant and are expected in local time,
 * while texts without one are taken as local already. Expected values come from at() for fixed
 * wall-clock times and from local_of_utc() where the zone of the computer matters. Tests that need
 * a certain zone set it with ScopedTimeZone after checking that the system knows it.
 */
#include "planwarte/util/datetime_parse.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "support/test_support.hpp"

namespace planwarte::util {
namespace {

namespace chr = std::chrono;

// The result of make_datetime is unwrapped without a check, so pass only fields that form a real
// date and time.
LocalDateTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                 int microsecond = 0) {
    return make_datetime(year, month, day, hour, minute, second, microsecond).value();
}

// This computer's wall-clock time for a UTC instant given by its fields, so
// that expectations hold in whatever time zone the tests run.
LocalDateTime local_of_utc(int year, int month, int day, int hour, int minute, int second = 0,
                           int microsecond = 0) {
    // The fields are meant as UTC although the type says local. The next line takes the same count
    // since the epoch as system time, and only then does the conversion shift it.
    const LocalDateTime utc = at(year, month, day, hour, minute, second, microsecond);
    return utc_to_local(chr::sys_time<Microseconds>{utc.time_since_epoch()});
}

struct DateTimeCase {
    const char* text;
    OptionalDateTime expected;
};

// The quotes in the trace make empty and blank texts visible in a failure message. The explicit
// string_view picks the overload for text, since parse_datetime also takes JSON values.
void expect_cases(const std::initializer_list<DateTimeCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(parse_datetime(std::string_view{c.text}), c.expected);
    }
}

// The offset is subtracted to get UTC: 07:30 at +02:00 is 05:30, and at +02:00:30 it is 05:29:30.
// The subtraction may cross a day or year, as 00:30 at +01:00 on New Year's Day falls on 31
// December in UTC.
TEST(ParseDatetime, ConvertsTimesWithAnOffsetToLocalTime) {
    expect_cases({
        {"2024-05-01T07:30:00.1234567+02:00", local_of_utc(2024, 5, 1, 5, 30, 0, 123456)},
        {"2024-05-01T05:30:00Z", local_of_utc(2024, 5, 1, 5, 30)},
        {"2024-05-01T05:30:00.123456Z", local_of_utc(2024, 5, 1, 5, 30, 0, 123456)},
        {"2024-05-01T01:30-04:00", local_of_utc(2024, 5, 1, 5, 30)},
        {"20240501T0730+0200", local_of_utc(2024, 5, 1, 5, 30)},
        {"2024-05-01T07:30+02", local_of_utc(2024, 5, 1, 5, 30)},
        {"2024-05-01T07:30:00+02:00:30", local_of_utc(2024, 5, 1, 5, 29, 30)},
        {"2024-05-01T07:30:00+02:00:00.5", local_of_utc(2024, 5, 1, 5, 29, 59, 500000)},
        {"2024-01-01T00:30:00+01:00", local_of_utc(2023, 12, 31, 23, 30)},
        // A fraction alone does not make an offset: this is plain UTC.
        {"2024-05-01T07:30:00+00:00:00.5", local_of_utc(2024, 5, 1, 7, 30)},
        {"2020-12-19T07:00:22.263Z", local_of_utc(2020, 12, 19, 7, 0, 22, 263000)},
    });
}

// No zone conversion takes place here. Parts left out count as zero, so a date alone means
// midnight. Date and time may each be written with or without their separators, and white space
// around the text is dropped.
TEST(ParseDatetime, TakesTimesWithoutOffsetAsLocalTime) {
    expect_cases({
        {"2024-05-01", at(2024, 5, 1)},
        {"20240501", at(2024, 5, 1)},
        {"2024-05-01T07:30:00", at(2024, 5, 1, 7, 30)},
        {"2024-05-01T07", at(2024, 5, 1, 7)},
        {"2024-05-01T07:30", at(2024, 5, 1, 7, 30)},
        {"2024-05-01T073015", at(2024, 5, 1, 7, 30, 15)},
        {"20240501T0730", at(2024, 5, 1, 7, 30)},
        {"20240501T073015", at(2024, 5, 1, 7, 30, 15)},
        {"  2024-05-01T07:30:00\r\n", at(2024, 5, 1, 7, 30)},
    });
}

// One character counts, not one byte, so a two-byte letter passes. In 20240501107:30 the first
// eight digits are the date, the 1 separates, and 07:30 is the time. In 2024W01310:00 the 3 is the
// separator and not a weekday, as otherwise only 0:00 would be left for the time. The literal with
// the two-byte letter is split because a hex escape would swallow the digits after it.
TEST(ParseDatetime, AcceptsAnySingleSeparatorCharacter) {
    expect_cases({
        {"2024-05-01 07:30", at(2024, 5, 1, 7, 30)},
        {"2024-05-01_07:30", at(2024, 5, 1, 7, 30)},
        {"2024-05-01t07:30", at(2024, 5, 1, 7, 30)},
        {"2024-05-01\xC3\xBC" "07:30", at(2024, 5, 1, 7, 30)},  // a two-byte character
        {"20240501107:30", at(2024, 5, 1, 7, 30)},               // even a digit
        {"2024W01310:00", at(2024, 1, 1, 10, 0)},                // after a week date
        {"2024-05-01  07:30", std::nullopt},                     // two characters
    });
}

// Up to six digits are filled up from the right, so ,25 is 250000 microseconds. Further digits are
// cut, because rounding .9999999 would carry into the next second. A point without digits makes
// the whole text unreadable.
TEST(ParseDatetime, KeepsFractionsToTheMicrosecond) {
    expect_cases({
        {"2024-05-01T07:30:00.5", at(2024, 5, 1, 7, 30, 0, 500000)},
        {"2024-05-01T07:30:00,25", at(2024, 5, 1, 7, 30, 0, 250000)},
        {"2024-05-01T07:30:00.123456", at(2024, 5, 1, 7, 30, 0, 123456)},
        {"2024-05-01T07:30:00.1234567", at(2024, 5, 1, 7, 30, 0, 123456)},
        {"2024-05-01T07:30:00.9999999", at(2024, 5, 1, 7, 30, 0, 999999)},  // cut, not rounded
        {"2024-05-01T07:30:00.", std::nullopt},
    });
}

// Week 1 is the one with 4 January and weeks start on Monday, so a week date can fall into a
// neighbouring calendar year: 2025-W01-1 is 30 December 2024. Without a day the Monday is meant.
// Week 53 is accepted only in years that have one, which 2024 does not.
TEST(ParseDatetime, ReadsIsoWeekDates) {
    expect_cases({
        {"2024-W18-3", at(2024, 5, 1)},
        {"2024W183", at(2024, 5, 1)},
        {"2024-W01", at(2024, 1, 1)},
        {"2024W01", at(2024, 1, 1)},
        {"2025-W01-1", at(2024, 12, 30)},
        {"2020-W53-5", at(2021, 1, 1)},    // 2020 is a leap year starting on Wednesday
        {"2026-W53", at(2026, 12, 28)},    // 2026 starts on Thursday
        {"2024-W18-3T07:30", at(2024, 5, 1, 7, 30)},
        {"2024-W53", std::nullopt},
        {"2024-W00", std::nullopt},
        {"2024-W18-8", std::nullopt},
        {"2024-W18-0", std::nullopt},
    });
}

// The dotted form allows one-digit fields but wants a four-digit year and, if there is a time, its
// seconds. The compact form needs exactly fourteen digits. Thirteen do not slip through as an ISO
// text either: with the ninth digit as separator, 2024050107300 would leave 7300, which is hour
// 73.
TEST(ParseDatetime, ReadsTheGermanAndCompactPatterns) {
    expect_cases({
        {"01.05.2024 07:30:00", at(2024, 5, 1, 7, 30)},
        {"1.5.2024", at(2024, 5, 1)},
        {"20240501073000", at(2024, 5, 1, 7, 30)},
        {"1.5.2024 7:3:9", at(2024, 5, 1, 7, 3, 9)},
        {"01.05.2024 \t 07:30:00", at(2024, 5, 1, 7, 30)},
        {"29.02.2024", at(2024, 2, 29)},
        {"31.12.9999 23:59:59", at(9999, 12, 31, 23, 59, 59)},
        {"01.05.2024 07:30", std::nullopt},       // seconds are required
        {"01.05.202407:30:00", std::nullopt},     // white space is required
        {"01.05.24", std::nullopt},                // four-digit year only
        {"001.05.2024", std::nullopt},
        {"202405010730", std::nullopt},            // twelve digits
        {"2024050107300", std::nullopt},           // thirteen digits
        {"20240501073060", std::nullopt},
        {"20241301073000", std::nullopt},
    });
}

// The dates 1899-12-30 and 0001-01-01 are well formed but stand for "no date" and must give
// nothing. ISO times need two digits per field, a capital Z and an offset below 24 hours, and
// 24:00 is not taken as midnight.
TEST(ParseDatetime, GivesNothingForMissingMarkersAndUnreadableText) {
    expect_cases({
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1899-12-30 00:00:00", std::nullopt},
        {"0001-01-01T00:00:00", std::nullopt},
        {"0001-01-01", std::nullopt},
        {"morgen", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"2024-05-01T25:00", std::nullopt},
        {"2024-05-01T24:00", std::nullopt},
        {"2024-05-01T07:60", std::nullopt},
        {"2024-05-01T07:30:60", std::nullopt},
        {"31.02.2024", std::nullopt},
        {"32.1.2024", std::nullopt},
        {"1.13.2024", std::nullopt},
        {"0.5.2024", std::nullopt},
        {"01.05.2024 24:00:00", std::nullopt},
        {"2024-05-01T", std::nullopt},
        {"2024-05-01T7", std::nullopt},
        {"2024-05-01T07:3", std::nullopt},
        {"2024-05-01T07:3000", std::nullopt},       // colons all or nothing
        {"2024-05-01T07:30:00ZZ", std::nullopt},
        {"2024-05-01T07:30:00z", std::nullopt},
        {"2024-05-01T07:30+24:00", std::nullopt},
        {"2024-05-01T07:30+02:00x", std::nullopt},
        {"2024-0501", std::nullopt},
        {"0000-05-01", std::nullopt},
        {"9999-12-31T23:30-01:00", std::nullopt},  // beyond year 9999 once in UTC
    });
}

// A number is read like its decimal digits, so 20240501 is a date while 42 matches no pattern. An
// array gives nothing, even when its only element is a readable date.
TEST(ParseDatetime, ReadsJsonValues) {
    const struct {
        const char* name;
        Json value;
        OptionalDateTime expected;
    } cases[] = {
        {"null", Json(nullptr), std::nullopt},
        {"false", Json(false), std::nullopt},
        {"true", Json(true), std::nullopt},
        {"zero", Json(0), std::nullopt},
        {"zero float", Json(0.0), std::nullopt},
        {"empty text", Json(""), std::nullopt},
        {"date as number", Json(20240501), at(2024, 5, 1)},
        {"date-time as number", Json(20240501073000), at(2024, 5, 1, 7, 30)},
        {"other number", Json(42), std::nullopt},
        {"text", Json("2024-05-01T07:30:00"), at(2024, 5, 1, 7, 30)},
        {"array", Json::array({"2024-05-01"}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_datetime(c.value), c.expected);
    }
}

using test_support::ScopedTimeZone;

TEST(ParseDatetime, ConvertsToTheWallClockOfAFixedZone) {
    // With an unknown zone name the C library falls back to UTC, and the expected Berlin times
    // would be off by an hour or two.
    if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) {
        GTEST_SKIP() << "no time-zone database on this system";
    }
    const ScopedTimeZone berlin("Europe/Berlin");
    // Berlin is two hours ahead of UTC in summer and one in winter. 07:30 at -04:00 is 11:30 UTC
    // and therefore 13:30 there.
    expect_cases({
        {"2024-05-01T07:30:00.1234567+02:00", at(2024, 5, 1, 7, 30, 0, 123456)},
        {"2024-05-01T05:30:00Z", at(2024, 5, 1, 7, 30)},
        {"2024-01-15T12:00:00Z", at(2024, 1, 15, 13, 0)},        // winter time
        {"2024-05-01T07:30:00-04:00", at(2024, 5, 1, 13, 30)},
        {"2024-05-01T07:30:00", at(2024, 5, 1, 7, 30)},           // already local
    });
}

// The written form keeps the text's own wall-clock time and offset; its
// instant is exact with an offset and read in local time without one.
TEST(ParseWrittenDatetime, KeepsTheWrittenOffsetAndNamesTheInstant) {
    // Unlike the other zone tests, this one fails without the database, so a missing installation
    // cannot go unnoticed.
    if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) {
        FAIL() << "time-zone database (tzdata) missing";
    }
    const ScopedTimeZone berlin("Europe/Berlin");
    // There is no parameter for seconds; the sixth argument is already microseconds.
    const auto utc = [](int year, int month, int day, int hour, int minute, int micro = 0) {
        return Instant{at(year, month, day, hour, minute, 0, micro).time_since_epoch()};
    };
    // On 29 March 2026 Berlin's clocks skip from 02:00 to 03:00. A written 02:30 is taken with the
    // winter offset and names 01:30 UTC, while its local form keeps 02:30. On 25 October 02:30
    // occurs twice, and without an offset the earlier one counts, 00:30 UTC. A written +01:00
    // picks the later one, so 02:10 is 01:10 UTC.
    const struct {
        const char* text;
        LocalDateTime wall;
        std::optional<Microseconds> offset;
        Instant instant;
        LocalDateTime local;
    } cases[] = {
        {"2026-03-29T07:00:00Z", at(2026, 3, 29, 7, 0), Microseconds{0}, utc(2026, 3, 29, 7, 0),
         at(2026, 3, 29, 9, 0)},
        {" 2026-10-25T02:10:00.1234567+01:00 ", at(2026, 10, 25, 2, 10, 0, 123456),
         chr::hours{1}, utc(2026, 10, 25, 1, 10, 123456), at(2026, 10, 25, 2, 10, 0, 123456)},
        {"2026-01-10T06:00:00-05:30", at(2026, 1, 10, 6, 0), -(chr::hours{5} + chr::minutes{30}),
         utc(2026, 1, 10, 11, 30), at(2026, 1, 10, 12, 30)},
        // Without an offset: local time, the skipped hour moved on.
        {"2026-03-29T02:30:00", at(2026, 3, 29, 2, 30), std::nullopt, utc(2026, 3, 29, 1, 30),
         at(2026, 3, 29, 2, 30)},
        {"25.10.2026 02:30:00", at(2026, 10, 25, 2, 30), std::nullopt, utc(2026, 10, 25, 0, 30),
         at(2026, 10, 25, 2, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto written = parse_written_datetime(c.text);
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(written->wall, c.wall);
        EXPECT_EQ(written->offset, c.offset);
        EXPECT_EQ(written->instant(), c.instant);
        EXPECT_EQ(written->local(), c.local);
        // The short forms parse_datetime and parse_instant must agree with the full result, so a
        // change in one reading has to reach all three.
        EXPECT_EQ(written->local(), parse_datetime(c.text));
        EXPECT_EQ(parse_instant(c.text), c.instant);
    }
    // Markers and instants past the year 9999 are refused here as well, even when the text carries
    // an offset.
    for (const char* text : {"", "morgen", "0001-01-01T00:00:00Z", "9999-12-31T23:30-01:00"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_written_datetime(text).has_value());
        EXPECT_FALSE(parse_instant(text).has_value());
    }
}

// 23:30 at -01:00 is 00:30 UTC on 1 January 10000. New York, five hours behind, would still show
// 19:30 on 31 December, yet the text is refused because the limit applies to the instant. One hour
// earlier is 23:30 UTC and passes as 18:30.
TEST(ParseDatetime, RejectsInstantsBeyondYear9999EvenWhereTheWallClockIsEarlier) {
    if (!std::filesystem::exists("/usr/share/zoneinfo/America/New_York")) {
        GTEST_SKIP() << "no time-zone database on this system";
    }
    const ScopedTimeZone new_york("America/New_York");
    expect_cases({
        {"9999-12-31T23:30-01:00", std::nullopt},
        {"9999-12-31T22:30-01:00", at(9999, 12, 31, 18, 30)},
    });
}

TEST(ParseDatetime, ReadsEveryTimeStampOfTheSampleEvents) {
    // Real Task Scheduler events kept beside the project, not in it.
    const std::filesystem::path file =
        std::filesystem::path(PLANWARTE_SAMPLES_DIR) / "events" /
        "task-scheduler-operational.jsonl";
    if (!std::filesystem::exists(file)) {
        GTEST_SKIP() << "sample events not present: " << file;
    }
    std::ifstream in(file, std::ios::binary);
    std::string line;
    int stamps = 0;
    // Each line is a JSON object of its own.
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        const Json event = Json::parse(line);
        // An event may lack either field; those present are checked one by one.
        for (const char* field : {"TimeCreated", "@timestamp"}) {
            if (!event.contains(field)) {
                continue;
            }
            const std::string text = event[field].get<std::string>();
            SCOPED_TRACE(text);
            ++stamps;
            const OptionalDateTime parsed = parse_datetime(event[field]);
            ASSERT_TRUE(parsed.has_value());
            // The stamps are UTC ("...Z"): read without the zone letter they
            // give the UTC wall time, which converts to the same local time.
            ASSERT_EQ(text.back(), 'Z');
            const auto utc = parse_datetime(text.substr(0, text.size() - 1));
            ASSERT_TRUE(utc.has_value());
            EXPECT_EQ(*parsed, utc_to_local(chr::sys_time<Microseconds>{utc->time_since_epoch()}));
        }
    }
    // Without this the test would pass without having checked anything if the file were empty or
    // its fields had other names.
    EXPECT_GT(stamps, 0);
}

struct DurationCase {
    const char* text;
    std::optional<chr::microseconds> expected;
};

// Days may stand alone, but hours, minutes and seconds need the T. A bare P or PT is zero, not an
// error. Fractions are rounded to the microsecond, a half going to the even neighbour: 0.5 becomes
// 0 and 1.5 becomes 2. Date-times cut theirs instead. The last case is the largest count that fits
// into 64 signed bits.
TEST(ParseIsoDuration, ReadsDaysHoursMinutesAndSeconds) {
    using namespace std::chrono_literals;
    const DurationCase cases[] = {
        {"PT15M", 15min},
        {"P1D", 24h},
        {"PT1H30M", 90min},
        {"PT0.5S", 500ms},
        {"pt5m", 5min},
        {"P1DT2H3M4.5S", 24h + 2h + 3min + 4500ms},
        {"PT25200S", 7h},
        {"PT36H", 36h},
        {"P0.5D", 12h},
        {"P1000D", 1000 * 24h},
        {"PT1H2S", 1h + 2s},
        {"P1DT", 24h},
        {"P", 0us},
        {"PT", 0us},
        {"PT0.0000005S", 0us},    // exactly half: to the even neighbour
        {"PT0.0000015S", 2us},
        {"PT0.00000050001S", 1us},
        {"PT0.1234564S", 123456us},
        {"PT9223372036854.775807S", chr::microseconds{9223372036854775807}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_iso_duration(c.text), c.expected);
    }
}

// Weeks, months and years are not read, units may neither repeat nor change their order, and white
// space is not trimmed as it is for dates. Values that do not fit give nothing: the last text lies
// half a microsecond above the largest count and would round up past it.
TEST(ParseIsoDuration, RejectsEverythingOutsideThePattern) {
    const char* const cases[] = {
        "",        "P1W",    "P1Y",     "P1M",      "PT5M ",   " PT5M",  "-PT5M",
        "PT1,5S",  "PT.5S",  "PT1.S",   "PT5M5H",   "P1H",     "PT1D",   "T5M",
        "5M",      "PT5",    "PTS",     "P1DT1D",   "PT5M\n",  "P1D2D",
        "P99999999999999999999999999999999999999999999D", "PT9223372036854.7758075S",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(std::string("\"") + text + "\"");
        EXPECT_EQ(parse_iso_duration(text), std::nullopt);
    }
}

// A missing text and an empty one both give nothing, in contrast to a bare P, which is a duration
// of zero.
TEST(ParseIsoDuration, TakesAnOptionalText) {
    using namespace std::chrono_literals;
    EXPECT_EQ(parse_iso_duration(std::optional<std::string>{}), std::nullopt);
    EXPECT_EQ(parse_iso_duration(std::optional<std::string>{"PT15M"}), 15min);
    EXPECT_EQ(parse_iso_duration(std::optional<std::string>{""}), std::nullopt);
}

}  // namespace
}  // namespace planwarte::util
