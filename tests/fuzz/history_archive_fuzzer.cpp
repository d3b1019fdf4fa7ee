// Fuzz target for the history archive reader: the input is the text of
// history.json.
//
// Rules besides the sanitizers:
//  - the scanner reads the same from the whole text as from a stream handed
//    over in small pieces (the piece size follows from the input, 1 to 16
//    bytes, so numbers, escapes and UTF-8 sequences are cut everywhere);
//  - the fast path, cut into small pieces between elements, decides and
//    reads as the strict scanner does;
//  - a damaged archive says why, in a text;
//  - what was read survives the archive's rewrite: the text written for the
//    runs reads back whole, as the same runs (written again, the same text).

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_targets.hpp"
#include "planwarte/archive/history_archive.hpp"
#include "planwarte/archive/history_archive_reader.hpp"

namespace planwarte::fuzz {

int history_archive(const std::uint8_t* data, std::size_t size) {
    namespace ar = archive;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::vector<HistoryRecord> whole;
    const ar::ScanResult whole_result = ar::scan_history_archive(text, whole);
    std::vector<HistoryRecord> pieces;
    std::istringstream stream{std::string(text)};
    const ar::ScanResult pieces_result =
        ar::scan_history_archive(stream, pieces, 1 + size % 16);
    if (whole_result != pieces_result) {
        fail("Stückweises Lesen urteilt anders als das Lesen am Stück");
    }
    if (whole_result == ar::ScanResult::Read &&
        ar::format_history_archive(whole) != ar::format_history_archive(pieces)) {
        fail("Stückweises Lesen liest andere Läufe");
    }
    // The fast path in small pieces (cut between elements, read by simdjson)
    // against the strict scanner of the stream.
    std::vector<HistoryRecord> cut;
    ar::ScanCounts cut_counts;
    const ar::ScanResult cut_result = ar::scan_history_archive(text, cut, &cut_counts, 1 + size % 64);
    std::vector<HistoryRecord> strict;
    ar::ScanCounts strict_counts;
    std::istringstream strict_stream{std::string(text)};
    const ar::ScanResult strict_result =
        ar::scan_history_archive(strict_stream, strict, 64 * 1024, &strict_counts);
    if (cut_result != strict_result || cut_counts.unreadable_elements != strict_counts.unreadable_elements) {
        fail("Lesen in Teilen urteilt anders als der strenge Leser");
    }
    if (cut_result == ar::ScanResult::Read &&
        ar::format_history_archive(cut) != ar::format_history_archive(strict)) {
        fail("Lesen in Teilen liest andere Läufe");
    }

    const ar::ArchiveReading reading = ar::read_history_archive_text(text);
    if (reading.condition == util::FileCondition::Damaged && reading.problem.empty()) {
        fail("Beschädigtes Archiv ohne Grund");
    }
    const std::string written = ar::format_history_archive(reading.runs);
    const ar::ArchiveReading again = ar::read_history_archive_text(written);
    if (again.condition != util::FileCondition::Whole) {
        fail("Neu geschriebenes Archiv nicht ganz lesbar", again.problem);
    }
    if (again.runs.size() != reading.runs.size()) {
        fail("Neu geschriebenes Archiv verliert Läufe");
    }
    if (ar::format_history_archive(again.runs) != written) {
        fail("Neu geschriebenes Archiv liest sich anders", written);
    }
    return 0;
}

}  // namespace planwarte::fuzz
