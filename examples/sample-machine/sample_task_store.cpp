/*
 * Keeps the sample tasks as a JSON document in memory, with each definition in an XML file of the
 * store's "xml" folder. The constructor loads tasks.json, the changing methods edit the document,
 * and save() writes it back; XML files, however, are written at once. enabled, definition and
 * set_enabled dereference the entry they look up, so callers must ask contains first. Whether a
 * task is disabled stands both in its entry's "state" and in its XML, and the methods here bring
 * the two into line. Names are compared without regard to letter case.
 */
#include "sample_task_store.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/task_changes/task_xml.hpp"
#include "planwarte/util/files.hpp"
#include "planwarte/util/text.hpp"
#include "sample_machine.hpp"

namespace planwarte::sample_machine {

namespace fs = std::filesystem;
using util::Json;

namespace {

constexpr const char* DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";

std::string folded(const std::string& text) { return util::to_lower(text); }

// Joins the two parts as they are, so "path" must end in a backslash: "\Office\" and "Backup". An
// entry without a path lies in the root folder.
std::string full_name_of(const Json& entry) {
    return entry.value("path", std::string("\\")) + entry.value("name", std::string());
}

// Keeps a file that cannot be opened (no value) apart from an empty one (empty text). The
// constructor needs this: the first starts an empty store, the second is a parse error.
std::optional<std::string> read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Turns the returned error into an exception, so that a failed write ends the call instead of
// being reported as success.
void write_text(const fs::path& file, const std::string& text) {
    if (auto written = util::write_file_atomic(file, text); !written) {
        throw std::runtime_error(written.error().message);
    }
}

// The definition with Settings/Enabled set as the task's state says.
std::optional<std::string> with_state(const std::string& text, std::optional<bool> is_enabled) {
    try {
        pugi::xml_document tree = task_changes::parse_task_xml(text);
        const pugi::xml_node root = tree.document_element();
        // Touches the element only when the state differs; without a wanted state the definition
        // is merely brought into canonical form.
        if (is_enabled && task_changes::enabled(root) != *is_enabled) {
            task_changes::set_text(task_changes::settings(root), "Enabled",
                                   *is_enabled ? "true" : "false");
        }
        return task_changes::canonical(root);
    } catch (const task_changes::TaskRenameError&) {
        return std::nullopt;
    }
}

}  // namespace

// "\Office\Backup" gives "\Office\" and "Backup"; plain "Backup" gives "\" and "Backup". The
// backslash put in front guarantees that rfind finds one, even for an empty name.
std::pair<std::string, std::string> split_full_name(std::string full_name) {
    if (full_name.empty() || full_name.front() != '\\') {
        full_name.insert(full_name.begin(), '\\');
    }
    const std::size_t last = full_name.rfind('\\');
    return {full_name.substr(0, last + 1), full_name.substr(last + 1)};
}

TaskStore::TaskStore(fs::path folder) : folder_(std::move(folder)) {
    const std::optional<std::string> text = read_text(folder_ / "tasks.json");
    if (!text) {
        document_ = Json::object();
        document_["tasks"] = Json::array();
        return;
    }
    try {
        document_ = Json::parse(*text);
    } catch (const Json::exception& failure) {
        throw std::runtime_error("tasks.json der Aufgabenablage ist nicht lesbar: " +
                                 std::string(failure.what()));
    }
    // The other methods use "tasks" as a list without checking. The order counts here too:
    // contains must come before [], which would add a missing key.
    if (!document_.is_object() || !document_.contains("tasks") || !document_["tasks"].is_array()) {
        throw std::runtime_error("tasks.json der Aufgabenablage hat keine Aufgabenliste.");
    }
}

// Returns the first match, or null. The pointer leads into the document's list and must not be
// kept across an insertion or removal there.
const Json* TaskStore::find(const std::string& full_name) const {
    const auto [folder, name] = split_full_name(full_name);
    const std::string wanted = folded(folder + name);
    for (const Json& entry : document_["tasks"]) {
        if (folded(full_name_of(entry)) == wanted) {
            return &entry;
        }
    }
    return nullptr;
}

Json* TaskStore::find(const std::string& full_name) {
    return const_cast<Json*>(std::as_const(*this).find(full_name));
}

bool TaskStore::contains(const std::string& full_name) const { return find(full_name) != nullptr; }

bool TaskStore::enabled(const std::string& full_name) const {
    // Any other state, or none, counts as enabled.
    return find(full_name)->value("state", std::string()) != "Disabled";
}

std::optional<std::string> TaskStore::definition(const std::string& full_name,
                                                 util::LocalDateTime now) const {
    const Json& entry = *find(full_name);
    if (!entry.contains("xml")) {
        return std::nullopt;
    }
    const std::optional<std::string> text =
        read_text(folder_ / "xml" / entry["xml"].get<std::string>());
    if (!text) {
        return std::nullopt;
    }
    // The date placeholders are filled in only for the answer; the stored file keeps them.
    return with_state(with_dates(*text, now), enabled(full_name));
}

// Takes the first free number: with registriert-1.xml and registriert-2.xml present it returns
// registriert-3.xml. A new registration thus does not overwrite the file of the definition it
// replaces.
std::string TaskStore::new_xml_file() const {
    for (int n = 1;; ++n) {
        const std::string name = "registriert-" + std::to_string(n) + ".xml";
        if (!fs::exists(folder_ / "xml" / name)) {
            return name;
        }
    }
}

void TaskStore::register_task(const std::string& full_name, const std::string& xml,
                              util::LocalDateTime now) {
    // Parsing comes first because it may throw, and nothing has been changed by then. The XML file
    // is written before the entry names it, so a failed write leaves no entry pointing to a
    // missing file.
    const pugi::xml_document tree = task_changes::parse_task_xml(xml);
    const bool is_enabled = task_changes::enabled(tree.document_element());
    const std::string file = new_xml_file();
    write_text(folder_ / "xml" / file, DECLARATION + task_changes::canonical(tree.document_element()));

    Json* entry = find(full_name);
    if (entry == nullptr) {
        const auto [folder, name] = split_full_name(full_name);
        Json revived = Json::object();
        // If the key is missing, [] adds it as null, hence the is_array check; a later push_back
        // turns the null into a list.
        Json& deleted = document_["deleted_tasks"];
        if (deleted.is_array()) {
            for (auto it = deleted.begin(); it != deleted.end(); ++it) {
                if (folded(full_name_of(*it)) == folded(folder + name)) {
                    // Copied before erase destroys the entry; the loop must end then, as the
                    // iterator is no longer valid.
                    revived = *it;
                    deleted.erase(it);
                    break;
                }
            }
        }
        Json fresh = Json::object();
        fresh["path"] = folder;
        fresh["name"] = name;
        for (const auto& [key, value] : revived.items()) {
            // A task registered again under a deleted name gets its other data back, but the
            // spelling of its name comes from the new call and the deletion mark is dropped.
            if (key != "path" && key != "name" && key != "deleted") {
                fresh[key] = value;
            }
        }
        // Only a task without an earlier life gets a new creation time; a revived one brings back
        // what its entry held.
        if (revived.empty()) {
            fresh["created"] = util::format_iso(now);
        }
        document_["tasks"].push_back(std::move(fresh));
        entry = &document_["tasks"].back();
    }
    (*entry)["xml"] = file;
    entry->erase("read_errors");
    if (is_enabled) {
        entry->erase("state");
    } else {
        (*entry)["state"] = "Disabled";
    }
}

// Moves the entry to "deleted_tasks" with the time of deletion, where register_task can find it
// again. The XML file stays in place. An unknown name changes nothing.
void TaskStore::remove(const std::string& full_name, util::LocalDateTime now) {
    Json& tasks = document_["tasks"];
    const Json* target = find(full_name);
    for (auto it = tasks.begin(); it != tasks.end(); ++it) {
        // find gives a pointer but erase needs an iterator, so the entry is found again by its
        // address.
        if (&*it == target) {
            Json kept = *it;
            kept["deleted"] = util::format_iso(now);
            if (!document_.contains("deleted_tasks")) {
                document_["deleted_tasks"] = Json::array();
            }
            document_["deleted_tasks"].push_back(std::move(kept));
            tasks.erase(it);
            return;
        }
    }
}

void TaskStore::set_enabled(const std::string& full_name, bool is_enabled) {
    Json& entry = *find(full_name);
    if (is_enabled) {
        entry.erase("state");
    } else {
        entry["state"] = "Disabled";
    }
    // The definition says the same, as in an export after the change.
    if (entry.contains("xml")) {
        const fs::path file = folder_ / "xml" / entry["xml"].get<std::string>();
        if (const std::optional<std::string> text = read_text(file)) {
            // Works on the text as stored, without with_dates, so that date placeholders survive
            // the change. If the file is unreadable or malformed, only the entry's state changes.
            if (const std::optional<std::string> changed = with_state(*text, is_enabled)) {
                write_text(file, DECLARATION + *changed);
            }
        }
    }
}

void TaskStore::save() const { write_text(folder_ / "tasks.json", util::to_json_file_text(document_)); }

}  // namespace planwarte::sample_machine
