// MoveFileExW with MOVEFILE_REPLACE_EXISTING replaces the target in one step.
// A reader that opened the target without FILE_SHARE_DELETE (the C runtime's
// fopen and ifstream do so) makes the replacement fail with a sharing or
// access error for as long as it holds the file; readers of the program's
// files hold them for milliseconds, so the move is tried again for a while.

#include <chrono>
#include <thread>

#include "planwarte/platform/platform.hpp"
#include "planwarte/platform/win32/win32_text.hpp"

namespace planwarte::platform {

namespace {

constexpr int REPLACE_ATTEMPTS = 40;
constexpr auto REPLACE_PAUSE = std::chrono::milliseconds(25);

bool is_held_open(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_LOCK_VIOLATION;
}

}  // namespace

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < REPLACE_ATTEMPTS; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
            return {};
        }
        error = GetLastError();
        if (!is_held_open(error)) {
            break;
        }
        std::this_thread::sleep_for(REPLACE_PAUSE);
    }
    return {static_cast<int>(error), std::system_category()};
}

std::uint64_t current_process_id() { return GetCurrentProcessId(); }

bool process_is_running(std::uint64_t id) {
    if (id == 0 || id > 0xFFFFFFFFu) {
        return false;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        // Another user's process cannot be opened, but it exists.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD exit_code = 0;
    const bool running = GetExitCodeProcess(process, &exit_code) != 0 && exit_code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

}  // namespace planwarte::platform
