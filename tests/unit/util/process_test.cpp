/*
 * Drives run_process with real shell scripts and compares the captured streams, exit code, error
 * text and elapsed time with what each script must produce. The fixture owns a temporary folder
 * whose bin subfolder leads PATH, so a test first installs a script there and then starts it by
 * its bare name. Scripts that leave helpers behind write the helper's pid to a file, which the
 * test reads once the call has returned. Time limits are paired with much longer sleeps, so a call
 * that waits for the wrong thing shows up in the elapsed time. The tests at the end start no
 * process and compare only generated text.
 */
#include "planwarte/util/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace planwarte::util {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::prepend_to_path;
using test_support::read_text_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_executable_script;
using test_support::write_text_file;

class RunProcessTest : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so PATH already names the folder when it
    // is created here.
    RunProcessTest() { fs::create_directories(bin_); }

    // A stand-in program in the folder that leads PATH.
    fs::path install(const std::string& name, const std::string& body) {
        const fs::path path = bin_ / name;
        // The shebang line lets the kernel start the file directly, and the body may span several
        // lines.
        write_executable_script(path, "#!/bin/sh\n" + body + "\n");
        return path;
    }

    // The default limit of ten seconds keeps a hanging script from blocking the whole test run.
    // Passing std::nullopt removes the limit altogether. The working directory stays at the
    // request's default, so tests that need another one build the request themselves.
    ProcessResult run(const std::string& program, std::vector<std::string> arguments = {},
                      std::optional<std::chrono::milliseconds> timeout = 10s) {
        ProcessRequest request;
        request.program = program;
        request.arguments = std::move(arguments);
        request.timeout = timeout;
        return run_process(request);
    }

    // The order of these three members matters: bin_ is built from temp_ and path_ from bin_.
    // Destruction runs in reverse, so path_ goes while the folder object still exists.
    TempDir temp_;
    fs::path bin_ = temp_ / "bin";
    ScopedEnv path_ = prepend_to_path(bin_);
};

// Whether a process still runs (a zombie waiting for its reaper counts as
// ended: it holds no pipes any more).
bool process_running(pid_t pid) {
    // The line has the form "4711 (sleep) S 1 ...", with the state letter after the program name
    // in parentheses.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (stat && std::getline(stat, line)) {
        // The program name may itself contain blanks and parentheses, so only the last ')'
        // reliably ends it. The state letter stands two characters further on, after one blank; a
        // line too short to hold it counts as ended.
        const auto paren = line.rfind(')');
        return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
    }
    // Reached when there is no readable stat entry, because the process is gone or the system has
    // no /proc. Signal 0 delivers nothing and only checks that the pid can be signalled; on this
    // path a zombie still counts as running.
    return ::kill(pid, 0) == 0;
}

// Polls because the processes in question are not children of the test, so it cannot wait for them
// with waitpid. The state is checked before the deadline, so a process that is already gone gives
// true even with a limit of zero.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (process_running(pid)) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST_F(RunProcessTest, FindsTheFirstExecutableFileOfThatNameOnPath) {
    // Earlier PATH entries hold a folder and a non-executable file of the same
    // name; both must be passed over.
    const fs::path with_folder = temp_ / "a";
    const fs::path with_plain_file = temp_ / "b";
    fs::create_directories(with_folder / "powershell.exe");
    // Were this file run after all, it would print "falsch", so the output check below also tells
    // which file was started.
    write_text_file(with_plain_file / "powershell.exe", "#!/bin/sh\necho falsch\n");
    const fs::path expected = install("powershell.exe", "echo richtig");
    // Replaces the fixture's PATH for this test, with the two decoys ahead of bin_. The system
    // folders stay at the end.
    const ScopedEnv path{"PATH", with_folder.string() + ":" + with_plain_file.string() + ":" +
                                     bin_.string() + ":/usr/bin:/bin"};

    EXPECT_EQ(find_program("powershell.exe"), expected);
    const ProcessResult result = run("powershell.exe");
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.standard_output, "richtig\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.error, "");
}

