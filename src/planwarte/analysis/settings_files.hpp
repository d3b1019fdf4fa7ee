#pragma once

// The user's per-task tuning of the analysis: manual duration figures, tasks
// left out of the concurrency analysis and rules for the start-time planner.
// Each lives in a small JSON file in the data folder with the envelope
// {"version": 1, "tasks": {<task id>: <entry>}}. This module reads those
// files tolerantly and validates single entries; it keeps no state and
// writes nothing.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/util/json_file.hpp"
#include "planwarte/util/json_style.hpp"

namespace planwarte::analysis {

// The five duration figures of a task, in the order every entry lists them.
inline constexpr std::array<std::string_view, 5> DURATION_FIELDS{
    "minimum_seconds", "maximum_seconds", "mean_seconds", "median_seconds", "p90_seconds"};

// Largest duration figure accepted: 365 days in seconds.
inline constexpr double MAX_DURATION_SECONDS = 31536000.0;

// A maximum above this (seven days) is accepted but earns a warning.
inline constexpr double LONG_DURATION_WARNING_SECONDS = 604800.0;

// A clock time as the rule fields hold it once trimmed: two-digit hour 00-23,
// colon, two-digit minute 00-59 ("07:30", not "7:30"). The report page checks
// its inputs with the same pattern; is_clock_time is the program's own test.
inline constexpr std::string_view TIME_PATTERN = "^([01][0-9]|2[0-3]):[0-5][0-9]$";

// Default values of an optimisation rule.
inline constexpr std::int64_t DEFAULT_RULE_PRIORITY = 3;
inline constexpr std::int64_t DEFAULT_MAX_SHIFT_MINUTES = 120;
inline constexpr std::int64_t LARGEST_MAX_SHIFT_MINUTES = 720;

// The one error kind of the validators; what() is the German text shown to
// the user (the server answers it with status 400).
class ValidationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// JSON truthiness: false, null, 0 (also 0.0), "", [] and {} are false;
// every other value is true.
bool is_truthy(const util::Json& value);

// Whether a rule's `fixed` value keeps the task's runs in place: as
// is_truthy, except that a text reads "nein", "no", "false", "0" and ""
// (trimmed, any letter case) as not fixed.
bool is_fixed(const util::Json& value);

// Reads a decimal floating-point number from text: surrounding ASCII white
// space allowed, an optional sign, digits with an optional point and
// fraction (".5" and "5." too), an optional exponent, or "inf", "infinity",
// "nan" in any letter case. Values beyond the double range become infinite
// (or zero when too small). nullopt for anything else, including "" and
// "1,5".
std::optional<double> parse_float_text(std::string_view text);

// A JSON value as a double: numbers as they are, true/false as 1 and 0,
// texts through parse_float_text. nullopt for null, lists, objects and
// texts that are no number. The result may be infinite or NaN.
std::optional<double> json_to_double(const util::Json& value);

// True when the text is a clock time as TIME_PATTERN describes it (no
// trimming here).
bool is_clock_time(std::string_view text);

// What a loader found in its file. The loaders themselves never fail; the
// writers of the files ask this to keep a damaged file before they replace
// it with the loaded form, and to leave alone a file they could not open.
struct SettingsFileCheck {
    // Absent, Whole, Damaged (not UTF-8, not JSON, numbers beyond the range
    // of a double, or not the expected kind of document) or Unopenable.
    util::FileCondition condition = util::FileCondition::Absent;
    std::string problem;  // German, for Damaged and Unopenable
};

// A fresh default envelope: {"version": 1, "tasks": {}}.
util::Json default_envelope();

// The envelope of duration-overrides.json with its `tasks` object as stored
// (entries are not validated here), or the default envelope when the file is
// missing, unreadable, not UTF-8, not JSON or not an object. Never throws.
util::Json load_duration_overrides(const std::filesystem::path& path);
util::Json load_duration_overrides_checked(const std::filesystem::path& path,
                                           SettingsFileCheck& check);
// The same for the file's bytes already in memory.
util::Json parse_duration_overrides(std::string_view bytes, SettingsFileCheck& check);

// The envelope of conflict-exclusions.json: every task id whose stored value
// is true (see is_truthy) maps to `true`, in stored order; the rest is
// dropped. Read problems give the default envelope. Never throws.
util::Json load_conflict_exclusions(const std::filesystem::path& path);
util::Json load_conflict_exclusions_checked(const std::filesystem::path& path,
                                            SettingsFileCheck& check);
// The same for the file's bytes already in memory.
util::Json parse_conflict_exclusions(std::string_view bytes, SettingsFileCheck& check);

// The envelope of optimization-rules.json: every task id maps to its rule
// normalised by normalize_optimization_rule, in stored order; entries that
// fail validation are left out. Read problems give the default envelope.
// Never throws.
util::Json load_optimization_rules(const std::filesystem::path& path);
util::Json load_optimization_rules_checked(const std::filesystem::path& path,
                                           SettingsFileCheck& check);
// The same for the file's bytes already in memory.
util::Json parse_optimization_rules(std::string_view bytes, SettingsFileCheck& check);

// The JSON object of a settings file. nullopt when the file is missing,
// cannot be opened, is not JSON or holds no object, and `check` says which;
// a number beyond the range of a double reads as null and marks the file
// Damaged. For the loaders of every settings file.
std::optional<util::Json> read_settings_object(const std::filesystem::path& path,
                                               SettingsFileCheck& check);
// The same for a file's bytes already in memory (never Absent or Unopenable).
std::optional<util::Json> settings_object_from_bytes(std::string_view bytes,
                                                     SettingsFileCheck& check);

// The five figures of a duration entry, in seconds.
struct DurationFigures {
    double minimum_seconds = 0;
    double maximum_seconds = 0;
    double mean_seconds = 0;
    double median_seconds = 0;
    double p90_seconds = 0;
};

// The plausibility warnings of five figures, in a fixed order; empty when
// all is plausible. Warnings never make an entry invalid.
std::vector<std::string> duration_warnings(const DurationFigures& figures);

// A duration override entry in its stored form {"values": {five figures as
// floats}, "manual_fields": [...], "warnings": [...]}. The figures are read
// from the entry's `values` member when it has one, otherwise from the entry
// itself (the flat form). `manual_fields` keeps only figure keys, each once,
// sorted. Throws ValidationError for a missing or invalid figure (or one
// outside 0 to 365 days) and for a `manual_fields` that is not a list.
util::Json normalize_duration_entry(const util::Json& entry);

// An optimisation rule in its normalised form, keys in this order:
// priority (1-5, default 3), earliest, latest, quiet_from, quiet_to (trimmed
// clock times or ""), max_shift_minutes (0-720, default 120), fixed (bool).
// Throws ValidationError with the German reason when the rule is not an
// object, a number does not convert or is out of range, a clock time is
// malformed, or only one end of a window is set.
util::Json normalize_optimization_rule(const util::Json& rule);

}  // namespace planwarte::analysis
