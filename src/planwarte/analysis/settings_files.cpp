/*
 * Turns three kinds of settings files, for task durations, conflict exclusions and optimisation
 * rules, into JSON envelopes with a version and a `tasks` object. Content read from a path and
 * content given as bytes meet in settings_object, then pass through tasks_of and a step of their
 * own kind, so both sources give the same result. Loading is lenient: unusable content becomes an
 * empty `tasks` object and the reason goes into the SettingsFileCheck. The normalize functions are
 * strict and throw ValidationError, which the rule loader catches to drop single rules. Both rest
 * on the shared conversions for numbers, truth values and clock texts.
 */
#include "planwarte/analysis/settings_files.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "planwarte/util/files.hpp"
#include "planwarte/util/text.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::analysis {

using util::Json;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `text` is folded, so `lower` must already be in lower case. Comparing ASCII letters by hand
// keeps the result independent of the locale.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

// Signed count of the places before the decimal point of a validated
// mantissa-and-exponent text: positive for large values, zero or negative
// for values below 1. Only needed to tell overflow from underflow.
long long decimal_magnitude(std::string_view mantissa, long long exponent) {
    const auto point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
    const auto first_whole = whole.find_first_not_of('0');
    if (first_whole != std::string_view::npos) {
        // Leading zeros do not count: "0012.5" with exponent 400 gives 2 + 400 = 402, clearly an
        // overflow.
        return static_cast<long long>(whole.size() - first_whole) + exponent;
    }
    const auto first_fraction = fraction.find_first_not_of('0');
    const auto zeros = first_fraction == std::string_view::npos ? fraction.size() : first_fraction;
    // With no non-zero digit before the point, the zeros after it lower the magnitude: "0.001"
    // with exponent -400 gives -400 - 2 = -402, an underflow.
    return exponent - static_cast<long long>(zeros);
}

// Clamps a whole number of any size into the 64-bit range; the callers only
// test ranges far inside it, so a clamped value fails the same way.
std::int64_t clamp_to_int64(long double value) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    // Both comparisons include the limit itself. Where long double is no wider than double, the
    // highest 64-bit value rounds up to 2^63, and casting that to std::int64_t would be undefined.
    if (value <= static_cast<long double>(lowest)) {
        return lowest;
    }
    if (value >= static_cast<long double>(highest)) {
        return highest;
    }
    return static_cast<std::int64_t>(value);
}

// Whole numbers for the rule fields: integers as they are, finite floats cut
// toward zero, booleans as 1 and 0, texts of an optional sign and decimal
// digits (surrounding white space allowed). Anything else is nullopt.
std::optional<std::int64_t> json_to_integer(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer:
            return value.get<std::int64_t>();
        case Json::value_t::number_unsigned:
            // An unsigned value can lie above the signed range, so it is clamped instead of being
            // read as a signed number, which could turn it negative.
            return clamp_to_int64(static_cast<long double>(value.get<std::uint64_t>()));
        case Json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case Json::value_t::number_float: {
            const double number = value.get<double>();
            // NaN and infinities have no whole-number form and must be gone before the cast in
            // clamp_to_int64.
            if (!std::isfinite(number)) {
                return std::nullopt;
            }
            // 5.9 becomes 5 and -0.5 becomes 0, so range checks in the callers see the cut value,
            // not the original one.
            return clamp_to_int64(std::trunc(static_cast<long double>(number)));
        }
        case Json::value_t::string: {
            std::string_view text = util::trim(value.get_ref<const std::string&>());
            bool negative = false;
            if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
                negative = text.front() == '-';
                text.remove_prefix(1);
            }
            // A lone sign, a second sign, a decimal point or inner blanks all end here: "3.0" as a
            // text is refused although the number 3.0 is accepted.
            if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) {
                return std::nullopt;
            }
            std::uint64_t magnitude = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), magnitude);
            // from_chars leaves `magnitude` untouched when the digits do not fit, so the result
            // has to come from the sign alone.
            if (error == std::errc::result_out_of_range) {
                return negative ? std::numeric_limits<std::int64_t>::min()
                                : std::numeric_limits<std::int64_t>::max();
            }
            // The sign is applied after the change to floating point, because negating the
            // unsigned magnitude would wrap around.
            const long double signed_value =
                negative ? -static_cast<long double>(magnitude) : magnitude;
            return clamp_to_int64(signed_value);
        }
        default:
            return std::nullopt;
    }
}

