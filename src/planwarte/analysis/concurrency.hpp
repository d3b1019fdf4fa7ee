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
//
// Large tables are read, and their results built, on a few threads at once
// (the calling one among them); the results do not depend on it. The rows
// must not change meanwhile.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/util/json_style.hpp"

namespace planwarte::analysis {

// The longest name list one cell holds, in bytes of UTF-8 (spreadsheet
// programs refuse cells of more than 32,767 characters, and no character
// takes fewer bytes than it counts). A longer list is cut after a whole name
// and ends with "… und N weitere".
inline constexpr std::size_t MAX_LIST_BYTES = 32767;

// A taking part row's interval and peak, to the microsecond since the epoch
// of the local calendar, and its place in the listing order of names (start,
// source, task name, row), so that a reader can list who runs alongside a
// row from these figures alone: the rows whose interval holds the row's
// peak, in listing order.
struct RowInterval {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t peak = 0;
    std::uint32_t listing = 0;
};

// The name lists of the rows kept beside them: row r's list is
// lists[list_of_row[r]], or empty when that is NONE.
struct NameLists {
    static constexpr std::uint32_t NONE = 0xFFFFFFFFU;
    std::vector<std::string> lists;
    std::vector<std::uint32_t> list_of_row;

    std::string_view of_row(std::size_t row) const {
        return list_of_row[row] == NONE ? std::string_view()
                                        : std::string_view(lists[list_of_row[row]]);
    }
};

// Writes `concurrency_count` (integer), `concurrency_at` (ISO text to the
// second) and `concurrency_tasks` into every object row: the largest number
// of runs active at one moment of the row's interval (its own included), the
// first moment that number was reached and the task names active then,
// ordered by start, source, task name (both lower-cased) and row position,
// joined by "; " (cut as MAX_LIST_BYTES says). A row that takes no part gets
// the empty text in all three. Rows that are not JSON objects are left alone.
// With `intervals`, it receives one entry per row: the row's interval, or
// nothing for a row that takes no part. With `lists`, the name lists go
// there instead, each held once, and every row's `concurrency_tasks` is the
// empty text.
void annotate_concurrency(std::vector<util::Json>& rows, std::string_view duration_field,
                          bool fallback_to_end = false,
                          std::vector<std::optional<RowInterval>>* intervals = nullptr,
                          NameLists* lists = nullptr);

// The conflict windows of the rows in ascending time order: each maximal
// stretch during which at least two runs are active, as an object with the
// keys area, peak_count, duration_seconds, start, end, peak_at, run_count,
// sources, tasks, peak_tasks and task_items (the three lists cut as
// MAX_LIST_BYTES says). `area` is the caller's label
// ("Zukunft" or "Vergangenheit").
std::vector<util::Json> build_conflict_windows(const std::vector<util::Json>& rows,
                                               std::string_view duration_field,
                                               std::string_view area, bool fallback_to_end = false);

// Both analyses of one area, as the report needs them.
struct ConcurrencyAnalysis {
    std::vector<util::Json> windows;                    // as build_conflict_windows gives them
    std::vector<std::optional<RowInterval>> intervals;  // one entry per row
    NameLists lists;                                    // the rows' name lists
};

// What annotate_concurrency(rows, duration_field, fallback_to_end, &intervals,
// &lists) followed by build_conflict_windows(rows, duration_field, area,
// fallback_to_end) give, in one call that reads the rows once: the rows get
// their concurrency members (with empty `concurrency_tasks`), the result the
// windows, the intervals and the name lists. The windows are built while the
// rows are written.
ConcurrencyAnalysis analyse_concurrency(std::vector<util::Json>& rows,
                                        std::string_view duration_field, std::string_view area,
                                        bool fallback_to_end = false);

}  // namespace planwarte::analysis
