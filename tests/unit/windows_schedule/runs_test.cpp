// Run computation from task XML: calendar rules, one-time triggers,
// repetitions, boundaries and the order of the result.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "planwarte/windows_schedule/windows_schedule.hpp"
#include "planwarte/util/datetime.hpp"
#include "support/test_support.hpp"

namespace planwarte::windows_schedule {
namespace {

// Reads a literal test time. It throws because a helper that returns a value cannot use the ASSERT
// macros; a mistyped time then ends the test with its text in the message instead of comparing
// against a made-up time.
LocalDateTime at(const std::string& iso) {
    const auto value = util::parse_iso_local(iso);
    if (!value) {
        throw std::invalid_argument("bad test time " + iso);
    }
    return *value;
}

// ISO text with the fraction when there is one, so that failures read well.
std::string text_of(LocalDateTime value) {
    // format_iso writes whole seconds only, so the remainder is worked out separately and appended
    // only when it is not zero. Expected texts therefore carry either no fraction or exactly six
    // digits.
    std::string text = util::format_iso(value);
    const auto fraction = value - util::truncate_to_seconds(value);
    if (fraction.count() != 0) {
        char buffer[16];
        // The zero padding keeps the place value: a quarter of a second is a count of 250000 and
        // becomes .250000, while a count of 400 becomes .000400. Point, six digits and the
        // terminator take 8 of the 16 bytes.
        std::snprintf(buffer, sizeof buffer, ".%06lld", static_cast<long long>(fraction.count()));
        text += buffer;
    }
    return text;
}

// Wraps trigger elements in the smallest task the tests need. The text is inserted without
// escaping, so callers pass well-formed XML, and several triggers are simply joined with +. Their
// order in that string decides their indexes.
std::string task_with_triggers(const std::string& triggers) {
    // The declaration names UTF-16 although the string holds single bytes, so the tests built on
    // this helper also need parse_xml to accept a declaration that differs from the real encoding.
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
           "<Task version=\"1.4\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
           "<Triggers>" +
           triggers + "</Triggers></Task>";
}

using Runs = std::vector<std::pair<std::string, long long>>;

// Runs the path under test from XML text to result: wrap, parse, compute, then reduce each run to
// its time text and trigger index. The order is kept as delivered and nothing is sorted here, so a
// comparison with the expected list also checks the order.
Runs computed(const std::string& triggers, const std::string& window_start,
              const std::string& window_end) {
    const TaskXml parsed = parse_xml(task_with_triggers(triggers));
    // Unreadable XML yields no runs, so without this throw a typing error in a case that expects
    // an empty list would pass unnoticed.
    if (!parsed) {
        throw std::invalid_argument("test XML not readable");
    }
    Runs runs;
    for (const ComputedRun& run :
         future_times_detailed(parsed.root(), at(window_start), at(window_end))) {
        runs.emplace_back(text_of(run.start), run.trigger_index);
    }
    return runs;
}

// One row of a test table. The rows are filled by position, so the order of the members must match
// the brace lists. An empty expected list means that no run may appear, and the number in each
// expected pair is the zero-based position of the trigger in the XML.
struct Case {
    const char* name;
    std::string triggers;
    const char* window_start;
    const char* window_end;
    Runs expected;
};

// Uses EXPECT, so one failing row does not hide the rows after it, and the trace names the row. It
// sets no time zone itself; a test whose boundaries carry an offset has to set one before the
// call.
void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(computed(c.triggers, c.window_start, c.window_end), c.expected);
    }
}

// The interval is text rather than a number so that tests can pass values such as zwei, 2.5 or
// nothing at all. The extra XML goes between the start boundary and the schedule and carries a
// repetition or an end boundary.
std::string daily(const char* boundary, const char* interval = "1", const std::string& extra = "") {
    return std::string{"<CalendarTrigger><StartBoundary>"} + boundary + "</StartBoundary>" + extra +
           "<ScheduleByDay><DaysInterval>" + interval +
           "</DaysInterval></ScheduleByDay>"
           "</CalendarTrigger>";
}

// A trigger with a single base run. The extra XML follows the boundary and may hold a repetition,
// an end boundary or an Enabled element, also several of them joined.
std::string once(const char* boundary, const std::string& extra = "") {
    return std::string{"<TimeTrigger><StartBoundary>"} + boundary + "</StartBoundary>" + extra +
           "</TimeTrigger>";
}

// Builds the extra part for daily and once. A null duration leaves the element out altogether,
// which has its own meaning: the repetition then lasts until the next base run or, when there is
// none, until the window or an end boundary stops it.
std::string repetition(const char* interval, const char* duration = nullptr) {
    std::string text = std::string{"<Repetition><Interval>"} + interval + "</Interval>";
    if (duration != nullptr) {
        text += std::string{"<Duration>"} + duration + "</Duration>";
    }
    return text + "<StopAtDurationEnd>false</StopAtDurationEnd></Repetition>";
}

using test_support::ScopedTimeZone;

// The window is closed at both ends: runs exactly on 07:00:00 count on either side, while 07:00:01
// on the last day is one second too late. The two rows with an incomplete repetition show that a
// missing or unreadable interval drops the repeats but not the base run, even when a duration is
// given.
TEST(ScheduleWindowsRuns, OneTimeTriggers) {
    expect_cases({
        {"inside the window",
         once("2024-05-01T08:00:00"),
         "2024-05-01T07:00:00",
         "2024-05-02T07:00:00",
         {{"2024-05-01T08:00:00", 0}}},
        {"before the window",
         once("2024-05-01T06:00:00"),
         "2024-05-01T07:00:00",
         "2024-05-02T07:00:00",
         {}},
        {"after the window",
         once("2024-05-02T07:00:01"),
         "2024-05-01T07:00:00",
         "2024-05-02T07:00:00",
         {}},
        {"window bounds are included",
         once("2024-05-01T07:00:00") + once("2024-05-02T07:00:00"),
         "2024-05-01T07:00:00",
         "2024-05-02T07:00:00",
         {{"2024-05-01T07:00:00", 0}, {"2024-05-02T07:00:00", 1}}},
        {"a duration without interval gives the base run only",
         once("2024-05-01T08:00:00", "<Repetition><Duration>PT1H</Duration></Repetition>"),
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         {{"2024-05-01T08:00:00", 0}}},
        {"an unreadable interval counts as missing",
         once("2024-05-01T08:00:00", repetition("15 Minuten", "PT1H")),
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         {{"2024-05-01T08:00:00", 0}}},
    });
}

