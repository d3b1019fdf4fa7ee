// The five routes that change the settings files of the data folder. Each
// reads its document from disk, changes it and writes both copies; the
// caller holds the change lock throughout. A data-folder copy that cannot be
// opened is never replaced (the change is refused with status 500); a
// damaged one is kept beside it before the change replaces it.

#include <algorithm>
#include <iostream>

#include "planwarte/analysis/settings_files.hpp"
#include "planwarte/report/settings_guard.hpp"
#include "planwarte/report/ui_settings.hpp"
#include "planwarte/server/change_api.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::server {

using util::Json;

namespace {

constexpr std::string_view DURATION_OVERRIDES_FILE = "duration-overrides.json";
constexpr std::string_view CONFLICT_EXCLUSIONS_FILE = "conflict-exclusions.json";
constexpr std::string_view OPTIMIZATION_RULES_FILE = "optimization-rules.json";

std::filesystem::path data_copy(const ChangeContext& context, std::string_view file_name) {
    return context.data_dir / std::string(file_name);
}

std::filesystem::path website_copy(const ChangeContext& context, std::string_view file_name) {
    return context.website_dir / "data" / std::string(file_name);
}

// Applies the rule of report::guard_settings_file to the data-folder copy
// that a loader just read. The server writes no log, but a kept damaged file
// is worth a line on standard error for whoever runs it.
void guard_lasting_copy(const std::filesystem::path& file,
                        const analysis::SettingsFileCheck& check) {
    const report::SettingsGuard guard = report::guard_settings_file(
        file, check, util::now_local(), "die Änderung wurde nicht gespeichert");
    if (!guard.may_replace) {
        throw task_changes::TaskRenameError("settings_unreadable", guard.warning, 500);
    }
    if (!guard.warning.empty()) {
        std::cerr << "Warnung: " << guard.warning << std::endl;
    }
}

// The answer of the analysis settings routes: the document, plus the note
// that only a new scan applies it.
Json with_rescan_note(Json document) {
    document["requires_rescan"] = true;
    return document;
}

// "set" when the action is missing or empty.
std::string set_or_reset_action(const Json& request) {
    std::string action = text_value(request, "action");
    if (action.empty()) {
        action = "set";
    }
    if (action != "set" && action != "reset") {
        throw analysis::ValidationError("Ungültige Aktion");
    }
    return action;
}

}  // namespace

Json change_ui_settings(const ChangeContext& context, const Json& request) {
    // The data-folder copy is the lasting one; a broken one is not replaced by
    // the website copy, whose values may be older.
    const std::filesystem::path lasting = data_copy(context, report::UI_SETTINGS_FILE);
    analysis::SettingsFileCheck check;
    Json current = report::load_ui_settings_checked(lasting, check);
    if (check.condition == util::FileCondition::Absent) {
        current = report::load_ui_settings(website_copy(context, report::UI_SETTINGS_FILE));
    }
    // Checked before the patch, so that an invalid patch keeps nothing aside.
    Json settings = report::apply_ui_settings_patch(current, request);
    guard_lasting_copy(lasting, check);
    write_settings_pair(context, report::UI_SETTINGS_FILE, settings);
    return settings;
}

