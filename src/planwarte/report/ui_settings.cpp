#include "planwarte/report/ui_settings.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "planwarte/util/files.hpp"
#include "planwarte/util/text.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::report {

using util::Json;

namespace {

template <std::size_t N>
bool is_member(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A value taken as text where the page may send anything: a false value
// (null, 0, false, "", an empty list or object) is the empty text, anything
// else its text form, so 5 gives "5" and true gives "True".
std::string text_or_empty(const Json& value) {
    return analysis::is_truthy(value) ? util::value_text(value) : std::string();
}

// The first `limit` code points of `text`. An invalid byte counts as one
// character so that damaged text is still cut, never overrun.
std::string cut_to_code_points(std::string text, std::size_t limit) {
    std::size_t pos = 0;
    for (std::size_t count = 0; count < limit && pos < text.size(); ++count) {
        const std::size_t length = util::utf8_sequence_length(text, pos);
        pos += length == 0 ? 1 : length;
    }
    text.resize(pos);
    return text;
}

// A value as a whole number the way the page's settings have always been
// read: numbers cut toward zero, booleans as 1 and 0, texts of an optional
// sign and decimal digits (surrounding white space allowed). Texts such as
// "7.5" and non-finite numbers do not convert. The result is a double so
// that any magnitude survives until the caller clamps it.
std::optional<double> whole_number(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return value.get<bool>() ? 1.0 : 0.0;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: {
            const double number = value.get<double>();
            if (!std::isfinite(number)) {
                return std::nullopt;
            }
            return std::trunc(number);
        }
        case Json::value_t::string: {
            const std::string_view text = util::trim(value.get_ref<const std::string&>());
            std::string_view digits = text;
            if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
                digits.remove_prefix(1);
            }
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) {
                return std::nullopt;
            }
            // A digit string too long for a double reads as infinite, which
            // still clamps and signs correctly.
            return analysis::parse_float_text(text);
        }
        default:
            return std::nullopt;
    }
}

// Rounds to the nearest integer, halves to the even neighbour (100.5 -> 100,
// 101.5 -> 102), independent of the floating-point rounding mode.
double round_half_even(double number) {
    const double rounded = std::round(number);
    if (std::fabs(number - std::trunc(number)) == 0.5) {
        return 2.0 * std::round(number / 2.0);
    }
    return rounded;
}

std::int64_t clamped_setting(const Json& settings, const char* key, std::int64_t fallback) {
    const auto found = settings.find(key);
    if (found == settings.end()) {
        return fallback;
    }
    const auto number = whole_number(*found);
    if (!number) {
        return fallback;
    }
    return static_cast<std::int64_t>(std::clamp(*number, static_cast<double>(SETTING_MINIMUM),
                                                static_cast<double>(SETTING_MAXIMUM)));
}

