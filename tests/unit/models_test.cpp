/*
 * Checks how task, occurrence and history records turn into flat JSON rows and how two collection
 * results merge. Each row test fills one record, calls as_row and compares key order and values,
 * with unset fields expected as empty texts. Occurrence rows also take the current time, because
 * their seconds ahead are worked out on the call. The merge test needs no rows until its end,
 * where one message is read back as JSON.
 */
#include "planwarte/models.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace planwarte {
namespace {

// The result is dereferenced directly, so callers pass only dates and times that exist.
LocalDateTime at(int year, int month, int day, int hour, int minute, int second, int micro = 0) {
    return *util::make_datetime(year, month, day, hour, minute, second, micro);
}

// Walks the object in its stored order, so comparing the vector checks the order of the keys as
// well as their names.
std::vector<std::string> keys_of(const Json& row) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : row.items()) {
        keys.push_back(key);
    }
    return keys;
}

TEST(TaskRecordRow, HasItsKeysInOrderAndReadableValues) {
    TaskRecord task{.task_id = "windows:\\backup\\nacht", .source = SOURCE_WINDOWS,
                    .name = "Nacht", .enabled = false};
    task.raw["xml"] = "<Task/>";
    // The 999999 microseconds must be cut off, not rounded: the row says 07:30:00, not 07:30:01.
    task.last_run = at(2024, 5, 1, 7, 30, 0, 999999);
    const Json row = task.as_row();
    EXPECT_EQ(keys_of(row),
              (std::vector<std::string>{"task_id", "source", "name", "enabled", "status", "schedule",
                                        "trigger_type", "next_run", "last_run", "last_result",
                                        "action", "path", "description", "owner"}));
    EXPECT_EQ(row["enabled"], "Nein");
    EXPECT_EQ(row["next_run"], "");
    EXPECT_EQ(row["last_run"], "2024-05-01T07:30:00");
    task.enabled = true;
    EXPECT_EQ(task.as_row()["enabled"], "Ja");
}

TEST(OccurrenceRecordRow, CountsWholeSecondsAheadAndKeepsIndexZero) {
    const LocalDateTime now = at(2024, 5, 1, 7, 0, 0);
    OccurrenceRecord run{.start = now + std::chrono::milliseconds(1900), .task_id = "zcron:3",
                         .source = SOURCE_ZCRON, .task_name = "Job", .trigger = "Täglich"};
    // Part seconds are dropped (1.9 s gives 1), a start in the past gives 0 instead of -30, and 25
    // hours give 25 * 3600 = 90000. Index 0 must stay a number, since only a missing index becomes
    // an empty text.
    const struct {
        std::chrono::microseconds offset;
        std::optional<long long> index;
        long long in_seconds;
        Json index_value;
    } cases[] = {
        {std::chrono::milliseconds(1900), 0, 1, Json(0)},
        {std::chrono::seconds(-30), std::nullopt, 0, Json("")},
        {std::chrono::seconds(0), 4, 0, Json(4)},
        {std::chrono::hours(25), std::nullopt, 90000, Json("")},
    };
    for (const auto& c : cases) {
        run.start = now + c.offset;
        run.trigger_index = c.index;
        const Json row = run.as_row(now);
        EXPECT_EQ(row["in_seconds"], c.in_seconds);
        EXPECT_EQ(row["trigger_index"], c.index_value);
    }
    EXPECT_EQ(keys_of(run.as_row(now)),
              (std::vector<std::string>{"start", "in_seconds", "task_id", "source", "task_name",
                                        "trigger", "action", "note", "trigger_index", "trigger_id",
                                        "trigger_boundary"}));
}

