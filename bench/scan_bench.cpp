// Measures the scan's heavy steps on synthetic data:
//   planwarte_bench generate-archive FILE RUNS   writes an archive of RUNS past runs
//   planwarte_bench archive FILE OUT             loads FILE, merges, saves to OUT
//   planwarte_bench occurrences RUNS             de-duplicates, sorts and cuts RUNS future runs
//   planwarte_bench zcron-logs DIR LINES [THREADS]
//                                                reads LINES Z-Cron log lines written into DIR
//                                                (which must hold no other Z-Cron logs) on
//                                                THREADS threads (default: one per processor),
//                                                side by side with `wc -l` on the same files;
//                                                reading and building the runs also apart
//   planwarte_bench scan-windows TASKS DAYS      a whole scan of a synthetic machine whose
//                                                TASKS tasks repeat every 15 minutes
//   planwarte_bench machine NAME DIR             a whole scan of one of the machines below,
//                                                with and without the report, and `cp -r` of
//                                                the data files it wrote
// Each prints one line of figures; bench/run collects them.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>
#include <random>
#include <string>

#include "bench_clock.hpp"
#include "planwarte/collectors/windows_tasks.hpp"
#include "planwarte/collectors/zcron_log.hpp"
#include "planwarte/scan/scan_system.hpp"
#include "planwarte/scan/occurrence_selection.hpp"
#include "planwarte/archive/history_archive.hpp"
#include "planwarte/util/files.hpp"
#include "planwarte/util/process.hpp"
#include "synthetic_machine.hpp"

using namespace planwarte;
using namespace planwarte::scan;
using namespace planwarte::archive;
using bench::Clock;
using bench::peak_rss_mib;
using bench::seconds_since;

namespace {

const LocalDateTime NOW = *util::make_datetime(2026, 12, 15, 12, 0, 0);

// Past runs of 400 tasks spread over two years, shaped like real collector
// output (German texts, umlauts, exact durations with fractions).
std::vector<HistoryRecord> synthetic_history(std::size_t count) {
    std::mt19937_64 random(42);
    std::vector<HistoryRecord> runs;
    runs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto task = random() % 400;
        HistoryRecord run;
        run.start = NOW - std::chrono::seconds(static_cast<long>(random() % (729LL * 86400)));
        run.task_id = "windows:\\planwarte\\aufgabe " + std::to_string(task);
        run.source = SOURCE_WINDOWS;
        run.task_name = "Sicherung Größe " + std::to_string(task);
        const double duration = static_cast<double>(random() % 7200000) / 1000.0;
        run.end = run.start + std::chrono::milliseconds(static_cast<long>(duration * 1000));
        run.duration_seconds = duration;
        run.result = i % 17 == 0 ? "Fehler" : "Erfolgreich";
        run.result_code = i % 17 == 0 ? "2147942402" : "0";
        run.details = "Aufgabe beendet (Ereignis 102), Instanz {" + std::to_string(random()) + "}";
        run.precision = "Start und Ende aus dem Ereignisprotokoll";
        runs.push_back(std::move(run));
    }
    return runs;
}

int generate_archive(const char* file, std::size_t count) {
    auto runs = merge_history({}, synthetic_history(count), NOW);
    save_history_archive(file, runs);
    std::printf("generated %zu runs into %s\n", runs.size(), file);
    return 0;
}

int archive_round_trip(const char* file, const char* out) {
    const auto start = Clock::now();
    auto runs = load_history_archive(file);
    const double loaded = seconds_since(start);
    auto merged = merge_history(std::move(runs), {}, NOW);
    const double merged_at = seconds_since(start);
    save_history_archive(out, merged);
    const double total = seconds_since(start);
    std::printf("archive runs=%zu load=%.3fs merge=%.3fs save=%.3fs total=%.3fs peak_rss=%ldMiB\n",
                merged.size(), loaded, merged_at - loaded, total - merged_at, total, peak_rss_mib());
    return 0;
}