TEST_F(RunProcessTest, FindProgramKeepsPathsAndRejectsUnknownNames) {
    // A name with a slash is expected back as given, without a search along PATH; the test creates
    // no such file beforehand.
    EXPECT_EQ(find_program("./tools/x.sh"), fs::path{"./tools/x.sh"});
    EXPECT_EQ(find_program("planwarte-gibt-es-nicht"), std::nullopt);
    EXPECT_EQ(find_program(""), std::nullopt);
}

TEST_F(RunProcessTest, ArgumentsReachTheProgramUnchanged) {
    // The quoted "$@" yields exactly one word per argument, and the NUL after each makes the
    // boundaries visible: "a;b" and "*" arrive as a;b NUL * NUL, an empty argument as a lone NUL.
    // No argument can contain a NUL itself, so the separator is unambiguous.
    install("args", R"(for a in "$@"; do printf '%s\0' "$a"; done)");
    const std::vector<std::string> arguments = {"mit Leerzeichen",
                                                "\"doppelt\" und 'einfach'",
                                                "$HOME",
                                                "a;b",
                                                "*",
                                                "",
                                                "`echo x`",
                                                "Zeile\nUmbruch",
                                                "ä ö ü",
                                                "\\n",
                                                "--x=y|z>w"};
    const ProcessResult result = run("args", arguments);
    ASSERT_TRUE(result.started) << result.error;
    std::string expected;
    for (const std::string& argument : arguments) {
        expected += argument;
        // Appends the character, not the literal "\0", which would count as an empty C string and
        // add nothing.
        expected += '\0';
    }
    EXPECT_EQ(result.standard_output, expected);
}

TEST_F(RunProcessTest, CapturesManyMegabytesOnBothStreamsAtOnce) {
    // Both writers run at the same time; a reader that drains one stream
    // after the other would deadlock on a full pipe.
    install("flood",
            "head -c 8000000 /dev/zero | tr '\\0' a &\n"
            "head -c 8000000 /dev/zero | tr '\\0' b >&2\n"
            "wait");
    // The final wait in the script keeps the shell alive until both writers are done, so exit code
    // 0 comes after all 16 million bytes have been written. The larger limit leaves room for slow
    // machines.
    const ProcessResult result = run("flood", {}, 60s);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exit_code, 0);
    ASSERT_EQ(result.standard_output.size(), 8000000u);
    ASSERT_EQ(result.standard_error.size(), 8000000u);
    // With the size already checked, a count of 8000000 means that every byte is an 'a', so
    // nothing from the other stream got mixed in.
    EXPECT_EQ(std::count(result.standard_output.begin(), result.standard_output.end(), 'a'),
              8000000);
    EXPECT_EQ(std::count(result.standard_error.begin(), result.standard_error.end(), 'b'), 8000000);
}

TEST_F(RunProcessTest, ExitCodesPassThrough) {
    install("ende", R"(echo "raus $1"; echo "fehler $1" >&2; exit "$1")");
    // An exit status carries only eight bits on POSIX systems, so 0 and 255 are the two ends of
    // the range.
    for (const int code : {0, 1, 3, 42, 255}) {
        SCOPED_TRACE(code);
        const ProcessResult result = run("ende", {std::to_string(code)});
        ASSERT_TRUE(result.started) << result.error;
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, code);
        EXPECT_EQ(result.standard_output, "raus " + std::to_string(code) + "\n");
        EXPECT_EQ(result.standard_error, "fehler " + std::to_string(code) + "\n");
        // A program that ran and failed is no start failure, so the error text stays empty even
        // for a nonzero code.
        EXPECT_EQ(result.error, "");
    }
}

TEST_F(RunProcessTest, DeathBySignalGivesOneHundredTwentyEightPlusTheSignal) {
    // $$ is the pid of the shell itself, so the started process dies by the signal and leaves no
    // exit status of its own.
    install("selbstmord", "kill -TERM $$");
    const ProcessResult result = run("selbstmord");
    ASSERT_TRUE(result.started) << result.error;
    // SIGTERM is 15, which gives 143, the same value a shell reports in $?.
    EXPECT_EQ(result.exit_code, 128 + SIGTERM);
    EXPECT_FALSE(result.timed_out);
}

