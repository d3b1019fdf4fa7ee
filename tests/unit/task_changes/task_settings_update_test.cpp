// Changing a task's settings through a scripted schtasks.exe: the checks
// before anything is written, the rehearsal under a probe name, and every
// injected fault ending in the original task or the new one, with a journal
// that says which.

#include "planwarte/task_changes/task_settings_update.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/task_changes/task_settings_read.hpp"
#include "planwarte/task_changes/task_xml.hpp"
#include "planwarte/util/json_file.hpp"
#include "planwarte/util/paths.hpp"
#include "support/scripted_schtasks.hpp"
#include "support/test_support.hpp"

namespace planwarte::task_changes {
namespace {

namespace fs = std::filesystem;
using test_support::Fault;
using test_support::Outcome;
using test_support::ScriptedSchtasks;
using util::Json;

// The exact spelling matters here: the confirmation has to equal this text letter for letter,
// while TASK_ID holds the same path in lower case behind the prefix "windows:".
const std::string FULL = "\\Buero\\Sicherung";
const std::string TASK_ID = "windows:\\buero\\sicherung";
// The probe name of a change stamped 2024-05-01 07:30:00.123456.
const std::string STAGING = "\\Buero\\__Planwarte-Pruefung-73000-123456";

// Several tests cut pieces out of this text with find and a fixed length: 16 characters for the
// path, 8 for the account, 6 for "Nachts". Each of them has to stay present, and the first match
// has to be the intended one. Enabled is true here so that the switched-off probe copy differs
// visibly from its source.
const std::string DEFINITION =
    R"(<Task version="1.4" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo><URI>\Buero\Sicherung</URI><Description>Nachts</Description></RegistrationInfo>
  <Principals><Principal id="Author"><UserId>S-1-5-18</UserId><RunLevel>HighestAvailable</RunLevel></Principal></Principals>
  <Triggers>
    <CalendarTrigger>
      <StartBoundary>2024-05-01T02:00:00</StartBoundary>
      <ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>
    </CalendarTrigger>
  </Triggers>
  <Settings><Enabled>true</Enabled></Settings>
  <Actions Context="Author"><Exec><Command>sicherung.exe</Command></Exec></Actions>
</Task>)";

// STAGING is built from this moment: hour 7, minute 30 and second 00 give 73000 without a leading
// zero, and the 123456 microseconds follow after the hyphen. Changing the time here means changing
// that name too, or the expected calls and the faults aimed at the probe no longer match.
util::LocalDateTime stamp_time() {
    return *util::make_datetime(2024, 5, 1, 7, 30) + std::chrono::microseconds(123456);
}

// The scan result with a single row, the one TASK_ID points to. Only the status varies, because a
// running task has to be refused on the strength of this row.
Json catalog(const std::string& status = "Bereit") {
    return Json::array({Json{{"source", "Windows-Aufgabenplanung"},
                             {"folder", "\\Buero\\"},
                             {"name", "Sicherung"},
                             {"full_name", FULL},
                             {"task_id", TASK_ID},
                             {"status", status}}});
}

// Opened in binary mode so that line ends and UTF-16 bytes arrive unaltered; the comparison of
// original.xml with the export depends on that. A file that cannot be opened yields an empty
// string, not an error.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The defaults together form a change that is accepted, so a test sets just the field it is about,
// and a refusal can be traced to that field.
struct Change {
    Json mode = "structured";
    Json changes = Json{{"description", "Jede Nacht"}};
    Json xml = "";
    std::string confirmation = FULL;
    std::string token;  // the current one when empty
};

class TaskSettingsUpdate : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the list of calls and the data folder
    // start empty; within one test they accumulate over several updates.
    TaskSettingsUpdate() { windows.add_task(FULL, DEFINITION); }

    // Reads the token from a second machine with the same definition. This keeps the additional
    // export out of the calls recorded by the machine under test, and it does not use up an
    // occurrence that a fault is counting. It works because the token follows from the task's
    // content, not from the machine it was read on.
    std::string current_token() {
        ScriptedSchtasks reader;
        reader.add_task(FULL, DEFINITION);
        return read_windows_task_settings(catalog(), TASK_ID, &reader)["token"];
    }

    // Runs the change against the fixture's machine and folder with the fixed time. An empty token
    // is replaced by a fresh one, so a test for a stale token has to set its own.
    Json update(const Change& change, const Json& tasks = catalog()) {
        const std::string token =
            change.token.empty() ? current_token() : change.token;
        return update_windows_task_settings(tasks, TASK_ID, change.mode, token, change.changes,
                                            change.xml, change.confirmation, data.path(),
                                            &windows, stamp_time());
    }