int occurrences(std::size_t count) {
    std::mt19937_64 random(7);
    std::vector<OccurrenceRecord> runs;
    runs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto task = random() % 2000;
        OccurrenceRecord run;
        // Starts on a five-minute grid over 90 days, so equal starts (and
        // some exact duplicates) are common, as with real repeating triggers.
        run.start = NOW + std::chrono::minutes(5 * static_cast<long>(random() % (90 * 288)));
        run.task_id = "windows:\\planwarte\\aufgabe " + std::to_string(task);
        run.source = task % 3 == 0 ? SOURCE_ZCRON : SOURCE_WINDOWS;
        run.task_name = "Wiederholung Größe " + std::to_string(task);
        run.trigger = "Täglich";
        run.action = "C:\\Programme\\Werkzeug\\werkzeug.exe /leise";
        run.trigger_index = static_cast<long long>(task % 2);
        runs.push_back(std::move(run));
    }
    const long before = peak_rss_mib();
    const auto start = Clock::now();
    OccurrenceSelection selection(25000);
    selection.add(std::move(runs), {});
    const auto outcome = selection.finish();
    const auto total = outcome.total;
    const double elapsed = seconds_since(start);
    std::printf("occurrences input=%zu unique=%zu kept=%zu time=%.3fs peak_rss=%ldMiB "
                "(after generating the input: %ldMiB)\n",
                count, total, outcome.kept.size(), elapsed, peak_rss_mib(), before);
    return 0;
}

// Z-Cron logs as Z-Cron writes them: one line per job start, now and then a
// failure right after it, spread over ten files, oldest first z-cron.009 ...
// z-cron.001, newest z-cron.log, each file older than the next. `wc -l`
// counts the very files the reader reads, both from the page cache.
int zcron_logs(const char* dir, std::size_t lines, unsigned threads) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    constexpr std::size_t FILES = 10;
    std::vector<fs::path> names;
    std::size_t written = 0;
    std::size_t failures = 0;
    for (std::size_t f = 0; f < FILES; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, f + 1 == FILES ? "z-cron.log" : "z-cron.%03zu",
                      FILES - 1 - f);
        names.push_back(fs::path(dir) / name);
        std::string text;
        const std::size_t in_file = lines / FILES + (f < lines % FILES ? 1 : 0);
        for (std::size_t i = 0; i < in_file; ++i, ++written) {
            const auto time = NOW - std::chrono::seconds(static_cast<long>((lines - written) * 37));
            const auto c = util::civil_fields(time);
            const int job = static_cast<int>(written % 40) + 1;
            char line[160];
            if (written % 25 == 24) {
                ++failures;
                std::snprintf(line, sizeof line,
                              "%02d.%02d.%02d  %02d:%02d:%02d  Job: %d Programmstart fehlgeschlagen: "
                              "Datei nicht gefunden\r\n",
                              c.day, c.month, c.year % 100, c.hour, c.minute, c.second, job);
            } else {
                std::snprintf(line, sizeof line,
                              "%02d.%02d.%02d  %02d:%02d:%02d  Timer: Job: %d gestartet "
                              "(Sicherung Laufwerk D: nach NAS)\r\n",
                              c.day, c.month, c.year % 100, c.hour, c.minute, c.second, job);
            }
            text += line;
        }
        util::write_file(names.back(), text);
        // The reader takes the files by age; two files written within one
        // tick of the file system's clock would otherwise be equally old.
        fs::last_write_time(names.back(), fs::file_time_type::clock::now() -
                                              std::chrono::minutes(FILES - f));
    }
    if (collectors::zcron_log_files(dir) != names) {
        std::fprintf(stderr, "%s enthält weitere Z-Cron-Protokolle; bitte einen leeren Ordner angeben\n",
                     dir);
        return 1;
    }

    std::map<std::string, collectors::ZcronJobRef> jobs;
    for (int job = 1; job <= 40; ++job) {
        jobs[std::to_string(job)] = {"zcron:" + std::to_string(job), "Auftrag " + std::to_string(job)};
    }
    util::ProcessRequest request{"wc", {"-l"}, std::nullopt, {}};
    for (const fs::path& name : names) request.arguments.push_back(name.string());
    // Once untimed, so that wc and the files are in memory for both sides.
    util::run_process(request);

    // The two steps of zcron_history, timed apart: reading and matching the
    // lines, then building one record per run (and dropping what was read).
    const double cpu_start = bench::process_cpu_seconds();
    const auto start = Clock::now();
    double reading = 0;
    std::vector<HistoryRecord> runs;
    {
        const auto logged = collectors::read_zcron_logs(dir, threads);
        reading = seconds_since(start);
        runs = collectors::zcron_history(logged, jobs, NOW - std::chrono::days(3650), threads);
    }
    const double planwarte = seconds_since(start);
    const double cpu = bench::process_cpu_seconds() - cpu_start;
    // Every failure follows its start by 37 seconds, so none marks it.
    if (runs.size() != lines - failures) {
        std::fprintf(stderr, "%zu Läufe gelesen, %zu erwartet\n", runs.size(), lines - failures);
        return 1;
    }

    const auto wc_start = Clock::now();
    const auto counted = util::run_process(request);
    const double wc_seconds = seconds_since(wc_start);
    std::uintmax_t bytes = 0;
    for (const auto& name : names) bytes += fs::file_size(name);
    // wc prints one line per file and a last line with the total.
    std::string total = counted.standard_output;
    while (!total.empty() && total.back() == '\n') total.pop_back();
    total = total.substr(total.rfind('\n') + 1);
    std::printf("zcron-logs lines=%zu bytes=%ju runs=%zu threads=%u planwarte=%.3fs (reading=%.3fs "
                "records=%.3fs cpu=%.3fs) wc-l=%.3fs factor=%.1f reading-factor=%.1f (wc -l: %s)\n",
                lines, bytes, runs.size(), threads, planwarte, reading, planwarte - reading, cpu,
                wc_seconds, planwarte / wc_seconds, reading / wc_seconds, total.c_str());
    return 0;
}

