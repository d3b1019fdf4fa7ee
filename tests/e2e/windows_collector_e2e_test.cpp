// The Windows task collector against the sample machine: the project's
// stand-in powershell.exe on PATH answers the shipped scripts with the tasks
// and event history of a simulated office PC. First the collector on its
// own, then the whole console scan.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "planwarte/collectors/windows_tasks.hpp"
#include "planwarte/util/datetime_parse.hpp"
#include "planwarte/util/json_style.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/process.hpp"
#include "planwarte/util/text.hpp"
#include "support/test_support.hpp"

namespace planwarte {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using util::Json;

// The trailing backslash in the prefix makes it match a whole folder name:
// "\Microsoft\Windows\Defrag\" counts as a system path, "\MicrosoftEdge\" does not. The path is
// lowered first, so the folder's spelling does not matter.
bool is_system_task(const Json& task) {
    return util::to_lower(task["TaskPath"].get<std::string>()).starts_with("\\microsoft\\");
}

// What the sample machine itself says, asked the way the collector asks.
struct SampleAnswers {
    // A JSON array with one object per task; the tests read TaskPath, TaskName, LastRunTime,
    // NextRunTime and ReadErrors from it.
    Json tasks;
    Json tasks_without_system;
    // An object whose "Events" array holds the log entries of the last 30 days, each with an Id
    // and, for the entries read here, a Data object.
    Json history_30;
    Json history_7;
};

Json ask_sample_machine(const std::string& script, const std::vector<std::string>& arguments) {
    util::ProcessRequest request;
    request.program = (fs::path(PLANWARTE_SAMPLE_MACHINE_BIN) / "powershell.exe").string();
    request.arguments = {"-File", (util::source_resource_root() / "powershell" / script).string()};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.timeout = std::chrono::seconds(60);
    const util::ProcessResult result = util::run_process(request);
    EXPECT_EQ(result.exit_code, 0) << result.standard_error;
    return Json::parse(result.standard_output);
}

// The ids come in by value so that callers can write them as a plain brace list. An event is
// counted once however often its task appears, so the result is a number of log entries, not of
// tasks.
std::size_t count_events(const Json& history, std::set<int> ids) {
    return static_cast<std::size_t>(
        std::count_if(history["Events"].begin(), history["Events"].end(),
                      [&](const Json& event) { return ids.contains(event["Id"].get<int>()); }));
}

// Estimates how many runs the collector should build from the log. Event 201 is left out on
// purpose: it accompanies the 102 of the same run, and counting both would give one run twice.
std::size_t event_runs(const Json& history) {
    return count_events(history, {102, 101, 103, 111, 202, 203});
}

// The sample answers are fetched once and shared by the tests, which only read them; the folder
// and the environment variables are fresh for each test.
class SampleMachineTest : public ::testing::Test {
protected:
    // The initializers fill SampleAnswers by position, so their order must follow the order of its
    // fields. All four are Json, and two swapped lines would still compile.
    static void SetUpTestSuite() {
        answers_ = new SampleAnswers{
            ask_sample_machine("collect_windows_tasks.ps1", {}),
            ask_sample_machine("collect_windows_tasks.ps1", {"-ExcludeMicrosoft"}),
            ask_sample_machine("collect_windows_history.ps1", {"-HistoryDays", "30"}),
            ask_sample_machine("collect_windows_history.ps1", {"-HistoryDays", "7"}),
        };
    }
    // Resetting the pointer after the delete lets the suite be set up again in the same process,
    // as a repeated GoogleTest run does.
    static void TearDownTestSuite() {
        delete answers_;
        answers_ = nullptr;
    }

