#pragma once

// The one rule for every writer of a settings file of the data folder (the
// scan's write-back, the server's changes): a file that could not be read
// whole is kept under "<name>.beschaedigt-<time>" before its loaded form
// replaces it, and a file that could not be opened is not replaced at all,
// since what it holds is unknown.

#include <filesystem>
#include <string>

#include "planwarte/analysis/settings_files.hpp"
#include "planwarte/util/datetime.hpp"

namespace planwarte::report {

// Source of the scan messages about settings files.
inline constexpr const char* SETTINGS_MESSAGE_SOURCE = "Einstellungen";

struct SettingsGuard {
    // Whether the writer may replace the file.
    bool may_replace = true;
    // German text for the user; empty when the file was absent or whole.
    std::string warning;
};

// Decides for the settings file `file` that a loader read with the result
// `check`, keeping a damaged file first (util::keep_damaged_file with `now`).
// Damaged and kept: may replace, with a warning naming the kept file.
// Damaged but not kept, or Unopenable: may not replace, with a warning;
// `unopenable_consequence` ends the Unopenable warning (what the writer does
// instead, e.g. "es gelten die Standardwerte").
SettingsGuard guard_settings_file(const std::filesystem::path& file,
                                  const analysis::SettingsFileCheck& check, util::LocalDateTime now,
                                  const std::string& unopenable_consequence);

}  // namespace planwarte::report
