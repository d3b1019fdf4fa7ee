/*
 * Applies a JSON object of edits to the XML tree of a Windows task definition: enabled state,
 * description, triggers, program actions and execution settings. apply_structured_changes is the
 * entry and hands the same tree and JSON to one helper per section. Values are checked before they
 * are written, and a bad one ends the run with a TaskRenameError. Sections and patches are worked
 * through one after another in the live tree, so such an error can leave earlier edits behind in
 * it.
 */
#include "planwarte/task_changes/task_settings_changes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <regex>
#include <set>
#include <vector>

#include "planwarte/analysis/settings_files.hpp"
#include "planwarte/task_changes/task_names.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/task_changes/task_settings_read.hpp"
#include "planwarte/task_changes/task_xml.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::task_changes {

using util::Json;

namespace {

// Compared exactly, including case: "Queue" passes, "queue" is refused.
constexpr std::array<std::string_view, 4> MULTIPLE_INSTANCE_POLICIES{"Queue", "Parallel",
                                                                     "IgnoreNew", "StopExisting"};
// Both ends are allowed: 0 and 10 pass, -1 and 11 are refused.
constexpr long long LOWEST_PRIORITY = 0;
constexpr long long HIGHEST_PRIORITY = 10;

// The element orders of Windows' task schema where it is a sequence: an
// element that is missing goes before the first sibling that must follow it,
// so that schtasks.exe accepts the definition. Derived trigger types add
// their own elements after these.
constexpr std::array<std::string_view, 5> TRIGGER_ORDER{"Enabled", "StartBoundary", "EndBoundary",
                                                        "Repetition", "ExecutionTimeLimit"};
constexpr std::array<std::string_view, 3> REPETITION_ORDER{"Interval", "Duration",
                                                           "StopAtDurationEnd"};
constexpr std::array<std::string_view, 3> EXEC_ORDER{"Command", "Arguments", "WorkingDirectory"};

// Carries the default status 409. Because it never returns, callers may use a value directly after
// the check that guards it, such as an optional or a found iterator.
[[noreturn]] void refuse(std::string message) {
    throw TaskRenameError("invalid_settings", std::move(message));
}

// The XML text of a boolean. The value need not be a JSON boolean, since its truthiness decides.
const char* truth_text(const Json& value) { return analysis::is_truthy(value) ? "true" : "false"; }

// A value used as text: its text form, empty for every false value.
std::string text_form(const Json& value) { return analysis::is_truthy(value) ? value_as_text(value) : ""; }

// False for anything that is not an object, so callers can ask without testing the type first. A
// member whose value is null still counts as present.
bool has(const Json& object, const char* key) {
    return object.is_object() && object.contains(key);
}

// Changes only a to z, independent of the locale. Durations may be typed in lower case, and this
// makes "pt5m" the "PT5M" that is written to the XML.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return out;
}

// The child `name` of `parent`, created at its place in `order` when it is
// missing.
template <std::size_t N>
pugi::xml_node ordered_child(pugi::xml_node root, pugi::xml_node parent, std::string_view name,
                             const std::array<std::string_view, N>& order) {
    if (pugi::xml_node found = child(parent, name)) {
        return found;
    }
    // If the name is not in the order, position is the end of the list and the new element goes
    // before the first sibling the list does not know.
    const auto position = std::find(order.begin(), order.end(), name);
    // The new element takes its name from the root, while siblings are compared by local name.
    const std::string element = qualified(root, name);
    for (const pugi::xml_node sibling : element_children(parent)) {
        const std::string sibling_name = local_name(sibling);
        // A sibling not listed before the new element must follow it, and that includes unknown
        // ones such as the extra elements of a trigger type. With Enabled and Repetition present,
        // a new StartBoundary passes Enabled and is inserted before Repetition.
        if (std::find(order.begin(), position, sibling_name) == position) {
            return parent.insert_child_before(element.c_str(), sibling);
        }
    }
    return parent.append_child(element.c_str());
}

// The element is created at its place first, because set_text is given no order.
template <std::size_t N>
void set_ordered_text(pugi::xml_node root, pugi::xml_node parent, std::string_view name,
                      std::string_view value, const std::array<std::string_view, N>& order) {
    ordered_child(root, parent, name, order);
    set_text(parent, name, value);
}

