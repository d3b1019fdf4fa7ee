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

ProcessResult run_process(const ProcessRequest& request) {
    ProcessResult result;
    std::optional<fs::path> executable = find_program(request.program);
    if (!executable || (has_folder_part(request.program) && !is_file(*executable))) {
        result.error = detail::program_not_found_message(request.program);
        return result;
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
            return result;
        }
    }

    Stream output;
    Stream error_output;
    output.sink = &result.standard_output;
    error_output.sink = &result.standard_error;
    UniqueHandle child_output;
    UniqueHandle child_error;
    DWORD setup_error = 0;
    if (!make_pipe(output, child_output, setup_error) ||
        !make_pipe(error_output, child_error, setup_error)) {
        result.error = detail::program_start_failed_message(request.program, error_text(setup_error));
        return result;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle child_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));

    // Only these three handles reach the child, even when other threads
    // start processes at the same time with their own inheritable handles.
    HANDLE inherited[3] = {child_output.get(), child_error.get(), child_input.get()};
    const DWORD inherited_count = child_input.valid() ? 3 : 2;
    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<char> attribute_storage(attribute_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) == 0 ||
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  inherited_count * sizeof(HANDLE), nullptr, nullptr) == 0) {
        result.error =
            detail::program_start_failed_message(request.program, error_text(GetLastError()));
        return result;
    }
    struct AttributeListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListGuard() { DeleteProcThreadAttributeList(list); }
    } attribute_guard{attributes};

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_input.valid() ? child_input.get() : nullptr;
    startup.StartupInfo.hStdOutput = child_output.get();
    startup.StartupInfo.hStdError = child_error.get();
    startup.lpAttributeList = attributes;

    std::wstring command_line = to_wide(detail::windows_command_line(request));
    const std::wstring application = executable->wstring();
    const std::wstring folder = request.working_directory.wstring();

    PROCESS_INFORMATION process{};
    const DWORD flags = static_cast<DWORD>(CREATE_NO_WINDOW) | CREATE_SUSPENDED |
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                       nullptr, folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo,
                       &process) == 0) {
        const DWORD error = GetLastError();
        result.error = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                           ? detail::program_not_found_message(request.program)
                           : detail::program_start_failed_message(path_to_utf8(*executable),
                                                                  error_text(error));
        return result;
    }
    const auto started_at = Clock::now();
    UniqueHandle process_handle(process.hProcess);
    UniqueHandle thread_handle(process.hThread);
    // A job lets the time-out end the child's own children too. Where the
    // child cannot join one, only the child itself is killed.
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    const bool in_job =
        job.valid() && AssignProcessToJobObject(job.get(), process_handle.get()) != 0;
    ResumeThread(thread_handle.get());
    result.started = true;

    // Our copies of the child's ends must go, or the pipes never end.
    child_output.reset();
    child_error.reset();
    child_input.reset();

    std::optional<Clock::time_point> deadline;
    if (request.timeout) {
        deadline = started_at + *request.timeout;
    }
    std::optional<Clock::time_point> drain_until;
    bool exited = false;
    output.read_on();
    error_output.read_on();
    const auto kill_at_time_limit = [&] {
        if (!(in_job && TerminateJobObject(job.get(), TIMEOUT_EXIT_CODE) != 0)) {
            TerminateProcess(process_handle.get(), TIMEOUT_EXIT_CODE);
        }
        result.timed_out = true;
        deadline.reset();
        WaitForSingleObject(process_handle.get(), INFINITE);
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
        HANDLE waits[3];
        Stream* streams[3] = {nullptr, nullptr, nullptr};
        DWORD count = 0;
        for (Stream* stream : {&output, &error_output}) {
            if (stream->pending) {
                streams[count] = stream;
                waits[count++] = stream->event.get();
            }
        }
        if (!exited) {
            waits[count++] = process_handle.get();
        }
        DWORD wait = INFINITE;
        if (drain_until) {
            wait = wait_until(*drain_until);
        } else if (deadline && !exited) {
            wait = wait_until(*deadline);
        }
        if (count == 0) {
            break;
        }
        const DWORD signalled = WaitForMultipleObjects(count, waits, FALSE, wait);
        if (signalled == WAIT_TIMEOUT) {
            if (drain_until) {
                break;
            }
            kill_at_time_limit();
            continue;
        }
        if (signalled < WAIT_OBJECT_0 || signalled >= WAIT_OBJECT_0 + count) {
            break;  // the wait itself failed: keep what was read
        }
        const DWORD index = signalled - WAIT_OBJECT_0;
        if (streams[index] != nullptr) {
            streams[index]->complete();
        } else {
            exited = true;
            drain_until = Clock::now() + DRAIN_AFTER_EXIT;
        }
    }
    output.cancel();
    error_output.cancel();

    WaitForSingleObject(process_handle.get(), INFINITE);
    DWORD exit_code = 0;
    if (GetExitCodeProcess(process_handle.get(), &exit_code) != 0) {
        result.exit_code = static_cast<int>(exit_code);
    }
    if (result.timed_out) {
        result.error = detail::timeout_message(request.program, *request.timeout);
    }
    return result;
}

}  // namespace planwarte::util