// Days are counted from the start boundary, not from the window. With an interval of 2 from 1 May,
// a window opening on 2 May first meets 3 May. Thirty days from 15 January lead to 14 February,
// then over 29 February to 15 March and on to 14 April; the next one, 14 May, is past the window.
TEST(ScheduleWindowsRuns, CalendarByDay) {
    expect_cases({
        {"every 2 days, window starting on a free day",
         daily("2024-05-01T06:00:00", "2"),
         "2024-05-02T00:00:00",
         "2024-05-08T00:00:00",
         {{"2024-05-03T06:00:00", 0}, {"2024-05-05T06:00:00", 0}, {"2024-05-07T06:00:00", 0}}},
        {"boundary after the window start",
         daily("2024-05-01T06:00:00", "2"),
         "2024-04-25T00:00:00",
         "2024-05-04T00:00:00",
         {{"2024-05-01T06:00:00", 0}, {"2024-05-03T06:00:00", 0}}},
        {"every 30 days across months and a leap day",
         daily("2024-01-15T18:00:00", "30"),
         "2024-01-01T00:00:00",
         "2024-05-01T00:00:00",
         {{"2024-01-15T18:00:00", 0},
          {"2024-02-14T18:00:00", 0},
          {"2024-03-15T18:00:00", 0},
          {"2024-04-14T18:00:00", 0}}},
        {"the boundary's seconds and fraction are kept",
         daily("2024-05-01T06:00:07.25"),
         "2024-05-02T00:00:00",
         "2024-05-03T23:00:00",
         {{"2024-05-02T06:00:07.250000", 0}, {"2024-05-03T06:00:07.250000", 0}}},
    });
}

// An interval that is no positive whole number falls back to 1 and does not disable the trigger.
// The overlong week interval is different: it consists of digits only, so it counts as a huge
// number and leaves just the run in the boundary's own week.
TEST(ScheduleWindowsRuns, NonIntegerIntervalsCountAsOne) {
    const char* const week_days = "<DaysOfWeek><Wednesday/></DaysOfWeek>";
    // Here WeeksInterval stands before DaysOfWeek, while the weekly helper in CalendarByWeek
    // writes them the other way round, so both element orders have to be read.
    const auto weekly = [&](const char* interval) {
        return std::string{
                   "<CalendarTrigger><StartBoundary>2024-05-01T06:00:00</StartBoundary>"
                   "<ScheduleByWeek><WeeksInterval>"} +
               interval + "</WeeksInterval>" + week_days + "</ScheduleByWeek></CalendarTrigger>";
    };
    // The middle day is what tells the results apart: if 2.5 were cut down to 2, the run on 2 May
    // would be missing. The windows end at noon on 3 May, after the third run.
    const Runs every_day = {
        {"2024-05-01T06:00:00", 0}, {"2024-05-02T06:00:00", 0}, {"2024-05-03T06:00:00", 0}};
    // The three Wednesdays up to noon on 15 May. Rounding 1.5 up to 2 would lose the one on 8 May.
    const Runs every_week = {
        {"2024-05-01T06:00:00", 0}, {"2024-05-08T06:00:00", 0}, {"2024-05-15T06:00:00", 0}};
    expect_cases({
        {"day interval as a word", daily("2024-05-01T06:00:00", "zwei"), "2024-05-01T00:00:00",
         "2024-05-03T12:00:00", every_day},
        {"day interval as a decimal", daily("2024-05-01T06:00:00", "2.5"), "2024-05-01T00:00:00",
         "2024-05-03T12:00:00", every_day},
        {"empty day interval", daily("2024-05-01T06:00:00", ""), "2024-05-01T00:00:00",
         "2024-05-03T12:00:00", every_day},
        {"zero day interval", daily("2024-05-01T06:00:00", "0"), "2024-05-01T00:00:00",
         "2024-05-03T12:00:00", every_day},
        {"negative day interval", daily("2024-05-01T06:00:00", "-3"), "2024-05-01T00:00:00",
         "2024-05-03T12:00:00", every_day},
        {"week interval as a decimal", weekly("1.5"), "2024-05-01T00:00:00", "2024-05-15T12:00:00",
         every_week},
        {"week interval as a word", weekly("jede"), "2024-05-01T00:00:00", "2024-05-15T12:00:00",
         every_week},
        {"week interval beyond any number",
         weekly("99999999999999999999999"),
         "2024-05-01T00:00:00",
         "2024-05-15T12:00:00",
         {{"2024-05-01T06:00:00", 0}}},
    });
}

TEST(ScheduleWindowsRuns, CalendarByWeek) {
    // 1 May 2024 is a Wednesday; its week starts on Monday 29 April.
    const auto weekly = [](const char* interval, const char* days) {
        // The day elements are inserted as given, so a row can list them out of order or leave
        // them out. Friday before Tuesday still gives runs by date, and an empty list gives no
        // runs rather than falling back to the boundary's weekday.
        return std::string{
                   "<CalendarTrigger><StartBoundary>2024-05-01T09:00:00</StartBoundary>"
                   "<ScheduleByWeek><DaysOfWeek>"} +
               days + "</DaysOfWeek><WeeksInterval>" + interval +
               "</WeeksInterval></ScheduleByWeek></CalendarTrigger>";
    };
    // Intervals count whole weeks from the week that holds the boundary, and days before the
    // boundary itself are dropped. With an interval of 2 the active weeks begin on 29 April, 13
    // May and 27 May. Monday 29 April lies before the boundary, so the first Monday run is 13 May.
    // Friday 3 May is still in the first active week and counts, whereas Tuesday 30 April is too
    // early and the next Tuesday is 14 May.
    expect_cases({
        {"every 2 weeks on Monday from a Wednesday",
         weekly("2", "<Monday/>"),
         "2024-04-29T00:00:00",
         "2024-06-04T00:00:00",
         {{"2024-05-13T09:00:00", 0}, {"2024-05-27T09:00:00", 0}}},
        {"later weekdays of the boundary's own week count",
         weekly("2", "<Friday/><Tuesday/>"),
         "2024-04-29T00:00:00",
         "2024-05-19T00:00:00",
         {{"2024-05-03T09:00:00", 0}, {"2024-05-14T09:00:00", 0}, {"2024-05-17T09:00:00", 0}}},
        {"weekly on Sunday and Monday, weeks start on Monday",
         weekly("1", "<Sunday/><Monday/>"),
         "2024-05-01T00:00:00",
         "2024-05-13T23:00:00",
         {{"2024-05-05T09:00:00", 0},
          {"2024-05-06T09:00:00", 0},
          {"2024-05-12T09:00:00", 0},
          {"2024-05-13T09:00:00", 0}}},
        {"no weekday selected", weekly("1", ""), "2024-05-01T00:00:00", "2024-05-31T00:00:00", {}},
    });
}

