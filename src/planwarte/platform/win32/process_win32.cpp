// Runs a program with both output streams captured. The pipes are named
// pipes read with overlapped I/O, so one thread can wait for both streams,
// the child's end and the time limit at once without risk of deadlock.
// The child runs in a job object, so a time-out also ends whatever it started.

#include "planwarte/util/process.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "planwarte/platform/platform.hpp"
#include "planwarte/platform/win32/win32_text.hpp"
#include "planwarte/util/paths.hpp"

namespace planwarte::util {

namespace fs = std::filesystem;
using platform::win32::UniqueHandle;
using platform::win32::error_text;
using platform::win32::to_utf8;
using platform::win32::to_wide;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Output that arrives after the program ended (from helpers it left
// running with our pipes) is read for at most this long.
constexpr milliseconds DRAIN_AFTER_EXIT{1000};
constexpr DWORD PIPE_BUFFER_BYTES = 64 * 1024;
// Exit code given to a child that is killed at its time limit.
constexpr UINT TIMEOUT_EXIT_CODE = 1;

std::atomic<unsigned long> pipe_counter{0};

// One end of a captured stream: the read side of a named pipe with its
// pending overlapped read.
struct Stream {
    UniqueHandle pipe;
    UniqueHandle event;
    OVERLAPPED overlapped{};
    char buffer[PIPE_BUFFER_BYTES];
    bool pending = false;
    bool open = false;
    std::string* sink = nullptr;

    // Starts reads until one stays pending; false when the stream ended.
    void read_on() {
        while (open && !pending) {
            ResetEvent(event.get());
            overlapped = OVERLAPPED{};
            overlapped.hEvent = event.get();
            DWORD got = 0;
            if (ReadFile(pipe.get(), buffer, sizeof buffer, &got, &overlapped) != 0) {
                // Completed at once; the event is set too, but the data is here.
                sink->append(buffer, got);
                continue;
            }
            if (GetLastError() == ERROR_IO_PENDING) {
                pending = true;
            } else {
                open = false;  // ERROR_BROKEN_PIPE: every writer has gone
            }
        }
    }

    // Collects a completed read.
    void complete() {
        DWORD got = 0;
        pending = false;
        if (GetOverlappedResult(pipe.get(), &overlapped, &got, FALSE) != 0) {
            sink->append(buffer, got);
        } else if (GetLastError() != ERROR_MORE_DATA) {
            open = false;
            return;
        } else {
            sink->append(buffer, got);
        }
        read_on();
    }

    // Stops a read still pending; the buffer must not go away before the
    // system has let go of it.
    void cancel() {
        if (pending) {
            CancelIoEx(pipe.get(), &overlapped);
            DWORD got = 0;
            if (GetOverlappedResult(pipe.get(), &overlapped, &got, TRUE) != 0) {
                sink->append(buffer, got);
            }
            pending = false;
        }
        open = false;
    }
};

// A pipe whose read end is ours (overlapped) and whose write end the child
// inherits.
bool make_pipe(Stream& stream, UniqueHandle& child_end, DWORD& error) {
    const std::wstring name = L"\\\\.\\pipe\\planwarte-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(pipe_counter.fetch_add(1));
    stream.pipe.reset(CreateNamedPipeW(name.c_str(),
                                       PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                           FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                       PIPE_BUFFER_BYTES, PIPE_BUFFER_BYTES, 0, nullptr));
    if (!stream.pipe.valid()) {
        error = GetLastError();
        return false;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    child_end.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!child_end.valid()) {
        error = GetLastError();
        return false;
    }
    stream.event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stream.event.valid()) {
        error = GetLastError();
        return false;
    }
    stream.open = true;
    return true;
}

bool has_folder_part(const std::string& program) {
    return program.find_first_of("\\/:") != std::string::npos;
}

bool is_file(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// DWORD milliseconds until the time point, never negative.
DWORD wait_until(Clock::time_point when) {
    const auto left = std::chrono::ceil<milliseconds>(when - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

}  // namespace

std::optional<fs::path> find_program(const std::string& program) {
    if (program.empty()) {
        return std::nullopt;
    }
    const fs::path name(to_wide(program));
    if (has_folder_part(program)) {
        return name;
    }
    // As CreateProcess does: a name without extension means the ".exe".
    std::vector<fs::path> names{name};
    if (!name.has_extension()) {
        names.push_back(fs::path(name).concat(L".exe"));
    }
    const std::string path = platform::environment_variable("PATH").value_or("");
    std::wstring_view rest;
    const std::wstring wide_path = to_wide(path);
    rest = wide_path;
    for (;;) {
        const std::size_t semicolon = rest.find(L';');
        std::wstring entry(rest.substr(0, semicolon));
        // PATH entries may be quoted when they hold a semicolon-free blank path.
        if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') {
            entry = entry.substr(1, entry.size() - 2);
        }
        const fs::path folder = entry.empty() ? fs::path(L".") : fs::path(entry);
        for (const fs::path& candidate_name : names) {
            fs::path candidate = folder / candidate_name;
            if (is_file(candidate)) {
                return candidate;
            }
        }
        if (semicolon == std::wstring_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(semicolon + 1);
    }
}

namespace {

// The program to start as an absolute path, or nullopt with `result.error`
// set when it cannot be found or the working folder is missing.
std::optional<fs::path> locate_program(const ProcessRequest& request, ProcessResult& result) {
    std::optional<fs::path> executable = find_program(request.program);
    if (!executable || (has_folder_part(request.program) && !is_file(*executable))) {
        result.error = detail::program_not_found_message(request.program);
        return std::nullopt;
    }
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

// The child's standard handles: the write ends of both pipes and NUL as input
// (invalid when NUL cannot be opened; the child then has no input at all).
struct ChildEnds {
    UniqueHandle output;
    UniqueHandle error;
    UniqueHandle input;
};

// Creates both pipes and opens the child's input; false with `result.error`
// set when a pipe cannot be made.
bool open_pipes(const ProcessRequest& request, Stream& output, Stream& error_output,
                ChildEnds& ends, ProcessResult& result) {
    DWORD setup_error = 0;
    if (!make_pipe(output, ends.output, setup_error) ||
        !make_pipe(error_output, ends.error, setup_error)) {
        result.error =
            detail::program_start_failed_message(request.program, error_text(setup_error));
        return false;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    ends.input.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return true;
}

// The attribute list that hands exactly the child's three ends to the child:
// other threads may start processes at the same time with inheritable handles
// of their own, and those must not leak into this child. The system keeps a
// pointer to `handles_` until the list is deleted, so the object stays put.
class InheritedHandles {
public:
    InheritedHandles() = default;
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles() {
        if (initialized_) {
            DeleteProcThreadAttributeList(list());
        }
    }

    // False with GetLastError() telling why when the list cannot be built.
    bool prepare(const ChildEnds& ends) {
        handles_[0] = ends.output.get();
        handles_[1] = ends.error.get();
        handles_[2] = ends.input.get();
        const DWORD count = ends.input.valid() ? 3 : 2;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        if (InitializeProcThreadAttributeList(list(), 1, 0, &size) == 0) {
            return false;
        }
        initialized_ = true;
        return UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                         count * sizeof(HANDLE), nullptr, nullptr) != 0;
    }

    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    HANDLE handles_[3] = {nullptr, nullptr, nullptr};
    std::vector<char> storage_;
    bool initialized_ = false;
};

// A started child: its process, the job it runs in and when it started.
struct Child {
    UniqueHandle process;
    UniqueHandle job;
    bool in_job = false;
    Clock::time_point started_at;

    // Ends the child at its time limit, through the job with whatever it
    // started; the child alone when it could not join a job.
    void kill() {
        if (!(in_job && TerminateJobObject(job.get(), TIMEOUT_EXIT_CODE) != 0)) {
            TerminateProcess(process.get(), TIMEOUT_EXIT_CODE);
        }
    }
};

// Starts the program with the given ends, suspended until it sits in its job,
// so that a time-out also reaches the children it starts at once. nullopt with
// `result.error` set when it cannot be started.
std::optional<Child> start_child(const ProcessRequest& request, const fs::path& executable,
                                 const ChildEnds& ends, ProcessResult& result) {
    InheritedHandles inherited;
    if (!inherited.prepare(ends)) {
        result.error =
            detail::program_start_failed_message(request.program, error_text(GetLastError()));
        return std::nullopt;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = ends.input.valid() ? ends.input.get() : nullptr;
    startup.StartupInfo.hStdOutput = ends.output.get();
    startup.StartupInfo.hStdError = ends.error.get();
    startup.lpAttributeList = inherited.list();

    std::wstring command_line = to_wide(detail::windows_command_line(request));
    const std::wstring application = executable.wstring();
    const std::wstring folder = request.working_directory.wstring();

    PROCESS_INFORMATION process{};
    const DWORD flags = static_cast<DWORD>(CREATE_NO_WINDOW) | CREATE_SUSPENDED |
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                       nullptr, folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo,
                       &process) == 0) {
        const DWORD error = GetLastError();
        result.error =
            error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                ? detail::program_not_found_message(request.program)
                : detail::program_start_failed_message(path_to_utf8(executable), error_text(error));
        return std::nullopt;
    }
    Child child;
    child.started_at = Clock::now();
    child.process.reset(process.hProcess);
    const UniqueHandle thread(process.hThread);
    // Where the child cannot join a job, only the child itself is killed.
    child.job.reset(CreateJobObjectW(nullptr, nullptr));
    child.in_job =
        child.job.valid() && AssignProcessToJobObject(child.job.get(), child.process.get()) != 0;
    ResumeThread(thread.get());
    result.started = true;
    return child;
}

// What one wait is for: the events of the streams with a read pending and,
// until it ended, the child.
struct WaitSet {
    HANDLE handles[3] = {nullptr, nullptr, nullptr};
    Stream* streams[3] = {nullptr, nullptr, nullptr};  // nullptr for the child
    DWORD count = 0;
};

WaitSet wait_set(Stream& output, Stream& error_output, const Child& child, bool exited) {
    WaitSet set;
    for (Stream* stream : {&output, &error_output}) {
        if (stream->pending) {
            set.streams[set.count] = stream;
            set.handles[set.count++] = stream->event.get();
        }
    }
    if (!exited) {
        set.handles[set.count++] = child.process.get();
    }
    return set;
}

// Reads both streams until both ended and the child has exited, killing the
// child when the deadline passes. Output that arrives after the child ended
// is read only until the drain time is over.
void capture(Child& child, Stream& output, Stream& error_output,
             std::optional<Clock::time_point> deadline, ProcessResult& result) {
    std::optional<Clock::time_point> drain_until;
    bool exited = false;
    output.read_on();
    error_output.read_on();
    const auto kill_at_time_limit = [&] {
        child.kill();
        result.timed_out = true;
        deadline.reset();
        WaitForSingleObject(child.process.get(), INFINITE);
        exited = true;
        drain_until = Clock::now() + DRAIN_AFTER_EXIT;
    };
    for (;;) {
        if (exited && !output.open && !error_output.open) {
            break;
        }
        // Checked before waiting too, so a child that never stops writing
        // cannot keep the time limit or the drain from ending.
        if (drain_until && Clock::now() >= *drain_until) {
            break;
        }
        if (!exited && deadline && Clock::now() >= *deadline) {
            kill_at_time_limit();
            continue;
        }
        WaitSet waits = wait_set(output, error_output, child, exited);
        DWORD wait = INFINITE;
        if (drain_until) {
            wait = wait_until(*drain_until);
        } else if (deadline && !exited) {
            wait = wait_until(*deadline);
        }
        if (waits.count == 0) {
            break;
        }
        const DWORD signalled = WaitForMultipleObjects(waits.count, waits.handles, FALSE, wait);
        if (signalled == WAIT_TIMEOUT) {
            if (drain_until) {
                break;
            }
            kill_at_time_limit();
            continue;
        }
        if (signalled < WAIT_OBJECT_0 || signalled >= WAIT_OBJECT_0 + waits.count) {
            break;  // the wait itself failed: keep what was read
        }
        const DWORD index = signalled - WAIT_OBJECT_0;
        if (waits.streams[index] != nullptr) {
            waits.streams[index]->complete();
        } else {
            exited = true;
            drain_until = Clock::now() + DRAIN_AFTER_EXIT;
        }
    }
    output.cancel();
    error_output.cancel();
}

}  // namespace

ProcessResult run_process(const ProcessRequest& request) {
    ProcessResult result;
    const std::optional<fs::path> executable = locate_program(request, result);
    if (!executable) {
        return result;
    }
    Stream output;
    Stream error_output;
    output.sink = &result.standard_output;
    error_output.sink = &result.standard_error;
    ChildEnds ends;
    if (!open_pipes(request, output, error_output, ends, result)) {
        return result;
    }
    std::optional<Child> child = start_child(request, *executable, ends, result);
    if (!child) {
        return result;
    }
    // Our copies of the child's ends must go, or the pipes never end.
    ends = ChildEnds{};

    std::optional<Clock::time_point> deadline;
    if (request.timeout) {
        deadline = child->started_at + *request.timeout;
    }
    capture(*child, output, error_output, deadline, result);

    WaitForSingleObject(child->process.get(), INFINITE);
    DWORD exit_code = 0;
    if (GetExitCodeProcess(child->process.get(), &exit_code) != 0) {
        result.exit_code = static_cast<int>(exit_code);
    }
    if (result.timed_out) {
        result.error = detail::timeout_message(request.program, *request.timeout);
    }
    return result;
}

}  // namespace planwarte::util
