#include "planwarte/collectors/windows_tasks.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "planwarte/collectors/windows_history.hpp"
#include "planwarte/collectors/windows_task_values.hpp"
#include "planwarte/windows_schedule/windows_schedule.hpp"
#include "planwarte/util/datetime_parse.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/powershell.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::collectors {

namespace {

namespace sw = windows_schedule;
using util::Json;

constexpr const char* TASK_SCRIPT = "collect_windows_tasks.ps1";
constexpr const char* HISTORY_SCRIPT = "collect_windows_history.ps1";
constexpr double SCRIPT_TIMEOUT_SECONDS = 180.0;

constexpr const char* HISTORY_OFF_TEXT =
    "Der Windows-Aufgabenverlauf ist ausgeschaltet. Frühere Dauern sind nicht rückwirkend "
    "verfügbar; angezeigt wird nur der jeweils letzte bekannte Start.";

void add_message(CollectionResult& result, const char* level, std::string text) {
    result.messages.push_back({SOURCE_WINDOWS, level, std::move(text)});
}

// The task objects of the task script's answer: nothing for no output or
// null, a single object as a list of one.
util::Result<std::vector<const Json*>> task_objects(const std::optional<Json>& answer) {
    std::vector<const Json*> items;
    if (!answer || answer->is_null()) {
        return items;
    }
    if (answer->is_object()) {
        items.push_back(&*answer);
        return items;
    }
    if (!answer->is_array()) {
        return util::Error{"Aufgabenliste hat eine unerwartete Form."};
    }
    for (const Json& item : *answer) {
        if (!item.is_object()) {
            return util::Error{"Aufgabenliste hat eine unerwartete Form."};
        }
        items.push_back(&item);
    }
    return items;
}

TaskRecord task_record(const Json& item, const sw::TaskXml& xml, const std::string& xml_text) {
    const std::string name = member_text(item, "TaskName");
    // A task without folder (missing or null) lives in the root folder.
    const std::string path =
        member_or_null(item, "TaskPath").is_null() ? "\\" : member_text(item, "TaskPath");
    const std::string full_name = full_task_name(path, name);
    auto registration = sw::task_registration(xml.root());
    const std::string state = member_text(item, "State");
    const sw::TriggerDescription triggers = sw::describe_triggers(xml.root());

    TaskRecord task;
    task.task_id = windows_task_id(full_name);
    task.source = SOURCE_WINDOWS;
    task.name = name;
    // Without readable XML only the state can tell that a task is off.
    task.enabled = util::to_lower(registration["enabled"]) != "false" && state != "Disabled";
    task.status = state;
    task.schedule = triggers.schedule;
    task.trigger_type = triggers.kinds;
    task.next_run = util::parse_datetime(member_or_null(item, "NextRunTime"));
    task.last_run = util::parse_datetime(member_or_null(item, "LastRunTime"));
    task.last_result = format_result(member_or_null(item, "LastTaskResult"));
    task.action = sw::task_actions(xml.root());
    task.path = path;
    task.description = registration["description"];
    task.owner = registration["owner"].empty() ? registration["author"] : registration["owner"];
    task.raw["full_name"] = full_name;
    task.raw["xml"] = xml_text;
    task.raw["created"] = registration["date"];
    task.raw["missed_runs"] = integer_or_zero(member_or_null(item, "NumberOfMissedRuns"));
    return task;
}

// The future runs of an enabled task, computed only when the scan asks:
// the XML is parsed again then, so that no parsed document and no list of
// runs outlives its moment of use.
DeferredOccurrences deferred_runs(const TaskRecord& task, std::string xml_text, LocalDateTime now,
                                  LocalDateTime horizon) {
    OccurrenceRecord shared;
    shared.task_id = task.task_id;
    shared.source = task.source;
    shared.task_name = task.name;
    shared.action = task.action;
    auto compute = [shared = std::move(shared), xml_text = std::move(xml_text),
                    kinds = task.trigger_type, windows_next = task.next_run, now, horizon]() {
        OccurrenceBatch batch;
        const sw::TaskXml xml = sw::parse_xml(xml_text);
        const sw::ComputedRuns computed = sw::future_times(xml.root(), now, horizon);
        if (computed.runs.empty()) {
            // Logon, boot or event triggers have no computable times; the
            // next run Windows itself plans is the best there is.
            if (windows_next && now <= *windows_next && *windows_next <= horizon) {
                OccurrenceRecord single = shared;
                single.trigger = kinds;
                batch.templates.push_back(std::move(single));
                batch.runs.push_back({*windows_next, 0});
            }
            return batch;
        }
        batch.templates.reserve(computed.triggers.size());
        for (const sw::TriggerRef& trigger : computed.triggers) {
            OccurrenceRecord per_trigger = shared;
            per_trigger.trigger = trigger.label;
            if (trigger.index >= 0) {
                per_trigger.trigger_index = trigger.index;
            }
            per_trigger.trigger_id = trigger.id;
            per_trigger.trigger_boundary = trigger.boundary;
            batch.templates.push_back(std::move(per_trigger));
        }
        batch.runs.reserve(computed.runs.size());
        for (const auto& [start, trigger] : computed.runs) {
            batch.runs.push_back({start, trigger});
        }
        return batch;
    };
    return {task.task_id, std::move(compute)};
}

// The warning for a task whose details the script could not all read: which
// ones and why, as the script names them ("Xml: Zugriff verweigert").
// Whatever was unreadable stays empty in the task ("Unbekannt" as result),
// never a value Windows did not give.
std::string unread_details_text(const TaskRecord& task, const Json& unread) {
    std::string text = "Aufgabe " + member_text(task.raw, "full_name") +
                       ": Nicht alle Angaben waren lesbar";
    const std::string reasons{util::trim(unread.is_string() ? text_of(unread) : std::string{})};
    return reasons.empty() ? text + "." : text + " (" + reasons + ").";
}

// Reads the operational log's runs; any failure costs only these runs.
void read_history(CollectionResult& result, int history_days, const ScriptRunner& runner) {
    const auto fail = [&result](const std::string& text) {
        result.metadata[METADATA_WINDOWS_HISTORY] = nullptr;
        add_message(result, LEVEL_WARNING,
                    "Windows-Aufgabenverlauf konnte nicht gelesen werden: " + text);
    };
    const auto answer =
        runner(HISTORY_SCRIPT, {"-HistoryDays", std::to_string(std::max(1, history_days))});
    if (!answer) {
        return fail(answer.error().message);
    }
    const Json no_answer = Json::object();
    const Json& state = *answer && !(*answer)->is_null() ? **answer : no_answer;
    if (!state.is_object()) {
        return fail("Verlaufsantwort hat eine unerwartete Form.");
    }

    if (!truth_text(member_or_null(state, "Enabled"))) {
        result.metadata[METADATA_WINDOWS_HISTORY] = false;
        std::string text = HISTORY_OFF_TEXT;
        const std::string reason{util::trim(member_text(state, "Error"))};
        if (!reason.empty()) {
            text += " " + reason;
        }
        add_message(result, LEVEL_WARNING, std::move(text));
        return;
    }
    auto runs = history_from_events(member_or_null(state, "Events"), result.tasks);
    if (!runs) {
        return fail(runs.error().message);
    }
    result.metadata[METADATA_WINDOWS_HISTORY] = true;
    add_message(result, LEVEL_INFO,
                "Windows-Aufgabenverlauf aktiv; " + std::to_string(runs->size()) +
                    " Laufdatensätze gelesen.");
    // Records the log could not hand out cost only themselves; the runs they
    // belonged to are missing or lack their end, and the user is told so.
    if (const long long skipped = integer_or_zero(member_or_null(state, "Skipped")); skipped > 0) {
        std::string text = std::to_string(skipped) +
                           " Ereignisse des Windows-Aufgabenverlaufs waren nicht lesbar und "
                           "fehlen in der Auswertung.";
        const std::string reason{util::trim(member_text(state, "SkipReason"))};
        if (!reason.empty()) {
            text += " Grund: " + reason;
        }
        add_message(result, LEVEL_WARNING, std::move(text));
    }
    result.history = std::move(runs).value();
}

}  // namespace