// A day number that a month does not have is skipped, not moved: day 31 gives nothing in February,
// April and June. The last-day flag and the text Last add the real last day of each month, 29
// February in 2024. Where several of these rules name the same date, it gives one run.
TEST(ScheduleWindowsRuns, CalendarByMonth) {
    // The boundary lies in December 2023, before all the windows below, so it supplies only the
    // time of day and never cuts off a run in these rows.
    const auto monthly = [](const std::string& schedule) {
        return "<CalendarTrigger><StartBoundary>2023-12-01T10:00:00</StartBoundary>"
               "<ScheduleByMonth>" +
               schedule + "</ScheduleByMonth></CalendarTrigger>";
    };
    // Without a Months element all months count. Day 01 with a leading zero is read as 1, and runs
    // come by date although 15 is listed first. July passes the month filter but lies after that
    // row's window. In the April row, day 30, Last and the flag all name 30 April and still give a
    // single run. The spellings last and Letzter select nothing.
    expect_cases({
        {"day 31 only in long months",
         monthly("<DaysOfMonth><Day>31</Day></DaysOfMonth>"),
         "2024-01-01T00:00:00",
         "2024-07-01T00:00:00",
         {{"2024-01-31T10:00:00", 0}, {"2024-03-31T10:00:00", 0}, {"2024-05-31T10:00:00", 0}}},
        {"day 31 with the last-day flag",
         monthly("<DaysOfMonth><Day>31</Day></DaysOfMonth>"
                 "<RunOnLastDayOfMonth>true</RunOnLastDayOfMonth>"),
         "2024-01-01T00:00:00",
         "2024-07-01T00:00:00",
         {{"2024-01-31T10:00:00", 0},
          {"2024-02-29T10:00:00", 0},
          {"2024-03-31T10:00:00", 0},
          {"2024-04-30T10:00:00", 0},
          {"2024-05-31T10:00:00", 0},
          {"2024-06-30T10:00:00", 0}}},
        {"month filter",
         monthly("<DaysOfMonth><Day>15</Day><Day>01</Day></DaysOfMonth>"
                 "<Months><January/><March/><July/></Months>"),
         "2024-01-01T00:00:00",
         "2024-04-30T00:00:00",
         {{"2024-01-01T10:00:00", 0},
          {"2024-01-15T10:00:00", 0},
          {"2024-03-01T10:00:00", 0},
          {"2024-03-15T10:00:00", 0}}},
        {"last-day flag false, day 0 and 32 never match",
         monthly("<DaysOfMonth><Day>0</Day><Day>32</Day></DaysOfMonth>"
                 "<RunOnLastDayOfMonth>false</RunOnLastDayOfMonth>"),
         "2024-01-01T00:00:00",
         "2024-12-31T00:00:00",
         {}},
        // Windows writes the month's last day as the text "Last".
        {"the text Last is the last day of every month",
         monthly("<DaysOfMonth><Day>Last</Day></DaysOfMonth>"),
         "2024-01-01T00:00:00",
         "2024-07-01T00:00:00",
         {{"2024-01-31T10:00:00", 0},
          {"2024-02-29T10:00:00", 0},
          {"2024-03-31T10:00:00", 0},
          {"2024-04-30T10:00:00", 0},
          {"2024-05-31T10:00:00", 0},
          {"2024-06-30T10:00:00", 0}}},
        {"Last beside a day number and a month filter",
         monthly(
             "<DaysOfMonth><Day>Last</Day><Day>20</Day></DaysOfMonth><Months><February/></Months>"),
         "2024-01-01T00:00:00",
         "2024-12-31T00:00:00",
         {{"2024-02-20T10:00:00", 0}, {"2024-02-29T10:00:00", 0}}},
        {"Last, day 30 and the last-day flag meet once in April",
         monthly("<DaysOfMonth><Day>30</Day><Day>Last</Day></DaysOfMonth>"
                 "<Months><April/></Months><RunOnLastDayOfMonth>true</RunOnLastDayOfMonth>"),
         "2024-01-01T00:00:00",
         "2024-12-31T00:00:00",
         {{"2024-04-30T10:00:00", 0}}},
        {"only the exact text Last counts",
         monthly("<DaysOfMonth><Day>last</Day><Day>Letzter</Day></DaysOfMonth>"),
         "2024-01-01T00:00:00",
         "2024-12-31T00:00:00",
         {}},
    });
}

// A week here means the nth time a weekday occurs in the month, not a calendar week. June 2024
// starts on a Saturday, so its first Monday is the 3rd, its first Tuesday the 4th, and the third
// ones are the 17th and 18th. Each weekday also has its own last occurrence: Monday 24 June and
// Sunday 30 June.
TEST(ScheduleWindowsRuns, CalendarByMonthDayOfWeek) {
    // Weeks, weekdays and months are passed as ready XML, and an empty months text means no month
    // filter.
    const auto by_weekday = [](const std::string& weeks, const std::string& days,
                               const std::string& months = "") {
        // The two spellings of the fifth week differ. The number 5 in a Week element also stands
        // for the last one, so February with its four Fridays gives the 23rd. The element Week5
        // means strictly the fifth and gives nothing in February, only 29 March. Week 4 together
        // with the last week yields 23 February once, but two dates in March, the 22nd and the
        // 29th.
        return "<CalendarTrigger><StartBoundary>2024-01-01T18:00:00</StartBoundary>"
               "<ScheduleByMonthDayOfWeek><Weeks>" +
               weeks + "</Weeks><DaysOfWeek>" + days + "</DaysOfWeek>" + months +
               "</ScheduleByMonthDayOfWeek></CalendarTrigger>";
    };
    // Fridays in February 2024: 2, 9, 16, 23 (the fourth is the last);
    // in March 2024: 1, 8, 15, 22, 29.
    expect_cases({
        {"week 4 and LastWeek counted once",
         by_weekday("<Week>4</Week><LastWeek/>", "<Friday/>"),
         "2024-02-01T00:00:00",
         "2024-03-31T00:00:00",
         {{"2024-02-23T18:00:00", 0}, {"2024-03-22T18:00:00", 0}, {"2024-03-29T18:00:00", 0}}},
        {"week number 5 is the fifth and the last",
         by_weekday("<Week>5</Week>", "<Friday/>"),
         "2024-02-01T00:00:00",
         "2024-03-31T00:00:00",
         {{"2024-02-23T18:00:00", 0}, {"2024-03-29T18:00:00", 0}}},
        {"element Week5 is the fifth only",
         by_weekday("<Week5/>", "<Friday/>"),
         "2024-02-01T00:00:00",
         "2024-03-31T00:00:00",
         {{"2024-03-29T18:00:00", 0}}},
        // June 2024 starts on a Saturday.
        {"named weeks, two weekdays, month filter",
         by_weekday("<FirstWeek/><Week3/>", "<Tuesday/><Monday/>", "<Months><June/></Months>"),
         "2024-01-01T00:00:00",
         "2024-12-31T00:00:00",
         {{"2024-06-03T18:00:00", 0},
          {"2024-06-04T18:00:00", 0},
          {"2024-06-17T18:00:00", 0},
          {"2024-06-18T18:00:00", 0}}},
        {"second and fourth week by number",
         by_weekday("<Week>2</Week><Week>04</Week>", "<Wednesday/>", "<Months><May/></Months>"),
         "2024-01-01T00:00:00",
         "2024-12-31T00:00:00",
         {{"2024-05-08T18:00:00", 0}, {"2024-05-22T18:00:00", 0}}},
        // Windows writes the last such weekday of the month as "Last".
        {"the text Last is the last such weekday",
         by_weekday("<Week>Last</Week>", "<Friday/>"),
         "2024-02-01T00:00:00",
         "2024-03-31T00:00:00",
         {{"2024-02-23T18:00:00", 0}, {"2024-03-29T18:00:00", 0}}},
        {"week 4 and Last counted once where they are the same Friday",
         by_weekday("<Week>4</Week><Week>Last</Week>", "<Friday/>"),
         "2024-02-01T00:00:00",
         "2024-03-31T00:00:00",
         {{"2024-02-23T18:00:00", 0}, {"2024-03-22T18:00:00", 0}, {"2024-03-29T18:00:00", 0}}},
        {"Last with two weekdays and a month filter",
         by_weekday("<Week>Last</Week>", "<Monday/><Sunday/>", "<Months><June/></Months>"),
         "2024-01-01T00:00:00",
         "2024-12-31T00:00:00",
         {{"2024-06-24T18:00:00", 0}, {"2024-06-30T18:00:00", 0}}},
        {"no weekday selected",
         by_weekday("<Week>1</Week>", ""),
         "2024-02-01T00:00:00",
         "2024-03-31T00:00:00",
         {}},
    });
}

