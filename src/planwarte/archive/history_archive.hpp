#pragma once

// The history archive: past runs of every source for up to two years, kept
// across scans in archive/history.json of the data folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/models.hpp"

namespace planwarte::archive {

// Days of past runs the archive keeps.
inline constexpr int HISTORY_ARCHIVE_DAYS = 730;

// The archive file of a data folder.
std::filesystem::path history_archive_path(const std::filesystem::path& output_dir);

// Reads the archive tolerantly: a missing, unreadable or damaged file gives an
// empty list; elements that cannot be read are skipped.
std::vector<HistoryRecord> load_history_archive(const std::filesystem::path& archive_file);

// Reads archive text tolerantly (see load_history_archive).
std::vector<HistoryRecord> parse_history_archive(std::string_view text);

// The archive file text for these runs.
std::string format_history_archive(const std::vector<HistoryRecord>& runs);

// Writes the archive atomically ("history.tmp", then renamed over "history.json").
void save_history_archive(const std::filesystem::path& archive_file,
                          const std::vector<HistoryRecord>& runs);

}  // namespace planwarte::archive
