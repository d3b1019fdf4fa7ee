// Renaming a task of the sample office PC from end to end: the built program
// scans the PC (scripts/sample-machine-env, with a task store of the test's
// own), the rename runs through the real process runner against the
// stand-in schtasks.exe on PATH, and the next scan shows the result. Faults
// are injected through the stand-in's faults.json, as they would come from
// Windows.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "planwarte/server/change_api.hpp"
#include "planwarte/server/local_report_server.hpp"
#include "planwarte/task_changes/command_runner.hpp"
#include "planwarte/task_changes/elevation.hpp"
#include "planwarte/task_changes/task_names.hpp"
#include "planwarte/task_changes/task_rename.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/task_changes/task_settings_read.hpp"
#include "planwarte/task_changes/task_xml.hpp"
#include "planwarte/util/json_style.hpp"
#include "planwarte/util/process.hpp"
#include "support/http_client.hpp"
#include "support/test_support.hpp"

namespace planwarte {
namespace {

namespace fs = std::filesystem;
namespace tc = task_changes;
using test_support::read_text_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using util::Json;

std::string build_preset() {
    return fs::path(PLANWARTE_SAMPLE_MACHINE_BIN).parent_path().parent_path().filename().string();
}

// Each test gets its own temporary folder holding the task store, the scan output and the home
// folders. The environment members direct every process started during the test to these, so tests
// share no state on disk.
class TaskRenameE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path sample = PLANWARTE_SAMPLE_MACHINE_DIR;
        // Creates store_ along with its subfolder; copy_file does not create missing folders. The
        // copies let a test rename and delete tasks without touching the sample that other tests
        // read.
        fs::create_directories(store_ / "xml");
        fs::copy_file(sample / "tasks.json", store_ / "tasks.json");
        for (const auto& entry : fs::directory_iterator(sample / "xml")) {
            fs::copy_file(entry.path(), store_ / "xml" / entry.path().filename());
        }
    }

    // Scans the sample PC into `folder` and returns its Windows task catalog.
    Json scan(const std::string& folder) {
        util::ProcessRequest request;
        request.program =
            (fs::path(PLANWARTE_TEST_SOURCE_DIR) / ".." / "scripts" / "sample-machine-env").string();
        // The built program is itself an argument here: the script is what gets started, and it
        // receives the program and its options.
        request.arguments = {PLANWARTE_EXECUTABLE, "--scan", "--summary-json", "--output",
                             (temp_ / folder).string()};
        request.timeout = std::chrono::seconds(120);
        const util::ProcessResult result = util::run_process(request);
        // EXPECT instead of ASSERT, because ASSERT can only be used in functions returning void.
        // After a failed scan the code still goes on to read the catalog file.
        EXPECT_TRUE(result.started) << result.error;
        EXPECT_EQ(result.exit_code, 0) << result.standard_error;
        return Json::parse(read_text_file(temp_ / folder / "website" / "data" /
                                          "windows-aufgaben-umbenennen.json"));
    }

    // Compares the full name exactly, including case; a row without that field counts as having an
    // empty name. The result points into `catalog`, so the catalog must outlive it, and is null if
    // no row matches.
    static const Json* row_named(const Json& catalog, const std::string& full_name) {
        for (const Json& row : catalog) {
            if (row.value("full_name", std::string()) == full_name) {
                return &row;
            }
        }
        return nullptr;
    }

    Json rename(const Json& catalog, const std::string& old_full, const std::string& new_name,
                tc::CommandRunner* runner = nullptr) {
        const Json* row = row_named(catalog, old_full);
        if (row == nullptr) {
            // Throws rather than returning an empty value, so that a wrong name in a test is not
            // mistaken for a refused rename, which arrives as TaskRenameError.
            throw std::runtime_error("nicht im Katalog: " + old_full);
        }
        // The new name is given without a folder; the row's own folder completes it. The
        // confirmation needs both full names, so it is built from the same pair the rename will
        // use.
        const std::string new_full = tc::full_task_name((*row)["folder"].get<std::string>(), new_name);
        return tc::rename_windows_task(catalog, (*row)["task_id"].get<std::string>(), Json(new_name),
                                       false, Json(tc::rename_confirmation(old_full, new_full)),
                                       temp_ / "daten", runner);
    }

