#pragma once

// Folders, full names and new names of Windows Task Scheduler tasks, and
// the folder-safe form of a task id for backup folders.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/util/json_style.hpp"

namespace planwarte::task_changes {

// The `source` that a task catalog row must carry to be changed here.
inline constexpr std::string_view WINDOWS_SOURCE = "Windows-Aufgabenplanung";
// Characters Windows refuses in a task name (besides control characters).
inline constexpr std::string_view INVALID_NAME_CHARACTERS = "\\/:*?\"<>|";
// Longest task name, in characters, that Windows accepts.
inline constexpr std::size_t MAX_TASK_NAME_LENGTH = 238;

// A task folder in Windows' form: trimmed, slashes turned into backslashes,
// with a backslash at both ends; empty text is the root folder "\".
// "Wartung/Nacht" -> "\Wartung\Nacht\".
std::string normalize_folder(std::string_view value);

// normalize_folder(folder) followed by the trimmed name: "\Sicherung\Nachtlauf".
std::string full_task_name(std::string_view folder, std::string_view name);

// The trimmed name when Windows accepts it as a task name, else
// TaskRenameError "invalid_name" (409) with the first failed check's
// German message: empty, "." or "..", longer than 238 characters, a
// character of INVALID_NAME_CHARACTERS or a control character, a final dot.
std::string validate_task_name(std::string_view value);

// A name that equals none of `existing_names` under case folding: the
// requested name when it is free, else its stem (without a trailing " (n)")
// followed by " (2)", " (3)", ..., the stem shortened so that the result
// never exceeds MAX_TASK_NAME_LENGTH characters.
std::string suggest_unique_name(std::string_view requested,
                                const std::vector<std::string>& existing_names);

// A folder name for a task id: every run of characters other than ASCII
// letters, digits, ".", "_" and "-" becomes one "-", dots and hyphens are
// stripped from both ends, at most 80 characters; "windows-task" when
// nothing is left.
std::string safe_folder_name(std::string_view task_id);

// The text of a catalog or request value: a text as it is, nothing (null or
// a missing key) as empty text, any other value in its text form.
std::string value_as_text(const util::Json& value);

// The text with full Unicode case folding, for comparisons without regard
// to case ("Straße" meets "STRASSE").
std::string case_folded(std::string_view text);

// value_as_text of `row[key]`, empty when `row` is no object or lacks the key.
std::string row_text(const util::Json& row, const char* key);

// Whether a catalog row's status says the task is running now (German or
// English, any case); such a task is never changed.
bool is_running_status(std::string_view status);

// The value of `key` in `object`; a null value when `object` is no object or
// has no such key.
const util::Json& member_or_null(const util::Json& object, const char* key);

// A whole number from a JSON number (a fraction cut toward zero) or from a
// text that holds one (blanks and a "+" allowed); nullopt for anything else.
std::optional<long long> whole_number_of(const util::Json& value);

}  // namespace planwarte::task_changes
