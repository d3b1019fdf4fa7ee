// The ODS export: the smallest OpenDocument spreadsheet that office programs
// open, a ZIP archive of three members. "mimetype" must come first and be
// stored uncompressed so that tools can recognise the file by its first
// bytes; the two XML members are deflated.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include "planwarte/report/exports.hpp"
#include "planwarte/report/exports_detail.hpp"
#include "planwarte/util/paths.hpp"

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

// The fastest level: content.xml of the largest tables is hundreds of MB of
// very repetitive XML, which level 1 packs to within a quarter of level 6's
// size in little more than half the time.
constexpr int DEFLATE_LEVEL = 1;

// content.xml is produced and deflated in pieces of about this size, so the
// whole text never sits in memory.
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 20;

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

// A ZIP member deflated in memory from pieces handed over one by one.
class DeflatedMember {
public:
    DeflatedMember() {
        // Raw deflate (negative window bits): ZIP keeps its own header and CRC.
        ok_ = deflateInit2(&stream_, DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, 8,
                           Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~DeflatedMember() { deflateEnd(&stream_); }
    DeflatedMember(const DeflatedMember&) = delete;
    DeflatedMember& operator=(const DeflatedMember&) = delete;

    void add(std::string_view piece) { run(piece, Z_NO_FLUSH); }
    // Ends the stream; false when zlib failed at any point.
    bool finish() {
        run({}, Z_FINISH);
        return ok_;
    }

    const std::string& compressed() const { return compressed_; }
    std::uint32_t crc() const { return crc_; }
    std::uint64_t size() const { return size_; }

private:
    void run(std::string_view piece, int flush) {
        if (!ok_) return;
        if (!piece.empty()) {
            // Not for the empty end piece: zlib answers a null buffer with
            // the initial value instead of the running sum.
            crc_ = static_cast<std::uint32_t>(
                crc32_z(crc_, reinterpret_cast<const Bytef*>(piece.data()), piece.size()));
        }
        size_ += piece.size();
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        stream_.avail_in = static_cast<uInt>(piece.size());
        int status = Z_OK;
        do {
            const std::size_t before = compressed_.size();
            const std::size_t room = std::max<std::size_t>(deflateBound(&stream_, stream_.avail_in), 1 << 16);
            compressed_.resize(before + room);
            stream_.next_out = reinterpret_cast<Bytef*>(compressed_.data() + before);
            stream_.avail_out = static_cast<uInt>(room);
            status = deflate(&stream_, flush);
            compressed_.resize(compressed_.size() - stream_.avail_out);
            if (status == Z_STREAM_ERROR) {
                ok_ = false;
                return;
            }
        } while (stream_.avail_in > 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }

    z_stream stream_{};
    bool ok_ = false;
    std::string compressed_;
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
};

// Produces content.xml into `member` piece by piece.
void deflate_content(DeflatedMember& member, std::string_view sheet_name, ExportRows rows,
                     ExportColumns columns) {
    std::string out;
    out.reserve(PIECE_BYTES + (std::size_t{1} << 16));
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
    const auto hand_over = [&] {
        if (out.size() >= PIECE_BYTES) {
            member.add(out);
            out.clear();
        }
    };

    append_row([&] {
        for (const std::string& column : columns) append_cell(out, column);
    });
    std::string scratch;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        detail::CellFinder cells(rows[r]);
        append_row([&] {
            for (const std::string& column : columns) {
                append_cell(out, detail::row_cell(rows, r, cells, column, scratch));
            }
        });
        hand_over();
    }
    out += CONTENT_END;
    member.add(out);
}

// Little-endian numbers for the ZIP records.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
void put64(std::string& out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFFU));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

// One member as the archive records it.
struct Member {
    std::string_view name;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::string_view data;     // as stored in the archive
    std::uint64_t offset = 0;  // of its local header
};

constexpr std::uint32_t ZIP32_LIMIT = 0xFFFFFFFFU;

bool needs_zip64(const Member& member) {
    return member.size >= ZIP32_LIMIT || member.data.size() >= ZIP32_LIMIT ||
           member.offset >= ZIP32_LIMIT;
}

// The part of a header both the local and the central one share, from the
// version needed to the extra field's length.
void put_common(std::string& out, const Member& member, std::uint32_t dos_time,
                std::uint16_t extra_length) {
    const bool wide = needs_zip64(member);
    put16(out, wide ? 45 : 20);
    put16(out, 0);  // no flags: names are ASCII, sizes known up front
    put16(out, member.method);
    put32(out, dos_time);
    put32(out, member.crc);
    put32(out, wide ? ZIP32_LIMIT : static_cast<std::uint32_t>(member.data.size()));
    put32(out, wide ? ZIP32_LIMIT : static_cast<std::uint32_t>(member.size));
    put16(out, static_cast<std::uint32_t>(member.name.size()));
    put16(out, extra_length);
}

void put_local_header(std::string& out, const Member& member, std::uint32_t dos_time) {
    const bool wide = needs_zip64(member);
    put32(out, 0x04034B50);
    put_common(out, member, dos_time, wide ? 20 : 0);
    out += member.name;
    if (wide) {
        put16(out, 0x0001);
        put16(out, 16);
        put64(out, member.size);
        put64(out, member.data.size());
    }
}

void put_central_header(std::string& out, const Member& member, std::uint32_t dos_time) {
    const bool wide = needs_zip64(member);
    put32(out, 0x02014B50);
    put16(out, wide ? 45 : 20);  // made by: MS-DOS attributes
    put_common(out, member, dos_time, wide ? 28 : 0);
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, wide ? ZIP32_LIMIT : static_cast<std::uint32_t>(member.offset));
    out += member.name;
    if (wide) {
        put16(out, 0x0001);
        put16(out, 24);
        put64(out, member.size);
        put64(out, member.data.size());
        put64(out, member.offset);
    }
}

