#include "planwarte/report/exports.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "planwarte/report/exports_detail.hpp"
#include "planwarte/platform/platform.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/plain_bytes.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::report {

namespace fs = std::filesystem;
using util::Json;

namespace detail {

// Keeps a pointer into the row, so the row must outlive the finder. A null members_ makes find
// treat the row as having no cells.
CellFinder::CellFinder(const Json& row) {
    if (row.is_object()) {
        members_ = &row.get_ref<const Json::object_t&>();
    }
}

namespace {

// Key comparison inline and word by word: keys are short, and the call to
// memcmp for every cell of every format is a noticeable share of the writers.
bool same_key(const std::string& a, std::string_view b) {
    const std::size_t size = a.size();
    if (size != b.size()) {
        return false;
    }
    const char* x = a.data();
    const char* y = b.data();
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t u;
        std::uint64_t v;
        std::memcpy(&u, x + i, 8);
        std::memcpy(&v, y + i, 8);
        if (u != v) return false;
    }
    for (; i < size; ++i) {
        if (x[i] != y[i]) return false;
    }
    return true;
}

}  // namespace

const Json* CellFinder::find(std::string_view key) {
    if (members_ == nullptr) {
        return nullptr;
    }
    const std::size_t count = members_->size();
    if (next_ < count) {
        const auto& candidate = *(members_->begin() + static_cast<std::ptrdiff_t>(next_));
        if (same_key(candidate.first, key)) {
            ++next_;
            return &candidate.second;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto& member = *(members_->begin() + static_cast<std::ptrdiff_t>(i));
        if (same_key(member.first, key)) {
            next_ = i + 1;
            return &member.second;
        }
    }
    return nullptr;
}

std::string_view cell_text(const Json* value, std::string& scratch) {
    if (value == nullptr || value->is_null()) {
        return {};
    }
    if (value->is_string()) {
        return value->get_ref<const std::string&>();
    }
    scratch.clear();
    util::append_value_text(scratch, *value);
    return scratch;
}

RowCells::RowCells(ExportRows rows, ExportColumns columns)
    : rows_(rows), columns_(columns), positions_(columns.size(), 0), side_column_(columns.size()) {
    if (const SideColumn* side = rows.side(); side != nullptr) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i] == side->key) {
                side_column_ = i;
                break;
            }
        }
    }
}