ScriptRunner default_script_runner() {
    return [](const std::string& script_name, const std::vector<std::string>& arguments) {
        return util::run_powershell(util::resource_path("powershell", script_name), arguments,
                                    SCRIPT_TIMEOUT_SECONDS);
    };
}

CollectionResult collect_windows_tasks(LocalDateTime now, int future_days, int history_days,
                                       bool include_system, const ScriptRunner& runner) {
    CollectionResult result;
    result.metadata[METADATA_WINDOWS_HISTORY] = nullptr;

    std::vector<std::string> arguments;
    if (!include_system) {
        arguments.emplace_back("-ExcludeMicrosoft");
    }
    const auto answer = runner(TASK_SCRIPT, arguments);
    auto items = answer ? task_objects(*answer) : util::Error{answer.error()};
    if (!items) {
        add_message(result, LEVEL_ERROR,
                    "Windows-Aufgaben konnten nicht gelesen werden: " + items.error().message);
        return result;
    }

    const LocalDateTime horizon = now + std::chrono::days{std::max(1, future_days)};
    // Folder and task warnings follow the history's messages, beside the
    // count of tasks with unreadable details.
    std::vector<std::string> read_warnings;
    std::size_t with_read_errors = 0;
    for (const Json* item : *items) {
        if (const Json& folder = member_or_null(*item, "FolderError"); !folder.is_null()) {
            // A folder the script could not list: its tasks are missing, and
            // the user must know that the list is not complete.
            read_warnings.push_back("Aufgabenordner " + text_of(folder) +
                                    " konnte nicht gelesen werden; seine Aufgaben fehlen: " +
                                    std::string{util::trim(member_text(*item, "Error"))});
            continue;
        }
        std::string xml_text = member_text(*item, "Xml");
        const sw::TaskXml xml = sw::parse_xml(xml_text);
        TaskRecord task = task_record(*item, xml, xml_text);
        if (task.enabled) {
            result.deferred_occurrences.push_back(
                deferred_runs(task, std::move(xml_text), now, horizon));
        }
        result.tasks.push_back(std::move(task));
        if (const Json& unread = member_or_null(*item, "ReadErrors"); truthy(unread)) {
            ++with_read_errors;
            read_warnings.push_back(unread_details_text(result.tasks.back(), unread));
        }
    }

    read_history(result, history_days, runner);
    append_fallback_last_runs(result.tasks, result.history);
    for (std::string& warning : read_warnings) {
        add_message(result, LEVEL_WARNING, std::move(warning));
    }
    if (with_read_errors > 0) {
        add_message(result, LEVEL_WARNING,
                    "Bei " + std::to_string(with_read_errors) +
                        " Aufgaben waren einzelne Detailfelder nicht lesbar.");
    }
    return result;
}

std::string full_task_name(std::string_view path, std::string_view name) {
    std::string folder = path.empty() ? std::string{"\\"} : std::string{path};
    if (folder.front() != '\\') {
        folder.insert(folder.begin(), '\\');
    }
    if (folder.back() != '\\') {
        folder.push_back('\\');
    }
    return folder + std::string{name};
}

std::string windows_task_id(std::string_view full_name) {
    return "windows:" + util::to_lower(full_name);
}

}  // namespace planwarte::collectors
