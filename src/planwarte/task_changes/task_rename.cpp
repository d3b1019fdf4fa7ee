/*
 * Renames a Windows task by importing a copy under the new name and deleting the old one.
 * rename_windows_task first runs the checks, then writes the backup files and opens the journal,
 * and only then lets RenameChanges alter Windows. The copy is registered disabled, the original is
 * deleted, and the copy is enabled if the original was; so the two are not active side by side on
 * the normal path. Failures before the deletion leave the original in place, while later ones
 * register it again from the backup. The journal and the errors thrown report how far the rename
 * came.
 */
#include "planwarte/task_changes/task_rename.hpp"

#include <vector>

#include "planwarte/task_changes/schtasks_calls.hpp"
#include "planwarte/task_changes/task_journal.hpp"
#include "planwarte/task_changes/task_names.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/task_changes/task_settings_read.hpp"
#include "planwarte/task_changes/task_xml.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::task_changes {

namespace fs = std::filesystem;
using util::Json;

namespace {

// Journal details for a step that timed out but was found to have taken effect.
constexpr std::string_view CONFIRMED_BY_QUERY = "Nach Zeitüberschreitung durch Abfrage bestätigt.";
constexpr std::string_view CONFIRMED_BY_XML = "Nach Zeitüberschreitung per XML bestätigt.";

// No usable answer: the command ran out of time or did not start. The return code says nothing
// then, which is why the tests for success below ask for both.
bool unknown_answer(const CommandResult& result) { return result.timed_out || result.launch_error; }

// A step that was not run because an earlier one failed.
CommandResult not_run() {
    CommandResult result;
    // A return code other than 0 makes succeeded() answer false, so a skipped clean-up is not
    // recorded as done.
    result.returncode = 1;
    return result;
}

Json with_backup(const fs::path& folder) {
    Json details = Json::object();
    details["backup_dir"] = util::path_to_utf8(folder);
    return details;
}

// The part of a rename after the backup exists: the changes to Windows,
// each followed by its journal record.
class RenameChanges {
public:
    // Keeps references to `schtasks` and `journal`, which must outlive the object; folder and
    // names are its own copies.
    RenameChanges(Schtasks& schtasks, TransactionJournal& journal, fs::path folder,
                  std::string old_full_name, std::string new_full_name)
        : schtasks_(schtasks),
          journal_(journal),
          folder_(std::move(folder)),
          old_full_name_(std::move(old_full_name)),
          new_full_name_(std::move(new_full_name)) {}

    // The order protects the task: the original is deleted only after the copy is confirmed, and
    // the copy is enabled only after the original is gone. A step that fails throws, so the
    // following ones do not run.
    void run(bool was_enabled) {
        import_disabled_target();
        verify_disabled_target();
        delete_original();
        if (was_enabled) {
            enable_target();
        }
        verify_final_target();
    }

private:
    void import_disabled_target() {
        // Registers the disabled form, so the new entry does not start while the original still
        // exists.
        const CommandResult created =
            schtasks_.create(new_full_name_, folder_ / "staging-disabled.xml", false);
        bool done = created.returncode == 0 && !unknown_answer(created);
        std::string detail;
        // After a timeout the import may still have happened, so Windows is asked for the new
        // name. A command that did not start needs no such question and counts as failed.
        if (created.timed_out) {
            const CommandResult probe = schtasks_.query(new_full_name_);
            // With no second answer either, nothing is cleaned up: the state is unknown and is
            // left to a manual check.
            if (unknown_answer(probe)) {
                journal_.record_step("import_disabled_target", false,
                                     "Zeitüberschreitung; Zielzustand konnte nicht bestimmt werden.");
                journal_.finish("manual_check_required");
                throw TaskRenameError(
                    "import_state_uncertain",
                    "Der Zwischenimport endete mit einer Zeitüberschreitung. Ob der deaktivierte "
                    "neue Eintrag angelegt wurde, ist unklar; die Originalaufgabe wurde nicht "
                    "gelöscht. Bitte Aufgabenplanung und Transaktionsjournal prüfen.",
                    500, with_backup(folder_));
            }
            // The new name was queried as free in check_target, so finding it now shows that the
            // import went through in spite of the timeout.
            if (probe.returncode == 0) {
                done = true;
                detail = CONFIRMED_BY_QUERY;
            }
        }
        if (!done) {
            const std::string message = command_message(created);
            journal_.record_step("import_disabled_target", false, message);
            throw TaskRenameError("import_failed",
                                  "Der deaktivierte Zwischenimport ist fehlgeschlagen. Die "
                                  "ursprüngliche Aufgabe blieb unverändert. " +
                                      message,
                                  409, with_backup(folder_));
        }
        journal_.record_step("import_disabled_target", true, detail);
    }

