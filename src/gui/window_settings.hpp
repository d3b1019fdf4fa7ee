#pragma once

// The three view settings that the window's settings dialog edits in
// ui-settings.json, the file the report page changes through the server too.
// The dialog works on a snapshot: it reads the whole file once, changes
// three members and writes the whole object back.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "planwarte/util/json_style.hpp"
#include "planwarte/util/result.hpp"

namespace planwarte::gui {

// A label of the drop-down for future bars and the value it stores.
struct DurationModeChoice {
    std::string_view label;
    std::string_view value;
};

// In the order the drop-down shows them.
inline constexpr std::array<DurationModeChoice, 5> DURATION_MODE_CHOICES{{
    {"Minimum", "minimum"},
    {"Maximum", "maximum"},
    {"Mittelwert", "mean"},
    {"Median", "median"},
    {"P90", "p90"},
}};

// The data-folder copy of the settings for the data folder field's text.
std::filesystem::path ui_settings_path(const std::string& data_dir_field);

// concurrency_limit 3, minimum_pixels 5 and future_duration_mode "mean",
// overlaid member by member with every member of `file` when it holds a JSON
// object; the defaults alone when it is missing or unreadable. Nothing is
// normalised; members keep their order (the three first, then the file's
// others in file order).
util::Json read_ui_settings(const std::filesystem::path& file);

// Writes `settings` to the data-folder copy and then, when `report_dir` is
// not empty, to report_dir/data/ui-settings.json, each atomically with its
// folder created. The first failure comes back with a German text; the
// data-folder copy may be written by then.
util::Result<bool> write_ui_settings(const util::Json& settings,
                                     const std::filesystem::path& data_copy,
                                     const std::filesystem::path& report_dir);

// The drop-down label for a stored future_duration_mode; "Mittelwert" for
// anything that is not one of the five values.
std::string_view duration_label_for(const util::Json& stored);

// The stored value for a drop-down text; "mean" for any other text.
std::string_view duration_value_for(std::string_view label);

// A stored whole-number setting as the spin box shows it: a number is cut to
// a whole one and held to 1..100; anything else shows `fallback`.
long long setting_for_spin_box(const util::Json& stored, long long fallback);

}  // namespace planwarte::gui