// set_ordered_text for a non-empty value; an empty one removes the element.
template <std::size_t N>
void set_ordered_or_remove(pugi::xml_node root, pugi::xml_node parent, std::string_view name,
                           std::string_view value, const std::array<std::string_view, N>& order) {
    if (value.empty()) {
        remove_child(parent, name);
    } else {
        set_ordered_text(root, parent, name, value, order);
    }
}

// Does no checking of its own: both characters must exist and be digits, which the pattern in
// validate_boundary guarantees.
int two_digits(const std::string& text, std::size_t at) {
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// Expects text that already matched the pattern in validate_boundary, since it reads fixed
// positions: in "2024-02-29T08:15:00" the month is at 5, the day at 8, the hour at 11, the minute
// at 14 and the second at 17.
bool real_date_and_time(const std::string& text) {
    const int year = std::stoi(text.substr(0, 4));
    const int month = two_digits(text, 5);
    const int day = two_digits(text, 8);
    const int hour = two_digits(text, 11);
    const int minute = two_digits(text, 14);
    const int second = two_digits(text, 17);
    // The month has to be checked before it is used as an index into DAYS below.
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59 || day < 1) {
        return false;
    }
    static constexpr std::array<int, 12> DAYS{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024 and 2000 are leap years, 2023 and 1900 are not, so 2024-02-29 passes and 2023-02-29 is
    // refused.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = DAYS[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
    if (day > last) {
        return false;
    }
    // The search starts behind the seconds, otherwise it would find the hyphens of the date. In
    // "+01:30" the hours start one and the minutes four characters after the place of the sign. A
    // "Z" or no zone needs no check.
    const std::size_t sign = text.find_first_of("+-", 19);
    if (sign != std::string::npos) {
        if (two_digits(text, sign + 1) > 23 || two_digits(text, sign + 4) > 59) {
            return false;
        }
    }
    return true;
}

// The number of one part of a duration; nullopt when the part is absent.
std::optional<double> digits_value(const std::ssub_match& match) {
    if (!match.matched) return std::nullopt;
    return std::stod(match.str());
}

// Formats a limit for an error message without decimals, rounding down: 59.9 becomes "59".
std::string whole(double value) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer,
                                            static_cast<long long>(std::floor(value)));
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

// The position a patch names: a whole number below `count` that no earlier
// patch named.
std::size_t patch_position(const Json& patch, std::size_t count, std::set<long long>& seen,
                           const char* message) {
    const Json& value = member_or_null(patch, "index");
    // A missing index becomes -1 and is refused by the range test below, like any other bad
    // position.
    const std::optional<long long> index = has(patch, "index") ? whole_number_of(value) : -1;
    // The insert comes last, so only positions in range are remembered, and it fails for one
    // already seen. With two elements, 0 and 1 pass, while 2 or a second 0 is refused. With no
    // elements every index is refused.
    if (!index || *index < 0 || *index >= static_cast<long long>(count) ||
        !seen.insert(*index).second) {
        refuse(message);
    }
    return static_cast<std::size_t>(*index);
}

// The patches under `key`: a list of at most MAX_PATCHES objects.
std::vector<const Json*> patches(const Json& changes, const char* key, const char* list_message,
                                 const char* entry_message) {
    // Static because a reference to it may be used for the whole call; a missing key thus means no
    // patches, while a present value that is not a list is refused.
    static const Json NO_PATCHES = Json::array();
    // A reference into `changes`: the entries handed back point into it.
    const Json& list = has(changes, key) ? changes[key] : NO_PATCHES;
    if (!list.is_array() || list.size() > MAX_PATCHES) {
        refuse(list_message);
    }
    std::vector<const Json*> entries;
    for (const Json& entry : list) {
        if (!entry.is_object()) {
            refuse(entry_message);
        }
        entries.push_back(&entry);
    }
    return entries;
}

