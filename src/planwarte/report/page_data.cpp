/*
 * Writes a run table as one compact JSON file in two passes over the rows. The first pass gathers
 * the keys, decides for each column whether it is all text, and numbers the distinct texts. The
 * second streams the texts, the columns and the per-row interval figures into a buffered file,
 * which is committed at the end. The passes are tied together by position alone: text numbers are
 * read back in the order they were stored, so both must walk keys and rows alike and skip the same
 * column.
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

// The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
// of room and its error code needs no look.
void append_number(std::string& out, std::int64_t value) {
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
}

// Each distinct text once, numbered in order of appearance. The texts stay
// where they are, in the rows.
class TextIndex {
public:
    // The offered number is the count of texts so far and is used only when the text is new: a, b,
    // a yields 0, 1, 0 and leaves two texts. Map and list must grow together, because a number is
    // a position in the list.
    std::int32_t id(std::string_view text) {
        const auto [found, added] = ids_.try_emplace(text, static_cast<std::int32_t>(texts_.size()));
        if (added) {
            texts_.push_back(text);
        }
        return found->second;
    }
    const std::vector<std::string_view>& texts() const { return texts_; }

private:
    std::unordered_map<std::string_view, std::int32_t> ids_;
    std::vector<std::string_view> texts_;
};

// A missing cell does not count against the column, but a JSON null does, since it is not a
// string. A column that no row has therefore passes as textual and is written as -1 throughout.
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
        // These views point at the member names in the rows and at the column names, not into
        // keys, whose strings can move when that vector grows.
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
    // The texts come first in the file, numbered as the columns meet them:
    // a first pass numbers them, keeping only each text cell's number, and
    // the file is then written straight through.
    TextIndex texts;
    std::vector<bool> textual(keys.size(), false);
    std::vector<std::int32_t> text_ids;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == derived_column || !all_texts(rows, keys[k])) {
            continue;
        }
        textual[k] = true;
        for (const Json& row : rows) {
            detail::CellFinder cells(row);
            const Json* value = cells.find(keys[k]);
            // Taking a string reference would throw on another type; all_texts has just ruled that
            // out for this column.
            text_ids.push_back(value == nullptr ? -1 : texts.id(value->get_ref<const std::string&>()));
        }
    }

    detail::BufferedFile file(path);
    std::string& out = file.buffer();
    out += "{\"version\":1,\"rows\":";
    append_number(out, static_cast<std::int64_t>(rows.size()));
    out += ",\n\"texts\":[";
    bool first = true;
    for (const std::string_view text : texts.texts()) {
        if (!first) out += ',';
        first = false;
        util::append_json_string(out, text);
        file.flush_if_large();
    }
    out += "],\n\"columns\":[";
    bool first_column = true;
    // Runs on across columns without being reset: with three rows, the first textual column takes
    // entries 0 to 2 and the second 3 to 5.
    std::size_t next_id = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const std::string& column = keys[k];
        if (column == derived_column) {
            continue;
        }
        out += first_column ? "\n" : ",\n";
        first_column = false;
        out += "{\"key\":";
        util::append_json_string(out, column);
        out += textual[k] ? ",\"texts\":[" : ",\"values\":[";
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (r > 0) out += ',';
            if (textual[k]) {
                append_number(out, text_ids[next_id++]);
            } else {
                detail::CellFinder cells(rows[r]);
                const Json* value = cells.find(column);
                if (value == nullptr) {
                    out += "null";
                } else {
                    // Scalars in run tables; the export's own form keeps both files alike.
                    util::append_json_indented(out, *value, 0);
                }
            }
            file.flush_if_large();
        }
        out += "]}";
    }
    out += "]";
    // An empty derived name means there is nothing to replace, and the file then ends without the
    // alongside member.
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
