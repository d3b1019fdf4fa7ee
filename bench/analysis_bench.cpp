// Measures the concurrency analysis on a synthetic machine:
//   planwarte_analysis_bench [rounds] [future rows] [past rows]
// Defaults: 5 rounds, 25000 future rows, 200000 past rows. The rows come
// from 1000 tasks (hourly and daily ones, start minutes spread unevenly so
// that runs cluster and overlap as on a busy computer) and carry the keys the
// report gives them. Each round builds its rows afresh, as a scan does;
// building them is not timed. Prints the first round (fresh memory, as in a scan) and the
// best of all rounds for each step and for their sum, as wall time and as
// processor time of the thread (which a busy machine disturbs less).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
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

// Wall time and processor time of this thread, in milliseconds.
struct Stamp {
    Clock::time_point wall = Clock::now();
    double cpu = thread_cpu_milliseconds();

    static double thread_cpu_milliseconds() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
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
    Elapsed operator+(const Elapsed& other) const { return {wall + other.wall, cpu + other.cpu}; }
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

// The four calls of one round and what their results hold.
struct Round {
    Elapsed annotate_future, annotate_past, windows_future, windows_past;
    std::size_t future_windows = 0, past_windows = 0;
    std::size_t future_window_runs = 0, past_window_runs = 0;
    long long peak = 0;
};

// One round on fresh rows, in the report builder's calling order.
Round measure_round(const std::vector<Task>& tasks, std::size_t future_count,
                    std::size_t past_count) {
    std::vector<Json> future = future_rows(tasks, future_count);
    std::vector<Json> past = past_rows(tasks, past_count);
    Round round;
    Stamp start;
    annotate_concurrency(future, "p90_duration_seconds");
    round.annotate_future = Elapsed::since(start);
    start = Stamp{};
    annotate_concurrency(past, "duration_seconds", true);
    round.annotate_past = Elapsed::since(start);
    start = Stamp{};
    const auto zukunft = build_conflict_windows(future, "p90_duration_seconds", "Zukunft");
    round.windows_future = Elapsed::since(start);
    start = Stamp{};
    const auto vergangenheit =
        build_conflict_windows(past, "duration_seconds", "Vergangenheit", true);
    round.windows_past = Elapsed::since(start);

    round.future_windows = zukunft.size();
    round.past_windows = vergangenheit.size();
    for (const Json& window : zukunft) {
        round.peak = std::max(round.peak, window["peak_count"].get<long long>());
        round.future_window_runs += window["run_count"].get<std::size_t>();
    }
    for (const Json& window : vergangenheit) {
        round.past_window_runs += window["run_count"].get<std::size_t>();
    }
    return round;
}

void print_figures(const char* name, const Figures& figures) {
    std::printf("%-40s first %8.1f ms (cpu %8.1f)  best %8.1f ms (cpu %8.1f)\n", name,
                figures.first.wall, figures.first.cpu, figures.best.wall, figures.best.cpu);
}

// What fresh memory costs on this machine: the first round pays it for every
// page its results occupy, later rounds reuse freed memory.
void print_fresh_memory_cost() {
    const Stamp start;
    std::vector<char> pages(std::size_t{100} << 20);
    for (std::size_t i = 0; i < pages.size(); i += 4096) {
        pages[i] = 1;
    }
    const Elapsed touched = Elapsed::since(start);
    std::printf("fresh memory: 100 MB touched in %.1f ms (cpu %.1f)\n", touched.wall, touched.cpu);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::size_t future_count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 25000;
    const std::size_t past_count = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 200000;

    const std::vector<Task> tasks = make_tasks();

    Figures annotate_future, annotate_past, windows_future, windows_past, total;
    Round last;
    long long peak = 0;
    for (int round = 0; round < rounds; ++round) {
        last = measure_round(tasks, future_count, past_count);
        annotate_future.add(round, last.annotate_future);
        annotate_past.add(round, last.annotate_past);
        windows_future.add(round, last.windows_future);
        windows_past.add(round, last.windows_past);
        total.add(round, last.annotate_future + last.annotate_past + last.windows_future +
                             last.windows_past);
        peak = std::max(peak, last.peak);
    }

    std::printf("%zu future rows, %zu past rows, %d tasks, %d rounds\n", future_count, past_count,
                TASKS, rounds);
    std::printf(
        "future windows %zu with %zu runs, past windows %zu with %zu runs, "
        "highest future peak %lld\n",
        last.future_windows, last.future_window_runs, last.past_windows, last.past_window_runs,
        peak);
    print_figures("annotate_concurrency, future", annotate_future);
    print_figures("annotate_concurrency, past (fallback)", annotate_past);
    print_figures("build_conflict_windows, future", windows_future);
    print_figures("build_conflict_windows, past (fallback)", windows_past);
    print_figures("total", total);
    // Measured last, so that this large block does not change how the rounds
    // above get their memory.
    print_fresh_memory_cost();
    return 0;
}