    // The verbs and task names of the stand-in's calls, in order.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        // Without a log file no call has been made, which is an empty list and not an error.
        if (!fs::exists(store_ / "calls.log")) {
            return lines;
        }
        std::istringstream log(read_text_file(store_ / "calls.log"));
        for (std::string line; std::getline(log, line);) {
            // Each log line is a JSON document of its own, so the file is parsed line by line. The
            // result has entries such as "query \Dateiserver-Umzug".
            const Json call = Json::parse(line);
            lines.push_back(call["verb"].get<std::string>() + " " + call["task"].get<std::string>());
        }
        return lines;
    }

    // Replaces any faults set before. They stay in force until the file is overwritten or removed.
    void inject(const std::string& faults) { test_support::write_text_file(store_ / "faults.json", faults); }

    // Must stay the first member: the paths and variables below are built from it in order of
    // declaration, and it is destroyed after them.
    TempDir temp_;
    fs::path store_ = temp_ / "aufgabenablage";
    ScopedEnv preset_{"PRESET", build_preset()};
    // Together with XDG_DATA_HOME this keeps the started programs away from the home folder of
    // whoever runs the tests.
    ScopedEnv home_{"HOME", (temp_ / "home").string()};
    ScopedEnv xdg_{"XDG_DATA_HOME", (temp_ / "xdg").string()};
    ScopedEnv store_env_{"PLANWARTE_SAMPLE_TASK_STORE", store_.string()};
    ScopedEnv path_ = test_support::prepend_to_path(PLANWARTE_SAMPLE_MACHINE_BIN);
};

// A one-time task three days ahead: it never runs while a test renames it.
const std::string OLD = "\\Migration Dateiserver";
// Full names start with a backslash, the root folder of the Windows task scheduler. Calls to
// rename() take the new name without it.
const std::string NEW = "\\Dateiserver-Umzug";

TEST_F(TaskRenameE2ETest, ARenameShowsAtTheNextScanAndReadsBack) {
    const Json before = scan("daten");
    ASSERT_NE(row_named(before, OLD), nullptr);
    // Read before the rename, as the reference for the comparison at the end. This read goes
    // through schtasks.exe as well and so shows up in the list of calls below.
    const Json old_settings = tc::read_windows_task_settings(
        before, (*row_named(before, OLD))["task_id"].get<std::string>());

    const Json result = rename(before, OLD, "Dateiserver-Umzug");
    EXPECT_EQ(result["new_full_name"], NEW);
    EXPECT_EQ(result["was_enabled"], true);
    // The order is the point: the new task is created and queried before the old one is deleted,
    // so a copy exists at every moment. The enabling "change" follows the delete, so the two are
    // never both active.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "export " + OLD, "query " + NEW, "export " + OLD, "create " + NEW,
                           "query " + NEW, "delete " + OLD, "change " + NEW, "query " + NEW}));
    const Json journal = Json::parse(
        read_text_file(fs::path(result["backup_dir"].get<std::string>()) / "transaction.json"));
    // The journal lies in the backup folder that the result names. It has to say "completed", as
    // the same file reports "rolled_back" after a failure.
    EXPECT_EQ(journal["status"], "completed");
    EXPECT_EQ(journal["steps"].size(), 6u);

    const Json after = scan("daten");
    EXPECT_EQ(row_named(after, OLD), nullptr);
    const Json* renamed = row_named(after, NEW);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ((*renamed)["name"], "Dateiserver-Umzug");
    EXPECT_EQ((*renamed)["enabled"], "Ja");

    // Read back through schtasks.exe: the same task under its new name.
    const Json settings =
        tc::read_windows_task_settings(after, (*renamed)["task_id"].get<std::string>());
    EXPECT_EQ(settings["full_name"], NEW);
    EXPECT_EQ(settings["enabled"], true);
    // Name, token and XML text may differ after a rename; these five parts make up what the task
    // does and must be equal to the earlier read.
    for (const char* key : {"description", "principal", "triggers", "actions", "settings"}) {
        EXPECT_EQ(settings[key], old_settings[key]) << key;
    }
    // The name also stands inside the task's XML, so it has to be changed there too and not only
    // in the name given to schtasks.exe.
    EXPECT_NE(settings["xml"].get<std::string>().find("<URI>" + NEW + "</URI>"), std::string::npos);
}

