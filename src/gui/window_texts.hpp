#pragma once

// Pieces of the desktop window that need no widgets: the help text, the
// lines of the log file, whole numbers typed into spin boxes. Kept apart so
// that tests check them without a screen.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "planwarte/util/datetime.hpp"

namespace planwarte::gui {

// The short help of the tab "Hilfe": five paragraphs separated by one empty
// line. Z-Cron is named only when it is installed on this computer.
std::string help_text(bool zcron_installed);

// A line of the log view: "HH:MM:SS  {message}" (two blanks).
std::string log_view_line(util::LocalDateTime now, std::string_view message);

// A line of planwarte.log: "YYYY-MM-DD HH:MM:SS | {message}" and a line feed.
std::string log_file_line(util::LocalDateTime now, std::string_view message);

// Appends `line` to planwarte.log in the data folder named by the field text
// `data_dir_field` (a leading "~" is the home folder), creating the folder.
// False when the file could not be written; the caller carries on anyway.
bool append_to_log_file(const std::string& data_dir_field, std::string_view line);

// The whole number in a text as a user typed it into a number field: blanks
// around it are ignored and a decimal fraction is cut off ("7.9" and "7,9"
// give 7, "-0.5" gives 0). nullopt for anything that is not a number.
std::optional<long long> whole_number(std::string_view text);

// `value` held to low..high.
long long clamp_to(long long value, long long low, long long high);

}  // namespace planwarte::gui
