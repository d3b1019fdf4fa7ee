#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "planwarte/util/json_style.hpp"
#include "planwarte/util/result.hpp"

namespace planwarte::util {

// Runs a PowerShell script and reads its answer as one JSON value.
//
// Starts "powershell.exe" (on Windows from the system folder, elsewhere
// looked up on PATH by exactly that name: platform::system_program) with
// -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -File <script>
// followed by `arguments` in their order, and waits at most
// `timeout_seconds` (a limit that is not finite means no limit). The
// standard output is read as UTF-8 (byte order mark dropped, invalid bytes
// replaced by U+FFFD); the error output as UTF-8 when it is, else in the OEM
// code page in which PowerShell writes its own errors
// (util::decode_console_text). Both are trimmed.
//
// Gives nullopt when the script ends with 0 and writes nothing, the parsed
// value (of any JSON type, members in their written order) when it writes
// JSON. Fails with the runner's German text when PowerShell cannot be started
// or runs out of time; when the exit code is not 0, with a German
// explanation when PowerShell refused the script for an execution policy (a
// Group Policy outranks -ExecutionPolicy Bypass; PowerShell's own message is
// quoted), else with the error output, else the standard output, else
// "PowerShell endete mit Code {n}"; and with "Ungültige PowerShell-Antwort:
// {first 500 characters}" for output that is not JSON.
Result<std::optional<Json>> run_powershell(const std::filesystem::path& script,
                                           const std::vector<std::string>& arguments = {},
                                           double timeout_seconds = 180.0);

}  // namespace planwarte::util