int scan_windows(std::size_t task_count, int future_days, const char* data_dir) {
    const bench::SyntheticMachine machine{.tasks = task_count};
    const util::Json task_list = bench::synthetic_task_list(machine, NOW);
    const util::Json history = bench::synthetic_history(machine, NOW, 20000, 30);
    const collectors::ScriptRunner runner = [&](const std::string& script, const std::vector<std::string>&)
        -> util::Result<std::optional<util::Json>> {
        return std::optional<util::Json>(script == "collect_windows_tasks.ps1" ? task_list : history);
    };

    ScanOptions options;
    options.output_dir = data_dir;
    options.future_days = future_days;
    options.now = NOW;
    options.collectors = ScanCollectors{};
    options.collectors.windows_tasks = [&](LocalDateTime now, int future, int past, bool system) {
        return collectors::collect_windows_tasks(now, future, past, system, runner);
    };
    const long before = peak_rss_mib();
    const auto start = Clock::now();
    const auto [result, website] = scan_system(std::move(options));
    const double elapsed = seconds_since(start);
    std::string warning;
    for (const auto& message : result.messages) {
        if (message.source == "Zeitplan") warning = message.message;
    }
    std::printf("scan-windows tasks=%zu future_days=%d kept=%zu history=%zu time=%.3fs "
                "peak_rss=%ldMiB (before the scan: %ldMiB)\n  %s\n",
                result.tasks.size(), future_days, result.occurrences.size(), result.history.size(),
                elapsed, peak_rss_mib(), before, warning.c_str());
    return 0;
}

// The synthetic machines of the regression bench:
//   busy      1,000 tasks every 15 minutes, 90 days ahead (8.6 million runs
//             computed, 25,000 kept), 20,000 past runs
//   history   300 daily tasks, 100,000 past runs
//   overlap   the busy machine with 100,000 past runs of hours each, so that
//             hundreds of runs overlap at every moment
struct MachineShape {
    const char* name;
    bench::SyntheticMachine machine;
    int future_days;
    std::size_t history_runs;
};

const MachineShape MACHINES[] = {
    {"busy", {.tasks = 1000, .repeat_minutes = 15}, 90, 20000},
    {"history", {.tasks = 300, .repeat_minutes = 1440}, 30, 100000},
    {"overlap",
     {.tasks = 1000, .repeat_minutes = 15, .run_seconds = 3 * 3600, .run_spread_seconds = 6 * 3600},
     90,
     100000},
};

