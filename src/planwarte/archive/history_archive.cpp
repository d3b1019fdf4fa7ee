// Reading and writing the history archive: past runs of every source for up
// to two years, kept across scans in archive/history.json.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "planwarte/archive/history_archive.hpp"
#include "planwarte/archive/history_archive_reader.hpp"
#include "planwarte/archive/ordered_pieces.hpp"
#include "planwarte/util/files.hpp"
#include "planwarte/util/json_file.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::archive {

namespace fs = std::filesystem;

namespace {

// The archive normally holds only the program's own whole-second form; the
// general reader is the fallback for anything else (a time with an offset,
// say), so a hand-edited file does not lose its runs.
OptionalDateTime read_time(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    return archive::read_archive_time(value.get_ref<const std::string&>());
}

// A text that was read completely: Whole, unless elements had to be
// skipped, which a rewrite of the archive would lose.
ArchiveReading finish_whole(ArchiveReading reading) {
    if (reading.unreadable_elements == 0) {
        reading.condition = util::FileCondition::Whole;
        reading.problem.clear();
        return reading;
    }
    reading.condition = util::FileCondition::Damaged;
    reading.problem = reading.unreadable_elements == 1
                          ? std::string("1 Eintrag ohne lesbare Zeiten")
                          : std::to_string(reading.unreadable_elements) +
                                " Einträge ohne lesbare Zeiten";
    return reading;
}

std::string read_text_field(const Json& element, const char* key) {
    const auto found = element.find(key);
    if (found == element.end() || found->is_null()) {
        return {};
    }
    if (found->is_string()) {
        return found->get<std::string>();
    }
    return util::value_text(*found);
}

// A duration is a stored number; the empty text, null or a missing key mean
// "unknown". A number written as text is accepted, anything else is unknown.
std::optional<double> read_duration(const Json& element) {
    const auto found = element.find("duration_seconds");
    if (found == element.end() || found->is_null() || found->is_boolean()) {
        return std::nullopt;
    }
    if (found->is_number()) {
        return found->get<double>();
    }
    if (found->is_string()) {
        return archive::read_duration_text(found->get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::optional<HistoryRecord> read_element(const Json& element) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    const auto start_value = element.find("start");
    if (start_value == element.end()) {
        return std::nullopt;
    }
    const OptionalDateTime start = read_time(*start_value);
    if (!start) {
        return std::nullopt;
    }
    HistoryRecord run;
    run.start = *start;
    if (const auto end_value = element.find("end"); end_value != element.end() &&
                                                    !end_value->is_null() &&
                                                    !(end_value->is_string() && end_value->get_ref<const std::string&>().empty())) {
        run.end = read_time(*end_value);
        if (!run.end) {
            return std::nullopt;
        }
    }
    run.duration_seconds = read_duration(element);
    run.task_id = read_text_field(element, "task_id");
    run.source = read_text_field(element, "source");
    run.task_name = read_text_field(element, "task_name");
    run.result = read_text_field(element, "result");
    run.result_code = read_text_field(element, "result_code");
    run.details = read_text_field(element, "details");
    run.precision = read_text_field(element, "precision");
    return run;
}

// One member of a run: `prefix` is its indentation, key and colon.
void append_member(std::string& out, std::string_view prefix, std::string_view text,
                   bool last = false) {
    out += prefix;
    util::append_json_string(out, text);
    out += last ? "\n" : ",\n";
}

// A time member: the ISO form needs no escapes.
void append_time_member(std::string& out, std::string_view prefix, const OptionalDateTime& time) {
    out += prefix;
    out += '"';
    if (time) {
        util::append_iso(out, *time);
    }
    out += "\",\n";
}

// The general way through a document tree: every rule in plain sight, used
// for the texts the fast scanner leaves aside. A number beyond the range of a
// double costs only itself; text that is not JSON at all is salvaged.
ArchiveReading read_as_document(std::string_view text) {
    ArchiveReading reading;
    reading.condition = util::FileCondition::Damaged;
    std::size_t lost_numbers = 0;
    auto document = util::parse_json_keeping_document(text, lost_numbers);
    if (!document) {
        const ScanCounts counts = archive::salvage_history_archive(text, reading.runs);
        reading.problem = util::is_valid_utf8(text) ? document.error().message
                                                    : std::string("kein gültiger UTF-8-Text");
        reading.unreadable_elements = counts.unreadable_elements;
        return reading;
    }
    if (!document->is_array()) {
        reading.problem = "kein JSON-Array";
        return reading;
    }
    reading.runs.reserve(document->size());
    for (const auto& element : *document) {
        if (auto run = read_element(element)) {
            reading.runs.push_back(std::move(*run));
        } else {
            ++reading.unreadable_elements;
        }
    }
    if (lost_numbers > 0) {
        reading.problem = util::lost_numbers_text(lost_numbers);
        return reading;
    }
    return finish_whole(std::move(reading));
}

}  // namespace

ArchiveReading read_history_archive_text(std::string_view text) {
    ArchiveReading reading;
    ScanCounts counts;
    switch (archive::scan_history_archive(text, reading.runs, &counts)) {
        case archive::ScanResult::Read:
            reading.unreadable_elements = counts.unreadable_elements;
            return finish_whole(std::move(reading));
        case archive::ScanResult::Rejected:
        case archive::ScanResult::Unusual:
            break;
    }
    return read_as_document(text);
}

std::vector<HistoryRecord> parse_history_archive(std::string_view text) {
    return read_history_archive_text(text).runs;
}

ArchiveReading read_history_archive(const fs::path& archive_file) {
    ArchiveReading reading;
    std::error_code error;
    const fs::file_status status = fs::status(archive_file, error);
    if (status.type() == fs::file_type::not_found) {
        return reading;
    }
    if (status.type() == fs::file_type::directory) {
        reading.condition = util::FileCondition::Unopenable;
        reading.problem = "an seiner Stelle steht ein Ordner";
        return reading;
    }
    {
        std::ifstream probe(archive_file, std::ios::binary);
        if (!probe) {
            reading.condition = util::FileCondition::Unopenable;
            reading.problem = std::generic_category().message(errno);
            return reading;
        }
    }
    ScanCounts counts;
    switch (archive::scan_history_archive_file(archive_file, reading.runs, &counts)) {
        case archive::ScanResult::Read:
            reading.unreadable_elements = counts.unreadable_elements;
            return finish_whole(std::move(reading));
        case archive::ScanResult::Rejected:
        case archive::ScanResult::Unusual:
            break;
    }
    auto content = util::read_file(archive_file);
    if (!content) {
        ArchiveReading unopenable;
        unopenable.condition = util::FileCondition::Unopenable;
        unopenable.problem = content.error().message;
        return unopenable;
    }
    return read_as_document(*content);
}

std::vector<HistoryRecord> load_history_archive(const fs::path& archive_file) {
    return read_history_archive(archive_file).runs;
}

namespace {

// Appends the runs [begin, end) in the archive's file form, each introduced
// by the line break and indentation that follow the "[" or the previous run.
// Written member by member rather than through a document tree, since the
// archive can hold hundreds of thousands of runs; the layout is exactly the
// program's JSON file form of HistoryRecord::as_row().
void append_runs(std::string& out, const std::vector<HistoryRecord>& runs, std::size_t begin,
                 std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        const HistoryRecord& run = runs[i];
        out += i == 0 ? "\n  {\n" : ",\n  {\n";
        append_time_member(out, "    \"start\": ", run.start);
        append_time_member(out, "    \"end\": ", run.end);
        if (run.duration_seconds && std::isfinite(*run.duration_seconds)) {
            out += "    \"duration_seconds\": ";
            util::append_float(out, *run.duration_seconds);
            out += ",\n";
        } else {
            out += "    \"duration_seconds\": \"\",\n";
        }
        append_member(out, "    \"task_id\": ", run.task_id);
        append_member(out, "    \"source\": ", run.source);
        append_member(out, "    \"task_name\": ", run.task_name);
        append_member(out, "    \"result\": ", run.result);
        append_member(out, "    \"result_code\": ", run.result_code);
        append_member(out, "    \"details\": ", run.details);
        append_member(out, "    \"precision\": ", run.precision, true);
        out += "  }";
    }
}

// Runs formatted as one piece of the file: about 450 KB of text for the
// runs the collectors write.
constexpr std::size_t RUNS_PER_PIECE = 1024;

// The piece of the file text for the runs [begin, end): the archive's "["
// before the first run, its "]" after the last.
void format_piece(std::string& out, const std::vector<HistoryRecord>& runs, std::size_t begin,
                  std::size_t end) {
    out.clear();
    if (runs.empty()) {
        out = "[]\n";
        return;
    }
    if (begin == 0) {
        out += '[';
    }
    append_runs(out, runs, begin, end);
    if (end == runs.size()) {
        out += "\n]\n";
    }
}

}  // namespace

std::string format_history_archive(const std::vector<HistoryRecord>& runs) {
    std::string text;
    format_piece(text, runs, 0, runs.size());
    return text;
}

void save_history_archive(const fs::path& archive_file, const std::vector<HistoryRecord>& runs) {
    // Pieces of runs are formatted on a few threads and streamed into the
    // temporary file in their order: formatting costs more than writing,
    // and a second copy of a file of this size in memory more than both.
    util::AtomicFileWriter writer(archive_file, util::TempName::ReplaceExtension);
    const std::size_t pieces = std::max<std::size_t>(1, (runs.size() + RUNS_PER_PIECE - 1) / RUNS_PER_PIECE);
    const unsigned threads = piece_threads(pieces);
    struct Piece {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string text;
    };
    std::vector<Piece> in_work(threads);
    std::size_t next = 0;
    bool all_taken = false;
    run_in_piece_order(
        threads,
        [&](unsigned worker) {
            if (all_taken) {
                return false;
            }
            in_work[worker].begin = next;
            next = std::min(runs.size(), next + RUNS_PER_PIECE);
            in_work[worker].end = next;
            all_taken = next == runs.size();
            return true;
        },
        [&](unsigned worker) {
            Piece& piece = in_work[worker];
            format_piece(piece.text, runs, piece.begin, piece.end);
            return true;
        },
        [&](unsigned worker) {
            writer.write(in_work[worker].text);
            return true;
        });
    const auto written = writer.commit();
    if (!written) {
        throw std::runtime_error("Verlaufsarchiv kann nicht gespeichert werden: " +
                                 written.error().message);
    }
}

bool keep_unreadable_archive(const fs::path& archive_file, const ArchiveReading& reading,
                             LocalDateTime now, const std::function<void(std::string)>& warn) {
    const std::string not_archived =
        "; es bleibt unverändert, und die Läufe dieser Erfassung werden nicht darin aufbewahrt.";
    switch (reading.condition) {
        case util::FileCondition::Absent:
        case util::FileCondition::Whole:
            return true;
        case util::FileCondition::Unopenable:
            warn("Das Verlaufsarchiv „" + util::path_to_utf8(archive_file) +
                 "“ kann nicht geöffnet werden (" + reading.problem + ")" + not_archived);
            return false;
        case util::FileCondition::Damaged:
            break;
    }
    const auto kept = util::keep_damaged_file(archive_file, now);
    if (!kept) {
        warn("Das Verlaufsarchiv „" + util::path_to_utf8(archive_file) + "“ ist beschädigt (" +
             reading.problem + ") und kann nicht aufbewahrt werden (" + kept.error().message + ")" +
             not_archived);
        return false;
    }
    warn("Das Verlaufsarchiv ist beschädigt (" + reading.problem + "). " +
         std::to_string(reading.runs.size()) +
         (reading.runs.size() == 1 ? " lesbarer Lauf wurde" : " lesbare Läufe wurden") +
         " übernommen; die beschädigte Fassung liegt als „" +
         util::path_to_utf8(kept->filename()) + "“ im Ordner „" +
         util::path_to_utf8(archive_file.parent_path()) + "“.");
    return true;
}

fs::path history_archive_path(const fs::path& output_dir) {
    return output_dir / "archive" / "history.json";
}

}  // namespace planwarte::archive
