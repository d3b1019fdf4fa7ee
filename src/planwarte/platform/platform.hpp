#pragma once

// Seams to the operating system. Each function has a POSIX and a Win32
// implementation (platform/posix, platform/win32); nothing above this header
// knows which one it runs on.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace planwarte::platform {

// Offset of local time from UTC in seconds at the given UTC instant
// (positive east of Greenwich), as the OS time-zone rules say.
std::int64_t local_utc_offset_seconds(std::chrono::sys_seconds instant);

// The current time as a UTC instant.
std::chrono::sys_time<std::chrono::microseconds> system_now();

// Absolute path of the running executable; empty when it cannot be found.
std::filesystem::path executable_path();

// Decodes bytes in the system's ANSI code page. nullopt when the bytes do not
// decode cleanly or the system has no ANSI code page (every non-Windows system).
std::optional<std::string> decode_ansi_code_page(std::string_view bytes);

// Decodes bytes in the system's OEM code page, the one in which console
// programs such as powershell.exe write their own messages into a pipe (850
// on a German Windows). nullopt when the bytes do not decode cleanly or the
// system has no OEM code page (every non-Windows system).
std::optional<std::string> decode_oem_code_page(std::string_view bytes);

// The program to start for one of the Windows tools "powershell.exe",
// "schtasks.exe" and "wevtutil.exe". On Windows their full path in the
// system folder (GetSystemDirectoryW; powershell.exe below
// WindowsPowerShell\v1.0), so that a program of that name in a folder of
// PATH that others can write to is never started in their place. Any other
// name, and every name on other systems, comes back unchanged: it is looked
// up on PATH, where the stand-ins of the tests and the sample machine live.
std::string system_program(std::string_view name);

// The program's arguments after its name, as UTF-8. On Windows they come
// from the wide command line (GetCommandLineW, CommandLineToArgvW): the
// `argv` of main holds them in the ANSI code page, which cannot name every
// folder (C:\Daten\Prüfung on a Cyrillic system). Elsewhere `argv` as it is.
std::vector<std::string> program_arguments(int argc, char** argv);

// Makes a console show the UTF-8 text the program writes to standard output
// and standard error (on Windows: console output code page UTF-8); redirected
// output gets the same bytes either way. Nothing to do elsewhere.
void prepare_console_output();

// True on Windows builds.
bool is_windows();

// Value of an environment variable; nullopt when it is not set.
std::optional<std::string> environment_variable(const char* name);

// The user's home folder.
std::filesystem::path home_directory();

// std::fopen for a path of any characters: on Windows the narrow form of a
// path is in the ANSI code page and cannot name every file, so the wide
// form is used there.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Renames `from` over `to` in one step, replacing an existing `to`, so that
// a reader opens either the old or the new file and never a missing one. On
// Windows a target that a reader holds open for a moment refuses the
// replacement; it is tried again for about a second before the error is
// given back. An empty error code on success.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The id of the running process.
std::uint64_t current_process_id();

// The processors the calling thread may run on (the process's on Windows):
// fewer than the machine has when the process is pinned to some of them, as
// by `taskset` or a container's CPU set. At least 1.
unsigned usable_processors();

// True while a process with this id exists, whoever owns it. Used to tell
// the temporary files of a writer that was killed from those of one that is
// still writing.
bool process_is_running(std::uint64_t id);

// Names the calling thread for debuggers and process lists. Where the system
// caps the length (Linux: 15 bytes), the name's beginning is kept. Failures
// are ignored: a name is a convenience, not a duty.
void set_current_thread_name(std::string_view name);

// From this call on, Ctrl+C (and on POSIX a request to terminate) no longer
// ends the process at once but raises a flag that interrupt_requested()
// reports, so a console loop can shut down cleanly. Safe to call repeatedly.
void watch_interrupts();

// True once an interrupt arrived after watch_interrupts().
bool interrupt_requested();

// Opens `url` in the user's default browser (xdg-open on Linux, the shell's
// "open" verb on Windows) without waiting for the browser. nullopt on
// success, else a German text saying why it failed.
std::optional<std::string> open_in_default_browser(const std::string& url);

// True when the running process has administrator rights (on Windows the
// shell's IsUserAnAdmin); false on other systems.
bool process_is_elevated();

// How far a program started through the elevation prompt came.
enum class ElevatedOutcome {
    unavailable,  // no elevation prompt on this system
    not_started,  // the shell refused the start; `last_error` says why
    no_process,   // started, but the shell gave no process to wait for
    ended,        // the process ended
    timed_out,    // still running at the time-out; it was left running
    wait_failed,  // the wait failed; `last_error` says why
};

struct ElevatedLaunch {
    ElevatedOutcome outcome = ElevatedOutcome::unavailable;
    // The thread's last error after a failed start or wait; 1223
    // (ERROR_CANCELLED) when the user declined the prompt.
    std::uint32_t last_error = 0;
    // The started process's id, 0 when unknown (so a caller can find a
    // process that outlived the time-out).
    std::uint64_t process_id = 0;
    // The exit code of a process that ended, when the system could say it.
    std::optional<std::uint32_t> exit_code;
};

// Starts `program` with administrator rights through the Windows elevation
// prompt (the shell's "runas" verb, no window shown), with `parameters` as
// its argument text after the program name and `working_directory` as its
// folder, and waits up to `timeout` for it to end. A process still running
// then is not stopped. On other systems it only answers `unavailable`.
ElevatedLaunch launch_elevated(const std::filesystem::path& program, const std::string& parameters,
                               const std::filesystem::path& working_directory,
                               std::chrono::milliseconds timeout);

}  // namespace planwarte::platform
