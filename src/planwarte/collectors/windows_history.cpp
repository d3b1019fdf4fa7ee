#include "planwarte/collectors/windows_history.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "planwarte/collectors/windows_task_values.hpp"
#include "planwarte/collectors/windows_tasks.hpp"
#include "planwarte/util/datetime_parse.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::collectors {

namespace {

using util::Json;

constexpr const char* COMPLETED_DETAILS =
    "TaskScheduler-Ereignisse 100/102: Aufgabe abgeschlossen.";
constexpr const char* EXACT_PRECISION = "Exakt aus Windows-Ereignisprotokoll";
constexpr const char* FAILED_RESULT = "Fehlgeschlagen";
constexpr const char* FAILURE_PRECISION = "Ereigniszeit; Dauer nicht verfügbar";
constexpr const char* FALLBACK_DETAILS = "Letzter Lauf aus Get-ScheduledTaskInfo";
constexpr const char* FALLBACK_PRECISION = "Nur letzter Start; keine Dauer verfügbar";

constexpr long long EVENT_STARTED = 100;
constexpr long long EVENT_COMPLETED = 102;
constexpr long long EVENT_ACTION_COMPLETED = 201;
// Marks an id that is no number; such events are of no kind we read.
constexpr long long EVENT_UNREADABLE = -1;

// What a failure event stands for when Windows rendered no message; empty
// for ids that are no failure.
std::string_view failure_details(long long id) {
    switch (id) {
        case 101:
            return "TaskScheduler-Ereignis 101: Der Aufgabenstart ist fehlgeschlagen.";
        case 103:
            return "TaskScheduler-Ereignis 103: Die Ausführung der Aufgabe ist fehlgeschlagen.";
        case 111:
            return "TaskScheduler-Ereignis 111: Die gestartete Aufgabeninstanz wurde beendet.";
        case 202:
            return "TaskScheduler-Ereignis 202: Eine Aufgabenaktion ist fehlgeschlagen.";
        case 203:
            return "TaskScheduler-Ereignis 203: Der Start einer Aufgabenaktion ist fehlgeschlagen.";
        default:
            return {};
    }
}

// Missing, null or empty means 0; anything that is no integer cannot match
// an event kind we read.
long long event_id(const Json& event) {
    const auto found = event.find("Id");
    if (found == event.end() || found->is_null()) {
        return 0;
    }
    if (found->is_number_integer()) {
        return found->get<long long>();
    }
    const std::string text{util::trim(text_of(*found))};
    if (text.empty()) {
        return 0;
    }
    long long id = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || id > 1'000'000'000) {
            return EVENT_UNREADABLE;
        }
        id = id * 10 + (c - '0');
    }
    return id;
}

std::string name_after_last_backslash(const std::string& full_name) {
    const auto cut = full_name.rfind('\\');
    return cut == std::string::npos ? full_name : full_name.substr(cut + 1);
}

class TaskLookup {
public:
    explicit TaskLookup(const std::vector<TaskRecord>& tasks) {
        // A later task with the same name wins, as it would in a plain map.
        for (const TaskRecord& task : tasks) {
            by_name_[util::to_lower(member_text(task.raw, "full_name"))] = &task;
        }
    }

    // Fills task id and name of a run from the full task name of its event.
    void name_run(const std::string& full_name, HistoryRecord& run) const {
        const std::string key = util::to_lower(full_name);
        const auto found = by_name_.find(key);
        if (found != by_name_.end()) {
            run.task_id = found->second->task_id;
            run.task_name = found->second->name;
        } else {
            run.task_id = "windows:" + key;
            run.task_name = name_after_last_backslash(full_name);
        }
    }

private:
    std::unordered_map<std::string, const TaskRecord*> by_name_;
};

struct OpenStart {
    LocalDateTime time;
    std::string task_name;
    // The start on the UTC time line: a run's duration is elapsed time, also
    // across a clock change.
    util::Instant instant;
};

// An event with its time text.
using TimedEvent = std::pair<std::string, const Json*>;

