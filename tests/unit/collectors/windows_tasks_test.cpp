/*
 * Checks how the output of two PowerShell scripts, one for tasks and one for history, becomes a
 * collection result with tasks, future runs, past runs, messages and metadata. WindowsTasksTest
 * hands the collector a function in place of the scripts: a test sets the answers, calls collect()
 * and compares the result. The task script comes first, and if it fails the history is not asked
 * for; a failing history costs only the event runs. DefaultScriptRunnerTest leaves that function
 * out and lets the collector start a powershell.exe from PATH. Further tests cover format_result,
 * full_task_name and windows_task_id on their own.
 */
#include "planwarte/collectors/windows_tasks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "planwarte/util/datetime_parse.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/text_decoding.hpp"
#include "support/test_support.hpp"

namespace planwarte::collectors {
namespace {

using util::Json;
using Answer = util::Result<std::optional<Json>>;

// Only for dates and times that exist, since the optional is dereferenced unchecked.
LocalDateTime at(int year, int month, int day, int hour, int minute, int second = 0,
                 int micro = 0) {
    return *util::make_datetime(year, month, day, hour, minute, second, micro);
}

// Monday morning; the daily trigger below next runs on Tuesday 02:00.
const LocalDateTime NOW = at(2024, 5, 6, 6, 0);

// The trigger's id and its start boundary reappear word for word in the runs computed from it, so
// a change here has to be carried over to the expectations.
constexpr const char* DAILY_AT_TWO =
    "<CalendarTrigger id=\"Nacht\"><StartBoundary>2024-05-01T02:00:00</StartBoundary>"
    "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger>";
// A logon has no time that could be computed in advance. With this trigger the only source of a
// future run is the next run time Windows itself reports.
constexpr const char* AT_LOGON = "<LogonTrigger><Enabled>true</Enabled></LogonTrigger>";

// Each default gives an ordinary, enabled task. A test names only the part it varies, as in
// task_xml({.user = ""}), and the others keep their defaults.
struct XmlParts {
    std::string triggers = DAILY_AT_TWO;
    std::string enabled = "true";
    std::string user = "BUERO\\anna";
};

// A task definition as Windows exports it (declared UTF-16, handed over as text).
std::string task_xml(const XmlParts& parts = {}) {
    // The parts are inserted as they are, without escaping. That lets a test pass whole trigger
    // elements, but a plain value with < or & in it would have to be escaped by the caller.
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
           "<Task version=\"1.2\" "
           "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
           "  <RegistrationInfo><Date>2023-11-02T09:14:33.1234567</Date>"
           "<Author>BUERO\\admin</Author><Description>Sichert die Projektordner.</Description>"
           "</RegistrationInfo>\n"
           "  <Triggers>" +
           parts.triggers +
           "</Triggers>\n"
           "  <Principals><Principal id=\"Author\"><UserId>" +
           parts.user +
           "</UserId>"
           "</Principal></Principals>\n"
           "  <Settings><Enabled>" +
           parts.enabled +
           "</Enabled></Settings>\n"
           "  <Actions Context=\"Author\"><Exec><Command>C:\\Tools\\sichern.exe</Command>"
           "<Arguments>/projekte</Arguments></Exec></Actions>\n"
           "</Task>\n";
}

// One entry as the task script reports it. The defaults stand for a task that has nothing special
// to say: no next or last run, result 0 and no read errors, so by itself it adds neither a past
// run nor a warning.
Json task_object(const std::string& name, const std::string& path, const std::string& xml) {
    return Json{{"TaskName", name},    {"TaskPath", path},        {"Xml", xml},
                {"State", "Ready"},    {"NextRunTime", nullptr},  {"LastRunTime", nullptr},
                {"LastTaskResult", 0}, {"NumberOfMissedRuns", 0}, {"ReadErrors", false}};
}

// Stand-in for the two scripts: fixed answers, every call recorded.
class WindowsTasksTest : public ::testing::Test {
protected:
    // May be called several times in one test. The answers stay as set, and the recorded calls
    // pile up until the test clears them.
    CollectionResult collect(int future_days = 7, int history_days = 30,
                             bool include_system = true) {
        return collect_windows_tasks(
            NOW, future_days, history_days, include_system,
            [this](const std::string& script, const std::vector<std::string>& arguments) -> Answer {
                // Recorded before an answer is chosen, so a call that is answered with an error
                // counts as well.
                calls.push_back({script, arguments});
                if (script == "collect_windows_tasks.ps1") {
                    return tasks_answer;
                }
                if (script == "collect_windows_history.ps1") {
                    return history_answer;
                }
                // A script under any other name gets an error, which would surface in the messages
                // a test compares.
                return util::Error{"unbekanntes Skript"};
            });
    }

    // Wraps the value as a successful answer with output. Errors and answers without output are
    // assigned to the member directly.
    void set_tasks(Json tasks) { tasks_answer = std::optional<Json>{std::move(tasks)}; }
    void set_history(Json history) { history_answer = std::optional<Json>{std::move(history)}; }