std::string_view RowCells::cell(std::size_t row, std::size_t column) {
    if (column == side_column_) {
        return rows_.side()->text(row);
    }
    const Json& value = rows_[row];
    if (!value.is_object()) {
        return {};
    }
    const auto& members = value.get_ref<const Json::object_t&>();
    const std::string_view key = columns_[column];
    const std::size_t count = members.size();
    std::size_t& position = positions_[column];
    if (position < count) {
        const auto& candidate = *(members.begin() + static_cast<std::ptrdiff_t>(position));
        if (same_key(candidate.first, key)) {
            return cell_text(&candidate.second, scratch_);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto& member = *(members.begin() + static_cast<std::ptrdiff_t>(i));
        if (same_key(member.first, key)) {
            position = i;
            return cell_text(&member.second, scratch_);
        }
    }
    return {};
}

namespace {

// How append_xml_text treats each byte: as it is, as an entity, left out
// (control characters XML cannot carry) or as the start of a UTF-8
// sequence that must be checked.
enum class XmlByte : unsigned char { PLAIN, ENTITY, DROPPED, MULTI_BYTE };

constexpr std::array<XmlByte, 256> XML_BYTES = [] {
    std::array<XmlByte, 256> table{};
    for (std::size_t c = 0; c < 0x20; ++c) table[c] = XmlByte::DROPPED;
    table['\t'] = table['\n'] = table['\r'] = XmlByte::PLAIN;
    table['&'] = table['<'] = table['>'] = XmlByte::ENTITY;
    for (std::size_t c = 0x80; c < 0x100; ++c) table[c] = XmlByte::MULTI_BYTE;
    return table;
}();

}  // namespace

void append_xml_text(std::string& out, std::string_view text) {
    std::size_t run_start = 0;
    const std::size_t size = text.size();
    for (std::size_t i = util::skip_plain_words<true, '&', '<', '>'>(text, 0); i < size;
         i = util::skip_plain_words<true, '&', '<', '>'>(text, i + 1)) {
        const auto c = static_cast<unsigned char>(text[i]);
        const XmlByte kind = XML_BYTES[c];
        if (kind == XmlByte::PLAIN) {
            continue;
        }
        if (kind == XmlByte::MULTI_BYTE) {
            // The two-byte sequences (umlauts, ß) are checked here; the
            // rest by the general reader.
            if (c >= 0xC2 && c <= 0xDF && i + 1 < size &&
                (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
                ++i;
                continue;
            }
            const std::size_t length = util::utf8_sequence_length(text, i);
            if (length == 0) {
                // Everything before is fine; the rest is redone once in its
                // repaired form, which is valid UTF-8 and ends the recursion.
                out.append(text, run_start, i - run_start);
                append_xml_text(out, util::decode_utf8_replace(text.substr(i)));
                return;
            }
            // U+FFFE and U+FFFF are not XML characters either.
            const bool non_character = length == 3 && c == 0xEF && text[i + 1] == '\xBF' &&
                                       (text[i + 2] == '\xBE' || text[i + 2] == '\xBF');
            if (non_character) {
                out.append(text, run_start, i - run_start);
                run_start = i + 3;
            }
            i += length - 1;
            continue;
        }
        out.append(text, run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                break;  // a control character XML cannot carry
        }
    }
    out.append(text, run_start, size - run_start);
}

void append_xml_element(std::string& out, std::string_view name, std::string_view text) {
    out += '<';
    out += name;
    const std::size_t open_end = out.size();
    out += '>';
    append_xml_text(out, text);
    // Emptiness is judged by what was written, not by the input, since text made up only of
    // dropped control characters also leaves nothing. The ">" is then cut off again and the
    // element closes itself.
    if (out.size() == open_end + 1) {
        out.resize(open_end);
        out += " />";
        return;
    }
    out += "</";
    out += name;
    out += '>';
}

BufferedFile::BufferedFile(const fs::path& path) : file_(path) {
    // The buffer is checked only between rows and can pass the threshold by a row's text; the
    // extra quarter leaves room for that without a new allocation.
    buffer_.reserve(FLUSH_THRESHOLD + FLUSH_THRESHOLD / 4);
}

void BufferedFile::flush_if_large() {
    if (buffer_.size() >= FLUSH_THRESHOLD) {
        file_.write(buffer_);
        // The string is emptied but not replaced, so the reference that the writers hold stays
        // valid.
        buffer_.clear();
    }
}

// Passes on the rest that never reached the threshold before committing; without this call the end
// of the text would stay in the buffer.
util::Result<bool> BufferedFile::commit() {
    file_.write(buffer_);
    buffer_.clear();
    return file_.commit();
}

PieceCutter::PieceCutter(ExportRows rows, std::size_t row_limit, std::size_t columns,
                         std::size_t cell_overhead, std::size_t text_cap, std::size_t piece_bytes)
    : rows_(rows),
      row_limit_(std::min(row_limit, rows.size())),
      columns_(columns),
      cell_overhead_(cell_overhead),
      text_cap_(text_cap),
      piece_bytes_(std::max<std::size_t>(piece_bytes, 1)) {}

std::size_t PieceCutter::member_weight(std::size_t row) const {
    std::size_t weight = 0;
    const Json& value = rows_[row];
    if (value.is_object()) {
        for (const auto& member : value.get_ref<const Json::object_t&>()) {
            weight += member.second.is_string()
                          ? std::min(member.second.get_ref<const std::string&>().size(), text_cap_)
                          : 8;
        }
    }
    return weight;
}

void PieceCutter::estimate() {
    // Looking at every row would cost about as much as writing it; rows of
    // one table are alike apart from the side column, which is measured
    // row by row.
    constexpr std::size_t SAMPLES = 64;
    const std::size_t samples = std::min(row_limit_, SAMPLES);
    std::size_t total = 0;
    for (std::size_t k = 0; k < samples; ++k) {
        total += member_weight(k * row_limit_ / samples);
    }
    row_weight_ =
        std::max<std::size_t>(1, columns_ * cell_overhead_ + (samples > 0 ? total / samples : 0));
}

bool PieceCutter::next(std::size_t& begin, std::size_t& end) {
    if (any_cut_ && next_row_ >= row_limit_) {
        return false;
    }
    if (row_weight_ == 0) {
        estimate();
    }
    any_cut_ = true;
    begin = next_row_;
    if (const SideColumn* side = rows_.side(); side != nullptr) {
        std::size_t weight = 0;
        while (next_row_ < row_limit_ && weight < piece_bytes_) {
            weight += row_weight_ + std::min(side->text(next_row_).size(), text_cap_);
            ++next_row_;
        }
    } else {
        next_row_ += std::min(row_limit_ - next_row_,
                              std::max<std::size_t>(1, piece_bytes_ / row_weight_));
    }
    end = next_row_;
    return true;
}

PiecedFile::PiecedFile(ExportRows rows, std::size_t row_limit, std::size_t columns,
                       std::size_t cell_overhead, std::size_t text_cap, std::size_t piece_bytes)
    : rows_(rows), cutter_(rows, row_limit, columns, cell_overhead, text_cap, piece_bytes) {}

util::Result<bool> PiecedFile::write_all() {
    Piece piece;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool first = true;
    while (!failed() && cutter_.next(begin, end)) {
        piece.begin = begin;
        piece.end = end;
        piece.first = first;
        piece.last = end >= cutter_.row_limit();
        piece.bytes.clear();
        piece.crc = 0;
        piece.raw_size = 0;
        first = false;
        produce(piece);
        take(piece);
    }
    return finish();
}

void PiecedFile::fail(util::Error error) {
    if (!failure_) {
        failure_ = std::move(error);
    }
}

}  // namespace detail

namespace {

// The bytes that make a field quoted, as a table.
using QuoteTable = std::array<bool, 256>;

constexpr QuoteTable quote_table(std::string_view characters) {
    QuoteTable table{};
    for (const char c : characters) table[static_cast<unsigned char>(c)] = true;
    return table;
}

// What tells the CSV and TXT flavours of delimited text apart.
struct Dialect {
    std::string_view prefix;  // written before the first record
    char separator;
    std::string_view record_end;
    QuoteTable quote_when;  // characters that make a field quoted
};

constexpr Dialect CSV_DIALECT{"\xEF\xBB\xBF", ';', "\r\n", quote_table(";\"\r\n")};
// A lone CR is quoted too: spreadsheet programs take it for a line end.
constexpr Dialect TXT_DIALECT{"", '\t', "\n", quote_table("\t\"\r\n")};

bool needs_quotes(std::string_view field, const Dialect& dialect) {
    // CR, LF and tab are control characters, which the word test stops at.
    const auto skip = [&](std::size_t pos) {
        return dialect.separator == ';' ? util::skip_plain_words<false, ';', '"'>(field, pos)
                                        : util::skip_plain_words<false, '"'>(field, pos);
    };
    for (std::size_t i = skip(0); i < field.size(); i = skip(i + 1)) {
        if (dialect.quote_when[static_cast<unsigned char>(field[i])]) return true;
    }
    return false;
}

void append_field(std::string& out, std::string_view field, const Dialect& dialect) {
    if (!needs_quotes(field, dialect)) {
        out += field;
        return;
    }
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t quote = field.find('"'); quote != std::string_view::npos;
         quote = field.find('"', quote + 1)) {
        out.append(field, run_start, quote + 1 - run_start);
        out += '"';
        run_start = quote + 1;
    }
    out.append(field, run_start, field.size() - run_start);
    out += '"';
}

// A record of one empty field would be an empty line, which readers skip;
// the quoted empty text keeps the row.
void append_record_end(std::string& out, std::size_t record_start, std::size_t field_count,
                       const Dialect& dialect) {
    // With several columns the separators already keep the line from being empty: three empty CSV
    // fields give ";;".
    if (field_count == 1 && out.size() == record_start) {
        out += "\"\"";
    }
    out += dialect.record_end;
}

// Per-cell overheads of the estimate that cuts the pieces: markup and
// separators around each cell's text, roughly.
constexpr std::size_t DELIMITED_CELL_OVERHEAD = 1;
constexpr std::size_t JSON_CELL_OVERHEAD = 24;
constexpr std::size_t XML_CELL_OVERHEAD = 30;

class DelimitedFile final : public detail::TextPiecedFile {
public:
    DelimitedFile(const fs::path& path, ExportRows rows, ExportColumns columns, const Dialect& dialect)
        : TextPiecedFile(path, rows, rows.size(), columns.size(), DELIMITED_CELL_OVERHEAD),
          columns_(columns),
          dialect_(dialect) {}

    void produce(detail::Piece& piece) override {
        std::string& out = piece.bytes;
        if (piece.first) {
            out += dialect_.prefix;
            const std::size_t record_start = out.size();
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                if (i > 0) out += dialect_.separator;
                append_field(out, columns_[i], dialect_);
            }
            append_record_end(out, record_start, columns_.size(), dialect_);
        }
        detail::RowCells cells(rows(), columns_);
        for (std::size_t r = piece.begin; r < piece.end; ++r) {
            const std::size_t record_start = out.size();
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                if (i > 0) out += dialect_.separator;
                append_field(out, cells.cell(r, i), dialect_);
            }
            append_record_end(out, record_start, columns_.size(), dialect_);
        }
    }

