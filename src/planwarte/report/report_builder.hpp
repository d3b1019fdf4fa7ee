#pragma once

// Turns the merged result of one scan into the website folder: settings
// files, the page files and assets, the seven tables with their analysis,
// the optimisation plans per scenario, every table as an export set, and
// manifest.json last, so that a reader that sees the new manifest sees
// complete data.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "planwarte/models.hpp"

namespace planwarte::report {

// The 21 files of the report web page, in the order they are copied.
inline constexpr const char* WEB_FILES[] = {
    "index.html",      "styles.css",      "controls.css",          "timeline.css",
    "api.js",          "format.js",       "page-data.js",          "dialogs.js",  "table.js",
    "column-menu.js",  "view-presets.js", "timeline.js",           "optimization.js",
    "optimization-apply.js", "task-actions.js", "task-settings.js", "rename.js",
    "windows-task-settings.js", "task-detail.js", "rescan.js",
    "app.js",
};

// The logo and icon files copied into website/assets when they exist.
inline constexpr const char* ASSET_FILES[] = {"planwarte-logo.svg", "planwarte-logo.png",
                                              "planwarte.ico"};

// Column lists of the export sets (the JSON file of a set holds every key).
extern const std::vector<std::string> TASK_FIELDS;
extern const std::vector<std::string> WINDOWS_RENAME_FIELDS;
extern const std::vector<std::string> OCCURRENCE_FIELDS;
extern const std::vector<std::string> HISTORY_FIELDS;
extern const std::vector<std::string> DURATION_STAT_FIELDS;
extern const std::vector<std::string> CONFLICT_FIELDS;
extern const std::vector<std::string> OPTIMIZATION_FIELDS;

// Where the shipped files come from. The defaults are the program's
// resource folder (web/, assets/, versionen.txt) with the source tree's
// versionen.txt as a fallback for builds run from the tree.
struct ReportResources {
    std::filesystem::path web_dir;
    std::filesystem::path assets_dir;
    // The first of these that exists is copied.
    std::vector<std::filesystem::path> version_files;

    static ReportResources defaults();
};

// Receives each message the report builder adds of its own (about damaged
// or unopenable settings files) as soon as it arises.
using ReportNotify = std::function<void(const CollectorMessage&)>;

// Builds the website folder `website_dir` (its parent is the data folder
// with the settings files) and returns it once every file is written.
// `now` is the scan time. The manifest lists the result's messages and then
// the builder's own, which `notify` also receives. Throws std::runtime_error
// with a German text when a page file is missing or a file cannot be
// written; what was written until then stays.
std::filesystem::path build_report(const CollectionResult& result,
                                   const std::filesystem::path& website_dir, LocalDateTime now,
                                   int future_days, int history_days,
                                   const ReportResources& resources = ReportResources::defaults(),
                                   const ReportNotify& notify = {});

// --- pieces, exposed for tests ---

// Duration statistics per task over the past runs that carry a duration of
// at least 0: minimum, maximum, mean, median, nearest-rank p90, count.
// Sorted by lower-cased source, lower-cased task name, task id.
std::vector<Json> duration_statistics(const std::vector<HistoryRecord>& history);

// Applies the override entries of a loaded duration-overrides envelope:
// replaces the figures of a task's row or, for a known task without
// measured runs, adds an override-only row. Invalid entries and unknown
// tasks are skipped. Sorts the rows again.
void apply_duration_overrides(std::vector<Json>& rows, const Json& overrides,
                              const std::vector<TaskRecord>& tasks);

// "Standard (Priorität 3, ±120 Min.)" without a rule, else its parts joined
// by " · ".
std::string rule_summary(const Json& rule);

// Future runs per day, halves rounded up.
long long rounded_calls_per_day(long long count, int days);

}  // namespace planwarte::report
