#pragma once

// Running one task change with administrator rights. The requesting side (the
// report server) writes request.json with a fresh random nonce into its own
// folder below <data root>/admin-operations/, starts a second instance of the
// program with the hidden first argument --privileged-task-operation and the
// two file paths, waits for it, and accepts result.json only when it echoes
// the nonce. The worker side checks that both files lie in one operation
// folder, runs the change and writes the result; its errors travel as
// TaskRenameError payloads with their HTTP status.
//
// Where no elevation prompt exists (anything but Windows), the routes answer
// "elevation_unavailable", unless PLANWARTE_WORKER_AS_CHILD=1 is set: then the
// worker is started as a plain child process of the same executable, so the
// whole chain can run on a development or test machine.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/util/json_style.hpp"

namespace planwarte::task_changes {

inline constexpr std::string_view PRIVILEGED_ARGUMENT = "--privileged-task-operation";
inline constexpr const char* WORKER_AS_CHILD_VARIABLE = "PLANWARTE_WORKER_AS_CHILD";
inline constexpr int LAUNCH_TIMEOUT_SECONDS = 360;

// Worker exit codes.
inline constexpr int WORKER_OK = 0;
inline constexpr int WORKER_ERROR_WRITTEN = 1;
inline constexpr int WORKER_USAGE = 64;
inline constexpr int WORKER_DATA_INVALID = 65;
inline constexpr int WORKER_CANNOT_WRITE = 74;

// Starts the worker for the two files and returns once it has ended.
using WorkerLauncher =
    std::function<void(const std::filesystem::path& request, const std::filesystem::path& result)>;

// Runs `operation` ("rename", "settings" or "optimization") with `payload`
// in the worker and returns its result, or throws TaskRenameError (also the
// worker's own, rebuilt with its code, message, status and details).
// `launcher` replaces the start of the worker (tests); without it the
// worker runs in this process when it already has administrator rights,
// as a child with PLANWARTE_WORKER_AS_CHILD=1, else through the prompt.
util::Json request_elevated_operation(std::string_view operation, const util::Json& payload,
                                      const std::filesystem::path& data_root,
                                      const WorkerLauncher& launcher = {});

// The worker: `arguments` are the request and the result path. Returns the
// exit code.
int privileged_main(const std::vector<std::string>& arguments);

// Reads the task catalog (and, for proposals, the plan of the scenario) below
// `data_root` and runs the operation.
util::Json execute_operation(std::string_view operation, const util::Json& payload,
                             const std::filesystem::path& data_root);

// Whether this process has administrator rights (Windows only).
bool is_elevated();

// The arguments joined into one Windows command line: an empty argument or
// one with a blank or tab is quoted, backslashes before a quote (or before
// the closing quote) are doubled, and a quote gets a backslash.
std::string windows_command_line(const std::vector<std::string>& arguments);

}  // namespace planwarte::task_changes
