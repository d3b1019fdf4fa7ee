// rename() replaces its target in one step on every POSIX file system, and
// an open reader keeps the file it opened.

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "planwarte/platform/platform.hpp"

namespace planwarte::platform {

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

bool process_is_running(std::uint64_t id) {
    const auto pid = static_cast<pid_t>(id);
    if (pid <= 0 || static_cast<std::uint64_t>(pid) != id) {
        return false;
    }
    // Signal 0 only asks whether the process exists; EPERM means it does but
    // belongs to someone else.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace planwarte::platform