// The member `key` of an object, or null when the object lacks it.
const Json& member(const Json& object, const char* key) {
    static const Json none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

// An ordered list of distinct valid keys. Collection stops at `limit`
// results, so later entries are never looked at.
Json key_list(const Json& value, std::size_t limit) {
    Json keys = Json::array();
    if (!value.is_array()) {
        return keys;
    }
    for (const auto& item : value) {
        if (keys.size() >= limit) {
            break;
        }
        std::string key = text_or_empty(item);
        if (is_valid_key(key) && std::find(keys.begin(), keys.end(), key) == keys.end()) {
            keys.push_back(std::move(key));
        }
    }
    return keys;
}

// Column widths in pixels, clamped. Timelines accept only their own columns.
Json width_map(const Json& value, bool timeline_columns_only) {
    Json widths = Json::object();
    if (!value.is_object()) {
        return widths;
    }
    for (const auto& [key, raw] : value.items()) {
        if (widths.size() >= MAX_COLUMN_KEYS) {
            break;
        }
        if (!is_valid_key(key) || (timeline_columns_only && !is_member(TIMELINE_COLUMNS, key))) {
            continue;
        }
        const auto number = analysis::json_to_double(raw);
        if (!number || !std::isfinite(*number)) {
            continue;
        }
        const double width =
            std::clamp(round_half_even(*number), static_cast<double>(MIN_COLUMN_WIDTH),
                       static_cast<double>(MAX_COLUMN_WIDTH));
        widths[key] = static_cast<std::int64_t>(width);
    }
    return widths;
}

// True unless the value is exactly JSON false.
bool unless_false(const Json& value) { return !(value.is_boolean() && !value.get<bool>()); }

// One filter list item as text. Null is treated as no text so that it is
// dropped like an empty item rather than becoming a filter for "None".
std::string filter_item_text(const Json& item) {
    return item.is_null() ? std::string() : util::value_text(item);
}

Json filter_map(const Json& value) {
    Json filters = Json::object();
    if (!value.is_object()) {
        return filters;
    }
    for (const auto& [key, raw] : value.items()) {
        if (!is_valid_key(key)) {
            continue;
        }
        if (raw.is_array()) {
            Json items = Json::array();
            // The cap applies to the items as sent, before empty ones drop out.
            const std::size_t count = std::min(raw.size(), MAX_FILTER_ITEMS);
            for (std::size_t i = 0; i < count; ++i) {
                std::string text = filter_item_text(raw[i]);
                if (!text.empty()) {
                    items.push_back(cut_to_code_points(std::move(text), MAX_FILTER_CHARS));
                }
            }
            filters[key] = std::move(items);
        } else if (raw.is_string() || raw.is_number() || raw.is_boolean()) {
            filters[key] = cut_to_code_points(util::value_text(raw), MAX_FILTER_CHARS);
        }
    }
    return filters;
}

// The sort of a table, or nullopt when the stored one has no valid key.
std::optional<Json> sort_state(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    std::string key = text_or_empty(member(value, "key"));
    if (!is_valid_key(key)) {
        return std::nullopt;
    }
    // A missing or false direction means ascending; anything that is not a
    // whole number (including "desc") does too.
    const Json& raw = member(value, "direction");
    std::int64_t direction = 1;
    if (analysis::is_truthy(raw)) {
        const auto number = whole_number(raw);
        if (number && *number < 0) {
            direction = -1;
        }
    }
    Json sort = Json::object();
    sort["key"] = std::move(key);
    sort["direction"] = direction;
    return sort;
}

// Normalises the entries of `value` whose names are in `names` and whose
// states are objects, in stored order.
template <std::size_t N>
Json named_states(const Json& value, const std::array<std::string_view, N>& names,
                  Json (*normalize)(const Json&)) {
    Json states = Json::object();
    if (!value.is_object()) {
        return states;
    }
    for (const auto& [name, state] : value.items()) {
        if (is_member(names, name) && state.is_object()) {
            states[name] = normalize(state);
        }
    }
    return states;
}

// Replaces one named state from a patch member {"name": ..., "state": {...}}.
// A member that is not an object is ignored.
template <std::size_t N>
void replace_state(Json& states, const Json& change, const std::array<std::string_view, N>& names,
                   Json (*normalize)(const Json&), const char* error_message) {
    if (!change.is_object()) {
        return;
    }
    const std::string name = text_or_empty(member(change, "name"));
    const Json& state = member(change, "state");
    if (!is_member(names, name) || !state.is_object()) {
        throw analysis::ValidationError(error_message);
    }
    states[name] = normalize(state);
}

// A choice text as sent: a string without control characters, cut to its
// cap; nullopt for anything else.
std::optional<std::string> choice_text(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string& text = value.get_ref<const std::string&>();
    if (util::has_control_character(text)) {
        return std::nullopt;
    }
    return cut_to_code_points(text, MAX_CHOICE_TEXT_CHARS);
}

}  // namespace

bool is_valid_key(std::string_view key) {
    if (key.empty() || key.size() > MAX_KEY_LENGTH) {
        return false;
    }
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' ||
               c == '-';
    });
}

Json default_ui_settings() {
    Json settings = Json::object();
    settings["concurrency_limit"] = DEFAULT_CONCURRENCY_LIMIT;
    settings["minimum_pixels"] = DEFAULT_MINIMUM_PIXELS;
    settings["future_duration_mode"] = std::string(DEFAULT_FUTURE_DURATION_MODE);
    settings["tables"] = Json::object();
    settings["timelines"] = Json::object();
    return settings;
}

