// The rename of a Windows task against a scripted schtasks.exe: the checks
// that refuse before anything changes, and one table with an outcome for
// every schtasks.exe call of a rename, each row saying which commands ran,
// what the journal holds, what Windows looks like afterwards and which error
// came back.

#include "planwarte/task_changes/task_rename.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "planwarte/task_changes/command_runner.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/task_changes/task_xml.hpp"
#include "planwarte/util/text.hpp"
#include "support/scripted_schtasks.hpp"
#include "support/test_support.hpp"

namespace planwarte::task_changes {
namespace {

namespace fs = std::filesystem;
using test_support::Fault;
using test_support::Outcome;
using test_support::ScriptedSchtasks;
using test_support::TempDir;
using util::Json;

// The old and the new name share a folder, since a rename changes just the last part of the path.
// DUP has the new name's last part in another folder and so stands for a duplicate name, as
// opposed to a target path that is taken.
const std::string OLD = "\\Backup\\Nachtsicherung";
const std::string NEW = "\\Backup\\Sicherung Nacht";
const std::string DUP = "\\Archiv\\Sicherung Nacht";
const std::string TASK_ID = "windows:\\backup\\nachtsicherung";

// The URI is fixed to the old name so that tests can see it replaced in the files made for the new
// task. The logon type matters because a task with "Password" is refused.
std::string task_definition(bool is_enabled, const std::string& logon = "InteractiveToken") {
    return R"(<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo>
    <Description>Sichert die Projekte.</Description>
    <URI>\Backup\Nachtsicherung</URI>
  </RegistrationInfo>
  <Triggers>
    <CalendarTrigger>
      <StartBoundary>2024-05-01T22:30:00</StartBoundary>
      <ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>
    </CalendarTrigger>
  </Triggers>
  <Principals>
    <Principal id="Author">
      <LogonType>)" + logon + R"(</LogonType>
    </Principal>
  </Principals>
  <Settings>
    <Enabled>)" + (is_enabled ? "true" : "false") + R"(</Enabled>
  </Settings>
  <Actions Context="Author">
    <Exec><Command>robocopy.exe</Command></Exec>
  </Actions>
</Task>
)";
}

// The id follows the same rule as TASK_ID, "windows:" plus the lower-cased full name. If the two
// drift apart, the rename no longer finds its row and answers task_not_found.
Json row(const std::string& folder, const std::string& name, const std::string& status = "Bereit",
         const std::string& source = "Windows-Aufgabenplanung") {
    Json r = Json::object();
    r["source"] = source;
    r["folder"] = folder;
    r["name"] = name;
    r["status"] = status;
    r["full_name"] = folder + name;
    r["task_id"] = "windows:" + util::to_lower(folder + name);
    return r;
}

// The second row carries the new name in another folder, so a rename to it has to ask Windows
// whether that task exists. In most tests it does not, which makes the row an outdated catalog
// entry that must not block the rename. The third row is unrelated.
Json catalog(const std::string& status = "Bereit") {
    return Json::array({row("\\Backup\\", "Nachtsicherung", status),
                        row("\\Archiv\\", "Sicherung Nacht"), row("\\", "Zeiterfassung")});
}

// The user has to confirm with exactly this text: old full name, " => ", new full name.
std::string confirmation() { return OLD + " => " + NEW; }

class RenameTest : public ::testing::Test {
protected:
    // Windows starts with the old task alone, enabled. DUP is in the catalog but not here until a
    // test adds it.
    void SetUp() override { windows_.add_task(OLD, task_definition(true)); }

    // The clock is fixed down to the microsecond because it ends up in the name of the backup
    // folder, which one test compares in full.
    Json rename(const Json& rows, const std::string& new_name, const std::string& confirm,
                bool allow_duplicate = false) {
        return rename_windows_task(rows, TASK_ID, Json(new_name), allow_duplicate, Json(confirm),
                                   temp_.path(), &windows_,
                                   util::make_datetime(2024, 5, 1, 7, 30, 0, 123456));
    }

    // The error a rename raises; fails the test when it raises none.
    std::optional<TaskRenameError> refusal(const Json& rows, const std::string& new_name,
                                           const std::string& confirm,
                                           bool allow_duplicate = false) {
        try {
            rename(rows, new_name, confirm, allow_duplicate);
        } catch (const TaskRenameError& error) {
            return error;
        }
        // ADD_FAILURE is used because FAIL returns without a value and does not compile in a
        // function that has to return one.
        ADD_FAILURE() << "keine Ablehnung";
        return std::nullopt;
    }

    // Looking for the parent folder is stricter than looking for files: even an empty task-renames
    // folder counts as something written.
    bool backup_written() const { return fs::exists(temp_ / "task-renames"); }