    void verify_disabled_target() {
        // Asks again even after a successful import, because the next step deletes the original
        // and relies on this copy.
        const CommandResult check = schtasks_.query_with_retry(new_full_name_);
        if (check.returncode == 0 && !unknown_answer(check)) {
            journal_.record_step("verify_disabled_target", true);
            return;
        }
        // The original is still registered at this point, so removing the doubtful copy does not
        // lose the task.
        const CommandResult cleanup = schtasks_.remove(new_full_name_);
        journal_.record_step("verify_disabled_target", false, command_message(check));
        record_cleanup(cleanup);
        throw TaskRenameError("verification_failed",
                              "Der Zwischenimport ließ sich nicht verifizieren. Die ursprüngliche "
                              "Aufgabe blieb erhalten.",
                              409, with_backup(folder_));
    }

    void delete_original() {
        // From here on the backup and the new entry carry the task.
        const CommandResult deleted = schtasks_.remove(old_full_name_);
        bool done = deleted.returncode == 0 && !unknown_answer(deleted);
        std::string detail;
        if (deleted.timed_out) {
            // The question is the same as after the import, but the answer is read the other way
            // round: the old name should be gone.
            const CommandResult probe = schtasks_.query(old_full_name_);
            if (unknown_answer(probe)) {
                // Neither entry is touched when it is unclear whether the original still exists:
                // removing the copy could then remove the last registered one.
                journal_.record_step(
                    "delete_original", false,
                    "Zeitüberschreitung; Originalzustand konnte nicht bestimmt werden.");
                journal_.finish("manual_check_required");
                throw TaskRenameError(
                    "delete_state_uncertain",
                    "Das Löschen des alten Namens endete mit einer Zeitüberschreitung. Der Zustand "
                    "ist unklar; zur Sicherheit wurde kein weiterer Eintrag gelöscht oder "
                    "aktiviert. Bitte Aufgabenplanung und Transaktionsjournal prüfen.",
                    500, with_backup(folder_));
            }
            // A code other than 0 means that Windows does not find the old name, so the deletion
            // took effect. With code 0 the original is still there and the step counts as failed.
            if (probe.returncode != 0) {
                done = true;
                detail = CONFIRMED_BY_QUERY;
            }
        }
        if (done) {
            journal_.record_step("delete_original", true, detail);
            return;
        }
        // The deletion failed, so the original stays and the disabled copy is taken away again.
        const CommandResult cleanup = schtasks_.remove(new_full_name_);
        const std::string message = command_message(deleted);
        journal_.record_step("delete_original", false, message);
        const bool cleaned = record_cleanup(cleanup);
        // Only a clean-up that worked may be reported as done: otherwise the
        // disabled copy is still registered and the user has to know.
        throw TaskRenameError(
            "delete_failed",
            std::string("Die ursprüngliche Aufgabe konnte nicht entfernt werden. ") +
                (cleaned ? "Der Zwischenimport wurde wieder gelöscht. "
                         : "Der Zwischenimport konnte nicht wieder gelöscht werden; bitte "
                           "Aufgabenplanung und Transaktionsjournal prüfen. ") +
                message,
            409, with_backup(folder_));
    }

