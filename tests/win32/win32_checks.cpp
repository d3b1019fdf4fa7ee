// Checks of the Win32 implementations, built with mingw-w64 and run under
// Wine (or on Windows). GoogleTest is not available for the cross build, so
// a small harness of its own runs the checks and reports every failure.
//
// The program is also its own child process: "planwarte_win32_checks child
// <mode> ..." echoes its arguments, floods its output streams, sleeps or
// starts a sleeping grandchild, so the process runner meets a real program;
// started through the elevation prompt it writes down what it received.

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "cli/console_main.hpp"
#include "planwarte/collectors/startup.hpp"
#include "planwarte/platform/platform.hpp"
#include "planwarte/platform/registry.hpp"
#include "planwarte/platform/win32/win32_text.hpp"
#include "planwarte/server/local_report_server.hpp"
#include "planwarte/task_changes/command_runner.hpp"
#include "planwarte/util/command_line.hpp"
#include "planwarte/util/files.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/powershell.hpp"
#include "planwarte/util/process.hpp"
#include "planwarte/util/shared_read.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace fs = std::filesystem;
using planwarte::platform::win32::to_utf8;
using planwarte::platform::win32::to_wide;
using planwarte::platform::win32::UniqueHandle;

namespace {

// ---------------------------------------------------------------- harness

int failures = 0;
std::string current_check;

void report_failure(const char* file, int line, const std::string& what) {
    ++failures;
    std::printf("  FEHLER %s:%d in %s: %s\n", file, line, current_check.c_str(), what.c_str());
}

template <typename A, typename B>
void check_equal(const A& actual, const B& expected, const char* expression, const char* file,
                 int line) {
    if (!(actual == expected)) {
        std::ostringstream text;
        text << expression << "\n    ist:  [" << actual << "]\n    soll: [" << expected << "]";
        report_failure(file, line, text.str());
    }
}

#define CHECK(condition)                                          \
    do {                                                          \
        if (!(condition)) report_failure(__FILE__, __LINE__, #condition); \
    } while (false)
#define CHECK_EQ(actual, expected) check_equal((actual), (expected), #actual, __FILE__, __LINE__)

// ---------------------------------------------------------------- helpers

fs::path self_path() { return planwarte::platform::executable_path(); }

// A fresh folder below the system's temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder() {
        static int counter = 0;
        path_ = fs::temp_directory_path() /
                (L"planwarte-win32-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++counter));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void write_bytes(HANDLE handle, const std::string& bytes) {
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void write_file(const fs::path& path, const std::string& bytes) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    write_bytes(file.get(), bytes);
}

planwarte::util::ProcessResult run_child(std::vector<std::string> arguments,
                                         std::optional<std::chrono::milliseconds> timeout = {}) {
    planwarte::util::ProcessRequest request;
    request.program = planwarte::util::path_to_utf8(self_path());
    request.arguments = {"child"};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.timeout = timeout;
    return planwarte::util::run_process(request);
}

// ---------------------------------------------------------------- child modes

const char* outcome_name(planwarte::platform::ElevatedOutcome outcome) {
    using planwarte::platform::ElevatedOutcome;
    switch (outcome) {
        case ElevatedOutcome::unavailable: return "unavailable";
        case ElevatedOutcome::not_started: return "not_started";
        case ElevatedOutcome::no_process: return "no_process";
        case ElevatedOutcome::ended: return "ended";
        case ElevatedOutcome::timed_out: return "timed_out";
        case ElevatedOutcome::wait_failed: return "wait_failed";
    }
    return "?";
}

// The elevation type of this process's token: "voll" (elevated), "begrenzt"
// (an administrator's filtered token), "Standard" (no split token, as for a
// plain user or with UAC off), or "unbekannt".
std::string token_elevation() {
    HANDLE raw = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw) == 0) {
        return "unbekannt";
    }
    const UniqueHandle token(raw);
    TOKEN_ELEVATION_TYPE type{};
    DWORD size = 0;
    if (GetTokenInformation(token.get(), TokenElevationType, &type, sizeof type, &size) == 0) {
        return "unbekannt";
    }
    switch (type) {
        case TokenElevationTypeFull: return "voll";
        case TokenElevationTypeLimited: return "begrenzt";
        case TokenElevationTypeDefault: return "Standard";
    }
    return "unbekannt";
}

int child_main(const std::vector<std::string>& arguments) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    const std::string mode = arguments.empty() ? "" : arguments[0];
    if (mode == "echo") {
        // One argument per line, framed so that empty ones show.
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            write_bytes(out, "<" + arguments[i] + ">\n");
        }
        return 0;
    }
    if (mode == "exit") {
        write_bytes(out, "Ausgabe");
        write_bytes(err, "Fehlertext");
        return std::stoi(arguments.at(1));
    }
    if (mode == "utf16") {
        // What schtasks.exe writes: UTF-16 with byte order mark, zero bytes
        // and all, on standard output.
        write_bytes(out, std::string("\xFF\xFE" "O\0K\0\r\0\n\0", 10));
        return 0;
    }
    if (mode == "flood") {
        // Far more than a pipe holds, on both streams in turns: a runner
        // that reads only one stream at a time deadlocks here.
        const std::size_t total = std::stoul(arguments.at(1));
        const std::string block(4096, 'x');
        const std::string error_block(4096, 'e');
        for (std::size_t sent = 0; sent < total; sent += block.size()) {
            write_bytes(out, block);
            write_bytes(err, error_block);
        }
        return 0;
    }
    if (mode == "sleep") {
        Sleep(static_cast<DWORD>(std::stoul(arguments.at(1))));
        return 0;
    }
    if (mode == "received") {
        // "received <file> <exit code> ...": writes its whole command line,
        // the arguments the runtime splits it into, its working folder, how
        // it was asked to show its window and its rights to <file>, then
        // ends with <exit code>. Started through the shell, it has no
        // output streams to tell anything on.
        std::string text = "Befehlszeile: " + to_utf8(GetCommandLineW()) + "\n";
        int count = 0;
        wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
        for (int i = 1; i < count; ++i) {
            text += "<" + to_utf8(wide[i]) + ">\n";
        }
        LocalFree(wide);
        text += "Ordner: " + planwarte::util::path_to_utf8(fs::current_path()) + "\n";
        STARTUPINFOW startup{};
        GetStartupInfoW(&startup);
        text += "Fenster: " +
                ((startup.dwFlags & STARTF_USESHOWWINDOW) != 0
                     ? std::to_string(startup.wShowWindow)
                     : std::string("ohne Angabe")) +
                "\n";
        text += "Rechte: " + token_elevation() + "\n";
        write_file(fs::path(to_wide(arguments.at(1))), text);
        return std::stoi(arguments.at(2));
    }
    if (mode == "limited") {
        // "limited <file> <leaf file>": started with a token without
        // administrator rights, asks for them for "received <leaf file> 0"
        // and writes its own rights and how the start went to <file>.
        const auto launch = planwarte::platform::launch_elevated(
            self_path(),
            planwarte::util::windows_command_line({"child", "received", arguments.at(2), "0"}),
            self_path().parent_path(), std::chrono::seconds(30));
        write_file(fs::path(to_wide(arguments.at(1))),
                   "Rechte: " + token_elevation() + "\nErgebnis: " + outcome_name(launch.outcome) +
                       "\n");
        return 0;
    }
    if (mode == "grandchild") {
        // Starts a long sleeper that inherits our output, writes its process
        // id into the given file, then sleeps itself.
        std::wstring command =
            L"\"" + self_path().wstring() + L"\" child sleep 60000";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(self_path().c_str(), command.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process) == 0) {
            return 3;
        }
        write_file(fs::path(to_wide(arguments.at(1))), std::to_string(process.dwProcessId));
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        Sleep(60000);
        return 0;
    }
    return 2;
}