    TempDir temp_;
    ScriptedSchtasks windows_;
};

// These refusals need nothing but the catalog and the request. The empty call lists say that
// schtasks.exe is not even queried, and no backup folder may appear.
TEST_F(RenameTest, ChecksRefuseBeforeAnyChangeOrFile) {
    struct Case {
        const char* label;
        Json rows;
        std::string new_name;
        std::string confirm;
        std::string code;
        int status;
        std::string message;
        std::vector<std::string> calls;
    };
    // This catalog is fine except for the source of the row, so the refusal can come from nothing
    // else.
    Json other_source = catalog();
    other_source[0]["source"] = "Z-Cron";
    // The missing row and the blank name come with an empty confirmation and still get their own
    // codes, so both are checked before it. A change of capitals alone counts as the same name,
    // although its confirmation fits. The running state is recognized in German and in English,
    // regardless of blanks and case.
    const std::vector<Case> cases = {
        {"keine Zeile", Json::array({row("\\", "Andere")}), "Neu", "", "task_not_found", 404,
         "Die ausgewählte Windows-Aufgabe wurde im aktuellen Bericht nicht gefunden.", {}},
        {"andere Quelle", other_source, "Sicherung Nacht", confirmation(), "task_not_found", 404,
         "Die ausgewählte Windows-Aufgabe wurde im aktuellen Bericht nicht gefunden.", {}},
        {"leerer Name", catalog(), "   ", "", "invalid_name", 409,
         "Der neue Aufgabenname darf nicht leer sein.", {}},
        {"nur Großschreibung", catalog(), "NACHTSICHERUNG",
         OLD + " => \\Backup\\NACHTSICHERUNG", "unchanged_name", 409,
         "Alter und neuer Aufgabenname sind gleich.", {}},
        {"läuft", catalog("Wird ausgeführt"), "Sicherung Nacht", confirmation(), "task_running",
         409, "Eine gerade laufende Aufgabe wird aus Sicherheitsgründen nicht umbenannt.", {}},
        {"läuft (englisch)", catalog(" RUNNING "), "Sicherung Nacht", confirmation(),
         "task_running", 409,
         "Eine gerade laufende Aufgabe wird aus Sicherheitsgründen nicht umbenannt.", {}},
        {"Bestätigung fehlt", catalog(), "Sicherung Nacht", "", "confirmation_required", 409,
         "Die Sicherheitsbestätigung stimmt nicht mit der Umbenennung überein.", {}},
        {"Bestätigung anders", catalog(), "Sicherung Nacht", OLD + " => \\Backup\\Andere",
         "confirmation_required", 409,
         "Die Sicherheitsbestätigung stimmt nicht mit der Umbenennung überein.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new scripted schtasks.exe for a case keeps its call list free of earlier calls. The
        // temporary folder is shared, so a backup written by one case would also show up in those
        // after it.
        ScriptedSchtasks fresh;
        fresh.add_task(OLD, task_definition(true));
        std::optional<TaskRenameError> error;
        try {
            rename_windows_task(c.rows, TASK_ID, Json(c.new_name), false, Json(c.confirm),
                                temp_.path(), &fresh);
        } catch (const TaskRenameError& raised) {
            error = raised;
        }
        // The lines below dereference the error, so the test has to stop here when there is none.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->status(), c.status);
        EXPECT_EQ(std::string(error->what()), c.message);
        EXPECT_EQ(fresh.calls(), c.calls);
        EXPECT_FALSE(backup_written());
    }
}

// The logon type is found in the task's XML and not in the catalog, so this refusal cannot come
// before the export. It must still come before the backup folder is made.
TEST_F(RenameTest, PasswordLogonIsRefusedAfterTheExportWithoutWritingAnything) {
    ScriptedSchtasks windows;
    windows.add_task(OLD, task_definition(true, "Password"));
    try {
        rename_windows_task(catalog(), TASK_ID, Json("Sicherung Nacht"), false,
                            Json(confirmation()), temp_.path(), &windows);
        // FAIL leaves the test at once, so the call list below is checked only after a refusal.
        FAIL() << "keine Ablehnung";
    } catch (const TaskRenameError& error) {
        EXPECT_EQ(error.code(), "password_required");
        EXPECT_EQ(error.status(), 409);
    }
    // The extra parentheses keep the commas of the list from being read as further macro
    // arguments.
    EXPECT_EQ(windows.calls(),
              (std::vector<std::string>{"query " + NEW, "query " + DUP, "export " + OLD}));
    EXPECT_FALSE(backup_written());
}

// With DUP present in Windows, the catalog's duplicate is a real one. The first attempt is refused
// and changes nothing, so the second can start from the same state and differs just in the
// permission.
TEST_F(RenameTest, ALiveDuplicateIsAllowedWhenAskedFor) {
    windows_.add_task(DUP, task_definition(true));
    const std::optional<TaskRenameError> refused =
        refusal(catalog(), "Sicherung Nacht", confirmation());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), "duplicate_name");

    const Json result = rename(catalog(), "Sicherung Nacht", confirmation(), true);
    EXPECT_TRUE(result["ok"]);
    EXPECT_TRUE(windows_.has(NEW));
    // The permission covers the duplicate's existence and nothing more: the task in the other
    // folder has to survive the rename.
    EXPECT_TRUE(windows_.has(DUP));
    EXPECT_FALSE(windows_.has(OLD));
}

