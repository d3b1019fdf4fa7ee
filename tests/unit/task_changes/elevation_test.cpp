// The hand-over of a task change to the elevated worker: the request and
// result files, the nonce, the worker's checks of where the files lie, and
// errors travelling back with their code, status and details.

#include "planwarte/task_changes/elevation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "planwarte/platform/platform.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/util/command_line.hpp"
#include "planwarte/util/files.hpp"
#include "planwarte/util/json_style.hpp"
#include "planwarte/util/paths.hpp"
#include "support/test_support.hpp"

namespace planwarte::task_changes {
namespace {

namespace fs = std::filesystem;
using util::Json;

// A data folder with a catalog of one task and the plan files of the
// optimisation scenarios.
class ElevationTest : public ::testing::Test {
protected:
    // The catalog holds only the id windows:\a. The ids windows:\fehlt and windows:\b used below
    // are therefore unknown to the worker, and the expected task_not_found rests on that.
    ElevationTest() {
        const fs::path data = root.path() / "website" / "data";
        fs::create_directories(data);
        write(data / "windows-aufgaben-umbenennen.json",
              R"([{"task_id": "windows:\\a", "source": "Windows-Aufgabenplanung", "name": "A",
                   "folder": "\\", "full_name": "\\A", "status": "Bereit"}])");
        // Only "peak" names a plan file the worker accepts. "bad" leads out of the folder with
        // "..", and "text" does not end in .json; both are entries that exist under a valid name,
        // so the request fails on the file name they carry.
        write(data / "optimierungsszenarien.json",
              R"({"scenarios": {"peak": {"rows_file": "optimierung-peak.json"},
                                "bad": {"rows_file": "../aufgaben.json"},
                                "text": {"rows_file": "plan.txt"}}})");
        write(data / "optimierung-peak.json", "[]");
    }

    // Creates the parent folders first, so a caller may name a path in a folder that does not
    // exist yet, and replaces what the file held before. Binary mode keeps the line ends as given
    // on each platform, so the text read back is the text written.
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // The error of `action`, which must throw one.
    static TaskRenameError error_of(const std::function<void()>& action) {
        // Only TaskRenameError is caught; another exception type passes through and fails the test
        // by itself. ADD_FAILURE records the failure but does not leave the function, so a
        // placeholder has to be returned, and its code "none" matches no expected code.
        try {
            action();
        } catch (const TaskRenameError& error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        return TaskRenameError("none", "none");
    }

    // Runs the worker in this process, as an already elevated program does.
    WorkerLauncher in_process(int* exit_code = nullptr) {
        // The paths go in as UTF-8 text without the leading PRIVILEGED_ARGUMENT, which
        // privileged_main does not expect. The pointer is copied into the launcher, so the int
        // behind it must outlive each call.
        return [exit_code](const fs::path& request, const fs::path& result) {
            const int code =
                privileged_main({util::path_to_utf8(request), util::path_to_utf8(result)});
            // A launcher returns nothing, so the exit code is visible to the test alone. The
            // requesting side learns of the outcome through the result file.
            if (exit_code) *exit_code = code;
        };
    }

    test_support::TempDir root;
};

