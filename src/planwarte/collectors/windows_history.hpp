#pragma once

// Past runs of Windows tasks: the Task Scheduler's operational events paired
// into runs, and the last start Windows reports for every task. Used by the
// Windows task collector; exposed for its tests.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/models.hpp"
#include "planwarte/util/json_style.hpp"
#include "planwarte/util/result.hpp"

namespace planwarte::collectors {

// The text of the first of `names` present in an event's data object,
// comparing names without regard to letter case; numbers as their decimal
// digits. Empty text when none is present (or `data` is no object); a field
// whose value is null counts as not present.
std::string event_value(const util::Json& data, std::initializer_list<std::string_view> names);

// Turns the event objects of collect_windows_history.ps1 into past runs:
// starts (100) and completions (102) paired by instance id into runs with
// exact durations, failures (101, 103, 111, 202, 203) as runs without end.
// A completed run's result is what its actions returned (201 of the same
// instance, wherever it stands among the events): "Fehlgeschlagen" with the
// first non-zero exit code, else "Erfolgreich"; without a 201 the 102's own
// ResultCode as before.
// `tasks` names the runs of known tasks. The runs come in the order of their
// completion or failure events (events sorted by their time text). Fails
// with a German text when the events are not a list of objects.
util::Result<std::vector<HistoryRecord>> history_from_events(const util::Json& events,
                                                             const std::vector<TaskRecord>& tasks);

// Appends, for every task with a known last run whose (task id, start to the
// second) is not among `runs` yet, a run at that last start without
// duration; tasks in their order, enabled or not.
void append_fallback_last_runs(const std::vector<TaskRecord>& tasks,
                               std::vector<HistoryRecord>& runs);

// True for a run that append_fallback_last_runs made (told by its precision
// text and missing end, so archived ones are recognised too): it stands in
// for the exact run of the same task and start until one is known.
bool is_fallback_last_run(const HistoryRecord& run);

}  // namespace planwarte::collectors