private:
    ExportColumns columns_;
    const Dialect& dialect_;
};

// The same text as util::to_json_file_text of the rows as one array.
class JsonRowsFile final : public detail::TextPiecedFile {
public:
    JsonRowsFile(const fs::path& path, ExportRows rows)
        : TextPiecedFile(path, rows, rows.size(), 1, JSON_CELL_OVERHEAD) {}

    void produce(detail::Piece& piece) override {
        std::string& out = piece.bytes;
        const ExportRows all = rows();
        if (all.empty()) {
            out += "[]\n";
            return;
        }
        if (piece.first) out += '[';
        const SideColumn* side = all.side();
        for (std::size_t r = piece.begin; r < piece.end; ++r) {
            if (r > 0) out += ',';
            out += "\n  ";
            const Json& row = all[r];
            if (side == nullptr || !row.is_object() || row.empty()) {
                util::append_json_indented(out, row, 1);
                continue;
            }
            // The object form of append_json_indented, with the side
            // column's text in its member's place.
            out += '{';
            bool first = true;
            for (const auto& [key, member] : row.get_ref<const Json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                out += "\n    ";
                util::append_json_string(out, key);
                out += ": ";
                if (key == side->key) {
                    util::append_json_string(out, side->text(r));
                } else {
                    util::append_json_indented(out, member, 2);
                }
            }
            out += "\n  }";
        }
        if (piece.last) out += "\n]\n";
    }
};

