/*
 * Checks how Windows task-scheduler events become run records. Most tests build events as JSON
 * with event(), send them through runs_of() into history_from_events(), and compare the returned
 * records field by field: times, duration, result, code, details and precision. The German texts
 * are compared literally, so a changed wording in the collector shows up here. The last two tests
 * call append_fallback_last_runs(), which extends an existing list of runs in place, and
 * event_value(), which looks up one data field under several names.
 */
#include "planwarte/collectors/windows_history.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "planwarte/collectors/windows_tasks.hpp"
#include "support/test_support.hpp"

namespace planwarte::collectors {
namespace {

using util::Json;

// The result of make_datetime is dereferenced without a check, so pass only dates that exist. The
// last argument counts microseconds: a quarter of a second is 250000, not 250.
LocalDateTime at(int year, int month, int day, int hour, int minute, int second = 0,
                 int micro = 0) {
    return *util::make_datetime(year, month, day, hour, minute, second, micro);
}

// Builds a task the way the event matching expects it: the id is derived from the full path, while
// raw["full_name"] keeps the path in its original case. "\Backup\Nachtsicherung" gets the id
// "windows:\backup\nachtsicherung".
TaskRecord known_task(const std::string& full_name, const std::string& name) {
    TaskRecord task;
    task.task_id = windows_task_id(full_name);
    task.source = SOURCE_WINDOWS;
    task.name = name;
    task.raw["full_name"] = full_name;
    return task;
}

// Puts one event into the shape history_from_events() reads. The message defaults to JSON null,
// which makes the collector supply its own details text; data is taken as it is, so a caller
// decides which fields exist.
Json event(int id, const std::string& time, Json data, Json message = nullptr) {
    return Json{{"Id", id}, {"TimeCreated", time}, {"Message", message}, {"Data", data}};
}

// Uses EXPECT rather than ASSERT because ASSERT macros need a function returning void. On an error
// the test is already marked as failed and gets an empty list, so the size check that usually
// follows ends it before an element is accessed.
std::vector<HistoryRecord> runs_of(const Json& events, const std::vector<TaskRecord>& tasks = {}) {
    auto runs = history_from_events(events, tasks);
    EXPECT_TRUE(runs.ok()) << runs.error().message;
    return runs.ok() ? runs.value() : std::vector<HistoryRecord>{};
}

// The one task known to most tests. A test that passes no tasks, or uses another path, gets the
// task name from the last part of the path instead.
const std::vector<TaskRecord> TASKS = {known_task("\\Backup\\Nachtsicherung", "Nachtsicherung")};

TEST(HistoryFromEvents, PairsStartAndCompletionByInstanceIdIntoAnExactRun) {
    // Event 100 opens the run and event 102 closes it; the shared InstanceId joins them. The times
    // carry seven decimals, and .2500000 has to arrive as 250000 microseconds.
    const Json events = Json::array({
        event(100, "2024-05-06T08:00:00.2500000",
              {{"TaskName", "\\Backup\\Nachtsicherung"}, {"InstanceId", "{a1}"}}),
        event(102, "2024-05-06T08:12:00.2500000",
              {{"TaskName", "\\Backup\\Nachtsicherung"}, {"InstanceId", "{a1}"}},
              "  Die Aufgabe wurde erfolgreich beendet.  "),
    });
    const auto runs = runs_of(events, TASKS);
    ASSERT_EQ(runs.size(), 1u);
    const HistoryRecord& run = runs[0];
    EXPECT_EQ(run.start, at(2024, 5, 6, 8, 0, 0, 250000));
    EXPECT_EQ(run.end, at(2024, 5, 6, 8, 12, 0, 250000));
    // 08:00:00.25 to 08:12:00.25 is twelve minutes, 12 * 60 = 720 seconds. The equal fractions
    // cancel out, so an exact comparison works.
    EXPECT_EQ(run.duration_seconds, 720.0);
    EXPECT_EQ(run.task_id, "windows:\\backup\\nachtsicherung");
    EXPECT_EQ(run.source, SOURCE_WINDOWS);
    EXPECT_EQ(run.task_name, "Nachtsicherung");
    EXPECT_EQ(run.result, "Erfolgreich");
    // Without a result code the code stays empty, yet the completion itself counts as success. The
    // message is used as details with its surrounding blanks removed.
    EXPECT_EQ(run.result_code, "");
    EXPECT_EQ(run.details, "Die Aufgabe wurde erfolgreich beendet.");
    EXPECT_EQ(run.precision, "Exakt aus Windows-Ereignisprotokoll");
}

TEST(HistoryFromEvents, ReadsResultCodesAsTextAndFormatsThem) {
    // The code may come as text, number or null and is always kept as decimal text here, while the
    // result is the readable form. 2147942402 is 0x80070002 in hexadecimal; it does not fit a
    // signed 32-bit int, hence the LL suffix on the numeric variant. A null code behaves like a
    // missing one.
    const struct {
        Json code;
        const char* code_text;
        const char* result;
    } cases[] = {
        {Json("2147942402"), "2147942402", "Fehler/Status 0x80070002"},
        {Json(2147942402LL), "2147942402", "Fehler/Status 0x80070002"},
        {Json("0"), "0", "Erfolgreich"},
        {Json(267009), "267009", "Wird ausgeführt"},
        {Json(nullptr), "", "Erfolgreich"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code_text);
        // A completion alone is enough to produce a run, so no start event is needed to look at
        // the code.
        const auto runs = runs_of(Json::array({event(102, "2024-05-06T08:12:00",
                                                     {{"TaskName", "\\Backup\\Nachtsicherung"},
                                                      {"InstanceId", "{b}"},
                                                      {"ResultCode", c.code}})}));
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].result_code, c.code_text);
        EXPECT_EQ(runs[0].result, c.result);
    }
}