    // An answer has three forms: an error, success without output (an empty optional) and success
    // with JSON. By default both scripts succeed, with no tasks and with a history that is
    // switched on but empty, so a test sets only the side it is about.
    Answer tasks_answer = std::optional<Json>{Json::array()};
    Answer history_answer = std::optional<Json>{Json{{"Enabled", true}, {"Events", Json::array()}}};
    // Each entry is the script's name with its arguments, in the order of the calls. GoogleTest
    // builds a new fixture for each test, so the list starts out empty.
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
};

// Joins level and text, so that one comparison of lists covers wording, severity, number and order
// of the messages. The source is checked on the way and does not appear in the result.
std::vector<std::string> texts_of(const std::vector<CollectorMessage>& messages) {
    std::vector<std::string> texts;
    for (const CollectorMessage& message : messages) {
        EXPECT_EQ(message.source, "Windows-Aufgabenplanung");
        texts.push_back(message.level + ": " + message.message);
    }
    return texts;
}

TEST(FormatResult, NamesKnownCodesAndWritesOthersInHex) {
    // A negative number is the same 32 bits read with a sign: -2147024894 + 4294967296 =
    // 2147942402 = 0x80070002. Of 18446744073709551617, which is 2^64 + 1, only the 1 is left. 2.0
    // counts as a whole number, 1.5 does not. What is no decimal whole number is returned as text,
    // so "0x1" is not converted here.
    const struct {
        Json code;
        const char* text;
    } cases[] = {
        {Json(), "Unbekannt"},
        {Json(""), "Unbekannt"},
        {Json(0), "Erfolgreich"},
        {Json("0"), "Erfolgreich"},
        {Json(0x41300), "Bereit"},
        {Json(0x41301), "Wird ausgeführt"},
        {Json("267010"), "Deaktiviert"},
        {Json(0x41303), "Noch nicht ausgeführt"},
        {Json(0x41304), "Keine weiteren Läufe"},
        {Json(0x41306), "Beendet"},
        {Json(0x8004131FLL), "Instanz läuft bereits"},
        {Json(-2147216609), "Instanz läuft bereits"},
        {Json(-2147024894), "Fehler/Status 0x80070002"},
        {Json("-2147024894"), "Fehler/Status 0x80070002"},
        {Json("2147942402"), "Fehler/Status 0x80070002"},
        {Json(1), "Fehler/Status 0x00000001"},
        {Json(0x41305), "Fehler/Status 0x00041305"},
        // Only the low 32 bits count, also beyond 64 bits.
        {Json(4294967296LL), "Erfolgreich"},
        {Json("18446744073709551617"), "Fehler/Status 0x00000001"},
        {Json(2.0), "Fehler/Status 0x00000002"},
        {Json("abc"), "abc"},
        {Json("0x1"), "0x1"},
        {Json(1.5), "1.5"},
        {Json(true), "True"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.dump());
        EXPECT_EQ(format_result(c.code), c.text);
    }
}

// A backslash is added before and after the folder only where it is missing, so all spellings of a
// folder lead to the same full name, and with it to the same task id. An empty folder is the root,
// and an empty name leaves the folder alone.
TEST(FullTaskName, JoinsFolderAndNameWithBackslashes) {
    const struct {
        const char* path;
        const char* name;
        const char* full;
    } cases[] = {
        {"\\Backup\\", "Nacht", "\\Backup\\Nacht"},
        {"Backup", "Nacht", "\\Backup\\Nacht"},
        {"\\Backup", "Nacht", "\\Backup\\Nacht"},
        {"Backup\\", "Nacht", "\\Backup\\Nacht"},
        {"", "Nacht", "\\Nacht"},
        {"\\", "Nacht", "\\Nacht"},
        {"\\A\\B\\", "", "\\A\\B\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(full_task_name(c.path, c.name), c.full);
    }
    // The id is the full name in lower case. The umlauts take several bytes in UTF-8 and must come
    // through undamaged.
    EXPECT_EQ(windows_task_id("\\Büro\\Nächtliche Sicherung"),
              "windows:\\büro\\nächtliche sicherung");
}

// Follows each field from its source to the record: state, times, result and missed runs come from
// the script's object, while schedule, action, description, owner and creation date come from the
// XML.
TEST_F(WindowsTasksTest, BuildsTheTaskRecordFromScriptOutputAndXml) {
    Json item = task_object("Nachtsicherung", "\\Backup\\", task_xml());
    item["NextRunTime"] = "2024-05-07T02:00:00";
    item["LastRunTime"] = "2024-05-06T02:00:00.0000000";
    item["LastTaskResult"] = 2147942402LL;
    // Given as text on purpose; the record has to hold the number 3.
    item["NumberOfMissedRuns"] = "3";
    set_tasks(Json::array({item}));

    const CollectionResult result = collect();
    ASSERT_EQ(result.tasks.size(), 1u);
    const TaskRecord& task = result.tasks[0];
    EXPECT_EQ(task.task_id, "windows:\\backup\\nachtsicherung");
    EXPECT_EQ(task.source, "Windows-Aufgabenplanung");
    EXPECT_EQ(task.name, "Nachtsicherung");
    EXPECT_TRUE(task.enabled);
    EXPECT_EQ(task.status, "Ready");
    EXPECT_EQ(task.schedule, "täglich; ab 01.05.2024 02:00");
    EXPECT_EQ(task.trigger_type, "Kalender");
    EXPECT_EQ(task.next_run, at(2024, 5, 7, 2, 0));
    EXPECT_EQ(task.last_run, at(2024, 5, 6, 2, 0));
    EXPECT_EQ(task.last_result, "Fehler/Status 0x80070002");
    // Command and arguments are joined with one blank.
    EXPECT_EQ(task.action, "C:\\Tools\\sichern.exe /projekte");
    EXPECT_EQ(task.path, "\\Backup\\");
    EXPECT_EQ(task.description, "Sichert die Projektordner.");
    // The user the task runs as has precedence over the author, who is BUERO\admin in this
    // definition.
    EXPECT_EQ(task.owner, "BUERO\\anna");
    EXPECT_EQ(task.raw["full_name"], "\\Backup\\Nachtsicherung");
    // The definition is kept unchanged beside the values that were read from it.
    EXPECT_EQ(task.raw["xml"], task_xml());
    EXPECT_EQ(task.raw["created"], "2023-11-02T09:14:33.1234567");
    EXPECT_EQ(task.raw["missed_runs"], 3);
}

TEST_F(WindowsTasksTest, FillsMissingFieldsWithTheirDefaults) {
    // Missing, empty and non-numeric counts all become 0, and text with blanks around it is read
    // as a number, so the field is a number in each case.
    const struct {
        Json missed;
        long long count;
    } missed_cases[] = {
        {Json(), 0}, {Json(""), 0}, {Json(7), 7}, {Json(" 2 "), 2}, {Json("viele"), 0}};
    for (const auto& c : missed_cases) {
        SCOPED_TRACE(c.missed.dump());
        // Neither folder nor state nor result: root folder, empty status, unknown result.
        set_tasks(Json::array({Json{{"TaskName", "Bereinigen"},
                                    {"Xml", task_xml({.user = ""})},
                                    {"NumberOfMissedRuns", c.missed}}}));
        const CollectionResult result = collect();
        ASSERT_EQ(result.tasks.size(), 1u);
        const TaskRecord& task = result.tasks[0];
        EXPECT_EQ(task.task_id, "windows:\\bereinigen");
        EXPECT_EQ(task.path, "\\");
        EXPECT_EQ(task.status, "");
        EXPECT_EQ(task.last_result, "Unbekannt");
        EXPECT_FALSE(task.next_run.has_value());
        // Without a user the author stands in as owner.
        EXPECT_EQ(task.owner, "BUERO\\admin");
        EXPECT_EQ(task.raw["missed_runs"], c.count);
    }
    // A folder that is null is treated like one that is missing. This entry has no XML either and
    // must still give a task.
    set_tasks(Json::array({Json{{"TaskName", "Bereinigen"}, {"TaskPath", nullptr}}}));
    const CollectionResult result = collect();
    ASSERT_EQ(result.tasks.size(), 1u);
    EXPECT_EQ(result.tasks[0].path, "\\");
    EXPECT_EQ(result.tasks[0].raw["full_name"], "\\Bereinigen");
}

// The collector does not list computed runs itself: it leaves one batch for the task, and
// all_occurrences() turns the batches into runs. The two checks before that call make sure that
// nothing was computed early.
TEST_F(WindowsTasksTest, ComputesFutureRunsOfEnabledTasksAsDeferredBatches) {
    set_tasks(Json::array({task_object("Nachtsicherung", "\\Backup\\", task_xml())}));
    // Two days from Monday 06:00 reach until Wednesday 06:00. The trigger fires at 02:00, so
    // Tuesday and Wednesday are inside.
    const CollectionResult result = collect(2);
    EXPECT_TRUE(result.occurrences.empty());
    ASSERT_EQ(result.deferred_occurrences.size(), 1u);
    EXPECT_EQ(result.deferred_occurrences[0].task_id, "windows:\\backup\\nachtsicherung");

    const std::vector<OccurrenceRecord> runs = result.all_occurrences();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].start, at(2024, 5, 7, 2, 0));
    EXPECT_EQ(runs[1].start, at(2024, 5, 8, 2, 0));
    for (const OccurrenceRecord& run : runs) {
        EXPECT_EQ(run.task_id, "windows:\\backup\\nachtsicherung");
        EXPECT_EQ(run.source, "Windows-Aufgabenplanung");
        EXPECT_EQ(run.task_name, "Nachtsicherung");
        EXPECT_EQ(run.trigger, "Kalender");
        EXPECT_EQ(run.action, "C:\\Tools\\sichern.exe /projekte");
        EXPECT_EQ(run.note, "");
        // Triggers are counted from 0 in the order of the definition. Index, id and boundary
        // together tell which trigger a run comes from.
        EXPECT_EQ(run.trigger_index, 0);
        EXPECT_EQ(run.trigger_id, "Nacht");
        EXPECT_EQ(run.trigger_boundary, "2024-05-01T02:00:00");
    }
}

// 0 and -3 are raised to one day, so they must give the same as 1. The window then ends on Tuesday
// at 06:00 and contains just the run at 02:00.
TEST_F(WindowsTasksTest, HorizonIsAtLeastOneDay) {
    set_tasks(Json::array({task_object("Nachtsicherung", "\\Backup\\", task_xml())}));
    for (int future_days : {0, -3, 1}) {
        SCOPED_TRACE(future_days);
        const auto runs = collect(future_days).all_occurrences();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].start, at(2024, 5, 7, 2, 0));
    }
}