// The `tasks` object of a settings file's object, or an empty object when
// the file or its `tasks` member is unusable.
Json tasks_of(std::optional<Json> document, SettingsFileCheck& check) {
    // A missing document leaves `check` as the reading step set it. A missing `tasks` member is no
    // damage either; only a member of the wrong type marks the file as damaged.
    if (!document) {
        return Json::object();
    }
    const auto tasks = document->find("tasks");
    if (tasks == document->end()) {
        return Json::object();
    }
    if (!tasks->is_object()) {
        check.condition = util::FileCondition::Damaged;
        check.problem = "„tasks“ ist kein JSON-Objekt";
        return Json::object();
    }
    return std::move(*tasks);
}

// Every loader and default_envelope build their result here, so the version and the shape stay the
// same for all three kinds.
Json envelope_with(Json tasks) {
    Json envelope = Json::object();
    envelope["version"] = 1;
    envelope["tasks"] = std::move(tasks);
    return envelope;
}

// The stored entries pass through unchanged; normalize_duration_entry is not applied on this path,
// so readers of the result cannot rely on its checks.
Json duration_overrides_of(std::optional<Json> document, SettingsFileCheck& check) {
    return envelope_with(tasks_of(std::move(document), check));
}

// Reduces the stored values to a set of task ids: a truthy value becomes true, while entries with
// null, false, 0 or an empty text disappear.
Json conflict_exclusions_of(std::optional<Json> document, SettingsFileCheck& check) {
    const Json stored = tasks_of(std::move(document), check);
    Json excluded = Json::object();
    // items() refers to the object it was called on, so `stored` has to be a named variable that
    // outlives the loop.
    for (const auto& [task_id, value] : stored.items()) {
        if (is_truthy(value)) {
            excluded[task_id] = true;
        }
    }
    return envelope_with(std::move(excluded));
}

// Each rule is judged alone, so one invalid rule does not cost the others. Dropped rules leave no
// trace in `check`.
Json optimization_rules_of(std::optional<Json> document, SettingsFileCheck& check) {
    const Json stored = tasks_of(std::move(document), check);
    Json rules = Json::object();
    for (const auto& [task_id, rule] : stored.items()) {
        try {
            // The right side of an assignment is evaluated first, so a rule that throws does not
            // leave a null entry under its id.
            rules[task_id] = normalize_optimization_rule(rule);
        } catch (const ValidationError&) {
            // A rule the user can no longer apply is dropped; the next write
            // of the file removes it for good.
        }
    }
    return envelope_with(std::move(rules));
}

// A missing field, an unreadable value and a value out of range all end in the same error. Numeric
// texts and booleans are accepted through json_to_double, so "12.5" gives 12.5.
double duration_figure(const Json& source, std::string_view field) {
    const auto found = source.find(field);
    std::optional<double> number;
    if (found != source.end()) {
        number = json_to_double(*found);
    }
    // The test for finite values cannot be left to the range checks: NaN compares false with both
    // limits and would slip through.
    if (!number || !std::isfinite(*number) || *number < 0 || *number > MAX_DURATION_SECONDS) {
        throw ValidationError("Ungültiger Dauerwert: " + std::string(field));
    }
    return *number;
}

// A rule's clock field as trimmed text; "" for a false value.
std::string clock_field(const Json& rule, const char* key, const char* label) {
    const auto found = rule.find(key);
    if (found == rule.end() || !is_truthy(*found)) {
        return {};
    }
    std::string text(util::trim(util::value_text(*found)));
    // A text of blanks only is empty after trimming and counts as not set, instead of failing as a
    // bad clock time.
    if (!text.empty() && !is_clock_time(text)) {
        throw ValidationError(std::string("Ungültige Uhrzeit: ") + label);
    }
    return text;
}

}  // namespace

// Empty and zero values count as false, everything else as true. Texts are judged by length alone,
// so "0" and "false" are true here; is_fixed reads such words by their meaning.
bool is_truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        default:
            return true;
    }
}

// Texts are trimmed and lower-cased before the comparison, so " Nein " means not fixed, as does a
// text of blanks only. Any other word, such as "ja", means fixed; values that are not texts follow
// is_truthy.
bool is_fixed(const Json& value) {
    if (!value.is_string()) {
        return is_truthy(value);
    }
    // The page stores a boolean; a text comes from a hand-edited file, where
    // "nein" or "false" plainly mean the opposite of a non-empty text.
    const std::string word =
        util::to_lower(util::trim_white_space(value.get_ref<const std::string&>()));
    return word != "nein" && word != "no" && word != "false" && word != "0" && !word.empty();
}

