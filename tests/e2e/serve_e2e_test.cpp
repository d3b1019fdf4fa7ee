// `--serve` as a user runs it from the console: the built program scans,
// serves the website on the loopback address until Ctrl+C and then stops
// cleanly. Linux only, like the rest of the end-to-end tests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "planwarte/server/local_report_server.hpp"
#include "planwarte/util/json_style.hpp"
#include "planwarte/util/process.hpp"
#include "support/http_client.hpp"
#include "support/test_support.hpp"

namespace planwarte {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

// The program started in the background with its standard output in a pipe.
class RunningProgram {
public:
    // The pipe must exist before the fork, so that parent and child share it. The constructor
    // returns without waiting for the program to start; read_until later shows what it has
    // printed.
    explicit RunningProgram(const std::vector<std::string>& arguments) {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = fork();
        if (pid_ == 0) {
            // Descriptor 1 stays open across execv, so the program writes into the pipe without
            // knowing it. Standard error is left as inherited and never reaches output_.
            dup2(pipe_ends[1], STDOUT_FILENO);
            close(pipe_ends[0]);
            close(pipe_ends[1]);
            std::vector<char*> argv{const_cast<char*>(PLANWARTE_EXECUTABLE)};
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            // execv needs a null pointer after the last argument. The other pointers borrow the
            // strings of `arguments`, which outlive the call.
            argv.push_back(nullptr);
            execv(PLANWARTE_EXECUTABLE, argv.data());
            // Reached only if execv fails. _exit skips the exit handlers and stream buffers that
            // the child copied from the test program, which would otherwise run or be written
            // twice.
            _exit(127);
        }
        // While the parent held its own write end, read() could never report the end of the
        // output.
        close(pipe_ends[1]);
        output_fd_ = pipe_ends[0];
    }

    ~RunningProgram() {
        // Covers a test that leaves early, for instance at a failed ASSERT: the server would
        // otherwise run on. After interrupt_and_wait the process is already reaped and its number
        // may belong to another one, hence ended_.
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(output_fd_);
    }

    // Reads standard output until it holds `pattern` or the program ends or
    // `limit` passes; returns all output so far.
    std::string read_until(const std::regex& pattern, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!std::regex_search(output_, pattern) &&
               std::chrono::steady_clock::now() < deadline) {
            // Waiting at most 200 ms at a time lets the loop look at the deadline even when the
            // program prints nothing.
            pollfd ready{output_fd_, POLLIN, 0};
            if (poll(&ready, 1, 200) > 0) {
                char chunk[4096];
                const ssize_t got = read(output_fd_, chunk, sizeof chunk);
                // Zero means that every write end is closed, a negative value that reading failed;
                // both end the loop with the text gathered so far.
                if (got <= 0) {
                    break;
                }
                output_.append(chunk, static_cast<std::size_t>(got));
            }
        }
        return output_;
    }

    // Sends the signal and waits for the end; the exit status.
    int interrupt_and_wait(int signal_number) {
        kill(pid_, signal_number);
        int status = 0;
        waitpid(pid_, &status, 0);
        ended_ = true;
        // Collects what the program printed while shutting down, which may still sit in the pipe.
        // The pattern is not meant to match text already read, so reading goes on to the end of
        // the output or for one second.
        read_until(std::regex("$^"), std::chrono::seconds(1));
        // A program killed by the signal has no exit status and gives -1, distinct from a regular
        // exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int output_fd_ = -1;
    bool ended_ = false;
    std::string output_;
};

class ServeEndToEnd : public ::testing::Test {
protected:
    ServeEndToEnd() { fs::create_directories(tools); }