// The face the console check runs through the executable's own entry
// (cli::console_main): it creates the folder given after --output, as the
// console tool does with its data folder, and answers in German on both
// streams.
int console_face(const std::vector<std::string>& arguments, std::ostream& out,
                 std::ostream& err) {
    if (arguments.size() != 3 || arguments[1] != "--output") {
        err << "Aufruf: konsole --output ORDNER\n";
        return 2;
    }
    out << "Argument: " << arguments[2] << "\n";
    err << "Hinweis: Größe geprüft – Übersicht für „Prüfung“\n";
    std::error_code error;
    fs::create_directories(planwarte::util::path_from_utf8(arguments[2]), error);
    if (error) {
        err << "Fehler: Ordner nicht angelegt (" << error.message() << ")\n";
        return 1;
    }
    out << "Datenordner angelegt: " << arguments[2] << "\n";
    return 0;
}

// A program planted under the name of a Windows tool in a folder of PATH:
// it leaves a mark beside itself when it is started.
int planted_main() {
    write_file(self_path().parent_path() / L"gestartet.txt", "gepflanzt");
    std::printf("GEPFLANZT\n");
    return 0;
}

bool is_planted_tool() {
    const std::wstring name = self_path().filename().wstring();
    return name == L"schtasks.exe" || name == L"powershell.exe" || name == L"wevtutil.exe";
}

// ---------------------------------------------------------------- checks

void check_process_arguments() {
    // Blanks, quotes, backslashes before quotes and at the end, empty texts
    // and non-ASCII must reach the child exactly as given.
    const std::vector<std::string> arguments = {
        "einfach",
        "mit Leerzeichen",
        "",
        "a\"b",
        "\"ganz in Anführung\"",
        R"(C:\Pfad\mit\Backslash\)",
        R"(C:\Pfad mit Blank\)",
        R"(a\\"b)",
        R"(\\server\share)",
        "Tab\tdrin",
        "Größe äöü ß €",
        "-File",
        "%PATH%",
    };
    std::vector<std::string> echo = {"echo"};
    echo.insert(echo.end(), arguments.begin(), arguments.end());
    const auto result = run_child(echo);
    CHECK(result.started);
    CHECK_EQ(result.error, std::string{});
    CHECK_EQ(result.exit_code, 0);
    std::string expected;
    for (const std::string& argument : arguments) {
        expected += "<" + argument + ">\n";
    }
    CHECK_EQ(result.standard_output, expected);
    CHECK_EQ(result.standard_error, std::string{});
}

void check_process_exit_code_and_streams() {
    const auto result = run_child({"exit", "7"});
    CHECK(result.started);
    CHECK(!result.timed_out);
    CHECK_EQ(result.exit_code, 7);
    CHECK_EQ(result.standard_output, std::string("Ausgabe"));
    CHECK_EQ(result.standard_error, std::string("Fehlertext"));
    CHECK_EQ(result.error, std::string{});
}

void check_process_floods_both_streams() {
    const std::size_t total = 4 * 1024 * 1024;
    const auto result = run_child({"flood", std::to_string(total)}, std::chrono::seconds(60));
    CHECK(result.started);
    CHECK(!result.timed_out);
    CHECK_EQ(result.exit_code, 0);
    CHECK_EQ(result.standard_output.size(), total);
    CHECK_EQ(result.standard_error.size(), total);
    CHECK(result.standard_output.find_first_not_of('x') == std::string::npos);
    CHECK(result.standard_error.find_first_not_of('e') == std::string::npos);
}

void check_process_timeout_kills_the_tree() {
    TempFolder folder;
    const fs::path pid_file = folder.path() / L"enkel.pid";
    const auto started = std::chrono::steady_clock::now();
    const auto result = run_child({"grandchild", planwarte::util::path_to_utf8(pid_file)},
                                  std::chrono::milliseconds(1500));
    const auto took = std::chrono::steady_clock::now() - started;
    CHECK(result.started);
    CHECK(result.timed_out);
    CHECK(result.exit_code != 0);
    CHECK(result.error.starts_with("Zeitüberschreitung nach 1,5 Sekunden: "));
    // Killed at the limit, not after the child's own minute of sleep.
    CHECK(took < std::chrono::seconds(20));

    // The grandchild was in the same job and must be gone too.
    std::string pid_text;
    for (int attempt = 0; attempt < 50 && pid_text.empty(); ++attempt) {
        if (auto bytes = planwarte::util::read_shared_bytes(pid_file)) {
            pid_text = *bytes;
        } else {
            Sleep(20);
        }
    }
    CHECK(!pid_text.empty());
    if (!pid_text.empty()) {
        const DWORD pid = static_cast<DWORD>(std::stoul(pid_text));
        UniqueHandle grandchild(OpenProcess(SYNCHRONIZE, FALSE, pid));
        // Either the process no longer exists or it has ended.
        CHECK(!grandchild.valid() || WaitForSingleObject(grandchild.get(), 5000) == WAIT_OBJECT_0);
    }
}