TEST_F(WindowsTasksTest, DisabledTasksGetNoFutureRunsButKeepTheirLastRun) {
    // Either source can disable a task. The script's state counts only in the exact spelling
    // "Disabled", so "disabled" leaves the task enabled; the flag in the XML is read without
    // regard to case and to blanks around it. In both cases the status is shown just as it was
    // reported.
    const struct {
        const char* label;
        const char* state;
        const char* settings_enabled;
        bool enabled;
    } cases[] = {
        {"state", "Disabled", "true", false},
        {"registration", "Ready", "false", false},
        {"registration in capitals", "Ready", " FALSE ", false},
        {"state in other case", "disabled", "true", true},
        {"running", "Running", "true", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json item =
            task_object("Nachtsicherung", "\\Backup\\", task_xml({.enabled = c.settings_enabled}));
        item["State"] = c.state;
        item["LastRunTime"] = "2024-05-05T02:00:00";
        set_tasks(Json::array({item}));
        const CollectionResult result = collect();
        ASSERT_EQ(result.tasks.size(), 1u);
        EXPECT_EQ(result.tasks[0].enabled, c.enabled);
        EXPECT_EQ(result.tasks[0].status, c.state);
        // No batch is made for a disabled task, so there is nothing for all_occurrences() to
        // compute.
        EXPECT_EQ(result.deferred_occurrences.size(), c.enabled ? 1u : 0u);
        EXPECT_EQ(result.all_occurrences().empty(), !c.enabled);
        // The history answer has no events. This one run therefore comes from LastRunTime, which
        // does not depend on the task being enabled.
        ASSERT_EQ(result.history.size(), 1u);
        EXPECT_EQ(result.history[0].start, at(2024, 5, 5, 2, 0));
    }
}

TEST_F(WindowsTasksTest, UsesWindowsNextRunOnlyWhenTheXmlGivesNoRuns) {
    // The window runs from NOW to 13 May 06:00:00, seven days later, and includes its last second:
    // 06:00:00 gives a run, 06:00:01 does not. The daily trigger gives seven runs of its own, at
    // 02:00 from 7 to 13 May.
    const struct {
        const char* label;
        std::string xml;
        Json next_run;
        std::size_t runs;
    } cases[] = {
        {"logon, next run inside", task_xml({.triggers = AT_LOGON}), "2024-05-08T07:45:00", 1},
        {"logon, next run at the horizon", task_xml({.triggers = AT_LOGON}), "2024-05-13T06:00:00",
         1},
        {"logon, next run past the horizon", task_xml({.triggers = AT_LOGON}),
         "2024-05-13T06:00:01", 0},
        {"logon, next run before now", task_xml({.triggers = AT_LOGON}), "2024-05-06T05:59:59", 0},
        {"logon, no next run", task_xml({.triggers = AT_LOGON}), nullptr, 0},
        {"unreadable xml", "<Task><Triggers>", "2024-05-08T07:45:00", 1},
        {"daily: computed runs win", task_xml(), "2024-05-06T07:00:00", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json item = task_object("Anmeldung", "\\", c.xml);
        item["NextRunTime"] = c.next_run;
        set_tasks(Json::array({item}));
        const CollectionResult result = collect();
        const auto runs = result.all_occurrences();
        ASSERT_EQ(runs.size(), c.runs);
        // Just the cases with a single run rest on the time reported by Windows. The daily case
        // has seven computed runs, which do have a trigger index, so these checks would not hold
        // for it.
        if (c.runs == 1) {
            EXPECT_EQ(runs[0].start, util::parse_datetime(c.next_run));
            EXPECT_EQ(runs[0].trigger, result.tasks[0].trigger_type);
            EXPECT_FALSE(runs[0].trigger_index.has_value());
            EXPECT_EQ(runs[0].trigger_id, "");
            EXPECT_EQ(runs[0].trigger_boundary, "");
            // In a table row the missing index has to become an empty text.
            EXPECT_EQ(runs[0].as_row(NOW)["trigger_index"], "");
        }
        // 07:00 is the next run reported in the daily case. It must not turn up beside the
        // computed runs.
        for (const OccurrenceRecord& run : runs) {
            EXPECT_NE(run.start, at(2024, 5, 6, 7, 0));
        }
    }
}

// Windows' own next run time, as its task script reports it ("o" form with
// the local offset), is among the runs computed from the XML whenever it
// lies inside the preview: across both clock changes of 2026, for
// boundaries with and without an offset, and for "Last" as Windows writes
// it. A run that only the collector's fallback gives has no trigger index
// and does not count.
TEST_F(WindowsTasksTest, WindowsNextRunIsAmongTheComputedRuns) {
    // The name doubles as the task name, so a failure shows which of the triggers is concerned.
    struct Task {
        const char* name;
        std::string triggers;
        const char* next_run;
    };
    // The tasks of one entry are collected together, under one zone and one current time.
    struct Machine {
        const char* zone;
        LocalDateTime now;
        std::vector<Task> tasks;
    };
    // The boundary is taken as given, so a case can use UTC with a Z or a local time without an
    // offset.
    const auto daily = [](const char* boundary) {
        return std::string{"<CalendarTrigger><StartBoundary>"} + boundary +
               "</StartBoundary><ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>"
               "</CalendarTrigger>";
    };
    const auto monthly = [](const char* boundary, const char* days) {
        return std::string{"<CalendarTrigger><StartBoundary>"} + boundary +
               "</StartBoundary><ScheduleByMonth><DaysOfMonth>" + days +
               "</DaysOfMonth></ScheduleByMonth></CalendarTrigger>";
    };
    // Weeks and days are passed as ready-made elements, which allows several weeks in one trigger,
    // such as the second and the last.
    const auto by_weekday = [](const char* boundary, const char* weeks, const char* days) {
        return std::string{"<CalendarTrigger><StartBoundary>"} + boundary +
               "</StartBoundary><ScheduleByMonthDayOfWeek><Weeks>" + weeks +
               "</Weeks><DaysOfWeek>" + days +
               "</DaysOfWeek></ScheduleByMonthDayOfWeek></CalendarTrigger>";
    };
    // A boundary in UTC keeps its instant, not its wall-clock time: 07:00Z is 08:00 in Berlin in
    // winter and 09:00 in summer. 02:30 does not exist on 29 March, so that run moves to 03:30.
    // The last Friday of March, the 27th, is already over on the 28th, so the second Friday of
    // April, the 10th, is next. And 1 November 03:30Z is still 31 October, 23:30, in New York.
    const std::vector<Machine> machines = {
        {"Europe/Berlin",
         at(2026, 3, 28, 12, 0),
         {
             {"Z-Grenze", daily("2026-03-01T07:00:00Z"), "2026-03-29T09:00:00.0000000+02:00"},
             {"Sprunglücke", daily("2026-03-01T02:30:00"), "2026-03-29T03:30:00.0000000+02:00"},
             {"Monatsletzter", monthly("2026-01-01T10:00:00", "<Day>15</Day><Day>Last</Day>"),
              "2026-03-31T10:00:00.0000000+02:00"},
             {"Letzter Freitag",
              by_weekday("2026-01-01T18:00:00", "<Week>2</Week><Week>Last</Week>",
                         "<Friday/>"),
              "2026-04-10T18:00:00.0000000+02:00"},
             {"Letzter Sonntag",
              by_weekday("2026-01-01T18:00:00", "<Week>Last</Week>", "<Sunday/>"),
              "2026-03-29T18:00:00.0000000+02:00"},
         }},
        {"Europe/Berlin",
         at(2026, 10, 24, 12, 0),
         {
             {"Z-Grenze", daily("2026-03-01T07:00:00Z"), "2026-10-25T08:00:00.0000000+01:00"},
             {"Letzter Freitag",
              by_weekday("2026-01-01T18:00:00", "<Week>Last</Week>", "<Friday/>"),
              "2026-10-30T18:00:00.0000000+01:00"},
             {"Monatsletzter", monthly("2026-01-01T10:00:00", "<Day>Last</Day>"),
              "2026-10-31T10:00:00.0000000+01:00"},
         }},
        {"America/New_York",
         at(2026, 3, 7, 9, 0),
         {
             {"Z-Grenze", daily("2026-03-01T12:00:00Z"), "2026-03-08T08:00:00.0000000-04:00"},
             {"Sprunglücke", daily("2026-03-01T02:30:00"), "2026-03-08T03:30:00.0000000-04:00"},
         }},
        {"America/New_York",
         at(2026, 10, 31, 9, 0),
         {
             {"Z-Grenze", daily("2026-03-01T12:00:00Z"), "2026-11-01T07:00:00.0000000-05:00"},
             {"Monatserster UTC", monthly("2026-01-01T03:30:00Z", "<Day>1</Day>"),
              "2026-10-31T23:30:00.0000000-04:00"},
         }},
    };
    for (const Machine& machine : machines) {
        ASSERT_TRUE(
            std::filesystem::exists(std::filesystem::path{"/usr/share/zoneinfo"} / machine.zone))
            << "time-zone database (tzdata) missing: " << machine.zone;
        // Has to stand before the collector is called, because boundaries and reported times are
        // converted to local time there. It applies until the end of this pass.
        const test_support::ScopedTimeZone zone(machine.zone);
        Json tasks = Json::array();
        for (const Task& task : machine.tasks) {
            Json item =
                task_object(task.name, "\\Planwarte\\", task_xml({.triggers = task.triggers}));
            item["NextRunTime"] = task.next_run;
            tasks.push_back(item);
        }
        set_tasks(tasks);
        // Long enough for each case; the farthest next run is 10 April, seen from 28 March.
        const int preview_days = 35;
        // Called directly, since collect() always uses NOW while each entry here brings its own
        // current time.
        const CollectionResult result = collect_windows_tasks(
            machine.now, preview_days, 30, true,
            [this](const std::string& script, const std::vector<std::string>&) -> Answer {
                return script == "collect_windows_tasks.ps1" ? tasks_answer : history_answer;
            });
        const std::vector<OccurrenceRecord> runs = result.all_occurrences();
        ASSERT_EQ(result.tasks.size(), machine.tasks.size());
        for (const TaskRecord& task : result.tasks) {
            SCOPED_TRACE(std::string{machine.zone} + " " + util::format_iso(machine.now) + " " +
                         task.name);
            ASSERT_TRUE(task.next_run.has_value());
            // This and the next check guard the test data: a time outside the window could not be
            // among the computed runs, and the comparison would say nothing about the calculation.
            ASSERT_LE(machine.now, *task.next_run);
            ASSERT_LE(*task.next_run, machine.now + std::chrono::days{preview_days});
            // The trigger index is the proof of origin. Without that condition the fallback would
            // put Windows' own time into the list and the test could not fail.
            const bool computed = std::any_of(runs.begin(), runs.end(), [&](const auto& run) {
                return run.task_id == task.task_id && run.start == *task.next_run &&
                       run.trigger_index.has_value();
            });
            EXPECT_TRUE(computed) << "Windows plant " << util::format_iso(*task.next_run);
        }
    }
}

// The run comes from the reported time and not from a trigger, yet it must show the kind of the
// task's trigger, so that a reader can see what starts it.
TEST_F(WindowsTasksTest, LogonTaskRunIsLabelledWithItsTriggerKind) {
    Json item = task_object("Anmeldung", "\\", task_xml({.triggers = AT_LOGON}));
    item["NextRunTime"] = "2024-05-08T07:45:00";
    set_tasks(Json::array({item}));
    const auto runs = collect().all_occurrences();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].trigger, "Bei Anmeldung");
}

