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

bool is_system_task(const Json& task) {
    return util::to_lower(task["TaskPath"].get<std::string>()).starts_with("\\microsoft\\");
}

// What the sample machine itself says, asked the way the collector asks.
struct SampleAnswers {
    Json tasks;
    Json tasks_without_system;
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

std::size_t count_events(const Json& history, std::set<int> ids) {
    return static_cast<std::size_t>(
        std::count_if(history["Events"].begin(), history["Events"].end(),
                      [&](const Json& event) { return ids.contains(event["Id"].get<int>()); }));
}

std::size_t event_runs(const Json& history) {
    return count_events(history, {102, 101, 103, 111, 202, 203});
}

class SampleMachineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        answers_ = new SampleAnswers{
            ask_sample_machine("collect_windows_tasks.ps1", {}),
            ask_sample_machine("collect_windows_tasks.ps1", {"-ExcludeMicrosoft"}),
            ask_sample_machine("collect_windows_history.ps1", {"-HistoryDays", "30"}),
            ask_sample_machine("collect_windows_history.ps1", {"-HistoryDays", "7"}),
        };
    }
    static void TearDownTestSuite() {
        delete answers_;
        answers_ = nullptr;
    }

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

    Json scan_summary(const std::string& folder, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"--scan", "--summary-json", "--without-startup",
                                              "--output", (temp_ / folder).string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const util::ProcessResult result = run_planwarte(arguments);
        return Json::parse(result.standard_output);
    }

    static SampleAnswers* answers_;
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
    ASSERT_GE(tasks.size(), 25u);
    ASSERT_LE(tasks.size(), 40u);
    const auto system = std::count_if(tasks.begin(), tasks.end(), is_system_task);
    EXPECT_GT(system, 0);
    EXPECT_EQ(answers_->tasks_without_system.size(),
              tasks.size() - static_cast<std::size_t>(system));
    EXPECT_GT(count_events(answers_->history_30, {100}), 0u);
    EXPECT_GT(count_events(answers_->history_30, {101, 103, 202, 203}), 0u);
    EXPECT_LT(answers_->history_7["Events"].size(), answers_->history_30["Events"].size());
}

TEST_F(SampleMachineTest, CollectorListsEveryTaskWithItsRuns) {
    const LocalDateTime now = util::now_local();
    const CollectionResult result = collectors::collect_windows_tasks(now, 7, 30);
    const Json& tasks = answers_->tasks;
    ASSERT_EQ(result.tasks.size(), tasks.size());
    EXPECT_EQ(result.metadata[METADATA_WINDOWS_HISTORY], true);

    const std::size_t runs = event_runs(answers_->history_30);
    const auto read_errors = std::count_if(tasks.begin(), tasks.end(), [](const Json& task) {
        return !task["ReadErrors"].get<std::string>().empty();
    });
    ASSERT_GT(read_errors, 0);
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.messages[0].level, "Info");
    EXPECT_EQ(result.messages[1].message,
              "Bei " + std::to_string(read_errors) +
                  " Aufgaben waren einzelne Detailfelder nicht lesbar.");

    // Event runs first (give or take one that the clock moved between the
    // two reads), then at most one extra run per task.
    const std::size_t with_duration = static_cast<std::size_t>(
        std::count_if(result.history.begin(), result.history.end(),
                      [](const HistoryRecord& run) { return run.duration_seconds.has_value(); }));
    const std::size_t completions = count_events(answers_->history_30, {102});
    EXPECT_NEAR(static_cast<double>(with_duration), static_cast<double>(completions), 2.0);
    EXPECT_GE(result.history.size() + 2, runs);
    EXPECT_LE(result.history.size(), runs + tasks.size() + 2);

    // Every last start Windows reports is among the runs, and only once.
    std::set<std::tuple<std::string, LocalDateTime, std::string>> seen;
    for (const HistoryRecord& run : result.history) {
        EXPECT_TRUE(seen.emplace(run.task_id, util::truncate_to_seconds(run.start),
                                 util::iso_or_empty(run.end))
                        .second)
            << run.task_id << " " << util::format_iso(run.start);
    }
    for (const Json& task : tasks) {
        const OptionalDateTime last = util::parse_datetime(task["LastRunTime"]);
        if (!last) {
            continue;
        }
        const std::string id = collectors::windows_task_id(collectors::full_task_name(
            task["TaskPath"].get<std::string>(), task["TaskName"].get<std::string>()));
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
    const auto outside =
        std::find_if(occurrences.begin(), occurrences.end(), [&](const OccurrenceRecord& run) {
            return run.start < now || run.start > now + std::chrono::days{7};
        });
    EXPECT_EQ(outside, occurrences.end())
        << outside->task_id << " " << util::format_iso(outside->start)
        << " liegt nicht in der Woche ab " << util::format_iso(now);
    for (const Json& task : tasks) {
        const OptionalDateTime next = util::parse_datetime(task["NextRunTime"]);
        if (!next || *next > now + std::chrono::days{6}) {
            continue;
        }
        const std::string id = collectors::windows_task_id(collectors::full_task_name(
            task["TaskPath"].get<std::string>(), task["TaskName"].get<std::string>()));
        EXPECT_TRUE(std::any_of(
            occurrences.begin(), occurrences.end(),
            [&](const OccurrenceRecord& run) { return run.task_id == id && run.start == *next; }))
            << id << " " << util::format_iso(*next);
    }
}

