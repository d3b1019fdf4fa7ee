#pragma once

// One external command of a task change, and the runner that starts it.
// Every change to a Windows task goes through schtasks.exe; the operations
// take a CommandRunner so that tests can answer for schtasks.exe without
// starting anything.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace planwarte::task_changes {

// Longest time one command may take before it is killed.
inline constexpr std::chrono::seconds COMMAND_TIMEOUT{90};
// Windows' system error code for an expired time-out (ERROR_TIMEOUT), the
// exit code reported for a command that was killed at COMMAND_TIMEOUT.
inline constexpr int TIMEOUT_RETURN_CODE = 1460;
// Standard error of a timed-out command that wrote nothing there itself.
inline constexpr std::string_view TIMEOUT_MESSAGE =
    "Zeitueberschreitung beim Aufruf der Windows-Aufgabenplanung.";

// How one command ended. The two streams are the undecoded bytes; their
// names avoid `stdout` and `stderr`, which the C library defines as macros.
struct CommandResult {
    // Exit code of the process, or a substitute: TIMEOUT_RETURN_CODE after a
    // time-out, 1 when the program could not be started.
    int returncode = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool timed_out = false;
    bool launch_error = false;
};

// Runs one command given as an argument vector, program first. A runner
// never throws for a command that fails, hangs or cannot be started: all of
// that comes back in the result.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const std::vector<std::string>& command) = 0;
};

// The real runner: starts the program directly (no shell, found on PATH when
// given by name), on Windows without a console window, captures both streams
// and kills it after `timeout` (COMMAND_TIMEOUT unless a test shortens it).
class SubprocessCommandRunner : public CommandRunner {
public:
    explicit SubprocessCommandRunner(std::chrono::milliseconds timeout = COMMAND_TIMEOUT);
    CommandResult run(const std::vector<std::string>& command) override;

private:
    std::chrono::milliseconds timeout_;
};

// The text of a command's output, whatever Windows wrote it in. Tries UTF-8
// (a byte order mark dropped), UTF-16 and Windows-1252 in this order; output
// that starts with a UTF-16 byte order mark or holds more than 12 zero bytes
// among its first 200 tries UTF-16 first. UTF-16 without a mark is taken as
// little-endian. The first decoding without error wins; when none succeeds,
// UTF-8 with replacement characters. Surrounding white space is removed.
std::string decode_output(std::string_view data);

// The text that messages and journal entries show for a command: its
// decoded standard error, else its decoded standard output, else
// "Windows-Code {returncode}".
std::string command_message(const CommandResult& result);

}  // namespace planwarte::task_changes