// Event 102 carries no result; the program's exit code arrives in event 201
// of the same instance (TaskInstanceId), before or after the 102 in the
// list: Windows logs both in the same millisecond, and Get-WinEvent lists
// the newer record first.
TEST(HistoryFromEvents, ResultOfACompletedRunIsWhatItsActionsReturned) {
    const std::string task = "\\Backup\\Nachtsicherung";
    // Start and completion are the same in each case: 08:00:00 to 08:05:00.123. Only the events
    // with id 201 vary, so differing results can come only from them.
    const auto start = [&] {
        return event(100, "2024-05-06T08:00:00.0000000Z",
                     {{"TaskName", task}, {"InstanceId", "{r1}"}});
    };
    const auto completion = [&] {
        return event(102, "2024-05-06T08:05:00.1230000Z",
                     {{"TaskName", task}, {"InstanceId", "{r1}"}},
                     "Die Aufgabenplanung hat die Instanz erfolgreich beendet.");
    };
    // The instance goes into TaskInstanceId, whereas start and completion use InstanceId; the
    // collector has to treat both names as the same key. The default time equals that of the
    // completion, so time alone cannot tell which of the two came first.
    const auto action = [&](Json code, const std::string& name, const std::string& instance,
                            const std::string& time = "2024-05-06T08:05:00.1230000Z") {
        return event(201, time,
                     {{"TaskName", task},
                      {"TaskInstanceId", instance},
                      {"ActionName", name},
                      {"ResultCode", code}});
    };
    const std::string completed_message = "Die Aufgabenplanung hat die Instanz erfolgreich beendet.";
    // Expected rule: a non-zero code turns the completed run into a failure and replaces the
    // completion message with a sentence about the action. Among the codes 0, 5, 0 the 5 is
    // reported, so neither the first nor the last action decides. "0x0" counts as zero but is kept
    // as written, and a code that is no number leaves the code field empty.
    const struct {
        const char* name;
        Json events;
        const char* result;
        const char* code;
        std::string details;
    } cases[] = {
        {"exit code 1, 201 listed after the 102 of the same millisecond",
         Json::array({start(), completion(), action("1", "C:\\Tools\\sync.cmd", "{r1}")}),
         "Fehlgeschlagen", "1",
         "Die Aktion \"C:\\Tools\\sync.cmd\" endete mit dem Rückgabecode 1 "
         "(Fehler/Status 0x00000001)."},
        {"exit code before the completion, as a number",
         Json::array({start(), action(2147942402LL, "robocopy.exe", "{r1}",
                                      "2024-05-06T08:05:00.0000000Z"),
                      completion()}),
         "Fehlgeschlagen", "2147942402",
         "Die Aktion \"robocopy.exe\" endete mit dem Rückgabecode 2147942402 "
         "(Fehler/Status 0x80070002)."},
        {"exit code 0", Json::array({start(), completion(), action("0", "sync.cmd", "{r1}")}),
         "Erfolgreich", "0", completed_message},
        {"hexadecimal zero", Json::array({start(), completion(), action("0x0", "sync.cmd", "{r1}")}),
         "Erfolgreich", "0x0", completed_message},
        {"the failing one of two actions wins",
         Json::array({start(), action("0", "erste.cmd", "{r1}", "2024-05-06T08:01:00.0000000Z"),
                      action("5", "zweite.cmd", "{r1}", "2024-05-06T08:04:00.0000000Z"),
                      action("0", "dritte.cmd", "{r1}"), completion()}),
         "Fehlgeschlagen", "5",
         "Die Aktion \"zweite.cmd\" endete mit dem Rückgabecode 5 (Fehler/Status 0x00000005)."},
        {"201 of another instance says nothing about this run",
         Json::array({start(), completion(), action("1", "sync.cmd", "{anderer}")}),
         "Erfolgreich", "", completed_message},
        {"a code that is no number says nothing",
         Json::array({start(), completion(), action("unbekannt", "sync.cmd", "{r1}")}),
         "Erfolgreich", "", completed_message},
        {"no 201 at all", Json::array({start(), completion()}), "Erfolgreich", "",
         completed_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto runs = runs_of(c.events, TASKS);
        // The 201 is no run of its own: one run, from 100 to 102, exact.
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].result, c.result);
        EXPECT_EQ(runs[0].result_code, c.code);
        EXPECT_EQ(runs[0].details, c.details);
        EXPECT_EQ(runs[0].task_name, "Nachtsicherung");
        // The duration is optional, so its presence is asserted before it is dereferenced below.
        ASSERT_TRUE(runs[0].duration_seconds.has_value());
        // 300.123 has no exact binary form, so the comparison allows the few units of rounding
        // that EXPECT_DOUBLE_EQ tolerates.
        EXPECT_DOUBLE_EQ(*runs[0].duration_seconds, 300.123);
        EXPECT_EQ(runs[0].precision, "Exakt aus Windows-Ereignisprotokoll");
    }
}