// From the page's request to Windows: the report server's change routes hand
// each change to the worker, which runs as a process of the built program of
// its own (as the elevation prompt starts it) against the stand-in
// schtasks.exe; its answers and errors come back through HTTP.
TEST_F(TaskRenameE2ETest, TheChangeRoutesRunTheWorkerProcess) {
    const Json catalog = scan("daten");
    // The two functions form the seam between HTTP and the task code. Reading runs within the test
    // process; changes go through run_elevated to a separate process.
    server::TaskChangeService service;
    service.read_settings = [](const Json& tasks, std::string_view task_id) {
        return tc::read_windows_task_settings(tasks, task_id);
    };
    service.run_elevated = [](std::string_view operation, const Json& payload,
                              const fs::path& root) {
        // Only the last argument, the launch, is the test's own: it gets the paths of a request
        // and a result file and starts the worker with them. Writing the one and reading the other
        // stays with request_elevated_operation.
        return tc::request_elevated_operation(
            operation, payload, root, [](const fs::path& request, const fs::path& result) {
                util::ProcessRequest worker;
                worker.program = PLANWARTE_EXECUTABLE;
                worker.arguments = {std::string(tc::PRIVILEGED_ARGUMENT), request.string(),
                                    result.string()};
                worker.timeout = std::chrono::seconds(120);
                const util::ProcessResult ended = util::run_process(worker);
                // Both codes are regular ends: the change succeeded, or its error was written for
                // the caller to pass on. Anything else, such as the end of a crashed worker, fails
                // the test here with its error output.
                EXPECT_TRUE(ended.exit_code == tc::WORKER_OK ||
                            ended.exit_code == tc::WORKER_ERROR_WRITTEN)
                    << ended.exit_code << " " << ended.standard_error;
            });
    };
    // The service is installed globally and not handed to the server, so it has to be in place
    // before the first request and is replaced at the end of the test.
    server::install_task_change_service(service);
    const fs::path website = temp_ / "daten" / "website";
    const auto reports = server::serve(website);
    // Returns status and parsed body as a pair. Error answers are parsed too, since their "code"
    // field is what the tests check.
    const auto post = [&](const std::string& route, const Json& body) {
        const test_support::HttpReply reply = test_support::post_json(reports->port(), route, body);
        return std::make_pair(reply.status, Json::parse(reply.body));
    };
    // Copied out of the catalog of the first scan. It serves until the rename, after which the
    // task has a different id.
    const std::string task_id = (*row_named(catalog, OLD))["task_id"];

    // The editor reads the settings, then changes the description.
    const auto [read_status, settings] =
        post("/api/windows-task-settings", {{"task_id", task_id}});
    ASSERT_EQ(read_status, 200) << settings.dump();
    // The token ties the change to the settings just read. The confirmation differs from the
    // task's name only in its case, which must already be enough for a refusal.
    Json apply = {{"task_id", task_id},        {"action", "apply"},
                  {"token", settings["token"]}, {"changes", {{"description", "Umzug am Freitag"}}},
                  {"confirmation", "\\migration dateiserver"}};
    const auto [refused_status, refused] = post("/api/windows-task-settings", apply);
    EXPECT_EQ(refused_status, 409);
    EXPECT_EQ(refused["code"], "confirmation_required");
    // Only the confirmation changes, so the earlier refusal can have had no other cause. The token
    // still holds, because the refused request altered nothing.
    apply["confirmation"] = OLD;
    const auto [applied_status, applied] = post("/api/windows-task-settings", apply);
    ASSERT_EQ(applied_status, 200) << applied.dump();
    EXPECT_EQ(applied["description"], "Umzug am Freitag");
    EXPECT_EQ(Json::parse(read_text_file(fs::path(applied["backup_dir"].get<std::string>()) /
                                         "transaction.json"))["status"],
              "completed");
    // The token of the read before the change is stale now.
    const auto [stale_status, stale] = post("/api/windows-task-settings", apply);
    EXPECT_EQ(stale_status, 409);
    EXPECT_EQ(stale["code"], "stale_settings");

    // The rename, and the catalog row the page reads follows it.
    const auto [renamed_status, renamed] =
        post("/api/windows-task-rename", {{"task_id", task_id},
                                          {"new_name", "Dateiserver-Umzug"},
                                          {"confirmation", tc::rename_confirmation(OLD, NEW)}});
    ASSERT_EQ(renamed_status, 200) << renamed.dump();
    EXPECT_EQ(renamed["new_full_name"], NEW);
    // Read from the website folder without a new scan: the rename itself has to bring this file up
    // to date.
    const Json catalog_after =
        Json::parse(read_text_file(website / "data" / "windows-aufgaben-umbenennen.json"));
    const Json* row = row_named(catalog_after, NEW);
    ASSERT_NE(row, nullptr);
    // The id is "windows:" plus the full name in lower case, so "\Dateiserver-Umzug" gives
    // "windows:\dateiserver-umzug". It changes with the name, and the requests below need the new
    // one.
    EXPECT_EQ((*row)["task_id"], "windows:\\dateiserver-umzug");

    // A proposal that no plan holds: the worker's refusal arrives as it was.
    const auto [proposal_status, proposal] = post(
        "/api/windows-task-optimization",
        {{"task_id", "windows:\\dateiserver-umzug"}, {"original_start", "2030-01-01T02:00:00"},
         {"proposed_start", "2030-01-01T02:15:00"}, {"trigger_index", 0}, {"confirmation", "x"}});
    EXPECT_EQ(proposal_status, 409);
    // The specific code must survive the way from the worker through the result file to the HTTP
    // answer, instead of turning into a general failure.
    EXPECT_EQ(proposal["code"], "stale_proposal");

    // The next scan shows the renamed task with its new description.
    const Json rescanned = scan("daten");
    ASSERT_NE(row_named(rescanned, NEW), nullptr);
    // The description was changed before the rename, so finding it here shows that the rename
    // carried the edited task over and not an older state.
    EXPECT_EQ(tc::read_windows_task_settings(rescanned, "windows:\\dateiserver-umzug")["description"],
              "Umzug am Freitag");
    // An empty service takes the place of this test's functions, so that they do not stay
    // installed for later tests in the same process.
    server::install_task_change_service({});
}

