// Local wall-clock times and instants on the UTC time line, in real time
// zones across both clock changes of a year.

#include "planwarte/util/datetime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace planwarte::util {
namespace {

namespace chr = std::chrono;
using test_support::ScopedTimeZone;

// A mistyped time in a table throws here, which GoogleTest reports as a failure with the text,
// instead of reading through an empty optional.
LocalDateTime local(const std::string& iso) {
    const auto value = parse_iso_local(iso);
    if (!value) {
        throw std::invalid_argument("bad test time " + iso);
    }
    return *value;
}

// "2026-03-29T01:00:00" read as UTC.
Instant utc(const std::string& iso) { return Instant{local(iso).time_since_epoch()}; }

// A zone name without a file is commonly taken as UTC without any error, and the conversions would
// then be off by hours for no visible reason. Checking for the file first names the real cause.
void require_zone(const char* zone) {
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path{"/usr/share/zoneinfo"} / zone))
        << "time-zone database (tzdata) missing: " << zone;
}

// 2026: Europe/Berlin goes forward at 01:00 UTC on 29 March and back at
// 01:00 UTC on 25 October; America/New_York forward at 07:00 UTC on 8 March
// and back at 06:00 UTC on 1 November.
TEST(LocalToUtc, SkippedTimesMoveOnAndDoubledTimesAreTheFirst) {
    // A skipped time is read with the offset from before the change: 02:30 in Berlin on 29 March
    // minus one hour is 01:30 UTC, which the clock then shows as 03:30. A doubled time, such as
    // 02:30 on 25 October, stands for both 00:30 and 01:30 UTC, and the first is expected.
    const struct {
        const char* zone;
        const char* local;
        const char* utc;
        const char* shown;  // utc_to_local of the instant
    } cases[] = {
        {"Europe/Berlin", "2026-03-29T01:59:59", "2026-03-29T00:59:59", "2026-03-29T01:59:59"},
        {"Europe/Berlin", "2026-03-29T02:00:00", "2026-03-29T01:00:00", "2026-03-29T03:00:00"},
        {"Europe/Berlin", "2026-03-29T02:30:00", "2026-03-29T01:30:00", "2026-03-29T03:30:00"},
        {"Europe/Berlin", "2026-03-29T03:00:00", "2026-03-29T01:00:00", "2026-03-29T03:00:00"},
        {"Europe/Berlin", "2026-10-25T01:59:59", "2026-10-24T23:59:59", "2026-10-25T01:59:59"},
        {"Europe/Berlin", "2026-10-25T02:00:00", "2026-10-25T00:00:00", "2026-10-25T02:00:00"},
        {"Europe/Berlin", "2026-10-25T02:30:00", "2026-10-25T00:30:00", "2026-10-25T02:30:00"},
        {"Europe/Berlin", "2026-10-25T03:00:00", "2026-10-25T02:00:00", "2026-10-25T03:00:00"},
        {"Europe/Berlin", "2026-07-01T12:00:00", "2026-07-01T10:00:00", "2026-07-01T12:00:00"},
        {"America/New_York", "2026-03-08T02:30:00", "2026-03-08T07:30:00", "2026-03-08T03:30:00"},
        {"America/New_York", "2026-03-08T03:00:00", "2026-03-08T07:00:00", "2026-03-08T03:00:00"},
        {"America/New_York", "2026-11-01T01:30:00", "2026-11-01T05:30:00", "2026-11-01T01:30:00"},
        {"America/New_York", "2026-11-01T02:00:00", "2026-11-01T07:00:00", "2026-11-01T02:00:00"},
        {"America/New_York", "2026-01-15T09:00:00", "2026-01-15T14:00:00", "2026-01-15T09:00:00"},
        {"UTC0", "2026-03-29T02:30:00", "2026-03-29T02:30:00", "2026-03-29T02:30:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.zone} + " " + c.local);
        // "UTC0" is a POSIX zone rule that carries its own offset, so it needs no zone file.
        if (std::string{c.zone} != "UTC0") {
            require_zone(c.zone);
        }
        const ScopedTimeZone zone(c.zone);
        const Instant instant = local_to_utc(local(c.local));
        EXPECT_EQ(instant, utc(c.utc));
        EXPECT_EQ(format_iso(utc_to_local(instant)), c.shown);
        // Built anew in each row, after the zone is set, so nothing remembered from the previous
        // row's zone can reach this one.
        LocalZone cached;
        EXPECT_EQ(cached.to_utc(local(c.local)), utc(c.utc));
        EXPECT_EQ(format_iso(cached.to_local(instant)), c.shown);
    }
}

TEST(LocalToUtc, KeepsTheFractionOfASecond) {
    require_zone("Europe/Berlin");
    const ScopedTimeZone zone("Europe/Berlin");
    const LocalDateTime value = local("2026-10-25T02:30:00.250000");
    EXPECT_EQ(local_to_utc(value), utc("2026-10-25T00:30:00.250000"));
    // 01:30 UTC is the second pass through 02:30 in Berlin. Two instants an hour apart thus share
    // one wall-clock time, and only the earlier one comes back from local_to_utc.
    EXPECT_EQ(utc_to_local(utc("2026-10-25T01:30:00.750000")), local("2026-10-25T02:30:00.750000"));
}

// The cached conversions give exactly what the system gives, however the
// times are visited: forward in steps, backwards, and jumping between the
// two sides of a change.
TEST(LocalZone, AgreesWithTheSystemAcrossAWholeYear) {
    for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Sydney"}) {
        SCOPED_TRACE(name);
        require_zone(name);
        const ScopedTimeZone zone(name);
        // One object serves all three loops, so whatever it has remembered from earlier times is
        // put to the test by later ones.
        LocalZone cached;
        const Instant first = utc("2026-01-01T00:00:00");
        const Instant last = utc("2027-01-01T00:00:00");
        int checked = 0;
        // Steps of 37 minutes are shorter than the hour that is skipped or doubled, so no change
        // is stepped over. The extra microsecond gives the times a growing fraction.
        for (Instant t = first; t < last; t += chr::minutes{37} + chr::microseconds{1}) {
            ASSERT_EQ(cached.to_local(t), utc_to_local(t)) << format_iso(utc_to_local(t));
            // The same count of ticks is taken as a wall-clock reading, so skipped and doubled
            // times reach to_utc as well.
            const LocalDateTime wall = LocalDateTime{t.time_since_epoch()};
            ASSERT_EQ(cached.to_utc(wall), local_to_utc(wall)) << format_iso(wall);
            ++checked;
        }
        for (Instant t = last; t > first; t -= chr::hours{5} + chr::seconds{7}) {
            ASSERT_EQ(cached.to_local(t), utc_to_local(t)) << format_iso(utc_to_local(t));
        }
        // The first pair lies a whole year apart, and the two ends then move towards and past each
        // other, so consecutive lookups keep jumping between distant dates.
        for (int day = 0; day < 365; day += 3) {
            const Instant a = first + chr::days{day};
            const Instant b = last - chr::days{day};
            ASSERT_EQ(cached.to_local(a), utc_to_local(a));
            ASSERT_EQ(cached.to_local(b), utc_to_local(b));
        }
        // Guards against a loop that hardly runs: 525,600 minutes in steps of 37 make 14,206
        // rounds.
        EXPECT_GT(checked, 14000);
    }
}

}  // namespace
}  // namespace planwarte::util