TEST(HistoryFromEvents, FailedProgramRunsAmongOthersKeepTheirOwnResults) {
    // Two runs of the same task, the first ends with exit code 1, the
    // second with 0; each run gets its own result.
    const std::string task = "\\Backup\\Nachtsicherung";
    // The same data serves the start and the completion of an instance, which guarantees equal
    // keys on both sides.
    const auto data = [&](const char* instance) {
        return Json{{"TaskName", task}, {"InstanceId", instance}};
    };
    // ActionName is left out on purpose of the expected text: without it the details say "Die
    // Aktion endete" with no quoted name.
    const auto action_data = [&](const char* instance, const char* code) {
        return Json{{"TaskName", task}, {"TaskInstanceId", instance}, {"ResultCode", code}};
    };
    // Listed newest first, with each completion and its action result ahead of the start. Pairing
    // therefore has to work regardless of list order, and a code must not spill over to the other
    // instance.
    const Json events = Json::array({
        event(102, "2024-05-07T08:00:30.0000000Z", data("{zwei}")),
        event(201, "2024-05-07T08:00:30.0000000Z", action_data("{zwei}", "0")),
        event(100, "2024-05-07T08:00:00.0000000Z", data("{zwei}")),
        event(102, "2024-05-06T08:00:10.0000000Z", data("{eins}")),
        event(201, "2024-05-06T08:00:10.0000000Z", action_data("{eins}", "1")),
        event(100, "2024-05-06T08:00:00.0000000Z", data("{eins}")),
    });
    const auto runs = runs_of(events, TASKS);
    ASSERT_EQ(runs.size(), 2u);
    // The older run comes first although it was listed last: {eins} ran for 10 seconds on 6 May,
    // {zwei} for 30 seconds on 7 May.
    EXPECT_EQ(runs[0].result, "Fehlgeschlagen");
    EXPECT_EQ(runs[0].result_code, "1");
    EXPECT_EQ(runs[0].duration_seconds, 10.0);
    EXPECT_EQ(runs[0].details, "Die Aktion endete mit dem Rückgabecode 1 (Fehler/Status 0x00000001).");
    EXPECT_EQ(runs[1].result, "Erfolgreich");
    EXPECT_EQ(runs[1].result_code, "0");
    EXPECT_EQ(runs[1].duration_seconds, 30.0);
}