class XmlFile final : public detail::TextPiecedFile {
public:
    XmlFile(const fs::path& path, std::string_view root, ExportRows rows, ExportColumns columns)
        : TextPiecedFile(path, rows, rows.size(), columns.size(), XML_CELL_OVERHEAD),
          root_(root),
          columns_(columns) {}

    void produce(detail::Piece& piece) override {
        std::string& out = piece.bytes;
        const ExportRows all = rows();
        if (piece.first) {
            out += "<?xml version='1.0' encoding='utf-8'?>\n<";
            out += root_;
            if (all.empty()) {
                out += " />";
                return;
            }
            out += '>';
        }
        detail::RowCells cells(all, columns_);
        for (std::size_t r = piece.begin; r < piece.end; ++r) {
            if (columns_.empty()) {
                out += "\n  <Eintrag />";
                continue;
            }
            out += "\n  <Eintrag>";
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                out += "\n    ";
                detail::append_xml_element(out, columns_[i], cells.cell(r, i));
            }
            out += "\n  </Eintrag>";
        }
        if (piece.last) {
            out += "\n</";
            out += root_;
            out += '>';
        }
    }

private:
    std::string root_;
    ExportColumns columns_;
};

}  // namespace

// The extension must bring its own dot. It is appended as text, so a name with a dot keeps its
// tail: "plan.2" and ".csv" give "plan.2.csv".
fs::path export_path(const fs::path& folder, std::string_view name, std::string_view extension) {
    std::string file_name(name);
    file_name += extension;
    return folder / file_name;
}