TEST_F(RunProcessTest, StandardInputIsEmpty) {
    // With an empty input, read meets the end of file at once and the else branch runs. An
    // inherited terminal would instead leave the script waiting until the time limit.
    install("leser", "if read line; then echo \"gelesen: $line\"; else echo leer; fi");
    const ProcessResult result = run("leser");
    EXPECT_EQ(result.standard_output, "leer\n");
}

TEST_F(RunProcessTest, RunsInTheRequestedWorkingDirectory) {
    // pwd -P prints the path with symbolic links resolved, so the expectation below has to go
    // through fs::canonical: the temporary folder may itself lie behind a link.
    install("wo", "pwd -P");
    const fs::path folder = temp_ / "arbeit ordner";
    fs::create_directories(folder);
    ProcessRequest request{"wo", {}, 10s, folder};
    const ProcessResult result = run_process(request);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.standard_output, fs::canonical(folder).string() + "\n");

    // Only the folder changes in the reused request. The program is still on PATH, so the failure
    // and its text must come from the missing folder.
    request.working_directory = temp_ / "fehlt";
    const ProcessResult missing = run_process(request);
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.error, "Arbeitsordner nicht gefunden: " + (temp_ / "fehlt").string());
}

TEST_F(RunProcessTest, StartFailuresAreResultsWithGermanText) {
    const fs::path plain = temp_ / "nicht-ausfuehrbar.sh";
    write_text_file(plain, "#!/bin/sh\necho nie\n");
    // Lacks the executable bit like the file above but lies on PATH. Started by bare name it
    // counts as not found, while the one above, given by its full path, gets as far as a failed
    // start.
    write_text_file(bin_ / "ohne-recht", "#!/bin/sh\necho nie\n");
    const fs::path garbage = temp_ / "kein-programm";
    // Without a "#!" line exec fails with ENOEXEC. Shells and execvp answer that by running the
    // file through /bin/sh; here the failure itself is expected to be reported.
    write_executable_script(garbage, "dies ist kein Programm\n");
    const std::string missing = (temp_ / "fehlt.sh").string();

    struct Case {
        std::string program;
        // Only the beginning is compared, because the text after the opening parenthesis is left
        // open here.
        std::string expected_error_start;
    };
    const Case cases[] = {
        {"planwarte-unbekannt.exe", "Programm nicht gefunden: planwarte-unbekannt.exe"},
        // Not executable, so PATH lookup passes it over.
        {"ohne-recht", "Programm nicht gefunden: ohne-recht"},
        {missing, "Programm nicht gefunden: " + missing},
        {plain.string(), "Programm konnte nicht gestartet werden: " + plain.string() + " ("},
        // Executable bit but no format the kernel knows: exec itself fails.
        {garbage.string(), "Programm konnte nicht gestartet werden: " + garbage.string() + " ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const ProcessResult result = run(c.program);
        EXPECT_FALSE(result.started);
        EXPECT_FALSE(result.timed_out);
        // Real exit codes run from 0 to 255, so -1 cannot be mistaken for one.
        EXPECT_EQ(result.exit_code, -1);
        // substr shortens itself to the text available, so a shorter or empty error gives a failed
        // comparison and no exception.
        EXPECT_EQ(result.error.substr(0, c.expected_error_start.size()), c.expected_error_start)
            << result.error;
        EXPECT_EQ(result.standard_output, "");
    }
}

TEST_F(RunProcessTest, TimeOutKillsTheChildAndKeepsEarlierOutput) {
    // sleep is a process of its own that inherits both pipes. Killing only the shell would leave
    // them open for the rest of the 30 seconds.
    install("schlaefer", "echo vorher\necho fehler >&2\nsleep 30\necho nachher");
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = run("schlaefer", {}, 250ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.timed_out);
    // SIGKILL is 9, so the expected code is 137, by the same rule as for a child that dies by
    // itself.
    EXPECT_EQ(result.exit_code, 128 + SIGKILL);
    EXPECT_EQ(result.error, "Zeitüberschreitung nach 0,25 Sekunden: schlaefer");
    EXPECT_EQ(result.standard_output, "vorher\n");
    EXPECT_EQ(result.standard_error, "fehler\n");
    // The lower bound shows that the limit was not cut short, the upper one that the call did not
    // sit out the 30-second sleep.
    EXPECT_GE(elapsed, 250ms);
    EXPECT_LT(elapsed, 3s);
}

TEST_F(RunProcessTest, TimeOutKillsGrandchildrenHoldingThePipes) {
    const fs::path pid_file = temp_ / "enkel.pid";
    // The first sleep runs in the background and $! is its pid. The second keeps the shell in the
    // foreground until the limit strikes, so the time-out has to end a parent and its child.
    install("familie", "sleep 60 &\necho $! > '" + pid_file.string() + "'\nsleep 60");
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = run("familie", {}, 300ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(result.timed_out);
    EXPECT_LT(elapsed, 3s);
    // stoi stops at the newline that echo wrote after the number.
    const pid_t grandchild = std::stoi(read_text_file(pid_file));
    // The signal may take effect slightly after the call returns, hence the grace period.
    EXPECT_TRUE(ends_within(grandchild, 2s)) << "grandchild " << grandchild << " survived";
}

TEST_F(RunProcessTest, BackgroundHelperKeepingThePipesOpenDoesNotHoldTheCall) {
    const fs::path pid_file = temp_ / "helfer.pid";
    // The script ends at once with code 7, while its helper holds the inherited pipes for another
    // 60 seconds. A call that waited for the end of file would be stuck that long.
    install("eilig", "sleep 60 &\necho $! > '" + pid_file.string() + "'\necho fertig\nexit 7");
    const auto start = std::chrono::steady_clock::now();
    // With no limit set, the exit of the script is all that can end this call early.
    const ProcessResult result = run("eilig", {}, std::nullopt);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The helper is meant to outlive the call, so the test ends it itself; otherwise it would
    // linger for up to a minute.
    const pid_t helper = std::stoi(read_text_file(pid_file));
    ::kill(helper, SIGKILL);

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 7);
    EXPECT_EQ(result.standard_output, "fertig\n");
    EXPECT_LT(elapsed, 5s);
}

TEST_F(RunProcessTest, ChildClosingItsStreamsEarlyIsStillWaitedFor) {
    // Closing both streams gives the reader its end of file about 0.3 seconds before the script
    // ends. Returning at that point would miss the exit code 5.
    install("stumm", "echo kurz\nexec >&- 2>&-\nsleep 0.3\nexit 5");
    const ProcessResult result = run("stumm");
    EXPECT_EQ(result.standard_output, "kurz\n");
    EXPECT_EQ(result.exit_code, 5);

    // ... and the time limit still applies after the streams are closed.
    install("stumm-lang", "exec >&- 2>&-\nsleep 30");
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult hung = run("stumm-lang", {}, 200ms);
    EXPECT_TRUE(hung.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(RunProcessTest, ParallelCallsKeepTheirOutputApart) {
    install("echo-n", R"(i=0; while [ $i -lt 50 ]; do echo "$1"; i=$((i+1)); done)");
    // Sized before the threads start, so each one writes to its own element without a lock and the
    // vector never reallocates.
    std::vector<std::string> failures(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run. They share the
        // fixture but only call run, which builds a fresh request each time.
        threads.emplace_back([this, t, &failures] {
            std::string expected;
            for (int i = 0; i < 50; ++i) {
                expected += "thread-" + std::to_string(t) + "\n";
            }
            for (int run_index = 0; run_index < 10; ++run_index) {
                const ProcessResult result = run("echo-n", {"thread-" + std::to_string(t)});
                if (result.standard_output != expected || result.exit_code != 0) {
                    // The "run N: " prefix makes the entry non-empty even when the call reported
                    // no error, so a mere output mix-up is noticed too.
                    failures[t] = "run " + std::to_string(run_index) + ": " + result.error;
                    return;
                }
            }
        });
    }
    // All threads must be finished before failures is read, as they write to it by reference.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::string& failure : failures) {
        EXPECT_EQ(failure, "");
    }
}

// The script takes the link targets of its descriptors 1 and 2, then walks all its open
// descriptors and reports any other number with the same target. Copies of a pipe end share one
// target, so a leftover shows up as a "Kopie in" line and breaks the exact comparison at the end.
TEST_F(RunProcessTest, ChildGetsItsPipesOnlyAsItsStandardStreams) {
    // Any further copy of a pipe end in a child (its own or one of a parallel
    // call) would outlive the streams it closes and hold back the reader's EOF.
    install("fds", R"(out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)
for f in /proc/$$/fd/*; do
  n=${f##*/}
  if [ "$n" != 1 ] && [ "$n" != 2 ]; then
    l=$(readlink "$f")
    if [ "$l" = "$out" ] || [ "$l" = "$err" ]; then echo "Kopie in $n: $l"; fi
  fi
done
echo geprueft)");
    if (!fs::exists("/proc/self/fd")) {
        GTEST_SKIP() << "needs /proc";
    }
    // A second call running in parallel has its own pipes open meanwhile.
    std::thread other([this] { run("fds"); });
    const ProcessResult result = run("fds");
    // Joined before the check, since destroying a thread that is still joinable would terminate
    // the program.
    other.join();
    EXPECT_EQ(result.standard_output, "geprueft\n");
}

TEST(ProcessMessages, TimeOutTextNamesTheLimitInGermanSeconds) {
    struct Case {
        std::chrono::milliseconds limit;
        const char* expected;
    };
    // Whole seconds have no decimal part, otherwise a comma follows and trailing zeros are
    // dropped: 1500 ms gives 1,5 and 250 ms gives 0,25. Leading zeros after the comma stay, as 5
    // ms gives 0,005.
    const Case cases[] = {
        {180000ms, "Zeitüberschreitung nach 180 Sekunden: powershell.exe"},
        {90000ms, "Zeitüberschreitung nach 90 Sekunden: powershell.exe"},
        {1500ms, "Zeitüberschreitung nach 1,5 Sekunden: powershell.exe"},
        {250ms, "Zeitüberschreitung nach 0,25 Sekunden: powershell.exe"},
        {5ms, "Zeitüberschreitung nach 0,005 Sekunden: powershell.exe"},
        {0ms, "Zeitüberschreitung nach 0 Sekunden: powershell.exe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::timeout_message("powershell.exe", c.limit), c.expected);
    }
}

// The command line a Windows program receives; the Wine checks prove the
// round trip through a real C runtime, these cases pin the text itself.
TEST(WindowsCommandLineTest, QuotesOnlyWhereTheRuntimeWouldSplitOrUnescape) {
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    // Backslashes count only in front of a quote. In a\"b the one backslash is doubled and the
    // quote gets its own, which makes three before the quote. A folder ending in a backslash has
    // it doubled only if a closing quote follows. Empty arguments need quotes to exist at all, and
    // the non-ASCII argument is quoted although it holds no blank.
    const std::vector<Case> cases = {
        {{}, "prog.exe"},
        {{"einfach", "-File"}, "prog.exe einfach -File"},
        {{""}, R"(prog.exe "")"},
        {{"mit Blank"}, R"(prog.exe "mit Blank")"},
        {{"Tab\tdrin"}, "prog.exe \"Tab\tdrin\""},
        {{R"(a"b)"}, R"(prog.exe "a\"b")"},
        {{R"(a\"b)"}, R"(prog.exe "a\\\"b")"},
        // Backslashes not before a quote stay single, also in quotes.
        {{R"(C:\Pfad\x.exe)"}, R"(prog.exe C:\Pfad\x.exe)"},
        {{R"(\\server\share)"}, R"(prog.exe \\server\share)"},
        // Before the closing quote they are doubled.
        {{R"(C:\Pfad mit Blank\)"}, R"(prog.exe "C:\Pfad mit Blank\\")"},
        {{R"(C:\ohne\)"}, R"(prog.exe C:\ohne\)"},
        {{"Größe €"}, R"(prog.exe "Größe €")"},
    };
    for (const Case& c : cases) {
        ProcessRequest request;
        request.program = "prog.exe";
        request.arguments = c.arguments;
        EXPECT_EQ(detail::windows_command_line(request), c.line);
    }
    // The program name follows the same quoting, as its blank would otherwise split it after
    // "C:\Program". With no arguments nothing trails the closing quote.
    ProcessRequest spaced;
    spaced.program = R"(C:\Program Files\Planwarte\planwarte.exe)";
    EXPECT_EQ(detail::windows_command_line(spaced), R"("C:\Program Files\Planwarte\planwarte.exe")");
}

}  // namespace
}  // namespace planwarte::util
