// The ODS export: the smallest OpenDocument spreadsheet that office programs
// open, a ZIP archive of three members. "mimetype" must come first and be
// stored uncompressed so that tools can recognise the file by its first
// bytes; the two XML members are deflated.

#include <zip.h>

#include <ctime>
#include <system_error>

#include "planwarte/report/exports.hpp"
#include "planwarte/report/exports_detail.hpp"

namespace planwarte::report {

namespace {

namespace fs = std::filesystem;
using util::Json;

constexpr std::string_view MIMETYPE = "application/vnd.oasis.opendocument.spreadsheet";

constexpr std::string_view MANIFEST =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.2\">\n"
    "  <manifest:file-entry manifest:full-path=\"/\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>\n"
    "  <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
    "</manifest:manifest>\n";

constexpr std::string_view CONTENT_START =
    "<?xml version='1.0' encoding='utf-8'?>\n"
    "<office:document-content "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "office:version=\"1.2\"><office:body><office:spreadsheet><table:table table:name=\"";

constexpr std::string_view CONTENT_END =
    "</table:table></office:spreadsheet></office:body></office:document-content>";

constexpr std::string_view CELL_START = "<table:table-cell office:value-type=\"string\">";
constexpr std::string_view CELL_END = "</table:table-cell>";

// The fastest level: content.xml of the largest tables is around 100 MB of
// very repetitive XML, which level 1 packs to within a quarter of level 6's
// size in little more than half the time.
constexpr zip_uint32_t DEFLATE_LEVEL = 1;

// The first `limit` characters (not bytes) of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts_character && characters++ == limit) {
            return text.substr(0, i);
        }
    }
    return text;
}

void append_xml_attribute(std::string& out, std::string_view text) {
    for (std::size_t quote = text.find('"'); quote != std::string_view::npos;
         quote = text.find('"')) {
        detail::append_xml_text(out, text.substr(0, quote));
        out += "&quot;";
        text.remove_prefix(quote + 1);
    }
    detail::append_xml_text(out, text);
}

void append_cell(std::string& out, std::string_view text) {
    out += CELL_START;
    detail::append_xml_element(out, "text:p", text);
    out += CELL_END;
}

std::string content_xml(std::string_view sheet_name, ExportRows rows, ExportColumns columns) {
    std::string out;
    out.reserve(1024 + (rows.size() + 1) * columns.size() * 96);
    out += CONTENT_START;
    append_xml_attribute(out, first_characters(sheet_name, ODS_SHEET_NAME_MAX));
    out += "\">";

    const auto append_row = [&out](auto&& for_each_text) {
        const std::size_t start = out.size();
        out += "<table:table-row>";
        const std::size_t content_start = out.size();
        for_each_text();
        if (out.size() == content_start) {
            out.resize(start);
            out += "<table:table-row />";
        } else {
            out += "</table:table-row>";
        }
    };

    append_row([&] {
        for (const std::string& column : columns) append_cell(out, column);
    });
    std::string scratch;
    for (const Json& row : rows) {
        detail::CellFinder cells(row);
        append_row([&] {
            for (const std::string& column : columns) {
                append_cell(out, detail::cell_text(cells.find(column), scratch));
            }
        });
    }
    out += CONTENT_END;
    return out;
}

util::Error zip_failure(const fs::path& path, zip_error_t* error) {
    std::string message = "Datei kann nicht geschrieben werden: " + path.string();
    message += " (";
    message += zip_error_strerror(error);
    message += ")";
    return util::Error{message, zip_error_code_system(error)};
}

// Adds one member from memory that outlives the archive's closing.
bool add_member(zip_t* archive, const char* name, std::string_view data, zip_int32_t method,
                zip_uint32_t level, std::time_t written_at) {
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (source == nullptr) {
        return false;
    }
    const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    const auto member = static_cast<zip_uint64_t>(index);
    return zip_set_file_compression(archive, member, method, level) == 0 &&
           zip_file_set_mtime(archive, member, written_at, 0) == 0;
}

}  // namespace

util::Result<bool> write_ods(const fs::path& path, std::string_view sheet_name, ExportRows rows,
                             ExportColumns columns) {
    if (path.has_parent_path()) {
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        if (error) {
            return util::Error{"Ordner kann nicht angelegt werden: " + path.parent_path().string() +
                                   " (" + error.message() + ")",
                               error.value()};
        }
    }
    const std::string content = content_xml(sheet_name, rows, columns);

    // libzip writes into a temporary file beside the target and renames it
    // over the target on closing, so a reader never sees half an archive.
    int open_error = 0;
    zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, open_error);
        util::Error failure = zip_failure(path, &error);
        zip_error_fini(&error);
        return failure;
    }
    const std::time_t now = std::time(nullptr);
    const bool added =
        add_member(archive, "mimetype", MIMETYPE, ZIP_CM_STORE, 0, now) &&
        add_member(archive, "content.xml", content, ZIP_CM_DEFLATE, DEFLATE_LEVEL, now) &&
        add_member(archive, "META-INF/manifest.xml", MANIFEST, ZIP_CM_DEFLATE, DEFLATE_LEVEL, now);
    if (!added || zip_close(archive) != 0) {
        util::Error failure = zip_failure(path, zip_get_error(archive));
        zip_discard(archive);
        return failure;
    }
    return true;
}

}  // namespace planwarte::report
