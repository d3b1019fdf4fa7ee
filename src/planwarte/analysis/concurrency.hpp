#pragma once

// How many runs are active at once, and when at least two overlap. Both
// operations work on the run rows the report builds (future runs and past
// runs): JSON objects with `start` (ISO text), `end` (ISO text or empty, past
// runs only), a duration field in seconds named by the caller,
// `conflict_excluded`, `source`, `task_name` and `task_id`.
//
// A row takes part with the half-open interval [start, start + duration),
// to the microsecond, unless its `conflict_excluded` is true (or 1) or
// "Ja", its `start` is not an ISO date-time ("YYYY-MM-DDTHH:MM:SS" with an
// optional fraction, as the program writes it), or it has no duration: the
// duration field must convert to a finite number of seconds above zero
// (numbers, booleans or numeric texts); failing that, with
// `fallback_to_end`, a parseable `end` later than the start gives end minus
// start. Two runs of which one ends exactly when the other starts do not
// overlap. A duration that would carry the end past the year 9999, or that
// is shorter than a microsecond, counts as missing.
//
// In every text output an empty task name reads "Unbekannte Aufgabe" and an
// empty source "Unbekannt".

#include <string_view>
#include <vector>

#include "planwarte/util/json_style.hpp"

namespace planwarte::analysis {

// Writes `concurrency_count` (integer), `concurrency_at` (ISO text to the
// second) and `concurrency_tasks` into every object row: the largest number
// of runs active at one moment of the row's interval (its own included), the
// first moment that number was reached and the task names active then,
// ordered by start, source, task name (both lower-cased) and row position,
// joined by "; ". A row that takes no part gets the empty text in all three.
// Rows that are not JSON objects are left alone.
void annotate_concurrency(std::vector<util::Json>& rows, std::string_view duration_field,
                          bool fallback_to_end = false);

// The conflict windows of the rows in ascending time order: each maximal
// stretch during which at least two runs are active, as an object with the
// keys area, peak_count, duration_seconds, start, end, peak_at, run_count,
// sources, tasks, peak_tasks and task_items. `area` is the caller's label
// ("Zukunft" or "Vergangenheit").
std::vector<util::Json> build_conflict_windows(const std::vector<util::Json>& rows,
                                               std::string_view duration_field,
                                               std::string_view area, bool fallback_to_end = false);

}  // namespace planwarte::analysis