TEST_F(TaskRenameE2ETest, ANameThatExistsIsRefusedWithASuggestionAndNothingChanges) {
    const Json catalog = scan("daten");
    // Kept as text, so that the comparison at the end notices any change to the store and not just
    // one to the tasks named here.
    const std::string store_before = read_text_file(store_ / "tasks.json");
    struct Case {
        std::string old_full;
        std::string new_name;
        std::string code;
        std::string suggestion;
    };
    // Two kinds of name conflict with different codes but the same status, 409. The suggestion
    // keeps the spelling that was typed and adds a number: "teams-cache LEEREN" becomes
    // "teams-cache LEEREN (2)".
    for (const Case& c : std::vector<Case>{
             {OLD, "teams-cache LEEREN", "target_exists", "teams-cache LEEREN (2)"},
             {OLD, "Schnellprüfung Mittag", "duplicate_name", "Schnellprüfung Mittag (2)"},
         }) {
        SCOPED_TRACE(c.new_name);
        try {
            rename(catalog, c.old_full, c.new_name);
            // Reached only if the rename went through. The failure is recorded without leaving the
            // loop, so the other case still runs.
            ADD_FAILURE() << "umbenannt";
        } catch (const tc::TaskRenameError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.status(), 409);
            EXPECT_EQ(error.details()["suggested_name"], c.suggestion);
        }
    }
    EXPECT_EQ(read_text_file(store_ / "tasks.json"), store_before);
    // The refusal has to come before a backup folder is created; otherwise each mistyped name
    // would leave one behind.
    EXPECT_FALSE(fs::exists(temp_ / "daten" / "task-renames"));
}