util::Result<bool> write_json_rows(const fs::path& path, ExportRows rows) {
    return JsonRowsFile(path, rows).write_all();
}

util::Result<bool> write_json(const fs::path& path, const Json& value) {
    // Arrays are written row by row through the flushing buffer; any other value is built as one
    // text in memory.
    if (value.is_array()) {
        return write_json_rows(path, value.get_ref<const Json::array_t&>());
    }
    detail::BufferedFile file(path);
    file.buffer() = util::to_json_file_text(value);
    return file.commit();
}

util::Result<bool> write_csv(const fs::path& path, ExportRows rows, ExportColumns columns) {
    return DelimitedFile(path, rows, columns, CSV_DIALECT).write_all();
}

util::Result<bool> write_txt(const fs::path& path, ExportRows rows, ExportColumns columns) {
    return DelimitedFile(path, rows, columns, TXT_DIALECT).write_all();
}

util::Result<bool> write_xml(const fs::path& path, std::string_view root, ExportRows rows,
                             ExportColumns columns) {
    return XmlFile(path, root, rows, columns).write_all();
}

namespace detail {

std::unique_ptr<PiecedFile> open_export(std::string_view extension, const fs::path& path,
                                        std::string_view name, ExportRows rows,
                                        ExportColumns columns) {
    if (extension == ".json") return std::make_unique<JsonRowsFile>(path, rows);
    if (extension == ".csv") return std::make_unique<DelimitedFile>(path, rows, columns, CSV_DIALECT);
    if (extension == ".txt") return std::make_unique<DelimitedFile>(path, rows, columns, TXT_DIALECT);
    if (extension == ".xml") return std::make_unique<XmlFile>(path, name, rows, columns);
    if (extension == ".ods") return open_ods(path, name, rows, columns);
    if (extension == ".xls") return open_xls(path, rows, columns);
    return nullptr;
}

}  // namespace detail

// Runs the jobs one after another and stops at the first failure; files written before it stay in
// place.
util::Result<bool> write_exports(const fs::path& folder, std::string_view name, ExportRows rows,
                                 ExportColumns columns) {
    for (const ExportJob& job : export_jobs(folder, name, rows, columns)) {
        if (auto written = job.write(); !written) {
            return written;
        }
    }
    return true;
}

namespace detail {

ExportSetPieces::ExportSetPieces(const fs::path& folder, std::string_view name, ExportRows rows,
                                 ExportColumns columns,
                                 std::span<const std::string_view> extensions)
    : name_(name), rows_(rows), columns_(columns) {
    for (const std::string_view extension : extensions) {
        const auto known =
            std::find(std::begin(EXPORT_EXTENSIONS), std::end(EXPORT_EXTENSIONS), extension);
        if (known == std::end(EXPORT_EXTENSIONS)) {
            continue;
        }
        // The set outlives the call that names its formats: it keeps the
        // program's own names, not the caller's texts.
        extensions_.push_back(*known);
        paths_.push_back(export_path(folder, name, extension));
    }
}

std::unique_ptr<PiecedFile> ExportSetPieces::open(std::size_t file) const {
    return open_export(extensions_[file], paths_[file], name_, rows_, columns_);
}

PieceCutter ExportSetPieces::cutter() const {
    return PieceCutter(rows_, rows_.size(), columns_.size(), DELIMITED_CELL_OVERHEAD, SIZE_MAX,
                       PIECE_BYTES);
}

}  // namespace detail

