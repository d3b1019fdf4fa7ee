// Measures the concurrency analysis on a synthetic machine:
//   planwarte_analysis_bench [rounds] [future rows] [past rows] [--separate]
// Defaults: 5 rounds, 25000 future rows, 200000 past rows. The rows come
// from 1000 tasks (hourly and daily ones, start minutes spread unevenly so
// that runs cluster and overlap as on a busy computer) and carry the keys the
// report gives them, with room reserved for the concurrency members. Each
// round builds its rows afresh, as a scan does; building them is not timed.
// A round does what the report does: one `analyse_concurrency` per area,
// the past on a second thread, keeping the intervals and name lists beside
// the rows, then the windows of both areas merged in start order. With
// --separate it makes the four separate calls instead, as the report once
// did: both annotations side by side (with intervals and name lists), then
// both window lists side by side.
// Prints the first round (fresh memory, as in a scan) and the best of all
// rounds, for each step (wall time on its own thread) and for the whole
// (wall time and processor time of the process).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "planwarte/analysis/concurrency.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"

using namespace planwarte;
using namespace planwarte::analysis;
using util::Json;
using util::LocalDateTime;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int TASKS = 1000;
constexpr int HOURLY_TASKS = 50;  // the rest run once a day
const LocalDateTime NOW = *util::make_datetime(2026, 12, 15, 12, 0, 0);

// A small deterministic generator (64-bit linear congruential, high bits).
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    // Uniform in [low, high].
    int between(int low, int high) {
        return low + static_cast<int>(next() % static_cast<std::uint32_t>(high - low + 1));
    }

private:
    std::uint64_t state_;
};

struct Task {
    std::string id;
    std::string name;
    const char* source;
    bool hourly;
    int hour;     // daily tasks
    int minute;   // start minute within the hour
    int typical;  // typical duration in seconds
    bool excluded;
};

std::vector<Task> make_tasks() {
    Random random(20261215);
    std::vector<Task> tasks;
    for (int i = 0; i < TASKS; ++i) {
        Task task;
        task.id = "\\Bench\\Aufgabe " + std::to_string(i);
        task.name = "Aufgabe " + std::to_string(i);
        const int kind = i % 10;
        task.source = kind < 7 ? "Windows-Aufgabenplanung" : kind < 9 ? "Z-Cron" : "SyncBackFree";
        task.hourly = i < HOURLY_TASKS;
        // Night hours and the full or half hour are popular, as on real
        // machines, so starts cluster.
        const int hour_pick = random.between(0, 9);
        task.hour = hour_pick < 4 ? random.between(0, 5) : random.between(0, 23);
        const int minute_pick = random.between(0, 9);
        task.minute = minute_pick < 3 ? 0 : minute_pick < 5 ? 30 : random.between(0, 59);
        // Most runs are short checks; a few backups run for an hour or more.
        const int length_pick = random.between(0, 99);
        task.typical = length_pick < 70   ? random.between(5, 120)
                       : length_pick < 95 ? random.between(120, 900)
                                          : random.between(900, 5400);
        if (task.hourly) {
            task.typical = std::min(task.typical, 180);
        }
        task.excluded = random.between(0, 49) == 0;
        tasks.push_back(std::move(task));
    }
    return tasks;
}

// Run starts of all tasks from `first_day` on, in time order, until `count`.
std::vector<std::pair<LocalDateTime, int>> run_starts(const std::vector<Task>& tasks,
                                                      LocalDateTime first_day, std::size_t count) {
    std::vector<std::pair<LocalDateTime, int>> starts;
    for (int day = 0; starts.size() < count; ++day) {
        const LocalDateTime midnight = first_day + std::chrono::days{day};
        std::vector<std::pair<LocalDateTime, int>> today;
        for (int t = 0; t < TASKS; ++t) {
            const Task& task = tasks[static_cast<std::size_t>(t)];
            for (int hour = 0; hour < 24; ++hour) {
                if (task.hourly || hour == task.hour) {
                    today.emplace_back(
                        midnight + std::chrono::hours{hour} + std::chrono::minutes{task.minute}, t);
                }
            }
        }
        std::sort(today.begin(), today.end());
        for (const auto& start : today) {
            if (starts.size() == count) {
                break;
            }
            starts.push_back(start);
        }
    }
    return starts;
}