// A definition that cannot be parsed must not cost the task itself. The task counts as enabled,
// the fields from the XML stay empty, and "Kein eigener Trigger" stands in for the kind.
TEST_F(WindowsTasksTest, UnreadableXmlGivesATaskWithoutActionsOrTriggers) {
    set_tasks(Json::array({task_object("Kaputt", "\\", "<Task><Triggers>")}));
    const CollectionResult result = collect();
    ASSERT_EQ(result.tasks.size(), 1u);
    const TaskRecord& task = result.tasks[0];
    EXPECT_TRUE(task.enabled);
    EXPECT_EQ(task.action, "");
    EXPECT_EQ(task.trigger_type, "Kein eigener Trigger");
    EXPECT_EQ(task.description, "");
    EXPECT_EQ(task.raw["created"], "");
    // Neither source is available: no triggers could be read, and task_object() sets no next run
    // time.
    EXPECT_TRUE(result.all_occurrences().empty());
}

// One task may arrive as a bare object instead of a list of one.
TEST_F(WindowsTasksTest, TakesASingleObjectAsAListAndNoOutputAsNoTasks) {
    set_tasks(task_object("Einzeln", "\\Ordner\\", task_xml()));
    EXPECT_EQ(collect().tasks.size(), 1u);
    // No output, JSON null and an empty list all mean that there are no tasks. None of them is an
    // error, unlike a number or a list of texts.
    for (const Answer& empty : {Answer{std::optional<Json>{}}, Answer{std::optional<Json>{Json()}},
                                Answer{std::optional<Json>{Json::array()}}}) {
        tasks_answer = empty;
        const CollectionResult result = collect();
        EXPECT_TRUE(result.tasks.empty());
        // The history is still read.
        EXPECT_EQ(result.metadata[METADATA_WINDOWS_HISTORY], true);
    }
}