// Interval and duration are taken from the patch as a pair and not merged with the XML. A missing
// interval counts as empty and removes Repetition, and a missing duration removes Duration.
void apply_repetition(pugi::xml_node root, pugi::xml_node trigger, const Json& patch) {
    const std::string interval =
        upper_ascii(util::trim_white_space(text_form(member_or_null(patch, "repetition_interval"))));
    const std::string duration =
        upper_ascii(util::trim_white_space(text_form(member_or_null(patch, "repetition_duration"))));
    if (interval.empty()) {
        if (!duration.empty()) {
            refuse("Eine Wiederholungsdauer benötigt ein Wiederholungsintervall.");
        }
        remove_child(trigger, "Repetition");
        return;
    }
    // Called for the check alone; the text itself is written later. Both durations are checked
    // before the trigger is touched.
    duration_seconds(interval, "Wiederholungsintervall", MIN_REPETITION_SECONDS,
                     MAX_REPETITION_INTERVAL_SECONDS);
    if (!duration.empty()) {
        duration_seconds(duration, "Wiederholungsdauer", MIN_REPETITION_SECONDS);
    }
    const pugi::xml_node repetition = ordered_child(root, trigger, "Repetition", TRIGGER_ORDER);
    // A Repetition that was just created has no StopAtDurationEnd, so this is false for it as
    // well.
    const bool had_stop = static_cast<bool>(child(repetition, "StopAtDurationEnd"));
    set_ordered_text(root, repetition, "Interval", interval, REPETITION_ORDER);
    set_ordered_or_remove(root, repetition, "Duration", duration, REPETITION_ORDER);
    // An existing value stays when the patch does not name it. Without an existing value the
    // element is written from the patch, and a missing member is read as null.
    if (has(patch, "stop_at_duration_end") || !had_stop) {
        set_ordered_text(root, repetition, "StopAtDurationEnd",
                         truth_text(member_or_null(patch, "stop_at_duration_end")), REPETITION_ORDER);
    }
}

void apply_triggers(pugi::xml_node root, const Json& changes) {
    const auto entries = patches(changes, "triggers", "Die Triggeränderungen sind ungültig.",
                                 "Eine Triggeränderung ist ungültig.");
    // Taken once before any edit. Patches change only the inside of a trigger and neither add nor
    // remove one, so positions keep their meaning through the loop.
    const std::vector<pugi::xml_node> triggers = element_children(child(root, "Triggers"));
    std::set<long long> seen;
    for (const Json* patch : entries) {
        // patch_position throws before the subscript is evaluated, so the vector is never read out
        // of range.
        const pugi::xml_node trigger = triggers[patch_position(
            *patch, triggers.size(), seen, "Ein Trigger konnte nicht eindeutig zugeordnet werden.")];
        if (has(*patch, "enabled")) {
            set_ordered_text(root, trigger, "Enabled", truth_text((*patch)["enabled"]),
                             TRIGGER_ORDER);
        }
        // A start cannot be cleared: empty text is refused here, while an empty end boundary below
        // removes its element.
        if (has(*patch, "start_boundary")) {
            set_ordered_text(root, trigger, "StartBoundary",
                             validate_boundary(text_form((*patch)["start_boundary"]),
                                               "Triggerbeginn", false),
                             TRIGGER_ORDER);
        }
        if (has(*patch, "end_boundary")) {
            set_ordered_or_remove(
                root, trigger, "EndBoundary",
                validate_boundary(text_form((*patch)["end_boundary"]), "Triggerende", true),
                TRIGGER_ORDER);
        }
        // Any one of the three members rewrites the repetition, so a patch should carry the
        // interval whenever the repetition is to stay.
        if (has(*patch, "repetition_interval") || has(*patch, "repetition_duration") ||
            has(*patch, "stop_at_duration_end")) {
            apply_repetition(root, trigger, *patch);
        }
    }
}

