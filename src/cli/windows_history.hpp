#pragma once

#include <functional>
#include <ostream>

#include "planwarte/util/process.hpp"
#include "planwarte/util/result.hpp"

namespace planwarte::cli {

// Starts a program and waits for it; util::run_process in the product.
using ProcessRunner = std::function<util::ProcessResult(const util::ProcessRequest&)>;

// The line printed once the Windows history is switched on.
inline constexpr const char* WINDOWS_HISTORY_ENABLED_TEXT =
    "Windows-Aufgabenverlauf eingeschaltet. Laufzeiten werden ab zukünftigen Läufen "
    "protokolliert.";

// Switches on the Task Scheduler's operational event log by running
// "wevtutil.exe sl Microsoft-Windows-TaskScheduler/Operational /e:true"
// (found on PATH, no time limit) and prints WINDOWS_HISTORY_ENABLED_TEXT to
// `out` on success. A non-zero exit or a failed start comes back as an Error
// with the German text for the user.
util::Result<bool> enable_windows_history(std::ostream& out,
                                          const ProcessRunner& runner = util::run_process);

}  // namespace planwarte::cli
