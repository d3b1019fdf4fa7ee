#pragma once

// Reading Windows Task Scheduler task XML: registration data, action text,
// German trigger descriptions, and every start of the task inside a period.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "planwarte/util/datetime.hpp"

namespace planwarte::windows_schedule {

using util::LocalDateTime;

// --- constant tables ---------------------------------------------------------

// Element name to weekday number, Monday 0 ... Sunday 6.
extern const std::array<std::pair<std::string_view, int>, 7> DAY_NAMES;
// Weekday number to German short label: "Mo" ... "So".
extern const std::array<std::string_view, 7> DAY_LABELS;
// English month element name to month number 1 ... 12.
extern const std::array<std::pair<std::string_view, int>, 12> MONTH_NAMES;
// Trigger element name to German label ("CalendarTrigger" -> "Kalender", ...).
extern const std::array<std::pair<std::string_view, std::string_view>, 8> TRIGGER_LABELS;

// --- XML access (only local names count; prefixes and namespaces ignored) ----

// A parsed task document. Empty (false) for empty text or text that is not
// well-formed XML. An encoding declaration in the text is ignored: the text
// is already decoded UTF-8, whatever the declaration says. The document has
// exactly one root element; pugixml's leniency towards several top-level
// elements or stray top-level text is refused. Nodes taken from root() stay
// valid as long as a copy of this object lives.
class TaskXml {
public:
    TaskXml() = default;
    explicit operator bool() const { return static_cast<bool>(root_); }
    pugi::xml_node root() const { return root_; }

private:
    friend TaskXml parse_xml(std::string_view xml_text);
    std::shared_ptr<pugi::xml_document> document_;
    pugi::xml_node root_;
};

// Parses already decoded task XML; see TaskXml.
TaskXml parse_xml(std::string_view xml_text);

// The tag without namespace prefix ("task:Triggers" -> "Triggers").
std::string_view local_name(pugi::xml_node element);
// First direct child with that local name; an empty node when there is none
// or `element` is empty.
pugi::xml_node child(pugi::xml_node element, std::string_view name);
// That child's trimmed text (empty when it has no text); `fallback` when there
// is no such child or `element` is empty. The text is the character data
// before the child's first element (text and CDATA joined, comments skipped).
std::string child_text(pugi::xml_node element, std::string_view name,
                       std::string_view fallback = {});
// Every element with that local name in the subtree, `element` included, in
// document order.
std::vector<pugi::xml_node> descendants(pugi::xml_node element, std::string_view name);
// Empty value: `fallback`; else false exactly for "0", "no", "false" (trimmed,
// any letter case), true for anything else.
bool bool_text(std::string_view value, bool fallback = true);

// --- task data -----------------------------------------------------------------

// Registration data from the first RegistrationInfo, Principal and Settings
// anywhere: date, description, author, uri (RegistrationInfo children),
// owner (Principal UserId, else GroupId), enabled (Settings/Enabled text,
// "true" when missing). Missing elements give empty texts; an empty root
// gives an empty map.
std::map<std::string, std::string> task_registration(pugi::xml_node root);
// The readable action text: one entry per child of the first Actions
// element (Exec: command, arguments and " (Startordner: ...)"; ComHandler:
// "COM-Handler {ClassId}"; SendEmail: "E-Mail: {Subject}"; ShowMessage: the
// title or "Meldung anzeigen"; others: the element name), non-empty entries
// joined with " | ". Empty for an empty root or no Actions element.
std::string task_actions(pugi::xml_node root);
// The children of the first Triggers element anywhere, in document order.
std::vector<pugi::xml_node> trigger_elements(pugi::xml_node root);

// The German description of all triggers. Without any trigger element:
// kinds "Kein eigener Trigger" and a schedule saying that only Windows, a
// service or an application starts the task. A trigger's text is its
// calendar pattern (calendar triggers only), "ab DD.MM.YYYY HH:MM" for a
// readable StartBoundary (in local time) and "Wiederholung alle {m} Min."
// (whole minutes, so 30 s reads 0) with " für {format_duration}" for a
// duration, joined with "; "; the label alone when none applies.
// Non-integer DaysInterval/WeeksInterval texts read as 1.
struct TriggerDescription {
    std::string kinds;     // distinct labels in order of first appearance, ", "
    std::string schedule;  // per-trigger texts joined with " | "
};
TriggerDescription describe_triggers(pugi::xml_node root);

// Whole days, hours and minutes of a duration >= 0, leftover seconds and
// fractions dropped: "1 T. 30 Min.", "2 Std.", and "0 Min." for 45 seconds.
std::string format_duration(std::chrono::microseconds duration);

// --- run computation -----------------------------------------------------------

// One trigger that produced runs: its label, position among all trigger
// elements (from 0), `id` attribute and StartBoundary text as written.
struct TriggerRef {
    std::string label;
    long long index = 0;
    std::string id;
    std::string boundary;
};

// The runs of one task in compact form: every start (local wall-clock time)
// with the trigger it came from (an index into `triggers`). Ordered on the
// time line by (instant, trigger index), which is the order of the starts
// except in the doubled hour of an autumn change, where two runs an hour
// apart may show the same wall-clock time; no two runs share instant and
// trigger. `triggers` lists only the triggers that produced runs, in
// trigger order.
struct ComputedRuns {
    std::vector<TriggerRef> triggers;
    std::vector<std::pair<LocalDateTime, std::uint32_t>> runs;
};

// Every run of every trigger with window_start <= start <= window_end, the
// window given in local time and compared on the time line.
//
// Only enabled CalendarTrigger and TimeTrigger elements with a readable
// StartBoundary give runs. A calendar trigger has one base run on each day
// from the boundary's date on that its ScheduleByDay / ByWeek / ByMonth /
// ByMonthDayOfWeek selects, at the boundary's time of day. A boundary without
// offset keeps its local wall-clock time on every day (a time the spring
// change skips moves forward by the gap, and of the doubled autumn hour the
// first counts); a boundary with an offset or "Z" keeps its time of day in
// that offset, so its runs move in local time when the clocks change. A
// one-time trigger has the boundary as its base run. Each base run repeats
// every Repetition/Interval of elapsed time for Repetition/Duration, or
// without a duration until the next base run (after the last one until the
// window end), never past EndBoundary; at most 50001 times per base run.
// A task gives at most 1,000,000 times before repeats of the same time are
// dropped (overlapping repetitions give the same time more than once); the
// base runs and triggers after that give none.
// "Last" in DaysOfMonth/Day is the month's last day and in Weeks/Week the
// weekday's last occurrence in the month. Other kinds of trigger give no
// runs, and the collector falls back to Windows' next run time.
ComputedRuns future_times(pugi::xml_node root, LocalDateTime window_start,
                          LocalDateTime window_end);

// The same runs as five-part entries (start, label, trigger index, trigger
// id, StartBoundary text as written), in the same order.
struct ComputedRun {
    LocalDateTime start;
    std::string label;
    long long trigger_index = 0;
    std::string trigger_id;
    std::string boundary;
};
std::vector<ComputedRun> future_times_detailed(pugi::xml_node root, LocalDateTime window_start,
                                               LocalDateTime window_end);

}  // namespace planwarte::windows_schedule
