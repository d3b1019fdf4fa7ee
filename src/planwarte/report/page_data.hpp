#pragma once

// The report page's own copy of a large run table. The export files are
// made for spreadsheets and other tools: every row repeats its texts, and
// each run lists the names of all runs beside it, which on a busy machine
// is most of the bytes. The page reads this compact form instead:
//
//   {"version":1,"rows":N,"texts":[...],
//    "columns":[{"key":K,"texts":[i,...]} | {"key":K,"values":[v,...]}, ...],
//    "alongside":{"key":K,"start":[...],"end":[...],"peak":[...],"listing":[...]}}
//
// A column whose cells are all texts (or missing) holds indices into
// `texts`, where each distinct text is stored once (-1 for a missing cell);
// any other column holds its values as they are (null for a missing cell).
// The column named in `alongside` is left out; instead `alongside` carries,
// per row, the figures of analysis::RowInterval (null for a row that takes
// no part), from which the page lists the names itself when asked.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "planwarte/analysis/concurrency.hpp"
#include "planwarte/report/exports.hpp"
#include "planwarte/util/result.hpp"

namespace planwarte::report {

// The folder below the data folder that holds the page's copies.
inline constexpr std::string_view PAGE_DATA_FOLDER = "seite";

// Writes the compact form of `rows` to `path`: every member of the rows in
// the order they first appear (then any of `columns` that no row has), with
// `derived_column` replaced by `intervals`, which holds one entry per row.
util::Result<bool> write_page_rows(const std::filesystem::path& path, ExportRows rows,
                                   ExportColumns columns, std::string_view derived_column,
                                   const std::vector<std::optional<analysis::RowInterval>>& intervals);

}  // namespace planwarte::report