    // The one backup folder of kind task-settings, or an empty path.
    fs::path backup_folder() const {
        // The kind folder does not exist until a change gets past its checks, and iterating over a
        // missing folder would throw, hence the test for it first. The order of directory entries
        // is unspecified, so the result is only definite while a test has made a single backup.
        const fs::path kind = data.path() / "task-settings";
        if (!fs::exists(kind)) return {};
        for (const auto& entry : fs::directory_iterator(kind)) return entry.path();
        return {};
    }

    test_support::TempDir data;
    ScriptedSchtasks windows;
};

TEST_F(TaskSettingsUpdate, AChangeIsRehearsedRegisteredAndReadBack) {
    const Json result = update(Change{});
    EXPECT_EQ(result["message"], "Die Windows-Aufgabe wurde geändert und abschließend geprüft.");
    EXPECT_EQ(result["description"], "Jede Nacht");
    EXPECT_EQ(result["requires_rescan"], true);
    // The order carries the protection: the probe name is queried before anything is imported
    // under it, and the real task is replaced only after the probe has been read back and deleted.
    // The full name is exported three times: for the backup, for the final check, and for the
    // settings returned to the page. The fault cases further down count on these positions.
    EXPECT_EQ(windows.calls(), (std::vector<std::string>{
                                   "export " + FULL,
                                   "query " + STAGING,
                                   "replace " + STAGING + " staging-disabled.xml",
                                   "export " + STAGING,
                                   "delete " + STAGING,
                                   "replace " + FULL + " proposed.xml",
                                   "export " + FULL,
                                   "export " + FULL,
                               }));
    EXPECT_FALSE(windows.has(STAGING));
    EXPECT_NE(decode_output(windows.exported(FULL)).find("Jede Nacht"), std::string::npos);

    const fs::path folder = backup_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(result["backup_dir"], util::path_to_utf8(folder));
    for (const char* file : {"original.xml", "proposed.xml", "staging-disabled.xml"}) {
        EXPECT_TRUE(fs::exists(folder / file)) << file;
    }
    // The staging copy is the proposal, disabled, under the probe name.
    const pugi::xml_document staging = parse_task_xml(read_text(folder / "staging-disabled.xml"));
    // The source definition says true, so false shows that the copy was switched off on purpose.
    // An enabled probe could be started by its own trigger while the rehearsal runs.
    EXPECT_EQ(enabled(staging.document_element()), false);
    EXPECT_NE(canonical(staging.document_element()).find(STAGING), std::string::npos);
    const Json journal = *util::read_json_file(folder / "transaction.json").document;
    EXPECT_EQ(journal["status"], "completed");
    EXPECT_EQ(journal["staging_full_name"], STAGING);
    // Seven steps stand against eight calls. The last export, which reads the settings for the
    // answer, comes after verify_final and has no step of its own.
    std::vector<std::string> steps;
    for (const Json& step : journal["steps"]) steps.push_back(step["step"]);
    EXPECT_EQ(steps, (std::vector<std::string>{"export_backup", "check_staging_name",
                                               "create_staging", "verify_staging",
                                               "cleanup_staging", "apply_original_name",
                                               "verify_final"}));
}

