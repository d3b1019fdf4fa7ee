// Process runner for POSIX systems: posix_spawn (safe in threaded programs,
// and it reports exec failures to the caller), two pipes read through poll(),
// and the child in a process group of its own so that a time-out can kill
// everything it started.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "planwarte/util/process.hpp"

extern char** environ;

namespace planwarte::util {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After the program has ended, helpers it left in the background may still
// hold its output pipes open. Reading goes on this long, then stops.
constexpr milliseconds DRAIN_AFTER_EXIT{1000};
// While nothing happens on the pipes, the child's state is checked in growing
// steps: short-lived programs are noticed within a millisecond or two, idle
// long-running ones cost at most twenty wake-ups a second.
constexpr milliseconds FIRST_CHILD_CHECK{1};
constexpr milliseconds LONGEST_CHILD_CHECK{50};
// The deadline of a run without time limit. A plain time point rather than
// an optional one: the optional, copied into capture() and reset there, made
// GCC 12 warn that it may be read uninitialised.
constexpr Clock::time_point NO_DEADLINE = Clock::time_point::max();

// strerror_r comes in a GNU flavour (returns the text) and an XSI flavour
// (fills the buffer); these overloads accept whichever the C library has.
[[maybe_unused]] std::string strerror_text(const char* text, const char*) { return text; }
[[maybe_unused]] std::string strerror_text(int, const char* buffer) { return buffer; }

std::string error_text(int error) {
    char buffer[256] = {};
    return strerror_text(strerror_r(error, buffer, sizeof buffer), buffer);
}

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Both ends close-on-exec, so that children started by other threads at the
// same moment never inherit them (an inherited write end would keep our
// reader waiting for an EOF that does not come). On failure `error` gets errno.
std::optional<Pipe> make_pipe(int& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = errno;
        return std::nullopt;
    }
    Pipe pipe{UniqueFd{fds[0]}, UniqueFd{fds[1]}};
    // A caller that closed its own standard streams would get descriptors 0-2
    // here, which collide with the child's redirections; move them above.
    for (UniqueFd* end : {&pipe.read_end, &pipe.write_end}) {
        if (end->get() <= STDERR_FILENO) {
            const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (moved < 0) {
                error = errno;
                return std::nullopt;
            }
            end->reset(moved);
        }
    }
    return pipe;
}

bool is_executable_file(const fs::path& candidate) {
    struct stat info {};
    return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(candidate.c_str(), X_OK) == 0;
}

std::string search_path() {
    if (const char* path = std::getenv("PATH"); path != nullptr) {
        return path;
    }
    // Without PATH, exec*p() falls back to the system's default search path.
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size == 0) {
        return "/bin:/usr/bin";
    }
    std::string path(size, '\0');
    ::confstr(_CS_PATH, path.data(), size);
    path.resize(size - 1);
    return path;
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// Owns the started child until it has been reaped: should reading throw
// (out of memory), the child and its group are killed and reaped instead of
// being left behind as a zombie or a stray process.
class ChildGuard {
public:
    explicit ChildGuard(pid_t pid) : pid_(pid) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        if (!reaped_) {
            kill_group();
            wait_blocking();
        }
    }

    bool reaped() const { return reaped_; }
    // False when the child was reaped elsewhere and its status is lost.
    bool has_status() const { return has_status_; }
    int status() const { return status_; }

    void kill_group() const {
        // The child leads its own group (pgid == pid), so this reaches every
        // process it started that did not leave the group.
        ::kill(-pid_, SIGKILL);
    }

    // Non-blocking check; true once the child has ended and been reaped.
    bool poll_exit() {
        if (reaped_) {
            return true;
        }
        int status = 0;
        const pid_t result = ::waitpid(pid_, &status, WNOHANG);
        if (result == pid_) {
            mark_reaped(status);
        } else if (result < 0 && errno == ECHILD) {
            // Someone else reaped it (SIGCHLD ignored by the host program):
            // it has ended, its status is lost.
            reaped_ = true;
        }
        return reaped_;
    }

    void wait_blocking() {
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(pid_, &status, 0);
        } while (result < 0 && errno == EINTR);
        if (result == pid_) {
            mark_reaped(status);
        } else {
            reaped_ = true;
        }
    }

