// The whole report of a large machine: 1000 tasks (950 Windows tasks, 50
// Z-Cron jobs), 25000 future runs over 90 days, 100,000 past runs, three
// scenarios. Prints the build time, the peak memory and the bytes written,
// then how long the export writers alone take for the same tables, side by
// side with `cp` copying the same files.
//
//   planwarte_report_bench FOLDER

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_clock.hpp"
#include "planwarte/report/exports.hpp"
#include "planwarte/report/report_builder.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/util/files.hpp"
#include "planwarte/util/json_style.hpp"
#include "planwarte/util/parallel.hpp"
#include "planwarte/util/process.hpp"

using namespace planwarte;
namespace fs = std::filesystem;
using bench::Clock;
using bench::peak_rss_mib;
using bench::seconds_since;

namespace {

// Fixed rather than taken from the clock, so each start of the program builds runs on the same
// dates.
const LocalDateTime NOW = *util::make_datetime(2026, 12, 15, 6, 0, 0);

// Builds the scan in memory from a fixed seed: tasks first, because future and past runs copy
// their id, source and name from them. The task list must not grow afterwards, since both loops
// hold references into it, and its size must match the 1000 in their modulo.
CollectionResult synthetic_scan() {
    std::mt19937_64 random(7);
    CollectionResult result;
    for (int i = 0; i < 1000; ++i) {
        TaskRecord task;
        // Picks 19, 39 and so on up to 999, which makes 50 of the 1000 tasks Z-Cron jobs.
        const bool zcron = i % 20 == 19;
        task.source = zcron ? SOURCE_ZCRON : SOURCE_WINDOWS;
        task.name = (zcron ? "Z-Auftrag " : "Aufgabe Größe ") + std::to_string(i);
        task.path = zcron ? "" : "\\Planwarte\\Gruppe " + std::to_string(i % 12) + "\\";
        // Needs path and name set before it: task 13 becomes "windows:\Planwarte\Gruppe 1\Aufgabe
        // Größe 13", while a Z-Cron id carries only the number.
        task.task_id = zcron ? "zcron:" + std::to_string(i) : "windows:" + task.path + task.name;
        // Switches off 20 tasks (7, 57, 107 and so on); they still get future and past runs below.
        task.enabled = i % 50 != 7;
        task.status = task.enabled ? "Bereit" : "Deaktiviert";
        task.schedule = "Täglich um 02:00";
        task.trigger_type = "Täglich";
        task.action = "C:\\Programme\\Werkzeug\\werkzeug.exe /auftrag " + std::to_string(i);
        task.description = "Synthetische Aufgabe für die Leistungsmessung.";
        result.tasks.push_back(std::move(task));
    }
    // 25000 future runs: daily runs of most tasks over 25 days, hourly runs
    // of a few, spread over the day in 5-minute steps.
    for (std::size_t n = 0; n < 25000; ++n) {
        const TaskRecord& task = result.tasks[n % 1000];
        OccurrenceRecord run;
        const long long day = static_cast<long long>(n / 1000);
        // Evaluated left to right, with the last division and multiplication rounding down to 5
        // minutes. For n = 1203 the day is 1 and the minute 203 * 7 = 1421, rounded to 1420, so
        // the run starts 1 day, 23 hours and 40 minutes after NOW. Beyond 1440 the minute wraps,
        // so the runs are not in time order.
        const long long minute = static_cast<long long>((n % 1000) * 7 % 1440 / 5 * 5);
        run.start = NOW + std::chrono::days(day) + std::chrono::minutes(minute);
        run.task_id = task.task_id;
        run.source = task.source;
        run.task_name = task.name;
        // In ISO text the hour and minute start at character 11, after the date and its separator.
        run.trigger = "Täglich um " + util::format_iso(run.start).substr(11, 5);
        run.action = task.action;
        run.trigger_index = 0;
        result.occurrences.push_back(std::move(run));
    }
    for (std::size_t n = 0; n < 100000; ++n) {
        const TaskRecord& task = result.tasks[random() % 1000];
        HistoryRecord run;
        // Between 0 and 2591999 seconds back, so each start lies less than 30 days before NOW.
        run.start = NOW - std::chrono::seconds(static_cast<long long>(random() % (30LL * 86400)));
        run.task_id = task.task_id;
        run.source = task.source;
        run.task_name = task.name;
        // 0 to 899.999 seconds in millisecond steps.
        const double duration = static_cast<double>(random() % 900000) / 1000.0;
        run.end = run.start + std::chrono::milliseconds(static_cast<long long>(duration * 1000));
        run.duration_seconds = duration;
        run.result = n % 17 == 0 ? "Fehler" : "Erfolgreich";
        run.details = "Lauf beendet.";
        run.precision = "Exakt aus Windows-Ereignisprotokoll";
        result.history.push_back(std::move(run));
    }
    // Newest run first; the random starts above come in no order.
    std::sort(result.history.begin(), result.history.end(),
              [](const HistoryRecord& a, const HistoryRecord& b) { return a.start > b.start; });
    return result;
}

// Adds up the regular files at all depths; directories themselves count nothing.
std::uintmax_t folder_bytes(const fs::path& folder) {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            total += entry.file_size();
        }
    }
    return total;
}

}  // namespace

