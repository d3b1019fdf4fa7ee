#pragma once

// The fast path for reading the history archive: a strict JSON scanner for
// the archive's shape (an array of flat objects) that builds the runs as it
// goes, without a document tree, and reads files piece by piece. Archives
// reach hundreds of thousands of runs; a tree of them costs many times the
// text's size and seconds of time, and even the whole text in memory at once
// costs more time than scanning it.

#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/models.hpp"

namespace planwarte::archive {

enum class ScanResult {
    // The text is a valid JSON array; `runs` holds its readable elements.
    Read,
    // The text is not valid JSON, or its top-level value is not an array: the
    // archive holds no runs.
    Rejected,
    // The scanner met something it leaves to the general JSON parser (a number
    // beyond the range of a double). Nothing is decided; the caller reads the
    // text the general way.
    Unusual,
};

// What a scan met besides the runs it read.
struct ScanCounts {
    // Elements that are no readable run (not an object, no readable start,
    // an unreadable end): skipped, so a file rewritten from the runs loses
    // them.
    std::size_t unreadable_elements = 0;
    // Numbers beyond the range of a double that were read as null (salvage
    // only; a strict scan hands them to the general parser).
    std::size_t lost_numbers = 0;
    // Places where a salvage had to skip text that is not valid JSON.
    std::size_t damaged_places = 0;
};

// Scans archive text and appends each readable element to `runs`: an object
// whose "start" is a readable date-time text and whose "end", if given (not
// null, not the empty text), is one too. Other elements are skipped, a later
// duplicate key wins. Accepts exactly the text a strict JSON parser accepts
// (RFC 8259, UTF-8 only, an optional byte order mark first). `runs` is only
// meaningful on Read.
ScanResult scan_history_archive(std::string_view text, std::vector<HistoryRecord>& runs,
                                ScanCounts* counts = nullptr);

// As above for text read from `stream` piece by piece, `piece_size` bytes at
// a time; a read error counts as Rejected.
ScanResult scan_history_archive(std::istream& stream, std::vector<HistoryRecord>& runs,
                                std::size_t piece_size = 64 * 1024,
                                ScanCounts* counts = nullptr);

// As above for the archive file; a file that cannot be opened or read counts
// as Rejected.
ScanResult scan_history_archive_file(const std::filesystem::path& file,
                                     std::vector<HistoryRecord>& runs,
                                     ScanCounts* counts = nullptr);

// Reads what can be read of archive text that is not valid JSON as a whole
// (cut off, a bad byte, a number beyond the range of a double, garbage after
// the end): every element before the first damage that a strict scan reads,
// and after each damage every whole element from the next "{" that follows
// a ",". Elements are read by the same rules as above. A text that does not
// begin as an array gives no runs.
ScanCounts salvage_history_archive(std::string_view text, std::vector<HistoryRecord>& runs);

// A start or end text: the program's own ISO form first, then the general
// date-time reader (offsets, other spellings); nullopt when neither reads it.
OptionalDateTime read_archive_time(std::string_view text);

// A duration written as text: the whole text read as a floating-point number
// the way std::stod reads it, nullopt for the empty text or anything else.
std::optional<double> read_duration_text(const std::string& text);

}  // namespace planwarte::archive