private:
    void mark_reaped(int status) {
        reaped_ = true;
        status_ = status;
        has_status_ = true;
    }

    pid_t pid_;
    bool reaped_ = false;
    bool has_status_ = false;
    int status_ = 0;
};

class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }

    // Returns 0 or an errno value.
    int prepare(int output_fd, int error_fd, const fs::path& working_directory) {
        int rc =
            ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (rc == 0) {
            rc = ::posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO);
        }
        if (rc == 0) {
            rc = ::posix_spawn_file_actions_adddup2(&actions_, error_fd, STDERR_FILENO);
        }
        if (rc == 0 && !working_directory.empty()) {
            rc = ::posix_spawn_file_actions_addchdir_np(&actions_, working_directory.c_str());
        }
        if (rc != 0) {
            return rc;
        }
        // Signals the host program ignores or blocks (SIGPIPE in servers)
        // would otherwise stay ignored or blocked in the child.
        sigset_t all_signals;
        sigset_t no_signals;
        sigfillset(&all_signals);
        sigemptyset(&no_signals);
        rc = ::posix_spawnattr_setsigdefault(&attributes_, &all_signals);
        if (rc == 0) {
            rc = ::posix_spawnattr_setsigmask(&attributes_, &no_signals);
        }
        if (rc == 0) {
            rc = ::posix_spawnattr_setpgroup(&attributes_, 0);
        }
        if (rc == 0) {
            rc = ::posix_spawnattr_setflags(
                &attributes_, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                 POSIX_SPAWN_SETSIGMASK));
        }
        return rc;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

milliseconds ceil_ms(Clock::duration duration) {
    return std::max(milliseconds{0}, std::chrono::ceil<milliseconds>(duration));
}

// Reads both pipes until both are at EOF and the child has ended, killing the
// child's group when the deadline passes (NO_DEADLINE: never).
void capture(ChildGuard& child, UniqueFd& output, UniqueFd& error_output,
             Clock::time_point deadline, ProcessResult& result) {
    struct Stream {
        UniqueFd* fd;
        std::string* sink;
    };
    Stream streams[2] = {{&output, &result.standard_output},
                         {&error_output, &result.standard_error}};
    std::optional<Clock::time_point> drain_until;
    milliseconds child_check = FIRST_CHILD_CHECK;
    char buffer[64 * 1024];

    for (;;) {
        const bool any_open = output.valid() || error_output.valid();
        if (child.reaped() && !any_open) {
            return;
        }
        const auto now = Clock::now();
        if (drain_until && now >= *drain_until) {
            return;
        }
        if (!child.reaped() && now >= deadline) {
            child.kill_group();
            result.timed_out = true;
            deadline = NO_DEADLINE;
        }

        milliseconds wait = child_check;
        if (drain_until) {
            wait = ceil_ms(*drain_until - now);
        } else if (deadline != NO_DEADLINE) {
            wait = std::min(wait, ceil_ms(deadline - now));
        }

        pollfd fds[2];
        Stream* polled[2];
        nfds_t count = 0;
        for (Stream& stream : streams) {
            if (stream.fd->valid()) {
                fds[count] = pollfd{stream.fd->get(), POLLIN, 0};
                polled[count] = &stream;
                ++count;
            }
        }
        const int ready = ::poll(fds, count, static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) {
            // poll() itself failing leaves no way to read on; keep what we
            // have and let the child's end decide the rest.
            output.reset();
            error_output.reset();
        }
        if (ready > 0) {
            for (nfds_t i = 0; i < count; ++i) {
                if (fds[i].revents == 0) {
                    continue;
                }
                // POLLHUP without POLLIN still needs the read that returns 0.
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    polled[i]->sink->append(buffer, static_cast<std::size_t>(got));
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    polled[i]->fd->reset();
                }
            }
            child_check = FIRST_CHILD_CHECK;
        } else if (ready == 0) {
            child_check = std::min(child_check * 2, LONGEST_CHILD_CHECK);
        }

        if (!child.reaped() && child.poll_exit()) {
            drain_until = Clock::now() + DRAIN_AFTER_EXIT;
        }
    }
}

}  // namespace