// Accepts decimal numbers with optional sign, fraction and exponent, plus "inf", "infinity" and
// "nan" in any case. The result may therefore be infinite or NaN, and callers that need a finite
// number must test for it, as duration_figure does.
std::optional<double> parse_float_text(std::string_view text) {
    text = util::trim(text);
    bool negative = false;
    // The sign is taken off first because from_chars does not accept a leading plus; it is put
    // back at the return.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_ascii_case(text, "nan")) {
        return std::numeric_limits<double>::quiet_NaN();
    }

    // Check the grammar first: from_chars alone would accept a prefix and
    // stop, and it knows hexadecimal and other forms that are no number here.
    std::size_t pos = 0;
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." alone is
    // refused.
    std::size_t mantissa_digits = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        ++pos;
        ++mantissa_digits;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && is_digit(text[pos])) {
            ++pos;
            ++mantissa_digits;
        }
    }
    if (mantissa_digits == 0) {
        return std::nullopt;
    }
    // Kept without the exponent, since decimal_magnitude needs the two parts separately if the
    // value does not fit a double.
    const std::string_view mantissa = text.substr(0, pos);
    long long exponent = 0;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        bool negative_exponent = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            negative_exponent = text[pos] == '-';
            ++pos;
        }
        const std::size_t exponent_start = pos;
        while (pos < text.size() && is_digit(text[pos])) {
            // Saturates: anything this large over- or underflows anyway.
            exponent = std::min(exponent * 10 + (text[pos] - '0'), 1'000'000'000LL);
            ++pos;
        }
        // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
        if (pos == exponent_start) {
            return std::nullopt;
        }
        if (negative_exponent) {
            exponent = -exponent;
        }
    }
    // Anything left over makes the whole text invalid: "0x10" stops at the "x" and "1,5" at the
    // comma.
    if (pos != text.size()) {
        return std::nullopt;
    }

    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports overflow and underflow with the same error and leaves `value` unchanged,
    // so the magnitude decides: "1e400" gives 1 + 400 = 401 and becomes infinity, "1e-400" gives
    // -399 and becomes 0.
    if (error == std::errc::result_out_of_range) {
        value = decimal_magnitude(mantissa, exponent) > 0 ? std::numeric_limits<double>::infinity()
                                                          : 0.0;
    } else if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Null, arrays and objects give nullopt. Whole numbers beyond 2^53 may be rounded to the nearest