TEST_F(TaskSettingsUpdate, RefusalsBeforeAnyChangeWriteNothing) {
    struct Case {
        const char* name;
        Change change;
        Json tasks;
        const char* code;
    };
    // The confirmation is compared with regard to letter case, unlike the path inside submitted
    // XML, which may differ in case and is then set back.
    Change wrong_case;
    wrong_case.confirmation = "\\buero\\sicherung";
    Change stale;
    stale.token = std::string(64, '0');
    Change nothing;
    nothing.changes = Json::object();
    // "Nachts" is already the description in DEFINITION. A change that names a field but leaves
    // its value as it was counts as no change, just like an empty object.
    Change same_description;
    same_description.changes = {{"description", "Nachts"}};
    Change unknown_mode;
    unknown_mode.mode = "grafisch";
    Change foreign_path;
    foreign_path.mode = "xml";
    // The 16 characters replaced are the whole path in the URI element, so the XML stays
    // well-formed and the refusal comes from the path alone.
    foreign_path.xml = std::string(DEFINITION).replace(DEFINITION.find("\\Buero\\Sicherung"),
                                                       16, "\\Buero\\Anders");
    Change other_account;
    other_account.mode = "xml";
    other_account.xml = std::string(DEFINITION).replace(DEFINITION.find("S-1-5-18"), 8, "S-1-5-19");
    Change broken;
    broken.mode = "xml";
    broken.xml = "<Task><Triggers></Task>";
    // The status of the running task begins with a blank and must be recognised all the same. Each
    // other row uses the default status, so that check cannot hide the one being tested.
    const Case cases[] = {
        {"running task", Change{}, catalog(" Wird ausgeführt"), "task_running"},
        {"confirmation in other letter case", wrong_case, catalog(), "confirmation_required"},
        {"token of an earlier read", stale, catalog(), "stale_settings"},
        {"empty changes", nothing, catalog(), "unchanged_settings"},
        {"the same description", same_description, catalog(), "unchanged_settings"},
        {"unknown mode", unknown_mode, catalog(), "invalid_settings"},
        {"another task path in XML", foreign_path, catalog(), "invalid_settings"},
        {"another account in XML", other_account, catalog(), "invalid_settings"},
        {"XML that is not well-formed", broken, catalog(), "invalid_settings"},
    };
    // All cases share one machine and one data folder. A case that wrote something would therefore
    // also make the following ones fail; the first trace in the output is the one to look at.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            update(c.change, c.tasks);
            ADD_FAILURE() << "accepted";
        } catch (const TaskRenameError& error) {
            EXPECT_EQ(error.code(), c.code) << error.what();
            EXPECT_EQ(error.status(), 409);
        }
        // Nothing but reads of the real task may have happened. The loop also passes with no call
        // at all, which leaves room for refusals made before the export.
        for (const std::string& call : windows.calls()) {
            EXPECT_EQ(call, "export " + FULL);
        }
        EXPECT_TRUE(backup_folder().empty());
    }
}

TEST_F(TaskSettingsUpdate, XmlModeKeepsThePathAndReportsParserPositions) {
    Change lower_case;
    lower_case.mode = "xml";
    // Both positions are searched in the unchanged DEFINITION. The second one still fits after the
    // first replacement because "\BUERO\sicherung" has the same 16 characters as the path it
    // replaces; a longer or shorter path would shift "Nachts".
    lower_case.xml = std::string(DEFINITION)
                         .replace(DEFINITION.find("\\Buero\\Sicherung"), 16, "\\BUERO\\sicherung")
                         .replace(DEFINITION.find("Nachts"), 6, "Morgens");
    const Json result = update(lower_case);
    EXPECT_EQ(result["description"], "Morgens");
    // The path is set back to the task's exact full name.
    EXPECT_NE(decode_output(windows.exported(FULL)).find("<URI>\\Buero\\Sicherung</URI>"), std::string::npos);

    try {
        validated_advanced_xml("<Task>\n  <Triggers>\n</Task>", parse_task_xml(DEFINITION).document_element(), FULL);
        ADD_FAILURE() << "accepted";
    } catch (const TaskRenameError& error) {
        EXPECT_NE(std::string(error.what()).find("Zeile 3"), std::string::npos) << error.what();
    }
    // One character above the limit is refused with the same exception type as other invalid XML.
    EXPECT_THROW(validated_advanced_xml(std::string(MAX_XML_CHARACTERS + 1, ' '),
                                        parse_task_xml(DEFINITION).document_element(), FULL),
                 TaskRenameError);
}

