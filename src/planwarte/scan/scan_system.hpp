#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "planwarte/archive/history_archive.hpp"
#include "planwarte/models.hpp"

namespace planwarte::scan {

using ProgressCallback = std::function<void(const std::string&)>;

// The collectors a scan runs, in this order. An empty entry is a source this
// build does not read (its step and progress text are skipped); tests replace
// them with stand-ins.
struct ScanCollectors {
    std::function<CollectionResult(LocalDateTime now, int future_days, int history_days,
                                   bool include_system_tasks)>
        windows_tasks;
    std::function<bool()> zcron_available;
    std::function<CollectionResult(LocalDateTime now, int future_days, int history_days)> zcron;
    std::function<CollectionResult(const std::vector<TaskRecord>& tasks_so_far, int history_days,
                                   LocalDateTime now)>
        syncback;
    std::function<CollectionResult(LocalDateTime now)> startup;

    // The collectors of this build.
    static ScanCollectors defaults();
};

// Builds the website folder from a merged result; returns the folder it wrote.
using ReportBuilder = std::function<std::filesystem::path(
    const CollectionResult& result, const std::filesystem::path& website_dir, LocalDateTime now,
    int future_days, int history_days)>;

struct ScanOptions {
    std::filesystem::path output_dir;
    int future_days = 7;
    int history_days = 30;
    bool include_system_tasks = true;
    bool include_startup = true;
    std::size_t max_occurrences = 25000;
    ProgressCallback progress;         // messages are dropped without it
    OptionalDateTime now;              // the current local time without it
    ScanCollectors collectors = ScanCollectors::defaults();
    ReportBuilder report_builder;      // the product's builder without it
};

// Runs every collector, merges, de-duplicates and sorts their findings, cuts
// the future runs to max_occurrences, merges the past runs into the history
// archive (saved before the report is built) and builds the report. Returns
// the merged result and the website folder. Collector problems arrive as
// messages; an archive save or report failure throws std::runtime_error with
// a German text. A damaged archive or settings file is kept beside the
// original before it is replaced, and one that cannot be opened is left
// alone; each case is reported through `progress` ("Warnung: ...") and as a
// warning message of the result.
std::pair<CollectionResult, std::filesystem::path> scan_system(ScanOptions options);

// --- pieces of the scan, exposed for tests and benchmarks ---

// One task per task_id (a later one replaces an earlier one in its place),
// then sorted stably by source, name and path in lower case.
void deduplicate_and_sort_tasks(std::vector<TaskRecord>& tasks);

// Merges archived runs with this scan's runs by history key (this scan wins
// and takes the archived run's place), drops runs older than 730 days before
// now and sorts newest first. A last-run fallback of the Windows collector
// and an exact run of the same task and start (to the second) are one run:
// the exact one is kept, in the fallback's place when the fallback came
// first, whichever of the two was archived.
std::vector<HistoryRecord> merge_history(std::vector<HistoryRecord> archived,
                                         std::vector<HistoryRecord> current, LocalDateTime now);

}  // namespace planwarte::scan
