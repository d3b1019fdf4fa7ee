#pragma once

// The export files of the report's tables. Every table becomes an export set:
// six files with one base name, so that users can open a table in a
// spreadsheet or another tool and the report page can offer them for
// download. The JSON file carries the complete rows for the page; CSV, TXT,
// XML, ODS and XLS carry exactly the listed columns under a header of column
// keys. Each format is produced here directly, byte by byte.
//
// Cell text, for every format except JSON: a row without the column key and
// a null value give an empty cell; any other value takes its text form
// (util::value_text: "300.0", "12", "True").

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "planwarte/util/json_style.hpp"
#include "planwarte/util/result.hpp"

namespace planwarte::report {

// A column whose texts are kept beside the rows instead of in them: the
// name lists of a crowded machine are most of a run table's bytes, and held
// in every row they would be most of the program's memory. The rows keep
// the key (any value) where the column belongs; `text(i)` is row i's cell.
struct SideColumn {
    std::string key;
    std::function<std::string_view(std::size_t row)> text;
};

// The rows of a table: JSON objects whose keys are column keys. A
// std::vector<util::Json> or the elements of a JSON array both fit; a side
// column, when given, supplies its column's cells.
class ExportRows {
public:
    ExportRows() = default;
    ExportRows(std::span<const util::Json> rows, const SideColumn* side = nullptr)
        : rows_(rows), side_(side) {}
    ExportRows(const std::vector<util::Json>& rows, const SideColumn* side = nullptr)
        : rows_(rows), side_(side) {}

    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const util::Json& operator[](std::size_t i) const { return rows_[i]; }
    const SideColumn* side() const { return side_; }

private:
    std::span<const util::Json> rows_;
    const SideColumn* side_ = nullptr;
};
// The columns to export, in order.
using ExportColumns = std::span<const std::string>;

// The file extensions of an export set, in the order they are written.
inline constexpr std::string_view EXPORT_EXTENSIONS[] = {".json", ".csv", ".txt",
                                                         ".xml",  ".ods", ".xls"};

// The longest sheet name spreadsheet programs accept.
inline constexpr std::size_t ODS_SHEET_NAME_MAX = 31;
// BIFF2 holds at most this many table rows below the header ...
inline constexpr std::size_t XLS_MAX_TABLE_ROWS = 65534;
// ... this many columns ...
inline constexpr std::size_t XLS_MAX_COLUMNS = 255;
// ... and this many bytes of text in one cell.
inline constexpr std::size_t XLS_MAX_TEXT_BYTES = 255;

// Writes the export set `name` into `folder` (the website's data folder):
// name.json, .csv, .txt, .xml, .ods and .xls in this order, each created or
// replaced. `name` must be a valid XML element name; it names the XML root
// and, cut to 31 characters, the ODS sheet. Stops at the first file that
// cannot be written and returns its error; files written before it stay.
util::Result<bool> write_exports(const std::filesystem::path& folder, std::string_view name,
                                 ExportRows rows, ExportColumns columns);

// The file `name` plus `extension` in `folder`.
std::filesystem::path export_path(const std::filesystem::path& folder, std::string_view name,
                                  std::string_view extension);

namespace detail {
class ExportSetPieces;
}

// One file to write. The rows it reads must stay unchanged until it has run.
struct ExportJob {
    ExportJob(std::filesystem::path path_, std::function<util::Result<bool>()> write_,
              std::shared_ptr<const detail::ExportSetPieces> set_ = nullptr,
              std::size_t set_file_ = 0)
        : path(std::move(path_)),
          write(std::move(write_)),
          set(std::move(set_)),
          set_file(set_file_) {}

