#include "planwarte/util/powershell.hpp"

#include <chrono>
#include <cmath>
#include <string_view>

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
    request.program = "powershell.exe";
    request.arguments = {"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                         "Bypass",  "-File",      script.string()};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.timeout = time_limit(timeout_seconds);

    const ProcessResult run = run_process(request);
    if (!run.started || run.timed_out) {
        return Error{run.error};
    }

    const std::string output = decode_stream(run.standard_output);
    if (run.exit_code != 0) {
        std::string message = decode_stream(run.standard_error);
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
