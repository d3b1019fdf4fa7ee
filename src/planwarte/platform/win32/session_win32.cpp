/*
 * Connects the program to the Windows console, threads, files and default browser. Interrupts pass
 * through one atomic flag: the console handler sets it, and interrupt_requested reads it, which
 * has an effect only after watch_interrupts has installed the handler. Texts arrive as UTF-8 and
 * are widened for the system calls.
 */
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "planwarte/platform/platform.hpp"
#include "planwarte/platform/win32/win32_text.hpp"

namespace planwarte::platform {

namespace {

// Windows calls the handler on a thread of its own, so the flag has to be atomic. Once set, it
// stays set.
std::atomic<bool> interrupted{false};

BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        interrupted.store(true);
        // For Ctrl+C and Ctrl+Break, TRUE keeps the default handler from ending the process, so
        // the program can poll the flag and stop by itself.
        return TRUE;
    }
    return FALSE;
}

}  // namespace

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    return _wfopen(path.c_str(), win32::to_wide(mode).c_str());
}

void set_current_thread_name(std::string_view name) {
    // SetThreadDescription exists from Windows 10 1607 on; older systems and
    // Wine versions without it simply keep the thread unnamed.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return;
    }
    auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (set_description != nullptr) {
        set_description(GetCurrentThread(), win32::to_wide(name).c_str());
    }
}

void watch_interrupts() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool interrupt_requested() { return interrupted.load(); }

std::optional<std::string> open_in_default_browser(const std::string& url) {
    const std::wstring wide = win32::to_wide(url);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success by a value above 32; smaller ones are error codes, such as 2
    // for a file not found.
    if (result <= 32) {
        return "Der Standardbrowser kann nicht geöffnet werden (Fehlercode " +
               std::to_string(static_cast<long long>(result)) + ").";
    }
    return std::nullopt;
}

}  // namespace planwarte::platform