    TempDir temp;
    fs::path tools = temp / "werkzeuge";
    fs::path data = temp / "daten";
    // Declared after `tools`, whose value it uses. The folder comes first, so a script placed
    // there wins over a system program of the same name; the started program inherits this PATH.
    ScopedEnv path{"PATH", tools.string() + ":/usr/bin:/bin"};
};

// The group captures the port. The closing newline makes read_until wait for the whole line, even
// if it arrives in pieces.
const std::regex URL_LINE("Lokale Webseite: http://127\\.0\\.0\\.1:([0-9]+)/index\\.html\n");

TEST_F(ServeEndToEnd, ServesUntilCtrlCAndOpensTheBrowser) {
    // A stand-in browser opener that notes the address it was given.
    test_support::write_executable_script(
        tools / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + (temp / "geoeffnet.txt").string() +
                                "'\n");
    RunningProgram program({"--serve", "--open", "--without-startup", "--output", data.string()});
    // The limit has to cover the whole scan, which comes before the address line.
    const std::string output = program.read_until(URL_LINE, std::chrono::seconds(120));
    std::smatch match;
    ASSERT_TRUE(std::regex_search(output, match, URL_LINE)) << output;
    EXPECT_THAT(output, ::testing::StartsWith("Fertig: "));
    // `match` points into `output`, so that string has to stay alive and unchanged until here.
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));

    const auto page = test_support::http_request(port, "GET", "/index.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, test_support::read_text_file(data / "website" / "index.html"));
    EXPECT_EQ(test_support::http_request(port, "GET", "/data/manifest.json").status, 200);

    // The opener is a process of its own and may write its note after the server has answered;
    // this allows it 100 × 100 ms, thus 10 seconds.
    for (int waited = 0; waited < 100 && !fs::exists(temp / "geoeffnet.txt"); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(test_support::read_text_file(temp / "geoeffnet.txt"),
              "http://127.0.0.1:" + std::to_string(port) + "/index.html");

    // Zero shows that the program caught the signal and returned normally.
    EXPECT_EQ(program.interrupt_and_wait(SIGINT), 0);
    EXPECT_THAT(program.output(), ::testing::EndsWith("Webserver beendet.\n"));
}

TEST_F(ServeEndToEnd, ABusyPortEndsWithAnError) {
    fs::create_directories(temp / "anderer");
    // Holds a port for the whole test, so the program below is told to use one that is certainly
    // taken. The folder can stay empty, as nothing is requested from it.
    const auto blocker = server::serve(temp / "anderer");
    util::ProcessRequest request;
    request.program = PLANWARTE_EXECUTABLE;
    request.arguments = {"--serve", "--without-startup", "--output", data.string(), "--port",
                         std::to_string(blocker->port())};
    request.timeout = std::chrono::seconds(120);
    const util::ProcessResult result = util::run_process(request);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.standard_error,
                ::testing::HasSubstr("Fehler: Der Webserver kann 127.0.0.1:" +
                                     std::to_string(blocker->port()) +
                                     " nicht belegen: Der Port ist bereits belegt."));
    // The address may not be announced when the port could not be taken.
    EXPECT_THAT(result.standard_output, ::testing::Not(::testing::HasSubstr("Lokale Webseite")));
}

// "Neu einlesen" on the served page: the running program scans its data
// folder again on request. The stand-in powershell.exe waits at a gate file,
// so the test sees the scan while it runs: a second start and a settings
// change meanwhile are refused, and once the gate opens the new report is
// written with the settings change made before the scan.
TEST_F(ServeEndToEnd, TheServedPageCanStartOneScanAtATime) {
    const fs::path gate = temp / "tor-offen";
    test_support::write_text_file(gate, "");
    test_support::write_executable_script(
        tools / "powershell.exe",
        "#!/bin/sh\nwhile [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done\nexit 0\n");
    RunningProgram program({"--serve", "--without-startup", "--output", data.string()});
    const std::string output = program.read_until(URL_LINE, std::chrono::seconds(120));
    std::smatch match;
    ASSERT_TRUE(std::regex_search(output, match, URL_LINE)) << output;
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    const auto post = [port](const std::string& route, const util::Json& body) {
        const auto reply = test_support::post_json(port, route, body);
        auto parsed = util::parse_json(reply.body);
        return std::make_pair(reply.status, parsed.ok() ? *parsed : util::Json());
    };
    const auto manifest = [this] {
        return *util::parse_json(
            test_support::read_text_file(data / "website" / "data" / "manifest.json"));
    };
    const util::Json before = manifest();

    const auto idle = post("/api/rescan", {{"action", "status"}});
    ASSERT_EQ(idle.first, 200);
    EXPECT_EQ(idle.second["available"], true);
    const auto excluded =
        post("/api/conflict-exclusions", {{"task_id", "zcron:7"}, {"excluded", true}});
    ASSERT_EQ(excluded.first, 200);
    // The scan time is written to the second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    fs::remove(gate);
    const auto started = post("/api/rescan", util::Json::object());
    ASSERT_EQ(started.first, 200) << started.second.dump();
    EXPECT_EQ(started.second["state"], "running");
    const auto again = post("/api/rescan", util::Json::object());
    EXPECT_EQ(again.first, 409);
    EXPECT_EQ(again.second["code"], "scan_running");
    EXPECT_FALSE(again.second["message"].get<std::string>().empty());
    const auto change = post("/api/ui-settings", {{"concurrency_limit", 9}});
    EXPECT_EQ(change.first, 409);
    EXPECT_EQ(change.second["code"], "scan_running");

    test_support::write_text_file(gate, "");
    util::Json ended;
    for (int attempt = 0; attempt < 1200; ++attempt) {
        ended = post("/api/rescan", {{"action", "status"}}).second;
        if (ended["state"] != "running") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(ended["state"], "done") << ended.dump();
    EXPECT_EQ(ended["run"], started.second["run"]);
    EXPECT_FALSE(ended["steps"].empty());
    EXPECT_NE(manifest()["generated"], before["generated"]);
    const auto page_copy = util::parse_json(
        test_support::read_text_file(data / "website" / "data" / "conflict-exclusions.json"));
    ASSERT_TRUE(page_copy.ok());
    EXPECT_EQ((*page_copy)["tasks"]["zcron:7"], true);
    // Changes are taken again once the scan has ended.
    EXPECT_EQ(post("/api/ui-settings", {{"concurrency_limit", 9}}).first, 200);
    EXPECT_EQ(program.interrupt_and_wait(SIGINT), 0);
}

}  // namespace
}  // namespace planwarte
