// Fuzz target for Z-Cron's files: the input is the job file zcronjob.ini and
// any number of log files after it, each part starting after a line
// "@@DATEI@@" (the first part is the job file, the others are logs, oldest
// first). The jobs are read as the collector reads them, with their starts
// over the fourteen days from 2026-03-20 (the spring clock change of
// Europe/Berlin among them), and the logs become past runs from 2026-01-01 on.
//
// Rules besides the sanitizers: every coming start lies in the window and
// the starts of a task are in time order; every past run starts at or after
// the cutoff, and no job has two past runs at the same time (rotated logs
// repeat lines, and only the first counts).

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_targets.hpp"
#include "planwarte/collectors/zcron.hpp"
#include "planwarte/collectors/zcron_log.hpp"
#include "planwarte/util/datetime.hpp"

namespace planwarte::fuzz {

namespace {

constexpr std::string_view SEPARATOR = "\n@@DATEI@@\n";

bool set_zone() {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return true;
}

std::vector<std::string_view> split_files(std::string_view input) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = input.find(SEPARATOR);
        parts.push_back(input.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        input.remove_prefix(at + SEPARATOR.size());
    }
}

}  // namespace

int zcron(const std::uint8_t* data, std::size_t size) {
    static const bool zone_set = set_zone();
    (void)zone_set;
    static const LocalDateTime now = *util::make_datetime(2026, 3, 20, 9, 30);
    static const LocalDateTime end = now + std::chrono::days(14);
    static const LocalDateTime cutoff = *util::make_datetime(2026, 1, 1);

    const std::vector<std::string_view> files =
        split_files(std::string_view(reinterpret_cast<const char*>(data), size));
    const collectors::ZcronJobs jobs = collectors::read_zcron_jobs(files.front(), now, end);
    for (const OccurrenceRecord& run : jobs.occurrences) {
        if (run.start < now || run.start > end) {
            fail("Start außerhalb des Zeitfensters", util::format_iso(run.start));
        }
    }
    // "[007]" and "[7]" are two sections of one job number, and so two
    // tasks of one id whose starts follow each other; order is checked
    // where every id is one task.
    std::set<std::string> ids;
    for (const TaskRecord& task : jobs.tasks) ids.insert(task.task_id);
    const bool distinct_ids = ids.size() == jobs.tasks.size();
    for (std::size_t i = 1; distinct_ids && i < jobs.occurrences.size(); ++i) {
        const OccurrenceRecord& before = jobs.occurrences[i - 1];
        const OccurrenceRecord& after = jobs.occurrences[i];
        if (before.task_id == after.task_id && !(before.start < after.start)) {
            fail("Starts eines Auftrags nicht in Zeitfolge", after.task_id);
        }
    }

    const std::vector<std::string_view> logs(files.begin() + 1, files.end());
    const collectors::ZcronLoggedStarts logged = collectors::read_zcron_log_bytes(logs);
    const std::vector<HistoryRecord> history = collectors::zcron_history(logged, jobs.refs, cutoff);
    std::set<std::pair<std::string, LocalDateTime>> seen;
    for (const HistoryRecord& run : history) {
        if (run.start < cutoff) {
            fail("Lauf vor der Grenze", util::format_iso(run.start));
        }
        if (!seen.emplace(run.task_id, run.start).second) {
            fail("Lauf doppelt", run.task_id + " " + util::format_iso(run.start));
        }
    }
    return 0;
}

}  // namespace planwarte::fuzz
