// Writers killed at random moments: `planwarte --scan` on the sample office
// PC and report servers in the middle of view-preset saves are ended with
// SIGKILL, many times. Afterwards every archive and settings file must read
// whole and hold what it held before (or the change a server confirmed), no
// run that was in the archive before may be gone, and nothing may have been
// taken for damaged. Two servers writing the same file at once must both
// succeed, and a reader must never see a partial file.
//
// PLANWARTE_CRASH_ROUNDS sets the number of kills per test (default 12,
// which keeps `make test` short); PLANWARTE_CRASH_SEED fixes the random
// moments. bench/run-crash-test runs many more rounds and prints the figures.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "planwarte/archive/history_archive.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"
#include "planwarte/util/process.hpp"
#include "support/http_client.hpp"
#include "support/test_support.hpp"

// Three tests run the built programs as real child processes on a temporary data folder and judge
// them by the files they leave. Child starts and kills a process; ServerProcess puts a Child
// around a report server and learns its port from the text it prints. The first two tests first
// gather what must survive, then repeat start, random wait, SIGKILL and check on the same folder,
// so each round builds on what the killed ones left. The third lets two servers write side by side
// while a thread keeps reading. The random waits of all rounds come from one shared generator.
extern char** environ;

namespace planwarte {
namespace {

namespace fs = std::filesystem;
using test_support::read_text_file;
using test_support::TempDir;
using test_support::write_text_file;
using util::Json;

// The scan test compares each of these byte for byte with its text after the first whole scan. A
// name added here needs a file in the data folder by then, because it is read without a check that
// it exists.
constexpr const char* SETTINGS_FILES[] = {"ui-settings.json", "view-presets.json",
                                          "duration-overrides.json", "conflict-exclusions.json",
                                          "optimization-rules.json"};

// atoi gives 0 for text that is no number, so "abc", "0" and "-3" all lead to 12, while "200"
// gives 200.
int rounds() {
    const char* text = std::getenv("PLANWARTE_CRASH_ROUNDS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 12;
}

// The generator is made on the first call and then shared, so the second test goes on in the
// sequence where the first one stopped. To repeat a failure, run the same tests in the same order
// with the printed seed. The seed fixes the waits, not how far a process has come when its wait
// ends.
std::mt19937& random_source() {
    static std::mt19937 random = [] {
        const char* text = std::getenv("PLANWARTE_CRASH_SEED");
        const unsigned seed = text != nullptr
                                  ? static_cast<unsigned>(std::strtoul(text, nullptr, 10))
                                  : std::random_device{}();
        // Printed for a random seed as well, since otherwise a failed run could not be repeated.
        std::printf("PLANWARTE_CRASH_SEED=%u\n", seed);
        return std::mt19937(seed);
    }();
    return random;
}

// Both ends are included: 300 ms gives a wait from 0 to 300000 microseconds. The lower bound of 1
// for the maximum keeps the range valid, as the distribution must not get an upper end below 0.
std::chrono::microseconds random_moment(std::chrono::microseconds longest) {
    return std::chrono::microseconds(std::uniform_int_distribution<long long>(
        0, std::max<long long>(1, longest.count()))(random_source()));
}

// A child process started directly (no shell), so that SIGKILL reaches the
// program itself. Standard output goes to `output` when given.
class Child {
public:
    // The first argument must be a path, because posix_spawn does not search PATH. The child gets
    // exactly the given environment and inherits nothing from the test's own. A failed start does
    // not throw; it shows in started().
    Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          const std::optional<fs::path>& output = std::nullopt) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = output ? output->string() : "/dev/null";
        // O_TRUNC empties the file on each start, so text from an earlier process is not read as
        // this one's.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const auto& argument : arguments) {
            // posix_spawn wants pointers to non-const char. They point into the caller's strings,
            // which outlive the call, so nothing is copied.
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        // Both lists must end with a null pointer, as their length is not passed.
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& entry : environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        // The error comes back as the return value, not through errno. After a failure the content
        // of pid_ is not defined, hence the reset to -1.
        const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            pid_ = -1;
        }
    }
    ~Child() {
        // A failed ASSERT leaves the test early; the child is then still killed and collected
        // here. After kill_now() or wait() pid_ is -1 and nothing is left to do.
        if (pid_ > 0) {
            kill_now();
        }
    }
    // A copy would hold the same process number, and both objects would try to end and collect one
    // child.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

