/*
 * Creates the backup folder of a task change and keeps the journal that lies in it. The journal
 * lives in memory as one JSON object, and each update writes the whole object again. Failures to
 * create or write surface as TaskFileError. A caller makes the folder first, stores the exported
 * XML and only then constructs the journal, because its first record already states that the
 * export succeeded.
 */
#include "planwarte/task_changes/task_journal.hpp"

#include <cstdio>
#include <system_error>

#include "planwarte/task_changes/task_names.hpp"
#include "planwarte/util/files.hpp"
#include "planwarte/util/paths.hpp"

namespace planwarte::task_changes {

namespace fs = std::filesystem;

namespace {

constexpr int JOURNAL_VERSION = 1;

std::string folder_error(const char* what, const fs::path& folder, const std::error_code& error) {
    std::string message = what + util::path_to_utf8(folder);
    // The reason is added only when there is one; a folder that already exists comes with an empty
    // error code.
    if (error) {
        message += " (" + error.message() + ")";
    }
    return message;
}

}  // namespace

std::string backup_stamp(util::LocalDateTime now) {
    const util::CivilFields f = util::civil_fields(now);
    // Zero padding gives a four-digit year 22 characters, well within the buffer, and makes folder
    // names sort by time.
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-%06d", f.year, f.month, f.day,
                  f.hour, f.minute, f.second, f.microsecond);
    return text;
}

fs::path create_backup_folder(const fs::path& data_root, std::string_view kind,
                              std::string_view task_id, util::LocalDateTime now) {
    std::error_code error;
    fs::path root = fs::absolute(data_root, error);
    if (!error) {
        // Runs only after absolute() succeeded, since a second call would overwrite the first
        // error.
        root = fs::weakly_canonical(root, error);
    }
    if (error) {
        throw TaskFileError(folder_error("Datenordner nicht nutzbar: ", data_root, error));
    }
    const fs::path parent = root / util::path_from_utf8(kind);
    // The parent is shared by all changes of one kind, so finding it in place is fine here, unlike
    // for the folder itself.
    fs::create_directories(parent, error);
    if (error) {
        throw TaskFileError(folder_error("Ordner kann nicht angelegt werden: ", parent, error));
    }
    const fs::path folder =
        parent / util::path_from_utf8(backup_stamp(now) + "-" + safe_folder_name(task_id));
    // create_directory reports an existing folder as "not created", which
    // keeps two changes from ever writing into one folder.
    if (!fs::create_directory(folder, error) || error) {
        throw TaskFileError(error ? folder_error("Ordner kann nicht angelegt werden: ", folder, error)
                                  : folder_error("Sicherungsordner besteht bereits: ", folder, error));
    }
    return folder;
}

void write_backup_file(const fs::path& path, std::string_view bytes) {
    if (auto written = util::write_file(path, bytes); !written) {
        throw TaskFileError(written.error().message);
    }
}

void atomic_json(const fs::path& path, const util::Json& value) {
    if (auto written = util::write_file_atomic(path, util::to_json_file_text(value)); !written) {
        throw TaskFileError(written.error().message);
    }
}

TransactionJournal::TransactionJournal(fs::path path, util::LocalDateTime started,
                                       const util::Json& names)
    : path_(std::move(path)) {
    data_ = util::Json::object();
    data_["version"] = JOURNAL_VERSION;
    data_["started"] = util::format_iso(started);
    data_["status"] = "prepared";
    for (const auto& [key, value] : names.items()) {
        // A member of `names` called "version", "started" or "status" would replace the value set
        // above.
        data_[key] = value;
    }
    util::Json first = util::Json::object();
    first["step"] = "export_backup";
    first["ok"] = true;
    data_["steps"] = util::Json::array({first});
    write();
}

void TransactionJournal::record_step(std::string_view step, bool ok, std::string_view detail) {
    util::Json record = util::Json::object();
    record["step"] = std::string(step);
    record["ok"] = ok;
    record["detail"] = std::string(detail);
    data_["steps"].push_back(std::move(record));
    const std::string current = status();
    // A failure sticks: steps that go well, fail and go well again leave "running", "failed" and
    // "failed". After "rolled_back", however, a successful step would set "running".
    if (!ok) {
        data_["status"] = "failed";
    } else if (current != "failed" && current != "rollback_incomplete" &&
               current != "manual_check_required") {
        data_["status"] = "running";
    }
    // If this throws, the step is already in memory but not in the file.
    write();
}

void TransactionJournal::finish(std::string_view status) {
    // The text is stored unchecked, so the caller must pass one of the known states.
    data_["status"] = std::string(status);
    write();
}

void TransactionJournal::complete(util::LocalDateTime completed) {
    data_["status"] = "completed";
    data_["completed"] = util::format_iso(completed);
    write();
}

std::string TransactionJournal::status() const { return data_.value("status", std::string()); }

void TransactionJournal::write() const { atomic_json(path_, data_); }

}  // namespace planwarte::task_changes