Json normalize_table_state(const Json& value) {
    Json state = Json::object();
    if (!value.is_object()) {
        return state;
    }
    state["order"] = key_list(member(value, "order"), MAX_COLUMN_KEYS);
    state["hidden"] = key_list(member(value, "hidden"), MAX_COLUMN_KEYS);
    state["widths"] = width_map(member(value, "widths"), false);
    // Only an explicit false turns these off; "false" or 0 from an older
    // page version must not silently change the layout.
    state["wrap"] = unless_false(member(value, "wrap"));
    state["natural"] = unless_false(member(value, "natural"));
    state["filters"] = filter_map(member(value, "filters"));
    if (auto sort = sort_state(member(value, "sort"))) {
        state["sort"] = std::move(*sort);
    }
    return state;
}

Json normalize_timeline_state(const Json& value) {
    Json state = Json::object();
    if (!value.is_object()) {
        return state;
    }
    state["columnWidths"] = width_map(member(value, "columnWidths"), true);

    // Only the first five valid keys are looked at, then unknown columns drop
    // out; at least one column always stays visible.
    const Json candidates = key_list(member(value, "hiddenColumns"), TIMELINE_COLUMNS.size());
    Json hidden = Json::array();
    for (const auto& column : candidates) {
        if (is_member(TIMELINE_COLUMNS, column.get_ref<const std::string&>())) {
            hidden.push_back(column);
        }
    }
    if (hidden.size() == TIMELINE_COLUMNS.size()) {
        hidden.erase(hidden.size() - 1);
    }
    state["hiddenColumns"] = std::move(hidden);
    return state;
}

Json normalize_timeline_choice(const Json& value) {
    Json choice = Json::object();
    if (!value.is_object()) {
        return choice;
    }
    if (const Json& conflicts = member(value, "conflicts"); conflicts.is_boolean()) {
        choice["conflicts"] = conflicts;
    }
    for (const char* key : {"source", "task"}) {
        if (auto text = choice_text(member(value, key))) {
            choice[key] = std::move(*text);
        }
    }
    // Only the lengths the page offers; a number between them is no choice
    // the user made, so it is dropped rather than rounded.
    if (const Json& span = member(value, "span_seconds"); span.is_number()) {
        const double seconds = span.get<double>();
        const auto found = std::find_if(TIMELINE_SPANS.begin(), TIMELINE_SPANS.end(),
                                        [&](std::int64_t known) {
                                            return static_cast<double>(known) == seconds;
                                        });
        if (found != TIMELINE_SPANS.end()) {
            choice["span_seconds"] = *found;
        }
    }
    if (const Json& only = member(value, "only_in_range"); only.is_boolean()) {
        choice["only_in_range"] = only;
    }
    return choice;
}

Json normalize_optimization_choice(const Json& value) {
    Json choice = Json::object();
    if (!value.is_object()) {
        return choice;
    }
    if (const Json& scenario = member(value, "scenario");
        scenario.is_string() &&
        is_member(OPTIMIZATION_SCENARIOS, scenario.get_ref<const std::string&>())) {
        choice["scenario"] = scenario;
    }
    if (const Json& shifted = member(value, "only_shifted"); shifted.is_boolean()) {
        choice["only_shifted"] = shifted;
    }
    return choice;
}

namespace {

Json normalize_view_choice(std::string_view name, const Json& value) {
    return name == "optimization" ? normalize_optimization_choice(value)
                                  : normalize_timeline_choice(value);
}

}  // namespace

Json normalize_view_choices(const Json& value) {
    Json choices = Json::object();
    if (!value.is_object()) {
        return choices;
    }
    // In the fixed order of the names, whatever order was stored.
    for (std::string_view name : VIEW_CHOICE_NAMES) {
        const Json& stored = member(value, std::string(name).c_str());
        if (!stored.is_object()) {
            continue;
        }
        Json choice = normalize_view_choice(name, stored);
        if (!choice.empty()) {
            choices[std::string(name)] = std::move(choice);
        }
    }
    return choices;
}

Json normalize_ui_settings(const Json& value) {
    Json settings = default_ui_settings();
    if (!value.is_object()) {
        return settings;
    }
    settings["concurrency_limit"] =
        clamped_setting(value, "concurrency_limit", DEFAULT_CONCURRENCY_LIMIT);
    settings["minimum_pixels"] = clamped_setting(value, "minimum_pixels", DEFAULT_MINIMUM_PIXELS);
    const Json& mode = member(value, "future_duration_mode");
    if (mode.is_string() && is_member(FUTURE_DURATION_MODES, mode.get_ref<const std::string&>())) {
        settings["future_duration_mode"] = mode;
    }
    settings["tables"] = named_states(member(value, "tables"), TABLE_NAMES, normalize_table_state);
    settings["timelines"] =
        named_states(member(value, "timelines"), TIMELINE_NAMES, normalize_timeline_state);
    if (Json choices = normalize_view_choices(member(value, "view_choices")); !choices.empty()) {
        settings["view_choices"] = std::move(choices);
    }
    return settings;
}

