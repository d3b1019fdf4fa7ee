/*
 * Runs wevtutil through the runner passed in, so that a caller can put its own function in place
 * of the real process start. A failed start is told apart from a failed exit, and the success line
 * is written to `out` after both checks. On failure `out` stays untouched and the German text
 * travels in the Error.
 */
#include "cli/windows_history.hpp"

#include <optional>
#include <string>

#include "planwarte/platform/platform.hpp"
#include "planwarte/util/text.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::cli {

namespace {

// wevtutil writes its complaints in the console's ANSI code page; systems
// without one get UTF-8 with replacement characters instead.
std::string decode_tool_output(const std::string& bytes) {
    if (std::optional<std::string> text = platform::decode_ansi_code_page(bytes)) {
        return *text;
    }
    return util::decode_utf8_replace(bytes);
}

}  // namespace

util::Result<bool> enable_windows_history(std::ostream& out, const ProcessRunner& runner) {
    util::ProcessRequest request;
    request.program = platform::system_program("wevtutil.exe");
    request.arguments = {"sl", "Microsoft-Windows-TaskScheduler/Operational", "/e:true"};
    const util::ProcessResult result = runner(request);
    if (!result.started) {
        return util::Error{
            "Windows-Aufgabenverlauf konnte nicht eingeschaltet werden: wevtutil.exe ließ sich "
            "nicht starten (" +
            result.error + ")."};
    }
    // Read after the start check, since a process that did not start has no exit code of its own.
    if (result.exit_code != 0) {
        const std::string text = decode_tool_output(result.standard_error);
        return util::Error{
            "Windows-Aufgabenverlauf konnte nicht eingeschaltet werden. Als Administrator "
            "erneut versuchen. " +
            std::string(util::trim(text))};
    }
    out << WINDOWS_HISTORY_ENABLED_TEXT << '\n';
    return true;
}

}  // namespace planwarte::cli