TEST_F(ElevationTest, TheWorkersErrorsComeBackAsTheyWere) {
    int exit_code = -1;
    const Json payload = {{"task_id", "windows:\\fehlt"}, {"mode", "structured"}};
    const TaskRenameError missing = error_of(
        [&] { request_elevated_operation("settings", payload, root.path(), in_process(&exit_code)); });
    // The worker runs inside the call: it writes its refusal to the result file and returns, then
    // the requester reads that file and throws the same code and status again.
    EXPECT_EQ(missing.code(), "task_not_found");
    EXPECT_EQ(missing.status(), 404);
    EXPECT_EQ(exit_code, WORKER_ERROR_WRITTEN);

    // The request file: nonce, operation and payload, in an operation folder
    // named by its time and the request's digest.
    const fs::path operations = root.path() / "admin-operations";
    // An ASSERT, because iterating over a missing folder in the next lines would throw instead of
    // reporting a plain failure.
    ASSERT_TRUE(fs::exists(operations));
    // One request has been made so far, so the first entry is its folder. This must stay ahead of
    // the scenario loop, which makes further requests, since directory iteration has no fixed
    // order.
    const fs::path folder = fs::directory_iterator(operations)->path();
    const Json request = Json::parse(*util::read_file(folder / "request.json"));
    EXPECT_EQ(request["nonce"].get<std::string>().size(), 64u);
    EXPECT_EQ(request["operation"], "settings");
    EXPECT_EQ(request["payload"], payload);
    // Both files are still there after the answer was read: the requester does not clear the
    // operation folder.
    EXPECT_TRUE(fs::exists(folder / "result.json"));

    // Scenario names and plan files are checked before anything is read.
    const struct {
        const char* scenario;
        const char* code;
        int status;
    } scenarios[] = {
        {"", "task_not_found", 404},  // "peak", whose empty plan has no such row...
        {"Peak", "invalid_scenario", 409},
        {"../x", "invalid_scenario", 409},
        {"fehlt", "stale_proposal", 409},
        {"bad", "invalid_scenario", 500},
        {"text", "invalid_scenario", 500},
    };
    // The id windows:\b is in no catalog, so a row expecting a scenario error also shows that this
    // error is found before the missing task. "Peak" and "../x" fail on the form of the name,
    // "fehlt" is well formed but not listed, and "bad" and "text" are listed with an unusable
    // file, which counts as a 500.
    for (const auto& c : scenarios) {
        const Json values = {{"task_id", "windows:\\b"}, {"scenario", c.scenario}};
        const TaskRenameError error = error_of(
            [&] { request_elevated_operation("optimization", values, root.path(), in_process()); });
        EXPECT_EQ(error.code(), c.code) << c.scenario;
        EXPECT_EQ(error.status(), c.status) << c.scenario;
    }
}