    // Runs the built program and expects success. The request sets no environment, so the program
    // depends on the fixture's variables reaching it through this process. A failed start or exit
    // code is recorded, but the caller still gets the result.
    util::ProcessResult run_planwarte(std::vector<std::string> arguments) {
        util::ProcessRequest request;
        request.program = PLANWARTE_EXECUTABLE;
        request.arguments = std::move(arguments);
        request.timeout = std::chrono::seconds(120);
        util::ProcessResult result = util::run_process(request);
        EXPECT_TRUE(result.started) << result.error;
        EXPECT_EQ(result.exit_code, 0) << result.standard_error;
        return result;
    }

    // Each caller passes its own folder name, so several scans within one test write to separate
    // outputs. Extra options follow the fixed ones. Standard output is parsed whole, so it must
    // hold the JSON summary and nothing else.
    Json scan_summary(const std::string& folder, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"--scan", "--summary-json", "--without-startup",
                                              "--output", (temp_ / folder).string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const util::ProcessResult result = run_planwarte(arguments);
        return Json::parse(result.standard_output);
    }

    // Valid from SetUpTestSuite to TearDownTestSuite; outside that span it is null.
    static SampleAnswers* answers_;
    // Must stay ahead of the ScopedEnv members: their initializers build paths from it, and
    // members are destroyed in reverse order, so the overrides go before the folder does.
    TempDir temp_;
    // Only the sample machine on PATH; nothing of this computer's own
    // folders can add tasks of other sources.
    ScopedEnv path_{"PATH", std::string(PLANWARTE_SAMPLE_MACHINE_BIN) + ":/usr/bin:/bin"};
    ScopedEnv home_{"HOME", (temp_ / "home").string()};
    ScopedEnv data_{"PLANWARTE_HOME", (temp_ / "daten").string()};
    ScopedEnv wine_{"WINEPREFIX", (temp_ / "wine").string()};
    ScopedEnv xdg_{"XDG_DATA_HOME", (temp_ / "xdg").string()};
    ScopedEnv local_app_data_{"LOCALAPPDATA", std::nullopt};
    ScopedEnv app_data_{"APPDATA", std::nullopt};
    ScopedEnv program_data_{"PROGRAMDATA", std::nullopt};
};

SampleAnswers* SampleMachineTest::answers_ = nullptr;

TEST_F(SampleMachineTest, SampleMachineLooksLikeAnOfficePc) {
    const Json& tasks = answers_->tasks;
    // A fatal check, since the rest of the suite compares counts that mean little on a nearly
    // empty machine.
    ASSERT_GE(tasks.size(), 25u);
    ASSERT_LE(tasks.size(), 40u);
    const auto system = std::count_if(tasks.begin(), tasks.end(), is_system_task);
    EXPECT_GT(system, 0);
    // Checks the script's own filter against is_system_task: with 30 tasks, 8 of them below the
    // system folder, the filtered answer must hold 22.
    EXPECT_EQ(answers_->tasks_without_system.size(),
              tasks.size() - static_cast<std::size_t>(system));
    EXPECT_GT(count_events(answers_->history_30, {100}), 0u);
    EXPECT_GT(count_events(answers_->history_30, {101, 103, 202, 203}), 0u);
    // The shorter period must really hold fewer events, or the tests that compare 7 with 30 days
    // could not tell the two apart.
    EXPECT_LT(answers_->history_7["Events"].size(), answers_->history_30["Events"].size());
}

TEST_F(SampleMachineTest, CollectorListsEveryTaskWithItsRuns) {
    // Read once and kept, so the week checked further down starts at the same instant the
    // collector was given.
    const LocalDateTime now = util::now_local();
    // The two numbers are the days to plan ahead and the days of history to read; they match the
    // one-week check and history_30 below.
    const CollectionResult result = collectors::collect_windows_tasks(now, 7, 30);
    const Json& tasks = answers_->tasks;
    ASSERT_EQ(result.tasks.size(), tasks.size());
    EXPECT_EQ(result.metadata[METADATA_WINDOWS_HISTORY], true);

    const std::size_t runs = event_runs(answers_->history_30);
    const auto read_errors = std::count_if(tasks.begin(), tasks.end(), [](const Json& task) {
        return !task["ReadErrors"].get<std::string>().empty();
    });
    // Without at least one such task, the loop over the warnings would check nothing and the
    // closing count would not be expected.
    ASSERT_GT(read_errors, 0);
    // The log's count, one warning per task with unreadable details, their count.
    ASSERT_EQ(result.messages.size(), 2u + static_cast<std::size_t>(read_errors));
    EXPECT_EQ(result.messages[0].level, "Info");
    // Skips the first message and the last. With 3 unreadable tasks there are 5 messages, and
    // indexes 1 to 3 are checked here. Adding to i instead of subtracting from size() keeps the
    // unsigned arithmetic from wrapping.
    for (std::size_t i = 1; i + 1 < result.messages.size(); ++i) {
        EXPECT_EQ(result.messages[i].level, "Warnung");
        EXPECT_NE(result.messages[i].message.find(": Nicht alle Angaben waren lesbar ("),
                  std::string::npos)
            << result.messages[i].message;
    }
    EXPECT_EQ(result.messages.back().message,
              "Bei " + std::to_string(read_errors) +
                  " Aufgaben waren einzelne Detailfelder nicht lesbar.");

    // Event runs first (give or take one that the clock moved between the
    // two reads), then at most one extra run per task.
    const std::size_t with_duration = static_cast<std::size_t>(
        std::count_if(result.history.begin(), result.history.end(),
                      [](const HistoryRecord& run) { return run.duration_seconds.has_value(); }));
    // A completed run is one with a known duration, so the number of 102 events should match the
    // runs with a duration, within the clock's tolerance.
    const std::size_t completions = count_events(answers_->history_30, {102});
    EXPECT_NEAR(static_cast<double>(with_duration), static_cast<double>(completions), 2.0);
    // The tolerance is added to the left side because runs - 2 would wrap around for fewer than
    // two runs. With 200 event runs and 30 tasks, the history may hold 198 to 232 records.
    EXPECT_GE(result.history.size() + 2, runs);
    EXPECT_LE(result.history.size(), runs + tasks.size() + 2);

    // Every last start Windows reports is among the runs, and only once.
    std::set<std::tuple<std::string, LocalDateTime, std::string>> seen;
    // The key includes the end, so two runs of one task that start in the same second but end
    // differently are both allowed. emplace reports false for a key already present, which is what
    // marks a duplicate.
    for (const HistoryRecord& run : result.history) {
        EXPECT_TRUE(seen.emplace(run.task_id, util::truncate_to_seconds(run.start),
                                 util::iso_or_empty(run.end))
                        .second)
            << run.task_id << " " << util::format_iso(run.start);
    }
    for (const Json& task : tasks) {
        // No parsed time means there is no last start to look for, so the task is skipped.
        const OptionalDateTime last = util::parse_datetime(task["LastRunTime"]);
        if (!last) {
            continue;
        }
        // The id is built with the collector's own functions, so this lookup follows any change in
        // how names become ids.
        const std::string id = collectors::windows_task_id(collectors::full_task_name(
            task["TaskPath"].get<std::string>(), task["TaskName"].get<std::string>()));
        // Both times are cut to whole seconds, so a difference in the fraction between the log and
        // the task's own report does not hide a match. At least one match is enough here, as
        // duplicates were ruled out above.
        const auto starts_then = std::count_if(
            result.history.begin(), result.history.end(), [&](const HistoryRecord& run) {
                return run.task_id == id &&
                       util::truncate_to_seconds(run.start) == util::truncate_to_seconds(*last);
            });
        EXPECT_GE(starts_then, 1) << id;
    }

    // The next run Windows plans within the week is among the computed ones.
    const std::vector<OccurrenceRecord> occurrences = result.all_occurrences();
    ASSERT_FALSE(occurrences.empty());
    // Looks for the first run outside the week; both ends of the week count as inside.
    const auto outside =
        std::find_if(occurrences.begin(), occurrences.end(), [&](const OccurrenceRecord& run) {
            return run.start < now || run.start > now + std::chrono::days{7};
        });
    // The message dereferences outside, which is harmless on success: GoogleTest evaluates the
    // streamed text only when the check fails, and then the iterator points at a real record.
    EXPECT_EQ(outside, occurrences.end())
        << outside->task_id << " " << util::format_iso(outside->start)
        << " liegt nicht in der Woche ab " << util::format_iso(now);
    for (const Json& task : tasks) {
        const OptionalDateTime next = util::parse_datetime(task["NextRunTime"]);
        // Stops a day short of the planned week, which keeps runs near its edge out of the check.
        // With now at Monday 10:00, a run due Sunday 09:00 is checked and one due Sunday 12:00 is
        // not.
        if (!next || *next > now + std::chrono::days{6}) {
            continue;
        }
        const std::string id = collectors::windows_task_id(collectors::full_task_name(
            task["TaskPath"].get<std::string>(), task["TaskName"].get<std::string>()));
        // Unlike the last starts above, the planned start must match exactly, without cutting to
        // seconds.
        EXPECT_TRUE(std::any_of(
            occurrences.begin(), occurrences.end(),
            [&](const OccurrenceRecord& run) { return run.task_id == id && run.start == *next; }))
            << id << " " << util::format_iso(*next);
    }
}

TEST_F(SampleMachineTest, CollectorLeavesOutSystemTasksAndReadsTheAskedPeriod) {
    const LocalDateTime now = util::now_local();
    // The fourth argument turns system tasks off; the call without it, in the test above, returns
    // them too.
    const CollectionResult without_system = collectors::collect_windows_tasks(now, 7, 30, false);
    EXPECT_EQ(without_system.tasks.size(), answers_->tasks_without_system.size());
    for (const TaskRecord& task : without_system.tasks) {
        // Task ids carry the path in lower case after "windows:", so the prefix is written in
        // lower case as well.
        EXPECT_FALSE(task.task_id.starts_with("windows:\\microsoft\\")) << task.task_id;
    }

    const CollectionResult week = collectors::collect_windows_tasks(now, 7, 7);
    ASSERT_FALSE(week.messages.empty());
    const std::size_t runs = event_runs(answers_->history_7);
    // Makes sure the two periods differ in runs, since otherwise the count below would not show
    // which one was read.
    EXPECT_LT(runs, event_runs(answers_->history_30));
    const std::string info = week.messages[0].message;
    const std::string prefix = "Windows-Aufgabenverlauf aktiv; ";
    // rfind with position 0 tests only the start of the text. It has to be fatal: substr below
    // throws if the message is shorter than the prefix.
    ASSERT_EQ(info.rfind(prefix, 0), 0u) << info;
    // stod reads the number at the front and stops at the first character that does not belong to
    // it, so "42 Laufdatensätze gelesen." gives 42.
    EXPECT_NEAR(std::stod(info.substr(prefix.size())), static_cast<double>(runs), 2.0) << info;
}

// A program that ends with a non-zero exit code: Windows completes the run
// (event 102) and logs the code only in event 201. Such runs are failed
// runs with their exact duration.
TEST_F(SampleMachineTest, RunsWhoseProgramEndedWithAnErrorCodeAreFailed) {
    const std::string task_id = "windows:\\teams-cache leeren";
    std::size_t failed_codes = 0;
    // Takes the expected number of failures straight from the 201 events. Their codes are strings,
    // so the comparison is with "0", not with the number.
    for (const Json& event : answers_->history_30["Events"]) {
        if (event["Id"] == 201 && event["Data"]["ResultCode"] != "0" &&
            event["Data"]["TaskName"] == "\\Teams-Cache leeren") {
            ++failed_codes;
        }
    }
    ASSERT_GT(failed_codes, 0u) << "the sample machine has no failing program runs";

    const CollectionResult result = collectors::collect_windows_tasks(util::now_local(), 7, 30);
    std::size_t failed = 0;
    std::size_t succeeded = 0;
    for (const HistoryRecord& run : result.history) {
        // Runs without a duration are passed over, as the precision and results expected below are
        // those of runs with an exact duration.
        if (run.task_id != task_id || !run.duration_seconds) {
            continue;
        }
        EXPECT_EQ(run.precision, "Exakt aus Windows-Ereignisprotokoll");
        if (run.result == "Fehlgeschlagen") {
            ++failed;
            EXPECT_EQ(run.result_code, "1");
            EXPECT_EQ(run.details.str().rfind("Die Aktion \"", 0), 0u) << run.details;
            EXPECT_NE(run.details.str().find("endete mit dem Rückgabecode 1 (Fehler/Status 0x00000001)."),
                      std::string::npos)
                << run.details;
        } else {
            // Any result other than a failure must be a clean success; a third value such as an
            // unknown result fails here.
            ++succeeded;
            EXPECT_EQ(run.result, "Erfolgreich");
            EXPECT_EQ(run.result_code, "0");
        }
    }
    // One run may cross the edge of the 30 days between the two reads of the log.
    EXPECT_NEAR(static_cast<double>(failed), static_cast<double>(failed_codes), 1.0);
    // Shows that a failing code marks its own run and not each run of the task.
    EXPECT_GT(succeeded, 0u);
}

TEST_F(SampleMachineTest, ScanOfTheSampleMachineCountsItsTasksAndRuns) {
    const Json summary = scan_summary("voll");
    const std::size_t tasks = answers_->tasks.size();
    EXPECT_EQ(summary["tasks"], tasks);
    EXPECT_GT(summary["occurrences"].get<std::size_t>(), tasks);
    EXPECT_LE(summary["occurrences"].get<std::size_t>(), 25000u);
    const double completions = static_cast<double>(count_events(answers_->history_30, {102}));
    EXPECT_NEAR(summary["durations"].get<double>(), completions, 2.0);
    // Strictly more, because some runs, such as those that never completed, have no duration.
    EXPECT_GT(summary["history"].get<std::size_t>(), summary["durations"].get<std::size_t>());
    // The same upper limit as for the collector alone: the event runs, one extra per task, and two
    // for the clock.
    EXPECT_LE(summary["history"].get<std::size_t>(), event_runs(answers_->history_30) + tasks + 2);
}

TEST_F(SampleMachineTest, ScanOptionsReachTheCollector) {
    const Json all = scan_summary("alle");
    // The scans are compared with each other as well as with the sample, so an option that was
    // accepted but ignored would give equal numbers and fail.
    const Json without_system = scan_summary("ohne-system", {"--exclude-system-tasks"});
    EXPECT_EQ(without_system["tasks"], answers_->tasks_without_system.size());
    EXPECT_LT(without_system["occurrences"].get<std::size_t>(),
              all["occurrences"].get<std::size_t>());

    const Json week = scan_summary("woche", {"--history-days", "7"});
    // The history period must change only what is read of the past; the task list stays the same
    // size.
    EXPECT_EQ(week["tasks"], all["tasks"]);
    EXPECT_LT(week["history"].get<std::size_t>(), all["history"].get<std::size_t>());
    EXPECT_LT(week["durations"].get<std::size_t>(), all["durations"].get<std::size_t>());
}

// The failure shapes of a real Windows PC, answered by the stand-in
// powershell.exe from a task store of their own: the Task Scheduler that
// cannot be reached, an execution policy set by Group Policy, a folder and
// event records that cannot be read, a task whose run information is
// refused.
class FailureShapesTest : public ::testing::Test {
protected:
    // Has to run before the collector or the program is started, as the fixture itself writes no
    // store. A second call replaces the file, which lets one test go through several stores.
    void write_store(Json document) {
        std::filesystem::create_directories(store_);
        test_support::write_text_file(store_ / "tasks.json", document.dump(2));
    }