TEST_F(RenameTest, SuccessReturnsTheNamesAndKeepsTheBackupFiles) {
    // The name comes with outer blanks while the confirmation has none, so the trimmed name is the
    // one compared.
    const Json result = rename(catalog(), "  Sicherung Nacht ", confirmation());
    // The folder is named by the time with six digits of microseconds, followed by the task id in
    // its folder form: "windows:\backup\nachtsicherung" becomes "windows-backup-nachtsicherung".
    // The path is made canonical because it is compared as text.
    const fs::path folder =
        fs::weakly_canonical(temp_ / "task-renames" / "20240501-073000-123456-windows-backup-nachtsicherung");
    Json expected = Json::object();
    expected["ok"] = true;
    expected["old_full_name"] = OLD;
    expected["new_full_name"] = NEW;
    expected["new_name"] = "Sicherung Nacht";
    expected["folder"] = "\\Backup\\";
    expected["backup_dir"] = folder.string();
    expected["was_enabled"] = true;
    expected["requires_rescan"] = true;
    // Comparing whole objects also catches a key that was added or left out.
    EXPECT_EQ(result, expected);

    // original.xml holds the export byte for byte; the two derived files
    // name the new task, the registered one disabled.
    const std::string original = test_support::read_text_file(folder / "original.xml");
    // The old task is gone from windows_ by now, so a second scripted schtasks.exe supplies the
    // export to compare with.
    ScriptedSchtasks reference;
    reference.add_task(OLD, task_definition(true));
    EXPECT_EQ(original, reference.exported(OLD));
    // Both files are complete definitions under the new name and differ in the enabled flag. The
    // disabled one is what gets registered, so the new task cannot start while the old one still
    // exists.
    for (const auto& [file, flag] : {std::pair{"target.xml", true}, std::pair{"staging-disabled.xml", false}}) {
        SCOPED_TRACE(file);
        const std::string bytes = test_support::read_text_file(folder / file);
        // These two bytes are the UTF-16 little-endian byte order mark, so the derived files are
        // written in that encoding.
        ASSERT_TRUE(bytes.starts_with("\xFF\xFE"));
        const pugi::xml_document tree = parse_task_xml(bytes);
        const pugi::xml_node root = tree.document_element();
        EXPECT_EQ(child(child(root, "RegistrationInfo"), "URI").text().get(), NEW);
        EXPECT_EQ(enabled(root), flag);
        // One side has to be a std::string; two plain character pointers would be compared by
        // address.
        EXPECT_EQ(child(child(root, "RegistrationInfo"), "Description").text().get(),
                  std::string("Sichert die Projekte."));
    }

    const Json journal = Json::parse(test_support::read_text_file(folder / "transaction.json"));
    std::vector<std::string> keys;
    // The order of the keys is checked as well as their names. It is not alphabetical, so this
    // relies on Json keeping the order of insertion.
    for (const auto& [key, value] : journal.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "started", "status", "old_full_name",
                                              "new_full_name", "was_enabled", "steps",
                                              "completed"}));
    EXPECT_EQ(journal["version"], 1);
    EXPECT_EQ(journal["started"], "2024-05-01T07:30:00");
    // A step that simply went well has no "detail" key at all, not an empty one.
    EXPECT_EQ(journal["steps"][0], Json::parse(R"({"step": "export_backup", "ok": true})"));
    // The finishing time is checked by its length: 19 characters, as in "2024-05-01T07:30:00".
    EXPECT_EQ(journal["completed"].get<std::string>().size(), 19u);
}

// The staging file is already in the state this task should end in, so the enable call and its
// journal step are left out. The closing query is still made.
TEST_F(RenameTest, ADisabledTaskStaysDisabledWithoutAnyEnable) {
    ScriptedSchtasks windows;
    windows.add_task(OLD, task_definition(false));
    const Json result = rename_windows_task(catalog(), TASK_ID, Json("Sicherung Nacht"), false,
                                            Json(confirmation()), temp_.path(), &windows);
    EXPECT_FALSE(result["was_enabled"]);
    // Comparing the full state shows two things at once: the old name is gone, and the new task
    // has stayed disabled.
    EXPECT_EQ(windows.state(), (std::map<std::string, bool>{{NEW, false}}));
    EXPECT_EQ(windows.calls(), (std::vector<std::string>{
                                   "query " + NEW, "query " + DUP, "export " + OLD,
                                   "create " + NEW + " staging-disabled.xml", "query " + NEW,
                                   "delete " + OLD, "query " + NEW}));
    const Json journal =
        Json::parse(test_support::read_text_file(result["backup_dir"].get<std::string>() +
                                                 "/transaction.json"));
    for (const Json& step : journal["steps"]) {
        EXPECT_NE(step["step"], "enable_target");
    }
    EXPECT_EQ(journal["status"], "completed");
}