std::optional<fs::path> find_program(const std::string& program) {
    if (program.empty()) {
        return std::nullopt;
    }
    if (program.find('/') != std::string::npos) {
        return fs::path{program};
    }
    const std::string path = search_path();
    std::string_view rest = path;
    for (;;) {
        const std::size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        // An empty entry means the current folder, as for exec*p().
        const fs::path folder = entry.empty() ? fs::path{"."} : fs::path{entry};
        fs::path candidate = folder / program;
        if (is_executable_file(candidate)) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

namespace {

// The program to start, made absolute, or nullopt with `result.error` set
// when it cannot be found or the working folder is missing.
std::optional<fs::path> locate_program(const ProcessRequest& request, ProcessResult& result) {
    std::optional<fs::path> executable = find_program(request.program);
    if (!executable) {
        result.error = detail::program_not_found_message(request.program);
        return std::nullopt;
    }
    // The child changes folder before exec, so a relative path must be made
    // absolute against ours first to mean what the caller meant.
    if (executable->is_relative()) {
        std::error_code ignored;
        if (fs::path absolute = fs::absolute(*executable, ignored); !ignored) {
            executable = std::move(absolute);
        }
    }
    if (!request.working_directory.empty()) {
        std::error_code ignored;
        if (!fs::is_directory(request.working_directory, ignored)) {
            result.error = detail::working_directory_missing_message(request.working_directory);
            return std::nullopt;
        }
    }
    return executable;
}

// Starts the program with the write ends of both pipes as its output streams;
// nullopt with `result.error` set when it cannot be started.
std::optional<pid_t> spawn_child(const ProcessRequest& request, const fs::path& executable,
                                 const Pipe& output, const Pipe& error_output,
                                 ProcessResult& result) {
    SpawnSetup setup;
    int rc = setup.prepare(output.write_end.get(), error_output.write_end.get(),
                           request.working_directory);
    pid_t pid = -1;
    if (rc == 0) {
        std::vector<char*> argv;
        argv.reserve(request.arguments.size() + 2);
        argv.push_back(const_cast<char*>(request.program.c_str()));
        for (const std::string& argument : request.arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        // glibc's posix_spawn waits for the exec and returns its errno, so a
        // file that cannot be executed is reported here, not as exit code 127.
        rc = ::posix_spawn(&pid, executable.c_str(), setup.actions(), setup.attributes(),
                           argv.data(), environ);
    }
    if (rc != 0) {
        result.error = rc == ENOENT ? detail::program_not_found_message(request.program)
                                    : detail::program_start_failed_message(executable.string(),
                                                                           error_text(rc));
        return std::nullopt;
    }
    return pid;
}

}  // namespace

ProcessResult run_process(const ProcessRequest& request) {
    ProcessResult result;
    const std::optional<fs::path> executable = locate_program(request, result);
    if (!executable) {
        return result;
    }
    int pipe_error = 0;
    std::optional<Pipe> output = make_pipe(pipe_error);
    std::optional<Pipe> error_output = output ? make_pipe(pipe_error) : std::nullopt;
    if (!output || !error_output) {
        result.error =
            detail::program_start_failed_message(request.program, error_text(pipe_error));
        return result;
    }
    const std::optional<pid_t> pid =
        spawn_child(request, *executable, *output, *error_output, result);
    if (!pid) {
        return result;
    }
    const auto started_at = Clock::now();
    result.started = true;

    // Our copies of the write ends must go, or the pipes never reach EOF.
    output->write_end.reset();
    error_output->write_end.reset();

    ChildGuard child{*pid};
    const Clock::time_point deadline =
        request.timeout ? started_at + *request.timeout : NO_DEADLINE;
    capture(child, output->read_end, error_output->read_end, deadline, result);
    if (!child.reaped()) {
        child.wait_blocking();
    }
    if (child.has_status()) {
        result.exit_code = exit_code_of(child.status());
    }
    if (result.timed_out) {
        result.error = detail::timeout_message(request.program, *request.timeout);
    }
    return result;
}

}  // namespace planwarte::util
