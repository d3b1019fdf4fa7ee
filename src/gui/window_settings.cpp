/*
 * Loads and stores the settings object and translates its members to and from what the dialog
 * shows. The object keeps the file's values raw; the conversion functions accept any JSON type and
 * fall back to a default, so one odd member does not stop the dialog from opening.
 */
#include "gui/window_settings.hpp"

#include <algorithm>
#include <cmath>

#include "planwarte/report/ui_settings.hpp"
#include "planwarte/util/files.hpp"
#include "planwarte/util/paths.hpp"

namespace planwarte::gui {

std::filesystem::path ui_settings_path(const std::string& data_dir_field) {
    return util::expand_home(data_dir_field) / std::string(report::UI_SETTINGS_FILE);
}

util::Json read_ui_settings(const std::filesystem::path& file) {
    util::Json settings = util::Json::object();
    settings["concurrency_limit"] = report::DEFAULT_CONCURRENCY_LIMIT;
    settings["minimum_pixels"] = report::DEFAULT_MINIMUM_PIXELS;
    settings["future_duration_mode"] = std::string(report::DEFAULT_FUTURE_DURATION_MODE);
    const util::Result<std::string> text = util::read_file(file);
    if (!text) {
        return settings;
    }
    const util::Result<util::Json> parsed = util::parse_json(*text);
    if (!parsed || !parsed->is_object()) {
        return settings;
    }
    // Assigning to an existing key replaces its value in place. A file with minimum_pixels 9 and
    // an extra member x gives limit 3, pixels 9, mode "mean", then x.
    for (const auto& [key, value] : parsed->items()) {
        settings[key] = value;
    }
    return settings;
}

util::Result<bool> write_ui_settings(const util::Json& settings,
                                     const std::filesystem::path& data_copy,
                                     const std::filesystem::path& report_dir) {
    // Serialised once, so both copies get the same text.
    const std::string text = util::to_json_file_text(settings);
    util::Result<bool> written = util::write_file_atomic(data_copy, text);
    if (!written || report_dir.empty()) {
        return written;
    }
    return util::write_file_atomic(report_dir / "data" / std::string(report::UI_SETTINGS_FILE),
                                   text);
}

// The match is exact: a stored "p90" gives "P90", but a stored "P90" matches no value and gives
// "Mittelwert".
std::string_view duration_label_for(const util::Json& stored) {
    if (stored.is_string()) {
        for (const DurationModeChoice& choice : DURATION_MODE_CHOICES) {
            if (stored.get_ref<const std::string&>() == choice.value) {
                return choice.label;
            }
        }
    }
    return "Mittelwert";
}

std::string_view duration_value_for(std::string_view label) {
    for (const DurationModeChoice& choice : DURATION_MODE_CHOICES) {
        if (label == choice.label) {
            return choice.value;
        }
    }
    return report::DEFAULT_FUTURE_DURATION_MODE;
}

// Examples: 7.9 gives 7, -3.5 gives -3 and then 1, 250 gives 100. Floats of 1e15 and beyond show
// the fallback instead of a bound, which also keeps the cast within long long.
long long setting_for_spin_box(const util::Json& stored, long long fallback) {
    long long value = fallback;
    if (stored.is_number_integer()) {
        value = stored.get<long long>();
    } else if (stored.is_number_float() && std::isfinite(stored.get<double>()) &&
               std::fabs(stored.get<double>()) < 1e15) {
        value = static_cast<long long>(std::trunc(stored.get<double>()));
    } else {
        return fallback;
    }
    return std::clamp<long long>(value, report::SETTING_MINIMUM, report::SETTING_MAXIMUM);
}

}  // namespace planwarte::gui
