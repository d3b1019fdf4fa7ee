/*
 * Finds the handler, body limit and locking mode for a request path, and gives the handlers shared
 * steps for reading a JSON request and saving a settings document. The readers turn missing or
 * false-like values into an empty text or false, so a handler need not tell the two apart. The
 * change lock is only handed out here: neither the lookup nor the file writing takes it, so it
 * must be held around them.
 */
#include "planwarte/server/change_api.hpp"

#include <algorithm>

#include "planwarte/analysis/settings_files.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/util/files.hpp"
#include "planwarte/util/text.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::server {

using util::Json;

namespace {

// Ordered as the page lists them; looked up by exact path.
constexpr std::array<ApiRoute, 9> ROUTES{{
    {"/api/ui-settings", DEFAULT_BODY_LIMIT, change_ui_settings},
    {"/api/view-presets", VIEW_PRESETS_BODY_LIMIT, change_view_presets},
    {"/api/duration-overrides", DEFAULT_BODY_LIMIT, change_duration_overrides},
    {"/api/conflict-exclusions", DEFAULT_BODY_LIMIT, change_conflict_exclusions},
    {"/api/optimization-rules", DEFAULT_BODY_LIMIT, change_optimization_rules},
    {"/api/windows-task-rename", DEFAULT_BODY_LIMIT, change_windows_task_rename},
    {"/api/windows-task-settings", TASK_SETTINGS_BODY_LIMIT, change_windows_task_settings},
    {"/api/windows-task-optimization", DEFAULT_BODY_LIMIT, change_windows_task_optimization},
    {"/api/rescan", DEFAULT_BODY_LIMIT, change_rescan, RouteLocking::OwnLock},
}};

}  // namespace

// Compares the whole path with letter case, so "/api/rescan/" finds nothing. The result points
// into the constant table and stays valid while the process runs.
const ApiRoute* find_api_route(std::string_view path) {
    const auto found = std::find_if(ROUTES.begin(), ROUTES.end(),
                                    [&](const ApiRoute& route) { return route.path == path; });
    return found == ROUTES.end() ? nullptr : &*found;
}

// The first call creates the mutex, even when several threads arrive together. It is not
// recursive: a thread that holds it must not lock it again.
std::mutex& change_lock() {
    // Never destroyed: a connection thread may still hold it while the
    // process ends.
    static auto* lock = new std::mutex;
    return *lock;
}

std::string text_value(const Json& request, std::string_view key) {
    const auto found = request.find(std::string(key));
    if (found == request.end() || !analysis::is_truthy(*found)) {
        return {};
    }
    return util::value_text(*found);
}

bool flag_value(const Json& request, std::string_view key) {
    const auto found = request.find(std::string(key));
    return found != request.end() && analysis::is_truthy(*found);
}

std::string checked_task_id(const Json& request) {
    // A missing id becomes an empty text here and fails the same length check as one of blanks
    // only.
    const std::string task_id(util::trim_white_space(text_value(request, "task_id")));
    // Counts code points, not bytes: 1024 times "ü" is 2048 bytes of UTF-8 and still passes.
    const std::size_t length = util::count_code_points(task_id);
    if (length == 0 || length > MAX_TASK_ID_CHARS || util::has_control_character(task_id)) {
        throw analysis::ValidationError("Ungültige Aufgaben-ID");
    }
    return task_id;
}

void write_settings_pair(const ChangeContext& context, std::string_view file_name,
                         const Json& document) {
    // Turned into text once, so both copies get the same bytes.
    const std::string text = util::to_json_file_text(document);
    // The data-folder copy lasts (the next scan starts from it), so it comes
    // first: when it cannot be written, the page's copy must not show a value
    // that the next scan would take back.
    const auto lasting = util::write_file_atomic(context.data_dir / std::string(file_name), text);
    if (!lasting) {
        throw task_changes::TaskRenameError(
            "settings_not_saved",
            "Die Änderung konnte nicht gespeichert werden: " + lasting.error().message, 500);
    }
    // A failure from here on does not undo the first write: the new value stays in the data
    // folder, which the separate error code tells the caller.
    const auto page_copy =
        util::write_file_atomic(context.website_dir / "data" / std::string(file_name), text);
    if (!page_copy) {
        throw task_changes::TaskRenameError(
            "settings_page_copy_not_saved",
            "Die Änderung ist im Datenordner gespeichert, aber die Kopie für die Webseite konnte "
            "nicht geschrieben werden (" +
                page_copy.error().message +
                "). Nach dem Neuladen zeigt die Seite bis zur nächsten Erfassung den alten Wert.",
            500);
    }
}

}  // namespace planwarte::server
