// Reading and writing the history archive: past runs of every source for up
// to two years, kept across scans in archive/history.json.

#include <cmath>
#include <stdexcept>

#include "planwarte/archive/history_archive.hpp"
#include "planwarte/archive/history_archive_reader.hpp"
#include "planwarte/util/files.hpp"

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

void append_member(std::string& out, std::string_view key, std::string_view text, bool last = false) {
    out += "    \"";
    out += key;
    out += "\": ";
    util::append_json_string(out, text);
    out += last ? "\n" : ",\n";
}

// The general way through a document tree: every rule in plain sight, used
// for the texts the fast scanner leaves aside.
std::vector<HistoryRecord> parse_as_document(std::string_view text) {
    std::vector<HistoryRecord> runs;
    // Invalid UTF-8 or JSON makes the parser discard the document: the
    // archive then counts as empty and is rewritten by this scan.
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_array()) {
        return runs;
    }
    runs.reserve(document.size());
    for (const auto& element : document) {
        if (auto run = read_element(element)) {
            runs.push_back(std::move(*run));
        }
    }
    return runs;
}

}  // namespace

std::vector<HistoryRecord> parse_history_archive(std::string_view text) {
    std::vector<HistoryRecord> runs;
    switch (archive::scan_history_archive(text, runs)) {
        case archive::ScanResult::Read: return runs;
        case archive::ScanResult::Rejected: return {};
        case archive::ScanResult::Unusual: break;
    }
    return parse_as_document(text);
}

std::vector<HistoryRecord> load_history_archive(const fs::path& archive_file) {
    std::error_code error;
    if (!fs::exists(archive_file, error)) {
        return {};
    }
    std::vector<HistoryRecord> runs;
    switch (archive::scan_history_archive_file(archive_file, runs)) {
        case archive::ScanResult::Read: return runs;
        case archive::ScanResult::Rejected: return {};
        case archive::ScanResult::Unusual: break;
    }
    auto content = util::read_file(archive_file);
    if (!content) {
        return {};
    }
    return parse_as_document(*content);
}

namespace {

// Formats the archive text in pieces of about 64 KiB and hands each to
// `flush`. Written member by member rather than through a document tree,
// since the archive can hold hundreds of thousands of runs; the layout is
// exactly the program's JSON file form of HistoryRecord::as_row().
template <typename Flush>
void format_history_archive_in_pieces(const std::vector<HistoryRecord>& runs, Flush flush) {
    constexpr std::size_t PIECE = 64 * 1024;
    std::string out;
    out.reserve(PIECE + 8 * 1024);
    if (runs.empty()) {
        out = "[]\n";
        flush(out);
        return;
    }
    out += '[';
    bool first = true;
    for (const auto& run : runs) {
        out += first ? "\n  {\n" : ",\n  {\n";
        first = false;
        append_member(out, "start", util::format_iso(run.start));
        append_member(out, "end", util::iso_or_empty(run.end));
        if (run.duration_seconds && std::isfinite(*run.duration_seconds)) {
            out += "    \"duration_seconds\": ";
            out += util::format_float(*run.duration_seconds);
            out += ",\n";
        } else {
            append_member(out, "duration_seconds", "");
        }
        append_member(out, "task_id", run.task_id);
        append_member(out, "source", run.source);
        append_member(out, "task_name", run.task_name);
        append_member(out, "result", run.result);
        append_member(out, "result_code", run.result_code);
        append_member(out, "details", run.details);
        append_member(out, "precision", run.precision, true);
        out += "  }";
        if (out.size() >= PIECE) {
            flush(out);
            out.clear();
        }
    }
    out += "\n]\n";
    flush(out);
}

}  // namespace

std::string format_history_archive(const std::vector<HistoryRecord>& runs) {
    std::string text;
    format_history_archive_in_pieces(runs, [&text](const std::string& piece) { text += piece; });
    return text;
}

void save_history_archive(const fs::path& archive_file, const std::vector<HistoryRecord>& runs) {
    // Streamed into the temporary file: a second copy of a file of this
    // size in memory costs more than the formatting itself.
    util::AtomicFileWriter writer(archive_file, util::TempName::ReplaceExtension);
    format_history_archive_in_pieces(runs, [&writer](const std::string& piece) { writer.write(piece); });
    const auto written = writer.commit();
    if (!written) {
        throw std::runtime_error("Verlaufsarchiv kann nicht gespeichert werden: " +
                                 written.error().message);
    }
}

fs::path history_archive_path(const fs::path& output_dir) {
    return output_dir / "archive" / "history.json";
}

}  // namespace planwarte::archive
