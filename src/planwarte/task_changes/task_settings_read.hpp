#pragma once

// Reading the live definition of one Windows task for the settings editor of
// the report page, and the tree helpers that the settings update shares:
// element texts and switches, the change token and copies of a tree.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <pugixml.hpp>

#include "planwarte/task_changes/command_runner.hpp"
#include "planwarte/util/json_style.hpp"

namespace planwarte::task_changes {

// One switch of a task's Settings element that the editor shows.
struct BooleanSetting {
    std::string_view key;      // payload key
    std::string_view element;  // element below Settings
    bool default_value;        // what Windows assumes when the element is missing
};

inline constexpr std::array<BooleanSetting, 9> BOOLEAN_SETTINGS{{
    {"allow_start_on_demand", "AllowStartOnDemand", true},
    {"start_when_available", "StartWhenAvailable", false},
    {"run_only_if_network_available", "RunOnlyIfNetworkAvailable", false},
    {"disallow_start_if_on_batteries", "DisallowStartIfOnBatteries", true},
    {"stop_if_going_on_batteries", "StopIfGoingOnBatteries", true},
    {"wake_to_run", "WakeToRun", false},
    {"run_only_if_idle", "RunOnlyIfIdle", false},
    {"hidden", "Hidden", false},
    {"allow_hard_terminate", "AllowHardTerminate", true},
}};

inline constexpr std::string_view DEFAULT_MULTIPLE_INSTANCES_POLICY = "IgnoreNew";
inline constexpr std::string_view DEFAULT_EXECUTION_TIME_LIMIT = "PT72H";
inline constexpr long long DEFAULT_PRIORITY = 7;

// German label of a trigger element ("Kalender" for CalendarTrigger); a
// trigger type without a label is shown by its element name.
std::string trigger_label(std::string_view type);

// The first catalog row whose `task_id` (as text) equals `task_id`.
// TaskRenameError "task_not_found" (404) when there is none or it is no
// Windows Task Scheduler task.
const util::Json& find_task_record(const util::Json& catalog, std::string_view task_id);

// The row's `full_name`, or folder (else `path`) and `name` joined.
std::string record_full_name(const util::Json& record);

// The trimmed text of the first child named `name`; `fallback` when the
// parent or the child is missing or the text is empty.
std::string text(pugi::xml_node parent, std::string_view name, std::string_view fallback = {});

// A switch's text as a boolean: `fallback` without a text; otherwise false
// exactly for "0", "no", "off", "nein" and "false" (any case, trimmed) and
// true for everything else, blank text included.
bool bool_text(const std::optional<std::string>& value, bool fallback = false);

// (value, present) of a switch below `settings`: (bool_text of its text,
// true) when the element exists, (fallback, false) when it does not.
std::pair<bool, bool> setting_boolean(pugi::xml_node settings, std::string_view element,
                                      bool fallback);

// Removes the first child named `name`, if there is one.
void remove_child(pugi::xml_node parent, std::string_view name);

// set_text for a non-empty value, remove_child for an empty one.
void set_optional_text(pugi::xml_node parent, std::string_view name, std::string_view value);

// The change token: SHA-256 of the canonical form, 64 lower-case hex digits.
// Any change of an element, attribute, text or white space changes it.
std::string token(pugi::xml_node root);

// An independent copy of the tree, made by parsing its canonical form.
pugi::xml_document clone(pugi::xml_node root);

// A task definition as schtasks.exe exported it.
struct QueriedTask {
    pugi::xml_document tree;
    std::string raw;  // the exported bytes as they came
};

// Exports the task with `schtasks.exe /Query /TN <full name> /XML ONE`.
// TaskRenameError "settings_read_failed" (503 after a time-out or start
// failure, 409 for another failure) or "invalid_export".
QueriedTask query_xml(std::string_view full_name, CommandRunner& runner);

// The settings editor's payload for the catalog row `task_id`: its names and
// status, the task's description, principal, triggers, actions, execution
// settings, the whole XML and the change token. Runs one schtasks.exe query
// through `runner` (SubprocessCommandRunner when null) and writes nothing.
// Running tasks and tasks with password logon are read like any other.
// TaskRenameError "task_not_found", "settings_read_failed" or
// "invalid_export".
util::Json read_windows_task_settings(const util::Json& catalog, std::string_view task_id,
                                      CommandRunner* runner = nullptr);

}  // namespace planwarte::task_changes
