/*
 * Writes a table of JSON rows to files in several formats. The writers gather text in a
 * BufferedFile, which passes it on in large pieces and needs a final commit. The delimited and XML
 * writers fetch each cell through row_cell, where a side column can replace the row's own text.
 * export_jobs turns file extensions into deferred writes, which write_exports runs in order and
 * run_export_jobs shares among threads. link_or_copy puts an existing file under a second path.
 */
#include "planwarte/report/exports.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "planwarte/report/exports_detail.hpp"
#include "planwarte/platform/platform.hpp"
#include "planwarte/util/paths.hpp"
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

// Tries the member after the last hit before searching from the start, so columns asked for in the
// row's own order cost one comparison each. With members a, b, c, a request for a leaves next_ at
// 1; c then misses at 1, is found by the scan and sets next_ to 3; b goes straight to the scan.
const Json* CellFinder::find(std::string_view key) {
    if (members_ == nullptr) {
        return nullptr;
    }
    const std::size_t count = members_->size();
    if (next_ < count) {
        const auto& candidate = *(members_->begin() + static_cast<std::ptrdiff_t>(next_));
        if (candidate.first == key) {
            ++next_;
            return &candidate.second;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto& member = *(members_->begin() + static_cast<std::ptrdiff_t>(i));
        if (member.first == key) {
            next_ = i + 1;
            return &member.second;
        }
    }
    // A missing key leaves next_ as it was, so the following column still gets its quick try.
    return nullptr;
}

// The result points into the JSON string or into scratch, so it must be used before scratch is
// filled again. A missing value and a JSON null both give empty text.
std::string_view cell_text(const Json* value, std::string& scratch) {
    if (value == nullptr || value->is_null()) {
        return {};
    }
    if (value->is_string()) {
        return value->get_ref<const std::string&>();
    }
    scratch = util::value_text(*value);
    return scratch;
}

std::string_view row_cell(ExportRows rows, std::size_t index, CellFinder& cells,
                          std::string_view column, std::string& scratch) {
    // The lookup runs even for the side column, whose member is then ignored, because it moves the
    // finder on; without it the next column would miss its quick try.
    const Json* value = cells.find(column);
    const SideColumn* side = rows.side();
    // The side text wins even if the row has no member of that name.
    if (side != nullptr && column == side->key) {
        return side->text(index);
    }
    return cell_text(value, scratch);
}

void append_xml_text(std::string& out, std::string_view text) {
    // The bytes from run_start up to i are fine but not yet copied; they are appended in one go
    // when something has to be replaced or dropped. For "a<b", the "<" at 1 first flushes "a",
    // then adds "&lt;" and sets run_start to 2, and the last append adds "b".
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>') || c == '\t' || c == '\n' ||
            c == '\r') {
            continue;
        }
        if (c >= 0x80) {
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
                // Starting the next run behind the three bytes drops the character from the
                // output.
                run_start = i + 3;
            }
            // The loop's own ++i adds the last step: a three-byte character at 5 sets i to 7, and
            // the loop goes on at 8.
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
    out.append(text, run_start, text.size() - run_start);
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

}  // namespace detail

namespace {

// What tells the CSV and TXT flavours of delimited text apart.
struct Dialect {
    std::string_view prefix;  // written before the first record
    char separator;
    std::string_view record_end;
    std::string_view quote_when;  // characters that make a field quoted
};

// The prefix is the UTF-8 byte order mark, by which spreadsheet programs recognise the encoding.
// The quoting set has to contain the separator, the quote and the line-end characters, or a field
// could break its record apart.
constexpr Dialect CSV_DIALECT{"\xEF\xBB\xBF", ';', "\r\n", ";\"\r\n"};
// A lone CR is quoted too: spreadsheet programs take it for a line end.
constexpr Dialect TXT_DIALECT{"", '\t', "\n", "\t\"\r\n"};

void append_field(std::string& out, std::string_view field, const Dialect& dialect) {
    if (field.find_first_of(dialect.quote_when) == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t quote = field.find('"'); quote != std::string_view::npos;
         quote = field.find('"', quote + 1)) {
        // Each run includes the quote it ends with, and the line below doubles it. For a"b the
        // quote is at 1, so a" is copied, a second quote follows, and b comes with the final
        // append.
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

util::Result<bool> write_delimited(const fs::path& path, ExportRows rows, ExportColumns columns,
                                   const Dialect& dialect) {
    detail::BufferedFile file(path);
    std::string& out = file.buffer();
    out += dialect.prefix;

    // Measured after the prefix; otherwise the byte order mark would hide that a single header
    // field is empty.
    std::size_t record_start = out.size();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out += dialect.separator;
        append_field(out, columns[i], dialect);
    }
    append_record_end(out, record_start, columns.size(), dialect);

    // One scratch string serves all cells; this works because append_field copies each cell before
    // the next row_cell call can overwrite it.
    std::string scratch;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        detail::CellFinder cells(rows[r]);
        // Has to be taken anew for each row, since flush_if_large may have emptied the buffer
        // after the previous one.
        record_start = out.size();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) out += dialect.separator;
            append_field(out, detail::row_cell(rows, r, cells, columns[i], scratch), dialect);
        }
        append_record_end(out, record_start, columns.size(), dialect);
        file.flush_if_large();
    }
    return file.commit();
}

}  // namespace