// One row per outcome of one schtasks.exe call of the rename.
struct FaultRow {
    const char* label;
    // A fault names the command, the task, which such call it hits, counted from 1, and what
    // happens then. {"query", NEW, 3, Outcome::Timeout} hits the third query of the new name and
    // leaves the first two alone.
    std::vector<Fault> faults;
    // The complete list in order, so an extra call fails a row just as a missing one does.
    std::vector<std::string> calls;
    // Empty code: the rename succeeds.
    std::string code;
    // In the table, 503 stands for a check or an export that timed out or did not start before
    // anything was changed. 500 stands for a state that could not be determined or a rename that
    // had to be rolled back. The other refusals are 409.
    int status = 0;
    std::string message;  // the error's full text
    // Journal status and steps ("name|ok|detail", ok as + or -); both empty
    // when no backup folder may exist.
    std::string journal_status;
    std::vector<std::string> steps;
    // Maps a task's full name to its enabled flag and lists what exists at the end, so a leftover
    // disabled import shows up as {NEW, false}.
    std::map<std::string, bool> windows_after;
    // The empty defaults let the rows without these details leave the fields out.
    std::string rollback_status = {};  // expected detail, or empty when none
    std::string suggested_name = {};   // expected detail, or empty when none
};

const std::string TIMEOUT_TEXT(TIMEOUT_MESSAGE);
// A command that timed out may still have done its work. When a query then shows the new task
// present, or the old one gone, the step counts as done and carries this text as its detail.
const std::string BY_QUERY = "Nach Zeitüberschreitung durch Abfrage bestätigt.";
// For enabling, it is not enough that the task exists. Its XML is exported and the enabled flag
// read from there, hence a text of its own.
const std::string BY_XML = "Nach Zeitüberschreitung per XML bestätigt.";
// The detail of a failed step tells the kinds of failure apart: this text when the command ran and
// reported a failure, LAUNCH when it could not be started, TIMEOUT_TEXT when it did not finish in
// time.
const std::string DENIED = test_support::DENIED_TEXT;
const std::string NOT_FOUND = test_support::NOT_FOUND_TEXT;
const std::string LAUNCH = test_support::LAUNCH_TEXT;

// These are the lines the scripted schtasks.exe records, one for a call. The new name is queried
// before the import, after it and at the very end, which is why the same line turns up several
// times in a row's list.
const std::string Q_NEW = "query " + NEW;
const std::string Q_DUP = "query " + DUP;
// The old name is queried just after a delete that timed out, to find out whether the task is
// still there.
const std::string Q_OLD = "query " + OLD;
const std::string X_OLD = "export " + OLD;
// Exporting the new task belongs to an enable that timed out; otherwise the old task is the one
// exported.
const std::string X_NEW = "export " + NEW;
// The file name is part of the recorded line, which pins down that the new name is registered from
// the disabled file and not from target.xml.
const std::string C_NEW = "create " + NEW + " staging-disabled.xml";
const std::string D_OLD = "delete " + OLD;
// Deleting the new name means undoing the import. It appears both when a rename stops before the
// old task is gone and as the last command of a rollback.
const std::string D_NEW = "delete " + NEW;
const std::string E_NEW = "enable " + NEW;
// A rollback restores the old task from the untouched export, so it comes back with its own name
// and enabled state.
const std::string R_OLD = "replace " + OLD + " original.xml";

// The order carries the protection: the old task is deleted after the disabled import has been
// verified, and the new one is enabled after that. On this path the two are not enabled together,
// and one definition is registered throughout.
const std::vector<std::string> ALL_OK_STEPS = {
    "export_backup|+|",          "import_disabled_target|+|", "verify_disabled_target|+|",
    "delete_original|+|",        "enable_target|+|",          "verify_final_target|+|"};
// Without a timeout, the first query of the new name is the target check, the second verifies the
// import and the third is the final check. Faults on "query" count by this list. An extra query
// after a timeout moves the later ones up by one.
const std::vector<std::string> ALL_CALLS = {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, E_NEW, Q_NEW};
const std::map<std::string, bool> RENAMED = {{NEW, true}};
// This is the expected end of every refusal before the import, and of a failure after it whenever
// the cleanup or the rollback works.
const std::map<std::string, bool> UNCHANGED = {{OLD, true}};

// The text stops before its last words because the outcome of the rollback is added by the row.
// When enabling fails, the old task is already deleted, so undoing the import alone would leave
// nothing.
const std::string ENABLE_FAILED = "Die neue Aufgabe konnte nicht aktiviert werden. Die automatische Rücknahme wurde ";
// A failed final check is rolled back as well, even though the new task may be enabled and
// working. A timeout gets one more query first; two in a row count as a failure.
const std::string FINAL_FAILED = "Die abschließende Windows-Prüfung schlug fehl. Die automatische Rücknahme wurde ";
const std::string ROLLED_BACK = "erfolgreich ausgeführt.";