// Repetitions that last longer than the gap to the next base run overlap.
// With a duration of ten thousand years every day since the year 1000 reaches
// into the window, each with the same times: a definition of 300 bytes
// asked for a billion of them before the task's times were capped. The cap
// comes after the earliest base runs, which already give every time.
TEST(ScheduleWindowsRuns, RepetitionsOverlappingForCenturiesGiveEachTimeOnce) {
    // The expected result is generated because it holds 1441 entries: the 1440 minutes of the day
    // plus the one at the window end, which is included. All of them belong to trigger 0.
    Runs every_minute;
    for (int minute = 0; minute <= 24 * 60; ++minute) {
        every_minute.emplace_back(
            util::format_iso(at("2024-05-01T00:00:00") + std::chrono::minutes(minute)), 0);
    }
    // In the second row the one-time run would fall at 12:00:30, between two full minutes and with
    // index 1, so it could not be mistaken for a repetition. The expected list stays the same,
    // which shows that the cap covers the task as a whole and that triggers are worked through in
    // order until it is reached.
    expect_cases({
        {"daily since the year 1000",
         daily("1000-01-01T00:00:00", "1", repetition("PT1M", "P3650000D")),
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         every_minute},
        {"one-time triggers after the cap give none",
         daily("1000-01-01T00:00:00", "1", repetition("PT1M", "P3650000D")) +
             once("2024-05-01T12:00:30"),
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         every_minute},
    });
}

// The end of a duration is included: 15 minutes fit four times into one hour, so 09:00 is the
// fifth run. Without a duration the repeats stop before the next base run. Every 6 hours from
// 08:00 gives 14:00, 20:00 and 02:00, and the following 08:00 is the new base run, listed once. In
// the row with an interval of 3 days the next base run is 4 May, so repeats go on until the window
// closes.
TEST(ScheduleWindowsRuns, Repetitions) {
    // The search for base runs must reach back before the window. The monthly run of 1 May 22:00
    // repeats on 31 May at 16:00 and 22:00, and 20 days from 1 May 10:00 end with 21 May 10:00.
    // The duration of 106750000 days is about 9.2232e18 microseconds, just below the signed 64-bit
    // limit of about 9.2234e18. A start in 2024 plus that duration would exceed it, so the row
    // needs an end that is bounded before it is used.
    expect_cases({
        {"every 15 minutes for 1 hour",
         once("2024-05-01T08:00:00", repetition("PT15M", "PT1H")),
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         {{"2024-05-01T08:00:00", 0},
          {"2024-05-01T08:15:00", 0},
          {"2024-05-01T08:30:00", 0},
          {"2024-05-01T08:45:00", 0},
          {"2024-05-01T09:00:00", 0}}},
        {"daily 08:00 every 6 hours until the next base run",
         daily("2024-05-01T08:00:00", "1", repetition("PT6H")),
         "2024-05-01T00:00:00",
         "2024-05-03T03:00:00",
         {{"2024-05-01T08:00:00", 0},
          {"2024-05-01T14:00:00", 0},
          {"2024-05-01T20:00:00", 0},
          {"2024-05-02T02:00:00", 0},
          {"2024-05-02T08:00:00", 0},
          {"2024-05-02T14:00:00", 0},
          {"2024-05-02T20:00:00", 0},
          {"2024-05-03T02:00:00", 0}}},
        {"the last base run repeats to the window end",
         daily("2024-05-01T08:00:00", "3", repetition("PT10H")),
         "2024-05-01T00:00:00",
         "2024-05-03T12:00:00",
         {{"2024-05-01T08:00:00", 0},
          {"2024-05-01T18:00:00", 0},
          {"2024-05-02T04:00:00", 0},
          {"2024-05-02T14:00:00", 0},
          {"2024-05-03T00:00:00", 0},
          {"2024-05-03T10:00:00", 0}}},
        {"overlapping durations are kept once",
         daily("2024-05-01T08:00:00", "1", repetition("PT12H", "P2D")),
         "2024-05-01T00:00:00",
         "2024-05-03T12:00:00",
         {{"2024-05-01T08:00:00", 0},
          {"2024-05-01T20:00:00", 0},
          {"2024-05-02T08:00:00", 0},
          {"2024-05-02T20:00:00", 0},
          {"2024-05-03T08:00:00", 0}}},
        // The base run of 1 May repeats until 3 May 08:00 and so overlaps
        // the one of 2 May, five hours apart from different starts.
        {"overlapping durations interleave",
         daily("2024-05-01T08:00:00", "1", repetition("PT5H", "P2D")),
         "2024-05-02T00:00:00",
         "2024-05-02T23:00:00",
         {{"2024-05-02T04:00:00", 0},
          {"2024-05-02T08:00:00", 0},
          {"2024-05-02T09:00:00", 0},
          {"2024-05-02T13:00:00", 0},
          {"2024-05-02T14:00:00", 0},
          {"2024-05-02T18:00:00", 0},
          {"2024-05-02T19:00:00", 0},
          {"2024-05-02T23:00:00", 0}}},
        {"a base run of the day before reaches into the window",
         daily("2024-04-01T22:00:00", "1", repetition("PT1H", "PT6H")),
         "2024-05-02T00:00:00",
         "2024-05-02T05:00:00",
         {{"2024-05-02T00:00:00", 0},
          {"2024-05-02T01:00:00", 0},
          {"2024-05-02T02:00:00", 0},
          {"2024-05-02T03:00:00", 0},
          {"2024-05-02T04:00:00", 0}}},
        // Base runs weeks before the window: without a duration the
        // repetitions last until the next base run; with one, as long as it says.
        {"a monthly base run weeks before the window repeats into it",
         "<CalendarTrigger><StartBoundary>2024-01-01T22:00:00</StartBoundary>" +
             repetition("PT6H") +
             "<ScheduleByMonth><DaysOfMonth><Day>1</Day></DaysOfMonth></ScheduleByMonth>"
             "</CalendarTrigger>",
         "2024-05-31T12:00:00",
         "2024-06-01T06:00:00",
         {{"2024-05-31T16:00:00", 0}, {"2024-05-31T22:00:00", 0}, {"2024-06-01T04:00:00", 0}}},
        {"a duration of 20 days from a monthly base run",
         "<CalendarTrigger><StartBoundary>2024-01-01T10:00:00</StartBoundary>" +
             repetition("PT12H", "P20D") +
             "<ScheduleByMonth><DaysOfMonth><Day>1</Day></DaysOfMonth></ScheduleByMonth>"
             "</CalendarTrigger>",
         "2024-05-20T00:00:00",
         "2024-06-01T09:00:00",
         {{"2024-05-20T10:00:00", 0}, {"2024-05-20T22:00:00", 0}, {"2024-05-21T10:00:00", 0}}},
        {"a duration beyond every date",
         daily("2024-01-01T00:00:00", "1", repetition("PT1H", "P106750000D")),
         "2024-05-01T00:00:00",
         "2024-05-01T02:00:00",
         {{"2024-05-01T00:00:00", 0}, {"2024-05-01T01:00:00", 0}, {"2024-05-01T02:00:00", 0}}},
        {"every 30 seconds",
         once("2024-05-01T08:00:00", repetition("PT30S", "PT2M")),
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         {{"2024-05-01T08:00:00", 0},
          {"2024-05-01T08:00:30", 0},
          {"2024-05-01T08:01:00", 0},
          {"2024-05-01T08:01:30", 0},
          {"2024-05-01T08:02:00", 0}}},
    });
}

