#pragma once

// Renaming a Windows Task Scheduler task inside its folder. Windows has no
// rename, so the task is exported, registered disabled under the new name,
// verified, deleted under the old name, enabled again when it was enabled
// and verified once more. Each step is written to the journal of a backup
// folder beside the exported XML; a failure after the first change ends in
// a clean-up, a rollback to the export, or a journal status that asks for a
// check by hand.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "planwarte/task_changes/command_runner.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"

namespace planwarte::task_changes {

// Backup folder kind of renames below the data root.
inline constexpr std::string_view RENAME_BACKUP_KIND = "task-renames";

// The text the report page shows and sends back to confirm a rename.
std::string rename_confirmation(std::string_view old_full_name, std::string_view new_full_name);

// Renames the Windows task of the catalog row `task_id` to `new_name` (its
// text) in the same folder.
//
// Refused with nothing changed and nothing written (TaskRenameError):
// task_not_found (404), invalid_name, unchanged_name, task_running,
// confirmation_required (`confirmation` must be exactly
// rename_confirmation(old, new)), target_check_failed (503), target_exists
// and duplicate_name (with `suggested_name` and `duplicates`; a live task of
// the same name in another folder is allowed by `allow_duplicate_name`),
// export_failed (503 or 409), invalid_export, password_required.
//
// Then a backup folder below `data_root`/task-renames holds original.xml,
// target.xml, staging-disabled.xml and transaction.json, and every error
// carries `backup_dir`: import_failed, verification_failed, delete_failed
// (409, Windows as before); import_state_uncertain, delete_state_uncertain
// (500, journal "manual_check_required"); enable_failed,
// final_verification_failed (500, rolled back to the export, with
// `rollback_status`).
//
// Failures to create or write the backup files throw TaskFileError.
// `runner` defaults to SubprocessCommandRunner, `now` (the folder stamp and
// the journal's start) to the clock. Returns {"ok": true, "old_full_name",
// "new_full_name", "new_name", "folder", "backup_dir", "was_enabled",
// "requires_rescan": true}.
util::Json rename_windows_task(const util::Json& catalog, std::string_view task_id,
                               const util::Json& new_name, bool allow_duplicate_name,
                               const util::Json& confirmation,
                               const std::filesystem::path& data_root,
                               CommandRunner* runner = nullptr,
                               std::optional<util::LocalDateTime> now = std::nullopt);

}  // namespace planwarte::task_changes