// Seconds ahead are elapsed time: the night of a clock change is an hour
// shorter or longer than the wall-clock times say.
TEST(OccurrenceRecordRow, CountsElapsedSecondsAcrossClockChanges) {
    // Berlin skips 02:00 to 03:00 on 29 March, so 01:00 to 04:00 lasts 2 hours (7200). Its October
    // day has 25 hours (90000), New York's March day 23 (82800), and 00:30 to 02:30 on 1 November
    // lasts 3 hours (10800).
    const struct {
        const char* zone;
        LocalDateTime now;
        LocalDateTime start;
        long long in_seconds;
    } cases[] = {
        {"Europe/Berlin", at(2026, 3, 29, 1, 0, 0), at(2026, 3, 29, 4, 0, 0), 7200},
        {"Europe/Berlin", at(2026, 10, 24, 12, 0, 0), at(2026, 10, 25, 12, 0, 0), 90000},
        {"America/New_York", at(2026, 3, 7, 12, 0, 0), at(2026, 3, 8, 12, 0, 0), 82800},
        {"America/New_York", at(2026, 11, 1, 0, 30, 0), at(2026, 11, 1, 2, 30, 0), 10800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        // Without the zone file the C library would fall back to UTC, and the expected seconds
        // would fail for a misleading reason.
        ASSERT_TRUE(std::filesystem::exists(std::filesystem::path{"/usr/share/zoneinfo"} / c.zone))
            << "time-zone database (tzdata) missing";
        // Has to be in place before as_row, which reads both wall-clock times in the process's
        // zone.
        const test_support::ScopedTimeZone zone(c.zone);
        const OccurrenceRecord run{.start = c.start, .task_id = "windows:\\nacht"};
        EXPECT_EQ(run.as_row(c.now)["in_seconds"], c.in_seconds);
    }
}

TEST(HistoryRecordRow, WritesEmptyTextsForUnknownEndAndDuration) {
    HistoryRecord run{.start = at(2024, 5, 1, 7, 30, 0, 999999), .task_id = "zcron:1",
                      .source = SOURCE_ZCRON, .task_name = "Sicherung"};
    Json row = run.as_row();
    EXPECT_EQ(keys_of(row),
              (std::vector<std::string>{"start", "end", "duration_seconds", "task_id", "source",
                                        "task_name", "result", "result_code", "details",
                                        "precision"}));
    EXPECT_EQ(row["start"], "2024-05-01T07:30:00");
    EXPECT_EQ(row["end"], "");
    EXPECT_EQ(row["duration_seconds"], "");

    run.end = at(2024, 5, 1, 7, 31, 0);
    // A known duration of zero stays a number and so differs from the empty text of an unknown
    // one.
    run.duration_seconds = 0.0;
    row = run.as_row();
    EXPECT_EQ(row["end"], "2024-05-01T07:31:00");
    // The type is checked apart because the JSON comparison treats 0 and 0.0 as equal.
    ASSERT_TRUE(row["duration_seconds"].is_number_float());
    EXPECT_EQ(row["duration_seconds"].get<double>(), 0.0);
}

TEST(CollectionResultExtend, AppendsInOrderAndLetsTheOtherMetadataWin) {
    CollectionResult first;
    first.tasks.push_back({.task_id = "a", .source = "s", .name = "A"});
    first.messages.push_back({"s", LEVEL_INFO, "eins"});
    // Set on both sides with different values, so the merge has to choose; "keep" exists only here
    // and must survive.
    first.metadata[METADATA_WINDOWS_HISTORY] = false;
    first.metadata["keep"] = 1;

    CollectionResult second;
    second.tasks.push_back({.task_id = "b", .source = "s", .name = "B"});
    second.messages.push_back({"s", LEVEL_ERROR, "zwei"});
    second.metadata[METADATA_WINDOWS_HISTORY] = true;

    first.extend(std::move(second));
    ASSERT_EQ(first.tasks.size(), 2u);
    EXPECT_EQ(first.tasks[1].task_id, "b");
    EXPECT_EQ(first.messages[1].as_row(), (Json{{"source", "s"}, {"level", "Fehler"}, {"message", "zwei"}}));
    EXPECT_EQ(first.metadata[METADATA_WINDOWS_HISTORY], true);
    EXPECT_EQ(first.metadata["keep"], 1);
}

}  // namespace
}  // namespace planwarte