// When the base run is long past, the first repeat in the window has to be found without losing
// the offset from the base run. A start at 10:17:42 therefore gives times at 17 minutes and 42
// seconds past each hour, however far away the window is.
TEST(ScheduleWindowsRuns, JumpToTheWindowKeepsTheRhythmOfTheBaseRun) {
    // The first repeat is the elapsed time divided by the interval, rounded up. Three intervals of
    // 8 hours fill the day exactly, so the window start itself is a run and must not be skipped.
    // In the fraction row 1799.6 seconds have passed at 00:30:00, which is 3599.2 intervals of
    // half a second; number 3600 falls at 00:30:00.4, the next at .9, and the one after that is
    // beyond the window.
    expect_cases({
        {"hourly from last year",
         once("2023-06-01T10:17:42", repetition("PT1H")),
         "2024-05-01T00:00:00",
         "2024-05-01T05:00:00",
         {{"2024-05-01T00:17:42", 0},
          {"2024-05-01T01:17:42", 0},
          {"2024-05-01T02:17:42", 0},
          {"2024-05-01T03:17:42", 0},
          {"2024-05-01T04:17:42", 0}}},
        // 1440 minutes after the boundary: 205 whole intervals fit, so the
        // 206th (1442 minutes) is the first in the window.
        {"interval not dividing the day",
         once("2024-01-01T00:00:00", repetition("PT7M")),
         "2024-01-02T00:00:00",
         "2024-01-02T00:20:00",
         {{"2024-01-02T00:02:00", 0}, {"2024-01-02T00:09:00", 0}, {"2024-01-02T00:16:00", 0}}},
        {"a repetition exactly on the window start",
         once("2024-01-01T00:00:00", repetition("PT8H")),
         "2024-01-02T00:00:00",
         "2024-01-02T09:00:00",
         {{"2024-01-02T00:00:00", 0}, {"2024-01-02T08:00:00", 0}}},
        {"fractions of a second",
         once("2024-01-01T00:00:00.4", repetition("PT0.5S", "PT1H")),
         "2024-01-01T00:30:00",
         "2024-01-01T00:30:01",
         {{"2024-01-01T00:30:00.400000", 0}, {"2024-01-01T00:30:00.900000", 0}}},
    });
}

// The end boundary is inclusive and limits base runs and repeats alike. With repeats every 30
// minutes and an end at 09:45, the last run is 09:30; without the end they would go on to the
// window end. An unreadable end is ignored and the trigger still runs, whereas an unreadable start
// boundary gives no runs.
TEST(ScheduleWindowsRuns, EndBoundary) {
    expect_cases({
        {"before the window",
         daily("2024-04-01T08:00:00", "1", "<EndBoundary>2024-04-30T00:00:00</EndBoundary>"),
         "2024-05-01T00:00:00",
         "2024-05-04T00:00:00",
         {}},
        {"inside the window, inclusive",
         daily("2024-04-01T08:00:00", "1", "<EndBoundary>2024-05-03T08:00:00</EndBoundary>"),
         "2024-05-01T00:00:00",
         "2024-05-06T00:00:00",
         {{"2024-05-01T08:00:00", 0}, {"2024-05-02T08:00:00", 0}, {"2024-05-03T08:00:00", 0}}},
        {"cuts a repetition",
         once("2024-05-01T08:00:00",
              "<EndBoundary>2024-05-01T09:45:00</EndBoundary>" + repetition("PT30M")),
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         {{"2024-05-01T08:00:00", 0},
          {"2024-05-01T08:30:00", 0},
          {"2024-05-01T09:00:00", 0},
          {"2024-05-01T09:30:00", 0}}},
        {"before the one-time start",
         once("2024-05-01T08:00:00", "<EndBoundary>2024-05-01T07:00:00</EndBoundary>"),
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         {}},
        {"unreadable end boundary is no end",
         once("2024-05-01T08:00:00", "<EndBoundary>nie</EndBoundary>"),
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         {{"2024-05-01T08:00:00", 0}}},
    });
}

// The index is the position among all trigger elements in the XML. Disabled triggers and kinds
// without computed runs use up a number too, so an index keeps pointing to the same element.
TEST(ScheduleWindowsRuns, TriggerIndexAndOrder) {
    // Joined outside the table only for readability. The disabled trigger takes index 0, which is
    // why the one remaining run is expected with index 1.
    const std::string disabled_first =
        once("2024-05-01T08:00:00", "<Enabled>false</Enabled>") + once("2024-05-01T09:00:00");
    // Runs are ordered by time first and by index second: on 2 May at 09:00 the one-time trigger
    // with index 0 comes before the daily one with index 1. In the last row the BootTrigger holds
    // index 1 and has no runs, so only 0, 2 and 3 appear. Enabled is read without regard to
    // surrounding blanks and case, so NO and 0 switch a trigger off, but aus is not among the
    // false words and that trigger runs.
    expect_cases({
        {"a disabled trigger keeps its index",
         disabled_first,
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         {{"2024-05-01T09:00:00", 1}}},
        {"the false words disable a trigger",
         once("2024-05-01T08:00:00", "<Enabled> NO </Enabled>") +
             once("2024-05-01T09:00:00", "<Enabled>0</Enabled>") +
             once("2024-05-01T10:00:00", "<Enabled>aus</Enabled>"),
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         {{"2024-05-01T10:00:00", 2}}},
        {"the same time from two triggers, ordered by index",
         once("2024-05-02T09:00:00") + daily("2024-05-01T09:00:00"),
         "2024-05-01T00:00:00",
         "2024-05-03T23:00:00",
         {{"2024-05-01T09:00:00", 1},
          {"2024-05-02T09:00:00", 0},
          {"2024-05-02T09:00:00", 1},
          {"2024-05-03T09:00:00", 1}}},
        {"runs of several triggers merged by time",
         daily("2024-05-01T12:00:00") + "<BootTrigger/>" + daily("2024-05-01T06:00:00", "2") +
             once("2024-05-02T07:00:00"),
         "2024-05-01T00:00:00",
         "2024-05-03T23:00:00",
         {{"2024-05-01T06:00:00", 2},
          {"2024-05-01T12:00:00", 0},
          {"2024-05-02T07:00:00", 3},
          {"2024-05-02T12:00:00", 0},
          {"2024-05-03T06:00:00", 2},
          {"2024-05-03T12:00:00", 0}}},
    });
}

