/*
 * Writes a run table column by column instead of row by row, so that repeated texts shrink to
 * small numbers. A first pass over the rows gathers the column keys, then a second encodes each
 * column into an in-memory body while a shared text index hands out numbers. The body has to wait
 * in memory because the list of texts stands before it in the output and is complete only once the
 * last column is encoded. The interval figures of the derived column follow at the end, and the
 * result of the final commit is what the caller gets.
 */
#include "planwarte/report/page_data.hpp"

#include <charconv>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "planwarte/report/exports_detail.hpp"
#include "planwarte/util/json_style.hpp"

namespace planwarte::report {

namespace fs = std::filesystem;
using util::Json;

namespace {

void append_number(std::string& out, std::int64_t value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room and its error code needs no check.
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
}

// Each distinct text once, numbered in order of appearance.
class TextIndex {
public:
    std::int64_t id(const std::string& text) {
        // The number is the size of the list before the text is added, which makes it the text's
        // position there. The list points at the keys inside the map; unordered_map keeps its
        // elements in place when it grows, so these pointers stay valid.
        const auto [found, added] = ids_.try_emplace(text, static_cast<std::int64_t>(texts_.size()));
        if (added) {
            texts_.push_back(&found->first);
        }
        return found->second;
    }
    const std::vector<const std::string*>& texts() const { return texts_; }

private:
    std::unordered_map<std::string, std::int64_t> ids_;
    std::vector<const std::string*> texts_;
};

// Missing cells do not count against a column, so one that no row fills is textual too and becomes
// a list of -1. A single cell of another type turns the whole column into plain values.
bool all_texts(ExportRows rows, const std::string& column) {
    for (const Json& row : rows) {
        detail::CellFinder cells(row);
        const Json* value = cells.find(column);
        if (value != nullptr && !value->is_string()) {
            return false;
        }
    }
    return true;
}

void append_interval_figures(std::string& out,
                             const std::vector<std::optional<analysis::RowInterval>>& intervals,
                             std::int64_t analysis::RowInterval::*figure) {
    out += '[';
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        if (i > 0) out += ',';
        if (intervals[i]) {
            append_number(out, (*intervals[i]).*figure);
        } else {
            out += "null";
        }
    }
    out += ']';
}

}  // namespace

util::Result<bool> write_page_rows(const fs::path& path, ExportRows rows, ExportColumns columns,
                                   std::string_view derived_column,
                                   const std::vector<std::optional<analysis::RowInterval>>& intervals) {
    // Every key of the rows in the order they first appear: the page reads
    // members that no export column shows.
    std::vector<std::string> keys;
    {
        // The set holds views of key texts owned by the rows and the column list, both of which
        // outlive this block; the keys themselves are copied.
        std::unordered_set<std::string_view> known;
        for (const Json& row : rows) {
            if (!row.is_object()) continue;
            for (const auto& member : row.get_ref<const Json::object_t&>()) {
                if (known.insert(member.first).second) {
                    keys.push_back(member.first);
                }
            }
        }
        for (const std::string& column : columns) {
            if (known.insert(column).second) {
                keys.push_back(column);
            }
        }
    }
    TextIndex texts;
    std::string body;
    bool first_column = true;
    for (const std::string& column : keys) {
        if (column == derived_column) {
            continue;
        }
        body += first_column ? "\n" : ",\n";
        first_column = false;
        body += "{\"key\":";
        util::append_json_string(body, column);
        const bool textual = all_texts(rows, column);
        body += textual ? ",\"texts\":[" : ",\"values\":[";
        bool first = true;
        for (const Json& row : rows) {
            if (!first) body += ',';
            first = false;
            detail::CellFinder cells(row);
            const Json* value = cells.find(column);
            if (textual) {
                // Cells "a", "b", a missing one and "a" become 0,1,-1,0 if these are the first
                // texts seen. The numbering runs on across columns, so a text shared by two
                // columns is stored once.
                append_number(body, value == nullptr ? -1 : texts.id(value->get_ref<const std::string&>()));
            } else {
                if (value == nullptr) {
                    body += "null";
                } else {
                    // Scalars in run tables; the export's own form keeps both files alike.
                    util::append_json_indented(body, *value, 0);
                }
            }
        }
        body += "]}";
    }

    detail::BufferedFile file(path);
    std::string& out = file.buffer();
    out += "{\"version\":1,\"rows\":";
    append_number(out, static_cast<std::int64_t>(rows.size()));
    out += ",\n\"texts\":[";
    bool first = true;
    for (const std::string* text : texts.texts()) {
        if (!first) out += ',';
        first = false;
        util::append_json_string(out, *text);
        file.flush_if_large();
    }
    out += "],\n\"columns\":[";
    out += body;
    out += "]";
    if (!derived_column.empty()) {
        out += ",\n\"alongside\":{\"key\":";
        util::append_json_string(out, derived_column);
        out += ",\"start\":";
        append_interval_figures(out, intervals, &analysis::RowInterval::start);
        out += ",\"end\":";
        append_interval_figures(out, intervals, &analysis::RowInterval::end);
        out += ",\"peak\":";
        append_interval_figures(out, intervals, &analysis::RowInterval::peak);
        out += ",\"listing\":[";
        for (std::size_t i = 0; i < intervals.size(); ++i) {
            if (i > 0) out += ',';
            if (intervals[i]) {
                append_number(out, intervals[i]->listing);
            } else {
                out += "null";
            }
        }
        out += "]}";
    }
    out += "}\n";
    return file.commit();
}

}  // namespace planwarte::report