// The extension must bring its own dot. It is appended as text, so a name with a dot keeps its
// tail: "plan.2" and ".csv" give "plan.2.csv".
fs::path export_path(const fs::path& folder, std::string_view name, std::string_view extension) {
    std::string file_name(name);
    file_name += extension;
    return folder / file_name;
}

util::Result<bool> write_json_rows(const fs::path& path, ExportRows rows) {
    // The same text as util::to_json_file_text of the array, built row by row.
    detail::BufferedFile file(path);
    std::string& out = file.buffer();
    // The general path would put the closing bracket on a line of its own, so the empty array is
    // written separately.
    if (rows.empty()) {
        out += "[]\n";
        return file.commit();
    }
    out += '[';
    const SideColumn* side = rows.side();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) out += ',';
        out += "\n  ";
        const Json& row = rows[r];
        // Rows that the side column cannot touch take the general form. An empty object is one of
        // them, because the form below would spread its braces over two lines.
        if (side == nullptr || !row.is_object() || row.empty()) {
            util::append_json_indented(out, row, 1);
        } else {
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
                // Only a member the row already has is replaced. Unlike in row_cell, a row without
                // this key gets no side text.
                if (key == side->key) {
                    util::append_json_string(out, side->text(r));
                } else {
                    util::append_json_indented(out, member, 2);
                }
            }
            out += "\n  }";
        }
        file.flush_if_large();
    }
    out += "\n]\n";
    return file.commit();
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
    return write_delimited(path, rows, columns, CSV_DIALECT);
}

util::Result<bool> write_txt(const fs::path& path, ExportRows rows, ExportColumns columns) {
    return write_delimited(path, rows, columns, TXT_DIALECT);
}

util::Result<bool> write_xml(const fs::path& path, std::string_view root, ExportRows rows,
                             ExportColumns columns) {
    detail::BufferedFile file(path);
    std::string& out = file.buffer();
    out += "<?xml version='1.0' encoding='utf-8'?>\n<";
    out += root;
    if (rows.empty()) {
        out += " />";
        return file.commit();
    }
    out += '>';
    std::string scratch;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Without columns each row still gets an empty element, so the number of entries matches
        // the number of rows.
        if (columns.empty()) {
            out += "\n  <Eintrag />";
            continue;
        }
        out += "\n  <Eintrag>";
        detail::CellFinder cells(rows[r]);
        for (const std::string& column : columns) {
            out += "\n    ";
            detail::append_xml_element(out, column, detail::row_cell(rows, r, cells, column, scratch));
        }
        out += "\n  </Eintrag>";
        file.flush_if_large();
    }
    out += "\n</";
    out += root;
    out += '>';
    return file.commit();
}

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

std::vector<ExportJob> export_jobs(const fs::path& folder, std::string_view name, ExportRows rows,
                                   ExportColumns columns,
                                   std::span<const std::string_view> extensions) {
    std::vector<ExportJob> jobs;
    // Jobs may run after the caller's name is gone, so they capture this copy and not the
    // string_view.
    const std::string root(name);
    for (const std::string_view extension : extensions) {
        const fs::path path = export_path(folder, name, extension);
        std::function<util::Result<bool>()> write;
        if (extension == ".json") {
            write = [path, rows] { return write_json_rows(path, rows); };
        } else if (extension == ".csv") {
            write = [path, rows, columns] { return write_csv(path, rows, columns); };
        } else if (extension == ".txt") {
            write = [path, rows, columns] { return write_txt(path, rows, columns); };
        } else if (extension == ".xml") {
            write = [path, root, rows, columns] { return write_xml(path, root, rows, columns); };
        } else if (extension == ".ods") {
            write = [path, root, rows, columns] { return write_ods(path, root, rows, columns); };
        } else if (extension == ".xls") {
            write = [path, rows, columns] { return write_xls(path, rows, columns); };
        } else {
            // An unknown extension produces neither a job nor an error, so the result can be
            // shorter than the list of extensions.
            continue;
        }
        jobs.push_back({path, std::move(write)});
    }
    return jobs;
}

// Runs the jobs on the calling thread and up to threads - 1 helpers. A failure does not stop the
// other jobs; if several fail, the one earliest in the list is returned, whichever happened first.
util::Result<bool> run_export_jobs(std::vector<ExportJob> jobs, unsigned threads) {
    std::vector<std::optional<util::Error>> failures(jobs.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // The atomic increment hands each index to exactly one thread. Each job therefore runs
        // once and has its own slot in failures, which needs no lock.
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            try {
                if (auto written = jobs[i].write(); !written) {
                    failures[i] = written.error();
                }
            } catch (const std::exception& error) {
                // An exception leaving a helper thread's function would end the whole program, so
                // it becomes an ordinary failure of this job.
                failures[i] = util::Error{"Datei kann nicht geschrieben werden: " +
                                          util::path_to_utf8(jobs[i].path) + " (" + error.what() +
                                          ")"};
            }
        }
    };
    // The caller works too, hence the minus one: 4 threads and 6 jobs give 3 helpers. Raising both
    // numbers to at least 1 keeps the subtraction from wrapping around when threads is 0 or there
    // are no jobs.
    const std::size_t helpers =
        std::min<std::size_t>(std::max(threads, 1U), std::max<std::size_t>(jobs.size(), 1)) - 1;
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) {
        pool.emplace_back(work);
    }
    work();
    // All helpers must be joined before failures is read, and before the locals that they use by
    // reference go away.
    for (std::thread& thread : pool) {
        thread.join();
    }
    for (const auto& failure : failures) {
        if (failure) {
            return *failure;
        }
    }
    return true;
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