TEST(HistoryFromEvents, CompletionWithoutStartIsARunOfNoDurationAtItsOwnTime) {
    // Without an instance id the keys of start and completion differ, so
    // even a start of the same task stays unpaired.
    for (const char* instance : {"{ohne-start}", ""}) {
        SCOPED_TRACE(instance);
        Json data = {{"TaskName", "\\Fremd\\Ordner\\Putzen"}};
        // In the second pass the field is absent altogether, not present with an empty value.
        if (*instance != '\0') {
            data["InstanceId"] = instance;
        }
        // The start carries no instance id in either pass, so neither completion can find it.
        Json start_data = {{"TaskName", "\\Fremd\\Ordner\\Putzen"}};
        const auto runs = runs_of(Json::array({
            event(100, "2024-05-06T07:59:00", start_data),
            event(102, "2024-05-06T08:00:00", data, nullptr),
        }));
        // One run, not two: the unpaired start at 07:59 yields no record of its own.
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].start, at(2024, 5, 6, 8, 0));
        EXPECT_EQ(runs[0].end, at(2024, 5, 6, 8, 0));
        // The completion time serves as both start and end, so the duration is a present 0.0.
        // Failure events differ: their end and duration stay empty.
        EXPECT_EQ(runs[0].duration_seconds, 0.0);
        EXPECT_EQ(runs[0].details, "TaskScheduler-Ereignisse 100/102: Aufgabe abgeschlossen.");
        // An unknown task is named after its full name.
        EXPECT_EQ(runs[0].task_id, "windows:\\fremd\\ordner\\putzen");
        EXPECT_EQ(runs[0].task_name, "Putzen");
    }
}