    void enable_target() {
        const CommandResult enabled_result = schtasks_.enable(new_full_name_);
        bool done = enabled_result.returncode == 0 && !unknown_answer(enabled_result);
        std::string detail;
        // A query would only show that the task exists, so a timed-out enable is settled by the
        // exported definition, which tells whether the task is enabled.
        if (enabled_result.timed_out && exported_as_enabled()) {
            done = true;
            detail = CONFIRMED_BY_XML;
        }
        if (done) {
            journal_.record_step("enable_target", true, detail);
            return;
        }
        // The original is already deleted here, so giving up means registering it again and not
        // just removing the copy.
        const auto [restore, cleanup] = roll_back();
        journal_.record_step("enable_target", false, command_message(enabled_result));
        // The status decides both the wording of the error and the "rollback_status" in its
        // details, so the two agree.
        const std::string status = record_rollback(restore, cleanup);
        throw TaskRenameError("enable_failed",
                              std::string("Die neue Aufgabe konnte nicht aktiviert werden. Die "
                                          "automatische Rücknahme wurde ") +
                                  (status == "rolled_back"
                                       ? "erfolgreich ausgeführt."
                                       : "nicht vollständig abgeschlossen; bitte das "
                                         "Transaktionsjournal prüfen."),
                              500, rollback_details(status));
    }

    void verify_final_target() {
        // Also runs for a task that was disabled before and skipped enable_target; then it
        // confirms that the copy is still there after the deletion.
        const CommandResult check = schtasks_.query_with_retry(new_full_name_);
        if (check.returncode == 0 && !unknown_answer(check)) {
            journal_.record_step("verify_final_target", true);
            return;
        }
        journal_.record_step("verify_final_target", false, command_message(check));
        // A failed last check undoes the rename as well, as the original has been deleted by now.
        const auto [restore, cleanup] = roll_back();
        const std::string status = record_rollback(restore, cleanup);
        throw TaskRenameError("final_verification_failed",
                              std::string("Die abschließende Windows-Prüfung schlug fehl. Die "
                                          "automatische Rücknahme wurde ") +
                                  (status == "rolled_back"
                                       ? "erfolgreich ausgeführt."
                                       : "nicht vollständig abgeschlossen; bitte Aufgabenplanung "
                                         "und Transaktionsjournal prüfen."),
                              500, rollback_details(status));
    }

    // After a timed-out enable: whether the new task's export says enabled.
    bool exported_as_enabled() {
        const CommandResult exported = schtasks_.export_xml(new_full_name_);
        // Without a usable export the answer is no, which leads enable_target into the rollback
        // instead of claiming a success that was not seen.
        if (exported.returncode != 0 || unknown_answer(exported)) {
            return false;
        }
        try {
            const pugi::xml_document tree = parse_task_xml(exported.stdout_bytes);
            // Reads the root element while `tree` is alive, since a pugixml node is only a handle
            // into its document.
            return enabled(tree.document_element());
        } catch (const TaskRenameError&) {
            return false;
        }
    }

    // Registers the export under the old name again and, only when that
    // worked, removes the new task; the new task is never removed while it
    // is the only copy.
    std::pair<CommandResult, CommandResult> roll_back() {
        // Uses the export exactly as it came, so the restored task has the enabled state it had
        // before the rename.
        CommandResult restore = schtasks_.create(old_full_name_, folder_ / "original.xml", true);
        CommandResult cleanup = restore.returncode == 0 && !unknown_answer(restore)
                                    ? schtasks_.remove(new_full_name_)
                                    : not_run();
        return {std::move(restore), std::move(cleanup)};
    }

    std::string record_rollback(const CommandResult& restore, const CommandResult& cleanup) {
        // Both results are written to the journal, also when the clean-up was skipped because the
        // restore failed.
        const bool restored = succeeded(restore);
        const bool cleaned = succeeded(cleanup);
        journal_.record_step("rollback_original", restored,
                             restored ? std::string() : command_message(restore));
        journal_.record_step("rollback_cleanup_target", cleaned,
                             cleaned ? std::string() : command_message(cleanup));
        // Needs both parts: an original that is back next to a copy that could not be removed is
        // still "rollback_incomplete".
        const std::string status = restored && cleaned ? "rolled_back" : "rollback_incomplete";
        journal_.finish(status);
        return status;
    }

    bool record_cleanup(const CommandResult& cleanup) {
        // The answer goes back to the caller, because delete_original words its error according to
        // whether the copy is really gone.
        const bool cleaned = succeeded(cleanup);
        journal_.record_step("cleanup_disabled_target", cleaned,
                             cleaned ? std::string() : command_message(cleanup));
        return cleaned;
    }