// Lists the inputs that must give an empty result rather than an error. A boundary alone is not
// enough: event-driven kinds have no time that could be computed, and a calendar trigger needs a
// schedule element besides its boundary.
TEST(ScheduleWindowsRuns, TriggersWithoutComputedRuns) {
    // DailyTrigger looks plausible and has both a boundary and an interval, but the element name
    // is not known and so it is left out. The boundary in the year 1 counts as missing; taken
    // literally, a daily trigger from that date would have a run at midnight in this window. A
    // window whose end lies before its start is empty, not swapped.
    expect_cases({
        {"event-driven kinds, even with a boundary",
         "<BootTrigger><StartBoundary>2024-05-01T08:00:00</StartBoundary></BootTrigger>"
         "<LogonTrigger><StartBoundary>2024-05-01T08:00:00</StartBoundary></LogonTrigger>"
         "<IdleTrigger/><EventTrigger/><RegistrationTrigger/><SessionStateChangeTrigger/>",
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         {}},
        {"unknown kind",
         "<DailyTrigger><StartBoundary>2024-05-01T08:00:00</StartBoundary>"
         "<DaysInterval>1</DaysInterval></DailyTrigger>",
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         {}},
        {"calendar trigger without schedule",
         "<CalendarTrigger><StartBoundary>2024-05-01T08:00:00</StartBoundary></CalendarTrigger>",
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         {}},
        {"unreadable and missing boundaries",
         daily("am ersten Mai") + daily("0001-01-01T00:00:00") +
             "<TimeTrigger><Enabled>true</Enabled></TimeTrigger>",
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         {}},
        {"window ending before it starts",
         daily("2024-05-01T08:00:00"),
         "2024-05-03T00:00:00",
         "2024-05-01T00:00:00",
         {}},
    });
}

// The check is needed because the C library usually reports no error for an unknown zone name and
// carries on with UTC. Tests would then fail with times that are off by hours instead of naming
// the missing database.
bool has_zone(const char* zone) {
    return std::filesystem::exists(std::filesystem::path{"/usr/share/zoneinfo"} / zone);
}

TEST(ScheduleWindowsRuns, BoundariesWithOffsetsAreShownInLocalTime) {
    // An ASSERT, so the test stops here instead of comparing times computed in the wrong zone.
    ASSERT_TRUE(has_zone("Europe/Berlin")) << "time-zone database (tzdata) missing";
    // The object needs a name: an unnamed temporary would be destroyed at the end of this
    // statement, before the cases run.
    const ScopedTimeZone berlin("Europe/Berlin");
    // Berlin is two hours ahead of UTC in May, so 05:30 Z is shown as 07:30. A boundary of 07:30
    // at four hours behind UTC is 11:30 UTC and thus 13:30 local time, while 07:30 at +02:00 keeps
    // its clock time. The third row also covers blanks around the value and a fraction of seven
    // digits, one more than text_of prints.
    expect_cases({
        {"Z in summer",
         once("2024-05-01T05:30:00Z"),
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         {{"2024-05-01T07:30:00", 0}}},
        {"offset and fraction",
         once("2024-05-01T07:30:00.250+02:00"),
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         {{"2024-05-01T07:30:00.250000", 0}}},
        {"seven fraction digits and Z",
         once(" 2024-05-10T13:45:00.0000000Z "),
         "2024-05-10T00:00:00",
         "2024-05-11T00:00:00",
         {{"2024-05-10T15:45:00", 0}}},
        {"negative offset",
         once("2024-05-01T07:30:00-04:00"),
         "2024-05-01T00:00:00",
         "2024-05-02T00:00:00",
         {{"2024-05-01T13:30:00", 0}}},
    });
}

// Like daily, but for chosen weekdays with a fixed interval of one week. It takes any boundary
// text, so the clock-change cases can pass one with an offset.
std::string weekly_on(const char* boundary, const char* days) {
    return std::string{"<CalendarTrigger><StartBoundary>"} + boundary +
           "</StartBoundary><ScheduleByWeek><WeeksInterval>1</WeeksInterval><DaysOfWeek>" + days +
           "</DaysOfWeek></ScheduleByWeek></CalendarTrigger>";
}

// Selects one day of the month in all months. The day is counted in the boundary's own offset, so
// the local date of a run can be the evening before.
std::string monthly_on(const char* boundary, const char* day) {
    return std::string{"<CalendarTrigger><StartBoundary>"} + boundary +
           "</StartBoundary><ScheduleByMonth><DaysOfMonth><Day>" + day +
           "</Day></DaysOfMonth></ScheduleByMonth></CalendarTrigger>";
}