TEST_F(SampleMachineTest, CollectorLeavesOutSystemTasksAndReadsTheAskedPeriod) {
    const LocalDateTime now = util::now_local();
    const CollectionResult without_system = collectors::collect_windows_tasks(now, 7, 30, false);
    EXPECT_EQ(without_system.tasks.size(), answers_->tasks_without_system.size());
    for (const TaskRecord& task : without_system.tasks) {
        EXPECT_FALSE(task.task_id.starts_with("windows:\\microsoft\\")) << task.task_id;
    }

    const CollectionResult week = collectors::collect_windows_tasks(now, 7, 7);
    ASSERT_FALSE(week.messages.empty());
    const std::size_t runs = event_runs(answers_->history_7);
    EXPECT_LT(runs, event_runs(answers_->history_30));
    const std::string info = week.messages[0].message;
    const std::string prefix = "Windows-Aufgabenverlauf aktiv; ";
    ASSERT_EQ(info.rfind(prefix, 0), 0u) << info;
    EXPECT_NEAR(std::stod(info.substr(prefix.size())), static_cast<double>(runs), 2.0) << info;
}

TEST_F(SampleMachineTest, ScanOfTheSampleMachineCountsItsTasksAndRuns) {
    const Json summary = scan_summary("voll");
    const std::size_t tasks = answers_->tasks.size();
    EXPECT_EQ(summary["tasks"], tasks);
    EXPECT_GT(summary["occurrences"].get<std::size_t>(), tasks);
    EXPECT_LE(summary["occurrences"].get<std::size_t>(), 25000u);
    const double completions = static_cast<double>(count_events(answers_->history_30, {102}));
    EXPECT_NEAR(summary["durations"].get<double>(), completions, 2.0);
    EXPECT_GT(summary["history"].get<std::size_t>(), summary["durations"].get<std::size_t>());
    EXPECT_LE(summary["history"].get<std::size_t>(), event_runs(answers_->history_30) + tasks + 2);
}

TEST_F(SampleMachineTest, ScanOptionsReachTheCollector) {
    const Json all = scan_summary("alle");
    const Json without_system = scan_summary("ohne-system", {"--exclude-system-tasks"});
    EXPECT_EQ(without_system["tasks"], answers_->tasks_without_system.size());
    EXPECT_LT(without_system["occurrences"].get<std::size_t>(),
              all["occurrences"].get<std::size_t>());

    const Json week = scan_summary("woche", {"--history-days", "7"});
    EXPECT_EQ(week["tasks"], all["tasks"]);
    EXPECT_LT(week["history"].get<std::size_t>(), all["history"].get<std::size_t>());
    EXPECT_LT(week["durations"].get<std::size_t>(), all["durations"].get<std::size_t>());
}

}  // namespace
}  // namespace planwarte