    Json rollback_details(const std::string& status) const {
        // Starts from the backup folder, so the user can find the saved definition even when the
        // rollback did not finish.
        Json details = with_backup(folder_);
        details["rollback_status"] = status;
        return details;
    }

    static bool succeeded(const CommandResult& result) {
        return result.returncode == 0 && !unknown_answer(result);
    }

    Schtasks& schtasks_;
    TransactionJournal& journal_;
    fs::path folder_;
    std::string old_full_name_;
    std::string new_full_name_;
};

// The names of a rename, worked out from the catalog row and the new name.
struct RenameNames {
    // Points into the catalog passed to rename_windows_task, which must stay unchanged and alive
    // while the names are in use.
    const Json* record = nullptr;
    std::string old_name;  // trimmed
    std::string folder;    // normalised
    std::string old_full_name;
    std::string new_name;  // validated
    std::string new_full_name;
};

// Finds the task's row and checks the new name; throws task_not_found and
// invalid_name.
RenameNames rename_names(const Json& catalog, std::string_view task_id, const Json& new_name) {
    RenameNames names;
    // Kept as an address and not as a copy, because name_clash recognises the task's own row by
    // it.
    names.record = &find_task_record(catalog, task_id);
    const Json& record = *names.record;
    names.old_name = util::trim_white_space(row_text(record, "name"));
    std::string folder_text = row_text(record, "folder");
    // "path" stands in for a missing or empty "folder". When both are empty, normalize_folder
    // makes it the root.
    if (folder_text.empty()) {
        folder_text = row_text(record, "path");
    }
    names.folder = normalize_folder(folder_text);
    // The full name from the catalog comes first; it is put together only when the row has none.
    // Folder "Wartung" and name "Alt" then give "\Wartung\Alt".
    names.old_full_name = row_text(record, "full_name");
    if (names.old_full_name.empty()) {
        names.old_full_name = full_task_name(names.folder, names.old_name);
    }
    names.new_name = validate_task_name(value_as_text(new_name));
    // Built with the folder of the task, so a rename changes the name and not the folder: new name
    // "Neu" in "Wartung" gives "\Wartung\Neu".
    names.new_full_name = full_task_name(names.folder, names.new_name);
    return names;
}

// The other catalog rows that bear the new name (compared case-folded), and
// a name no row bears, offered instead.
struct NameClash {
    // Pointers into the catalog, valid as long as the catalog is.
    std::vector<const Json*> duplicates;
    std::string suggested;

