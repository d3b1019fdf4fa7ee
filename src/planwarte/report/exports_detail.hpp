#pragma once

// Pieces the export writers share: looking up a row's cells in column order,
// the cell text, XML text escaping and a buffered file that is written in
// large pieces and replaces its target only when complete.

#include <filesystem>
#include <string>
#include <string_view>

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
// `scratch`. The view lives as long as the row and `scratch`.
std::string_view cell_text(const util::Json* value, std::string& scratch);

// The cell of row `index` in `column`: the side column's text for its key,
// else cell_text of the row's value. `cells` must belong to that row; it is
// asked for every column in turn, so its search stays in step.
std::string_view row_cell(ExportRows rows, std::size_t index, CellFinder& cells,
                          std::string_view column, std::string& scratch);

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

}  // namespace planwarte::report::detail