std::vector<ExportJob> export_jobs(const fs::path& folder, std::string_view name, ExportRows rows,
                                   ExportColumns columns,
                                   std::span<const std::string_view> extensions) {
    const auto set = std::make_shared<const detail::ExportSetPieces>(folder, name, rows, columns,
                                                                     extensions);
    std::vector<ExportJob> jobs;
    for (std::size_t i = 0; i < set->size(); ++i) {
        std::function<util::Result<bool>()> write = [set, i] { return set->open(i)->write_all(); };
        jobs.emplace_back(set->path(i), std::move(write), set, i);
    }
    return jobs;
}

namespace {

util::Error job_exception(const ExportJob& job, const std::exception& error) {
    return util::Error{"Datei kann nicht geschrieben werden: " + util::path_to_utf8(job.path) +
                       " (" + error.what() + ")"};
}

// One file of a set as run_export_jobs writes it. Its pieces are the set's
// pieces from the first on, up to the one that reaches its row limit.
struct FileState {
    std::size_t job = 0;
    std::unique_ptr<detail::PiecedFile> file;
    bool all_cut = false;     // its last piece is cut
    bool busy = false;        // a thread takes a piece or finishes the file
    bool done = false;
    std::size_t cut = 0;      // pieces cut so far
    std::size_t taken = 0;    // pieces taken so far
    std::deque<std::optional<detail::Piece>> ready;  // piece `taken + i` at i, once produced
};

// A plain job, or the files of one export set.
struct GroupState {
    std::size_t plain_job = 0;
    const detail::ExportSetPieces* set = nullptr;
    bool started = false;
    bool done = false;
    std::optional<detail::PieceCutter> cutter;
    bool all_cut = false;
    std::size_t cut = 0;        // pieces of the set cut so far
    std::size_t producing = 0;  // pieces being produced now
    std::vector<FileState> files;
};

// The threads share one list of groups under one lock. A thread looks
// through the groups in list order for the first thing to do: a plain job
// not yet started; for a set, a file's next piece to take (once produced,
// while nobody else takes for that file), a file to finish, or the set's
// next piece to cut and produce for all its files, while the set's
// unwritten pieces and the pieces held for all sets together stay within
// their bounds. The work itself runs outside the lock.
class JobRunner {
public:
    // Pieces held at once, per thread: a six-file set's piece being
    // produced, and some of the pieces before it still waiting to be
    // taken.
    static constexpr std::size_t PIECES_HELD_PER_THREAD = 8;

    JobRunner(std::vector<ExportJob>& jobs, unsigned threads)
        : jobs_(jobs),
          failures_(jobs.size()),
          pieces_ahead_(2 * std::max<std::size_t>(threads, 1)),
          pieces_held_(PIECES_HELD_PER_THREAD * std::max<std::size_t>(threads, 1)) {
        std::unordered_map<const detail::ExportSetPieces*, std::size_t> group_of;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const detail::ExportSetPieces* set = jobs[i].set.get();
            if (set == nullptr) {
                groups_.emplace_back().plain_job = i;
                continue;
            }
            auto [found, added] = group_of.try_emplace(set, groups_.size());
            if (added) {
                groups_.emplace_back().set = set;
            }
            groups_[found->second].files.emplace_back().job = i;
        }
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            bool all_done = true;
            bool acted = false;
            for (std::size_t g = 0; g < groups_.size() && !acted; ++g) {
                if (groups_[g].done) continue;
                all_done = false;
                acted = step(groups_[g], lock);
            }
            if (all_done) {
                changed_.notify_all();
                return;
            }
            if (!acted) {
                ++waiting_;
                changed_.wait(lock);
                --waiting_;
            }
        }
    }

    util::Result<bool> answer() const {
        for (const auto& failure : failures_) {
            if (failure) {
                return *failure;
            }
        }
        return true;
    }

