// Measures the optimisation planner on a synthetic machine:
//   planwarte_planner_bench [rounds]
// 1000 Windows tasks and 50 Z-Cron jobs with daily, weekly and hourly
// patterns over 90 days, cut to the scan's 25000 earliest runs, as the
// report builder hands them over. Prints one line per scenario (first round
// and best of `rounds`, default 5) and the total of the three.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "planwarte/analysis/planner.hpp"

using namespace planwarte;
using namespace planwarte::analysis;
using util::Json;
using util::LocalDateTime;
using Clock = std::chrono::steady_clock;

namespace {

const LocalDateTime NOW = *util::make_datetime(2026, 12, 15, 12, 0, 0);
constexpr int DAYS = 90;
constexpr std::size_t OCCURRENCE_LIMIT = 25000;

struct Synthetic {
    std::vector<Json> rows;
    Json rules = Json::object();
};

std::string two(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// A fixed-seed dice; every machine it builds is the same.
class Dice {
public:
    // A whole number from `low` to `high`, both included.
    int pick(int low, int high) {
        return low + static_cast<int>(random_() % static_cast<unsigned>(high - low + 1));
    }

private:
    std::mt19937 random_{4711};
};

struct Run {
    LocalDateTime start;
    Json row;
};

// Adds the runs of one task: from the first midnight after NOW, every
// `every_days` days at `minute_of_day`, repeated `repeat_count` times
// `repeat_hours` apart, up to the end of the horizon.
void add_runs(std::vector<Run>& runs, const Json& templ, int minute_of_day, int every_days,
              int repeat_hours, int repeat_count) {
    const LocalDateTime first_midnight = util::start_of_day(NOW) + std::chrono::days(1);
    const LocalDateTime horizon_end = NOW + std::chrono::days(DAYS);
    for (int day = 0; day < DAYS; day += every_days) {
        for (int r = 0; r < repeat_count; ++r) {
            const LocalDateTime start = first_midnight + std::chrono::days(day) +
                                        std::chrono::minutes(minute_of_day) +
                                        std::chrono::hours(r * repeat_hours);
            if (start >= horizon_end) continue;
            Json row = templ;
            row["start"] = util::format_iso(start);
            runs.push_back({start, std::move(row)});
        }
    }
}

// Many tasks start at full and half hours, as people schedule them, so there
// is something to spread out.
int start_minute(Dice& dice) {
    const int hour = dice.pick(0, 23);
    switch (dice.pick(0, 9)) {
        case 0:
        case 1:
        case 2:
        case 3:
            return hour * 60;
        case 4:
        case 5:
        case 6:
            return hour * 60 + 30;
        default:
            return hour * 60 + dice.pick(0, 59);
    }
}

// A P90 figure: mostly short runs, some long ones, some unknown.
Json duration(Dice& dice) {
    switch (dice.pick(0, 9)) {
        case 0:
            return "";
        case 1:
            return dice.pick(3600, 7200);
        case 2:
        case 3:
            return static_cast<double>(dice.pick(600, 1800));
        default:
            return dice.pick(10, 600);
    }
}

// 1000 Windows tasks: three with hourly repetitions in working hours, 110
// daily, the rest weekly; every 25th has a rule, every 100th a fixed one.
void add_windows_tasks(Dice& dice, std::vector<Run>& runs, Json& rules) {
    for (int t = 0; t < 1000; ++t) {
        const std::string name = "\\Synthetik\\Aufgabe " + std::to_string(t);
        Json templ = {{"start", ""},
                      {"source", WINDOWS_SOURCE},
                      {"task_id", "windows:" + name},
                      {"task_name", name},
                      {"trigger", ""},
                      {"trigger_index", 0},
                      {"p90_duration_seconds", duration(dice)},
                      {"average_duration_seconds", ""}};
        if (templ["p90_duration_seconds"] == "" && dice.pick(0, 1) == 0) {
            templ["average_duration_seconds"] = static_cast<double>(dice.pick(30, 900));
        }
        const int minute = start_minute(dice);
        if (t < 3) {
            // Working-hour repetitions: every hour from 08:00 for ten hours.
            templ["trigger"] = "Täglich, alle 1 Stunde(n) für 10 Stunde(n)";
            add_runs(runs, templ, 8 * 60 + dice.pick(0, 11) * 5, 1, 1, 10);
        } else if (t < 113) {
            templ["trigger"] = "Täglich um " + two(minute / 60) + ":" + two(minute % 60);
            add_runs(runs, templ, minute, 1, 0, 1);
        } else {
            templ["trigger"] = "Wöchentlich um " + two(minute / 60) + ":" + two(minute % 60);
            add_runs(runs, templ, minute, 7, 0, 1);
        }
        if (t % 25 == 0) {
            Json rule = {{"priority", 1 + t % 5}, {"earliest", ""}, {"latest", ""},
                         {"quiet_from", ""},      {"quiet_to", ""}, {"max_shift_minutes", 120},
                         {"fixed", t % 100 == 0}};
            if (t % 50 == 0) {
                rule["earliest"] = "22:00";
                rule["latest"] = "06:00";
            }
            if (t % 75 == 0) rule["max_shift_minutes"] = 720;
            rules[templ["task_id"].get<std::string>()] = rule;
        }
    }
}

// 50 Z-Cron jobs: ten daily, the rest weekly.
void add_zcron_jobs(Dice& dice, std::vector<Run>& runs) {
    for (int j = 0; j < 50; ++j) {
        Json templ = {{"start", ""},
                      {"source", ZCRON_SOURCE},
                      {"task_id", "zcron:" + std::to_string(j + 1)},
                      {"task_name", "Z-Cron-Auftrag " + std::to_string(j + 1)},
                      {"trigger", "Täglich"},
                      {"trigger_index", ""},
                      {"p90_duration_seconds", ""},
                      {"average_duration_seconds", ""}};
        const int minute = start_minute(dice);
        if (j < 10) {
            add_runs(runs, templ, minute, 1, 0, 1);
        } else {
            templ["trigger"] = "Wöchentlich";
            add_runs(runs, templ, minute, 7, 0, 1);
        }
    }
}

Synthetic synthetic_machine() {
    Dice dice;
    Synthetic machine;
    std::vector<Run> runs;
    add_windows_tasks(dice, runs, machine.rules);
    add_zcron_jobs(dice, runs);
    // The scan keeps the earliest runs up to its occurrence limit.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const Run& a, const Run& b) { return a.start < b.start; });
    if (runs.size() > OCCURRENCE_LIMIT) runs.resize(OCCURRENCE_LIMIT);
    for (auto& run : runs) machine.rows.push_back(std::move(run.row));
    return machine;
}

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time of this process; on a busy machine it shows the planner's own
// work where the wall time also counts the waits for a core.
double cpu_milliseconds() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const Synthetic machine = synthetic_machine();
    std::size_t windows_rows = 0;
    for (const Json& row : machine.rows) windows_rows += row["source"] == WINDOWS_SOURCE ? 1 : 0;
    std::printf("%zu runs (%zu Windows, %zu Z-Cron) from %s to %s, %zu rules\n",
                machine.rows.size(), windows_rows, machine.rows.size() - windows_rows,
                machine.rows.front()["start"].get<std::string>().c_str(),
                machine.rows.back()["start"].get<std::string>().c_str(), machine.rules.size());

    double first_total = 0;
    double first_cpu_total = 0;
    double best_total = 0;
    double best_cpu_total = 0;
    for (const char* scenario : {"peak", "zcron", "even"}) {
        double first = 0;
        double first_cpu = 0;
        double best = 1e300;
        double best_cpu = 1e300;
        Json totals;
        for (int round = 0; round < rounds; ++round) {
            const auto start = Clock::now();
            const double cpu_start = cpu_milliseconds();
            const OptimizationPlan plan =
                build_optimization_plan(machine.rows, scenario, machine.rules);
            const double elapsed = milliseconds_since(start);
            const double cpu = cpu_milliseconds() - cpu_start;
            if (round == 0) {
                first = elapsed;
                first_cpu = cpu;
            }
            best = std::min(best, elapsed);
            best_cpu = std::min(best_cpu, cpu);
            totals = plan.summary["totals"];
        }
        first_total += first;
        first_cpu_total += first_cpu;
        best_total += best;
        best_cpu_total += best_cpu;
        std::printf(
            "%-6s peak %d -> %d, overlap %lld -> %lld min, moved %lld of %lld tasks"
            "\n       first %7.1f ms (cpu %7.1f ms)  best %7.1f ms (cpu %7.1f ms)\n",
            scenario, totals["peak_before"].get<int>(), totals["peak_after"].get<int>(),
            totals["overlap_minutes_before"].get<long long>(),
            totals["overlap_minutes_after"].get<long long>(),
            totals["moved_windows_tasks"].get<long long>(),
            totals["movable_windows_tasks"].get<long long>(), first, first_cpu, best, best_cpu);
    }
    std::printf(
        "all three scenarios: first %7.1f ms (cpu %7.1f ms)  best %7.1f ms (cpu %7.1f ms)\n",
        first_total, first_cpu_total, best_total, best_cpu_total);
    return 0;
}