// The events in order of their time: the script's order is not guaranteed,
// and ISO texts sort like their times. A single event may come as an object
// of its own; events and their data must be objects.
util::Result<std::vector<TimedEvent>> events_in_time_order(const Json& events) {
    std::vector<TimedEvent> ordered;
    if (events.is_object()) {
        ordered.emplace_back(member_text(events, "TimeCreated"), &events);
    } else if (events.is_array()) {
        for (const Json& event : events) {
            if (!event.is_object()) {
                return util::Error{"Ereignisliste hat eine unerwartete Form."};
            }
            const auto data = event.find("Data");
            if (data != event.end() && !data->is_null() && !data->is_object()) {
                return util::Error{"Ereignisdaten haben eine unerwartete Form."};
            }
            ordered.emplace_back(member_text(event, "TimeCreated"), &event);
        }
    } else if (!events.is_null()) {
        return util::Error{"Ereignisliste hat eine unerwartete Form."};
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return ordered;
}

// The instance id an event belongs to: starts and completions name it
// InstanceId, action events TaskInstanceId.
std::string instance_of(const Json& data) {
    return event_value(data, {"InstanceId", "TaskInstanceId", "InstanceID"});
}

// Whether a result code text names a non-zero code: decimal (with sign) or
// "0x" hexadecimal digits. nullopt for text that is no number at all, which
// tells nothing about the run.
std::optional<bool> nonzero_code(std::string_view text) {
    text = util::trim(text);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) {
        return std::nullopt;
    }
    bool nonzero = false;
    for (const char c : text) {
        const bool digit = (c >= '0' && c <= '9') ||
                           (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit) {
            return std::nullopt;
        }
        nonzero = nonzero || c != '0';
    }
    return nonzero;
}

// What the actions of one run returned. Event 102 (task completed) says
// nothing about it; each action's exit code arrives in its own event 201.
struct ActionOutcome {
    std::string code;         // the first non-zero code, else the last code read
    std::string action_name;  // the action that returned `code`
    bool failed = false;      // some action returned a non-zero code
};

// The outcomes of the 201 events by instance id. Read before the pairing:
// a 201 and its 102 often carry the same time to the millisecond, and the
// log lists the newer first, so the 201 may come after its completion.
std::unordered_map<std::string, ActionOutcome> action_outcomes(
    const std::vector<TimedEvent>& ordered) {
    std::unordered_map<std::string, ActionOutcome> outcomes;
    for (const auto& [time_text, event] : ordered) {
        if (event_id(*event) != EVENT_ACTION_COMPLETED) {
            continue;
        }
        const Json& data = member_or_null(*event, "Data");
        const std::string instance = instance_of(data);
        const std::string code = event_value(data, {"ResultCode"});
        const std::optional<bool> nonzero = nonzero_code(code);
        if (instance.empty() || !nonzero) {
            continue;
        }
        ActionOutcome& outcome = outcomes[instance];
        if (outcome.failed) {
            continue;  // the first failing action explains the run
        }
        outcome.code = code;
        outcome.action_name = event_value(data, {"ActionName"});
        outcome.failed = *nonzero;
    }
    return outcomes;
}

// "Die Aktion "C:\Tools\sync.exe" endete mit dem Rückgabecode 1
// (Fehler/Status 0x00000001)."
std::string failed_action_details(const ActionOutcome& outcome) {
    std::string text = "Die Aktion ";
    if (!outcome.action_name.empty()) {
        text += "\"" + outcome.action_name + "\" ";
    }
    return text + "endete mit dem Rückgabecode " + std::string{util::trim(outcome.code)} + " (" +
           format_result(Json(std::string{util::trim(outcome.code)})) + ").";
}

// What a run takes from one event with a readable time.
struct EventFacts {
    const util::WrittenDateTime& written;
    LocalDateTime time;   // the local time of `written`
    const Json& data;     // the event's data, an empty object when it has none
    std::string message;  // trimmed
};

// The key that pairs a completion with its start: the instance id, or
// without one the task name and the event's own time (to the second), so
// that such a completion normally stands alone as a run of duration 0.
std::string run_key(const EventFacts& facts, const std::string& task_name) {
    const std::string instance = instance_of(facts.data);
    return instance.empty() ? util::to_lower(task_name) + ":" + util::format_iso(facts.time)
                            : instance;
}

// The run a completion event ends, with its exact duration. Its result is
// what its actions returned (`outcome`, when the log holds their 201
// events): a program that ended with a non-zero code failed, although the
// Task Scheduler itself completed the run.
HistoryRecord completed_run(const OpenStart& start, const EventFacts& facts,
                            const std::string& task_name, const ActionOutcome* outcome,
                            const TaskLookup& lookup) {
    HistoryRecord run;
    run.start = start.time;
    run.source = SOURCE_WINDOWS;
    lookup.name_run(task_name.empty() ? start.task_name : task_name, run);
    run.end = facts.time;
    const auto elapsed = facts.written.instant() - start.instant;
    run.duration_seconds = std::max(0.0, std::chrono::duration<double>(elapsed).count());
    run.result_code = event_value(facts.data, {"ResultCode"});
    run.details = facts.message.empty() ? COMPLETED_DETAILS : facts.message;
    run.precision = EXACT_PRECISION;
    if (run.result_code.empty() && outcome != nullptr) {
        run.result_code = outcome->code;
        if (outcome->failed) {
            run.result = FAILED_RESULT;
            run.details = failed_action_details(*outcome);
        } else {
            run.result = format_result(Json(0));  // a zero in any spelling ("0x0")
        }
        return run;
    }
    run.result = format_result(run.result_code.empty() ? Json(0) : Json(run.result_code));
    return run;
}