    // SIGKILL and wait; true when the child was still running.
    bool kill_now() {
        // With WNOHANG waitpid returns 0 at once while the child is still running. Call this only
        // while started() is true, as pid_ is used unchecked.
        const bool running = waitpid(pid_, nullptr, WNOHANG) == 0;
        ::kill(pid_, SIGKILL);
        // Waiting for the real end matters: only then can the child no longer change the files
        // that the test checks next.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return running;
    }

    // Waits for the end; the exit status, or -1.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // A child ended by a signal has no exit status, so it gives -1 and cannot be mistaken for
        // success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Above 0 there is a child still to be collected; -1 means none was started or it has been
    // collected.
    pid_t pid_ = -1;
};

// The environment of the sample office PC as scripts/sample-machine-env
// sets it up (PATH with the stand-in powershell.exe, a Wine-style drive C:),
// captured once so that each scan starts planwarte itself.
std::vector<std::string> sample_machine_environment(const fs::path& home) {
    util::ProcessRequest request;
    request.program =
        (fs::path(PLANWARTE_TEST_SOURCE_DIR) / ".." / "scripts" / "sample-machine-env").string();
    request.arguments = {"/usr/bin/env"};
    request.timeout = std::chrono::seconds(120);
    test_support::ScopedEnv preset(
        "PRESET",
        fs::path(PLANWARTE_SAMPLE_MACHINE_BIN).parent_path().parent_path().filename().string());
    // A task store of this test's own: a store named after the short-lived
    // call that prints the environment would be removed by the next
    // sample-machine call of another test, as that process has ended.
    test_support::ScopedEnv store("PLANWARTE_SAMPLE_TASK_STORE", (home / "aufgaben").string());
    const util::ProcessResult result = util::run_process(request);
    EXPECT_EQ(result.exit_code, 0) << result.standard_error;
    std::vector<std::string> environment;
    std::size_t start = 0;
    const std::string& text = result.standard_output;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        for (const char* replaced : {"HOME=", "XDG_DATA_HOME=", "PLANWARTE_HOME="}) {
            if (line.rfind(replaced, 0) == 0) {
                line.clear();
            }
        }
        if (!line.empty()) {
            environment.push_back(line);
        }
    }
    environment.push_back("HOME=" + home.string());
    environment.push_back("XDG_DATA_HOME=" + (home / "xdg").string());
    return environment;
}

// The history key of every run in an archive file that reads whole.
using RunKey = std::tuple<std::string, std::string, std::string, std::string>;

// Reads the file twice: as plain JSON for the keys, then through the program's own reader, which
// must return as many runs as the array has entries. If the array has 5 entries and the reader
// gives 4, that is a problem. The text in `problem` is set on a fault but not cleared otherwise,
// so pass in an empty string.
std::set<RunKey> archive_keys(const fs::path& file, std::string& problem) {
    std::set<RunKey> keys;
    const auto parsed = util::parse_json(read_text_file(file));
    if (!parsed || !parsed->is_array()) {
        problem = "Verlaufsarchiv ist kein gültiges JSON-Array";
        return keys;
    }
    for (const Json& run : *parsed) {
        keys.emplace(run["source"], run["task_id"], run["start"], run["end"]);
    }
    const auto reading = archive::read_history_archive(file);
    if (reading.condition != util::FileCondition::Whole || reading.runs.size() != parsed->size()) {
        problem = "Verlaufsarchiv nicht ganz lesbar: " + reading.problem;
    }
    return keys;
}

// Old runs that only the archive knows: a scan that lost the archive would
// lose them for good.
void seed_archive(const fs::path& file, int count) {
    std::vector<HistoryRecord> runs;
    const LocalDateTime today = util::truncate_to_seconds(util::now_local());
    for (int i = 0; i < count; ++i) {
        HistoryRecord run;
        // Run 0 began 48 hours ago, and each further run lies one hour and one second earlier.
        // After 14400 runs the hours start again, but the seconds keep counting, so run 14400 lies
        // 52 hours back and no two of the 20000 starts are equal. The oldest is about 602 days
        // old, inside the 730 days the scan asks for.
        run.start = today - std::chrono::hours(24 * 2 + i % (24 * 600)) - std::chrono::seconds(i);
        // Lengths run from 90 to 689 seconds, and end minus start always equals duration_seconds.
        run.end = run.start + std::chrono::seconds(90 + i % 600);
        run.duration_seconds = 90.0 + i % 600;
        // 20000 runs spread over 400 tasks make 50 runs for each.
        run.task_id = "archiv:" + std::to_string(i % 400);
        run.source = SOURCE_ZCRON;
        run.task_name = "Archivierte Aufgabe Nr. " + std::to_string(i % 400) + " – Größe";
        run.result = "Erfolgreich";
        run.details = "nur noch im Archiv";
        run.precision = "Start und Ende";
        runs.push_back(std::move(run));
    }
    write_text_file(file, archive::format_history_archive(runs));
}