private:
    // Does one thing for `group` if there is one; false when it has
    // nothing to do for this thread now.
    bool step(GroupState& group, std::unique_lock<std::mutex>& lock) {
        if (group.set == nullptr) {
            if (group.started) return false;
            group.started = true;
            const std::size_t job = group.plain_job;
            run_unlocked(lock, job, [&]() -> std::optional<util::Error> {
                if (auto written = jobs_[job].write(); !written) return written.error();
                return std::nullopt;
            });
            group.done = true;
            return true;
        }
        if (!group.started) {
            group.started = true;
            group.cutter = group.set->cutter();
            for (FileState& file : group.files) {
                try {
                    file.file = group.set->open(jobs_[file.job].set_file);
                } catch (const std::exception& error) {
                    failures_[file.job] = job_exception(jobs_[file.job], error);
                }
            }
        }
        bool all_done = true;
        for (FileState& file : group.files) {
            if (file.done) continue;
            if (failures_[file.job] || file.file == nullptr) {
                // The pieces of a failed file are dropped; the file goes
                // once no thread works on it.
                release_ready(file);
                file.all_cut = true;
                if (!file.busy && group.producing == 0) {
                    file.file.reset();
                    file.done = true;
                    return true;
                }
                all_done = false;
                continue;
            }
            all_done = false;
            if (file.busy) continue;
            if (!file.ready.empty() && file.ready.front()) {
                take(file, lock);
                return true;
            }
            if (file.all_cut && file.taken == file.cut) {
                finish(file, lock);
                return true;
            }
        }
        if (all_done) {
            group.done = true;
            return true;
        }
        return cut_and_produce(group, lock);
    }

    void take(FileState& file, std::unique_lock<std::mutex>& lock) {
        // Counted as taken at once: the slots of the pieces still being
        // produced are found from the count.
        detail::Piece piece = std::move(*file.ready.front());
        file.ready.pop_front();
        ++file.taken;
        --held_;
        file.busy = true;
        run_unlocked(lock, file.job, [&]() -> std::optional<util::Error> {
            file.file->take(piece);
            return std::nullopt;
        });
        file.busy = false;
        recycle(std::move(piece.bytes));
    }

    void finish(FileState& file, std::unique_lock<std::mutex>& lock) {
        file.busy = true;
        run_unlocked(lock, file.job, [&]() -> std::optional<util::Error> {
            if (auto written = file.file->finish(); !written) return written.error();
            return std::nullopt;
        });
        file.busy = false;
        file.file.reset();
        file.done = true;
    }

    // Keeps a taken piece's buffer for a later piece, unless it grew far
    // beyond the usual size or enough buffers are kept already.
    void recycle(std::string bytes) {
        if (bytes.capacity() <= 4 * detail::ExportSetPieces::PIECE_BYTES && spare_.size() < pieces_held_) {
            spare_.push_back(std::move(bytes));
        }
    }

    void release_ready(FileState& file) {
        for (const auto& piece : file.ready) {
            if (piece) --held_;
        }
        file.ready.clear();
    }

    bool cut_and_produce(GroupState& group, std::unique_lock<std::mutex>& lock) {
        if (group.all_cut || held_ + group.files.size() > pieces_held_) {
            return false;
        }
        for (const FileState& file : group.files) {
            if (!file.all_cut && file.cut - file.taken >= pieces_ahead_) return false;
        }
        std::size_t begin = 0;
        std::size_t end = 0;
        if (!group.cutter->next(begin, end)) {
            group.all_cut = true;
            for (FileState& file : group.files) file.all_cut = true;
            return true;  // the files may be finished now
        }
        const bool first = group.cut++ == 0;
        // The piece of every file that still takes some: the set's rows
        // within the file's own limit.
        struct Part {
            FileState* file;
            std::size_t number;
            detail::Piece piece;
        };
        std::vector<Part> parts;
        parts.reserve(group.files.size());
        for (FileState& file : group.files) {
            if (file.all_cut || file.file == nullptr || failures_[file.job]) continue;
            if (file.file->failed()) {
                file.all_cut = true;  // finished at once with the pieces it has
                continue;
            }
            const std::size_t limit = file.file->row_limit();
            Part& part = parts.emplace_back(Part{&file, file.cut++, {}});
            part.piece.begin = std::min(begin, limit);
            part.piece.end = std::min(end, limit);
            part.piece.first = first;
            part.piece.last = end >= limit;
            if (!spare_.empty()) {
                part.piece.bytes = std::move(spare_.back());
                spare_.pop_back();
                part.piece.bytes.clear();
            }
            file.all_cut = part.piece.last;
            file.ready.emplace_back();
            ++held_;
        }
        ++group.producing;
        lock.unlock();
        for (Part& part : parts) {
            try {
                if (!part.file->file->failed()) {
                    part.file->file->produce(part.piece);
                }
            } catch (const std::exception& error) {
                std::lock_guard failed(mutex_);
                if (!failures_[part.file->job]) {
                    failures_[part.file->job] = job_exception(jobs_[part.file->job], error);
                }
            }
        }
        lock.lock();
        --group.producing;
        for (Part& part : parts) {
            FileState& file = *part.file;
            if (failures_[file.job]) {
                // The file failed: its slots go with it.
                --held_;
                recycle(std::move(part.piece.bytes));
                continue;
            }
            // Pieces before this one may have been taken meanwhile; none
            // after it, since it was not ready. A piece left empty because
            // the file had failed on its own is taken all the same:
            // finish() then answers the failure.
            file.ready[part.number - file.taken] = std::move(part.piece);
        }
        wake();
        return true;
    }

    // Runs `work` without the lock and records the failure it gives or
    // throws once the lock is held again: other threads read a job's
    // failure slot under the lock while the work runs.
    template <typename Work>
    void run_unlocked(std::unique_lock<std::mutex>& lock, std::size_t job, Work&& work) {
        lock.unlock();
        std::optional<util::Error> failed;
        try {
            failed = work();
        } catch (const std::exception& error) {
            failed = job_exception(jobs_[job], error);
        }
        lock.lock();
        if (failed && !failures_[job]) {
            failures_[job] = std::move(failed);
        }
        wake();
    }

    // One waiting thread is enough: whatever it finds to do, it wakes the
    // next one when done, and a broadcast after every piece would only have
    // all threads queue for the lock.
    void wake() {
        if (waiting_ > 0) {
            changed_.notify_one();
        }
    }

    std::vector<ExportJob>& jobs_;
    std::vector<std::optional<util::Error>> failures_;  // by job
    std::vector<GroupState> groups_;
    const std::size_t pieces_ahead_;  // cut but not taken, for one file
    const std::size_t pieces_held_;   // cut but not taken, for all files together
    std::size_t held_ = 0;
    std::vector<std::string> spare_;  // buffers of taken pieces, for reuse
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t waiting_ = 0;  // threads waiting for something to do
};

}  // namespace

