#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "planwarte/platform/platform.hpp"
#include "planwarte/util/process.hpp"

extern char** environ;

namespace planwarte::platform {

namespace {

// Written from the signal handler, so a lock-free atomic and nothing else.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) { interrupted.store(true); }

}  // namespace

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

void set_current_thread_name(std::string_view name) {
    // Linux refuses names longer than 15 bytes instead of cutting them.
    std::string shortened(name.substr(0, 15));
    pthread_setname_np(pthread_self(), shortened.c_str());
}

void watch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupt_requested() { return interrupted.load(); }

std::optional<std::string> open_in_default_browser(const std::string& url) {
    const std::string opener = "xdg-open";
    const auto program = util::find_program(opener);
    if (!program) {
        return "Der Standardbrowser kann nicht geöffnet werden: " +
               util::detail::program_not_found_message(opener);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener and the browser it starts must not write into our console.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string path = program->string();
    std::string argument = url;
    char* argv[] = {const_cast<char*>(path.c_str()), argument.data(), nullptr};
    pid_t pid = 0;
    const int failure = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
        return "Der Standardbrowser kann nicht geöffnet werden: " +
               util::detail::program_start_failed_message(opener, std::strerror(failure));
    }
    // Nobody waits for the browser, but the opener must not linger as a zombie.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return std::nullopt;
}

}  // namespace planwarte::platform