// The runner of the task changes on its Windows path: exact bytes of both
// streams, the time-out as ERROR_TIMEOUT (1460) and a program that cannot
// start as a launch error, never as a missing task.
void check_command_runner() {
    namespace tc = planwarte::task_changes;
    const std::string self = planwarte::util::path_to_utf8(self_path());
    tc::SubprocessCommandRunner runner;
    tc::CommandResult result = runner.run({self, "child", "exit", "7"});
    CHECK_EQ(result.returncode, 7);
    CHECK_EQ(result.stdout_bytes, std::string("Ausgabe"));
    CHECK_EQ(result.stderr_bytes, std::string("Fehlertext"));
    CHECK(!result.timed_out && !result.launch_error);

    result = runner.run({self, "child", "utf16"});
    CHECK_EQ(result.returncode, 0);
    CHECK_EQ(result.stdout_bytes.size(), std::size_t{10});
    CHECK_EQ(tc::decode_output(result.stdout_bytes), std::string("OK"));
    CHECK_EQ(tc::command_message(result), std::string("OK"));

    tc::SubprocessCommandRunner impatient(std::chrono::milliseconds(1500));
    result = impatient.run({self, "child", "sleep", "60000"});
    CHECK(result.timed_out);
    CHECK(!result.launch_error);
    CHECK_EQ(result.returncode, 1460);
    CHECK_EQ(result.stderr_bytes,
             std::string("Zeitueberschreitung beim Aufruf der Windows-Aufgabenplanung."));

    result = runner.run({"planwarte-gibt-es-nicht.exe", "/Query"});
    CHECK(result.launch_error);
    CHECK(!result.timed_out);
    CHECK_EQ(result.returncode, 1);
    CHECK_EQ(result.stderr_bytes, std::string("Programm nicht gefunden: planwarte-gibt-es-nicht.exe"));
}

void check_process_start_failures() {
    planwarte::util::ProcessRequest request;
    request.program = "planwarte-gibt-es-nicht.exe";
    auto result = planwarte::util::run_process(request);
    CHECK(!result.started);
    CHECK_EQ(result.exit_code, -1);
    CHECK_EQ(result.error, std::string("Programm nicht gefunden: planwarte-gibt-es-nicht.exe"));

    request.program = R"(C:\nirgendwo\programm.exe)";
    result = planwarte::util::run_process(request);
    CHECK(!result.started);
    CHECK_EQ(result.error, std::string(R"(Programm nicht gefunden: C:\nirgendwo\programm.exe)"));

    request.program = planwarte::util::path_to_utf8(self_path());
    request.working_directory = R"(C:\nirgendwo\ordner)";
    result = planwarte::util::run_process(request);
    CHECK(!result.started);
    CHECK_EQ(result.error, std::string(R"(Arbeitsordner nicht gefunden: C:\nirgendwo\ordner)"));

    // A file that is no program.
    TempFolder folder;
    const fs::path fake = folder.path() / L"kein-programm.exe";
    write_file(fake, "Das ist kein Programm.");
    request.program = planwarte::util::path_to_utf8(fake);
    request.working_directory.clear();
    result = planwarte::util::run_process(request);
    CHECK(!result.started);
    CHECK(result.error.starts_with("Programm konnte nicht gestartet werden: "));
}

void check_program_found_on_path() {
    TempFolder folder;
    fs::copy_file(self_path(), folder.path() / L"planwarte-stellvertreter.exe");
    const std::wstring old_path = to_wide(planwarte::platform::environment_variable("PATH").value_or(""));
    SetEnvironmentVariableW(L"PATH", (folder.path().wstring() + L";" + old_path).c_str());

    const auto found = planwarte::util::find_program("planwarte-stellvertreter.exe");
    CHECK(found.has_value());
    if (found) {
        CHECK(fs::equivalent(*found, folder.path() / L"planwarte-stellvertreter.exe"));
    }
    // Without extension the ".exe" is implied, as for CreateProcess.
    planwarte::util::ProcessRequest request;
    request.program = "planwarte-stellvertreter";
    request.arguments = {"child", "echo", "über PATH"};
    const auto result = planwarte::util::run_process(request);
    CHECK(result.started);
    CHECK_EQ(result.error, std::string{});
    CHECK_EQ(result.standard_output, std::string("<über PATH>\n"));
    SetEnvironmentVariableW(L"PATH", old_path.c_str());
}