TEST_F(WindowsTasksTest, PassesTheArgumentsOfBothScripts) {
    // Only an exclusion is passed on; including the system tasks needs no argument. 0 history days
    // are raised to 1, so the script is not asked for an empty period.
    const struct {
        bool include_system;
        int history_days;
        std::vector<std::string> task_arguments;
        std::vector<std::string> history_arguments;
    } cases[] = {
        {true, 30, {}, {"-HistoryDays", "30"}},
        {false, 7, {"-ExcludeMicrosoft"}, {"-HistoryDays", "7"}},
        {true, 0, {}, {"-HistoryDays", "1"}},
    };
    for (const auto& c : cases) {
        // The fixture is the same for all passes of the loop, so the calls of the previous one
        // have to go first.
        calls.clear();
        collect(7, c.history_days, c.include_system);
        // Also pins the order: the tasks are read before the history.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].first, "collect_windows_tasks.ps1");
        EXPECT_EQ(calls[0].second, c.task_arguments);
        EXPECT_EQ(calls[1].first, "collect_windows_history.ps1");
        EXPECT_EQ(calls[1].second, c.history_arguments);
    }
}

TEST_F(WindowsTasksTest, FailingTaskScriptGivesOneErrorAndNothingElse) {
    // A number and a list whose elements are no objects count as failures like an error of the
    // script itself. They share the start of the message and differ in the reason after it.
    const struct {
        Answer answer;
        const char* message;
    } cases[] = {
        {util::Error{"PowerShell endete mit Code 1"},
         "Fehler: Windows-Aufgaben konnten nicht gelesen werden: PowerShell endete mit Code 1"},
        {std::optional<Json>{Json(42)},
         "Fehler: Windows-Aufgaben konnten nicht gelesen werden: Aufgabenliste hat eine "
         "unerwartete Form."},
        {std::optional<Json>{Json::array({"\\Backup\\Nacht"})},
         "Fehler: Windows-Aufgaben konnten nicht gelesen werden: Aufgabenliste hat eine "
         "unerwartete Form."},
    };
    for (const auto& c : cases) {
        calls.clear();
        tasks_answer = c.answer;
        const CollectionResult result = collect();
        // One call means that the history script was not started after the failure.
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_TRUE(result.tasks.empty());
        EXPECT_TRUE(result.deferred_occurrences.empty());
        EXPECT_TRUE(result.history.empty());
        EXPECT_EQ(texts_of(result.messages), std::vector<std::string>{c.message});
        // The key is there with null, which says that the state of the history is unknown, as
        // opposed to false for a log that is off.
        EXPECT_EQ(result.metadata, (Json{{"windows_task_history_enabled", nullptr}}));
    }
}

