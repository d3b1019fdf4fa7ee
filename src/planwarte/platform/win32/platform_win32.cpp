#include "planwarte/platform/platform.hpp"

#include <algorithm>
#include <array>
#include <cwchar>
#include <utility>
#include <vector>

// After <windows.h>, which shellapi.h needs first.
#include "planwarte/platform/win32/win32_text.hpp"
#include <shellapi.h>

namespace planwarte::platform {

namespace {

// FILETIME counts 100-nanosecond ticks since 1601-01-01 UTC.
constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;
constexpr std::int64_t SECONDS_1601_TO_1970 = 11'644'473'600;

bool to_system_time(std::int64_t unix_seconds, SYSTEMTIME& out) {
    const std::int64_t ticks = (unix_seconds + SECONDS_1601_TO_1970) * TICKS_PER_SECOND;
    if (ticks < 0) {
        return false;
    }
    FILETIME file_time;
    file_time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
    file_time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    return FileTimeToSystemTime(&file_time, &out) != 0;
}

std::int64_t to_ticks(const SYSTEMTIME& time) {
    FILETIME file_time;
    if (SystemTimeToFileTime(&time, &file_time) == 0) {
        return 0;
    }
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(file_time.dwHighDateTime) << 32) |
                                     file_time.dwLowDateTime);
}

}  // namespace

std::int64_t local_utc_offset_seconds(std::chrono::sys_seconds instant) {
    SYSTEMTIME utc;
    SYSTEMTIME local;
    if (!to_system_time(instant.time_since_epoch().count(), utc) ||
        SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) == 0) {
        return 0;
    }
    return (to_ticks(local) - to_ticks(utc)) / TICKS_PER_SECOND;
}

std::chrono::sys_time<std::chrono::microseconds> system_now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now());
}

std::filesystem::path executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        // A full buffer may mean a cut path: try again with more room.
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        if (buffer.size() >= 32768) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

std::optional<std::string> decode_code_page(UINT code_page, std::string_view bytes) {
    if (bytes.empty()) {
        return std::string{};
    }
    const int size = static_cast<int>(bytes.size());
    // MB_ERR_INVALID_CHARS turns bytes the code page does not define into a
    // failure instead of silently substituting a default character.
    const int length =
        MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(),
                            length) != length) {
        return std::nullopt;
    }
    return win32::to_utf8(wide);
}

// The system folder (C:\Windows\System32), empty when it cannot be read.
std::wstring system_directory() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return std::wstring(buffer.data(), length);
        }
        buffer.resize(length + 1);
    }
    return {};
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Program names compare without regard to ASCII letter case, as Windows does.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

}  // namespace

std::optional<std::string> decode_ansi_code_page(std::string_view bytes) {
    return decode_code_page(CP_ACP, bytes);
}

std::optional<std::string> decode_oem_code_page(std::string_view bytes) {
    return decode_code_page(CP_OEMCP, bytes);
}

std::string system_program(std::string_view name) {
    // The tools' places below the system folder; Windows PowerShell 5.1 has
    // kept its folder name "v1.0" since its first version.
    static constexpr std::array<std::pair<std::string_view, const wchar_t*>, 3> TOOLS = {{
        {"powershell.exe", L"WindowsPowerShell\\v1.0\\powershell.exe"},
        {"schtasks.exe", L"schtasks.exe"},
        {"wevtutil.exe", L"wevtutil.exe"},
    }};
    for (const auto& [tool, below_system] : TOOLS) {
        if (!same_name(name, tool)) {
            continue;
        }
        const std::wstring folder = system_directory();
        if (folder.empty()) {
            break;  // no system folder: the name alone, as before
        }
        return win32::to_utf8(folder + L"\\" + below_system);
    }
    return std::string{name};
}

std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.push_back(win32::to_utf8(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

void prepare_console_output() {
    // Without a console (output redirected, CREATE_NO_WINDOW) this fails
    // harmlessly: the bytes then go unchanged wherever they are sent.
    SetConsoleOutputCP(CP_UTF8);
}

bool is_windows() { return true; }

std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name = win32::to_wide(name);
    // The first call learns the size; the value may change in between, so
    // the size is checked again.
    std::vector<wchar_t> buffer(256);
    for (int attempt = 0; attempt < 4; ++attempt) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                                     static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string{};
        }
        if (length < buffer.size()) {
            return win32::to_utf8(std::wstring_view(buffer.data(), length));
        }
        buffer.resize(length + 1);
    }
    return std::nullopt;
}

std::filesystem::path home_directory() {
    if (const auto profile = environment_variable("USERPROFILE"); profile && !profile->empty()) {
        return std::filesystem::path(win32::to_wide(*profile));
    }
    const auto drive = environment_variable("HOMEDRIVE");
    const auto folder = environment_variable("HOMEPATH");
    if (drive && folder && !folder->empty()) {
        return std::filesystem::path(win32::to_wide(*drive + *folder));
    }
    return std::filesystem::path(L"C:\\");
}

unsigned usable_processors() {
    // A process whose threads span several processor groups reports no mask;
    // it may use every processor of every group.
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0 &&
        process_mask != 0) {
        unsigned count = 0;
        for (DWORD_PTR rest = process_mask; rest != 0; rest &= rest - 1) {
            ++count;
        }
        return count;
    }
    const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return all > 0 ? static_cast<unsigned>(all) : 1U;
}

}  // namespace planwarte::platform
