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
// Starts "powershell.exe" (looked up on PATH by exactly that name, on every
// system) with -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass
// -File <script> followed by `arguments` in their order, and waits at most
// `timeout_seconds` (a limit that is not finite means no limit). Both output
// streams are read as UTF-8 (byte order mark dropped, invalid bytes replaced
// by U+FFFD) and trimmed.
//
// Gives nullopt when the script ends with 0 and writes nothing, the parsed
// value (of any JSON type, members in their written order) when it writes
// JSON. Fails with the runner's German text when PowerShell cannot be started
// or runs out of time; with the error output, else the standard output, else
// "PowerShell endete mit Code {n}" when the exit code is not 0; and with
// "Ungültige PowerShell-Antwort: {first 500 characters}" for output that is
// not JSON.
Result<std::optional<Json>> run_powershell(const std::filesystem::path& script,
                                           const std::vector<std::string>& arguments = {},
                                           double timeout_seconds = 180.0);

}  // namespace planwarte::util
