#pragma once

// Backup folders and transaction journals of task changes.
//
// Every change keeps its XML copies and its journal in a folder of its own,
// <data root>/<kind>/<stamp>-<safe task id>, which the program never deletes.
// The journal, transaction.json, is rewritten after every step, so that
// after any interruption it tells how far the change got:
//
//   {"version": 1, "started": ..., "status": ..., <the operation's names>,
//    "steps": [{"step": "export_backup", "ok": true},
//              {"step": ..., "ok": ..., "detail": ...}, ...],
//    "completed": ...}
//
// `status` is one of "prepared", "running", "failed",
// "manual_check_required", "rolled_back", "rollback_incomplete",
// "completed".

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"

namespace planwarte::task_changes {

// A backup folder or one of its files could not be created or written. Not
// a TaskRenameError: it ends a change before (or, for a journal update,
// right after) a command, and the elevated worker reports it as a failure of
// its own.
class TaskFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "20240501-073000-123456": the local time with microseconds, as used in
// backup folder names.
std::string backup_stamp(util::LocalDateTime now);

// Creates <data root>/<kind>/<stamp>-<safe_folder_name(task_id)> with its
// parents and returns its absolute path (links of the data root resolved).
// TaskFileError when it cannot be created or already exists: two changes
// never share a folder.
std::filesystem::path create_backup_folder(const std::filesystem::path& data_root,
                                           std::string_view kind, std::string_view task_id,
                                           util::LocalDateTime now);

// Writes `bytes` into a new file of a backup folder. TaskFileError on failure.
void write_backup_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `value` in the program's JSON file form through a temporary file
// beside `path` that is renamed over it, so a reader sees the old or the new
// content, never a part. TaskFileError on failure.
void atomic_json(const std::filesystem::path& path, const util::Json& value);

// The journal of one change, kept in memory and written after each update.
class TransactionJournal {
public:
    // Starts a journal at `path` with `version`, `started`, `status`
    // "prepared", the members of `names` in their order, and `steps` holding
    // the export_backup record; writes it at once.
    TransactionJournal(std::filesystem::path path, util::LocalDateTime started,
                       const util::Json& names);

    // Appends a step and rewrites the journal. A failed step sets the status
    // to "failed"; a successful one sets "running", unless the status already
    // is "failed", "rollback_incomplete" or "manual_check_required".
    void record_step(std::string_view step, bool ok, std::string_view detail = {});

    // Sets the status and rewrites the journal.
    void finish(std::string_view status);

    // Sets the status "completed", adds `completed` with the time, rewrites.
    void complete(util::LocalDateTime completed);

    const util::Json& data() const { return data_; }
    std::string status() const;

private:
    void write() const;

    std::filesystem::path path_;
    util::Json data_;
};

}  // namespace planwarte::task_changes
