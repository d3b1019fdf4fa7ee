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
// On Windows the worker is started through the elevation prompt. Where no
// prompt exists (anything but Windows), the routes answer
// "elevation_unavailable", unless PLANWARTE_WORKER_AS_CHILD=1 is set: then the
// worker is started as a plain child process of the same executable, so the
// whole chain can run on a development or test machine.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/platform/platform.hpp"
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

// Starts a program with administrator rights and waits for it, as
// platform::launch_elevated does.
using ElevatedStart = std::function<platform::ElevatedLaunch(
    const std::filesystem::path& program, const std::string& parameters,
    const std::filesystem::path& working_directory, std::chrono::milliseconds timeout)>;

// The worker started through the elevation prompt: this program's own
// executable (links resolved) with --privileged-task-operation and the two
// paths, in the executable's folder, waited for up to `timeout` (at least a
// second). Throws TaskRenameError when no worker ran to its end:
// elevation_cancelled (409) for a declined prompt, elevation_failed (500)
// when the start or the wait failed, elevation_timeout (504, with the
// operation folder as `operation_dir`) for a worker still running, which is
// left to finish, and elevation_unavailable (503) without a prompt. The
// worker's exit code is not looked at: its result file alone tells.
WorkerLauncher prompt_launcher(ElevatedStart start = platform::launch_elevated,
                               std::chrono::milliseconds timeout =
                                   std::chrono::seconds(LAUNCH_TIMEOUT_SECONDS));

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

}  // namespace planwarte::task_changes