// Both clock changes of 2026 in two zones: Europe/Berlin goes forward on
// 29 March at 01:00 UTC and back on 25 October at 01:00 UTC;
// America/New_York forward on 8 March at 07:00 UTC and back on 1 November
// at 06:00 UTC. Windows and expectations are local wall-clock times; the
// expected runs are in the order they take place.
TEST(ScheduleWindowsRuns, ClockChangesMoveAbsoluteBoundariesAndRepeatInElapsedTime) {
    // Pairs a table row with the zone it is computed in. Each row needs its own zone, so these
    // cases go through the loop at the end of the test and not through expect_cases.
    struct ZoneCase {
        // The name serves twice: as a path below the zoneinfo directory in has_zone and as the
        // value for ScopedTimeZone.
        const char* zone;
        Case c;
    };
    // Boundaries with an offset are instants: 07:00 Z is 08:00 in Berlin up to 28 March and 09:00
    // from the 29th. Boundaries without one keep their clock time. Repeats count elapsed time:
    // from 01:30 on 25 October, half-hour steps show 02:00, 02:30, 02:00 and 02:30, so the list is
    // ordered by instant and sorting by the displayed time would break it. From 22:00 on 28 March,
    // steps of 3 hours show 01:00 and then 05:00, and the last one before the next base run is
    // 20:00.
    const std::vector<ZoneCase> cases = {
        // A boundary with an offset keeps its time of day in that offset.
        {"Europe/Berlin",
         {"Z boundary, daily, spring",
          daily("2026-03-20T07:00:00Z"),
          "2026-03-27T00:00:00",
          "2026-03-31T00:00:00",
          {{"2026-03-27T08:00:00", 0},
           {"2026-03-28T08:00:00", 0},
           {"2026-03-29T09:00:00", 0},
           {"2026-03-30T09:00:00", 0}}}},
        {"Europe/Berlin",
         {"Z boundary, daily, autumn",
          daily("2026-10-20T07:00:00.5Z"),
          "2026-10-23T00:00:00",
          "2026-10-27T00:00:00",
          {{"2026-10-23T09:00:00.500000", 0},
           {"2026-10-24T09:00:00.500000", 0},
           {"2026-10-25T08:00:00.500000", 0},
           {"2026-10-26T08:00:00.500000", 0}}}},
        {"Europe/Berlin",
         {"winter offset boundary, weekly on Sunday",
          weekly_on("2026-03-01T12:00:00+01:00", "<Sunday/>"),
          "2026-03-21T00:00:00",
          "2026-04-06T00:00:00",
          {{"2026-03-22T12:00:00", 0}, {"2026-03-29T13:00:00", 0}, {"2026-04-05T13:00:00", 0}}}},
        // A local wall-clock time stays, except where the clock skips it.
        {"Europe/Berlin",
         {"local time in the spring gap moves forward by the gap",
          daily("2026-03-25T02:30:00"),
          "2026-03-28T00:00:00",
          "2026-03-31T00:00:00",
          {{"2026-03-28T02:30:00", 0}, {"2026-03-29T03:30:00", 0}, {"2026-03-30T02:30:00", 0}}}},
        // The base run is the first 02:30 (summer time): half an hour of
        // elapsed time later the clock shows 02:00 again.
        {"Europe/Berlin",
         {"doubled autumn hour: the first one counts once",
          daily("2026-10-20T02:30:00", "1", repetition("PT30M", "PT30M")),
          "2026-10-24T12:00:00",
          "2026-10-26T12:00:00",
          {{"2026-10-25T02:30:00", 0}, {"2026-10-25T02:00:00", 0}, {"2026-10-26T02:30:00", 0},
           {"2026-10-26T03:00:00", 0}}}},
        {"Europe/Berlin",
         {"repetition across the spring change",
          once("2026-03-29T01:00:00", repetition("PT30M", "PT2H")),
          "2026-03-29T00:00:00",
          "2026-03-29T06:00:00",
          {{"2026-03-29T01:00:00", 0},
           {"2026-03-29T01:30:00", 0},
           {"2026-03-29T03:00:00", 0},
           {"2026-03-29T03:30:00", 0},
           {"2026-03-29T04:00:00", 0}}}},
        {"Europe/Berlin",
         {"repetition across the autumn change runs the doubled hour twice",
          once("2026-10-25T01:30:00", repetition("PT30M", "PT2H")),
          "2026-10-25T00:00:00",
          "2026-10-25T06:00:00",
          {{"2026-10-25T01:30:00", 0},
           {"2026-10-25T02:00:00", 0},
           {"2026-10-25T02:30:00", 0},
           {"2026-10-25T02:00:00", 0},
           {"2026-10-25T02:30:00", 0}}}},
        // Without a duration a repetition lasts until the next base run, 23
        // hours of elapsed time that night.
        {"Europe/Berlin",
         {"repetition until the next base run across the spring change",
          daily("2026-03-27T22:00:00", "1", repetition("PT3H")),
          "2026-03-28T21:00:00",
          "2026-03-29T23:00:00",
          {{"2026-03-28T22:00:00", 0},
           {"2026-03-29T01:00:00", 0},
           {"2026-03-29T05:00:00", 0},
           {"2026-03-29T08:00:00", 0},
           {"2026-03-29T11:00:00", 0},
           {"2026-03-29T14:00:00", 0},
           {"2026-03-29T17:00:00", 0},
           {"2026-03-29T20:00:00", 0},
           {"2026-03-29T22:00:00", 0}}}},

        {"America/New_York",
         {"Z boundary, daily, spring",
          daily("2026-03-01T12:00:00Z"),
          "2026-03-06T00:00:00",
          "2026-03-10T00:00:00",
          {{"2026-03-06T07:00:00", 0},
           {"2026-03-07T07:00:00", 0},
           {"2026-03-08T08:00:00", 0},
           {"2026-03-09T08:00:00", 0}}}},
        {"America/New_York",
         {"Z boundary, daily, autumn",
          daily("2026-10-25T12:00:00Z"),
          "2026-10-30T00:00:00",
          "2026-11-03T00:00:00",
          {{"2026-10-30T08:00:00", 0},
           {"2026-10-31T08:00:00", 0},
           {"2026-11-01T07:00:00", 0},
           {"2026-11-02T07:00:00", 0}}}},
        // Day 1 at 03:30 UTC is the evening before here.
        {"America/New_York",
         {"Z boundary, monthly, counts days in its own offset",
          monthly_on("2026-01-01T03:30:00Z", "1"),
          "2026-02-01T00:00:00",
          "2026-05-01T00:00:00",
          {{"2026-02-28T22:30:00", 0}, {"2026-03-31T23:30:00", 0}, {"2026-04-30T23:30:00", 0}}}},
        {"America/New_York",
         {"local time in the spring gap moves forward by the gap",
          daily("2026-03-05T02:30:00"),
          "2026-03-07T00:00:00",
          "2026-03-10T00:00:00",
          {{"2026-03-07T02:30:00", 0}, {"2026-03-08T03:30:00", 0}, {"2026-03-09T02:30:00", 0}}}},
        {"America/New_York",
         {"doubled autumn hour: the first one counts once",
          daily("2026-10-28T01:30:00", "1", repetition("PT30M", "PT30M")),
          "2026-11-01T00:00:00",
          "2026-11-01T12:00:00",
          {{"2026-11-01T01:30:00", 0}, {"2026-11-01T01:00:00", 0}}}},
        {"America/New_York",
         {"repetition across the spring change",
          once("2026-03-08T01:00:00", repetition("PT30M", "PT2H")),
          "2026-03-08T00:00:00",
          "2026-03-08T06:00:00",
          {{"2026-03-08T01:00:00", 0},
           {"2026-03-08T01:30:00", 0},
           {"2026-03-08T03:00:00", 0},
           {"2026-03-08T03:30:00", 0},
           {"2026-03-08T04:00:00", 0}}}},
        {"America/New_York",
         {"repetition across the autumn change runs the doubled hour twice",
          once("2026-11-01T00:30:00", repetition("PT30M", "PT2H")),
          "2026-11-01T00:00:00",
          "2026-11-01T06:00:00",
          {{"2026-11-01T00:30:00", 0},
           {"2026-11-01T01:00:00", 0},
           {"2026-11-01T01:30:00", 0},
           {"2026-11-01T01:00:00", 0},
           {"2026-11-01T01:30:00", 0}}}},
        // 08:30 UTC is 04:30 daylight time: four hours after midnight, not
        // five, were started before it.
        {"America/New_York",
         {"end boundary with Z is an instant",
          once("2026-03-08T00:00:00",
               repetition("PT1H", "P1D") + "<EndBoundary>2026-03-08T08:30:00Z</EndBoundary>"),
          "2026-03-07T00:00:00",
          "2026-03-09T00:00:00",
          {{"2026-03-08T00:00:00", 0},
           {"2026-03-08T01:00:00", 0},
           {"2026-03-08T03:00:00", 0},
           {"2026-03-08T04:00:00", 0}}}},
    };
    for (const auto& [zone, c] : cases) {
        // In contrast to the EXPECT below, this ends the whole test at the first missing zone, so
        // the remaining rows are not tried.
        ASSERT_TRUE(has_zone(zone)) << "time-zone database (tzdata) missing: " << zone;
        // Declared inside the loop so that its lifetime is a single row. The object of one row is
        // destroyed before the next row creates its own, and two zones do not overlap.
        const ScopedTimeZone scoped(zone);
        // Zone and row name are both needed in the trace, because several row names occur once for
        // Berlin and once again for New York.
        SCOPED_TRACE(std::string{zone} + ": " + c.name);
        EXPECT_EQ(computed(c.triggers, c.window_start, c.window_end), c.expected);
    }
}

