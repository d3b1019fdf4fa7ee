// Backup folders and transaction journals in real temporary folders.

#include "planwarte/task_changes/task_journal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace planwarte::task_changes {
namespace {

namespace fs = std::filesystem;
using test_support::read_text_file;
using test_support::TempDir;
using util::Json;

// All tests share one fixed moment, and only the microseconds vary, which makes names and journal
// texts predictable.
util::LocalDateTime at(int microsecond) {
    return *util::make_datetime(2024, 5, 1, 7, 30, 0, microsecond);
}

TEST(TaskJournal, BackupFoldersAreNamedByTimeAndTaskAndNeverShared) {
    TempDir temp;
    // The microseconds are padded to six digits, so 7 becomes 000007 and the names sort in order
    // of time.
    EXPECT_EQ(backup_stamp(at(123456)), "20240501-073000-123456");
    EXPECT_EQ(backup_stamp(at(7)), "20240501-073000-000007");

    // A relative data root through a link is made absolute, the link resolved.
    fs::create_directories(temp / "echt");
    fs::create_directory_symlink(temp / "echt", temp / "verweis");
    const fs::path folder =
        create_backup_folder(temp / "verweis", "task-renames", "windows:\\a\\b c", at(5));
    // The folder name joins the stamp and the task id, with each run of unsuitable characters
    // turned into one dash: in "windows:\a\b c" the colon and backslash together give a single
    // one.
    EXPECT_EQ(folder, fs::canonical(temp / "echt") / "task-renames" /
                          "20240501-073000-000005-windows-a-b-c");
    EXPECT_TRUE(fs::is_directory(folder));

    // The same stamp and task again: refused rather than shared.
    EXPECT_THROW(create_backup_folder(temp / "echt", "task-renames", "windows:\\a\\b c", at(5)),
                 TaskFileError);
    // A data root that is a file cannot hold folders.
    test_support::write_text_file(temp / "datei", "x");
    // No folder can be created below a regular file; the failure arrives as a TaskFileError, like
    // the one for a name already taken.
    EXPECT_THROW(create_backup_folder(temp / "datei", "task-settings", "x", at(1)), TaskFileError);
}

TEST(TaskJournal, KeysInOrderAndTheStepRule) {
    TempDir temp;
    const fs::path file = temp / "transaction.json";
    Json names = Json::object();
    names["old_full_name"] = "\\Alt";
    names["new_full_name"] = "\\Neu";
    names["was_enabled"] = true;
    // The constructor writes the file itself, with the backup already noted as the first step. The
    // given names go between "status" and "steps" in the order they were set, and the 999999
    // microseconds are cut off, not rounded up to the next second.
    TransactionJournal journal(file, at(999999), names);
    EXPECT_EQ(read_text_file(file),
              "{\n"
              "  \"version\": 1,\n"
              "  \"started\": \"2024-05-01T07:30:00\",\n"
              "  \"status\": \"prepared\",\n"
              "  \"old_full_name\": \"\\\\Alt\",\n"
              "  \"new_full_name\": \"\\\\Neu\",\n"
              "  \"was_enabled\": true,\n"
              "  \"steps\": [\n"
              "    {\n"
              "      \"step\": \"export_backup\",\n"
              "      \"ok\": true\n"
              "    }\n"
              "  ]\n"
              "}\n");

    // Each row: the status before, the step's outcome, the status after.
    struct Case {
        std::string before;
        bool ok;
        std::string after;
    };
    // A failed step leads to "failed" from each status tried. A successful one leads to "running",
    // except that "failed", "rollback_incomplete" and "manual_check_required" stay, so a later
    // success cannot hide an earlier problem.
    for (const Case& c : std::vector<Case>{{"prepared", true, "running"},
                                           {"running", true, "running"},
                                           {"running", false, "failed"},
                                           {"failed", true, "failed"},
                                           {"rollback_incomplete", true, "rollback_incomplete"},
                                           {"manual_check_required", true, "manual_check_required"},
                                           {"rolled_back", true, "running"},
                                           {"manual_check_required", false, "failed"}}) {
        SCOPED_TRACE(c.before + (c.ok ? " +" : " -"));
        // Used here only to put the journal into the row's starting status; it adds no step.
        journal.finish(c.before);
        journal.record_step("schritt", c.ok, c.ok ? "" : "Fehlertext");
        EXPECT_EQ(journal.status(), c.after);
        // Every record reaches the file at once.
        const Json written = Json::parse(read_text_file(file));
        EXPECT_EQ(written["status"], c.after);
        // The detail is written for a successful step too, as an empty text.
        EXPECT_EQ(written["steps"].back()["detail"], c.ok ? "" : "Fehlertext");
    }
    journal.complete(at(0));
    const Json done = Json::parse(read_text_file(file));
    // The last row left the status at "failed"; complete() replaces it without asking what it was.
    EXPECT_EQ(done["status"], "completed");
    EXPECT_EQ(done["completed"], "2024-05-01T07:30:00");
    EXPECT_EQ((--done.end()).key(), "completed");
    // The backup step from the constructor plus one for each of the eight rows.
    EXPECT_EQ(done["steps"].size(), 9u);
    // Nothing but the journal is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(TaskJournal, AJournalThatCannotBeWrittenIsAFileError) {
    TempDir temp;
    test_support::write_text_file(temp / "kein-ordner", "x");
    EXPECT_THROW(atomic_json(temp / "kein-ordner" / "transaction.json", Json::object()),
                 TaskFileError);
    // Shows the file format: umlauts stay as UTF-8 instead of being escaped, 1.0 keeps its
    // decimal, and the text ends with a line break.
    atomic_json(temp / "a.json", Json::parse(R"({"Größe": 1.0})"));
    EXPECT_EQ(read_text_file(temp / "a.json"), "{\n  \"Größe\": 1.0\n}\n");
}

}  // namespace
}  // namespace planwarte::task_changes