    std::filesystem::path path;
    // Writes the whole file on the calling thread.
    std::function<util::Result<bool>()> write;
    // When set, the file is file `set_file` of this export set, and
    // run_export_jobs produces it in pieces together with the set's other
    // files instead of calling `write`.
    std::shared_ptr<const detail::ExportSetPieces> set;
    std::size_t set_file = 0;
};

// The files of write_exports as separate jobs of one export set, in the
// same order, for the extensions listed in `extensions` (all six by
// default).
std::vector<ExportJob> export_jobs(const std::filesystem::path& folder, std::string_view name,
                                   ExportRows rows, ExportColumns columns,
                                   std::span<const std::string_view> extensions = EXPORT_EXTENSIONS);

// Runs the jobs on up to `threads` threads at once (at least one), taking
// them in list order; the jobs of one export set count as one, at the
// place of its first. A set is shared work: threads produce its next
// pieces of rows while any are left and its bounded count of unwritten
// pieces allows, and only then go on to later jobs, so a large file is no
// longer one thread's work; the pieces held in memory at once stay within a
// few per thread. Every job runs even when another fails; the answer is
// the error of the first failing job in list order, or true. An exception
// in a job counts as its failure.
util::Result<bool> run_export_jobs(std::vector<ExportJob> jobs, unsigned threads);

// Puts a copy of `from` in place as `to` through a temporary file beside
// it: a hard link where the file system allows one, else a byte copy. For
// an export set that is byte for byte another one.
util::Result<bool> link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `value` in the program's JSON file style (util::to_json_file_text).
// Arrays are streamed element by element, so a large table never needs the
// whole text in one buffer.
util::Result<bool> write_json(const std::filesystem::path& path, const util::Json& value);
// The same text for a table held outside a JSON value: the rows as a JSON
// array with all their keys.
util::Result<bool> write_json_rows(const std::filesystem::path& path, ExportRows rows);

// Semicolon-separated UTF-8 text with a byte order mark and CR LF after
// every record, the header of column keys first. A field is quoted when it
// holds a semicolon, a double quote, CR or LF; inner quotes are doubled.
util::Result<bool> write_csv(const std::filesystem::path& path, ExportRows rows,
                             ExportColumns columns);

// Tab-separated UTF-8 text without byte order mark, LF after every record.
// A field is quoted when it holds a tab, a double quote, LF or CR.
util::Result<bool> write_txt(const std::filesystem::path& path, ExportRows rows,
                             ExportColumns columns);

// XML with the declaration <?xml version='1.0' encoding='utf-8'?>, the root
// `root` holding one <Eintrag> per row with one element per column (named
// after the column key), indented by two blanks per level, no line feed
// after the root's end tag. Empty elements are written as <name />. Only
// &, < and > are escaped; characters XML 1.0 forbids (control characters
// other than tab, LF and CR, U+FFFE, U+FFFF) are left out so that every XML
// reader accepts the file, and invalid UTF-8 becomes U+FFFD.
util::Result<bool> write_xml(const std::filesystem::path& path, std::string_view root,
                             ExportRows rows, ExportColumns columns);

// An OpenDocument spreadsheet: a ZIP archive of "mimetype" (stored),
// "content.xml" and "META-INF/manifest.xml" (both deflated), in this order.
// One sheet named `sheet_name` cut to 31 characters; a header row of column
// keys, then one row per table row; every cell a string cell.
util::Result<bool> write_ods(const std::filesystem::path& path, std::string_view sheet_name,
                             ExportRows rows, ExportColumns columns);

// A BIFF2 worksheet stream (no compound document container): BOF,
// DIMENSIONS, one LABEL per cell (header row 0, then one row per table row,
// empty cells included) and EOF. Texts are Windows-1252 with "?" for every
// character it lacks, cut to 255 bytes. Only the first 255 columns and
// 65534 table rows fit; DIMENSIONS states what was written.
util::Result<bool> write_xls(const std::filesystem::path& path, ExportRows rows,
                             ExportColumns columns);

// One BIFF record: type and payload length as 16-bit little-endian numbers,
// then the payload, which must be shorter than 64 KiB.
std::string biff_record(std::uint16_t type, std::string_view payload = {});

}  // namespace planwarte::report
