// The XLS export: a BIFF2 worksheet stream, the oldest Excel format and the
// only one simple enough to write record by record without a compound
// document container. Every cell is a LABEL (text) record.

#include <algorithm>
#include <cstdint>

#include "planwarte/report/exports.hpp"
#include "planwarte/report/exports_detail.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::report {

namespace {

using util::Json;

constexpr std::uint16_t RECORD_DIMENSIONS = 0x0000;
constexpr std::uint16_t RECORD_LABEL = 0x0004;
constexpr std::uint16_t RECORD_BOF = 0x0009;
constexpr std::uint16_t RECORD_EOF = 0x000A;

constexpr std::uint16_t BIFF2_VERSION = 0x0002;
constexpr std::uint16_t DOCUMENT_WORKSHEET = 0x0010;

// Row and column, three bytes of cell attributes, the text length byte.
constexpr std::size_t LABEL_FIXED_BYTES = 8;

void append_u16(std::string& out, std::size_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void append_record_header(std::string& out, std::uint16_t type, std::size_t payload_length) {
    append_u16(out, type);
    append_u16(out, payload_length);
}

// A LABEL record. The cell text as BIFF2 stores it: Windows-1252, "?" for
// every character the code page lacks, at most 255 bytes; encoded straight
// into the output, so a long text costs no more than its first 255
// characters, and the lengths are filled in afterwards.
void append_label(std::string& out, std::size_t row, std::size_t column, std::string_view text) {
    const std::size_t header = out.size();
    append_record_header(out, RECORD_LABEL, 0);
    append_u16(out, row);
    append_u16(out, column);
    out.append(3, '\0');
    const std::size_t length_at = out.size();
    out += '\0';
    const std::size_t length = util::append_windows_1252(out, text, '?', XLS_MAX_TEXT_BYTES);
    out[length_at] = static_cast<char>(length);
    const std::size_t payload = LABEL_FIXED_BYTES + length;
    out[header + 2] = static_cast<char>(payload & 0xFF);
    out[header + 3] = static_cast<char>((payload >> 8) & 0xFF);
}

}  // namespace

std::string biff_record(std::uint16_t type, std::string_view payload) {
    std::string record;
    record.reserve(4 + payload.size());
    append_record_header(record, type, payload.size());
    record += payload;
    return record;
}

namespace {

// The record header and the fixed part of a LABEL, for the estimate that
// cuts the pieces; texts count up to the 255 bytes a cell holds.
constexpr std::size_t XLS_CELL_OVERHEAD = 4 + LABEL_FIXED_BYTES;

// Every LABEL stands on its own, and DIMENSIONS is known before the first
// row, so the stream is written in pieces of rows like the text formats.
class XlsFile final : public detail::TextPiecedFile {
public:
    XlsFile(const std::filesystem::path& path, ExportRows rows, ExportColumns columns)
        : TextPiecedFile(path, rows, std::min(rows.size(), XLS_MAX_TABLE_ROWS),
                         std::min(columns.size(), XLS_MAX_COLUMNS), XLS_CELL_OVERHEAD,
                         XLS_MAX_TEXT_BYTES),
          columns_(columns.first(std::min(columns.size(), XLS_MAX_COLUMNS))) {}

    void produce(detail::Piece& piece) override {
        std::string& out = piece.bytes;
        if (piece.first) {
            std::string bof;
            append_u16(bof, BIFF2_VERSION);
            append_u16(bof, DOCUMENT_WORKSHEET);
            out += biff_record(RECORD_BOF, bof);

            // First row and column, then the row and column just past the
            // last ones written.
            std::string dimensions;
            append_u16(dimensions, 0);
            append_u16(dimensions, row_limit() + 1);
            append_u16(dimensions, 0);
            append_u16(dimensions, columns_.size());
            out += biff_record(RECORD_DIMENSIONS, dimensions);

            for (std::size_t column = 0; column < columns_.size(); ++column) {
                append_label(out, 0, column, columns_[column]);
            }
        }
        detail::RowCells cells(rows(), columns_);
        for (std::size_t row = piece.begin; row < piece.end; ++row) {
            for (std::size_t column = 0; column < columns_.size(); ++column) {
                append_label(out, row + 1, column, cells.cell(row, column));
            }
        }
        if (piece.last) {
            out += biff_record(RECORD_EOF);
        }
    }

private:
    ExportColumns columns_;
};

}  // namespace

namespace detail {

std::unique_ptr<PiecedFile> open_xls(const std::filesystem::path& path, ExportRows rows,
                                     ExportColumns columns) {
    return std::make_unique<XlsFile>(path, rows, columns);
}

}  // namespace detail

util::Result<bool> write_xls(const std::filesystem::path& path, ExportRows rows,
                             ExportColumns columns) {
    return XlsFile(path, rows, columns).write_all();
}

}  // namespace planwarte::report