void check_shared_read() {
    TempFolder folder;
    const fs::path log = folder.path() / L"z-cron.log";
    // The writer holds the file open for writing, as Z-Cron does with its log.
    UniqueHandle writer(CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    CHECK(writer.valid());
    write_bytes(writer.get(), "01.05.2024 07:30:00 Start\r\n");
    auto bytes = planwarte::util::read_shared_bytes(log);
    CHECK(bytes.ok());
    if (bytes) {
        CHECK_EQ(*bytes, std::string("01.05.2024 07:30:00 Start\r\n"));
    }
    write_bytes(writer.get(), "Zweite Zeile mit \xfc\r\n");
    bytes = planwarte::util::read_shared_bytes(log);
    CHECK(bytes.ok());
    if (bytes) {
        CHECK_EQ(*bytes, std::string("01.05.2024 07:30:00 Start\r\nZweite Zeile mit \xfc\r\n"));
    }
    // The same bytes piece by piece, while the writer still holds the file.
    {
        auto pieces = planwarte::util::SharedFileReader::open(log);
        CHECK(pieces.ok());
        if (pieces) {
            CHECK_EQ(pieces->size_hint(), std::uint64_t{47});
            std::string read;
            char buffer[5];
            for (;;) {
                const auto got = pieces->read(buffer, sizeof buffer);
                CHECK(got.ok());
                if (!got || *got == 0) break;
                read.append(buffer, *got);
            }
            CHECK_EQ(read, std::string("01.05.2024 07:30:00 Start\r\nZweite Zeile mit \xfc\r\n"));
        }
    }
    // Our open must not keep the writer from deleting or renaming the file
    // while we read; after the read the file is free again in any case.
    writer.reset();

    // A writer that allows no sharing at all locks every reader out.
    UniqueHandle exclusive(CreateFileW(log.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    CHECK(exclusive.valid());
    bytes = planwarte::util::read_shared_bytes(log);
    CHECK(!bytes.ok());
    if (!bytes) {
        CHECK_EQ(bytes.error().code, static_cast<int>(ERROR_SHARING_VIOLATION));
        CHECK_EQ(bytes.error().message, "Datei kann nicht gemeinsam gelesen werden: " +
                                            planwarte::util::path_to_utf8(log));
    }
    exclusive.reset();

    const fs::path missing = folder.path() / L"fehlt.log";
    bytes = planwarte::util::read_shared_bytes(missing);
    CHECK(!bytes.ok());
    if (!bytes) {
        CHECK_EQ(bytes.error().code, static_cast<int>(ERROR_FILE_NOT_FOUND));
        CHECK_EQ(bytes.error().message, "Datei kann nicht gemeinsam gelesen werden: " +
                                            planwarte::util::path_to_utf8(missing));
    }

    const auto no_pieces = planwarte::util::SharedFileReader::open(missing);
    CHECK(!no_pieces.ok());
    if (!no_pieces) {
        CHECK_EQ(no_pieces.error().code, static_cast<int>(ERROR_FILE_NOT_FOUND));
        CHECK_EQ(no_pieces.error().message, "Datei kann nicht gemeinsam gelesen werden: " +
                                                planwarte::util::path_to_utf8(missing));
    }

    const fs::path empty = folder.path() / L"leer.log";
    write_file(empty, "");
    bytes = planwarte::util::read_shared_bytes(empty);
    CHECK(bytes.ok() && bytes->empty());
}

// The Run keys as the startup collector reads them, written here first.
void set_run_value(HKEY root, REGSAM view, const wchar_t* name, const std::string& command) {
    HKEY key = nullptr;
    const LONG status = RegCreateKeyExW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                        0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key,
                                        nullptr);
    CHECK_EQ(status, ERROR_SUCCESS);
    if (status != ERROR_SUCCESS) {
        return;
    }
    const std::wstring data = to_wide(command);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void delete_run_value(HKEY root, REGSAM view, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                      KEY_SET_VALUE | view, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
}

bool has_value(const std::vector<planwarte::platform::RegistryValue>& values,
               const std::string& name, const std::string& data) {
    for (const auto& value : values) {
        if (value.name == name && value.data == data) {
            return true;
        }
    }
    return false;
}

void check_registry_run_keys() {
    using planwarte::platform::RegistryRoot;
    using planwarte::platform::RegistryView;
    set_run_value(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"Planwarte Prüfung Benutzer",
                  R"("C:\Programme\Prüfung\benutzer.exe" /still)");
    set_run_value(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"Planwarte Prüfung 64",
                  R"(C:\Programme\pruefung64.exe)");
    set_run_value(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"Planwarte Prüfung 32",
                  R"(C:\Programme (x86)\pruefung32.exe)");

    const std::string key = R"(Software\Microsoft\Windows\CurrentVersion\Run)";
    const auto machine64 =
        planwarte::platform::read_registry_values(RegistryRoot::LocalMachine, key, RegistryView::Bits64);
    const auto machine32 =
        planwarte::platform::read_registry_values(RegistryRoot::LocalMachine, key, RegistryView::Bits32);
    CHECK(machine64.ok() && machine32.ok());
    if (machine64 && machine32) {
        // The 32-bit view of HKLM\Software is a separate key.
        CHECK(has_value(*machine64, "Planwarte Prüfung 64", R"(C:\Programme\pruefung64.exe)"));
        CHECK(!has_value(*machine64, "Planwarte Prüfung 32", R"(C:\Programme (x86)\pruefung32.exe)"));
        CHECK(has_value(*machine32, "Planwarte Prüfung 32", R"(C:\Programme (x86)\pruefung32.exe)"));
        CHECK(!has_value(*machine32, "Planwarte Prüfung 64", R"(C:\Programme\pruefung64.exe)"));
    }
    const auto missing = planwarte::platform::read_registry_values(
        RegistryRoot::CurrentUser, R"(Software\Planwarte\GibtEsNicht)", RegistryView::Bits64);
    CHECK(!missing.ok());

    // Through the collector: the user's value appears once although both
    // views show it, with the location text of the later (32-bit) reading.
    TempFolder user_folder;
    TempFolder common_folder;
    write_file(user_folder.path() / L"Notizen.lnk", "");
    write_file(user_folder.path() / L"desktop.ini", "");
    const auto result = planwarte::collectors::collect_startup(
        {}, planwarte::platform::default_registry_reader(),
        {user_folder.path(), common_folder.path()});
    std::vector<std::string> ours;
    for (const auto& task : result.tasks) {
        if (task.name.starts_with("Planwarte Prüfung") || task.path.ends_with("ordner")) {
            ours.push_back(task.path + " | " + task.name + " | " + task.action);
        }
    }
    std::string listed;
    for (const std::string& line : ours) {
        listed += line + "\n";
    }
    const std::string expected =
        "HKCU Run (32 Bit) | Planwarte Prüfung Benutzer | \"C:\\Programme\\Prüfung\\benutzer.exe\" /still\n"
        "HKLM Run (64 Bit) | Planwarte Prüfung 64 | C:\\Programme\\pruefung64.exe\n"
        "HKLM Run (32 Bit) | Planwarte Prüfung 32 | C:\\Programme (x86)\\pruefung32.exe\n"
        "Benutzer-Autostartordner | Notizen | " +
        planwarte::util::path_to_utf8(user_folder.path() / L"Notizen.lnk") + "\n";
    CHECK_EQ(listed, expected);
    CHECK(!result.messages.empty() &&
          result.messages.back().message ==
              std::to_string(result.tasks.size()) + " Einträge aus Registry und Autostartordnern gelesen.");

    delete_run_value(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"Planwarte Prüfung Benutzer");
    delete_run_value(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"Planwarte Prüfung 64");
    delete_run_value(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"Planwarte Prüfung 32");
}

void check_text_decoding() {
    // Windows-1252 comes before the ANSI code page, whatever that is.
    CHECK_EQ(planwarte::util::decode_text("Gr\xfc\xdf" "e aus K\xf6ln"), std::string("Grüße aus Köln"));
    CHECK_EQ(planwarte::util::decode_text("\xef\xbb\xbf" "Gr\xc3\xbc\xc3\x9f" "e"), std::string("Grüße"));

    const UINT code_page = GetACP();
    std::printf("  ANSI-Codepage: %u\n", code_page);
    struct Case {
        UINT code_page;
        std::string bytes;
        std::string text;
    };
    // Bytes that Windows-1252 cannot read (0x81 and 0x90 are undefined
    // there) reach the ANSI step in decode_text.
    const std::vector<Case> cases = {
        {1252, "\xe4\xf6\xfc\xdf \x80", "äöüß €"},
        {1251, "\xcf\xf0\xe8\xe2\xe5\xf2 \x81", "Привет Ѓ"},
        {932, "\x93\xfa\x96\x7b\x90\x6c", "日本人"},
    };
    bool known = false;
    for (const Case& c : cases) {
        if (c.code_page != code_page) {
            continue;
        }
        known = true;
        const auto decoded = planwarte::platform::decode_ansi_code_page(c.bytes);
        CHECK(decoded.has_value());
        if (decoded) {
            CHECK_EQ(*decoded, c.text);
        }
        if (code_page != 1252) {
            CHECK_EQ(planwarte::util::decode_text(c.bytes), c.text);
        }
    }
    CHECK(known);
    if (code_page == 932) {
        // A lead byte without its trail byte is no text in this code page.
        CHECK(!planwarte::platform::decode_ansi_code_page("\x93").has_value());
    }
    CHECK_EQ(planwarte::platform::decode_ansi_code_page("").value_or("x"), std::string{});
}

void check_platform_basics() {
    CHECK(planwarte::platform::is_windows());
    CHECK(self_path().filename() == L"planwarte_win32_checks.exe");

    SetEnvironmentVariableW(L"PLANWARTE_PRÜFWERT", L"Wert mit ä");
    CHECK_EQ(planwarte::platform::environment_variable("PLANWARTE_PRÜFWERT").value_or("<fehlt>"),
             std::string("Wert mit ä"));
    SetEnvironmentVariableW(L"PLANWARTE_PRÜFWERT", nullptr);
    CHECK(!planwarte::platform::environment_variable("PLANWARTE_PRÜFWERT").has_value());

    // Windows paths stay as they are on Windows.
    CHECK(planwarte::util::windows_path(R"(C:\ProgramData\Z-Manufaktur\Z-Cron)") ==
          fs::path(LR"(C:\ProgramData\Z-Manufaktur\Z-Cron)"));

    // The run script sets TZ=Europe/Berlin for Wine: summer and winter time.
    using namespace std::chrono;
    const auto summer = sys_days{year{2024} / July / 1} + hours{12};
    const auto winter = sys_days{year{2024} / January / 15} + hours{12};
    CHECK_EQ(planwarte::platform::local_utc_offset_seconds(summer), 7200);
    CHECK_EQ(planwarte::platform::local_utc_offset_seconds(winter), 3600);

    // The processors the process may use: all it has, then only the one it
    // is pinned to.
    DWORD_PTR own = 0;
    DWORD_PTR system = 0;
    CHECK(GetProcessAffinityMask(GetCurrentProcess(), &own, &system) != 0);
    unsigned count = 0;
    for (DWORD_PTR rest = own; rest != 0; rest &= rest - 1) ++count;
    CHECK_EQ(planwarte::platform::usable_processors(), count);
    const DWORD_PTR lowest = own & (~own + 1);
    if (SetProcessAffinityMask(GetCurrentProcess(), lowest) != 0) {
        CHECK_EQ(planwarte::platform::usable_processors(), 1U);
        SetProcessAffinityMask(GetCurrentProcess(), own);
    } else {
        std::printf("  Hinweis: Wine setzt hier keine Prozessor-Maske; geprüft ist die Zahl "
                    "aller.\n");
    }
}

// One request on a fresh connection; the whole answer as the server sent it.
std::string http_exchange(std::uint16_t port, const std::string& request) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, error);
    if (error) {
        return "keine Verbindung: " + error.message();
    }
    asio::write(socket, asio::buffer(request), error);
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    std::string answer;
    char chunk[4096];
    for (;;) {
        const std::size_t got = socket.read_some(asio::buffer(chunk), error);
        answer.append(chunk, got);
        if (error) {
            return answer;
        }
    }
}

std::string body_of(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

std::string read_all(const fs::path& path) {
    std::string bytes;
    if (std::FILE* file = _wfopen(path.c_str(), L"rb")) {
        char chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            bytes.append(chunk, got);
        }
        std::fclose(file);
    }
    return bytes;
}

void check_report_server() {
    // ASCII names only: Wine maps other characters in file names through the
    // host's locale, which the code page runs here leave unset.
    const fs::path data = fs::temp_directory_path() / L"Planwarte Pruefung Daten";
    fs::remove_all(data);
    fs::create_directories(data / L"website" / L"data");
    write_file(data / L"website" / L"index.html", "<!DOCTYPE html>Start");
    write_file(data / L"website" / L"data" / L"uebersicht.json", "[]");
    write_file(data / L"geheim.txt", "geheim");

    auto server = planwarte::server::serve(data / L"website");
    const std::uint16_t port = server->port();
    CHECK(port != 0);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

    const std::string page = http_exchange(port, "GET / HTTP/1.1\r\n" + host + "\r\n");
    CHECK(page.rfind("HTTP/1.1 200 OK\r\n", 0) == 0);
    CHECK_EQ(body_of(page), std::string("<!DOCTYPE html>Start"));
    CHECK(page.find("Referrer-Policy: no-referrer\r\n\r\n") != std::string::npos);
    CHECK_EQ(body_of(http_exchange(port, "GET /data/uebersicht.json HTTP/1.1\r\n" + host +
                                             "\r\n")),
             std::string("[]"));
    // Backslashes and drive letters are ways out of the folder on Windows.
    for (const std::string target : {"/..\\geheim.txt", "/%5c..%5cgeheim.txt", "/..%2fgeheim.txt",
                                     "/C:/Windows/win.ini", "/data/..\\..\\geheim.txt"}) {
        const std::string answer =
            http_exchange(port, "GET " + target + " HTTP/1.1\r\n" + host + "\r\n");
        CHECK(answer.rfind("HTTP/1.1 404", 0) == 0);
        CHECK(answer.find("geheim") == std::string::npos);
    }

    // Two saves: the second must replace both files that the first wrote.
    for (const std::string name : {"Früh", "Spät"}) {
        const std::string body = R"({"action": "save", "view": "tasks", "name": ")" + name +
                                 R"(", "state": {}})";
        const std::string answer = http_exchange(
            port, "POST /api/view-presets HTTP/1.1\r\n" + host +
                      "Content-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body);
        CHECK(answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0);
    }
    const std::string stored = read_all(data / L"view-presets.json");
    CHECK_EQ(stored, read_all(data / L"website" / L"data" / L"view-presets.json"));
    CHECK(stored.find("\"Früh\": {}") != std::string::npos);
    CHECK(stored.find("\"Spät\": {}") != std::string::npos);

    server->stop();
    CHECK(http_exchange(port, "GET / HTTP/1.1\r\n" + host + "\r\n").rfind("keine Verbindung", 0) ==
          0);
    server.reset();
    fs::remove_all(data);
}

