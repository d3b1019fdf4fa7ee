#include "planwarte/util/powershell.hpp"

#include <chrono>
#include <cmath>
#include <string_view>

#include "planwarte/platform/platform.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/process.hpp"
#include "planwarte/util/text.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::util {

namespace {

constexpr std::size_t ANSWER_EXCERPT_CODE_POINTS = 500;

std::string decode_stream(std::string_view bytes) {
    return std::string{trim(decode_utf8_replace(strip_utf8_bom(bytes)))};
}

// The first `count` code points of valid UTF-8 text.
std::string_view first_code_points(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool starts_code_point = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts_code_point && seen++ == count) {
            return text.substr(0, i);
        }
    }
    return text;
}

// PowerShell's own errors (a script it refuses, a parameter it cannot bind)
// come in the OEM code page; what the scripts write themselves is UTF-8.
std::string decode_error_stream(std::string_view bytes) {
    return std::string{trim(decode_console_text(bytes))};
}

// True when PowerShell refused to run the script for an execution policy:
// its error record is a PSSecurityException with the id UnauthorizedAccess,
// and its text points to the execution policies, in German or English.
bool is_execution_policy_refusal(std::string_view text) {
    const std::string lower = to_lower(text);
    for (const std::string_view mark : {"pssecurityexception", "unauthorizedaccess",
                                        "ausführungsrichtlinie", "execution policy",
                                        "execution_policies"}) {
        if (lower.find(mark) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The message of PowerShell's error record without the position and
// category lines that follow it ("+ CategoryInfo ...", "In Zeile:1 ..."),
// on one line.
std::string error_record_message(std::string_view text) {
    std::string message;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!message.empty() && (line.starts_with("+ ") || line.starts_with("In Zeile:") ||
                                 line.starts_with("At line:") || line.starts_with("Bei "))) {
            break;
        }
        if (!line.empty()) {
            message += message.empty() ? "" : " ";
            message += line;
        }
    }
    return message;
}

std::string execution_policy_message(const std::filesystem::path& script,
                                     std::string_view powershell_text) {
    std::string message =
        "Windows PowerShell hat das Skript " + path_to_utf8(script.filename()) +
        " nicht ausgeführt: Eine Ausführungsrichtlinie, die per Gruppenrichtlinie gesetzt ist "
        "(„Skriptausführung aktivieren“), verbietet es; sie hat Vorrang vor "
        "„-ExecutionPolicy Bypass“. Bitte den Administrator, für dieses Konto die "
        "Skriptausführung zuzulassen (zum Beispiel „Lokale Skripts und remote signierte Skripts "
        "zulassen“), oder Planwarte unter einem Konto ausführen, für das die Richtlinie "
        "Skripts erlaubt.";
    const std::string original = error_record_message(powershell_text);
    if (!original.empty()) {
        message += " Meldung von PowerShell: " + original;
    }
    return message;
}

std::optional<std::chrono::milliseconds> time_limit(double seconds) {
    // Anything beyond a few decades is no limit in practice, and would
    // overflow the clock arithmetic.
    if (!std::isfinite(seconds) || seconds > 1e9) {
        return std::nullopt;
    }
    if (seconds <= 0.0) {
        return std::chrono::milliseconds{0};
    }
    return std::chrono::milliseconds{static_cast<long long>(std::ceil(seconds * 1000.0))};
}

}  // namespace

Result<std::optional<Json>> run_powershell(const std::filesystem::path& script,
                                           const std::vector<std::string>& arguments,
                                           double timeout_seconds) {
    ProcessRequest request;
    request.program = platform::system_program("powershell.exe");
    // The path as UTF-8, which the Windows runner hands over as wide text: its
    // narrow form would be in the ANSI code page and lose what that lacks.
    request.arguments = {"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                         "Bypass",  "-File",      path_to_utf8(script)};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.timeout = time_limit(timeout_seconds);

    const ProcessResult run = run_process(request);
    if (!run.started || run.timed_out) {
        return Error{run.error};
    }

    const std::string output = decode_stream(run.standard_output);
    if (run.exit_code != 0) {
        std::string message = decode_error_stream(run.standard_error);
        if (is_execution_policy_refusal(message)) {
            return Error{execution_policy_message(script, message)};
        }
        if (message.empty()) {
            message = output;
        }
        if (message.empty()) {
            message = "PowerShell endete mit Code " + std::to_string(run.exit_code);
        }
        return Error{std::move(message)};
    }
    if (output.empty()) {
        return std::optional<Json>{};
    }
    Result<Json> parsed = parse_json(output);
    if (!parsed) {
        return Error{"Ungültige PowerShell-Antwort: " +
                     std::string{first_code_points(output, ANSWER_EXCERPT_CODE_POINTS)}};
    }
    return std::optional<Json>{std::move(parsed).value()};
}

}  // namespace planwarte::util
