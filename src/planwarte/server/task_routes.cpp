// The three routes that change Windows tasks. Reading a task's settings runs
// here; every change goes to the elevated worker through the installed task
// change service, and its errors come back with the worker's code, message,
// status and details. The rename also updates the renamed row of the task
// catalog, which the page reads.

#include <stdexcept>
#include <utility>

#include "planwarte/server/change_api.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/util/files.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::server {

using util::Json;

namespace {

constexpr const char* CATALOG_FILE = "windows-aufgaben-umbenennen.json";

// Installed before any server thread starts and never changed afterwards.
TaskChangeService& service() {
    static TaskChangeService installed;
    return installed;
}

[[noreturn]] void not_available() {
    throw task_changes::TaskRenameError("not_available",
                                        "Das Ändern von Windows-Aufgaben ist in dieser Ausgabe "
                                        "noch nicht verfügbar.",
                                        503);
}

std::filesystem::path catalog_path(const ChangeContext& context) {
    return context.website_dir / "data" / CATALOG_FILE;
}

Json task_catalog(const ChangeContext& context) {
    const auto text = util::read_file(catalog_path(context));
    Json catalog;
    try {
        if (!text) throw std::runtime_error("unreadable");
        catalog = Json::parse(*text);
    } catch (const std::exception&) {
        throw task_changes::TaskRenameError(
            "catalog_unavailable",
            "Der aktuelle Windows-Aufgabenkatalog kann nicht gelesen werden. Bitte die Aufgaben "
            "neu einlesen.",
            503);
    }
    bool rows = catalog.is_array();
    for (const Json& row : rows ? catalog : Json::array()) rows = rows && row.is_object();
    if (!rows) {
        throw task_changes::TaskRenameError("catalog_invalid",
                                            "Der Windows-Aufgabenkatalog ist ungültig.", 503);
    }
    return catalog;
}

// The request's value as it came; null when it is missing.
Json unchanged(const Json& request, const char* key) {
    const auto found = request.find(key);
    return found == request.end() ? Json() : *found;
}

Json run_elevated(const ChangeContext& context, std::string_view operation, const Json& payload) {
    if (!service().run_elevated) not_available();
    return service().run_elevated(operation, payload, context.data_dir);
}

// The catalog row of the renamed task carries its new name, full name and
// identifier, so the page shows the task under its new name before a scan.
void rename_catalog_row(const ChangeContext& context, const std::string& task_id,
                        const Json& result) {
    Json catalog = task_catalog(context);
    const std::string full_name = text_value(result, "new_full_name");
    std::string name = text_value(result, "new_name");
    if (name.empty()) {
        const std::size_t backslash = full_name.rfind('\\');
        name = backslash == std::string::npos ? full_name : full_name.substr(backslash + 1);
    }
    for (Json& row : catalog) {
        if (text_value(row, "task_id") == task_id) {
            row["name"] = name;
            row["full_name"] = full_name;
            row["task_id"] = "windows:" + util::to_lower(full_name);
            break;
        }
    }
    if (!util::write_file_atomic(catalog_path(context), util::to_json_file_text(catalog))) {
        throw FileSystemError("Der Windows-Aufgabenkatalog konnte nicht geschrieben werden.");
    }
}

}  // namespace

void install_task_change_service(TaskChangeService installed) {
    service() = std::move(installed);
}

Json change_windows_task_rename(const ChangeContext& context, const Json& request) {
    const std::string task_id = checked_task_id(request);
    Json payload = Json::object();
    payload["task_id"] = task_id;
    payload["new_name"] = unchanged(request, "new_name");
    payload["allow_duplicate_name"] = flag_value(request, "allow_duplicate_name");
    payload["confirmation"] = unchanged(request, "confirmation");
    Json result = run_elevated(context, "rename", payload);
    rename_catalog_row(context, task_id, result);
    return result;
}

Json change_windows_task_settings(const ChangeContext& context, const Json& request) {
    const std::string task_id = checked_task_id(request);
    const Json catalog = task_catalog(context);
    const std::string action = text_value(request, "action");
    if (action.empty() || action == "read") {
        if (!service().read_settings) not_available();
        return service().read_settings(catalog, task_id);
    }
    if (action != "apply") {
        throw task_changes::TaskRenameError("invalid_settings",
                                            "Die Windows-Einstellungsaktion ist ungültig.");
    }
    Json payload = Json::object();
    payload["task_id"] = task_id;
    for (const char* key : {"mode", "token", "changes", "xml", "confirmation"}) {
        payload[key] = unchanged(request, key);
    }
    return run_elevated(context, "settings", payload);
}

Json change_windows_task_optimization(const ChangeContext& context, const Json& request) {
    Json payload = Json::object();
    payload["task_id"] = checked_task_id(request);
    for (const char* key :
         {"scenario", "original_start", "proposed_start", "trigger_index", "confirmation"}) {
        payload[key] = unchanged(request, key);
    }
    return run_elevated(context, "optimization", payload);
}

}  // namespace planwarte::server
