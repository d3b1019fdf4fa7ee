/*
 * Runs one external command and turns its raw output into text fit for a message. The runner
 * reports failures to start and time-outs through the same result as a normal exit, filling
 * standard error when there is a reason to show. command_message later decodes those bytes, trying
 * several encodings in an order chosen from the data.
 */
#include "planwarte/task_changes/command_runner.hpp"

#include <algorithm>
#include <optional>

#include "planwarte/platform/platform.hpp"
#include "planwarte/util/process.hpp"
#include "planwarte/util/text.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::task_changes {

namespace {

// schtasks.exe writes UTF-16 without a byte order mark to pipes on some
// systems; such output of ASCII text is also valid UTF-8 (every other byte
// zero), so zero bytes near the start decide for UTF-16 first.
constexpr std::size_t ZERO_BYTE_WINDOW = 200;
constexpr std::size_t ZERO_BYTES_FOR_UTF16 = 12;

std::optional<std::string> as_utf8(std::string_view data) {
    return util::decode_utf8_strict(util::strip_utf8_bom(data));
}

std::optional<std::string> as_utf16(std::string_view data) {
    const std::optional<util::Utf16Order> marked = util::utf16_bom_order(data);
    if (marked) {
        data.remove_prefix(2);
    }
    // A mark decides the byte order and is removed before decoding; without one, all bytes are
    // decoded as little-endian.
    return util::decode_utf16_strict(data, marked.value_or(util::Utf16Order::LittleEndian));
}

bool looks_like_utf16(std::string_view data) {
    if (util::utf16_bom_order(data)) {
        return true;
    }
    const std::string_view window = data.substr(0, ZERO_BYTE_WINDOW);
    // The comparison is strict: 12 zero bytes in the window are not enough, 13 are. ASCII text in
    // UTF-16 has one per character, so 13 characters suffice.
    return static_cast<std::size_t>(std::count(window.begin(), window.end(), '\0')) >
           ZERO_BYTES_FOR_UTF16;
}

std::string trimmed(std::string_view text) { return std::string(util::trim_white_space(text)); }

}  // namespace

SubprocessCommandRunner::SubprocessCommandRunner(std::chrono::milliseconds timeout)
    : timeout_(timeout) {}

CommandResult SubprocessCommandRunner::run(const std::vector<std::string>& command) {
    CommandResult result;
    // Without this check front() and begin() + 1 below would be undefined on an empty vector.
    if (command.empty()) {
        result.returncode = 1;
        result.stderr_bytes = "Kein Programm angegeben.";
        result.launch_error = true;
        return result;
    }
    util::ProcessRequest request;
    // schtasks.exe from the system folder on Windows, never a namesake on PATH.
    request.program = platform::system_program(command.front());
    request.arguments.assign(command.begin() + 1, command.end());
    request.timeout = timeout_;
    util::ProcessResult process = util::run_process(request);

    if (!process.started) {
        result.returncode = 1;
        // The platform layer's reason is UTF-8 already; replacement keeps it so.
        result.stderr_bytes = util::decode_utf8_replace(process.error);
        // A program can itself exit with 1, so this flag is what tells a failed start from such an
        // exit.
        result.launch_error = true;
        return result;
    }
    // Moved before the time-out check, so that output captured from a killed command is kept.
    result.stdout_bytes = std::move(process.standard_output);
    result.stderr_bytes = std::move(process.standard_error);
    if (process.timed_out) {
        result.returncode = TIMEOUT_RETURN_CODE;
        result.timed_out = true;
        // The substitute goes into standard error because command_message looks there first; it
        // thus wins over partial standard output and over the bare "Windows-Code 1460".
        if (result.stderr_bytes.empty()) {
            result.stderr_bytes = std::string(TIMEOUT_MESSAGE);
        }
        return result;
    }
    result.returncode = process.exit_code;
    return result;
}

std::string decode_output(std::string_view data) {
    if (data.empty()) {
        return {};
    }
    using Decoder = std::optional<std::string> (*)(std::string_view);
    const Decoder utf8 = as_utf8;
    const Decoder utf16 = as_utf16;
    const Decoder windows_1252 = util::decode_windows_1252;
    const Decoder usual[] = {utf8, utf16, windows_1252};
    // Windows-1252 stands last in both orders, since it accepts nearly any bytes and would hide
    // the decoders after it.
    const Decoder zero_heavy[] = {utf16, utf8, windows_1252};
    // Both arrays need the same length: only then does the conditional yield an array that the
    // loop can walk.
    for (const Decoder decoder : looks_like_utf16(data) ? zero_heavy : usual) {
        if (std::optional<std::string> text = decoder(data)) {
            return trimmed(*text);
        }
    }
    return trimmed(util::decode_utf8_replace(data));
}

std::string command_message(const CommandResult& result) {
    // Emptiness is tested after decoding and trimming, so standard error holding only line breaks
    // falls through to standard output. With both blank, a return code of 5 gives "Windows-Code
    // 5".
    if (std::string text = decode_output(result.stderr_bytes); !text.empty()) {
        return text;
    }
    if (std::string text = decode_output(result.stdout_bytes); !text.empty()) {
        return text;
    }
    return "Windows-Code " + std::to_string(result.returncode);
}

}  // namespace planwarte::task_changes