TEST_F(ElevationTest, AnswersThatDoNotBelongToTheRequestAreRefused) {
    struct Case {
        const char* name;
        std::function<Json(const Json& request)> answer;  // null: no result file
        const char* code;
        int status;
    };
    // Each answer is wrong in one respect only. The first nonce has the right length of 64 and
    // comes with status 200 and ok true, so nothing but the mismatch with the request can cause
    // its refusal.
    const Case cases[] = {
        {"no result", nullptr, "elevation_data_invalid", 500},
        {"another nonce",
         [](const Json&) {
             return Json{{"nonce", std::string(64, 'a')}, {"http_status", 200},
                         {"payload", {{"ok", true}}}};
         },
         "elevation_response_invalid", 500},
        {"no payload",
         [](const Json& request) {
             // The nonce is right here, but the payload is a string where an object is needed, so
             // status 200 does not help.
             return Json{{"nonce", request["nonce"]}, {"http_status", 200}, {"payload", "fertig"}};
         },
         "elevation_response_invalid", 500},
        {"an error with details",
         [](const Json& request) {
             // The payload is split up on the way back: "code" and "message" become code() and
             // what(), "ok" is dropped, and the one key left over, "suggested_name", becomes the
             // details.
             return Json{{"nonce", request["nonce"]},
                         {"http_status", 409},
                         {"payload",
                          {{"ok", false},
                           {"code", "duplicate_name"},
                           {"message", "Name vergeben."},
                           {"suggested_name", "A (2)"}}}};
         },
         "duplicate_name", 409},
        {"ok false without status",
         [](const Json& request) {
             // With status, code and message all absent, the requester fills in
             // elevation_operation_failed and 500.
             return Json{{"nonce", request["nonce"]}, {"payload", {{"ok", false}}}};
         },
         "elevation_operation_failed", 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskRenameError error = error_of([&] {
            request_elevated_operation(
                "rename", Json::object(), root.path(),
                [&](const fs::path& request, const fs::path& result) {
                    // An empty std::function stands for a worker that ended without writing;
                    // returning here leaves the requester with no file to read.
                    if (!c.answer) return;
                    const Json sent = Json::parse(*util::read_file(request));
                    write(result, c.answer(sent).dump());
                });
        });
        EXPECT_EQ(error.code(), c.code) << error.what();
        EXPECT_EQ(error.status(), c.status);
        // Turned into a std::string because comparing two const char* would compare addresses, not
        // text.
        if (std::string(c.code) == "duplicate_name") {
            EXPECT_STREQ(error.what(), "Name vergeben.");
            EXPECT_EQ(error.details(), (Json{{"suggested_name", "A (2)"}}));
        }
    }
    // A foreign operation never gets a request file.
    EXPECT_EQ(error_of([&] { request_elevated_operation("format", {}, root.path(), in_process()); })
                  .code(),
              "elevation_operation_invalid");
    // Without a prompt and without the child switch, nothing can be elevated.
    if (!std::getenv(WORKER_AS_CHILD_VARIABLE)) {
        // No launcher is passed, so the default one is used. With the variable set it could start
        // the worker as a child process and the outcome would differ, hence the check around it.
        EXPECT_EQ(error_of([&] { request_elevated_operation("rename", {}, root.path()); }).status(),
                  503);
    }
}

TEST_F(ElevationTest, TheWorkerChecksItsArgumentsAndFiles) {
    // A genuine request as the requester writes it; its worker never ran.
    fs::path request, result;
    // The launcher only notes the two paths and writes no result. The call therefore ends in
    // elevation_data_invalid, but the request file stays on disk and serves the cases below.
    EXPECT_EQ(error_of([&] {
                  request_elevated_operation("rename", Json{{"task_id", "windows:\\fehlt"}},
                                             root.path(), [&](const fs::path& r, const fs::path& a) {
                                                 request = r;
                                                 result = a;
                                             });
              }).code(),
              "elevation_data_invalid");
    // Kept in memory because each case overwrites the request file.
    const std::string genuine = *util::read_file(request);
    const std::string nonce = Json::parse(genuine)["nonce"];
    const fs::path outside = root.path() / "anderswo";
    // An exact copy, so that the place of the file is the only thing the worker can object to.
    write(outside / "request.json", genuine);
    const auto text = [](const fs::path& path) { return util::path_to_utf8(path); };
    // Changes one key of the genuine request and keeps the others, so the case with a new payload
    // still carries the valid nonce.
    const auto with = [&](const char* key, const Json& value) {
        Json changed = Json::parse(genuine);
        changed[key] = value;
        return util::to_json_file_text(changed);
    };

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string request_text;
        int exit_code;
        const char* code;  // nullptr: nothing may be written
    };
    // The cases fall into two groups. As long as the arguments, the place of the files, the JSON
    // or the nonce are in doubt, the worker writes nothing and only its exit code tells. Once
    // these hold, it answers in the result file. The changed payload names windows:\a, which
    // exists, so its refusal comes from the request no longer matching its operation folder and
    // not from a missing task.
    const Case cases[] = {
        {"one argument", {text(request)}, genuine, WORKER_USAGE, nullptr},
        {"three arguments", {text(request), text(result), text(result)}, genuine, WORKER_USAGE,
         nullptr},
        {"files outside the operations folder",
         {text(outside / "request.json"), text(outside / "result.json")}, genuine,
         WORKER_DATA_INVALID, nullptr},
        {"result in another operation folder",
         {text(request), text(result.parent_path().parent_path() / "andere" / "result.json")},
         genuine, WORKER_DATA_INVALID, nullptr},
        {"result under another name",
         {text(request), text(result.parent_path() / "antwort.json")}, genuine,
         WORKER_DATA_INVALID, nullptr},
        {"no valid nonce", {text(request), text(result)}, with("nonce", "XYZ"),
         WORKER_DATA_INVALID, nullptr},
        {"no JSON", {text(request), text(result)}, "{kaputt", WORKER_DATA_INVALID, nullptr},
        {"request changed after it was written", {text(request), text(result)},
         with("payload", Json{{"task_id", "windows:\\a"}, {"new_name", "B"}}),
         WORKER_ERROR_WRITTEN, "elevation_data_invalid"},
        {"genuine request", {text(request), text(result)}, genuine, WORKER_ERROR_WRITTEN,
         "task_not_found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for every case, since the one before may have left a changed or broken text
        // behind.
        write(request, c.request_text);
        // A result left by an earlier case would pass for this one's answer or spoil the check
        // that nothing was written. Removing a file that does not exist is no error here.
        for (const fs::path& stale : {result, outside / "result.json"}) fs::remove(stale);
        EXPECT_EQ(privileged_main(c.arguments), c.exit_code);
        if (c.code == nullptr) {
            EXPECT_FALSE(fs::exists(result));
            EXPECT_FALSE(fs::exists(outside / "result.json"));
            continue;
        }
        const Json answer = Json::parse(*util::read_file(result));
        // The answer has to repeat the nonce, otherwise the requester would refuse it as foreign.
        EXPECT_EQ(answer["nonce"], nonce);
        EXPECT_EQ(answer["payload"]["code"], c.code);
    }
}

// The start through the elevation prompt, with a stand-in for the shell:
// what each outcome of the start and the wait becomes for the page, and what
// the worker is started with.
TEST_F(ElevationTest, ThePromptsOutcomeBecomesTheAnswer) {
    using platform::ElevatedLaunch;
    using platform::ElevatedOutcome;
    // A data folder whose path needs quoting on a Windows command line.
    const fs::path data = root.path() / "Planwarte Daten – Prüfung 日本 \"x\"";
    // The blank and the quotation marks in the name would break the argument text apart if they
    // were not quoted properly; the count of three arguments below would then be wrong.
    fs::create_directories(data);
    // The worker looks for its catalog under the data folder it is given. Without this copy it
    // could not get as far as task_not_found.
    fs::copy(root.path() / "website", data / "website", fs::copy_options::recursive);

    struct Case {
        const char* name;
        ElevatedLaunch launch;
        bool worker_runs;  // the started worker ran and wrote its result
        const char* code;
        int status;
        const char* message;  // nullptr: the worker's own
    };
    // An exit code left out stays an empty optional, which differs from an exit code of 0.
    const auto launch = [](ElevatedOutcome outcome, std::uint32_t last_error = 0,
                           std::optional<std::uint32_t> exit_code = {}) {
        ElevatedLaunch l;
        l.outcome = outcome;
        l.last_error = last_error;
        l.exit_code = exit_code;
        return l;
    };
    // For a start that failed, the error number decides: 1223 becomes elevation_cancelled with
    // 409, while 1155 becomes elevation_failed with 500 and appears in the message.
    const Case cases[] = {
        {"prompt declined", launch(ElevatedOutcome::not_started, 1223), false,
         "elevation_cancelled", 409,
         "Die Windows-Administratorabfrage wurde abgebrochen; es wurde nichts geändert."},
        {"start failed", launch(ElevatedOutcome::not_started, 1155), false, "elevation_failed",
         500, "Die Windows-Administratorabfrage konnte nicht gestartet werden (Fehler 1155)."},
        {"no process handle", launch(ElevatedOutcome::no_process), false, "elevation_failed", 500,
         "Windows lieferte keinen überwachbaren Administratorprozess."},
        {"still running", launch(ElevatedOutcome::timed_out), false, "elevation_timeout", 504,
         "Der Administratorvorgang ist noch nicht abgeschlossen. Es wurde kein Prozess "
         "abgebrochen; bitte Aufgabenplanung und Administratorprotokoll prüfen."},
        // A worker that finishes just after the time-out: nobody reads it.
        {"result after the time-out", launch(ElevatedOutcome::timed_out), true,
         "elevation_timeout", 504, nullptr},
        {"wait failed", launch(ElevatedOutcome::wait_failed, 6), false, "elevation_failed", 500,
         "Der Administrator-Hilfsprozess konnte nicht überwacht werden."},
        {"no prompt on this system", launch(ElevatedOutcome::unavailable), false,
         "elevation_unavailable", 503,
         "Die Administratoranhebung steht nur unter Windows zur Verfügung."},
        // The exit code is not read: the result file alone tells.
        {"worker ended with 0 but wrote its refusal", launch(ElevatedOutcome::ended, 0, 0), true,
         "task_not_found", 404, nullptr},
        {"worker ended with 64 and wrote nothing", launch(ElevatedOutcome::ended, 0, 64), false,
         "elevation_data_invalid", 500,
         "Die Datei für den Administratorvorgang konnte nicht sicher gelesen werden."},
    };
    std::error_code ignored;
    const fs::path executable = fs::weakly_canonical(platform::executable_path(), ignored);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the operations of the case before, so the files checked below can only come from
        // this one.
        fs::remove_all(data / "admin-operations", ignored);
        int starts = 0;
        fs::path program, directory, request, result;
        std::chrono::milliseconds timeout{};
        // Stands in for the shell and mostly just notes what it was given; those values are
        // compared after the request has returned.
        const ElevatedStart start = [&](const fs::path& p, const std::string& parameters,
                                        const fs::path& d, std::chrono::milliseconds t) {
            ++starts;
            program = p;
            directory = d;
            timeout = t;
            // What the worker's runtime makes of the argument text.
            const std::vector<std::string> arguments = util::split_arguments(parameters);
            // An ASSERT is not possible in a lambda that returns a value, so the count is checked
            // again by the if before the arguments are indexed.
            EXPECT_EQ(arguments.size(), 3u) << parameters;
            if (arguments.size() == 3) {
                EXPECT_EQ(arguments[0], PRIVILEGED_ARGUMENT);
                request = util::path_from_utf8(arguments[1]);
                result = util::path_from_utf8(arguments[2]);
                // Runs before the outcome is returned. In the case with the late result the file
                // is thus already there when the time-out is reported, and the answer must still
                // be 504.
                if (c.worker_runs) privileged_main({arguments[1], arguments[2]});
            }
            return c.launch;
        };
        const TaskRenameError error = error_of([&] {
            request_elevated_operation("rename", Json{{"task_id", "windows:\\fehlt"}}, data,
                                       prompt_launcher(start));
        });
        EXPECT_EQ(error.code(), c.code) << error.what();
        EXPECT_EQ(error.status(), c.status);
        if (c.message != nullptr) {
            EXPECT_STREQ(error.what(), c.message);
        }

        EXPECT_EQ(starts, 1);
        EXPECT_EQ(program, executable);
        EXPECT_EQ(directory, executable.parent_path());
        // No time is passed to prompt_launcher above, so this is its default: 360000 ms, or six
        // minutes.
        EXPECT_EQ(timeout, std::chrono::milliseconds(360000));
        // The worker got the request as written, in its own operation folder,
        // and the request stays whatever the outcome.
        const fs::path folder = request.parent_path();
        // The requester resolves the data folder before it builds its paths, so the expected side
        // has to be resolved too in case the temporary folder is reached through a link.
        EXPECT_EQ(folder.parent_path(), fs::weakly_canonical(data) / "admin-operations");
        EXPECT_EQ(request.filename(), "request.json");
        EXPECT_EQ(result, folder / "result.json");
        EXPECT_TRUE(fs::is_regular_file(request));
        // Holds in both directions: the requesting side neither writes a result of its own nor
        // removes the worker's.
        EXPECT_EQ(fs::exists(result), c.worker_runs);
        // Only after a time-out may the worker still be busy, so only then do the details name the
        // folder where its files can be found. Otherwise they are an empty object, not null.
        const Json details = c.status == 504
                                 ? Json{{"operation_dir", util::path_to_utf8(folder)}}
                                 : Json::object();
        EXPECT_EQ(error.details(), details);
    }
}

