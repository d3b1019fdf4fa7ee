#include <pwd.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "planwarte/platform/platform.hpp"

namespace planwarte::platform {

std::int64_t local_utc_offset_seconds(std::chrono::sys_seconds instant) {
    const time_t seconds = static_cast<time_t>(instant.time_since_epoch().count());
    struct tm local {};
    if (localtime_r(&seconds, &local) == nullptr) {
        return 0;
    }
    // Seconds east of UTC with daylight saving included, so Berlin gives 3600 in January and 7200
    // in July.
    return local.tm_gmtoff;
}

std::chrono::sys_time<std::chrono::microseconds> system_now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now());
}

std::filesystem::path executable_path() {
    std::error_code error;
    // With the error code overload, a system without /proc yields the empty path instead of an
    // exception.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return path;
}

std::optional<std::string> decode_ansi_code_page(std::string_view) {
    // Only Windows has an ANSI code page; callers skip this decoding step here.
    return std::nullopt;
}

std::optional<std::string> decode_oem_code_page(std::string_view) {
    // Only Windows has an OEM code page; callers use a fixed table here.
    return std::nullopt;
}

std::string system_program(std::string_view name) { return std::string{name}; }

std::vector<std::string> program_arguments(int argc, char** argv) {
    // With argc 0, argv + 1 would lie beyond argv + argc and the range below would be invalid.
    if (argc <= 1 || argv == nullptr) {
        return {};
    }
    return std::vector<std::string>(argv + 1, argv + argc);
}

void prepare_console_output() {}

bool is_windows() { return false; }

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    // A variable set to nothing gives an empty string, not nullopt.
    return std::string{value};
}

std::filesystem::path home_directory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    // Reached when HOME is unset or empty; looks up the real user id's account entry.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

unsigned usable_processors() {
    const unsigned machine = std::max(1U, std::thread::hardware_concurrency());
#ifdef __linux__
    // The mask is sized for the machine's processors (at least the 1,024 of
    // a plain cpu_set_t); a larger machine than that gets a larger mask.
    const std::size_t count = std::max<std::size_t>(machine, CPU_SETSIZE);
    cpu_set_t* set = CPU_ALLOC(count);
    if (set != nullptr) {
        const std::size_t size = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(size, set);
        const int usable = sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (usable > 0) {
            return static_cast<unsigned>(usable);
        }
    }
#endif
    return machine;
}

}  // namespace planwarte::platform