// The local time in the MS-DOS form ZIP records: time in the low half, date
// in the high half, two-second steps, years from 1980.
std::uint32_t dos_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    const int year = std::max(local.tm_year + 1900, 1980) - 1980;
    const std::uint32_t date = static_cast<std::uint32_t>((year << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    const std::uint32_t time = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return (date << 16) | time;
}

}  // namespace

util::Result<bool> write_ods(const fs::path& path, std::string_view sheet_name, ExportRows rows,
                             ExportColumns columns) {
    if (path.has_parent_path()) {
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        if (error) {
            return util::Error{"Ordner kann nicht angelegt werden: " +
                                   util::path_to_utf8(path.parent_path()) +
                                   " (" + error.message() + ")",
                               error.value()};
        }
    }
    DeflatedMember content;
    deflate_content(content, sheet_name, rows, columns);
    DeflatedMember manifest;
    manifest.add(MANIFEST);
    if (!content.finish() || !manifest.finish()) {
        return util::Error{"Datei kann nicht geschrieben werden: " + util::path_to_utf8(path) +
                           " (Komprimierung fehlgeschlagen)"};
    }

    std::vector<Member> members = {
        {"mimetype", 0,
         static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(MIMETYPE.data()),
                                            MIMETYPE.size())),
         MIMETYPE.size(), MIMETYPE, 0},
        {"content.xml", 8, content.crc(), content.size(), content.compressed(), 0},
        {"META-INF/manifest.xml", 8, manifest.crc(), manifest.size(), manifest.compressed(), 0},
    };
    const std::uint32_t dos_time = dos_time_now();
    // Written through a temporary file beside the target and renamed over
    // it, so a reader never sees half an archive.
    detail::BufferedFile file(path);
    std::string& out = file.buffer();
    std::uint64_t offset = 0;
    for (Member& member : members) {
        member.offset = offset;
        const std::size_t before = out.size();
        put_local_header(out, member, dos_time);
        out += member.data;
        offset += out.size() - before;
        file.flush_if_large();
    }
    const std::uint64_t directory_offset = offset;
    const std::size_t directory_start = out.size();
    for (const Member& member : members) {
        put_central_header(out, member, dos_time);
    }
    const std::uint64_t directory_size = out.size() - directory_start;
    if (directory_offset >= ZIP32_LIMIT) {
        // The ZIP64 end record and its locator, for a directory beyond 4 GiB.
        const std::uint64_t record_offset = directory_offset + directory_size;
        put32(out, 0x06064B50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, members.size());
        put64(out, members.size());
        put64(out, directory_size);
        put64(out, directory_offset);
        put32(out, 0x07064B50);
        put32(out, 0);
        put64(out, record_offset);
        put32(out, 1);
    }
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(members.size()));
    put16(out, static_cast<std::uint32_t>(members.size()));
    put32(out, static_cast<std::uint32_t>(directory_size));
    put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_offset, ZIP32_LIMIT)));
    put16(out, 0);
    return file.commit();
}

}  // namespace planwarte::report
