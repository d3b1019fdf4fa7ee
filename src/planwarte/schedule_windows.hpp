#pragma once

// Reading Windows Task Scheduler task XML: registration data, action text,
// German trigger descriptions, and every start of the task inside a period.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "planwarte/util/datetime.hpp"

namespace planwarte::schedule_windows {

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
// is already decoded UTF-8, whatever the declaration says.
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

TaskXml parse_xml(std::string_view xml_text);

// The tag without namespace prefix.
std::string_view local_name(pugi::xml_node element);
// First direct child with that local name; an empty node when there is none
// or `element` is empty.
pugi::xml_node child(pugi::xml_node element, std::string_view name);
// That child's trimmed text (empty when it has no text); `fallback` when there
// is no such child or `element` is empty.
std::string child_text(pugi::xml_node element, std::string_view name,
                       std::string_view fallback = {});
// Every element with that local name in the subtree, `element` included, in
// document order.
std::vector<pugi::xml_node> descendants(pugi::xml_node element, std::string_view name);
// Empty value: `fallback`; else false exactly for "0", "no", "false" (trimmed,
// any letter case), true for anything else.
bool bool_text(std::string_view value, bool fallback = true);

// --- task data -----------------------------------------------------------------

// Keys date, description, author, uri, owner, enabled (see the contract in the
// implementation); an empty map for an empty root.
std::map<std::string, std::string> task_registration(pugi::xml_node root);
// The readable action text, entries joined with " | ".
std::string task_actions(pugi::xml_node root);
// The children of the first Triggers element anywhere, in document order.
std::vector<pugi::xml_node> trigger_elements(pugi::xml_node root);

struct TriggerDescription {
    std::string kinds;     // distinct labels in order of first appearance, ", "
    std::string schedule;  // per-trigger texts joined with " | "
};
TriggerDescription describe_triggers(pugi::xml_node root);

// "1 T. 30 Min.", "2 Std.", "0 Min." ...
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

// The runs of one task in compact form: every start with the trigger it came
// from (an index into `triggers`). Sorted ascending by (start, trigger index,
// label), no two runs equal in start and trigger.
struct ComputedRuns {
    std::vector<TriggerRef> triggers;
    std::vector<std::pair<LocalDateTime, std::uint32_t>> runs;
};

// Every run of every trigger with window_start <= start <= window_end.
ComputedRuns future_times(pugi::xml_node root, LocalDateTime window_start,
                          LocalDateTime window_end);

// The same runs as five-part entries.
struct ComputedRun {
    LocalDateTime start;
    std::string label;
    long long trigger_index = 0;
    std::string trigger_id;
    std::string boundary;
};
std::vector<ComputedRun> future_times_detailed(pugi::xml_node root, LocalDateTime window_start,
                                               LocalDateTime window_end);

}  // namespace planwarte::schedule_windows