TEST_F(TaskSettingsUpdate, EveryInjectedFaultEndsInTheOriginalOrTheNewTask) {
    struct Case {
        const char* name;
        // A fault names the command, the task, which occurrence of that pair it hits, and what
        // happens then. {"export", FULL, 2, ...} thus leaves the backup export alone and hits the
        // final check.
        std::vector<Fault> faults;
        const char* code;
        int status;
        const char* journal_status;
        bool changed;  // the task holds the new definition afterwards
    };
    // Status 409 stands for failures that leave the real task unaffected by the fault, 500 for
    // those from the registration onwards, where a restore is attempted. With TimeoutAfterDone the
    // new definition is already in place when the error arrives, so the restore has to take it
    // back. When registration and restore are both refused, the original is still there, yet the
    // journal says rollback_incomplete because the restore did not succeed.
    const Case cases[] = {
        {"probe name taken", {{"query", STAGING, 1, Outcome::Answer0}}, "staging_check_failed",
         409, "failed", false},
        {"probe name check timed out", {{"query", STAGING, 1, Outcome::Timeout}},
         "staging_check_failed", 409, "failed", false},
        {"probe import refused", {{"replace", STAGING, 1, Outcome::Fail}},
         "staging_import_failed", 409, "failed", false},
        {"probe read back broken", {{"export", STAGING, 1, Outcome::BrokenXml}},
         "staging_verification_failed", 409, "failed", false},
        {"probe not removed", {{"delete", STAGING, 1, Outcome::Fail}}, "staging_cleanup_failed",
         409, "manual_check_required", false},
        {"registration refused", {{"replace", FULL, 1, Outcome::Fail}}, "settings_apply_failed",
         500, "rolled_back", false},
        {"registration timed out after it was done",
         {{"replace", FULL, 1, Outcome::TimeoutAfterDone}}, "settings_apply_failed", 500,
         "rolled_back", false},
        {"final read back broken", {{"export", FULL, 2, Outcome::BrokenXml}},
         "settings_verification_failed", 500, "rolled_back", false},
        {"registration and restore refused",
         {{"replace", FULL, 1, Outcome::Fail}, {"replace", FULL, 2, Outcome::Fail}},
         "settings_apply_failed", 500, "rollback_incomplete", false},
        // The change is in place; only the last read for the page failed.
        {"re-read after success", {{"export", FULL, 3, Outcome::Fail}}, "settings_read_failed",
         409, "completed", true},
    };
    // Taken from the fixture's machine, which this test never changes, as the bytes to compare the
    // other machines with.
    const std::string original_export = windows.exported(FULL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir folder;
        // A new machine for each case lets the occurrence counts start at one and keeps a leftover
        // probe from reaching the next case.
        ScriptedSchtasks machine;
        machine.add_task(FULL, DEFINITION);
        for (const Fault& fault : c.faults) machine.add_fault(fault);
        try {
            update_windows_task_settings(catalog(), TASK_ID, "structured", current_token(),
                                         Json{{"description", "Jede Nacht"}}, "", FULL,
                                         folder.path(), &machine, stamp_time());
            ADD_FAILURE() << "accepted";
        } catch (const TaskRenameError& error) {
            EXPECT_EQ(error.code(), c.code) << error.what();
            EXPECT_EQ(error.status(), c.status);
            // Only failures after the registration began are checked for a rollback status, and it
            // has to agree with the status written to the journal.
            if (c.status == 500) {
                EXPECT_EQ(error.details()["rollback_status"], c.journal_status);
            }
        }
        const std::string now_exported = machine.exported(FULL);
        // Byte for byte the original, or the new definition: never neither.
        if (c.changed) {
            EXPECT_NE(decode_output(now_exported).find("Jede Nacht"), std::string::npos);
        } else {
            EXPECT_EQ(now_exported, original_export);
        }
        const fs::path kind = folder.path() / "task-settings";
        // An assertion and not an expectation, since the iterator on the next line would throw for
        // a missing folder. Even the earliest fault listed has to leave a backup and a journal
        // behind.
        ASSERT_TRUE(fs::exists(kind));
        const fs::path backup = fs::directory_iterator(kind)->path();
        EXPECT_EQ((*util::read_json_file(backup / "transaction.json").document)["status"], c.journal_status);
        EXPECT_EQ(read_text(backup / "original.xml"), original_export);
        // Converted to std::string so that the text is compared and not two pointers. Only a
        // refused delete may leave the probe behind; after a broken read back it must still be
        // removed. In the "probe name taken" case the answer is merely scripted, so no such task
        // exists on the machine.
        if (std::string(c.code) != "staging_cleanup_failed") {
            EXPECT_FALSE(machine.has(STAGING));
        }
    }
}

// The editor's token and the update's check hash the same form: a task
// whose export has neither RegistrationInfo nor Settings can be changed.
TEST(TaskSettingsUpdateToken, ATaskWithoutRegistrationInfoOrSettingsCanBeChanged) {
    // Does without the fixture, whose machine already holds the full definition under the same
    // name. Here the description has no element to go into, so RegistrationInfo must be created
    // during the change.
    const std::string bare =
        R"(<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <Triggers><BootTrigger/></Triggers>
  <Actions><Exec><Command>start.exe</Command></Exec></Actions>
</Task>)";
    ScriptedSchtasks windows;
    windows.add_task(FULL, bare);
    const std::string token = read_windows_task_settings(catalog(), TASK_ID, &windows)["token"];
    test_support::TempDir data;
    // An empty mode together with a null xml is accepted as well and applies the structured
    // changes.
    const Json result = update_windows_task_settings(
        catalog(), TASK_ID, "", token, Json{{"description", "Beim Start"}}, nullptr, FULL,
        data.path(), &windows, stamp_time());
    EXPECT_EQ(result["description"], "Beim Start");
}

}  // namespace
}  // namespace planwarte::task_changes
