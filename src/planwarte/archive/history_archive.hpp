#pragma once

// The history archive: past runs of every source for up to two years, kept
// across scans in archive/history.json of the data folder.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/models.hpp"
#include "planwarte/util/json_file.hpp"

namespace planwarte::archive {

// Days of past runs the archive keeps.
inline constexpr int HISTORY_ARCHIVE_DAYS = 730;

// The archive file of a data folder.
std::filesystem::path history_archive_path(const std::filesystem::path& output_dir);

// What reading the archive found.
struct ArchiveReading {
    // Every run that could be read, in file order.
    std::vector<HistoryRecord> runs;
    // Absent (no file: the only case that means "no runs yet"), Whole,
    // Damaged (cut off, a bad byte, a number beyond the range of a double,
    // not an array, or elements without readable times: `runs` holds what
    // could be read, at least every whole run before the damage) or
    // Unopenable (the file is there but cannot be opened or read).
    util::FileCondition condition = util::FileCondition::Absent;
    // Why it is Damaged or Unopenable, in German.
    std::string problem;
    // Elements skipped because they are no readable run.
    std::size_t unreadable_elements = 0;
};

// Reads the archive file. Never throws.
ArchiveReading read_history_archive(const std::filesystem::path& archive_file);

// Reads archive text (see read_history_archive; never Absent or Unopenable).
ArchiveReading read_history_archive_text(std::string_view text);

// The runs of read_history_archive.
std::vector<HistoryRecord> load_history_archive(const std::filesystem::path& archive_file);

// The runs of read_history_archive_text.
std::vector<HistoryRecord> parse_history_archive(std::string_view text);

// The archive file text for these runs.
std::string format_history_archive(const std::vector<HistoryRecord>& runs);

// Source of the scan messages about the history archive.
inline constexpr const char* ARCHIVE_MESSAGE_SOURCE = "Verlaufsarchiv";

// Before the archive is saved over a file that was not read whole: a
// Damaged file is kept under "history.json.beschaedigt-<now>" (its readable
// runs go on in the new archive); an Unopenable one, or a damaged one that
// cannot be kept, must not be replaced. Calls `warn` with a German text for
// each such case and returns whether the archive may be saved.
bool keep_unreadable_archive(const std::filesystem::path& archive_file,
                             const ArchiveReading& reading, LocalDateTime now,
                             const std::function<void(std::string)>& warn);

// Writes the archive atomically: a temporary file of this writer alone
// ("history.<pid>-<n>.tmp"), then renamed over "history.json".
void save_history_archive(const std::filesystem::path& archive_file,
                          const std::vector<HistoryRecord>& runs);

}  // namespace planwarte::archive
