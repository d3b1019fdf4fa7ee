#pragma once

// Helpers shared by the parts of schedule_windows (XML access, descriptions,
// run computation). Not for use outside the module.

#include <chrono>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace planwarte::windows_schedule::detail {

// The first element with that local name in document order in the subtree,
// `element` itself included; an empty node when there is none.
pugi::xml_node first_descendant(pugi::xml_node element, std::string_view name);

// The element's own text, trimmed: its character data before the first child
// element (text and CDATA joined, comments skipped).
std::string own_text(pugi::xml_node element);

// The trigger's German label, or its local element name for unknown kinds.
// The view stays valid as long as the trigger's document does.
std::string_view trigger_label(pugi::xml_node trigger);

// How Windows writes "the last" in DaysOfMonth/Day and Weeks/Week.
inline constexpr std::string_view LAST_TEXT = "Last";

// True for non-empty text made of ASCII digits only.
bool is_digits(std::string_view text);

// Digit text as a number; values beyond the range of long long saturate,
// which keeps them unequal to every day, week and interval that can occur.
long long digits_value(std::string_view digits);

// DaysInterval / WeeksInterval: an optional sign and digits give the number;
// empty text, anything that is not an integer (Windows never writes one) or
// a missing element gives 1 so that a hand-edited task cannot stop a scan.
long long interval_count(std::string_view text);

// Bits 0 (Monday) ... 6 (Sunday) for the children of `days_of_week` that are
// named like a weekday; 0 for an empty node.
std::uint8_t weekday_mask(pugi::xml_node days_of_week);

// Bits 0 (January) ... 11 (December) for the children named like a month;
// 0 when none is selected.
std::uint16_t month_mask(pugi::xml_node months);

// A Repetition Interval or Duration: nullopt when the text is missing, not of
// the accepted ISO form, or zero (a zero value means "not set" in Windows).
std::optional<std::chrono::microseconds> positive_duration(std::string_view text);

}  // namespace planwarte::windows_schedule::detail