// Exit code 2 means a wrong call, 1 a failed export or copy.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Aufruf: planwarte_report_bench ORDNER\n");
        return 2;
    }
    const fs::path folder = argv[1];
    // Deletes the given folder with everything in it, so that the byte counts cover this run
    // alone. It must not hold anything worth keeping.
    fs::remove_all(folder);
    const CollectionResult scan = synthetic_scan();
    // The peak never falls, so it is read once before the build, to show what the scan alone
    // needed, and again before the tables are loaded back.
    const long rss_before = peak_rss_mib();

    const auto started = Clock::now();
    report::build_report(scan, folder / "website", NOW, 90, 30);
    const double build_seconds = seconds_since(started);
    const long rss_after = peak_rss_mib();
    const fs::path data = folder / "website" / "data";
    // The counts in this text are fixed and have to follow changes to synthetic_scan.
    std::printf("report tasks=1000 future=25000 past=100000 scenarios=3 build=%.3fs "
                "peak-rss=%ldMiB (before build %ldMiB) bytes=%ju\n",
                build_seconds, rss_after, rss_before, folder_bytes(folder / "website"));

    // The writers alone on the same tables, read back from their JSON files.
    struct Table {
        const char* name;
        const std::vector<std::string>* columns;
    };
    const Table tables[] = {{"aufgaben", &report::TASK_FIELDS},
                            {"zeitplan", &report::OCCURRENCE_FIELDS},
                            {"verlauf", &report::HISTORY_FIELDS},
                            {"optimierungsplan", &report::OPTIMIZATION_FIELDS}};
    const fs::path again = folder / "writers";
    const fs::path copied = folder / "copied";
    fs::create_directories(again);
    fs::create_directories(copied);
    // All files of the four tables side by side on every core, as the report writes them.
    std::vector<std::string> written;
    // Filled completely before the first export job is made, so no list moves while jobs exist.
    std::vector<std::vector<util::Json>> lists;
    std::vector<report::ExportJob> jobs;
    for (const Table& table : tables) {
        const util::Json rows = util::Json::parse(*util::read_file(data / (std::string(table.name) + ".json")));
        lists.emplace_back(rows.begin(), rows.end());
    }
    for (std::size_t t = 0; t < std::size(tables); ++t) {
        for (report::ExportJob& job : report::export_jobs(again, tables[t].name, lists[t], *tables[t].columns)) {
            jobs.push_back(std::move(job));
        }
        for (const auto extension : report::EXPORT_EXTENSIONS) {
            // Has to match the names the export jobs write, otherwise cp misses a source and the
            // run ends with an error.
            written.push_back((again / (std::string(tables[t].name) + std::string(extension))).string());
        }
    }
    // Reading the JSON and preparing the jobs stay outside the measured time.
    const auto start = Clock::now();
    if (!report::run_export_jobs(std::move(jobs), util::processor_threads())) {
        std::fprintf(stderr, "Export fehlgeschlagen\n");
        return 1;
    }
    const double writer_seconds = seconds_since(start);
    util::ProcessRequest copy{"cp", written, std::nullopt, {}};
    // With several sources cp expects the target directory last, and it must already exist.
    copy.arguments.push_back(copied.string());
    const auto copy_start = Clock::now();
    const util::ProcessResult copy_result = util::run_process(copy);
    const double copy_seconds = seconds_since(copy_start);
    if (copy_result.exit_code != 0) {
        std::fprintf(stderr, "cp fehlgeschlagen: %s\n", copy_result.standard_error.c_str());
        return 1;
    }
    // A factor of 3.0 means the writers took three times as long as cp, whose time includes
    // starting the process.
    std::printf("report writers tables=4 bytes=%ju writers=%.3fs cp=%.3fs factor=%.1f\n",
                folder_bytes(again), writer_seconds, copy_seconds, writer_seconds / copy_seconds);
    return 0;
}
