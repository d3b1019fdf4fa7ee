#pragma once

// The archive reader's fast path: the text is cut into pieces of whole
// elements, and each piece is read by simdjson, on a few threads at once.
// Only a text that this path reads whole is read by it; for every other text
// it gives up and the strict scanner (history_archive_reader.cpp) decides,
// so that both ways always read the same runs from the same text.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "planwarte/archive/history_archive_reader.hpp"
#include "planwarte/models.hpp"

namespace planwarte::archive {

namespace detail {

// The members a run is read from. Values of all other keys are only checked.
enum Member {
    START,
    END,
    DURATION,
    TASK_ID,
    SOURCE,
    TASK_NAME,
    RESULT,
    RESULT_CODE,
    DETAILS,
    PRECISION,
    OTHER,
    MEMBER_SLOTS,
};

// The member a key (its decoded text) stands for.
inline Member member_of(std::string_view key) {
    switch (key.size()) {
        case 3:
            return key == "end" ? END : OTHER;
        case 5:
            return key == "start" ? START : OTHER;
        case 6:
            return key == "source" ? SOURCE : key == "result" ? RESULT : OTHER;
        case 7:
            return key == "task_id" ? TASK_ID : key == "details" ? DETAILS : OTHER;
        case 9:
            return key == "task_name" ? TASK_NAME : key == "precision" ? PRECISION : OTHER;
        case 11:
            return key == "result_code" ? RESULT_CODE : OTHER;
        case 16:
            return key == "duration_seconds" ? DURATION : OTHER;
        default:
            return OTHER;
    }
}

// What a run's "end" member holds, as far as its reading goes: nothing
// (absent or null), a text, or a value of another kind.
struct EndValue {
    enum Kind { NONE, TEXT, OTHER } kind = NONE;
    std::string_view text;
};

// The start and end of a run, read by the archive's rules for both paths:
// the start is a readable time (nullopt: no start text); the end is
// nothing, an empty text or a readable time. nullopt when the run cannot be
// read.
struct RunTimes {
    LocalDateTime start;
    OptionalDateTime end;
};
std::optional<RunTimes> read_run_times(std::optional<std::string_view> start, EndValue end);

}  // namespace detail

// Where the fast path gets the archive text from, front to back.
class ArchiveSource {
public:
    virtual ~ArchiveSource() = default;
    // Reads up to `size` next bytes of the text into `into` and returns how
    // many it read: fewer only at the end of the text or on a read error.
    virtual std::size_t read(char* into, std::size_t size) = 0;
    // Whether a read failed (the text is then not known whole).
    virtual bool failed() const = 0;
};

// The archive text in memory as a source.
class TextSource final : public ArchiveSource {
public:
    explicit TextSource(std::string_view text) : text_(text) {}
    std::size_t read(char* into, std::size_t size) override;
    bool failed() const override { return false; }

private:
    std::string_view text_;
};

// Reads the whole archive text from `source` in pieces of about
// `piece_size` bytes and appends its runs to `runs`, exactly as the strict
// scanner does for a text it reads (ScanResult::Read): the same runs, and the
// same count of unreadable elements in `counts`. `expected_size`, the text's
// size if known, decides how many threads are worth it and caps the room
// each one takes for its parser.
//
// Returns false when the text is not read this way: not valid JSON, not an
// array, a piece that the strict scanner does not read either, no place to
// cut it within a few pieces' length (a text without line breaks), a read
// error. `runs` and `counts` are then as before the call, and the caller lets
// the strict scanner read the text from its start.
bool read_archive_in_pieces(ArchiveSource& source, std::size_t expected_size,
                            std::vector<HistoryRecord>& runs, ScanCounts* counts,
                            std::size_t piece_size);

// The strict scanner over text that is all there (history_archive_reader.cpp).
ScanResult scan_history_archive_strictly(std::string_view text, std::vector<HistoryRecord>& runs,
                                         ScanCounts* counts);

}  // namespace planwarte::archive