TEST(HistoryFromEvents, FailureEventsAreRunsWithoutEndAndExplainThemselves) {
    // The cases cover where the code comes from and when the built-in text is used. ResultCode is
    // preferred over ErrorCode, as 5 over 6 for id 203, but an empty ResultCode falls through to
    // ErrorCode, as for id 103. A message that is null, empty or only blanks is replaced by a
    // sentence for the event id; any other message is trimmed and kept.
    const struct {
        int id;
        Json data;
        Json message;
        const char* code;
        const char* details;
    } cases[] = {
        {101,
         {{"ResultCode", "2147943726"}},
         nullptr,
         "2147943726",
         "TaskScheduler-Ereignis 101: Der Aufgabenstart ist fehlgeschlagen."},
        {103,
         {{"ResultCode", ""}, {"ErrorCode", 2147942402LL}},
         "",
         "2147942402",
         "TaskScheduler-Ereignis 103: Die Ausführung der Aufgabe ist fehlgeschlagen."},
        {111, Json::object(), nullptr, "",
         "TaskScheduler-Ereignis 111: Die gestartete Aufgabeninstanz wurde beendet."},
        {202,
         {{"errorcode", "1"}},
         "   ",
         "1",
         "TaskScheduler-Ereignis 202: Eine Aufgabenaktion ist fehlgeschlagen."},
        {203,
         {{"ResultCode", "5"}, {"ErrorCode", "6"}},
         nullptr,
         "5",
         "TaskScheduler-Ereignis 203: Der Start einer Aufgabenaktion ist fehlgeschlagen."},
        {101, {{"ResultCode", "2"}}, " Start abgelehnt. ", "2", "Start abgelehnt."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The table entry is const, so the task name shared by the cases is added to a copy.
        Json data = c.data;
        data["TaskName"] = "\\Backup\\Nachtsicherung";
        const auto runs =
            runs_of(Json::array({event(c.id, "2024-05-06T03:04:05", data, c.message)}), TASKS);
        ASSERT_EQ(runs.size(), 1u);
        const HistoryRecord& run = runs[0];
        EXPECT_EQ(run.start, at(2024, 5, 6, 3, 4, 5));
        EXPECT_FALSE(run.end.has_value());
        EXPECT_FALSE(run.duration_seconds.has_value());
        EXPECT_EQ(run.task_name, "Nachtsicherung");
        // The event id alone makes the run a failure; id 111 gets this result without having a
        // code.
        EXPECT_EQ(run.result, "Fehlgeschlagen");
        EXPECT_EQ(run.result_code, c.code);
        EXPECT_EQ(run.details, c.details);
        EXPECT_EQ(run.precision, "Ereigniszeit; Dauer nicht verfügbar");
    }
}

TEST(HistoryFromEvents, SortsByTimeTextAndKeepsCompletionOrder) {
    // Given out of order: the completion of {b} first, the start of {a} last.
    const Json events = Json::array({
        event(102, "2024-05-06T09:30:00", {{"TaskName", "\\B"}, {"InstanceId", "{b}"}}),
        event(102, "2024-05-06T09:10:00", {{"TaskName", "\\A"}, {"InstanceId", "{a}"}}),
        event(100, "2024-05-06T09:20:00", {{"TaskName", "\\B"}, {"InstanceId", "{b}"}}),
        event(101, "2024-05-06T09:15:00", {{"TaskName", "\\C"}}),
        event(100, "2024-05-06T09:00:00", {{"TaskName", "\\A"}, {"InstanceId", "{a}"}}),
    });
    // In order of time: A runs 09:00 to 09:10, C fails at 09:15, B runs 09:20 to 09:30. The result
    // must follow that order, A, C, B, and both pairs must still be found although each completion
    // is listed before its start.
    const auto runs = runs_of(events);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].task_name, "A");
    EXPECT_EQ(runs[0].duration_seconds, 600.0);
    EXPECT_EQ(runs[1].task_name, "C");
    EXPECT_EQ(runs[2].task_name, "B");
    EXPECT_EQ(runs[2].duration_seconds, 600.0);
}

