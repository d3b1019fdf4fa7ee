#pragma once

// Pieces the export writers share: looking up a row's cells in column order,
// the cell text, XML text escaping, a buffered file that is written in
// large pieces and replaces its target only when complete, and the form in
// which a file is produced piece by piece on several threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/report/exports.hpp"
#include "planwarte/util/files.hpp"

namespace planwarte::report::detail {

// The value of `key` in `row`, or nullptr when the row has no such key (or
// is no object). Rows usually list their keys in column order, so the search
// starts right after the previous hit and only falls back to a full scan when
// the next key is somewhere else; one instance serves one row.
class CellFinder {
public:
    explicit CellFinder(const util::Json& row);
    const util::Json* find(std::string_view key);

private:
    const util::Json::object_t* members_ = nullptr;
    std::size_t next_ = 0;
};

// The cell text of a looked-up value: empty for a missing key or null, the
// string itself for a string (no copy), else util::value_text kept in
// `scratch` (whose buffer is reused). The view lives as long as the row and
// `scratch`.
std::string_view cell_text(const util::Json* value, std::string& scratch);

// The cells of a table's rows by column, row after row, for one thread.
// Each column's key is first looked for where it sat in the row asked
// before: the rows of a table share one layout, so a cell usually costs one
// key comparison. A side column's cells are its texts.
class RowCells {
public:
    RowCells(ExportRows rows, ExportColumns columns);

    // The cell text of row `row` in columns[column], as cell_text gives it.
    // The view lives as long as the row and until the next call.
    std::string_view cell(std::size_t row, std::size_t column);

private:
    ExportRows rows_;
    ExportColumns columns_;
    std::vector<std::size_t> positions_;
    std::size_t side_column_;
    std::string scratch_;
};

// Appends `text` as XML character data: &, < and > as entities, characters
// XML 1.0 does not allow left out, invalid UTF-8 replaced by U+FFFD.
void append_xml_text(std::string& out, std::string_view text);

// Appends <name>text</name>, or <name /> when the escaped text is empty.
void append_xml_element(std::string& out, std::string_view name, std::string_view text);

// Output gathered in a buffer and handed to an AtomicFileWriter whenever it
// has grown past a threshold, so the writers can append small pieces freely.
class BufferedFile {
public:
    static constexpr std::size_t FLUSH_THRESHOLD = std::size_t{1} << 20;

    explicit BufferedFile(const std::filesystem::path& path);

    std::string& buffer() { return buffer_; }
    // Passes the buffer on once it is large; call between records.
    void flush_if_large();
    // Writes the rest and puts the file in place.
    util::Result<bool> commit();

private:
    util::AtomicFileWriter file_;
    std::string buffer_;
};

// The bytes one piece of rows (rows `begin` to `end`) adds to its file.
// `first` and `last` tell whether the file's head and tail belong to it.
struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool first = false;
    bool last = false;
    std::string bytes;
    // What a compressed piece stands for: the CRC-32 and the length of its
    // text before compression.
    std::uint32_t crc = 0;
    std::uint64_t raw_size = 0;
};

// Cuts a table's rows into runs of about `piece_bytes` of estimated text.
// A row's estimate: its members' texts (each cut to `text_cap`, other
// values counted as 8 bytes) averaged over a sample of rows, plus
// `cell_overhead` bytes for each of `columns`, plus the side column's own
// text of that row.
class PieceCutter {
public:
    PieceCutter(ExportRows rows, std::size_t row_limit, std::size_t columns,
                std::size_t cell_overhead, std::size_t text_cap, std::size_t piece_bytes);

    // The next run of rows, from `begin` to `end`, of the first `row_limit`
    // rows; false once all are handed out. The first call always answers,
    // with an empty run when there are no rows.
    bool next(std::size_t& begin, std::size_t& end);
    std::size_t row_limit() const { return row_limit_; }

private:
    std::size_t member_weight(std::size_t row) const;
    void estimate();

    ExportRows rows_;
    std::size_t row_limit_;
    std::size_t columns_;
    std::size_t cell_overhead_;
    std::size_t text_cap_;
    std::size_t piece_bytes_;
    std::size_t row_weight_ = 0;  // the sampled part of a row's estimate; 0 until estimated
    std::size_t next_row_ = 0;
    bool any_cut_ = false;
};