// The rows follow the order of the calls in a rename. A read-only query in the verification or the
// final check is repeated once after a timeout. A command that changes something is not repeated;
// its effect is looked up instead. If that lookup of an import or a delete times out too, the
// journal says manual_check_required and nothing more is deleted or enabled.
std::vector<FaultRow> fault_rows() {
    // When the import fails, the new name is not deleted, since the failure means that nothing was
    // registered. After a timeout, one query decides between this message and carrying on.
    const std::string import_failed =
        "Der deaktivierte Zwischenimport ist fehlgeschlagen. Die ursprüngliche Aufgabe blieb "
        "unverändert. ";
    // Here the import has been reported as done, so the new name is deleted again. If that fails
    // too, the error stays the same; the leftover shows in the journal and as a disabled task
    // beside the old one.
    const std::string verification_failed =
        "Der Zwischenimport ließ sich nicht verifizieren. Die ursprüngliche Aufgabe blieb erhalten.";
    // The row adds whether the import could be removed again and, at the end, the reason the
    // delete failed.
    const std::string delete_failed = "Die ursprüngliche Aufgabe konnte nicht entfernt werden. ";
    // Take the row where the delete times out and the old task is still there. Q_OLD finds it, so
    // the delete counts as failed with the timeout text, D_NEW removes the import, and the old
    // task alone is left, enabled. Had Q_OLD found nothing, the rename would have gone on to
    // E_NEW. In the two rows where restoring the old task fails, D_NEW is missing from the calls:
    // the new task is then the last copy in Windows and has to stay. The journal still records
    // that cleanup as not done.
    return {
        {"alles gelingt", {}, ALL_CALLS, "", 0, "", "completed", ALL_OK_STEPS, RENAMED},
        // Target check.
        {"Ziel vorhanden", {{"query", NEW, 1, Outcome::Answer0}}, {Q_NEW}, "target_exists", 409,
         "Windows meldet bereits eine Aufgabe am neuen Zielpfad.", "", {}, UNCHANGED, "",
         "Sicherung Nacht (2)"},
        {"Zielprüfung Zeitüberschreitung", {{"query", NEW, 1, Outcome::Timeout}}, {Q_NEW},
         "target_check_failed", 503,
         "Der neue Zielpfad konnte nicht sicher geprüft werden; es wurde nichts geändert. " +
             TIMEOUT_TEXT,
         "", {}, UNCHANGED},
        {"Zielprüfung startet nicht", {{"query", NEW, 1, Outcome::LaunchError}}, {Q_NEW},
         "target_check_failed", 503,
         "Der neue Zielpfad konnte nicht sicher geprüft werden; es wurde nichts geändert. " +
             LAUNCH,
         "", {}, UNCHANGED},
        // Catalog duplicate in another folder.
        {"Duplikat lebt", {{"query", DUP, 1, Outcome::Answer0}}, {Q_NEW, Q_DUP}, "duplicate_name",
         409, "Der Name wird bereits in einem anderen Windows-Aufgabenordner verwendet.", "", {},
         UNCHANGED, "", "Sicherung Nacht (2)"},
        {"Duplikatprüfung Zeitüberschreitung", {{"query", DUP, 1, Outcome::Timeout}}, ALL_CALLS,
         "", 0, "", "completed", ALL_OK_STEPS, RENAMED},
        {"Duplikatprüfung startet nicht", {{"query", DUP, 1, Outcome::LaunchError}}, ALL_CALLS,
         "", 0, "", "completed", ALL_OK_STEPS, RENAMED},
        // Export.
        {"Export scheitert", {{"export", OLD, 1, Outcome::Fail}}, {Q_NEW, Q_DUP, X_OLD},
         "export_failed", 409,
         "Die Aufgabe konnte nicht als XML gesichert werden; es wurde nichts geändert. " + DENIED,
         "", {}, UNCHANGED},
        {"Export Zeitüberschreitung", {{"export", OLD, 1, Outcome::Timeout}}, {Q_NEW, Q_DUP, X_OLD},
         "export_failed", 503,
         "Die Originalsicherung konnte nicht sicher abgeschlossen werden; es wurde nichts "
         "geändert. " + TIMEOUT_TEXT,
         "", {}, UNCHANGED},
        {"Export startet nicht", {{"export", OLD, 1, Outcome::LaunchError}},
         {Q_NEW, Q_DUP, X_OLD}, "export_failed", 503,
         "Die Originalsicherung konnte nicht sicher abgeschlossen werden; es wurde nichts "
         "geändert. " + LAUNCH,
         "", {}, UNCHANGED},
        {"Export kaputt", {{"export", OLD, 1, Outcome::BrokenXml}}, {Q_NEW, Q_DUP, X_OLD},
         "invalid_export", 409,
         "Die von Windows exportierte Aufgaben-XML ist ungültig; es wurde nichts geändert.", "",
         {}, UNCHANGED},
        // Disabled import under the new name.
        {"Import scheitert", {{"create", NEW, 1, Outcome::Fail}}, {Q_NEW, Q_DUP, X_OLD, C_NEW},
         "import_failed", 409, import_failed + DENIED, "failed",
         {"export_backup|+|", "import_disabled_target|-|" + DENIED}, UNCHANGED},
        {"Import startet nicht", {{"create", NEW, 1, Outcome::LaunchError}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW}, "import_failed", 409, import_failed + LAUNCH, "failed",
         {"export_backup|+|", "import_disabled_target|-|" + LAUNCH}, UNCHANGED},
        {"Import Zeitüberschreitung, nicht angelegt", {{"create", NEW, 1, Outcome::Timeout}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW}, "import_failed", 409, import_failed + TIMEOUT_TEXT,
         "failed", {"export_backup|+|", "import_disabled_target|-|" + TIMEOUT_TEXT}, UNCHANGED},
        {"Import Zeitüberschreitung, angelegt", {{"create", NEW, 1, Outcome::TimeoutAfterDone}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, Q_NEW, D_OLD, E_NEW, Q_NEW}, "", 0, "", "completed",
         {"export_backup|+|", "import_disabled_target|+|" + BY_QUERY, "verify_disabled_target|+|",
          "delete_original|+|", "enable_target|+|", "verify_final_target|+|"},
         RENAMED},
        {"Import Zeitüberschreitung, Abfrage auch",
         {{"create", NEW, 1, Outcome::Timeout}, {"query", NEW, 2, Outcome::Timeout}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW}, "import_state_uncertain", 500,
         "Der Zwischenimport endete mit einer Zeitüberschreitung. Ob der deaktivierte neue "
         "Eintrag angelegt wurde, ist unklar; die Originalaufgabe wurde nicht gelöscht. Bitte "
         "Aufgabenplanung und Transaktionsjournal prüfen.",
         "manual_check_required",
         {"export_backup|+|",
          "import_disabled_target|-|Zeitüberschreitung; Zielzustand konnte nicht bestimmt werden."},
         UNCHANGED},
        // Verification of the disabled import.
        {"Prüfung scheitert", {{"query", NEW, 2, Outcome::Fail}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_NEW}, "verification_failed", 409,
         verification_failed, "failed",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|-|" + DENIED,
          "cleanup_disabled_target|+|"},
         UNCHANGED},
        {"Prüfung scheitert, Aufräumen auch",
         {{"query", NEW, 2, Outcome::Fail}, {"delete", NEW, 1, Outcome::Fail}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_NEW}, "verification_failed", 409,
         verification_failed, "failed",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|-|" + DENIED,
          "cleanup_disabled_target|-|" + DENIED},
         {{OLD, true}, {NEW, false}}},
        {"Prüfung Zeitüberschreitung, zweite gelingt", {{"query", NEW, 2, Outcome::Timeout}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, Q_NEW, D_OLD, E_NEW, Q_NEW}, "", 0, "", "completed",
         ALL_OK_STEPS, RENAMED},
        {"Prüfung zweimal Zeitüberschreitung",
         {{"query", NEW, 2, Outcome::Timeout}, {"query", NEW, 3, Outcome::Timeout}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, Q_NEW, D_NEW}, "verification_failed", 409,
         verification_failed, "failed",
         {"export_backup|+|", "import_disabled_target|+|",
          "verify_disabled_target|-|" + TIMEOUT_TEXT, "cleanup_disabled_target|+|"},
         UNCHANGED},
        {"Prüfung startet nicht", {{"query", NEW, 2, Outcome::LaunchError}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_NEW}, "verification_failed", 409,
         verification_failed, "failed",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|-|" + LAUNCH,
          "cleanup_disabled_target|+|"},
         UNCHANGED},
        // Delete of the old name.
        {"Löschen scheitert", {{"delete", OLD, 1, Outcome::Fail}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, D_NEW}, "delete_failed", 409,
         delete_failed + "Der Zwischenimport wurde wieder gelöscht. " + DENIED, "failed",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|+|",
          "delete_original|-|" + DENIED, "cleanup_disabled_target|+|"},
         UNCHANGED},
        {"Löschen scheitert, Aufräumen auch",
         {{"delete", OLD, 1, Outcome::Fail}, {"delete", NEW, 1, Outcome::Fail}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, D_NEW}, "delete_failed", 409,
         delete_failed +
             "Der Zwischenimport konnte nicht wieder gelöscht werden; bitte Aufgabenplanung und "
             "Transaktionsjournal prüfen. " + DENIED,
         "failed",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|+|",
          "delete_original|-|" + DENIED, "cleanup_disabled_target|-|" + DENIED},
         {{OLD, true}, {NEW, false}}},
        {"Löschen startet nicht", {{"delete", OLD, 1, Outcome::LaunchError}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, D_NEW}, "delete_failed", 409,
         delete_failed + "Der Zwischenimport wurde wieder gelöscht. " + LAUNCH, "failed",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|+|",
          "delete_original|-|" + LAUNCH, "cleanup_disabled_target|+|"},
         UNCHANGED},
        {"Löschen Zeitüberschreitung, alte noch da", {{"delete", OLD, 1, Outcome::Timeout}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, Q_OLD, D_NEW}, "delete_failed", 409,
         delete_failed + "Der Zwischenimport wurde wieder gelöscht. " + TIMEOUT_TEXT, "failed",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|+|",
          "delete_original|-|" + TIMEOUT_TEXT, "cleanup_disabled_target|+|"},
         UNCHANGED},
        {"Löschen Zeitüberschreitung, gelöscht", {{"delete", OLD, 1, Outcome::TimeoutAfterDone}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, Q_OLD, E_NEW, Q_NEW}, "", 0, "", "completed",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|+|",
          "delete_original|+|" + BY_QUERY, "enable_target|+|", "verify_final_target|+|"},
         RENAMED},
        {"Löschen Zeitüberschreitung, Abfrage auch",
         {{"delete", OLD, 1, Outcome::Timeout}, {"query", OLD, 1, Outcome::Timeout}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, Q_OLD}, "delete_state_uncertain", 500,
         "Das Löschen des alten Namens endete mit einer Zeitüberschreitung. Der Zustand ist "
         "unklar; zur Sicherheit wurde kein weiterer Eintrag gelöscht oder aktiviert. Bitte "
         "Aufgabenplanung und Transaktionsjournal prüfen.",
         "manual_check_required",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|+|",
          "delete_original|-|Zeitüberschreitung; Originalzustand konnte nicht bestimmt werden."},
         {{OLD, true}, {NEW, false}}},
        // Enable of the new task.
        {"Aktivieren scheitert", {{"enable", NEW, 1, Outcome::Fail}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, E_NEW, R_OLD, D_NEW}, "enable_failed", 500,
         ENABLE_FAILED + ROLLED_BACK, "rolled_back",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|+|",
          "delete_original|+|", "enable_target|-|" + DENIED, "rollback_original|+|",
          "rollback_cleanup_target|+|"},
         UNCHANGED, "rolled_back"},
        {"Aktivieren startet nicht", {{"enable", NEW, 1, Outcome::LaunchError}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, E_NEW, R_OLD, D_NEW}, "enable_failed", 500,
         ENABLE_FAILED + ROLLED_BACK, "rolled_back",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|+|",
          "delete_original|+|", "enable_target|-|" + LAUNCH, "rollback_original|+|",
          "rollback_cleanup_target|+|"},
         UNCHANGED, "rolled_back"},
        {"Aktivieren Zeitüberschreitung, nicht aktiv", {{"enable", NEW, 1, Outcome::Timeout}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, E_NEW, X_NEW, R_OLD, D_NEW}, "enable_failed",
         500, ENABLE_FAILED + ROLLED_BACK, "rolled_back",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|+|",
          "delete_original|+|", "enable_target|-|" + TIMEOUT_TEXT, "rollback_original|+|",
          "rollback_cleanup_target|+|"},
         UNCHANGED, "rolled_back"},
        {"Aktivieren Zeitüberschreitung, aktiv", {{"enable", NEW, 1, Outcome::TimeoutAfterDone}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, E_NEW, X_NEW, Q_NEW}, "", 0, "", "completed",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|+|",
          "delete_original|+|", "enable_target|+|" + BY_XML, "verify_final_target|+|"},
         RENAMED},
        {"Aktivieren Zeitüberschreitung, Export kaputt",
         {{"enable", NEW, 1, Outcome::TimeoutAfterDone}, {"export", NEW, 1, Outcome::BrokenXml}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, E_NEW, X_NEW, R_OLD, D_NEW}, "enable_failed",
         500, ENABLE_FAILED + ROLLED_BACK, "rolled_back",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|+|",
          "delete_original|+|", "enable_target|-|" + TIMEOUT_TEXT, "rollback_original|+|",
          "rollback_cleanup_target|+|"},
         UNCHANGED, "rolled_back"},
        {"Aktivieren scheitert, Wiederherstellen auch",
         {{"enable", NEW, 1, Outcome::Fail}, {"replace", OLD, 1, Outcome::Fail}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, E_NEW, R_OLD}, "enable_failed", 500,
         ENABLE_FAILED +
             "nicht vollständig abgeschlossen; bitte das Transaktionsjournal prüfen.",
         "rollback_incomplete",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|+|",
          "delete_original|+|", "enable_target|-|" + DENIED, "rollback_original|-|" + DENIED,
          "rollback_cleanup_target|-|Windows-Code 1"},
         {{NEW, false}}, "rollback_incomplete"},
        {"Aktivieren scheitert, Aufräumen auch",
         {{"enable", NEW, 1, Outcome::Fail}, {"delete", NEW, 1, Outcome::Fail}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, E_NEW, R_OLD, D_NEW}, "enable_failed", 500,
         ENABLE_FAILED +
             "nicht vollständig abgeschlossen; bitte das Transaktionsjournal prüfen.",
         "rollback_incomplete",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|+|",
          "delete_original|+|", "enable_target|-|" + DENIED, "rollback_original|+|",
          "rollback_cleanup_target|-|" + DENIED},
         {{OLD, true}, {NEW, false}}, "rollback_incomplete"},
        // Final check.
        {"Schlussprüfung scheitert", {{"query", NEW, 3, Outcome::Fail}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, E_NEW, Q_NEW, R_OLD, D_NEW},
         "final_verification_failed", 500, FINAL_FAILED + ROLLED_BACK, "rolled_back",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|+|",
          "delete_original|+|", "enable_target|+|", "verify_final_target|-|" + DENIED,
          "rollback_original|+|", "rollback_cleanup_target|+|"},
         UNCHANGED, "rolled_back"},
        {"Schlussprüfung Zeitüberschreitung, zweite gelingt",
         {{"query", NEW, 3, Outcome::Timeout}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, E_NEW, Q_NEW, Q_NEW}, "", 0, "", "completed",
         ALL_OK_STEPS, RENAMED},
        {"Schlussprüfung zweimal Zeitüberschreitung",
         {{"query", NEW, 3, Outcome::Timeout}, {"query", NEW, 4, Outcome::Timeout}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, E_NEW, Q_NEW, Q_NEW, R_OLD, D_NEW},
         "final_verification_failed", 500, FINAL_FAILED + ROLLED_BACK, "rolled_back",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|+|",
          "delete_original|+|", "enable_target|+|", "verify_final_target|-|" + TIMEOUT_TEXT,
          "rollback_original|+|", "rollback_cleanup_target|+|"},
         UNCHANGED, "rolled_back"},
        {"Schlussprüfung scheitert, Wiederherstellen auch",
         {{"query", NEW, 3, Outcome::Fail}, {"replace", OLD, 1, Outcome::LaunchError}},
         {Q_NEW, Q_DUP, X_OLD, C_NEW, Q_NEW, D_OLD, E_NEW, Q_NEW, R_OLD},
         "final_verification_failed", 500,
         FINAL_FAILED +
             "nicht vollständig abgeschlossen; bitte Aufgabenplanung und Transaktionsjournal "
             "prüfen.",
         "rollback_incomplete",
         {"export_backup|+|", "import_disabled_target|+|", "verify_disabled_target|+|",
          "delete_original|+|", "enable_target|+|", "verify_final_target|-|" + DENIED,
          "rollback_original|-|" + LAUNCH, "rollback_cleanup_target|-|Windows-Code 1"},
         RENAMED, "rollback_incomplete"},
    };
}

