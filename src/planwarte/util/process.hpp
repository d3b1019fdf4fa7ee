#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace planwarte::util {

// Process creation flag that starts a console program on Windows without a
// console window. Every external program the product starts gets it there.
// <windows.h> defines the same name as a macro of the same value; where it
// came first, that macro serves.
#ifndef CREATE_NO_WINDOW
inline constexpr unsigned long CREATE_NO_WINDOW = 0x08000000;
#endif

// What to start. `program` is a bare name looked up on PATH (on every system,
// so stand-ins named "powershell.exe" work on Linux too) or a path. No shell
// is involved: arguments reach the program exactly as given.
struct ProcessRequest {
    std::string program;
    std::vector<std::string> arguments;
    // No limit when absent. When the limit passes, the child (and everything
    // it started in its process group) is killed.
    std::optional<std::chrono::milliseconds> timeout;
    // Working folder of the child; the caller's when empty.
    std::filesystem::path working_directory;
};

// How a run ended. `started` is false when the program could not be started
// at all (not found, not executable); `error` then says why in German.
struct ProcessResult {
    bool started = false;
    // The limit passed and the child was killed; the output captured until
    // then is kept and `error` carries the time-out text.
    bool timed_out = false;
    // The program's exit status. A child ended by a signal reports 128 plus
    // the signal number, as shells do (137 after the kill at a time-out).
    // -1 when the program never started.
    int exit_code = -1;
    std::string standard_output;  // raw bytes
    std::string standard_error;   // raw bytes
    std::string error;            // start failure or time-out, German
};

// Runs a program to its end, capturing both streams in full without risk of
// deadlock however much either stream carries. Standard input is empty.
// Never throws for a program that is missing, fails to start, fails or hangs:
// all of that comes back in the result. Safe to call from several threads at
// once. A relative program path is taken from the caller's working folder,
// not from `working_directory`. Helpers the program leaves running in the
// background may keep its output streams open; the call then returns shortly
// after the program itself has ended and leaves them be.
ProcessResult run_process(const ProcessRequest& request);

// Finds a bare program name on PATH: the first entry holding an executable
// regular file of that name wins (an empty entry means the current folder).
// Names with a folder part are returned as they are. nullopt when nothing
// executable of that name is found.
std::optional<std::filesystem::path> find_program(const std::string& program);

// The German texts of ProcessResult::error. Both platform implementations
// build their messages here so that users see the same words everywhere.
namespace detail {

// "Programm nicht gefunden: {program}"
std::string program_not_found_message(const std::string& program);

// "Programm konnte nicht gestartet werden: {program} ({reason})"
std::string program_start_failed_message(const std::string& program, const std::string& reason);

// "Arbeitsordner nicht gefunden: {folder}"
std::string working_directory_missing_message(const std::filesystem::path& folder);

// "Zeitüberschreitung nach {n} Sekunden: {program}"; n in whole seconds when
// the limit is whole, else with a decimal comma ("0,25").
std::string timeout_message(const std::string& program, std::chrono::milliseconds timeout);

// The command line that hands `request.program` and its arguments to a
// Windows program: each part as is when it has no blank, tab, line break or
// quote and is not empty, else in quotes with quotes escaped and the
// backslashes before a quote (or the closing quote) doubled, so that the C
// runtime's splitting gives back exactly the given texts.
std::string windows_command_line(const ProcessRequest& request);

}  // namespace detail

}  // namespace planwarte::util