// A file that is produced in pieces of rows: the pieces are cut one after
// another, produced on any thread (several at once, each on its own), and
// taken in their order, one at a time; finish() completes the file once the
// last piece is taken. A file destroyed before finish() leaves no trace.
class PiecedFile {
public:
    // A piece is cut when its rows' estimated text reaches about this size:
    // small enough that a thread's piece stays in its processor's cache
    // while it is written, large enough that cutting costs nothing.
    static constexpr std::size_t PIECE_BYTES = std::size_t{1} << 18;

    // `row_limit` rows of `rows` are written; the other figures are those
    // of the PieceCutter that cuts the pieces of write_all().
    PiecedFile(ExportRows rows, std::size_t row_limit, std::size_t columns,
               std::size_t cell_overhead, std::size_t text_cap = SIZE_MAX,
               std::size_t piece_bytes = PIECE_BYTES);
    virtual ~PiecedFile() = default;
    PiecedFile(const PiecedFile&) = delete;
    PiecedFile& operator=(const PiecedFile&) = delete;

    // How many rows the file holds (XLS holds fewer than the table has).
    std::size_t row_limit() const { return cutter_.row_limit(); }
    // Whether the file failed already, so that producing it is wasted work.
    bool failed() const { return failure_.has_value(); }

    // Fills `piece.bytes` (and for compressed pieces crc and raw_size) for
    // its rows, which lie within row_limit(). Safe on several threads at
    // once for different pieces.
    virtual void produce(Piece& piece) = 0;
    // Takes the produced pieces in the order of their rows, the first and
    // the last among them.
    virtual void take(Piece& piece) = 0;
    // Completes the file, or answers the first failure.
    virtual util::Result<bool> finish() = 0;

    // Every piece in order on this thread, then finish().
    util::Result<bool> write_all();

protected:
    ExportRows rows() const { return rows_; }
    // Keeps the first failure (finish() should answer it); write_all()
    // cuts no further pieces.
    void fail(util::Error error);
    const std::optional<util::Error>& failure() const { return failure_; }

private:
    ExportRows rows_;
    PieceCutter cutter_;
    std::optional<util::Error> failure_;
};

// A file whose pieces go straight to its temporary file in order, which
// replaces the file once the last one is taken.
class TextPiecedFile : public PiecedFile {
public:
    TextPiecedFile(const std::filesystem::path& path, ExportRows rows, std::size_t row_limit,
                   std::size_t columns, std::size_t cell_overhead,
                   std::size_t text_cap = SIZE_MAX)
        : PiecedFile(rows, row_limit, columns, cell_overhead, text_cap), file_(path) {}

    void take(Piece& piece) override { file_.write(piece.bytes); }
    util::Result<bool> finish() override { return file_.commit(); }

private:
    util::AtomicFileWriter file_;
};

// The files of one export set, written together: run_export_jobs cuts the
// set's rows into pieces once and has one thread produce a piece for every
// file of the set in turn, while its rows are still in the processor's
// cache; each file then takes its pieces in order on its own.
class ExportSetPieces {
public:
    // Estimated text of one piece of rows (as a CSV file would hold it):
    // with the six formats together about eight times this.
    static constexpr std::size_t PIECE_BYTES = std::size_t{1} << 16;

    ExportSetPieces(const std::filesystem::path& folder, std::string_view name, ExportRows rows,
                    ExportColumns columns, std::span<const std::string_view> extensions);

    std::size_t size() const { return extensions_.size(); }
    const std::filesystem::path& path(std::size_t file) const { return paths_[file]; }
    // Opens file `file` for writing.
    std::unique_ptr<PiecedFile> open(std::size_t file) const;
    // A cutter for the set's pieces.
    PieceCutter cutter() const;

private:
    std::string name_;
    ExportRows rows_;
    ExportColumns columns_;
    std::vector<std::string_view> extensions_;
    std::vector<std::filesystem::path> paths_;
};

// The pieced form of an export format (".json", ".csv", ".txt", ".xml",
// ".ods" or ".xls"), writing to `path`; `name` names the XML root and the
// ODS sheet. Nothing for an unknown extension.
std::unique_ptr<PiecedFile> open_export(std::string_view extension, const std::filesystem::path& path,
                                        std::string_view name, ExportRows rows,
                                        ExportColumns columns);

// The ODS export's pieced form (exports_ods.cpp).
std::unique_ptr<PiecedFile> open_ods(const std::filesystem::path& path, std::string_view sheet_name,
                                     ExportRows rows, ExportColumns columns);
// The XLS export's pieced form (exports_xls.cpp).
std::unique_ptr<PiecedFile> open_xls(const std::filesystem::path& path, ExportRows rows,
                                     ExportColumns columns);

}  // namespace planwarte::report::detail