// double.
std::optional<double> json_to_double(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer:
            return static_cast<double>(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return static_cast<double>(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return value.get<double>();
        case Json::value_t::boolean:
            return value.get<bool>() ? 1.0 : 0.0;
        case Json::value_t::string:
            return parse_float_text(value.get_ref<const std::string&>());
        default:
            return std::nullopt;
    }
}

// Requires exactly two digits, a colon and two digits, so "7:05" is refused. The length is tested
// first, which makes the fixed indexes valid.
bool is_clock_time(std::string_view text) {
    if (text.size() != 5 || text[2] != ':' || !is_digit(text[0]) || !is_digit(text[1]) ||
        !is_digit(text[3]) || !is_digit(text[4])) {
        return false;
    }
    const int hour = (text[0] - '0') * 10 + (text[1] - '0');
    // The last digit is already known to be 0 to 9, so testing the tens digit of the minutes is
    // enough: "23:59" passes, "24:00" and "12:60" do not.
    return hour <= 23 && text[3] <= '5';
}

namespace {

// The settings object of what util::read_json_file or read_json_bytes found.
std::optional<Json> settings_object(util::JsonFileReading reading, SettingsFileCheck& check) {
    // The outcome of the reading is copied before any return, so the caller learns the condition
    // even when no object comes back. Valid JSON of another type, such as a list, then overrides
    // it as damaged.
    check.condition = reading.condition;
    check.problem = std::move(reading.problem);
    if (!reading.document) {
        return std::nullopt;
    }
    if (!reading.document->is_object()) {
        check.condition = util::FileCondition::Damaged;
        check.problem = "kein JSON-Objekt";
        return std::nullopt;
    }
    return std::move(reading.document);
}

}  // namespace

std::optional<Json> read_settings_object(const std::filesystem::path& path,
                                        SettingsFileCheck& check) {
    return settings_object(util::read_json_file(path), check);
}

std::optional<Json> settings_object_from_bytes(std::string_view bytes, SettingsFileCheck& check) {
    return settings_object(util::read_json_bytes(bytes), check);
}

// Equal to what the loaders return for an unusable file, so callers need not treat the two cases
// differently.
Json default_envelope() { return envelope_with(Json::object()); }

// Drops the check, so an unusable file cannot be told from one without entries; callers that must
// know use the checked form.
Json load_duration_overrides(const std::filesystem::path& path) {
    SettingsFileCheck ignored;
    return load_duration_overrides_checked(path, ignored);
}

Json load_duration_overrides_checked(const std::filesystem::path& path,
                                     SettingsFileCheck& check) {
    // The inner call finishes first and fills `check`; tasks_of may then overwrite it when the
    // `tasks` member has the wrong type.
    return duration_overrides_of(read_settings_object(path, check), check);
}

Json parse_duration_overrides(std::string_view bytes, SettingsFileCheck& check) {
    return duration_overrides_of(settings_object_from_bytes(bytes, check), check);
}

Json load_conflict_exclusions(const std::filesystem::path& path) {
    SettingsFileCheck ignored;
    return load_conflict_exclusions_checked(path, ignored);
}

Json load_conflict_exclusions_checked(const std::filesystem::path& path,
                                      SettingsFileCheck& check) {
    return conflict_exclusions_of(read_settings_object(path, check), check);
}

Json parse_conflict_exclusions(std::string_view bytes, SettingsFileCheck& check) {
    return conflict_exclusions_of(settings_object_from_bytes(bytes, check), check);
}

Json load_optimization_rules(const std::filesystem::path& path) {
    SettingsFileCheck ignored;
    return load_optimization_rules_checked(path, ignored);
}

Json load_optimization_rules_checked(const std::filesystem::path& path,
                                     SettingsFileCheck& check) {
    return optimization_rules_of(read_settings_object(path, check), check);
}

// Invalid rules are dropped here just as when loading from a path, so a caller that wants the
// ValidationError has to call normalize_optimization_rule itself.
Json parse_optimization_rules(std::string_view bytes, SettingsFileCheck& check) {
    return optimization_rules_of(settings_object_from_bytes(bytes, check), check);
}

// Warnings describe implausible figures without rejecting them, and several can apply at once.
// With minimum 10, mean 20, median 40, P90 30 and maximum 60, only the P90 below the median is
// reported.
std::vector<std::string> duration_warnings(const DurationFigures& figures) {
    const double minimum = figures.minimum_seconds;
    const double maximum = figures.maximum_seconds;
    // When the minimum exceeds the maximum no value can satisfy both sides, so the mean, median
    // and P90 warnings all follow the first one.
    const auto within = [&](double value) { return minimum <= value && value <= maximum; };
    std::vector<std::string> warnings;
    if (minimum > maximum) {
        warnings.emplace_back("Minimum ist größer als Maximum.");
    }
    if (!within(figures.mean_seconds)) {
        warnings.emplace_back("Mittelwert liegt nicht zwischen Minimum und Maximum.");
    }
    if (!within(figures.median_seconds)) {
        warnings.emplace_back("Median liegt nicht zwischen Minimum und Maximum.");
    }
    if (!within(figures.p90_seconds)) {
        warnings.emplace_back("P90 liegt nicht zwischen Minimum und Maximum.");
    }
    if (figures.p90_seconds < figures.median_seconds) {
        warnings.emplace_back("P90 ist kleiner als der Median.");
    }
    if (maximum > LONG_DURATION_WARNING_SECONDS) {
        warnings.emplace_back("Die maximale Dauer überschreitet sieben Tage.");
    }
    return warnings;
}

// Checks one entry and rebuilds it with only values, manual_fields and freshly computed warnings;
// stored warnings and unknown members are not carried over.
Json normalize_duration_entry(const Json& entry) {
    if (!entry.is_object()) {
        throw ValidationError("Dauerwerte fehlen");
    }
    const auto values_member = entry.find("values");
    // The figures may sit under `values` or directly in the entry. A `values` member that is
    // present always wins, and if it is not an object the entry fails without falling back to the
    // flat form.
    const Json& source = values_member != entry.end() ? *values_member : entry;
    if (!source.is_object()) {
        throw ValidationError("Dauerwerte fehlen");
    }

    std::array<double, DURATION_FIELDS.size()> numbers{};
    Json values = Json::object();
    for (std::size_t i = 0; i < DURATION_FIELDS.size(); ++i) {
        numbers[i] = duration_figure(source, DURATION_FIELDS[i]);
        values[std::string(DURATION_FIELDS[i])] = numbers[i];
    }

    std::vector<std::string> manual;
    const auto manual_member = entry.find("manual_fields");
    if (manual_member != entry.end()) {
        if (!manual_member->is_array()) {
            throw ValidationError("Ungültige manuelle Felder");
        }
        for (const Json& item : *manual_member) {
            // Unknown names and items that are not texts are skipped silently, while a
            // manual_fields member that is no list is an error.
            if (item.is_string() &&
                std::find(DURATION_FIELDS.begin(), DURATION_FIELDS.end(),
                          item.get_ref<const std::string&>()) != DURATION_FIELDS.end()) {
                manual.push_back(item.get<std::string>());
            }
        }
        // std::unique only removes neighbouring duplicates, so the sort must come first; it also
        // gives the stored list a stable order.
        std::sort(manual.begin(), manual.end());
        manual.erase(std::unique(manual.begin(), manual.end()), manual.end());
    }

    Json normalized = Json::object();
    normalized["values"] = std::move(values);
    normalized["manual_fields"] = manual;
    // The figures are assigned by position, so the order of DURATION_FIELDS must match the member
    // order of DurationFigures. Changing only one of them would still compile but compare the
    // wrong figures.
    normalized["warnings"] = duration_warnings(
        DurationFigures{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4]});
    return normalized;
}

