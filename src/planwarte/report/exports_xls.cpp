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

util::Result<bool> write_xls(const std::filesystem::path& path, ExportRows rows,
                             ExportColumns columns) {
    const std::size_t row_count = std::min(rows.size(), XLS_MAX_TABLE_ROWS);
    const std::size_t column_count = std::min(columns.size(), XLS_MAX_COLUMNS);

    std::string out;
    // Typical cells are short: one record header, the fixed part and a few
    // bytes of text. Reserving for that avoids most regrowth.
    out.reserve(64 + (row_count + 1) * column_count * (4 + LABEL_FIXED_BYTES + 16));

    std::string bof;
    append_u16(bof, BIFF2_VERSION);
    append_u16(bof, DOCUMENT_WORKSHEET);
    out += biff_record(RECORD_BOF, bof);

    // First row and column, then the row and column just past the last ones
    // written.
    std::string dimensions;
    append_u16(dimensions, 0);
    append_u16(dimensions, row_count + 1);
    append_u16(dimensions, 0);
    append_u16(dimensions, column_count);
    out += biff_record(RECORD_DIMENSIONS, dimensions);

    for (std::size_t column = 0; column < column_count; ++column) {
        append_label(out, 0, column, columns[column]);
    }
    std::string value_scratch;
    for (std::size_t row = 0; row < row_count; ++row) {
        detail::CellFinder cells(rows[row]);
        for (std::size_t column = 0; column < column_count; ++column) {
            const std::string_view text =
                detail::row_cell(rows, row, cells, columns[column], value_scratch);
            append_label(out, row + 1, column, text);
        }
    }

    out += biff_record(RECORD_EOF);
    return util::write_file_atomic(path, out);
}

}  // namespace planwarte::report