// A run's duration is the elapsed time between the instants of its events;
// start and end are shown in local time. 2026: Europe/Berlin changes at 01:00
// UTC on 29 March and 25 October, America/New_York at 07:00 UTC on 8 March
// and at 06:00 UTC on 1 November.
TEST(HistoryFromEvents, DurationsAreElapsedTimeAcrossClockChanges) {
    // In each row 20 minutes pass, but the local clocks disagree. In autumn the run goes from
    // 02:50 to 02:10, a difference of minus 40 minutes; in spring from 01:50 to 03:10, which looks
    // like 80 minutes. The time texts use Z, an explicit offset or neither, and in the last form
    // are read as local time. The seventh decimal is cut, not rounded: .1234567 becomes 123456
    // microseconds.
    const struct {
        const char* zone;
        const char* started;
        const char* completed;
        LocalDateTime start;
        LocalDateTime end;
    } cases[] = {
        {"Europe/Berlin", "2026-10-25T00:50:00.0000000Z", "2026-10-25T01:10:00.0000000Z",
         at(2026, 10, 25, 2, 50), at(2026, 10, 25, 2, 10)},
        {"Europe/Berlin", "2026-03-29T00:50:00Z", "2026-03-29T01:10:00Z", at(2026, 3, 29, 1, 50),
         at(2026, 3, 29, 3, 10)},
        {"Europe/Berlin", "2026-03-29T01:50:00.1234567+01:00", "2026-03-29T03:10:00.1234567+02:00",
         at(2026, 3, 29, 1, 50, 0, 123456), at(2026, 3, 29, 3, 10, 0, 123456)},
        // Local times without offset: the skipped hour lies between them.
        {"Europe/Berlin", "2026-03-29T01:50:00", "2026-03-29T03:10:00", at(2026, 3, 29, 1, 50),
         at(2026, 3, 29, 3, 10)},
        {"America/New_York", "2026-11-01T05:50:00Z", "2026-11-01T06:10:00Z",
         at(2026, 11, 1, 1, 50), at(2026, 11, 1, 1, 10)},
        {"America/New_York", "2026-03-08T06:50:00Z", "2026-03-08T07:10:00Z",
         at(2026, 3, 8, 1, 50), at(2026, 3, 8, 3, 10)},
        {"America/New_York", "2026-03-08T01:50:00-05:00", "2026-03-08T03:10:00-04:00",
         at(2026, 3, 8, 1, 50), at(2026, 3, 8, 3, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.zone} + " " + c.started + " .. " + c.completed);
        // The expected local times depend on the zone's rules, so a missing zone file is reported
        // as such instead of appearing as a wrong time.
        ASSERT_TRUE(std::filesystem::exists(std::filesystem::path{"/usr/share/zoneinfo"} / c.zone))
            << "time-zone database (tzdata) missing";
        // Has to be a named variable: a temporary would be destroyed at the end of its statement,
        // before the events are converted.
        const test_support::ScopedTimeZone zone(c.zone);
        const Json data = {{"TaskName", "\\Backup\\Nachtsicherung"}, {"InstanceId", "{dst}"}};
        const auto runs = runs_of(Json::array({event(100, c.started, data),
                                               event(102, c.completed, data)}),
                                  TASKS);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].start, c.start);
        EXPECT_EQ(runs[0].end, c.end);
        // 20 * 60 seconds in every row. Subtracting the local times would give -2400 or 4800
        // instead.
        EXPECT_EQ(runs[0].duration_seconds, 1200.0);
    }
}

TEST(HistoryFromEvents, MatchesDataNamesInAnyCaseAndTakesTheNameFromTheStart) {
    const Json events = Json::array({
        event(100, "2024-05-06T10:00:00",
              {{"TASKNAME", "\\BACKUP\\NACHTSICHERUNG"}, {"taskinstanceid", "{x}"}}),
        // A later start with the same key replaces the first.
        event(100, "2024-05-06T10:01:00",
              {{"taskname", "\\Backup\\Nachtsicherung"}, {"InstanceID", "{x}"}}),
        event(102, "2024-05-06T10:02:30", {{"InstanceId", "{x}"}}),
    });
    // The completion names no task, so id and name must come from the start it is paired with.
    // That start is the one at 10:01, giving 90 seconds up to 10:02:30; the replaced start at
    // 10:00 would have given 150.
    const auto runs = runs_of(events, TASKS);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].start, at(2024, 5, 6, 10, 1));
    EXPECT_EQ(runs[0].duration_seconds, 90.0);
    EXPECT_EQ(runs[0].task_id, "windows:\\backup\\nachtsicherung");
    EXPECT_EQ(runs[0].task_name, "Nachtsicherung");
}