std::vector<Json> future_rows(const std::vector<Task>& tasks, std::size_t count) {
    Random random(7);
    std::vector<Json> rows;
    rows.reserve(count);
    for (const auto& [start, t] : run_starts(tasks, util::start_of_day(NOW), count)) {
        const Task& task = tasks[static_cast<std::size_t>(t)];
        Json row = Json::object();
        // As the report's rows: room for the concurrency members up front.
        row.get_ref<Json::object_t&>().reserve(24);
        row["start"] = util::format_iso(start);
        row["in_seconds"] = std::chrono::duration_cast<std::chrono::seconds>(start - NOW).count();
        row["task_id"] = task.id;
        row["source"] = task.source;
        row["task_name"] = task.name;
        row["trigger"] = task.hourly ? "Täglich, alle 1 Stunde" : "Täglich";
        row["action"] = "C:\\Tools\\job.exe /run";
        row["note"] = "";
        // A few tasks have never run: no duration figure.
        if (random.between(0, 29) == 0) {
            row["p90_duration_seconds"] = "";
        } else {
            row["p90_duration_seconds"] = static_cast<double>(task.typical) * 1.2;
        }
        row["duration_basis"] = "Verlauf";
        row["conflict_excluded"] = task.excluded;
        row["conflict_status"] = task.excluded ? "Ausgenommen" : "Berücksichtigt";
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<Json> past_rows(const std::vector<Task>& tasks, std::size_t count) {
    Random random(11);
    // Enough days back that `count` runs end before now.
    const std::size_t per_day = HOURLY_TASKS * 24 + (TASKS - HOURLY_TASKS);
    const auto days = static_cast<int>(count / per_day + 1);
    const LocalDateTime first_day = util::start_of_day(NOW) - std::chrono::days{days};
    std::vector<Json> rows;
    rows.reserve(count);
    for (const auto& [start, t] : run_starts(tasks, first_day, count)) {
        const Task& task = tasks[static_cast<std::size_t>(t)];
        const int seconds = std::max(1, task.typical / 2 + random.between(0, task.typical));
        Json row = Json::object();
        row.get_ref<Json::object_t&>().reserve(16);
        row["start"] = util::format_iso(start + std::chrono::seconds{random.between(0, 3)});
        row["end"] = util::format_iso(start + std::chrono::seconds{seconds});
        row["task_id"] = task.id;
        row["source"] = task.source;
        row["task_name"] = task.name;
        row["result"] = "Erfolgreich";
        row["result_code"] = "0";
        // Some sources give only start and end: the analysis then falls back.
        if (random.between(0, 9) == 0) {
            row["duration_seconds"] = "";
        } else {
            row["duration_seconds"] = seconds;
        }
        row["details"] = "";
        row["precision"] = "Sekunde";
        row["conflict_excluded"] = task.excluded ? "Ja" : "Nein";
        row["conflict_status"] = task.excluded ? "Ausgenommen" : "Berücksichtigt";
        rows.push_back(std::move(row));
    }
    // The past table lists the newest run first.
    std::reverse(rows.begin(), rows.end());
    return rows;
}

// Wall time, and processor time of the whole process (the analysis runs on
// several threads), in milliseconds.
struct Stamp {
    Clock::time_point wall = Clock::now();
    double cpu = process_cpu_milliseconds();

    static double process_cpu_milliseconds() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }
};

struct Elapsed {
    double wall = 0;
    double cpu = 0;
    static Elapsed since(const Stamp& start) {
        const Stamp now;
        return {std::chrono::duration<double, std::milli>(now.wall - start.wall).count(),
                now.cpu - start.cpu};
    }
};

struct Figures {
    Elapsed first;
    Elapsed best{1e300, 1e300};
    void add(int round, const Elapsed& value) {
        if (round == 0) {
            first = value;
        }
        best.wall = std::min(best.wall, value.wall);
        best.cpu = std::min(best.cpu, value.cpu);
    }
};

// One round: the steps' wall times (each on the thread that ran it; the
// steps overlap), the whole of it and what the results hold.
struct Round {
    std::vector<std::pair<std::string, Elapsed>> steps;
    Elapsed total;
    std::size_t future_windows = 0, past_windows = 0;
    std::size_t future_window_runs = 0, past_window_runs = 0;
    long long peak = 0;
};

// The report's analysis: each area in one call, the past on a second thread.
void analyse_as_report(std::vector<Json>& future, std::vector<Json>& past,
                       ConcurrencyAnalysis& zukunft, ConcurrencyAnalysis& vergangenheit,
                       Round& round) {
    Elapsed past_time;
    auto past_done = std::async(std::launch::async, [&] {
        const Stamp start;
        vergangenheit = analyse_concurrency(past, "duration_seconds", "Vergangenheit", true);
        past_time = Elapsed::since(start);
    });
    const Stamp start;
    zukunft = analyse_concurrency(future, "p90_duration_seconds", "Zukunft");
    const Elapsed future_time = Elapsed::since(start);
    past_done.get();
    round.steps = {{"analyse_concurrency, future", future_time},
                   {"analyse_concurrency, past (fallback)", past_time}};
}

// The four separate calls, paired as the report paired them before it had
// one call per area: both annotations side by side, then both window lists.
void analyse_separately(std::vector<Json>& future, std::vector<Json>& past,
                        ConcurrencyAnalysis& zukunft, ConcurrencyAnalysis& vergangenheit,
                        Round& round) {
    Elapsed annotate_past, windows_past;
    auto past_annotated = std::async(std::launch::async, [&] {
        const Stamp start;
        annotate_concurrency(past, "duration_seconds", true, &vergangenheit.intervals,
                             &vergangenheit.lists);
        annotate_past = Elapsed::since(start);
    });
    Stamp start;
    annotate_concurrency(future, "p90_duration_seconds", false, &zukunft.intervals, &zukunft.lists);
    const Elapsed annotate_future = Elapsed::since(start);
    past_annotated.get();
    auto past_windows = std::async(std::launch::async, [&] {
        const Stamp window_start;
        vergangenheit.windows =
            build_conflict_windows(past, "duration_seconds", "Vergangenheit", true);
        windows_past = Elapsed::since(window_start);
    });
    start = Stamp{};
    zukunft.windows = build_conflict_windows(future, "p90_duration_seconds", "Zukunft");
    const Elapsed windows_future = Elapsed::since(start);
    past_windows.get();
    round.steps = {{"annotate_concurrency, future", annotate_future},
                   {"annotate_concurrency, past (fallback)", annotate_past},
                   {"build_conflict_windows, future", windows_future},
                   {"build_conflict_windows, past (fallback)", windows_past}};
}

// The windows of both areas in one list ordered by start, as the report
// keeps them.
std::vector<Json> merged_windows(ConcurrencyAnalysis& zukunft, ConcurrencyAnalysis& vergangenheit) {
    std::vector<Json> windows = std::move(zukunft.windows);
    windows.insert(windows.end(), std::make_move_iterator(vergangenheit.windows.begin()),
                   std::make_move_iterator(vergangenheit.windows.end()));
    std::stable_sort(windows.begin(), windows.end(), [](const Json& a, const Json& b) {
        return a["start"].get_ref<const std::string&>() < b["start"].get_ref<const std::string&>();
    });
    return windows;
}

// One round on fresh rows.
Round measure_round(const std::vector<Task>& tasks, std::size_t future_count,
                    std::size_t past_count, bool separately) {
    std::vector<Json> future = future_rows(tasks, future_count);
    std::vector<Json> past = past_rows(tasks, past_count);
    ConcurrencyAnalysis zukunft, vergangenheit;
    Round round;
    const Stamp start;
    if (separately) {
        analyse_separately(future, past, zukunft, vergangenheit, round);
    } else {
        analyse_as_report(future, past, zukunft, vergangenheit, round);
    }
    const Stamp merge_start;
    const std::vector<Json> windows = merged_windows(zukunft, vergangenheit);
    round.steps.emplace_back("windows merged by start", Elapsed::since(merge_start));
    round.total = Elapsed::since(start);

    for (const Json& window : windows) {
        const auto runs = window["run_count"].get<std::size_t>();
        if (window["area"] == "Zukunft") {
            ++round.future_windows;
            round.future_window_runs += runs;
            round.peak = std::max(round.peak, window["peak_count"].get<long long>());
        } else {
            ++round.past_windows;
            round.past_window_runs += runs;
        }
    }
    return round;
}

void print_figures(const std::string& name, const Figures& figures, bool with_cpu) {
    if (with_cpu) {
        std::printf("%-40s first %8.1f ms (cpu %8.1f)  best %8.1f ms (cpu %8.1f)\n", name.c_str(),
                    figures.first.wall, figures.first.cpu, figures.best.wall, figures.best.cpu);
    } else {
        std::printf("%-40s first %8.1f ms                best %8.1f ms\n", name.c_str(),
                    figures.first.wall, figures.best.wall);
    }
}

// What fresh memory costs on this machine: the first round pays it for every
// page its results occupy, later rounds reuse freed memory.
double fresh_memory_milliseconds() {
    const Stamp start;
    std::vector<char> pages(std::size_t{100} << 20);
    for (std::size_t i = 0; i < pages.size(); i += 4096) {
        pages[i] = 1;
    }
    return Elapsed::since(start).wall;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto flag = std::find(arguments.begin(), arguments.end(), "--separate");
    const bool separately = flag != arguments.end();
    if (separately) {
        arguments.erase(flag);
    }
    const int rounds = !arguments.empty() ? std::max(1, std::atoi(arguments[0].c_str())) : 5;
    const std::size_t future_count =
        arguments.size() > 1 ? std::strtoul(arguments[1].c_str(), nullptr, 10) : 25000;
    const std::size_t past_count =
        arguments.size() > 2 ? std::strtoul(arguments[2].c_str(), nullptr, 10) : 200000;

    // Measured before the rounds: later the block would come from memory they
    // freed. Being larger than any block the allocator keeps for reuse, it
    // is handed back at once and changes nothing for the rounds.
    const double fresh_memory = fresh_memory_milliseconds();
    const std::vector<Task> tasks = make_tasks();

    std::vector<Figures> steps;
    Figures total;
    Round last;
    long long peak = 0;
    for (int round = 0; round < rounds; ++round) {
        last = measure_round(tasks, future_count, past_count, separately);
        steps.resize(last.steps.size());
        for (std::size_t i = 0; i < last.steps.size(); ++i) {
            steps[i].add(round, last.steps[i].second);
        }
        total.add(round, last.total);
        peak = std::max(peak, last.peak);
    }

    std::printf("%zu future rows, %zu past rows, %d tasks, %d rounds, %s\n", future_count,
                past_count, TASKS, rounds,
                separately ? "four separate calls" : "one call per area, as the report");
    std::printf(
        "future windows %zu with %zu runs, past windows %zu with %zu runs, "
        "highest future peak %lld\n",
        last.future_windows, last.future_window_runs, last.past_windows, last.past_window_runs,
        peak);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        print_figures(last.steps[i].first, steps[i], false);
    }
    print_figures("total", total, true);
    std::printf("fresh memory: 100 MB touched in %.1f ms\n", fresh_memory);
    return 0;
}