// Returns a rule with all its fields filled in, or throws ValidationError at the first violation.
Json normalize_optimization_rule(const Json& rule) {
    if (!rule.is_object()) {
        throw ValidationError("Optimierungsregel fehlt");
    }
    // Distinguishes absent from unreadable: a missing key takes the fallback, but a present null
    // or "abc" gives nullopt and fails below.
    const auto integer_field = [&rule](const char* key, std::int64_t fallback) {
        const auto found = rule.find(key);
        if (found == rule.end()) {
            return std::optional<std::int64_t>{fallback};
        }
        return json_to_integer(*found);
    };
    const auto priority = integer_field("priority", DEFAULT_RULE_PRIORITY);
    const auto max_shift = integer_field("max_shift_minutes", DEFAULT_MAX_SHIFT_MINUTES);
    if (!priority || !max_shift) {
        throw ValidationError("Priorität oder Verschiebung ist ungültig");
    }
    if (*priority < 1 || *priority > 5) {
        throw ValidationError("Priorität muss zwischen 1 und 5 liegen");
    }
    if (*max_shift < 0 || *max_shift > LARGEST_MAX_SHIFT_MINUTES) {
        throw ValidationError("Maximale Verschiebung muss zwischen 0 und 720 Minuten liegen");
    }

    std::string earliest = clock_field(rule, "earliest", "Frühester Start");
    std::string latest = clock_field(rule, "latest", "Spätester Start");
    std::string quiet_from = clock_field(rule, "quiet_from", "Ruhezeit von");
    std::string quiet_to = clock_field(rule, "quiet_to", "Ruhezeit bis");
    // A window needs both ends or neither. An earliest time after the latest is not refused, since
    // inside_clock_window lets such a window wrap past midnight, for example from 22:00 to 04:00.
    if (earliest.empty() != latest.empty()) {
        throw ValidationError("Frühester und spätester Start müssen gemeinsam gesetzt werden");
    }
    if (quiet_from.empty() != quiet_to.empty()) {
        throw ValidationError("Beginn und Ende der Ruhezeit müssen gemeinsam gesetzt werden");
    }
    const auto fixed = rule.find("fixed");

    Json normalized = Json::object();
    normalized["priority"] = *priority;
    normalized["earliest"] = std::move(earliest);
    normalized["latest"] = std::move(latest);
    normalized["quiet_from"] = std::move(quiet_from);
    normalized["quiet_to"] = std::move(quiet_to);
    normalized["max_shift_minutes"] = *max_shift;
    // The end test must come first, as the iterator may only be read when the member exists;
    // without it the task is not fixed.
    normalized["fixed"] = fixed != rule.end() && is_fixed(*fixed);
    return normalized;
}

}  // namespace planwarte::analysis
