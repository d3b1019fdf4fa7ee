/*
 * Builds the German failure texts and the single command line that a Windows process start takes.
 * The functions only put strings together: none starts a process or keeps state between calls. For
 * the command line, the program and then each argument pass through one quoting helper, joined by
 * single blanks.
 */
#include "planwarte/util/process.hpp"

#include "planwarte/util/paths.hpp"

namespace planwarte::util::detail {

std::string program_not_found_message(const std::string& program) {
    return "Programm nicht gefunden: " + program;
}

std::string program_start_failed_message(const std::string& program, const std::string& reason) {
    return "Programm konnte nicht gestartet werden: " + program + " (" + reason + ")";
}

std::string working_directory_missing_message(const std::filesystem::path& folder) {
    return "Arbeitsordner nicht gefunden: " + path_to_utf8(folder);
}

std::string timeout_message(const std::string& program, std::chrono::milliseconds timeout) {
    // A negative limit is reported as 0 seconds.
    const long long total = timeout.count() < 0 ? 0 : timeout.count();
    std::string seconds = std::to_string(total / 1000);
    // Adding 1000 and cutting the first digit keeps leading zeros: 1050 ms leaves 50, then "1050",
    // "050" and "05", giving "1,05". The remainder is not 0 here, so the loop below stops at a
    // nonzero digit.
    if (const long long millis = total % 1000; millis != 0) {
        // German decimal comma; trailing zeros of the fraction say nothing.
        std::string fraction = std::to_string(millis + 1000).substr(1);
        while (fraction.back() == '0') {
            fraction.pop_back();
        }
        seconds += "," + fraction;
    }
    return "Zeitüberschreitung nach " + seconds + " Sekunden: " + program;
}

namespace {

void append_windows_argument(std::string& line, std::string_view argument) {
    // An empty argument has to be quoted, or it would vanish between two blanks.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        line += argument;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote; there each one is doubled
        // and the quote itself escaped.
        line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    // Backslashes at the end stand before the closing quote; undoubled, the last would escape it.
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

std::string windows_command_line(const ProcessRequest& request) {
    std::string line;
    append_windows_argument(line, request.program);
    for (const std::string& argument : request.arguments) {
        line += ' ';
        append_windows_argument(line, argument);
    }
    return line;
}

}  // namespace planwarte::util::detail
