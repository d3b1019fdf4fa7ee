#include "planwarte/platform/platform.hpp"

#include <algorithm>

// After <windows.h>, which shellapi.h and shlobj.h need first.
#include "planwarte/platform/win32/win32_text.hpp"
#include <shellapi.h>
#include <shlobj.h>

namespace planwarte::platform {

bool process_is_elevated() { return IsUserAnAdmin() != FALSE; }

ElevatedLaunch launch_elevated(const std::filesystem::path& program, const std::string& parameters,
                               const std::filesystem::path& working_directory,
                               std::chrono::milliseconds timeout) {
    const std::wstring file = program.wstring();
    const std::wstring arguments = win32::to_wide(parameters);
    const std::wstring directory = working_directory.wstring();

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = arguments.c_str();
    info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
    info.nShow = SW_HIDE;

    ElevatedLaunch launch;
    // A failed start does not always set the last error; a stale one from
    // an earlier call must not pass for the reason.
    SetLastError(ERROR_SUCCESS);
    if (ShellExecuteExW(&info) == FALSE) {
        launch.outcome = ElevatedOutcome::not_started;
        launch.last_error = GetLastError();
        return launch;
    }
    if (info.hProcess == nullptr) {
        launch.outcome = ElevatedOutcome::no_process;
        return launch;
    }
    const win32::UniqueHandle process(info.hProcess);
    launch.process_id = GetProcessId(process.get());

    // INFINITE (all bits set) is the one value a wait must never get from
    // a time-out that merely is long.
    const auto milliseconds = std::clamp<std::chrono::milliseconds::rep>(
        timeout.count(), 0, static_cast<std::chrono::milliseconds::rep>(INFINITE - 1));
    const DWORD waited = WaitForSingleObject(process.get(), static_cast<DWORD>(milliseconds));
    if (waited == WAIT_TIMEOUT) {
        launch.outcome = ElevatedOutcome::timed_out;
        return launch;
    }
    if (waited != WAIT_OBJECT_0) {
        launch.outcome = ElevatedOutcome::wait_failed;
        launch.last_error = GetLastError();
        return launch;
    }
    launch.outcome = ElevatedOutcome::ended;
    DWORD exit_code = 0;
    if (GetExitCodeProcess(process.get(), &exit_code) != FALSE) {
        launch.exit_code = exit_code;
    }
    return launch;
}

}  // namespace planwarte::platform