Json apply_ui_settings_patch(const Json& current, const Json& patch) {
    Json settings = normalize_ui_settings(current);
    if (!patch.is_object()) {
        return settings;
    }
    for (const char* key : {"concurrency_limit", "minimum_pixels", "future_duration_mode"}) {
        const auto found = patch.find(key);
        if (found != patch.end()) {
            settings[key] = *found;
        }
    }
    settings = normalize_ui_settings(settings);
    replace_state(settings["tables"], member(patch, "table_state"), TABLE_NAMES,
                  normalize_table_state, "Ungültiger Tabellenzustand");
    replace_state(settings["timelines"], member(patch, "timeline_state"), TIMELINE_NAMES,
                  normalize_timeline_state, "Ungültiger Grafikspaltenzustand");
    if (const auto change = patch.find("view_choices"); change != patch.end()) {
        if (!change->is_object()) {
            throw analysis::ValidationError("Ungültige Ansichtswahl");
        }
        Json choices = settings.contains("view_choices") ? settings["view_choices"] : Json::object();
        for (std::string_view name : VIEW_CHOICE_NAMES) {
            const auto entry = change->find(std::string(name));
            if (entry == change->end()) {
                continue;
            }
            if (!entry->is_object()) {
                throw analysis::ValidationError("Ungültige Ansichtswahl");
            }
            choices[std::string(name)] = *entry;
        }
        settings.erase("view_choices");
        if (Json normal = normalize_view_choices(choices); !normal.empty()) {
            settings["view_choices"] = std::move(normal);
        }
    }
    return settings;
}

Json load_ui_settings(const std::filesystem::path& path) {
    analysis::SettingsFileCheck ignored;
    return load_ui_settings_checked(path, ignored);
}

Json load_ui_settings_checked(const std::filesystem::path& path,
                              analysis::SettingsFileCheck& check) {
    const auto document = analysis::read_settings_object(path, check);
    return normalize_ui_settings(document ? *document : Json());
}

Json parse_ui_settings(std::string_view bytes, analysis::SettingsFileCheck& check) {
    const auto document = analysis::settings_object_from_bytes(bytes, check);
    return normalize_ui_settings(document ? *document : Json());
}

Json default_view_presets() {
    Json presets = Json::object();
    presets["version"] = 1;
    presets["views"] = Json::object();
    return presets;
}

std::optional<Json> read_view_presets(const std::filesystem::path& path) {
    analysis::SettingsFileCheck ignored;
    return read_view_presets_checked(path, ignored);
}

namespace {

// The presets document of a settings file's object; see read_view_presets.
std::optional<Json> view_presets_of(std::optional<Json> document,
                                    analysis::SettingsFileCheck& check) {
    if (!document) {
        return std::nullopt;
    }
    Json presets = default_view_presets();
    const auto views = document->find("views");
    if (views != document->end()) {
        if (!views->is_object()) {
            check.condition = util::FileCondition::Damaged;
            check.problem = "„views“ ist kein JSON-Objekt";
            return std::nullopt;
        }
        presets["views"] = std::move(*views);
    }
    return presets;
}

}  // namespace

std::optional<Json> read_view_presets_checked(const std::filesystem::path& path,
                                              analysis::SettingsFileCheck& check) {
    return view_presets_of(analysis::read_settings_object(path, check), check);
}

Json parse_view_presets(std::string_view bytes, analysis::SettingsFileCheck& check) {
    return view_presets_of(analysis::settings_object_from_bytes(bytes, check), check)
        .value_or(default_view_presets());
}

Json load_view_presets(const std::filesystem::path& path) {
    return read_view_presets(path).value_or(default_view_presets());
}

Json load_view_presets_checked(const std::filesystem::path& path,
                               analysis::SettingsFileCheck& check) {
    return read_view_presets_checked(path, check).value_or(default_view_presets());
}

}  // namespace planwarte::report