// The run a failure event reports, without a duration; `fallback` describes
// the failure when the event has no message.
HistoryRecord failed_run(const EventFacts& facts, const std::string& task_name,
                         std::string_view fallback, const TaskLookup& lookup) {
    HistoryRecord run;
    run.start = facts.time;
    run.source = SOURCE_WINDOWS;
    lookup.name_run(task_name, run);
    run.result = FAILED_RESULT;
    run.result_code = event_value(facts.data, {"ResultCode"});
    if (run.result_code.empty()) {
        run.result_code = event_value(facts.data, {"ErrorCode"});
    }
    run.details = facts.message.empty() ? std::string{fallback} : facts.message;
    run.precision = FAILURE_PRECISION;
    return run;
}

}  // namespace

std::string event_value(const Json& data, std::initializer_list<std::string_view> names) {
    if (!data.is_object()) {
        return {};
    }
    for (const std::string_view name : names) {
        const std::string wanted = util::to_lower(name);
        for (const auto& [key, value] : data.items()) {
            if (!value.is_null() && util::to_lower(key) == wanted) {
                return text_of(value);
            }
        }
    }
    return {};
}

util::Result<std::vector<HistoryRecord>> history_from_events(const Json& events,
                                                             const std::vector<TaskRecord>& tasks) {
    util::Result<std::vector<TimedEvent>> ordered = events_in_time_order(events);
    if (!ordered) {
        return ordered.error();
    }
    const TaskLookup lookup(tasks);
    const std::unordered_map<std::string, ActionOutcome> outcomes = action_outcomes(*ordered);
    std::unordered_map<std::string, OpenStart> open_starts;
    std::vector<HistoryRecord> runs;
    const Json no_data = Json::object();
    for (const auto& [time_text, event] : *ordered) {
        const auto written = util::parse_written_datetime(time_text);
        if (!written) {
            continue;
        }
        const long long id = event_id(*event);
        const auto data_member = event->find("Data");
        const EventFacts facts{*written, written->local(),
                               data_member == event->end() ? no_data : *data_member,
                               std::string{util::trim(member_text(*event, "Message"))}};
        const std::string task_name = event_value(facts.data, {"TaskName"});
        const std::string key = run_key(facts, task_name);
        if (id == EVENT_STARTED) {
            open_starts.insert_or_assign(key, OpenStart{facts.time, task_name, written->instant()});
        } else if (id == EVENT_COMPLETED) {
            OpenStart start{facts.time, task_name, written->instant()};
            if (const auto found = open_starts.find(key); found != open_starts.end()) {
                start = std::move(found->second);
                open_starts.erase(found);
            }
            const auto outcome = outcomes.find(instance_of(facts.data));
            runs.push_back(completed_run(start, facts, task_name,
                                         outcome == outcomes.end() ? nullptr : &outcome->second,
                                         lookup));
        } else if (const std::string_view fallback = failure_details(id); !fallback.empty()) {
            runs.push_back(failed_run(facts, task_name, fallback, lookup));
        }
    }
    return runs;
}

void append_fallback_last_runs(const std::vector<TaskRecord>& tasks,
                               std::vector<HistoryRecord>& runs) {
    std::set<std::pair<std::string, LocalDateTime>> known;
    for (const HistoryRecord& run : runs) {
        known.emplace(run.task_id, util::truncate_to_seconds(run.start));
    }
    for (const TaskRecord& task : tasks) {
        if (!task.last_run ||
            known.contains({task.task_id, util::truncate_to_seconds(*task.last_run)})) {
            continue;
        }
        HistoryRecord run;
        run.start = *task.last_run;
        run.task_id = task.task_id;
        run.source = task.source;
        run.task_name = task.name;
        run.result = task.last_result;
        run.details = FALLBACK_DETAILS;
        run.precision = FALLBACK_PRECISION;
        runs.push_back(std::move(run));
    }
}

bool is_fallback_last_run(const HistoryRecord& run) {
    return !run.end && run.precision == FALLBACK_PRECISION;
}

}  // namespace planwarte::collectors
