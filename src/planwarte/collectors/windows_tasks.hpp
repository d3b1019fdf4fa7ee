#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "planwarte/models.hpp"
#include "planwarte/util/json_style.hpp"
#include "planwarte/util/result.hpp"

namespace planwarte::collectors {

inline constexpr const char* WINDOWS_SOURCE = SOURCE_WINDOWS;

// Runs a collector script: script file name (resolved in the resource folder
// "powershell"), arguments; gives the JSON answer (nullopt for no output) or
// a German failure text. The default runs powershell.exe through
// util::run_powershell with the 180-second limit.
using ScriptRunner = std::function<util::Result<std::optional<util::Json>>(
    const std::string& script_name, const std::vector<std::string>& arguments)>;

ScriptRunner default_script_runner();

// Lists every Windows task through collect_windows_tasks.ps1, computes the
// future runs of the enabled ones from `now` to now + max(1, future_days)
// days (handed over as deferred batches, one per task), reads the past runs
// of max(1, history_days) days from the operational log through
// collect_windows_history.ps1 and adds the last known run of every task.
// Problems of the source become messages, never exceptions.
CollectionResult collect_windows_tasks(LocalDateTime now, int future_days, int history_days,
                                       bool include_system = true,
                                       const ScriptRunner& runner = default_script_runner());

// "\Backup\" + "Nacht" -> "\Backup\Nacht"; an empty folder gives "\Nacht".
std::string full_task_name(std::string_view path, std::string_view name);
// "windows:" + full name in lower case.
std::string windows_task_id(std::string_view full_name);
// German text of a Task Scheduler result code ("Erfolgreich",
// "Fehler/Status 0x80070002", ...); "Unbekannt" for null or empty text.
std::string format_result(const util::Json& code);

}  // namespace planwarte::collectors