// The atomic writes of settings and archive files: a reader that holds the
// target open (the C runtime opens files without FILE_SHARE_DELETE) makes
// MoveFileExW fail at first; the replacement waits for it, and two writers
// never share a temporary file.
std::string content_of(const fs::path& file) {
    const auto bytes = planwarte::util::read_file(file);
    return bytes.ok() ? *bytes : std::string();
}

void check_atomic_replace() {
    TempFolder folder;
    const fs::path target = folder.path() / L"Einstellungen.json";
    CHECK(planwarte::util::write_file_atomic(target, "alt").ok());
    CHECK(planwarte::util::write_file_atomic(target, "neu").ok());
    CHECK_EQ(content_of(target), std::string("neu"));

    UniqueHandle reader(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    CHECK(reader.valid());
    std::thread release([&reader] {
        Sleep(300);
        reader.reset();
    });
    const auto replaced = planwarte::util::write_file_atomic(target, "nach dem Leser");
    release.join();
    CHECK(replaced.ok());
    CHECK_EQ(content_of(target), std::string("nach dem Leser"));

    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        (void)entry;
        ++files;
    }
    CHECK_EQ(files, std::size_t{1});

    // A damaged file is kept under a name without colons.
    const auto kept = planwarte::util::keep_damaged_file(
        target, *planwarte::util::make_datetime(2026, 12, 15, 21, 30, 5));
    CHECK(kept.ok());
    if (kept.ok()) {
        CHECK_EQ(planwarte::util::path_to_utf8(kept->filename()),
                 std::string("Einstellungen.json.beschaedigt-2026-12-15T21-30-05"));
        CHECK_EQ(content_of(*kept), std::string("nach dem Leser"));
    }
    CHECK(planwarte::platform::process_is_running(planwarte::platform::current_process_id()));
}