TEST_F(WindowsTasksTest, ReadsTheLogStateAndSaysWhyItIsOff) {
    // The common part of the warning. If the script gives a reason, it follows after a blank; an
    // empty or null reason adds nothing.
    const char* off =
        "Warnung: Der Windows-Aufgabenverlauf ist ausgeschaltet. Frühere Dauern sind nicht "
        "rückwirkend verfügbar; angezeigt wird nur der jeweils letzte bekannte Start.";
    // Switched on are true, the text "true" in any case and with blanks, and 1 as number or text.
    // The rest counts as off, including "ja", null, a missing field and an answer without output.
    // Off is a normal state with a warning and not a failed reading, so the metadata say false and
    // not null.
    const struct {
        std::optional<Json> answer;
        Json metadata;
        std::string message;
    } cases[] = {
        {Json{{"Enabled", true}}, true,
         "Info: Windows-Aufgabenverlauf aktiv; 0 Laufdatensätze gelesen."},
        {Json{{"Enabled", " TRUE "}}, true,
         "Info: Windows-Aufgabenverlauf aktiv; 0 Laufdatensätze gelesen."},
        {Json{{"Enabled", "1"}}, true,
         "Info: Windows-Aufgabenverlauf aktiv; 0 Laufdatensätze gelesen."},
        {Json{{"Enabled", 1}}, true,
         "Info: Windows-Aufgabenverlauf aktiv; 0 Laufdatensätze gelesen."},
        {Json{{"Enabled", false}, {"Error", "Das Protokoll ist deaktiviert."}}, false,
         std::string(off) + " Das Protokoll ist deaktiviert."},
        {Json{{"Enabled", "ja"}, {"Error", ""}}, false, off},
        {Json{{"Enabled", nullptr}, {"Error", nullptr}}, false, off},
        {Json::object(), false, off},
        {std::nullopt, false, off},
        {Json(), false, off},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer->dump() : "keine Ausgabe");
        history_answer = c.answer;
        const CollectionResult result = collect();
        EXPECT_EQ(result.metadata[METADATA_WINDOWS_HISTORY], c.metadata);
        // The list has just one entry in each case: with the log off, no count of records is
        // reported beside the warning.
        EXPECT_EQ(texts_of(result.messages), std::vector<std::string>{c.message});
    }
}

