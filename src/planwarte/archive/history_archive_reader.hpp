#pragma once

// Reading the history archive without a document tree of the whole file.
// Archives reach hundreds of thousands of runs; a tree of them costs many
// times the text's size and seconds of time, and even the whole text in
// memory at once costs more time than reading it: on first touch, fresh
// memory is among the dearest things the reader can spend.
//
// Two readers share the rules. The strict scanner reads the archive's shape
// (an array of flat objects) byte by byte, builds the runs as it goes and
// decides every text. The fast path (history_archive_pieces.hpp) cuts a
// file between its runs into pieces of a few hundred KiB, reads each with
// simdjson on a few threads, buffers reused from piece to piece, and leaves
// every text it does not read whole to the strict scanner.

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

// The bytes of archive text read as one piece by the fast path (see
// scan_history_archive): large enough that the work of a piece dwarfs
// handing it between threads, small enough that each thread's buffers stay
// within a few MiB.
inline constexpr std::size_t ARCHIVE_PIECE_SIZE = 256 * 1024;

// Scans archive text and appends each readable element to `runs`: an object
// whose "start" is a readable date-time text and whose "end", if given (not
// null, not the empty text), is one too. Other elements are skipped, a later
// duplicate key wins. Accepts exactly the text a strict JSON parser accepts
// (RFC 8259, UTF-8 only, an optional byte order mark first). `runs` is only
// meaningful on Read.
//
// A valid text is read in pieces of about `piece_size` bytes, cut between
// runs, by simdjson on a few threads; any text that way does not read whole
// is scanned again from its start by the strict scanner alone (as the
// stream overload below does), which then decides. Both ways give the same
// result, runs and counts.
ScanResult scan_history_archive(std::string_view text, std::vector<HistoryRecord>& runs,
                                ScanCounts* counts = nullptr,
                                std::size_t piece_size = ARCHIVE_PIECE_SIZE);

// As above for text read from `stream` piece by piece, `piece_size` bytes at
// a time, by the strict scanner alone; a read error counts as Rejected.
ScanResult scan_history_archive(std::istream& stream, std::vector<HistoryRecord>& runs,
                                std::size_t piece_size = 64 * 1024,
                                ScanCounts* counts = nullptr);

// As above for the archive file, read front to back in pieces (the fast path
// first; when it gives up, the file is opened again for the strict scanner).
// A file that cannot be opened or read counts as Rejected.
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
