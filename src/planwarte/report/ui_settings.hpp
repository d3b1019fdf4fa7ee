#pragma once

// The report page's view settings (`ui-settings.json`) and the envelope of its
// named view presets (`view-presets.json`). The page only sends changes; the
// program owns the files, so every value that is read or sent passes through
// here and comes out well formed: unknown names dropped, numbers clamped,
// lists capped. The module keeps no state and writes nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "planwarte/analysis/settings_files.hpp"
#include "planwarte/util/json_style.hpp"

namespace planwarte::report {

inline constexpr std::string_view UI_SETTINGS_FILE = "ui-settings.json";
inline constexpr std::string_view VIEW_PRESETS_FILE = "view-presets.json";

// The tables of the page that may keep a column layout.
inline constexpr std::array<std::string_view, 7> TABLE_NAMES{
    "duration-stats", "tasks", "rename", "history", "schedule", "conflicts", "optimization"};

// The two timelines and the columns each of them shows.
inline constexpr std::array<std::string_view, 2> TIMELINE_NAMES{"future", "past"};
inline constexpr std::array<std::string_view, 5> TIMELINE_COLUMNS{"date", "info", "start", "track",
                                                                  "source"};

// Which duration figure of the past runs gives the length of future bars.
inline constexpr std::array<std::string_view, 5> FUTURE_DURATION_MODES{"p90", "mean", "median",
                                                                       "maximum", "minimum"};

// Choices of the page's views beyond their layout, kept in `view_choices`:
// the switches of each timeline and the scenario of the optimisation view.
inline constexpr std::array<std::string_view, 3> VIEW_CHOICE_NAMES{"future", "past",
                                                                   "optimization"};
// The lengths of the range a timeline offers, in seconds (0: everything).
inline constexpr std::array<std::int64_t, 5> TIMELINE_SPANS{0, 604800, 86400, 21600, 3600};
inline constexpr std::array<std::string_view, 3> OPTIMIZATION_SCENARIOS{"peak", "zcron", "even"};
// The timeline's filter texts, in code points.
inline constexpr std::size_t MAX_CHOICE_TEXT_CHARS = 200;

// Defaults and bounds of the scalar settings.
inline constexpr std::int64_t DEFAULT_CONCURRENCY_LIMIT = 3;
inline constexpr std::int64_t DEFAULT_MINIMUM_PIXELS = 5;
inline constexpr std::string_view DEFAULT_FUTURE_DURATION_MODE = "mean";
inline constexpr std::int64_t SETTING_MINIMUM = 1;
inline constexpr std::int64_t SETTING_MAXIMUM = 100;

// Column keys: 1 to 80 ASCII letters, digits, "_" or "-". The page checks its
// keys with the same pattern; is_valid_key is the program's own test.
inline constexpr std::string_view KEY_PATTERN = "^[A-Za-z0-9_-]{1,80}$";
inline constexpr std::size_t MAX_KEY_LENGTH = 80;

// Caps on what one table keeps. Filter texts are counted in code points.
inline constexpr std::size_t MAX_COLUMN_KEYS = 64;
inline constexpr std::size_t MAX_FILTER_ITEMS = 64;
inline constexpr std::size_t MAX_FILTER_CHARS = 200;
inline constexpr std::int64_t MIN_COLUMN_WIDTH = 40;
inline constexpr std::int64_t MAX_COLUMN_WIDTH = 2000;

// True when `key` matches KEY_PATTERN exactly (no trailing line feed either).
bool is_valid_key(std::string_view key);

// A fresh copy of the default settings: concurrency_limit 3, minimum_pixels
// 5, future_duration_mode "mean", empty tables and timelines. `view_choices`
// is written only when it holds a choice, so settings without any keep the
// form older versions wrote and read.
util::Json default_ui_settings();

// The state of one table, keys in the order order, hidden, widths, wrap,
// natural, filters and, only when the stored one is usable, sort. An empty
// object for a value that is not an object.
util::Json normalize_table_state(const util::Json& value);

// The state of one timeline: columnWidths and hiddenColumns, never hiding
// all five columns. An empty object for a value that is not an object.
util::Json normalize_timeline_state(const util::Json& value);

// The choices of one timeline, keys in the order conflicts (boolean),
// source and task (filter texts, at most MAX_CHOICE_TEXT_CHARS code points,
// no control characters), span_seconds (one of TIMELINE_SPANS), only_in_range
// (boolean: only tasks with a run in the range shown). A member of
// the wrong type or outside its set is left out; so is every unknown one.
util::Json normalize_timeline_choice(const util::Json& value);

// The choices of the optimisation view: scenario (one of
// OPTIMIZATION_SCENARIOS) and only_shifted (boolean); the same rules.
util::Json normalize_optimization_choice(const util::Json& value);

// The `view_choices` member: the entries of VIEW_CHOICE_NAMES that are
// objects, each normalised; entries that come out empty are left out.
util::Json normalize_view_choices(const util::Json& value);

// A complete settings object for any value; unusable parts fall back to
// their defaults, so the result is always safe to store and to send.
util::Json normalize_ui_settings(const util::Json& value);

// The settings after one change from the page. `current` is normalised
// first; a patch that is not an object changes nothing. Scalar members of
// the patch replace the current values (an invalid one gives the default,
// not the previous value); `table_state` and `timeline_state` replace one
// table's or timeline's whole state. `view_choices` replaces each named
// entry it holds as a whole (unknown names are dropped). Throws
// ValidationError ("Ungültiger Tabellenzustand", "Ungültiger
// Grafikspaltenzustand", "Ungültige Ansichtswahl") for a state object whose
// name is unknown or whose `state` is not an object, or for `view_choices`
// that is not an object or names an entry that is not one; nothing of the
// patch applies then.
util::Json apply_ui_settings_patch(const util::Json& current, const util::Json& patch);

// The normalised settings of the file at `path`; the defaults when it is
// missing, unreadable, not UTF-8 or not JSON. Never throws.
util::Json load_ui_settings(const std::filesystem::path& path);
// The same, and `check` says whether the file was there and read whole.
util::Json load_ui_settings_checked(const std::filesystem::path& path,
                                    analysis::SettingsFileCheck& check);
// The same for the file's bytes already in memory.
util::Json parse_ui_settings(std::string_view bytes, analysis::SettingsFileCheck& check);

// The empty presets document: {"version": 1, "views": {}}.
util::Json default_view_presets();

// The presets document of the file at `path`: version 1 with the stored
// `views` object as it is (empty when absent). The empty document when the
// file cannot be read, is not UTF-8 or JSON, is not an object, or has a
// `views` member that is not an object. Other members are dropped. The saved
// states are the page's and are not looked into. Never throws.
util::Json load_view_presets(const std::filesystem::path& path);
util::Json load_view_presets_checked(const std::filesystem::path& path,
                                     analysis::SettingsFileCheck& check);
// The same for the file's bytes already in memory.
util::Json parse_view_presets(std::string_view bytes, analysis::SettingsFileCheck& check);

// The same document, but nullopt instead of the empty one when the file is
// missing or unusable, for readers that fall back to another copy.
std::optional<util::Json> read_view_presets(const std::filesystem::path& path);
std::optional<util::Json> read_view_presets_checked(const std::filesystem::path& path,
                                                    analysis::SettingsFileCheck& check);

}  // namespace planwarte::report