TEST(HistoryFromEvents, IgnoresOtherIdsOpenStartsAndUnreadableTimes) {
    // None of these may become a run or an error: a start that is not completed, ids 200 and 201
    // by themselves, a completion whose time cannot be read, an event without an id and one whose
    // id is not a number.
    const Json events = Json::array({
        event(100, "2024-05-06T11:00:00", {{"TaskName", "\\Offen"}, {"InstanceId", "{o}"}}),
        event(200, "2024-05-06T11:00:01", {{"TaskName", "\\Offen"}, {"TaskInstanceId", "{o}"}}),
        event(201, "2024-05-06T11:00:02", {{"TaskName", "\\Offen"}, {"ResultCode", "1"}}),
        event(102, "kein Datum", {{"TaskName", "\\Offen"}, {"InstanceId", "{o}"}}),
        Json{{"TimeCreated", "2024-05-06T11:00:03"}, {"Data", {{"TaskName", "\\Offen"}}}},
        Json{{"Id", "Start"}, {"TimeCreated", "2024-05-06T11:00:04"}},
    });
    EXPECT_TRUE(runs_of(events).empty());
    // JSON null stands for no events and succeeds with an empty list, unlike the plain string in
    // the test for broken input.
    EXPECT_TRUE(runs_of(Json()).empty());
}

TEST(HistoryFromEvents, ReadsIdsGivenAsTextAndASingleEventObject) {
    // Three leniencies at once: the id is text with blanks around it, the event stands alone
    // instead of in an array, and the Message field is missing.
    const Json single = {{"Id", " 102 "},
                         {"TimeCreated", "2024-05-06T12:00:00"},
                         {"Data", {{"TaskName", "\\Backup\\Nachtsicherung"}}}};
    EXPECT_EQ(runs_of(single, TASKS).size(), 1u);
}

TEST(HistoryFromEvents, FailsOnEventsThatAreNoObjects) {
    // The wrong type sits at a different level each time: an array element, the Data field, and
    // the whole input. Each must fail the entire call rather than be skipped like an event with an
    // unusable id.
    const Json broken[] = {
        Json::array({"102"}),
        Json::array({Json{{"Id", 102}, {"Data", "TaskName=\\A"}}}),
        Json("Ereignisse"),
    };
    for (const Json& events : broken) {
        SCOPED_TRACE(events.dump());
        // Calls the collector directly, since runs_of() would record the expected error as a test
        // failure.
        const auto runs = history_from_events(events, TASKS);
        ASSERT_FALSE(runs.ok());
        EXPECT_FALSE(runs.error().message.empty());
    }
}

TEST(HistoryFromEvents, PairsTheRealSampleEvents) {
    // Real operational-log events kept beside the project, not in it; they
    // carry their data fields at the top level, so they are reshaped into
    // the collector script's form first.
    const std::filesystem::path file = std::filesystem::path(PLANWARTE_SAMPLES_DIR) / "events" /
                                       "task-scheduler-operational.jsonl";
    // The samples are optional, so their absence skips the test instead of failing it.
    if (!std::filesystem::exists(file)) {
        GTEST_SKIP() << "sample events not present: " << file;
    }
    // Binary mode leaves line endings untouched. A carriage return before the newline then stays
    // in the line, which the JSON parser accepts as whitespace.
    std::ifstream in(file, std::ios::binary);
    Json events = Json::array();
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        const Json raw = Json::parse(line);
        // Starts as an object, not null, so that an event without further fields still has a Data
        // value of the right type.
        Json data = Json::object();
        for (const auto& [key, value] : raw.items()) {
            if (key != "EventID" && key != "TimeCreated" && key != "Message") {
                data[key] = value;
            }
        }
        // The sample field EventID is renamed to Id. All three fields are read from a const
        // object, where operator[] cannot create a missing key, so each sample line has to contain
        // them.
        events.push_back({{"Id", raw["EventID"]},
                          {"TimeCreated", raw["TimeCreated"]},
                          {"Message", raw["Message"]},
                          {"Data", data}});
    }
    // No tasks are passed, so the expected name "Installation" has to come from the last part of
    // the path in the event.
    const auto runs = runs_of(events);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].task_id,
              "windows:\\microsoft\\windows\\languagecomponentsinstaller\\installation");
    EXPECT_EQ(runs[0].task_name, "Installation");
    ASSERT_TRUE(runs[0].duration_seconds.has_value());
    // A tolerance is needed because 0.555 seconds cannot be represented exactly.
    EXPECT_NEAR(*runs[0].duration_seconds, 0.555, 1e-9);
    EXPECT_NE(runs[0].details.str().find("successfully finished"), std::string::npos);
}