Json change_view_presets(const ChangeContext& context, const Json& request) {
    const auto action = request.find("action");
    const bool save = action != request.end() && *action == "save";
    if (!save && !(action != request.end() && *action == "delete")) {
        throw analysis::ValidationError("Ungültige Vorlagenaktion");
    }
    const std::string view = text_value(request, "view");
    if (std::find(PRESET_VIEWS.begin(), PRESET_VIEWS.end(), view) == PRESET_VIEWS.end()) {
        throw analysis::ValidationError("Unbekannte Ansicht");
    }
    const std::string name(util::trim_white_space(text_value(request, "name")));
    const std::size_t length = util::count_code_points(name);
    if (length == 0 || length > MAX_PRESET_NAME_CHARS || util::has_control_character(name)) {
        throw analysis::ValidationError("Ungültiger Vorlagenname");
    }

    const std::filesystem::path lasting = data_copy(context, report::VIEW_PRESETS_FILE);
    analysis::SettingsFileCheck check;
    Json document =
        report::read_view_presets_checked(lasting, check)
            .value_or(report::read_view_presets(website_copy(context, report::VIEW_PRESETS_FILE))
                          .value_or(report::default_view_presets()));
    Json& views = document["views"];
    if (save) {
        const auto state = request.find("state");
        if (state == request.end() || !state->is_object()) {
            throw analysis::ValidationError("Ungültiger Ansichtszustand");
        }
        // The answer form minus its line feed is the stored form's size.
        if (util::to_json_answer_text(*state).size() - 1 > MAX_PRESET_STATE_BYTES) {
            throw analysis::ValidationError("Ansichtszustand zu groß");
        }
        Json& presets = views[view];
        if (!presets.is_object()) {
            presets = Json::object();
        }
        presets[name] = *state;
    } else if (const auto presets = views.find(view); presets != views.end()) {
        if (presets->is_object()) {
            presets->erase(name);
        }
    }
    if (const auto presets = views.find(view);
        presets != views.end() && (!presets->is_object() || presets->empty())) {
        views.erase(view);
    }
    guard_lasting_copy(lasting, check);
    write_settings_pair(context, report::VIEW_PRESETS_FILE, document);
    return document;
}

Json change_duration_overrides(const ChangeContext& context, const Json& request) {
    const std::string task_id = checked_task_id(request);
    const std::string action = set_or_reset_action(request);
    const std::filesystem::path lasting = data_copy(context, DURATION_OVERRIDES_FILE);
    analysis::SettingsFileCheck check;
    Json document = analysis::load_duration_overrides_checked(lasting, check);
    Json& tasks = document["tasks"];
    if (action == "reset") {
        tasks.erase(task_id);
    } else {
        Json entry = Json::object();
        entry["values"] = request.contains("values") ? request["values"] : Json();
        entry["manual_fields"] =
            request.contains("manual_fields") ? request["manual_fields"] : Json::array();
        Json normalized = analysis::normalize_duration_entry(entry);
        if (!normalized["warnings"].empty() && !flag_value(request, "accept_warnings")) {
            throw analysis::ValidationError("Die Laufzeiten wirken unplausibel und wurden nicht bestätigt");
        }
        tasks[task_id] = std::move(normalized);
    }
    guard_lasting_copy(lasting, check);
    write_settings_pair(context, DURATION_OVERRIDES_FILE, document);
    return with_rescan_note(std::move(document));
}

Json change_conflict_exclusions(const ChangeContext& context, const Json& request) {
    const std::string task_id = checked_task_id(request);
    const std::filesystem::path lasting = data_copy(context, CONFLICT_EXCLUSIONS_FILE);
    analysis::SettingsFileCheck check;
    Json document = analysis::load_conflict_exclusions_checked(lasting, check);
    if (flag_value(request, "excluded")) {
        document["tasks"][task_id] = true;
    } else {
        document["tasks"].erase(task_id);
    }
    guard_lasting_copy(lasting, check);
    write_settings_pair(context, CONFLICT_EXCLUSIONS_FILE, document);
    return with_rescan_note(std::move(document));
}

Json change_optimization_rules(const ChangeContext& context, const Json& request) {
    const std::string task_id = checked_task_id(request);
    const std::string action = set_or_reset_action(request);
    const std::filesystem::path lasting = data_copy(context, OPTIMIZATION_RULES_FILE);
    analysis::SettingsFileCheck check;
    Json document = analysis::load_optimization_rules_checked(lasting, check);
    if (action == "reset") {
        document["tasks"].erase(task_id);
    } else {
        document["tasks"][task_id] =
            analysis::normalize_optimization_rule(request.contains("rule") ? request["rule"] : Json());
    }
    guard_lasting_copy(lasting, check);
    write_settings_pair(context, OPTIMIZATION_RULES_FILE, document);
    return with_rescan_note(std::move(document));
}

}  // namespace planwarte::server