// Unlike a trigger patch, an action patch describes the whole action: a missing command is
// refused, and missing arguments or a missing folder remove their elements.
void apply_actions(pugi::xml_node root, const Json& changes) {
    const auto entries = patches(changes, "actions", "Die Aktionsänderungen sind ungültig.",
                                 "Eine Aktionsänderung ist ungültig.");
    const std::vector<pugi::xml_node> actions = element_children(child(root, "Actions"));
    std::set<long long> seen;
    for (const Json* patch : entries) {
        const pugi::xml_node action = actions[patch_position(
            *patch, actions.size(), seen, "Eine Aktion konnte nicht eindeutig zugeordnet werden.")];
        // Positions count actions of every kind, so a patch can point at one that is not a
        // program.
        if (local_name(action) != "Exec") {
            refuse(
                "Nur Programm-Aktionen sind im Standardeditor änderbar; für diese Aktion den "
                "XML-Modus verwenden.");
        }
        const std::string command(util::trim_white_space(text_form(member_or_null(*patch, "command"))));
        // Not trimmed, unlike command and folder, so blanks at either end of the arguments are
        // kept.
        const std::string arguments = text_form(member_or_null(*patch, "arguments"));
        const std::string folder(
            util::trim_white_space(text_form(member_or_null(*patch, "working_directory"))));
        // The limit counts code points, not bytes, so text with umlauts is not cut short earlier
        // than plain ASCII.
        const auto too_long = [](const std::string& text) {
            return util::count_code_points(text) > MAX_ACTION_TEXT_CHARACTERS;
        };
        if (command.empty() || too_long(command) || too_long(arguments) || too_long(folder)) {
            refuse("Programm-Aktion oder Arbeitsordner ist leer beziehungsweise zu lang.");
        }
        set_ordered_text(root, action, "Command", command, EXEC_ORDER);
        set_ordered_or_remove(root, action, "Arguments", arguments, EXEC_ORDER);
        set_ordered_or_remove(root, action, "WorkingDirectory", folder, EXEC_ORDER);
    }
}

// Missing "settings" or "booleans" members are read as empty objects and change nothing; a present
// value of another type is refused.
void apply_execution_settings(pugi::xml_node root, const Json& changes) {
    static const Json NO_VALUES = Json::object();
    const Json& values = has(changes, "settings") ? changes["settings"] : NO_VALUES;
    if (!values.is_object()) {
        refuse("Die Windows-Ausführungseinstellungen sind ungültig.");
    }
    const pugi::xml_node node = settings(root);
    const Json& booleans = has(values, "booleans") ? values["booleans"] : NO_VALUES;
    if (!booleans.is_object()) {
        refuse("Eine boolesche Windows-Einstellung ist unbekannt.");
    }
    for (const auto& entry : booleans.items()) {
        const std::string& key = entry.key();
        // The JSON key is only looked up and never becomes an element name itself; the name
        // written comes from the table.
        const auto known = std::find_if(BOOLEAN_SETTINGS.begin(), BOOLEAN_SETTINGS.end(),
                                        [&](const BooleanSetting& s) { return s.key == key; });
        if (known == BOOLEAN_SETTINGS.end()) {
            refuse("Eine boolesche Windows-Einstellung ist unbekannt.");
        }
        // Written without an order list, since the Settings part of the task schema accepts its
        // elements in any order.
        set_text(node, known->element, truth_text(entry.value()));
    }
    if (has(values, "multiple_instances_policy")) {
        const std::string policy = text_form(values["multiple_instances_policy"]);
        if (std::find(MULTIPLE_INSTANCE_POLICIES.begin(), MULTIPLE_INSTANCE_POLICIES.end(),
                      policy) == MULTIPLE_INSTANCE_POLICIES.end()) {
            refuse("Die Regel für parallele Aufgabeninstanzen ist ungültig.");
        }
        set_text(node, "MultipleInstancesPolicy", policy);
    }
    if (has(values, "execution_time_limit")) {
        const std::string limit =
            upper_ascii(util::trim_white_space(text_form(values["execution_time_limit"])));
        // The minimum of 0 lets "PT0S" through, which Task Scheduler takes as no time limit. Empty
        // text is no duration and is refused, so the limit cannot be removed here.
        duration_seconds(limit, "Maximale Ausführungszeit", 0);
        set_text(node, "ExecutionTimeLimit", limit);
    }
    if (has(values, "priority")) {
        // A value that is no whole number gets the same answer as one out of
        // range, instead of ending the change as an unexplained failure.
        const std::optional<long long> priority = whole_number_of(values["priority"]);
        if (!priority || *priority < LOWEST_PRIORITY || *priority > HIGHEST_PRIORITY) {
            refuse("Die Windows-Aufgabenpriorität muss zwischen 0 und 10 liegen.");
        }
        set_text(node, "Priority", std::to_string(*priority));
    }
}

}  // namespace