    // The details of a refusal for a name that is taken.
    Json details(Json listed) const {
        // The caller passes the list, because the refusals list different things: the occupied
        // target path or the duplicates that Windows confirmed.
        Json result = Json::object();
        result["suggested_name"] = suggested;
        result["duplicates"] = std::move(listed);
        return result;
    }
};

NameClash name_clash(const Json& catalog, const RenameNames& names) {
    NameClash clash;
    std::vector<std::string> other_names;
    const std::string folded_new = case_folded(names.new_name);
    for (const Json& row : catalog) {
        // Compares addresses, not ids or names: only the very row being renamed is left out, and
        // its present name does not count as taken.
        if (&row == names.record) {
            continue;
        }
        const std::string name = row_text(row, "name");
        other_names.push_back(name);
        // Both sides are trimmed and folded, so " NACHTLAUF" in another row counts as the same
        // name as "Nachtlauf".
        if (case_folded(util::trim_white_space(name)) == folded_new) {
            clash.duplicates.push_back(&row);
        }
    }
    // Equals the new name itself when no other row bears it, otherwise the first free numbered
    // form, such as "Nachtlauf (2)".
    clash.suggested = suggest_unique_name(names.new_name, other_names);
    return clash;
}

// The refusals that need no question to Windows.
void check_request(const RenameNames& names, const Json& confirmation) {
    // Folded, so a change of case alone, from "Nachtlauf" to "NACHTLAUF", counts as unchanged and
    // is refused.
    if (case_folded(names.old_name) == case_folded(names.new_name)) {
        throw TaskRenameError("unchanged_name", "Alter und neuer Aufgabenname sind gleich.");
    }
    // Uses the status in the catalog row, as it was when the catalog was read; Windows is not
    // asked here.
    if (is_running_status(row_text(*names.record, "status"))) {
        throw TaskRenameError("task_running",
                              "Eine gerade laufende Aufgabe wird aus Sicherheitsgründen nicht "
                              "umbenannt.");
    }
    // The confirmation names both full names, so one given for another task or another new name
    // does not fit.
    if (value_as_text(confirmation) !=
        rename_confirmation(names.old_full_name, names.new_full_name)) {
        throw TaskRenameError(
            "confirmation_required",
            "Die Sicherheitsbestätigung stimmt nicht mit der Umbenennung überein.");
    }
}

// Asks Windows whether the target path is free and whether a task of the
// same name lives in another folder; an answer that did not come counts as
// no answer, never as "free".
void check_target(Schtasks& schtasks, const RenameNames& names, const NameClash& clash,
                  bool allow_duplicate_name) {
    // Asked live, since a task created after the catalog was read would not appear in it.
    const CommandResult target = schtasks.query(names.new_full_name);
    if (unknown_answer(target)) {
        throw TaskRenameError("target_check_failed",
                              "Der neue Zielpfad konnte nicht sicher geprüft werden; es wurde "
                              "nichts geändert. " +
                                  command_message(target),
                              503);
    }
    // Return code 0 means that the path is occupied. allow_duplicate_name does not help here; it
    // concerns the same name in other folders.
    if (target.returncode == 0) {
        throw TaskRenameError("target_exists",
                              "Windows meldet bereits eine Aufgabe am neuen Zielpfad.", 409,
                              clash.details(Json::array({names.new_full_name})));
    }

    // Collects the duplicates that Windows still knows; a catalog row whose task has been deleted
    // since then does not block the name.
    Json live = Json::array();
    for (const Json* duplicate : clash.duplicates) {
        const CommandResult answer = schtasks.query(record_full_name(*duplicate));
        if (!unknown_answer(answer) && answer.returncode == 0) {
            live.push_back(row_text(*duplicate, "full_name"));
        }
    }
    // With allow_duplicate_name set, confirmed duplicates are accepted and the rename goes on.
    if (!live.empty() && !allow_duplicate_name) {
        throw TaskRenameError("duplicate_name",
                              "Der Name wird bereits in einem anderen Windows-Aufgabenordner "
                              "verwendet.",
                              409, clash.details(std::move(live)));
    }
}

// The original task as Windows exports it; throws export_failed.
std::string export_original(Schtasks& schtasks, const std::string& old_full_name) {
    CommandResult exported = schtasks.export_xml(old_full_name);
    // Status 503 for an answer that did not come, in contrast to the refusal below, where Windows
    // did answer and reported a failure.
    if (unknown_answer(exported)) {
        throw TaskRenameError("export_failed",
                              "Die Originalsicherung konnte nicht sicher abgeschlossen werden; es "
                              "wurde nichts geändert. " +
                                  command_message(exported),
                              503);
    }
    if (exported.returncode != 0) {
        throw TaskRenameError("export_failed",
                              "Die Aufgabe konnte nicht als XML gesichert werden; es wurde nichts "
                              "geändert. " +
                                  command_message(exported));
    }
    // A member of a local object is not moved on return by itself; without std::move the whole
    // export would be copied.
    return std::move(exported.stdout_bytes);
}

// A task that logs on with a password cannot be imported again without it.
void refuse_password_logon(const pugi::xml_node& root) {
    // Has to be found out before the original is deleted, because the rollback also works by
    // importing XML and would meet the same obstacle.
    if (case_folded(logon_type(root)) == "password") {
        throw TaskRenameError("password_required",
                              "Diese Aufgabe verwendet eine kennwortgebundene Anmeldung. Ohne "
                              "erneute Kennworteingabe ist ein sicherer Import nicht möglich; es "
                              "wurde nichts geändert.");
    }
}

// The backup folder with the export as it came and the two files derived
// from it: the target as it will be and its disabled form for the import.
fs::path write_backup(const fs::path& data_root, const RenameNames& names,
                      util::LocalDateTime started, const std::string& exported,
                      const pugi::xml_node& root, bool was_enabled) {
    // Both texts are built before the folder is created, so an error while building them leaves no
    // half-filled backup behind.
    const std::string target_xml = task_xml(root, names.new_full_name, was_enabled);
    const std::string staging_xml = task_xml(root, names.new_full_name, false);
    const fs::path folder_path = create_backup_folder(data_root, RENAME_BACKUP_KIND,
                                                      row_text(*names.record, "task_id"), started);
    // Written unchanged, byte for byte as exported, because roll_back registers the task from this
    // file.
    write_backup_file(folder_path / "original.xml", exported);
    write_backup_file(folder_path / "target.xml", target_xml);
    // The file that the import uses; its name has to match the one in import_disabled_target, as
    // "original.xml" has to match the one in roll_back.
    write_backup_file(folder_path / "staging-disabled.xml", staging_xml);
    return folder_path;
}

Json rename_result(const RenameNames& names, const fs::path& folder_path, bool was_enabled) {
    Json result = Json::object();
    result["ok"] = true;
    result["old_full_name"] = names.old_full_name;
    result["new_full_name"] = names.new_full_name;
    result["new_name"] = names.new_name;
    result["folder"] = names.folder;
    result["backup_dir"] = util::path_to_utf8(folder_path);
    result["was_enabled"] = was_enabled;
    // The catalog passed in is not updated and still holds the old name, so the caller has to read
    // the tasks again.
    result["requires_rescan"] = true;
    return result;
}

}  // namespace

