// Real task definitions written by other people (the shared samples folder
// beside the project, not copied into it): every one is read without a
// failure, and a few are checked against values worked out from their XML.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "planwarte/windows_schedule/windows_schedule.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/util/text_decoding.hpp"
#include "support/test_support.hpp"

namespace planwarte::windows_schedule {
namespace {

namespace fs = std::filesystem;

// PLANWARTE_SAMPLES_DIR is a macro that must be defined when this file is compiled. The folder may
// still be absent at run time, which is why every test here starts with SKIP_WITHOUT_SAMPLES.
const fs::path SAMPLES = fs::path{PLANWARTE_SAMPLES_DIR} / "task-xml";
// The one sample that must fail to parse. The sweep over the folder also fails when this file is
// gone, so the two have to change together.
const char* const BROKEN_SAMPLE = "ahliweb__windows-batchfile-mysqldump-scheduler__backup.xml";

using test_support::ScopedTimeZone;

// Throws instead of returning an empty value, so a mistyped test time ends the test and never
// reaches a comparison.
LocalDateTime at(const std::string& iso) {
    const auto value = util::parse_iso_local(iso);
    if (!value) {
        throw std::invalid_argument("bad test time " + iso);
    }
    return *value;
}

// The text as Windows exports it (UTF-16 with a byte order mark) or as
// people commit it (UTF-8, whatever the declaration says).
std::string read_task_text(const fs::path& file) {
    const std::string bytes = test_support::read_text_file(file);
    if (const auto order = util::utf16_bom_order(bytes)) {
        const auto text = util::decode_utf16_strict(bytes, *order);
        if (!text) {
            throw std::runtime_error("broken UTF-16 in " + file.string());
        }
        return *text;
    }
    return util::decode_text(bytes);
}

// Looks only at the top level of the folder, and the comparison with ".xml" is case-sensitive, so
// a file ending in ".XML" is passed over.
std::vector<fs::path> sample_files() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(SAMPLES)) {
        if (entry.is_regular_file() && entry.path().extension() == ".xml") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Keep the returned TaskXml in a variable for as long as its nodes are used, because they point
// into the document it holds.
TaskXml parse_sample(const char* name) { return parse_xml(read_task_text(SAMPLES / name)); }

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper, and the test would run on.
#define SKIP_WITHOUT_SAMPLES()                                            \
    if (!fs::is_directory(SAMPLES)) {                                     \
        GTEST_SKIP() << "samples folder not found: " << SAMPLES.string(); \
    }

TEST(ScheduleWindowsSamples, EveryDefinitionIsDescribedAndComputedWithoutFailure) {
    SKIP_WITHOUT_SAMPLES();
    // Some samples write their times with Z or an offset, and the computed runs are local times. A
    // fixed zone keeps the results independent of the machine. The object is named so that it
    // lives until the test ends.
    const ScopedTimeZone zone("UTC0");
    const LocalDateTime start = at("2025-06-01T00:00:00");
    const LocalDateTime end = start + std::chrono::days{90};
    bool broken_seen = false;
    for (const fs::path& file : sample_files()) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        // The readers below run before the parse result is checked, so the unreadable sample goes
        // through them too and shows that they cope with a null root.
        const TaskXml parsed = parse_xml(read_task_text(file));
        const TriggerDescription description = describe_triggers(parsed.root());
        const std::string actions = task_actions(parsed.root());
        const ComputedRuns runs = future_times(parsed.root(), start, end);
        const auto registration = task_registration(parsed.root());

        // An unreadable document yields empty results, except that the trigger description still
        // carries its fixed text. The continue keeps this sample away from the assertions for
        // readable ones.
        if (name == BROKEN_SAMPLE) {
            broken_seen = true;
            EXPECT_FALSE(parsed);
            EXPECT_EQ(description.kinds, "Kein eigener Trigger");
            EXPECT_EQ(actions, "");
            EXPECT_TRUE(runs.runs.empty());
            EXPECT_TRUE(registration.empty());
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(local_name(parsed.root()), "Task");
        EXPECT_FALSE(description.kinds.empty());
        EXPECT_FALSE(description.schedule.empty());
        // Every sample has an action; only one template leaves its command empty.
        EXPECT_EQ(actions.empty(), name == "novemus__webpier__task.xml") << actions;
        // The six keys are there even when the XML lacks the matching elements; their values are
        // then empty, or "true" for enabled.
        EXPECT_EQ(registration.size(), 6U);

        // The result is sorted, free of duplicates, inside the window, and
        // every run refers to a calendar or one-time trigger.
        const std::vector<pugi::xml_node> triggers = trigger_elements(parsed.root());
        for (std::size_t i = 0; i < runs.runs.size(); ++i) {
            // A run is a pair of start time and position in runs.triggers; the TriggerRef found
            // there holds the position in trigger_elements. Each position is checked against the
            // size of its list.
            const auto& [time, reference] = runs.runs[i];
            ASSERT_LT(reference, runs.triggers.size());
            EXPECT_GE(time, start);
            // Both ends of the window belong to it: a run exactly at the end is allowed.
            EXPECT_LE(time, end);
            if (i > 0) {
                // Pairs compare by time first and then by reference. Two triggers may thus share a
                // start, as (12:00, 0) is less than (12:00, 1), but the same pair twice fails the
                // strict comparison.
                EXPECT_LT(runs.runs[i - 1], runs.runs[i]);
            }
        }
        for (const TriggerRef& trigger : runs.triggers) {
            ASSERT_LT(trigger.index, static_cast<long long>(triggers.size()));
            const std::string_view kind =
                local_name(triggers[static_cast<std::size_t>(trigger.index)]);
            EXPECT_TRUE(kind == "CalendarTrigger" || kind == "TimeTrigger") << kind;
        }
        EXPECT_EQ(future_times_detailed(parsed.root(), start, end).size(), runs.runs.size());
    }
    // Without this check, a renamed or deleted file would leave the branch for unreadable XML
    // untested with no one noticing.
    EXPECT_TRUE(broken_seen) << BROKEN_SAMPLE << " is missing from the samples";
}

// One row of the table test: the window bounds are ISO texts for at(), and runs pairs each
// expected start with the zero-based index of its trigger.
struct Expected {
    const char* file;
    const char* window_start;
    const char* window_end;
    std::vector<std::pair<std::string, long long>> runs;
    const char* kinds;
    // Null means that the schedule text is not compared for this sample.
    const char* schedule;
};

TEST(ScheduleWindowsSamples, KnownDefinitionsGiveTheRunsTheirXmlDescribes) {
    SKIP_WITHOUT_SAMPLES();
    const ScopedTimeZone zone("UTC0");
    // Two rows worked out: from 24 Jan 2023 to 4 Dec 2026 there are 1410 days, which is 47 times
    // 30; the 48th step is 3 Jan 2027, and the 49th, 2 Feb 2027, lies after the trigger's end
    // although the window is still open. From 5 Dec 2022 09:35:13 to 1 June 2025 05:35:13 there
    // are 21812 hours, which is 3116 times 7.
    const std::vector<Expected> cases = {
        // Monthly on day 1 of every month at 12:00.
        {"deajan__smartmontools-win__ScheduledTask.xml",
         "2025-01-15T00:00:00",
         "2025-04-15T00:00:00",
         {{"2025-02-01T12:00:00", 0}, {"2025-03-01T12:00:00", 0}, {"2025-04-01T12:00:00", 0}},
         "Kalender",
         "monatlich am 1; ab 22.06.2015 12:00"},
        // Every 30 days from 24 Jan 2023 18:00 until 24 Jan 2027 18:00.
        {"Bluscream__Windows-Tasks__klcp_update.xml",
         "2026-12-01T00:00:00",
         "2027-03-01T00:00:00",
         {{"2026-12-04T18:00:00", 0}, {"2027-01-03T18:00:00", 0}},
         "Kalender",
         "alle 30 Tage; ab 24.01.2023 18:00"},
        // One-time start 2022-12-05T09:35:13.666Z repeating every 7 hours.
        {"Bluscream__Windows-Tasks__Firefox_Nightly_Background_Update_6F193CCC56814779.xml",
         "2025-06-01T00:00:00",
         "2025-06-02T00:00:00",
         {{"2025-06-01T05:35:13", 0}, {"2025-06-01T12:35:13", 0}, {"2025-06-01T19:35:13", 0}},
         "Einmalig",
         "ab 05.12.2022 09:35; Wiederholung alle 420 Min."},
        // Weekly: Monday 21:03, Tuesday and Friday 17:03 (UTC, written with
        // -04:00); the weekend trigger ended in 2022, the one-time ones are past.
        {"Nick2bad4u__Task-Scheduler-Rules__Run-Twitch-Watcher.xml",
         "2025-06-02T00:00:00",
         "2025-06-09T00:00:00",
         {{"2025-06-02T21:03:00", 0}, {"2025-06-03T17:03:00", 1}, {"2025-06-06T17:03:00", 2}},
         "Kalender, Einmalig",
         nullptr},
        // One-time start in 2023, no repetition.
        {"Bluscream__Windows-Tasks__Scheduled_Start.xml",
         "2025-06-01T00:00:00",
         "2025-09-01T00:00:00",
         {},
         "Einmalig, Bei Sitzungswechsel, WnfStateChangeTrigger",
         "ab 08.01.2023 02:58 | Bei Sitzungswechsel | Bei Sitzungswechsel | "
         "WnfStateChangeTrigger"},
        // A made-up trigger element gives no runs.
        {"xklyyds__ai-observer__task_scheduler.xml",
         "2025-06-01T00:00:00",
         "2025-09-01T00:00:00",
         {},
         "DailyTrigger",
         "ab 01.01.2024 20:00"},
        {"Bluscream__Windows-Tasks__ScheduledDefrag.xml",
         "2025-06-01T00:00:00",
         "2025-09-01T00:00:00",
         {},
         "Kein eigener Trigger",
         "Start nur auf Anforderung durch Windows, einen Dienst oder eine Anwendung"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TaskXml parsed = parse_sample(c.file);
        ASSERT_TRUE(parsed);
        std::vector<std::pair<std::string, long long>> runs;
        for (const ComputedRun& run :
             future_times_detailed(parsed.root(), at(c.window_start), at(c.window_end))) {
            runs.emplace_back(util::format_iso(run.start), run.trigger_index);
        }
        EXPECT_EQ(runs, c.runs);
        const TriggerDescription description = describe_triggers(parsed.root());
        EXPECT_EQ(description.kinds, c.kinds);
        if (c.schedule != nullptr) {
            EXPECT_EQ(description.schedule, c.schedule);
        }
    }
}

TEST(ScheduleWindowsSamples, RegistrationAndActionsOfKnownDefinitions) {
    SKIP_WITHOUT_SAMPLES();
    const TaskXml smart = parse_sample("deajan__smartmontools-win__ScheduledTask.xml");
    ASSERT_TRUE(smart);
    EXPECT_EQ(task_registration(smart.root()),
              (std::map<std::string, std::string>{{"date", "2015-06-22T13:48:23"},
                                                  {"description", ""},
                                                  {"author", "odejong"},
                                                  {"uri", ""},
                                                  {"owner", "S-1-5-18"},
                                                  {"enabled", "true"}}));
    EXPECT_EQ(task_actions(smart.root()),
              "\"[PATH]\\erroraction.cmd\" --test (Startordner: [PATH])");

    const TaskXml klcp = parse_sample("Bluscream__Windows-Tasks__klcp_update.xml");
    ASSERT_TRUE(klcp);
    const auto registration = task_registration(klcp.root());
    EXPECT_EQ(registration.at("owner"), "S-1-5-32-544");  // GroupId, no UserId
    EXPECT_EQ(registration.at("uri"), "\\klcp_update");
    EXPECT_EQ(task_actions(klcp.root()),
              "\"C:\\Program Files (x86)\\K-Lite Codec Pack\\Tools\\CodecTweakTool.exe\" "
              "/verysilent /update /freq=30");
}

TEST(ScheduleWindowsSamples, WeekdayRepetitionWithinMarketHours) {
    SKIP_WITHOUT_SAMPLES();
    // Monday to Friday from 09:00, every 15 minutes for 7 h 30 min.
    const TaskXml parsed = parse_sample("w3shi-box__FintechStocks__FintechStocks-Sync.xml");
    ASSERT_TRUE(parsed);
    // 2025-06-06 is a Friday: Friday and Monday are run days, the weekend is not.
    const auto runs =
        future_times_detailed(parsed.root(), at("2025-06-06T00:00:00"), at("2025-06-09T23:59:59"));
    std::vector<LocalDateTime> expected;
    for (const char* day : {"2025-06-06", "2025-06-09"}) {
        // The upper bound is inclusive because a run at the very end of the repetition counts: 30
        // steps of 15 minutes are 7 h 30 min, so each day has 31 starts from 09:00 to 16:30, 62 in
        // all.
        for (int step = 0; step <= 30; ++step) {
            expected.push_back(at(std::string{day} + "T09:00:00") +
                               std::chrono::minutes{15 * step});
        }
    }
    std::vector<LocalDateTime> starts;
    for (const ComputedRun& run : runs) {
        starts.push_back(run.start);
    }
    EXPECT_EQ(starts, expected);
    EXPECT_EQ(describe_triggers(parsed.root()).schedule,
              "wöchentlich (Mo, Di, Mi, Do, Fr); ab 01.01.2024 09:00; "
              "Wiederholung alle 15 Min. für 7 Std. 30 Min.");
}

TEST(ScheduleWindowsSamples, EveryMinuteSince1970) {
    SKIP_WITHOUT_SAMPLES();
    // Daily from 1970-01-01 00:00, every minute for one day: each base run
    // reaches the next one, so the window is covered minute by minute.
    const TaskXml parsed = parse_sample("5HT2B__heartbeat-windows__task.xml");
    ASSERT_TRUE(parsed);
    const LocalDateTime start = at("2025-06-01T00:00:00");
    const LocalDateTime end = start + std::chrono::days{90};
    const ComputedRuns runs = future_times(parsed.root(), start, end);
    // 90 days of 1440 minutes give 129600 steps, plus one for the included end. The check is an
    // ASSERT because front() and back() below need a non-empty list.
    ASSERT_EQ(runs.runs.size(), 90U * 1440U + 1U);
    EXPECT_EQ(runs.runs.front().first, start);
    EXPECT_EQ(runs.runs.back().first, end);
    // Each day's last repetition falls on the next day's first start; a difference of exactly one
    // minute shows that such a shared time is kept once. ASSERT stops at the first gap and so
    // avoids a flood of messages.
    for (std::size_t i = 1; i < runs.runs.size(); ++i) {
        ASSERT_EQ(runs.runs[i].first - runs.runs[i - 1].first, std::chrono::minutes{1});
    }
}

}  // namespace
}  // namespace planwarte::windows_schedule