// Returns the trimmed text otherwise unchanged, with its fraction and zone. Empty text comes back
// empty only when `optional` is set, which apply_triggers uses to remove an end boundary.
std::string validate_boundary(std::string_view value, std::string_view field, bool optional) {
    const std::string text(util::trim_white_space(value));
    if (text.empty() && optional) {
        return text;
    }
    // The whole text must match. "2024-05-01T08:00:00" and "2024-05-01T08:00:00.5+02:00" do,
    // "2024-05-01T08:00" lacks the seconds. The pattern checks only the shape, so a 30 February
    // gets past it and is caught by real_date_and_time.
    static const std::regex BOUNDARY(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,7})?(Z|[+-]\d{2}:\d{2})?)");
    if (!std::regex_match(text, BOUNDARY)) {
        refuse(std::string(field) +
               " muss Datum und Uhrzeit einschließlich Sekunden als JJJJ-MM-TTTHH:MM:SS "
               "enthalten.");
    }
    if (!real_date_and_time(text)) {
        refuse(std::string(field) + " enthält kein gültiges Datum oder keine gültige Uhrzeit.");
    }
    return text;
}

// Both limits are inclusive, and without `maximum` there is no upper one. The value is neither
// trimmed nor changed to upper case here; callers do that first because they write the text
// themselves.
double duration_seconds(std::string_view value, std::string_view field, double minimum,
                        std::optional<double> maximum) {
    // The groups are days, hours, minutes and seconds, and only seconds may have a fraction.
    // Years, months and weeks are not accepted. Every part is optional, so "P" and "PT" match as
    // well, which is why the check below also asks for at least one part.
    static const std::regex DURATION(R"(P(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+(?:\.\d+)?)S)?)?)",
                                     std::regex::icase);
    const std::string text(value);
    std::smatch parts;
    // A text this long holds no duration Windows would accept; the bound
    // keeps the numbers' conversion safe.
    if (text.size() > 80 || !std::regex_match(text, parts, DURATION) ||
        !(parts[1].matched || parts[2].matched || parts[3].matched || parts[4].matched)) {
        refuse(std::string(field) + " ist keine gültige ISO-Dauer.");
    }
    // For example, "P1DT2H30M" gives 86400 + 7200 + 1800 = 95400 seconds.
    const double seconds = digits_value(parts[1]).value_or(0) * 86400 +
                           digits_value(parts[2]).value_or(0) * 3600 +
                           digits_value(parts[3]).value_or(0) * 60 +
                           digits_value(parts[4]).value_or(0);
    if (seconds < minimum || (maximum && seconds > *maximum)) {
        refuse(std::string(field) + " muss mindestens " + whole(minimum) +
               (maximum ? " und höchstens " + whole(*maximum) : std::string()) +
               " Sekunden betragen.");
    }
    return seconds;
}

// The "enabled" member here switches the task as a whole; the one inside a trigger patch switches
// only that trigger.
void apply_structured_changes(pugi::xml_node root, const Json& changes) {
    if (has(changes, "enabled")) {
        set_text(settings(root), "Enabled", truth_text(changes["enabled"]));
    }
    if (has(changes, "description")) {
        const std::string description = text_form(changes["description"]);
        if (util::count_code_points(description) > MAX_DESCRIPTION_CHARACTERS) {
            refuse("Die Beschreibung ist zu lang.");
        }
        // An empty description removes the element instead of leaving an empty one. Without the
        // member the description is not touched.
        if (description.empty()) {
            remove_child(registration_info(root), "Description");
        } else {
            set_text(registration_info(root), "Description", description);
        }
    }
    apply_triggers(root, changes);
    apply_actions(root, changes);
    apply_execution_settings(root, changes);
}

}  // namespace planwarte::task_changes