// Finds `part` anywhere in the name and does not go into subfolders, so callers ask for each
// folder separately. A missing folder gives an empty list, just like a folder without a match.
std::vector<std::string> names_matching(const fs::path& folder, const std::string& part) {
    std::vector<std::string> found;
    if (!fs::is_directory(folder)) {
        return found;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(part) != std::string::npos) {
            found.push_back(name);
        }
    }
    return found;
}

TEST(CrashSafety, KilledScansLoseNoRunAndNoSetting) {
    TempDir temp;
    const fs::path data = temp / "daten";
    const auto environment = sample_machine_environment(temp / "home");
    const std::vector<std::string> scan = {
        PLANWARTE_EXECUTABLE, "--scan", "--history-days", "730", "--output", data.string()};

    // Settings with content of every kind, and an archive with old runs.
    write_text_file(data / "ui-settings.json",
                    R"({"concurrency_limit": 7, "tables": {"tasks": {"order": ["name"]}}})");
    write_text_file(data / "view-presets.json",
                    R"({"version": 1, "views": {"tasks": {"Früh": {"sort": "start"}}}})");
    write_text_file(data / "conflict-exclusions.json",
                    R"({"version": 1, "tasks": {"zcron:1": true}})");
    write_text_file(data / "optimization-rules.json",
                    R"({"version": 1, "tasks": {"zcron:2": {"priority": 1, "fixed": true}}})");
    write_text_file(data / "duration-overrides.json",
                    R"({"version": 1, "tasks": {"zcron:3": {"values": {"minimum_seconds": 1,
                        "maximum_seconds": 9, "mean_seconds": 5, "median_seconds": 5,
                        "p90_seconds": 8}, "manual_fields": [], "warnings": []}}})");
    seed_archive(data / "archive" / "history.json", 20000);

    // One whole scan: the files in their checked form, and how long a scan takes.
    const auto began = std::chrono::steady_clock::now();
    // Its summary, with the scan's warnings, says why should it add no run.
    std::vector<std::string> summarised = scan;
    summarised.push_back("--summary-json");
    Child first(summarised, environment, temp / "erster-lauf.json");
    ASSERT_TRUE(first.started());
    ASSERT_EQ(first.wait(), 0);
    const auto whole_scan = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - began);
    std::string problem;
    const std::set<RunKey> before = archive_keys(data / "archive" / "history.json", problem);
    ASSERT_EQ(problem, "");
    ASSERT_GT(before.size(), 20000u) << read_text_file(temp / "erster-lauf.json");
    std::map<std::string, std::string> settings;
    for (const char* name : SETTINGS_FILES) {
        settings[name] = read_text_file(data / name);
        EXPECT_TRUE(util::parse_json(settings[name]).ok()) << name;
    }
    EXPECT_EQ(Json::parse(settings["ui-settings.json"])["concurrency_limit"], 7);

    int kills = 0, killed_while_running = 0, files_checked = 0;
    for (int round = 0; round < rounds(); ++round) {
        Child child(scan, environment);
        ASSERT_TRUE(child.started());
        std::this_thread::sleep_for(random_moment(whole_scan));
        killed_while_running += child.kill_now();
        ++kills;

        const std::set<RunKey> after = archive_keys(data / "archive" / "history.json", problem);
        ASSERT_EQ(problem, "") << "nach Abbruch " << kills;
        ++files_checked;
        std::vector<RunKey> lost;
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                            std::back_inserter(lost));
        ASSERT_TRUE(lost.empty()) << lost.size() << " Läufe verloren nach Abbruch " << kills;
        for (const char* name : SETTINGS_FILES) {
            ASSERT_EQ(read_text_file(data / name), settings[name])
                << name << " nach Abbruch " << kills;
            ++files_checked;
        }
        ASSERT_TRUE(names_matching(data, ".beschaedigt-").empty());
        ASSERT_TRUE(names_matching(data / "archive", ".beschaedigt-").empty());
    }

    // A scan that runs to its end clears what the killed ones left behind.
    Child last(scan, environment);
    ASSERT_EQ(last.wait(), 0);
    EXPECT_TRUE(names_matching(data, ".tmp").empty());
    EXPECT_TRUE(names_matching(data / "archive", ".tmp").empty());
    std::printf(
        "Abbrüche von planwarte --scan: %d (davon %d während des Laufs), geprüfte Dateien: "
        "%d, ganzer Lauf %.2f s\n",
        kills, killed_while_running, files_checked, static_cast<double>(whole_scan.count()) / 1e6);
}