    TempDir temp_;
    // Declared after temp_ and before store_env_, because it is built from the one and used by the
    // other.
    fs::path store_ = temp_ / "aufgabenspeicher";
    ScopedEnv store_env_{"PLANWARTE_SAMPLE_TASK_STORE", store_.string()};
    ScopedEnv path_{"PATH", std::string(PLANWARTE_SAMPLE_MACHINE_BIN) + ":/usr/bin:/bin"};
    ScopedEnv home_{"HOME", (temp_ / "home").string()};
    ScopedEnv data_{"PLANWARTE_HOME", (temp_ / "daten").string()};
    ScopedEnv wine_{"WINEPREFIX", (temp_ / "wine").string()};
    ScopedEnv xdg_{"XDG_DATA_HOME", (temp_ / "xdg").string()};
};

// Flattens the messages to lines such as "Info: ..." so that one comparison covers level, wording,
// number and order. The source is the same for all of them and is checked on the way.
std::vector<std::string> level_and_text(const std::vector<CollectorMessage>& messages) {
    std::vector<std::string> texts;
    for (const CollectorMessage& message : messages) {
        EXPECT_EQ(message.source, "Windows-Aufgabenplanung");
        texts.push_back(message.level + ": " + message.message);
    }
    return texts;
}

TEST_F(FailureShapesTest, CollectorTellsWhatItCouldNotRead) {
    // Used both in the store and in the expected messages, which shows that the reason reaches the
    // user unchanged.
    const std::string refused = "Zugriff verweigert (0x80070005)";
    // Each case pairs a store with the number of tasks and the exact messages it must lead to. The
    // first store does contain a task, yet none is expected: a failed listing must not pass for a
    // result.
    const struct {
        const char* name;
        Json document;
        std::size_t tasks;
        std::vector<std::string> messages;
    } cases[] = {
        {"task list fails: an error, not an empty list",
         Json{{"tasks", Json::array({Json{{"path", "\\"}, {"name", "Eine"}}})},
              {"task_list_error",
               "Keine Verbindung zur Aufgabenplanung: Der RPC-Server ist nicht verfügbar. "
               "(0x800706BA)"}},
         0,
         {"Fehler: Windows-Aufgaben konnten nicht gelesen werden: Keine Verbindung zur "
          "Aufgabenplanung: Der RPC-Server ist nicht verfügbar. (0x800706BA)"}},
        {"task with refused run information, unreadable folder, unreadable events",
         Json{{"tasks", Json::array({Json{{"path", "\\Privat\\"},
                                          {"name", "Fremde Aufgabe"},
                                          {"state", "Ready"},
                                          {"read_errors", "Xml: " + refused +
                                                              "; Laufinformationen: " + refused}}})},
              {"unreadable_folders",
               Json::array({Json{{"path", "\\Gesperrt\\"}, {"error", refused}}})},
              {"unreadable_events",
               Json{{"count", 2}, {"reason", "Die Daten sind ungültig. (0x8007000D)"}}}},
         1,
         {"Info: Windows-Aufgabenverlauf aktiv; 0 Laufdatensätze gelesen.",
          "Warnung: 2 Ereignisse des Windows-Aufgabenverlaufs waren nicht lesbar und fehlen in "
          "der Auswertung. Grund: Die Daten sind ungültig. (0x8007000D)",
          "Warnung: Aufgabe \\Privat\\Fremde Aufgabe: Nicht alle Angaben waren lesbar (Xml: " +
              refused + "; Laufinformationen: " + refused + ").",
          "Warnung: Aufgabenordner \\Gesperrt\\ konnte nicht gelesen werden; seine Aufgaben "
          "fehlen: " +
              refused,
          "Warnung: Bei 1 Aufgaben waren einzelne Detailfelder nicht lesbar."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_store(c.document);
        const CollectionResult result = collectors::collect_windows_tasks(util::now_local(), 7, 30);
        EXPECT_EQ(level_and_text(result.messages), c.messages);
        // Fatal, so a wrong count ends the test with the remaining cases not run.
        ASSERT_EQ(result.tasks.size(), c.tasks);
        for (const TaskRecord& task : result.tasks) {
            // No result Windows did not give, and so no run from it.
            EXPECT_EQ(task.last_result, "Unbekannt");
            EXPECT_FALSE(task.last_run.has_value());
        }
        // Neither case may yield a run: the unreadable events are reported as missing, and a task
        // without run information adds no last start.
        EXPECT_TRUE(result.history.empty());
    }
}

// Group Policy sets AllSigned; Windows PowerShell refuses both unsigned
// scripts in its OEM code page. The console shows why, in German, with
// PowerShell's own words intact, and the scan still ends its work.
TEST_F(FailureShapesTest, ExecutionPolicyRefusalReachesTheConsoleInGerman) {
    // The empty task list keeps the refusal the one thing this store provokes.
    write_store(Json{{"tasks", Json::array()}, {"execution_policy", "AllSigned"}});
    util::ProcessRequest request;
    request.program = PLANWARTE_EXECUTABLE;
    request.arguments = {"--scan", "--summary-json", "--without-startup", "--output",
                         (temp_ / "ausgabe").string()};
    request.timeout = std::chrono::seconds(120);
    const util::ProcessResult run = util::run_process(request);
    // A refused script is reported as a warning of the scan and does not turn into a failing exit
    // code.
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;

    // PowerShell's message quotes the script's full path, so the expected text needs the same path
    // the program passes on.
    const std::string script = (util::source_resource_root() / "powershell" /
                                "collect_windows_tasks.ps1").string();
    const std::string expected =
        "Windows-Aufgaben konnten nicht gelesen werden: Windows PowerShell hat das Skript "
        "collect_windows_tasks.ps1 nicht ausgeführt: Eine Ausführungsrichtlinie, die per "
        "Gruppenrichtlinie gesetzt ist („Skriptausführung aktivieren“), verbietet es; sie hat "
        "Vorrang vor „-ExecutionPolicy Bypass“. Bitte den Administrator, für dieses Konto die "
        "Skriptausführung zuzulassen (zum Beispiel „Lokale Skripts und remote signierte Skripts "
        "zulassen“), oder Planwarte unter einem Konto ausführen, für das die Richtlinie Skripts "
        "erlaubt. Meldung von PowerShell: Die Datei \"" +
        script + "\" kann nicht geladen werden. Die Datei \"" + script +
        "\" ist nicht digital signiert. Sie können dieses Skript im aktuellen System nicht "
        "ausführen. Weitere Informationen zum Ausführen von Skripts und Festlegen der "
        "Ausführungsrichtlinie finden Sie unter \"about_Execution_Policies\" "
        "(https:/go.microsoft.com/fwlink/?LinkID=135170).";
    // The closing line break is part of the search, so nothing may follow the message on its line.
    EXPECT_NE(run.standard_error.find("Warnung: Windows-Aufgabenplanung: " + expected + "\n"),
              std::string::npos)
        << run.standard_error;
    const Json summary = Json::parse(run.standard_output);
    EXPECT_EQ(summary["tasks"], 0);
    // Fatal, because the checks below read the first entry.
    ASSERT_FALSE(summary["warnings"].empty());
    // The summary keeps the level "Fehler", while the console prints the same message after
    // "Warnung:".
    EXPECT_EQ(summary["warnings"][0]["level"], "Fehler");
    EXPECT_EQ(summary["warnings"][0]["message"], expected);
}

}  // namespace
}  // namespace planwarte