double scan_machine(const MachineShape& shape, const std::filesystem::path& data_dir,
                    bool with_report) {
    util::Json task_list = bench::synthetic_task_list(shape.machine, NOW);
    util::Json history = bench::synthetic_history(shape.machine, NOW, shape.history_runs, 29);
    // Each script is asked once per scan, and its answer is handed over the
    // way the program's own runner hands over what it read from the script:
    // the collector holds it only while reading it, so the scan's memory is
    // the program's and not a copy kept by the bench.
    const collectors::ScriptRunner runner = [&](const std::string& script,
                                                const std::vector<std::string>&)
        -> util::Result<std::optional<util::Json>> {
        util::Json& answer = script == "collect_windows_tasks.ps1" ? task_list : history;
        return std::optional<util::Json>(std::exchange(answer, util::Json()));
    };
    ScanOptions options;
    options.output_dir = data_dir;
    options.future_days = shape.future_days;
    options.now = NOW;
    options.collectors = ScanCollectors{};
    options.collectors.windows_tasks = [&](LocalDateTime now, int future, int past, bool system) {
        return collectors::collect_windows_tasks(now, future, past, system, runner);
    };
    if (!with_report) {
        options.report_builder = [](const CollectionResult&, const std::filesystem::path& website,
                                    LocalDateTime, int, int) { return website; };
    }
    const auto start = Clock::now();
    scan_system(std::move(options));
    return seconds_since(start);
}

std::uintmax_t folder_bytes(const std::filesystem::path& folder) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            bytes += entry.file_size();
        }
    }
    return bytes;
}

int machine(const std::string& name, const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const MachineShape* shape = nullptr;
    for (const MachineShape& candidate : MACHINES) {
        if (name == candidate.name) {
            shape = &candidate;
        }
    }
    if (shape == nullptr) {
        std::fprintf(stderr, "Unbekannte Maschine: %s (busy, history, overlap)\n", name.c_str());
        return 2;
    }
    fs::remove_all(dir);
    // With the report first, so that the peak memory is the whole scan's.
    const double whole = scan_machine(*shape, dir / "mit", true);
    const long peak = peak_rss_mib();
    const double bare = scan_machine(*shape, dir / "ohne", false);
    const fs::path data = dir / "mit" / "website" / "data";
    util::ProcessRequest copy;
    copy.program = "cp";
    copy.arguments = {"-r", data.string(), (dir / "kopie").string()};
    const auto copy_start = Clock::now();
    const auto copied = util::run_process(copy);
    const double copy_seconds = seconds_since(copy_start);
    if (!copied.started || copied.exit_code != 0) {
        std::fprintf(stderr, "cp ist gescheitert\n");
        return 1;
    }
    const double report = whole - bare;
    std::printf("machine %s: scan=%.3fs without-report=%.3fs ratio=%.1f peak_rss=%ldMiB "
                "website=%.0fMB report=%.3fs cp-of-data=%.3fs report/cp=%.1f\n",
                shape->name, whole, bare, whole / bare, peak,
                static_cast<double>(folder_bytes(dir / "mit" / "website")) / 1e6, report,
                copy_seconds, report / copy_seconds);
    if (!std::getenv("PLANWARTE_BENCH_KEEP")) fs::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "generate-archive" && argc == 4) {
        return generate_archive(argv[2], std::strtoull(argv[3], nullptr, 10));
    }
    if (command == "archive" && argc == 4) {
        return archive_round_trip(argv[2], argv[3]);
    }
    if (command == "zcron-logs" && (argc == 4 || argc == 5)) {
        const unsigned threads = argc == 5 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10))
                                           : collectors::zcron_reader_threads();
        return zcron_logs(argv[2], std::strtoull(argv[3], nullptr, 10), threads);
    }
    if (command == "scan-windows" && argc == 5) {
        return scan_windows(std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]), argv[4]);
    }
    if (command == "machine" && argc == 4) {
        return machine(argv[2], argv[3]);
    }
    if (command == "occurrences" && argc == 3) {
        return occurrences(std::strtoull(argv[2], nullptr, 10));
    }
    std::fprintf(stderr,
                 "Aufruf: planwarte_bench generate-archive DATEI ANZAHL | archive DATEI ZIEL | "
                 "occurrences ANZAHL | zcron-logs ORDNER ZEILEN [THREADS] | scan-windows AUFGABEN TAGE DATENORDNER | "
                 "machine busy|history|overlap ORDNER\n");
    return 2;
}