TEST(ScheduleWindowsRuns, CompactFormKeepsTriggerDataOnceAndMatchesTheEntries) {
    // Four triggers, of which two produce runs. The BootTrigger at index 0 and the expired trigger
    // at index 3 stand around them, so that the position in the compact list and the index in the
    // XML differ. The blanks and line breaks around the first boundary check that its text is
    // trimmed.
    const TaskXml parsed = parse_xml(task_with_triggers(
        "<BootTrigger id=\"Start\"/>"
        "<TimeTrigger id=\"Zeit1\"><StartBoundary>\n  2024-05-01T08:00:00+00:00 \n"
        "</StartBoundary></TimeTrigger>"
        "<CalendarTrigger><StartBoundary>2024-05-01T08:00:00</StartBoundary>"
        "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger>"
        "<TimeTrigger id=\"vorbei\"><StartBoundary>2020-01-01T00:00:00</StartBoundary>"
        "</TimeTrigger>"));
    ASSERT_TRUE(parsed);
    // UTC0 is a POSIX zone rule that needs no time-zone database, so has_zone is not asked here.
    // In this zone the boundary with +00:00 and the one without an offset fall on the same
    // instant, which forces a tie on 1 May at 08:00.
    const ScopedTimeZone utc("UTC0");
    const LocalDateTime start = at("2024-05-01T00:00:00");
    // Late enough for the daily trigger to run on both days. Together with the one-time run that
    // makes the three entries checked below.
    const LocalDateTime end = at("2024-05-02T23:00:00");
    // The compact form stores label, index, id and boundary once per trigger, and each run only
    // refers to them. That matters for triggers with thousands of repeats.
    const ComputedRuns compact = future_times(parsed.root(), start, end);

    // Only the triggers that produced runs, in trigger order.
    ASSERT_EQ(compact.triggers.size(), 2U);
    EXPECT_EQ(compact.triggers[0].label, "Einmalig");
    // This is the position in the XML, not in the compact list: the entry is first in the list but
    // second in the task.
    EXPECT_EQ(compact.triggers[0].index, 1);
    EXPECT_EQ(compact.triggers[0].id, "Zeit1");
    // The boundary is handed on as written apart from the trimming. The offset stays in the text
    // and is not converted to local time.
    EXPECT_EQ(compact.triggers[0].boundary, "2024-05-01T08:00:00+00:00");
    EXPECT_EQ(compact.triggers[1].label, "Kalender");
    EXPECT_EQ(compact.triggers[1].index, 2);
    // A trigger without an id attribute gives an empty string, so callers need no separate case
    // for it.
    EXPECT_EQ(compact.triggers[1].id, "");
    EXPECT_EQ(compact.triggers[1].boundary, "2024-05-01T08:00:00");

    // The detailed form repeats the trigger's data in each run. It is computed from the same root
    // and window, so both results must agree entry by entry.
    const std::vector<ComputedRun> detailed = future_times_detailed(parsed.root(), start, end);
    // The sizes are asserted before the loop because it uses one index for both lists; with
    // unequal sizes it could read past the end of the shorter one.
    ASSERT_EQ(detailed.size(), compact.runs.size());
    ASSERT_EQ(detailed.size(), 3U);
    for (std::size_t i = 0; i < detailed.size(); ++i) {
        // The second member of a run is a position in compact.triggers and must not be confused
        // with the trigger index. For the first run it is 0, and the entry found there has index
        // 1.
        const TriggerRef& trigger = compact.triggers[compact.runs[i].second];
        EXPECT_EQ(detailed[i].start, compact.runs[i].first);
        EXPECT_EQ(detailed[i].label, trigger.label);
        EXPECT_EQ(detailed[i].trigger_index, trigger.index);
        EXPECT_EQ(detailed[i].trigger_id, trigger.id);
        EXPECT_EQ(detailed[i].boundary, trigger.boundary);
    }
    // Runs 0 and 1 share the time 08:00 on 1 May. The lower trigger index goes first, so run 1
    // belongs to the calendar trigger, the one without an id.
    EXPECT_EQ(detailed[1].trigger_id, "");
    EXPECT_EQ(detailed[1].label, "Kalender");
    EXPECT_EQ(text_of(detailed[2].start), "2024-05-02T08:00:00");
}

// The limit applies to each base run separately: the run itself plus 50000 repeats. A trigger with
// several base runs can therefore give more than 50001 times.
TEST(ScheduleWindowsRuns, AtMost50001TimesPerBaseRun) {
    // Repeats every second without a duration make the limit decisive. The window of two days
    // would otherwise hold 172801 times for the one-time trigger, and the daily base runs would
    // each repeat for the 86400 seconds up to the next one.
    const TaskXml parsed =
        parse_xml(task_with_triggers(once("2024-05-01T00:00:00", repetition("PT1S")) +
                                     daily("2024-05-01T00:00:00", "1", repetition("PT1S"))));
    ASSERT_TRUE(parsed);
    const LocalDateTime start = at("2024-05-01T00:00:00");
    const ComputedRuns runs = future_times(parsed.root(), start, at("2024-05-03T00:00:00"));
    // One-time trigger: one base run, so 50001 seconds from the start. Daily
    // trigger: base runs on 1 and 2 May, each capped at 50001 times, and the
    // one of 3 May at the window end itself.
    std::size_t one_time = 0;
    std::size_t calendar = 0;
    LocalDateTime last_one_time{};
    for (const auto& [time, reference] : runs.runs) {
        // The run's reference is first turned into a trigger entry, whose index then tells the
        // one-time trigger, 0, from the daily one, 1.
        if (runs.triggers[reference].index == 0) {
            ++one_time;
            // Overwritten with each run of this trigger. It ends up as the latest time because the
            // runs arrive in time order.
            last_one_time = time;
        } else {
            ++calendar;
        }
    }
    EXPECT_EQ(one_time, 50001U);
    // The base run is the first of the 50001 times, so the last one lies 50000 seconds after it,
    // at 13:53:20 on the same day.
    EXPECT_EQ(last_one_time, start + std::chrono::seconds{50000});
    // That makes 100003 runs. The base run on 3 May coincides with the window end, so it counts,
    // but its first repeat would already be outside.
    EXPECT_EQ(calendar, 2U * 50001U + 1U);
}

// A failed parse still has a root that may be passed on. Both functions have to accept it and
// return an empty result, so a caller that does not test the parse result first gets no runs
// instead of an error.
TEST(ScheduleWindowsRuns, UnreadableXmlGivesNoRuns) {
    // Three ways to fail: no text at all, elements that are opened but not closed, and text
    // without any markup.
    for (const char* text : {"", "<Task><Triggers><TimeTrigger>", "nicht XML"}) {
        SCOPED_TRACE(text);
        const TaskXml parsed = parse_xml(text);
        EXPECT_FALSE(parsed);
        const ComputedRuns runs =
            future_times(parsed.root(), at("2024-05-01T00:00:00"), at("2024-08-01T00:00:00"));
        // Runs and triggers are checked separately, because an entry left in the trigger list
        // without runs would break the rule that only triggers with runs appear there.
        EXPECT_TRUE(runs.runs.empty());
        EXPECT_TRUE(runs.triggers.empty());
        EXPECT_TRUE(future_times_detailed(parsed.root(), at("2024-05-01T00:00:00"),
                                          at("2024-08-01T00:00:00"))
                        .empty());
    }
}

}  // namespace
}  // namespace planwarte::windows_schedule