// Sends the bytes without ending the sending side and returns what the server
// sends until it closes the connection; "(offen)" at the end when it has not
// closed it within 20 seconds.
std::string exchange_open(boost::asio::ip::tcp::socket& socket, const std::string& bytes) {
    namespace asio = boost::asio;
    const DWORD guard_ms = 20000;
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO,
               reinterpret_cast<const char*>(&guard_ms), sizeof guard_ms);
    boost::system::error_code error;
    asio::write(socket, asio::buffer(bytes), error);
    std::string answer;
    char chunk[4096];
    for (;;) {
        const std::size_t got = socket.read_some(asio::buffer(chunk), error);
        answer.append(chunk, got);
        if (error == asio::error::timed_out) {
            return answer + "(offen)";
        }
        if (error) {
            return answer;
        }
    }
}

// The limits of the server on Windows sockets: a half-sent request runs out
// of time with 408, a silent kept-alive connection is closed, a full server
// ends the longest waiting connection for a new client, foreign host names
// and unknown transfer codings are refused.
void check_report_server_limits() {
    namespace asio = boost::asio;
    const fs::path data = fs::temp_directory_path() / L"Planwarte Pruefung Grenzen";
    fs::remove_all(data);
    fs::create_directories(data / L"website");
    write_file(data / L"website" / L"index.html", "<!DOCTYPE html>Start");
    planwarte::server::ServerLimits limits;
    limits.head_timeout = std::chrono::milliseconds(300);
    limits.idle_timeout = std::chrono::milliseconds(300);
    limits.transfer_timeout = std::chrono::milliseconds(300);
    limits.max_connections = 2;
    auto server = planwarte::server::serve(data / L"website", 0, limits);
    const std::uint16_t port = server->port();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    asio::io_context io;

    asio::ip::tcp::socket slow(io);
    slow.connect(endpoint);
    const std::string late = exchange_open(slow, "GET / HTTP/1.1\r\n" + host);
    CHECK(late.rfind("HTTP/1.1 408 Request Timeout\r\n", 0) == 0);
    CHECK(late.find("(offen)") == std::string::npos);

    asio::ip::tcp::socket kept(io);
    kept.connect(endpoint);
    const std::string idle = exchange_open(kept, "GET / HTTP/1.1\r\n" + host + "\r\n");
    CHECK(idle.rfind("HTTP/1.1 200 OK\r\n", 0) == 0);
    CHECK(body_of(idle) == "<!DOCTYPE html>Start");
    CHECK(idle.find("(offen)") == std::string::npos);

    CHECK(http_exchange(port, "GET / HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) +
                                  "\r\n\r\n")
              .rfind("HTTP/1.1 403", 0) == 0);
    CHECK(http_exchange(port, "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n")
              .rfind("HTTP/1.1 400", 0) == 0);
    CHECK(http_exchange(port, "GET / HTTP/1.1\r\n" + host + "X-A: b\r\n c\r\n\r\n")
              .rfind("HTTP/1.1 400", 0) == 0);

    // Both places held by half-sent requests; a further client still gets in.
    server->stop();
    limits.head_timeout = std::chrono::seconds(120);
    server = planwarte::server::serve(data / L"website", 0, limits);
    const std::uint16_t second_port = server->port();
    std::vector<asio::ip::tcp::socket> holders;
    for (int i = 0; i < 2; ++i) {
        holders.emplace_back(io);
        holders.back().connect({asio::ip::make_address_v4("127.0.0.1"), second_port});
        asio::write(holders.back(), asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.")));
    }
    asio::ip::tcp::socket ordinary(io);
    ordinary.connect({asio::ip::make_address_v4("127.0.0.1"), second_port});
    const std::string served = exchange_open(
        ordinary, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(second_port) +
                      "\r\nConnection: close\r\n\r\n");
    CHECK(served.rfind("HTTP/1.1 200 OK\r\n", 0) == 0);
    CHECK(served.find("(offen)") == std::string::npos);

    server->stop();
    server.reset();
    fs::remove_all(data);
}

std::wstring system_folder() {
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return std::wstring(buffer, length);
}

void check_system_programs() {
    // The Windows tools come from the system folder, other names from PATH.
    const std::wstring system = system_folder();
    CHECK(!system.empty());
    struct Case {
        const char* name;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {"schtasks.exe", system + L"\\schtasks.exe"},
        {"SchTasks.EXE", system + L"\\schtasks.exe"},
        {"wevtutil.exe", system + L"\\wevtutil.exe"},
        {"powershell.exe", system + L"\\WindowsPowerShell\\v1.0\\powershell.exe"},
        {"planwarte-stellvertreter.exe", L"planwarte-stellvertreter.exe"},
        {"C:\\Tools\\schtasks.exe", L"C:\\Tools\\schtasks.exe"},
    };
    for (const Case& c : cases) {
        CHECK_EQ(planwarte::platform::system_program(c.name), to_utf8(c.expected));
    }

    // Programs of those names planted in a folder that leads PATH are never
    // started: not by the task command runner, not by the PowerShell runner.
    TempFolder folder;
    for (const wchar_t* tool : {L"schtasks.exe", L"powershell.exe", L"wevtutil.exe"}) {
        fs::copy_file(self_path(), folder.path() / tool);
    }
    const std::wstring old_path =
        to_wide(planwarte::platform::environment_variable("PATH").value_or(""));
    SetEnvironmentVariableW(L"PATH", (folder.path().wstring() + L";" + old_path).c_str());

    planwarte::task_changes::SubprocessCommandRunner runner(std::chrono::seconds(30));
    const auto schtasks = runner.run({"schtasks.exe", "/Query", "/TN", "\\Planwarte-Prüfung"});
    CHECK(schtasks.stdout_bytes.find("GEPFLANZT") == std::string::npos);
    const auto powershell = planwarte::util::run_powershell(folder.path() / L"fehlt.ps1", {}, 30.0);
    if (!powershell.ok()) {
        CHECK(powershell.error().message.find("GEPFLANZT") == std::string::npos);
    }
    CHECK(!fs::exists(folder.path() / L"gestartet.txt"));
    SetEnvironmentVariableW(L"PATH", old_path.c_str());
}

void check_oem_code_page() {
    // PowerShell's own errors arrive in the OEM code page; 850 on a German
    // Windows, here whatever Wine's locale gives.
    const UINT code_page = GetOEMCP();
    std::printf("  OEM-Codepage: %u\n", code_page);
    struct Case {
        UINT code_page;
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {850, "Ausf\x81hrungsrichtlinie \x84\x94\xE1 \xB5", "Ausführungsrichtlinie äöß Á"},
        {437, "Ausf\x81hrungsrichtlinie \x84\x94\xE1", "Ausführungsrichtlinie äöß"},
        {866, "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"},
        {932, "\x93\xfa\x96\x7b\x90\x6c", "日本人"},
    };
    bool known = false;
    for (const Case& c : cases) {
        if (c.code_page != code_page) {
            continue;
        }
        known = true;
        const auto decoded = planwarte::platform::decode_oem_code_page(c.bytes);
        CHECK(decoded.has_value());
        if (decoded) {
            CHECK_EQ(*decoded, c.text);
        }
        CHECK_EQ(planwarte::util::decode_console_text(c.bytes), c.text);
    }
    CHECK(known);
    // What the scripts write themselves is UTF-8 and stays so.
    CHECK_EQ(planwarte::util::decode_console_text("Gr\xC3\xB6\xC3\x9F" "e"), std::string("Größe"));
}

void check_console_arguments() {
    // A folder name that no ANSI code page holds whole: the narrow argv of
    // main would turn parts of it into "?".
    TempFolder folder;
    const fs::path target = folder.path() / L"Daten" / L"Prüfung Привет 日本";
    planwarte::util::ProcessRequest request;
    request.program = planwarte::util::path_to_utf8(self_path());
    request.arguments = {"konsole", "--output", planwarte::util::path_to_utf8(target)};
    request.timeout = std::chrono::seconds(30);
    auto result = planwarte::util::run_process(request);
    CHECK(result.started);
    std::erase(result.standard_output, '\r');
    std::erase(result.standard_error, '\r');
    const std::string argument_line = "Argument: " + planwarte::util::path_to_utf8(target) + "\n";
    CHECK_EQ(result.standard_output.substr(0, argument_line.size()), argument_line);
    const std::string note = "Hinweis: Größe geprüft – Übersicht für „Prüfung“\n";
    CHECK_EQ(result.standard_error.substr(0, note.size()), note);

    // Wine maps names to the Unix locale's character set; without a UTF-8
    // locale installed it cannot create such a folder at all, for anyone.
    const bool names_work =
        CreateDirectoryW((folder.path() / L"Prüfung Привет 日本 Probe").c_str(), nullptr) != 0;
    if (names_work) {
        CHECK_EQ(result.exit_code, 0);
        CHECK(fs::is_directory(target));
        CHECK_EQ(result.standard_output,
                 argument_line + "Datenordner angelegt: " + planwarte::util::path_to_utf8(target) +
                     "\n");
        CHECK_EQ(result.standard_error, note);
    } else {
        std::printf("  Hinweis: Wine legt hier keine Namen außerhalb von ASCII an (keine "
                    "UTF-8-Locale); geprüft sind die Argumente und die Ausgabe.\n");
    }

    // The same through the platform call itself, in this process.
    const std::vector<std::string> own = planwarte::platform::program_arguments(0, nullptr);
    CHECK(own.empty());
}

// The value after "<label>: " in the lines of a child's report file.
std::string report_value(const fs::path& file, const std::string& label) {
    const auto bytes = planwarte::util::read_file(file);
    std::istringstream stream(bytes.value_or(""));
    for (std::string line; std::getline(stream, line);) {
        if (line.starts_with(label + ": ")) return line.substr(label.size() + 2);
    }
    return {};
}

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What "runas" does for a program without administrator rights, as the
// report server runs on Windows: a child started with the limited half of
// our token asks for rights for a grandchild. Windows gives the grandchild a
// full token; Wine's shell (8.0) starts it like "open", with the limited
// token it was asked from, which is said here rather than failed.
void check_runas_from_limited_token(const fs::path& folder) {
    HANDLE raw = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw) == 0) {
        report_failure(__FILE__, __LINE__, "OpenProcessToken");
        return;
    }
    const UniqueHandle own(raw);
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    if (token_elevation() != "voll" ||
        GetTokenInformation(own.get(), TokenLinkedToken, &linked, sizeof linked, &size) == 0) {
        std::printf("  Hinweis: diese Prüfung läuft mit Rechten \"%s\" ohne begrenzten Zwilling; "
                    "runas aus einem begrenzten Prozess bleibt ungeprüft.\n",
                    token_elevation().c_str());
        return;
    }
    const UniqueHandle limited(linked.LinkedToken);
    const fs::path middle_report = folder / L"begrenzt.txt";
    const fs::path leaf_report = folder / L"angehoben.txt";
    std::wstring command = L"\"" + self_path().wstring() + L"\" " +
                           to_wide(planwarte::util::windows_command_line(
                               {"child", "limited", planwarte::util::path_to_utf8(middle_report),
                                planwarte::util::path_to_utf8(leaf_report)}));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessAsUserW(limited.get(), self_path().c_str(), command.data(),
                                              nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                              nullptr, &startup, &process);
    if (started == 0) {
        std::printf("  Hinweis: kein Prozess mit begrenztem Token startbar (Fehler %lu).\n",
                    GetLastError());
        return;
    }
    const UniqueHandle middle(process.hProcess);
    CloseHandle(process.hThread);
    CHECK_EQ(WaitForSingleObject(middle.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    CHECK_EQ(report_value(middle_report, "Rechte"), std::string("begrenzt"));
    CHECK_EQ(report_value(middle_report, "Ergebnis"), std::string("ended"));
    const std::string leaf = report_value(leaf_report, "Rechte");
    if (under_wine()) {
        CHECK(!leaf.empty());
        std::printf("  Hinweis: \"runas\" unter Wine: aus einem Prozess mit Rechten \"begrenzt\" "
                    "startet das Kind mit Rechten \"%s\" (%s).\n",
                    leaf.c_str(), leaf == "voll" ? "angehoben" : "nicht angehoben, wie mit \"open\"");
    } else {
        CHECK_EQ(leaf, std::string("voll"));
    }
}

// The elevated start of the task change worker: a real program through the
// shell's "runas" verb, its arguments exactly as given after the argument
// text was put together, its exit code, a time-out that leaves the program
// running, and a program that does not exist. On Windows itself this asks
// for consent unless the checks already run as administrator.
void check_elevated_launch() {
    using planwarte::platform::ElevatedOutcome;
    namespace util = planwarte::util;
    TempFolder folder;
    const fs::path report = folder.path() / L"empfangen.txt";
    const std::vector<std::string> given = {
        "einfach",
        "mit Leerzeichen",
        "",
        "a\"b",
        "\"ganz in Anführung\"",
        R"(C:\Pfad\mit\Backslash\)",
        R"(C:\Pfad mit Blank\)",
        R"(a\\"b)",
        R"(\\server\share)",
        "Tab\tdrin",
        "Prüfung 日本",
        "Größe äöü ß €",
        "",
    };
    std::vector<std::string> arguments = {"child", "received", util::path_to_utf8(report), "23"};
    arguments.insert(arguments.end(), given.begin(), given.end());
    const std::string parameters = util::windows_command_line(arguments);
    auto launch = planwarte::platform::launch_elevated(self_path(), parameters, folder.path(),
                                                       std::chrono::seconds(60));
    CHECK_EQ(std::string(outcome_name(launch.outcome)), std::string("ended"));
    CHECK(launch.exit_code.has_value());
    CHECK_EQ(launch.exit_code.value_or(0), 23u);
    CHECK(launch.process_id != 0);

    const auto bytes = util::read_file(report);
    CHECK(bytes.ok());
    std::vector<std::string> lines;
    std::istringstream stream(bytes.value_or(""));
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    // The command line as the child got it ends with the argument text as
    // given, and splits back into exactly the given arguments, one by one.
    CHECK(!lines.empty() && lines[0].ends_with(" " + parameters));
    std::vector<std::string> received;
    std::string folder_line, window_line;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.starts_with("<") && line.ends_with(">")) {
            received.push_back(line.substr(1, line.size() - 2));
        } else if (line.starts_with("Ordner: ")) {
            folder_line = line.substr(8);
        } else if (line.starts_with("Fenster: ")) {
            window_line = line.substr(9);
        }
    }
    CHECK_EQ(received.size(), arguments.size());
    for (std::size_t i = 0; i < arguments.size() && i < received.size(); ++i) {
        CHECK_EQ(received[i], arguments[i]);
    }
    // Started in the given folder, with its window hidden.
    CHECK(!folder_line.empty() && fs::equivalent(util::path_from_utf8(folder_line), folder.path()));
    CHECK_EQ(window_line, std::to_string(SW_HIDE));
    check_runas_from_limited_token(folder.path());

    // A program that outlives the time-out is left running; stopped here
    // so that nothing stays behind.
    const auto started = std::chrono::steady_clock::now();
    launch = planwarte::platform::launch_elevated(self_path(), "child sleep 60000", folder.path(),
                                                  std::chrono::milliseconds(1500));
    CHECK(std::chrono::steady_clock::now() - started < std::chrono::seconds(20));
    CHECK_EQ(std::string(outcome_name(launch.outcome)), std::string("timed_out"));
    CHECK(!launch.exit_code.has_value());
    CHECK(launch.process_id != 0);
    if (launch.process_id != 0) {
        UniqueHandle sleeper(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                         static_cast<DWORD>(launch.process_id)));
        CHECK(sleeper.valid());
        if (sleeper.valid()) {
            CHECK_EQ(WaitForSingleObject(sleeper.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
            TerminateProcess(sleeper.get(), 1);
            CHECK_EQ(WaitForSingleObject(sleeper.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
        }
    }

    // A program that does not exist: no start, and the shell's reason.
    // Windows says the file or folder was not found (2 or 3); Wine without
    // a display has by then also failed to show its error box and says
    // ERROR_INVALID_WINDOW_HANDLE (1400).
    launch = planwarte::platform::launch_elevated(fs::path(LR"(C:\nirgendwo\programm.exe)"), "",
                                                  folder.path(), std::chrono::seconds(10));
    CHECK_EQ(std::string(outcome_name(launch.outcome)), std::string("not_started"));
    CHECK(launch.last_error != ERROR_SUCCESS);
    CHECK(launch.last_error != 1223);
    CHECK_EQ(launch.process_id, std::uint64_t{0});
    std::printf("  Hinweis: fehlendes Programm gab Fehler %u.\n",
                static_cast<unsigned>(launch.last_error));
}

struct Check {
    const char* name;
    void (*run)();
};

const Check CHECKS[] = {
    {"Prozess: Argumente nach Windows-Regeln", check_process_arguments},
    {"Prozess: Exit-Code und beide Ströme", check_process_exit_code_and_streams},
    {"Prozess: große Ausgabe auf beiden Strömen", check_process_floods_both_streams},
    {"Prozess: Zeitlimit beendet Kind und Enkel", check_process_timeout_kills_the_tree},
    {"Prozess: Startfehler", check_process_start_failures},
    {"Prozess: Suche über PATH", check_program_found_on_path},
    {"Aufgabenänderung: schtasks-Aufrufe", check_command_runner},
    {"Gemeinsames Lesen", check_shared_read},
    {"Registry: Run-Schlüssel beider Ansichten", check_registry_run_keys},
    {"Textdekodierung: Windows-1252 und ANSI", check_text_decoding},
    {"Plattform: Grundfunktionen", check_platform_basics},
    {"Webserver: Dateien und Einstellungen", check_report_server},
    {"Dateien: atomares Ersetzen trotz Leser", check_atomic_replace},
    {"Webserver: Zeitlimits, Verbindungsgrenze, fremde Hosts", check_report_server_limits},
    {"Windows-Programme aus dem Systemordner", check_system_programs},
    {"Textdekodierung: OEM-Codepage", check_oem_code_page},
    {"Konsole: breite Argumente und UTF-8", check_console_arguments},
    {"Administratorstart: runas, Argumente, Exit-Code, Zeitlimit", check_elevated_launch},
};

std::vector<std::string> wide_arguments() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(to_utf8(arguments[i]));
    }
    LocalFree(arguments);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (is_planted_tool()) {
        return planted_main();
    }
    const std::vector<std::string> arguments = wide_arguments();
    if (arguments.size() >= 2 && arguments[1] == "child") {
        return child_main({arguments.begin() + 2, arguments.end()});
    }
    if (arguments.size() >= 2 && arguments[1] == "konsole") {
        return planwarte::cli::console_main(argc, argv, console_face);
    }
    // Our own report goes out unconverted as UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    for (const Check& check : CHECKS) {
        current_check = check.name;
        const int before = failures;
        check.run();
        std::printf("[%s] %s\n", failures == before ? " OK " : "FEHL", check.name);
    }
    std::printf("%s: %d Fehler\n", failures == 0 ? "Alle Prüfungen bestanden" : "Prüfungen fehlgeschlagen",
                failures);
    return failures == 0 ? 0 : 1;
}