TEST_F(ElevationTest, ThePromptWaitsAtLeastOneSecond) {
    // Values below one second are raised to it, so 0 and 999 ms both become 1000 ms; 1500 ms
    // passes through unchanged.
    const std::pair<std::chrono::milliseconds, std::chrono::milliseconds> cases[] = {
        {std::chrono::milliseconds(0), std::chrono::seconds(1)},
        {std::chrono::milliseconds(999), std::chrono::seconds(1)},
        {std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)},
    };
    for (const auto& [given, waited] : cases) {
        // Starts at zero in each round, so a launcher that never called the start function could
        // not match an expected value.
        std::chrono::milliseconds seen{};
        const WorkerLauncher launcher = prompt_launcher(
            [&](const fs::path&, const std::string&, const fs::path&, std::chrono::milliseconds t) {
                seen = t;
                platform::ElevatedLaunch timed_out;
                // The reported time-out ends the request at once, so no worker and no result file
                // are needed.
                timed_out.outcome = platform::ElevatedOutcome::timed_out;
                return timed_out;
            },
            given);
        EXPECT_EQ(error_of([&] { request_elevated_operation("rename", {}, root.path(), launcher); })
                      .code(),
                  "elevation_timeout");
        EXPECT_EQ(seen, waited) << given.count();
    }
}

}  // namespace
}  // namespace planwarte::task_changes