TEST_F(WindowsTasksTest, FailingHistoryCostsOnlyTheEventRuns) {
    Json item = task_object("Nachtsicherung", "\\Backup\\", task_xml());
    // Gives the task a last start, which must still appear as a past run when the events are
    // unavailable.
    item["LastRunTime"] = "2024-05-06T02:00:00";
    set_tasks(Json::array({item}));
    // The script may fail, the whole answer may have the wrong shape, or only its event list. In
    // the last case Enabled was true, and the result is still treated as unread.
    const struct {
        Answer answer;
        const char* reason;
    } cases[] = {
        {util::Error{"Zeitüberschreitung nach 180 Sekunden"},
         "Zeitüberschreitung nach 180 Sekunden"},
        {std::optional<Json>{Json::array()}, "Verlaufsantwort hat eine unerwartete Form."},
        {std::optional<Json>{Json{{"Enabled", true}, {"Events", "viele"}}},
         "Ereignisliste hat eine unerwartete Form."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        history_answer = c.answer;
        const CollectionResult result = collect();
        // A missing key and a null value mean different things, and the check for null alone would
        // not tell them apart on a const object.
        EXPECT_TRUE(result.metadata.contains(METADATA_WINDOWS_HISTORY));
        EXPECT_TRUE(result.metadata[METADATA_WINDOWS_HISTORY].is_null());
        EXPECT_EQ(
            texts_of(result.messages),
            std::vector<std::string>{
                std::string("Warnung: Windows-Aufgabenverlauf konnte nicht gelesen werden: ") +
                c.reason});
        EXPECT_EQ(result.tasks.size(), 1u);
        // Tasks and future runs do not depend on the history: the daily trigger still gives its
        // seven runs, 7 to 13 May.
        EXPECT_EQ(result.all_occurrences().size(), 7u);
        ASSERT_EQ(result.history.size(), 1u);
        EXPECT_EQ(result.history[0].details, "Letzter Lauf aus Get-ScheduledTaskInfo");
    }
}

// Runs read from events have a duration and a result, so they take precedence. The last start is
// added only for a task that has no event run in that second.
TEST_F(WindowsTasksTest, EventRunsComeFirstAndTheLastRunIsNotRepeated) {
    Json backup = task_object("Nachtsicherung", "\\Backup\\", task_xml());
    // Same second as the paired run's start, written with another fraction and an offset-free form.
    backup["LastRunTime"] = "2024-05-06T02:00:00.9";
    backup["LastTaskResult"] = 0;
    // This task has no events at all, so its last start is the one that has to be added.
    Json update = task_object("Aktualisieren", "\\", task_xml({.triggers = AT_LOGON}));
    update["LastRunTime"] = "2024-05-03T07:41:12";
    update["LastTaskResult"] = 1;
    set_tasks(Json::array({backup, update}));
    // The failure of 5 May is listed after the pair of 6 May and must come first in the result.
    // The id "102" is given as text and has to pair with the numeric 100 of the same instance.
    set_history(Json{
        {"Enabled", "true"},
        {"Events",
         Json::array({
             {{"Id", 100},
              {"TimeCreated", "2024-05-06T02:00:00.1000000"},
              {"Message", "gestartet"},
              {"Data", {{"TaskName", "\\Backup\\Nachtsicherung"}, {"InstanceId", "{n}"}}}},
             {{"Id", "102"},
              {"TimeCreated", "2024-05-06T02:12:00.1000000"},
              {"Message", "beendet"},
              {"Data", {{"TaskName", "\\Backup\\Nachtsicherung"}, {"InstanceId", "{n}"}}}},
             {{"Id", 101},
              {"TimeCreated", "2024-05-05T02:00:00"},
              {"Message", nullptr},
              {"Data", {{"TaskName", "\\Backup\\Nachtsicherung"}, {"ResultCode", "2147943645"}}}},
         })}});

    const CollectionResult result = collect();
    EXPECT_EQ(result.metadata[METADATA_WINDOWS_HISTORY], true);
    // The message counts the two runs from events. The third entry, added from the task's last
    // start, is not included in that number.
    EXPECT_EQ(
        texts_of(result.messages),
        std::vector<std::string>{"Info: Windows-Aufgabenverlauf aktiv; 2 Laufdatensätze gelesen."});
    ASSERT_EQ(result.history.size(), 3u);
    EXPECT_EQ(result.history[0].result, "Fehlgeschlagen");
    EXPECT_EQ(result.history[1].duration_seconds, 720.0);
    EXPECT_EQ(result.history[1].details, "beendet");
    // Its start on 3 May is the earliest of all, but it stands last: added runs follow the event
    // runs, and the list is not sorted again.
    EXPECT_EQ(result.history[2].task_id, "windows:\\aktualisieren");
    EXPECT_EQ(result.history[2].start, at(2024, 5, 3, 7, 41, 12));
    EXPECT_EQ(result.history[2].result, "Fehler/Status 0x00000001");
}

TEST_F(WindowsTasksTest, CountsTasksWithUnreadableDetails) {
    // The first four values mean that something could not be read, the other four that all was
    // well. Only a text is quoted as the reason, so the list with "Xml" in it gives the warning
    // without one.
    const Json flags[] = {true, "Xml", 1, Json::array({"Xml"}), false, "", nullptr, 0};
    Json tasks = Json::array();
    for (std::size_t i = 0; i < std::size(flags); ++i) {
        Json item = task_object("Aufgabe " + std::to_string(i), "\\", task_xml());
        item["ReadErrors"] = flags[i];
        tasks.push_back(item);
    }
    // An entry without the field counts as fully readable. It is the ninth task and must not raise
    // the count of four.
    tasks.push_back(Json{{"TaskName", "Ohne Feld"}});
    set_tasks(tasks);
    const CollectionResult result = collect();
    EXPECT_EQ(result.tasks.size(), 9u);
    // Each such task has a warning of its own (the script's reasons when it
    // gives them as text), then the count.
    EXPECT_EQ(texts_of(result.messages),
              (std::vector<std::string>{
                  "Info: Windows-Aufgabenverlauf aktiv; 0 Laufdatensätze gelesen.",
                  "Warnung: Aufgabe \\Aufgabe 0: Nicht alle Angaben waren lesbar.",
                  "Warnung: Aufgabe \\Aufgabe 1: Nicht alle Angaben waren lesbar (Xml).",
                  "Warnung: Aufgabe \\Aufgabe 2: Nicht alle Angaben waren lesbar.",
                  "Warnung: Aufgabe \\Aufgabe 3: Nicht alle Angaben waren lesbar.",
                  "Warnung: Bei 4 Aufgaben waren einzelne Detailfelder nicht lesbar."}));
}

// The script reports a task whose run information the Task Scheduler
// refused with null values and the reason: the task shows no result it does
// not have ("Unbekannt", no last run, so no run from it either), and says why.
TEST_F(WindowsTasksTest, TaskWithUnreadableRunInformationClaimsNoResult) {
    Json item = task_object("Fremde Aufgabe", "\\Privat\\", task_xml());
    // task_object() sets 0 here, which would read "Erfolgreich". Null must lead to "Unbekannt"
    // instead.
    item["LastTaskResult"] = nullptr;
    item["NumberOfMissedRuns"] = nullptr;
    item["ReadErrors"] = "Laufinformationen: Zugriff verweigert (0x80070005)";
    set_tasks(Json::array({item}));
    const CollectionResult result = collect();
    ASSERT_EQ(result.tasks.size(), 1u);
    EXPECT_EQ(result.tasks[0].last_result, "Unbekannt");
    EXPECT_FALSE(result.tasks[0].last_run.has_value());
    // A last start is what an entry in the history would need, and the history answer has no
    // events either.
    EXPECT_TRUE(result.history.empty());
    EXPECT_EQ(texts_of(result.messages),
              (std::vector<std::string>{
                  "Info: Windows-Aufgabenverlauf aktiv; 0 Laufdatensätze gelesen.",
                  "Warnung: Aufgabe \\Privat\\Fremde Aufgabe: Nicht alle Angaben waren lesbar "
                  "(Laufinformationen: Zugriff verweigert (0x80070005)).",
                  "Warnung: Bei 1 Aufgaben waren einzelne Detailfelder nicht lesbar."}));
}

// The entry with FolderError stands among the tasks but is none: it becomes a warning and the
// tasks on both sides of it are kept. The blanks around its reason are removed.
TEST_F(WindowsTasksTest, UnreadableFolderCostsOnlyItsTasksAndSaysSo) {
    set_tasks(Json::array({
        task_object("Nacht", "\\Backup\\", task_xml()),
        Json{{"FolderError", "\\Privat\\"}, {"Error", " Zugriff verweigert (0x80070005) "}},
        task_object("Tag", "\\", task_xml()),
    }));
    const CollectionResult result = collect();
    ASSERT_EQ(result.tasks.size(), 2u);
    EXPECT_EQ(result.tasks[0].task_id, "windows:\\backup\\nacht");
    EXPECT_EQ(result.tasks[1].task_id, "windows:\\tag");
    EXPECT_EQ(texts_of(result.messages),
              (std::vector<std::string>{
                  "Info: Windows-Aufgabenverlauf aktiv; 0 Laufdatensätze gelesen.",
                  "Warnung: Aufgabenordner \\Privat\\ konnte nicht gelesen werden; seine "
                  "Aufgaben fehlen: Zugriff verweigert (0x80070005)"}));
}

TEST_F(WindowsTasksTest, SkippedEventRecordsAreCountedInAWarning) {
    // The count may be a number or text. 0 and null both mean that nothing was skipped and give no
    // warning, and the reason is added only if there is one.
    const struct {
        Json skipped;
        Json reason;
        std::vector<std::string> messages;
    } cases[] = {
        {3, "Die Daten sind ungültig.",
         {"Info: Windows-Aufgabenverlauf aktiv; 0 Laufdatensätze gelesen.",
          "Warnung: 3 Ereignisse des Windows-Aufgabenverlaufs waren nicht lesbar und fehlen in "
          "der Auswertung. Grund: Die Daten sind ungültig."}},
        {"1", nullptr,
         {"Info: Windows-Aufgabenverlauf aktiv; 0 Laufdatensätze gelesen.",
          "Warnung: 1 Ereignisse des Windows-Aufgabenverlaufs waren nicht lesbar und fehlen in "
          "der Auswertung."}},
        {0, "", {"Info: Windows-Aufgabenverlauf aktiv; 0 Laufdatensätze gelesen."}},
        {nullptr, nullptr, {"Info: Windows-Aufgabenverlauf aktiv; 0 Laufdatensätze gelesen."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skipped.dump());
        set_history(Json{{"Enabled", true},
                         {"Events", Json::array()},
                         {"Skipped", c.skipped},
                         {"SkipReason", c.reason}});
        const CollectionResult result = collect();
        EXPECT_EQ(texts_of(result.messages), c.messages);
        // Skipped records do not make the history unread; the state stays true.
        EXPECT_EQ(result.metadata[METADATA_WINDOWS_HISTORY], true);
    }
}

// Runs a whole folder of definitions through the collector and checks totals instead of single
// tasks, since the order of a directory listing is not specified.
TEST_F(WindowsTasksTest, ListsEverySampleTaskDefinition) {
    // Real task definitions kept beside the project, not in it.
    const std::filesystem::path folder = std::filesystem::path(PLANWARTE_SAMPLES_DIR) / "task-xml";
    if (!std::filesystem::exists(folder)) {
        GTEST_SKIP() << "sample task definitions not present: " << folder;
    }
    Json tasks = Json::array();
    std::size_t without_action = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string bytes = test_support::read_text_file(entry.path());
        // A byte order mark decides the decoding: with one, the file is read strictly as UTF-16 in
        // that order, without one by decode_text. The collector itself takes text, so this has to
        // happen beforehand.
        const auto order = util::utf16_bom_order(bytes);
        const std::optional<std::string> text =
            order ? util::decode_utf16_strict(bytes, *order) : util::decode_text(bytes);
        ASSERT_TRUE(text.has_value()) << entry.path();
        // The deliberately broken definition and one with an empty command
        // have no action text.
        if (text->find("<! --") != std::string::npos ||
            text->find("<Command></Command>") != std::string::npos) {
            ++without_action;
        }
        Json item = task_object(entry.path().stem().string(), "\\Beispiele\\", *text);
        // Lies within the seven days after NOW, so an enabled definition whose triggers give no
        // computable run can still contribute one.
        item["NextRunTime"] = "2024-05-07T09:00:00";
        tasks.push_back(item);
    }
    set_tasks(tasks);
    const CollectionResult result = collect();
    ASSERT_EQ(result.tasks.size(), tasks.size());
    std::size_t with_actions = 0;
    for (const TaskRecord& task : result.tasks) {
        with_actions += task.action.empty() ? 0 : 1;
        EXPECT_FALSE(task.trigger_type.empty()) << task.name;
    }
    // Pins the number of samples without an action. Without it, a marker text that no longer
    // occurs would go unnoticed here.
    EXPECT_EQ(without_action, 2u);
    // Each definition that is not one of the two exceptions must show an action, and the
    // exceptions must not.
    EXPECT_EQ(with_actions, tasks.size() - without_action);
    EXPECT_FALSE(result.all_occurrences().empty());
}

// The shipped scripts run through a powershell.exe found on PATH: here a
// shell stand-in that records its arguments and answers by script name.
class DefaultScriptRunnerTest : public ::testing::Test {
protected:
    void install_powershell(const std::string& tasks_answer, const std::string& history_answer) {
        test_support::write_executable_script(
            temp_ / "bin" / "powershell.exe",
            "#!/bin/sh\n"
            "printf '%s\\n' \"$*\" >> '" +
                record_.string() +
                "'\n"
                "for a; do script=\"$a\"; case \"$a\" in *.ps1) break ;; esac; done\n"
                "[ -f \"$script\" ] || { echo \"Skript fehlt: $script\" >&2; exit 3; }\n"
                "case \"$script\" in\n"
                "  */collect_windows_tasks.ps1) " +
                tasks_answer +
                " ;;\n"
                "  */collect_windows_history.ps1) " +
                history_answer +
                " ;;\n"
                "esac\n");
    }

    // An empty text means that powershell.exe was not called.
    std::string recorded() const {
        return std::filesystem::exists(record_) ? test_support::read_text_file(record_) : "";
    }

    // Has to stay the first member: record_ and path_ are initialised from it, and members are
    // built in the order of their declaration. They are destroyed in reverse, so path_ goes before
    // the folder it refers to.
    test_support::TempDir temp_;
    std::filesystem::path record_ = temp_ / "aufrufe.txt";
    test_support::ScopedEnv path_ = test_support::prepend_to_path(temp_ / "bin");
};

TEST_F(DefaultScriptRunnerTest, RunsTheShippedScriptsWithTheirArguments) {
    // The backslashes pass through two readings. C++ turns four into two, the single quotes of the
    // shell leave them alone, and JSON turns two into one, so the folder arrives as \Backup\.
    // printf with '%s' is used because it does not interpret backslashes in its argument.
    install_powershell(
        "printf '%s' '[{\"TaskName\": \"Nacht\", \"TaskPath\": \"\\\\Backup\\\\\"}]'",
        "printf '%s' '{\"Enabled\": \"False\", \"Error\": \"Das Protokoll ist aus.\"}'");
    // Without the last argument the collector uses its own way of starting the scripts. Excluding
    // the system tasks here makes the extra argument visible in the record.
    const CollectionResult result = collect_windows_tasks(NOW, 7, 14, false);
    ASSERT_EQ(result.tasks.size(), 1u);
    EXPECT_EQ(result.tasks[0].task_id, "windows:\\backup\\nacht");
    EXPECT_EQ(
        texts_of(result.messages),
        std::vector<std::string>{
            "Warnung: Der Windows-Aufgabenverlauf ist ausgeschaltet. Frühere Dauern sind nicht "
            "rückwirkend verfügbar; angezeigt wird nur der jeweils letzte bekannte Start. Das "
            "Protokoll ist aus."});
    EXPECT_EQ(result.metadata[METADATA_WINDOWS_HISTORY], false);

    const std::string fixed = "-NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -File ";
    // Compares the complete record, so it also shows that there were just two calls, tasks first,
    // and that each used the path of the shipped script.
    EXPECT_EQ(recorded(),
              fixed + util::resource_path("powershell", "collect_windows_tasks.ps1").string() +
                  " -ExcludeMicrosoft\n" + fixed +
                  util::resource_path("powershell", "collect_windows_history.ps1").string() +
                  " -HistoryDays 14\n");
}

// When a script ends with an error code, what it wrote to its error output becomes the reason in
// the message, without the line break that echo adds.
TEST_F(DefaultScriptRunnerTest, ReportsTheScriptsErrorOutput) {
    install_powershell("echo 'Zugriff verweigert.' >&2; exit 1", "exit 1");
    const CollectionResult result = collect_windows_tasks(NOW, 7, 30);
    EXPECT_EQ(texts_of(result.messages),
              std::vector<std::string>{
                  "Fehler: Windows-Aufgaben konnten nicht gelesen werden: Zugriff verweigert."});

    // Now the tasks are read without error and only the history fails. The same kind of failure is
    // then a warning and not an error.
    install_powershell("printf '[]'", "echo 'Protokoll gesperrt' >&2; exit 5");
    EXPECT_EQ(
        texts_of(collect_windows_tasks(NOW, 7, 30).messages),
        std::vector<std::string>{
            "Warnung: Windows-Aufgabenverlauf konnte nicht gelesen werden: Protokoll gesperrt"});
}

}  // namespace
}  // namespace planwarte::collectors
