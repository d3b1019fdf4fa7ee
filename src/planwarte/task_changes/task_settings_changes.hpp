#pragma once

// The structured changes of the report page's settings editor, applied to a
// copy of a task definition, and the checks of their values. Every refusal
// is a TaskRenameError "invalid_settings" (409) with a German message; since
// only the copy is touched, a refusal changes nothing in Windows.

#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "planwarte/util/json_style.hpp"

namespace planwarte::task_changes {

inline constexpr std::size_t MAX_DESCRIPTION_CHARACTERS = 8192;
inline constexpr std::size_t MAX_PATCHES = 64;
inline constexpr std::size_t MAX_ACTION_TEXT_CHARACTERS = 32767;
inline constexpr double MIN_REPETITION_SECONDS = 60;
inline constexpr double MAX_REPETITION_INTERVAL_SECONDS = 2678400;  // 31 days

// The trimmed text of a start or end boundary: date, "T", time with seconds,
// an optional fraction of up to seven digits and an optional "Z" or
// ±HH:MM, naming a real date and time. Empty text is accepted (and given
// back) when `optional`. `field` names the value in the messages.
std::string validate_boundary(std::string_view value, std::string_view field, bool optional);

// The seconds of an ISO duration of days, hours, minutes and seconds
// (years, months and weeks are refused; any case), at least `minimum` and,
// when given, at most `maximum`.
double duration_seconds(std::string_view value, std::string_view field, double minimum,
                        std::optional<double> maximum = std::nullopt);

// Applies `changes` (enabled, description, triggers, actions, settings; a
// value that is no object counts as an empty one) to the task below `root`,
// in that order. The first value that fails its check ends with
// TaskRenameError "invalid_settings"; `root` may then be half changed and is
// to be thrown away.
void apply_structured_changes(pugi::xml_node root, const util::Json& changes);

}  // namespace planwarte::task_changes