TEST_F(TaskRenameE2ETest, AFaultAfterTheDeleteRestoresTheOriginalFromTheBackup) {
    const Json catalog = scan("daten");
    struct Case {
        const char* label;
        std::string faults;
        std::chrono::milliseconds timeout;
    };
    // Both faults hit the "change" call only, so export, create and delete work normally and the
    // failure falls at the point where the original is already gone.
    for (const Case& c : std::vector<Case>{
             {"Aktivieren scheitert", R"([{"verb": "change", "action": "fail", "code": 5}])",
              tc::COMMAND_TIMEOUT},
             // A hang past the runner's time-out: the export shows the task
             // still disabled, so the enable counts as failed.
             {"Aktivieren hängt", R"([{"verb": "change", "action": "hang"}])",
              std::chrono::milliseconds(1500)},
         }) {
        SCOPED_TRACE(c.label);
        inject(c.faults);
        // Taken before the rename, with a runner of its own and the default time-out. The faults
        // already set do not affect a query. These bytes are the measure for the backup and for
        // the restored task.
        const std::string original_export = [&] {
            tc::SubprocessCommandRunner runner;
            return runner.run({"schtasks.exe", "/Query", "/TN", OLD, "/XML", "ONE"}).stdout_bytes;
        }();
        // The short time-out of the second case, 1500 ms, ends the hanging call soon, so the test
        // need not sit through COMMAND_TIMEOUT.
        tc::SubprocessCommandRunner runner(c.timeout);
        try {
            rename(catalog, OLD, "Dateiserver-Umzug", &runner);
            ADD_FAILURE() << "umbenannt";
        } catch (const tc::TaskRenameError& error) {
            EXPECT_EQ(error.code(), "enable_failed");
            // A refusal before any change answers 409; a failure midway answers 500 and has to
            // tell how the rollback ended.
            EXPECT_EQ(error.status(), 500);
            EXPECT_EQ(error.details()["rollback_status"], "rolled_back");
            const fs::path backup = error.details()["backup_dir"].get<std::string>();
            const Json journal = Json::parse(read_text_file(backup / "transaction.json"));
            EXPECT_EQ(journal["status"], "rolled_back");
            std::vector<std::string> tail;
            // Skips the four steps with index 0 to 3, which come before the enabling. What remains
            // is the failure and the rollback: first the original is restored, then the new task
            // is removed.
            for (std::size_t i = 4; i < journal["steps"].size(); ++i) {
                tail.push_back(journal["steps"][i]["step"].get<std::string>() +
                               (journal["steps"][i]["ok"].get<bool>() ? " ok" : " fehlgeschlagen"));
            }
            EXPECT_EQ(tail, (std::vector<std::string>{"enable_target fehlgeschlagen",
                                                      "rollback_original ok",
                                                      "rollback_cleanup_target ok"}));
            // The backup must hold the export byte for byte, since it is the source from which the
            // original is restored.
            EXPECT_EQ(read_text_file(backup / "original.xml"), original_export);
        }
        // Windows holds the original again, as exported, and not the new name.
        tc::SubprocessCommandRunner check;
        EXPECT_NE(check.run({"schtasks.exe", "/Query", "/TN", NEW}).returncode, 0);
        const tc::CommandResult restored = check.run({"schtasks.exe", "/Query", "/TN", OLD, "/XML", "ONE"});
        ASSERT_EQ(restored.returncode, 0);
        // Compared in canonical form, since the export after the restore may be written
        // differently while meaning the same.
        EXPECT_EQ(tc::canonical(tc::parse_task_xml(restored.stdout_bytes).document_element()),
                  tc::canonical(tc::parse_task_xml(original_export).document_element()));
        // Lifts the fault before the next round and the final scan. As the rollback brought the
        // original back, the next case starts from the same task.
        fs::remove(store_ / "faults.json");
    }
    const Json after = scan("daten");
    ASSERT_NE(row_named(after, OLD), nullptr);
    // Restoring the task is not enough: it was enabled before the attempt and has to be enabled
    // again afterwards, or it would silently stop running.
    EXPECT_EQ((*row_named(after, OLD))["enabled"], "Ja");
    EXPECT_EQ(row_named(after, NEW), nullptr);
}

}  // namespace
}  // namespace planwarte