// Puts a journal step into the short form used in the table. A missing detail becomes empty text,
// so a plain success reads "export_backup|+|". The order of the steps is kept, because the table
// checks it.
std::vector<std::string> step_lines(const Json& journal) {
    std::vector<std::string> lines;
    for (const Json& step : journal["steps"]) {
        lines.push_back(step["step"].get<std::string>() + "|" + (step["ok"].get<bool>() ? "+" : "-") +
                        "|" + step.value("detail", std::string()));
    }
    return lines;
}

// Runs the same rename once for a row, with that row's faults in place, and compares everything
// that can be seen from outside: commands, Windows, journal and error.
TEST_F(RenameTest, EveryOutcomeOfEveryCallEndsAsDefined) {
    for (const FaultRow& row : fault_rows()) {
        SCOPED_TRACE(row.label);
        // With a data folder of its own, a row can leave at most one backup folder, which the
        // count below depends on.
        TempDir data;
        ScriptedSchtasks windows;
        windows.add_task(OLD, task_definition(true));
        for (const Fault& fault : row.faults) {
            windows.add_fault(fault);
        }
        std::optional<TaskRenameError> error;
        Json result;
        try {
            result = rename_windows_task(catalog(), TASK_ID, Json("Sicherung Nacht"), false,
                                         Json(confirmation()), data.path(), &windows);
        } catch (const TaskRenameError& raised) {
            error = raised;
        }

        // Calls and final state are checked before success and failure part ways, so they hold for
        // both.
        EXPECT_EQ(windows.calls(), row.calls);
        EXPECT_EQ(windows.state(), row.windows_after);

        std::vector<fs::path> folders;
        if (fs::exists(data / "task-renames")) {
            for (const auto& entry : fs::directory_iterator(data / "task-renames")) {
                folders.push_back(entry.path());
            }
        }
        if (row.journal_status.empty()) {
            // An empty journal status marks a rename that ended before the backup was written.
            // Nothing was changed, so no folder may be left behind.
            EXPECT_TRUE(folders.empty());
        } else {
            // front() needs an entry, so a wrong count has to end the test here.
            ASSERT_EQ(folders.size(), 1u);
            const Json journal = Json::parse(
                test_support::read_text_file(folders.front() / "transaction.json"));
            EXPECT_EQ(journal["status"], row.journal_status);
            EXPECT_EQ(step_lines(journal), row.steps);
            // The finishing time is written on success alone. A journal marked failed, rolled back
            // or in need of a manual check has no such key.
            EXPECT_EQ(journal.contains("completed"), row.code.empty());
        }

        if (row.code.empty()) {
            // The message is built only when the check fails, that is, when there is an error to
            // read from.
            ASSERT_FALSE(error) << error->code() << ": " << error->what();
            EXPECT_TRUE(result["ok"]);
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), row.code);
        EXPECT_EQ(error->status(), row.status);
        EXPECT_EQ(std::string(error->what()), row.message);
        const Json& details = error->details();
        if (folders.empty()) {
            // The error names a backup folder exactly when one exists, so the user is not sent to
            // look for files that were not written.
            EXPECT_FALSE(details.contains("backup_dir"));
        } else {
            EXPECT_EQ(details.value("backup_dir", std::string()), folders.front().string());
        }
        // Missing details read as empty text, so a row without an expected value also fails when
        // one turns up unasked.
        EXPECT_EQ(details.value("rollback_status", std::string()), row.rollback_status);
        EXPECT_EQ(details.value("suggested_name", std::string()), row.suggested_name);
        if (!row.suggested_name.empty()) {
            // The duplicate reported is the path that was actually found: the target itself for
            // target_exists, and the task in the other folder for duplicate_name.
            EXPECT_EQ(details["duplicates"],
                      Json::array({row.code == "target_exists" ? NEW : DUP}));
        }
    }
}

}  // namespace
}  // namespace planwarte::task_changes