util::Result<bool> run_export_jobs(std::vector<ExportJob> jobs, unsigned threads) {
    JobRunner runner(jobs, threads);
    const std::size_t helpers =
        std::min<std::size_t>(std::max(threads, 1U), std::max<std::size_t>(jobs.size(), 1)) - 1;
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) {
        pool.emplace_back([&runner] { runner.work(); });
    }
    runner.work();
    for (std::thread& thread : pool) {
        thread.join();
    }
    return runner.answer();
}

// Builds the new file under a temporary name and then renames it, so a failed link or copy leaves
// an existing target untouched. If the hard link succeeds, both paths share the same data, and a
// later change made in place through one shows in the other.
util::Result<bool> link_or_copy(const fs::path& from, const fs::path& to) {
    // Named like the atomic writer's temporary files, so that one left by a
    // killed scan is cleared by the next writer of the same file.
    fs::path temporary = to;
    std::string suffix = ".";
    suffix += std::to_string(platform::current_process_id());
    suffix += "-link.tmp";
    temporary += suffix;
    std::error_code error;
    // Creating a hard link fails if the name is already taken, so a leftover has to go first.
    fs::remove(temporary, error);
    fs::create_hard_link(from, temporary, error);
    if (error) {
        // Hard links do not work across volumes or on some file systems; the copy then decides
        // alone whether this step failed.
        error.clear();
        fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error);
    }
    if (!error) {
        fs::rename(temporary, to, error);
    }
    if (error) {
        // Cleaning up uses its own error code, so that the message below still reports the
        // original cause.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return util::Error{"Datei kann nicht geschrieben werden: " + util::path_to_utf8(to) +
                               " (" + error.message() + ")",
                           error.value()};
    }
    return true;
}

}  // namespace planwarte::report
