#pragma once

// The optimisation planner: proposes common start-time shifts for the runs of
// Windows tasks so that fewer runs overlap in the coming days. It reads the
// future-run rows of the report and never changes a task; the result is a
// read-only plan and a summary with per-day load curves.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "planwarte/models.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"

namespace planwarte::analysis {

// The only source whose runs the planner may shift.
inline constexpr const char* WINDOWS_SOURCE = SOURCE_WINDOWS;
// Runs that stay where they are and keep a protective window free.
inline constexpr const char* ZCRON_SOURCE = SOURCE_ZCRON;
// Slot length and shift step.
inline constexpr int OPTIMIZATION_STEP_MINUTES = 5;
// Largest shift of a task that has no rule of its own.
inline constexpr int OPTIMIZATION_MAX_SHIFT_MINUTES = 120;
// Duration assumed for a run without any duration figure.
inline constexpr int UNKNOWN_DURATION_SECONDS = 300;
// The protective window around a Z-Cron start.
inline constexpr int ZCRON_BUFFER_BEFORE_MINUTES = 5;
inline constexpr int ZCRON_BUFFER_AFTER_MINUTES = 10;

// Peak and overlap of a list of per-slot loads.
struct LoadMetrics {
    int peak = 0;                   // largest load, 0 for no slots
    long long overlap_minutes = 0;  // every slot with n runs adds (n - 1) x step minutes
};

// A half-open range of slot numbers [first, end).
using SlotRange = std::pair<long long, long long>;

// True when the run's trigger is bound to an event (boot, logon, event log,
// idle, workstation lock): the trigger text, case-folded, contains one of
// "systemstart", "anmeldung", "ereignis", "leerlauf", "arbeitsstation".
bool event_locked(const util::Json& row);

// Per-slot counts for `length` slots: every slot number of every range that
// lies in 0..length-1 adds one; numbers outside are ignored.
std::vector<int> count_slots(const std::vector<SlotRange>& ranges, std::size_t length);

// Peak and overlap minutes of per-slot counts.
LoadMetrics metrics(const std::vector<int>& counts);

// Minutes since midnight of a clock text "H:M" (each part a decimal integer,
// blanks and a sign allowed, hour 0..23, minute 0..59); nullopt for anything
// else, including the empty text, "24:00", "12" and "1:2:3". Values that are
// not texts are read in their text form.
std::optional<int> clock_minutes(const util::Json& value);

// True when `minute` lies in the window from `start` to `end`, both ends
// included; a window whose start is later than its end wraps past midnight.
bool inside_clock_window(int minute, int start, int end);

// True when a run may start at `when` under an optimisation rule: inside
// earliest..latest when both are clock times, and outside quiet_from..quiet_to
// when both are clock times. Seconds are ignored; an empty rule (or a value
// that is not an object) allows everything.
bool rule_allows(util::LocalDateTime when, const util::Json& rule);

// A plan: one row per usable run, sorted by proposed start, and the summary
// with totals and per-day load curves.
struct OptimizationPlan {
    std::vector<util::Json> rows;
    util::Json summary;
};

// Plans the runs of `rows` (the report's future-run rows: start, source,
// task_id, task_name, trigger, trigger_index, trigger_id, trigger_boundary,
// p90_duration_seconds, average_duration_seconds) for one scenario:
// "peak" (lowest peak), "zcron" (fewest runs inside Z-Cron protective
// windows) or "even" (most even load). `rules` maps task ids to normalised
// optimisation rules (an object; anything else counts as no rules);
// `active_task_ids`, when given, keeps only the runs of those tasks.
// The rows are only read. Throws std::invalid_argument with
// "Unbekanntes Optimierungsszenario" for any other scenario name.
OptimizationPlan build_optimization_plan(
    const std::vector<util::Json>& rows, std::string_view scenario = "peak",
    const util::Json& rules = util::Json::object(),
    const std::optional<std::set<std::string>>& active_task_ids = std::nullopt);

}  // namespace planwarte::analysis