std::string rename_confirmation(std::string_view old_full_name, std::string_view new_full_name) {
    // For example "\Wartung\Alt => \Wartung\Neu". check_request compares the typed text with this
    // one exactly, so a change here changes what has to be confirmed.
    return std::string(old_full_name) + " => " + std::string(new_full_name);
}

Json rename_windows_task(const Json& catalog, std::string_view task_id, const Json& new_name,
                         bool allow_duplicate_name, const Json& confirmation,
                         const fs::path& data_root, CommandRunner* runner,
                         std::optional<util::LocalDateTime> now) {
    // Declared before `schtasks`, which may go on using it until the end of the function.
    SubprocessCommandRunner default_runner;
    Schtasks schtasks(runner ? *runner : default_runner);

    // Checks: nothing is changed and nothing is written until all passed.
    const RenameNames names = rename_names(catalog, task_id, new_name);
    const NameClash clash = name_clash(catalog, names);
    // Comes before check_target, so an unconfirmed or pointless request causes no query to
    // Windows.
    check_request(names, confirmation);
    check_target(schtasks, names, clash, allow_duplicate_name);
    const std::string exported = export_original(schtasks, names.old_full_name);
    const pugi::xml_document tree = parse_task_xml(exported);
    // A handle into `tree`, which therefore stays alive until the backup is written.
    const pugi::xml_node root = tree.document_element();
    refuse_password_logon(root);
    // Taken from the live export and not from the catalog, which may be older. It decides how
    // target.xml is written and whether the copy is enabled in the end.
    const bool was_enabled = enabled(root);

    // Preparation: the backup and the journal.
    const util::LocalDateTime started = now.value_or(util::now_local());
    const fs::path folder_path =
        write_backup(data_root, names, started, exported, root, was_enabled);
    Json journal_names = Json::object();
    journal_names["old_full_name"] = names.old_full_name;
    journal_names["new_full_name"] = names.new_full_name;
    journal_names["was_enabled"] = was_enabled;
    // Opened after the backup and before the first change to Windows, so each step of
    // RenameChanges has a journal to go into.
    TransactionJournal journal(folder_path / "transaction.json", started, journal_names);

    RenameChanges(schtasks, journal, folder_path, names.old_full_name, names.new_full_name)
        .run(was_enabled);
    // Reached only when no step threw. The end time comes from the clock even when `now` set the
    // start.
    journal.complete(util::now_local());
    return rename_result(names, folder_path, was_enabled);
}

}  // namespace planwarte::task_changes