// A report server of its own process on a prepared website folder; `url`
// once it listens.
struct ServerProcess {
    ServerProcess(const fs::path& website, const fs::path& output)
        : child({PLANWARTE_SERVE_FOLDER, website.string(), "0"},
                std::vector<std::string>{"PATH=/usr/bin:/bin"}, output) {
        // The pattern ends with the line break, so a line that is only partly written does not
        // match yet.
        const std::regex line("Lokale Webseite: http://127\\.0\\.0\\.1:([0-9]+)/index\\.html\n");
        // Looks up to 500 times with 20 ms between, about 10 seconds. If the line does not appear,
        // port stays 0, which the tests must check before they use it.
        for (int attempt = 0; attempt < 500 && port == 0; ++attempt) {
            std::smatch match;
            const std::string text = fs::exists(output) ? read_text_file(output) : "";
            if (std::regex_search(text, match, line)) {
                port = static_cast<std::uint16_t>(std::stoi(match[1]));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    // Destroying the ServerProcess kills the server, so none outlives its round or a test that
    // ends early.
    Child child;
    std::uint16_t port = 0;
};

// The server is given only the website folder, but the presets are also kept one level up in
// `data`. That is why the tests look at both copies.
fs::path prepared_website(const fs::path& data) {
    write_text_file(data / "website" / "index.html", "<!DOCTYPE html><title>Planwarte</title>\n");
    fs::create_directories(data / "website" / "data");
    return data / "website";
}

// Every call in the tests uses a name of its own, so each save adds a preset and a lost one can be
// told by its name.
Json preset_save(const std::string& name) {
    Json request = Json::object();
    request["action"] = "save";
    request["view"] = "tasks";
    request["name"] = name;
    request["state"] = {{"filter", "Büro"}, {"name", name}};
    return request;
}

// A save whose connection may be cut by the kill: status 0 then.
test_support::HttpReply try_post(std::uint16_t port, const Json& request) {
    try {
        return test_support::post_json(port, "/api/view-presets", request);
    } catch (const std::exception&) {
        // Status 0 leaves open whether the server stored the preset before it died, so the caller
        // counts it neither as confirmed nor as an error.
        return {};
    }
}

bool holds_preset(const Json& document, const std::string& name) {
    // Each level is checked before it is indexed, because a const document cannot gain a missing
    // key.
    return document.contains("views") && document["views"].contains("tasks") &&
           document["views"]["tasks"].contains(name);
}

// A client thread saves one preset after another while the main thread kills the server. Only
// names answered with 200 count as confirmed, and after every kill both copies of the file must
// hold all of them, those from earlier rounds included.
TEST(CrashSafety, KilledServersKeepEveryConfirmedPreset) {
    TempDir temp;
    const fs::path data = temp / "daten";
    const fs::path website = prepared_website(data);
    std::vector<std::string> confirmed;
    int kills = 0, files_checked = 0;
    for (int round = 0; round < rounds(); ++round) {
        ServerProcess server(website, temp / ("server-" + std::to_string(round) + ".txt"));
        ASSERT_NE(server.port, 0) << "Server meldet sich nicht";
        std::atomic<bool> stop{false};
        // Needs no lock: only the client thread fills it, and the main thread reads it after
        // join().
        std::vector<std::string> confirmed_now;
        std::thread client([&] {
            for (int save = 0; !stop; ++save) {
                const std::string name =
                    "Runde " + std::to_string(round) + " – " + std::to_string(save);
                const auto reply = try_post(server.port, preset_save(name));
                if (reply.status == 200) {
                    confirmed_now.push_back(name);
                } else if (reply.status != 0) {
                    ADD_FAILURE() << "Status " << reply.status << ": " << reply.body;
                    return;
                }
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20) +
                                    random_moment(std::chrono::milliseconds(300)));
        // The kill comes before `stop`, so that it meets a server still receiving saves. Until
        // `stop` is set, the client's further requests just fail with status 0.
        server.child.kill_now();
        ++kills;
        stop = true;
        client.join();
        confirmed.insert(confirmed.end(), confirmed_now.begin(), confirmed_now.end());

        for (const fs::path& file :
             {data / "view-presets.json", website / "data" / "view-presets.json"}) {
            // A missing file is accepted only as long as no save has been confirmed in any round.
            if (confirmed.empty() && !fs::exists(file)) {
                continue;
            }
            const auto stored = util::parse_json(read_text_file(file));
            ASSERT_TRUE(stored.ok()) << file << " nach Abbruch " << kills;
            for (const auto& name : confirmed) {
                ASSERT_TRUE(holds_preset(*stored, name)) << name << " fehlt in " << file;
            }
            ++files_checked;
        }
        ASSERT_TRUE(names_matching(data, ".beschaedigt-").empty());
    }
    // The next successful save clears the temporary files of killed servers.
    ServerProcess server(website, temp / "server-letzter.txt");
    ASSERT_EQ(
        test_support::post_json(server.port, "/api/view-presets", preset_save("Schluss")).status,
        200);
    EXPECT_TRUE(names_matching(data, ".tmp").empty());
    EXPECT_TRUE(names_matching(website / "data", ".tmp").empty());
    // Without a single confirmed preset the checks above would have had nothing to look for.
    EXPECT_GT(confirmed.size(), 0u);
    std::printf("Abbrüche des Servers: %d, bestätigte Vorlagen: %zu, geprüfte Dateien: %d\n", kills,
                confirmed.size(), files_checked);
}

// Each server has a client that sends 150 saves, while the reader goes over both copies of the
// file without pause. Every save must be answered with 200 and every text read must be a whole
// JSON object.
TEST(CrashSafety, TwoServersWritingOneFileNeverFailAndNeverShowHalfAFile) {
    TempDir temp;
    const fs::path data = temp / "daten";
    const fs::path website = prepared_website(data);
    ServerProcess first(website, temp / "erster.txt");
    ServerProcess second(website, temp / "zweiter.txt");
    ASSERT_NE(first.port, 0);
    ASSERT_NE(second.port, 0);

    constexpr int SAVES = 150;
    std::atomic<bool> writing{true};
    std::atomic<int> reads{0}, bad_reads{0};
    std::string bad_example;
    std::thread reader([&] {
        while (writing) {
            for (const fs::path& file :
                 {data / "view-presets.json", website / "data" / "view-presets.json"}) {
                std::string text;
                try {
                    text = read_text_file(file);
                } catch (const std::exception&) {
                    // A file that cannot be read is not counted in `reads`, so it is not taken for
                    // a partial one.
                    continue;  // not written yet
                }
                ++reads;
                const auto parsed = util::parse_json(text);
                if (!parsed || !parsed->is_object()) {
                    // The increment returns the old value, so only the first bad text is kept as
                    // the example.
                    if (bad_reads++ == 0) {
                        bad_example = text.substr(0, 200);
                    }
                }
            }
        }
    });
    // Both vectors have their full size before the threads start, and each thread writes only to
    // its own index, so no lock is needed.
    std::vector<Json> last_answers(2);
    std::vector<int> failures(2, 0);
    std::vector<std::thread> clients;
    for (int index = 0; index < 2; ++index) {
        // `index` is captured by value, since the loop changes it while the threads are already
        // running.
        clients.emplace_back([&, index] {
            const std::uint16_t port = index == 0 ? first.port : second.port;
            for (int save = 0; save < SAVES; ++save) {
                const std::string name =
                    "Server " + std::to_string(index) + " – " + std::to_string(save);
                const auto reply =
                    test_support::post_json(port, "/api/view-presets", preset_save(name));
                if (reply.status != 200) {
                    ++failures[static_cast<std::size_t>(index)];
                    continue;
                }
                last_answers[static_cast<std::size_t>(index)] = Json::parse(reply.body);
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    // Set only after both clients have finished, so the reader covers the whole time of writing.
    writing = false;
    reader.join();

    EXPECT_EQ(failures, (std::vector<int>{0, 0}));
    EXPECT_EQ(bad_reads, 0) << "z. B.: " << bad_example;
    // With no successful read, zero bad reads would prove nothing.
    EXPECT_GT(reads, 0);
    // The last complete write wins: the file holds one server's last answer.
    const Json stored = Json::parse(read_text_file(data / "view-presets.json"));
    // Which server writes last is left to chance, so either answer is right, but a mixture of the
    // two is not.
    EXPECT_TRUE(stored == last_answers[0] || stored == last_answers[1]);
    EXPECT_TRUE(names_matching(data, ".tmp").empty());
    std::printf("Zwei Server: %d Speicherungen, %d Lesevorgänge, %d unvollständig\n", 2 * SAVES,
                reads.load(), bad_reads.load());
}

}  // namespace
}  // namespace planwarte