TEST(FallbackLastRuns, AddsTheLastStartOnlyWhereNoRunStartsInTheSameSecond) {
    // Task C keeps no last run and must therefore add nothing.
    std::vector<TaskRecord> tasks = {known_task("\\A", "A"), known_task("\\B", "B"),
                                     known_task("\\C", "C")};
    tasks[0].last_run = at(2024, 5, 6, 8, 0, 0, 900000);  // same second as the event run
    // The same second as the second event run of task A. B must be added nevertheless, because
    // only runs with the same task id count as duplicates.
    tasks[1].last_run = at(2024, 5, 6, 8, 0, 1);
    tasks[1].last_result = "Fehler/Status 0x00000001";
    // A disabled task still gets its last run added.
    tasks[1].enabled = false;
    // Task A has event runs at 08:00:00.123456 and 08:00:01.
    std::vector<HistoryRecord> runs(2);
    for (HistoryRecord& run : runs) {
        run.task_id = tasks[0].task_id;
        run.source = SOURCE_WINDOWS;
        run.task_name = "A";
    }
    runs[0].start = at(2024, 5, 6, 8, 0, 0, 123456);
    runs[1].start = at(2024, 5, 6, 8, 0, 1);
    // The list is extended in place, and the new record lands behind the existing ones. For A,
    // 08:00:00.9 and 08:00:00.123456 fall into the same second, so nothing is added; B brings the
    // count to three.
    append_fallback_last_runs(tasks, runs);
    ASSERT_EQ(runs.size(), 3u);
    const HistoryRecord& added = runs[2];
    EXPECT_EQ(added.start, at(2024, 5, 6, 8, 0, 1));
    EXPECT_EQ(added.task_id, "windows:\\b");
    EXPECT_EQ(added.source, SOURCE_WINDOWS);
    EXPECT_EQ(added.task_name, "B");
    EXPECT_FALSE(added.end.has_value());
    EXPECT_FALSE(added.duration_seconds.has_value());
    // The task's last result is taken over as readable text, while the code field stays empty.
    EXPECT_EQ(added.result, "Fehler/Status 0x00000001");
    EXPECT_EQ(added.result_code, "");
    EXPECT_EQ(added.details, "Letzter Lauf aus Get-ScheduledTaskInfo");
    EXPECT_EQ(added.precision, "Nur letzter Start; keine Dauer verfügbar");
}

TEST(EventValue, TakesTheFirstPresentNameInAnyCase) {
    const Json data = {{"taskinstanceid", "{t}"}, {"InstanceID", nullptr}, {"Zahl", 42}};
    // InstanceId matches the key InstanceID when case is ignored, but its value is null and counts
    // as absent. The search moves on to TaskInstanceId and finds "{t}".
    EXPECT_EQ(event_value(data, {"InstanceId", "TaskInstanceId", "InstanceID"}), "{t}");
    EXPECT_EQ(event_value(data, {"zahl"}), "42");
    EXPECT_EQ(event_value(data, {"Fehlt"}), "");
    // A value that is no object yields an empty text, just like a missing name, and not an error.
    EXPECT_EQ(event_value(Json("TaskName"), {"TaskName"}), "");
}

}  // namespace
}  // namespace planwarte::collectors
