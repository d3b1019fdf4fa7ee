// The ODS export: the smallest OpenDocument spreadsheet that office programs
// open, a ZIP archive of three members. "mimetype" must come first and be
// stored uncompressed so that tools can recognise the file by its first
// bytes; the two XML members are deflated.

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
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

constexpr std::string_view CELL_START = "<table:table-cell office:value-type=\"string\"><text:p>";
constexpr std::string_view CELL_END = "</text:p></table:table-cell>";
constexpr std::string_view EMPTY_CELL = "<table:table-cell office:value-type=\"string\"><text:p /></table:table-cell>";

// The fastest level: content.xml of the largest tables is hundreds of MB of
// very repetitive XML, which level 1 packs to within a quarter of level 6's
// size in little more than half the time.
constexpr int DEFLATE_LEVEL = 1;

// Per-cell markup around each text, for the estimate that cuts the pieces.
constexpr std::size_t ODS_CELL_OVERHEAD = 82;
// Pieces of content.xml when the file is written on its own (write_all):
// each is deflated with the text right before it rebuilt as its
// dictionary, so larger pieces rebuild that text less often. Written with
// its export set, the file takes the set's pieces instead.
constexpr std::size_t ODS_PIECE_BYTES = std::size_t{1} << 20;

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

// A string cell: its text in one paragraph, "<text:p />" when the
// escaped text is empty.
void append_cell(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out += CELL_START;
    const std::size_t text_start = out.size();
    detail::append_xml_text(out, text);
    if (out.size() == text_start) {
        out.resize(start);
        out += EMPTY_CELL;
        return;
    }
    out += CELL_END;
}

// One thread's raw deflate stream (negative window bits: ZIP keeps its own
// header and CRC), kept for every piece it compresses, with the buffers for
// a piece's text and its compressed form.
struct PieceDeflater {
    PieceDeflater() {
        ready = deflateInit2(&stream, DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, 8,
                             Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~PieceDeflater() {
        if (ready) deflateEnd(&stream);
    }
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;

    z_stream stream{};
    bool ready = false;
    std::string text;
    std::string dictionary;
    std::unique_ptr<Bytef[]> output;
    std::size_t output_size = 0;
};

// The calling thread's deflater, made on its first use.
PieceDeflater& thread_deflater() {
    thread_local PieceDeflater deflater;
    return deflater;
}

// Appends `text` to `out` as a deflate stream of its own, which may refer
// back into `dictionary`, the text right before it. A piece that is not the
// last ends with a sync flush: its output then stops at a byte
// boundary without a final block, so the pieces' outputs concatenated in
// order are one valid deflate stream, and the last piece ends it. False
// when zlib failed.
bool deflate_piece(PieceDeflater& deflater, std::string_view text, std::string_view dictionary,
                   bool last, std::string& out) {
    if (!deflater.ready || deflateReset(&deflater.stream) != Z_OK) {
        return false;
    }
    if (!dictionary.empty() &&
        deflateSetDictionary(&deflater.stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size())) != Z_OK) {
        return false;
    }
    z_stream& stream = deflater.stream;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    // Room for the whole piece at once as a rule; the loop covers the rest.
    const std::size_t room = deflateBound(&stream, stream.avail_in) + 64;
    if (deflater.output_size < room) {
        deflater.output = std::make_unique<Bytef[]>(room);
        deflater.output_size = room;
    }
    for (;;) {
        stream.next_out = deflater.output.get();
        stream.avail_out = static_cast<uInt>(deflater.output_size);
        const int status = deflate(&stream, flush);
        out.append(reinterpret_cast<const char*>(deflater.output.get()),
                   deflater.output_size - stream.avail_out);
        if (status == Z_STREAM_ERROR) {
            return false;
        }
        if (last ? status == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out != 0)) {
            return true;
        }
    }
}

// content.xml, produced and deflated in pieces of rows on several threads
// and gathered in order; the archive is written once it is complete.
class OdsFile final : public detail::PiecedFile {
public:
    OdsFile(const fs::path& path, std::string_view sheet_name, ExportRows rows, ExportColumns columns)
        : PiecedFile(rows, rows.size(), columns.size(), ODS_CELL_OVERHEAD, SIZE_MAX, ODS_PIECE_BYTES),
          path_(path),
          sheet_name_(sheet_name),
          columns_(columns) {
        if (path.has_parent_path()) {
            std::error_code error;
            fs::create_directories(path.parent_path(), error);
            if (error) {
                fail(util::Error{"Ordner kann nicht angelegt werden: " +
                                     util::path_to_utf8(path.parent_path()) + " (" +
                                     error.message() + ")",
                                 error.value()});
            }
        }
    }

    void produce(detail::Piece& piece) override {
        PieceDeflater& deflater = thread_deflater();
        std::string& out = deflater.text;
        out.clear();
        if (piece.first) {
            out += CONTENT_START;
            append_xml_attribute(out, first_characters(sheet_name_, ODS_SHEET_NAME_MAX));
            out += "\">";
            append_row(out, [&] {
                for (const std::string& column : columns_) append_cell(out, column);
            });
        }
        detail::RowCells cells(rows(), columns_);
        const std::size_t rows_start = out.size();
        append_rows(out, cells, piece.begin, piece.end);
        const std::size_t rows_size = out.size() - rows_start;
        if (piece.last) {
            out += CONTENT_END;
        }
        piece.raw_size = out.size();
        if (!out.empty()) {
            piece.crc = static_cast<std::uint32_t>(
                crc32_z(0, reinterpret_cast<const Bytef*>(out.data()), out.size()));
        }
        // The text right before this piece, as much of it as deflate looks
        // back (32 KiB), made again from the rows before: with it as the
        // dictionary, the piece packs as well as it would in one stream.
        // The decoder has the same bytes in its window, since the pieces
        // are one stream.
        std::string_view dictionary;
        if (piece.begin > 0 && piece.end > piece.begin) {
            constexpr std::size_t WINDOW = std::size_t{1} << 15;
            const std::size_t row_bytes = std::max<std::size_t>(1, rows_size / (piece.end - piece.begin));
            const std::size_t before = std::min(piece.begin, WINDOW / row_bytes + 2);
            std::string& earlier = deflater.dictionary;
            earlier.clear();
            append_rows(earlier, cells, piece.begin - before, piece.begin);
            dictionary = earlier;
            if (dictionary.size() > WINDOW) dictionary.remove_prefix(dictionary.size() - WINDOW);
        }
        if (!deflate_piece(deflater, out, dictionary, piece.last, piece.bytes)) {
            compression_failed_ = true;
        }
        // A piece's text is kept for the next one; only one far larger than
        // usual gives its memory back.
        if (out.capacity() > 8 * ODS_PIECE_BYTES) {
            std::string().swap(out);
        }
    }

    void take(detail::Piece& piece) override {
        // Kept one after another for the archive, each in a copy of its own
        // size: the piece's buffer, larger, goes back to the writers.
        content_size_compressed_ += piece.bytes.size();
        content_.emplace_back(piece.bytes);
        content_crc_ = static_cast<std::uint32_t>(
            crc32_combine(content_crc_, piece.crc, static_cast<z_off_t>(piece.raw_size)));
        content_size_ += piece.raw_size;
    }

    util::Result<bool> finish() override;

private:
    void append_rows(std::string& out, detail::RowCells& cells, std::size_t begin, std::size_t end) const {
        for (std::size_t r = begin; r < end; ++r) {
            append_row(out, [&] {
                for (std::size_t i = 0; i < columns_.size(); ++i) {
                    append_cell(out, cells.cell(r, i));
                }
            });
        }
    }

    template <typename Cells>
    static void append_row(std::string& out, Cells&& for_each_text) {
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
    }

    fs::path path_;
    std::string sheet_name_;
    ExportColumns columns_;
    std::atomic<bool> compression_failed_{false};
    std::vector<std::string> content_;
    std::uint64_t content_size_compressed_ = 0;
    std::uint32_t content_crc_ = 0;
    std::uint64_t content_size_ = 0;
};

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
    std::vector<std::string_view> data;  // as stored in the archive, in parts
    std::uint64_t stored = 0;            // the parts' length together
    std::uint64_t offset = 0;  // of its local header
};

constexpr std::uint32_t ZIP32_LIMIT = 0xFFFFFFFFU;

bool needs_zip64(const Member& member) {
    return member.size >= ZIP32_LIMIT || member.stored >= ZIP32_LIMIT ||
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
    put32(out, wide ? ZIP32_LIMIT : static_cast<std::uint32_t>(member.stored));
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
        put64(out, member.stored);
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
        put64(out, member.stored);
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

util::Result<bool> OdsFile::finish() {
    const fs::path& path = path_;
    if (failure()) {
        return *failure();
    }
    std::string manifest;
    if (compression_failed_ || !deflate_piece(thread_deflater(), MANIFEST, {}, true, manifest)) {
        return util::Error{"Datei kann nicht geschrieben werden: " + util::path_to_utf8(path) +
                           " (Komprimierung fehlgeschlagen)"};
    }
    const std::uint32_t manifest_crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(MANIFEST.data()), MANIFEST.size()));

    std::vector<Member> members = {
        {"mimetype", 0,
         static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(MIMETYPE.data()),
                                            MIMETYPE.size())),
         MIMETYPE.size(), {MIMETYPE}, MIMETYPE.size(), 0},
        {"content.xml", 8, content_crc_, content_size_,
         std::vector<std::string_view>(content_.begin(), content_.end()), content_size_compressed_, 0},
        {"META-INF/manifest.xml", 8, manifest_crc, MANIFEST.size(), {manifest}, manifest.size(), 0},
    };
    const std::uint32_t dos_time = dos_time_now();
    // Written through a temporary file beside the target and renamed over
    // it, so a reader never sees half an archive.
    // The members' data go to the file as they are, without a copy.
    util::AtomicFileWriter file(path);
    std::string out;
    std::uint64_t offset = 0;
    for (Member& member : members) {
        member.offset = offset;
        out.clear();
        put_local_header(out, member, dos_time);
        file.write(out);
        for (const std::string_view part : member.data) {
            file.write(part);
        }
        offset += out.size() + member.stored;
    }
    const std::uint64_t directory_offset = offset;
    out.clear();
    for (const Member& member : members) {
        put_central_header(out, member, dos_time);
    }
    const std::uint64_t directory_size = out.size();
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
    file.write(out);
    return file.commit();
}

}  // namespace

namespace detail {

std::unique_ptr<PiecedFile> open_ods(const fs::path& path, std::string_view sheet_name,
                                     ExportRows rows, ExportColumns columns) {
    return std::make_unique<OdsFile>(path, sheet_name, rows, columns);
}

}  // namespace detail

util::Result<bool> write_ods(const fs::path& path, std::string_view sheet_name, ExportRows rows,
                             ExportColumns columns) {
    return OdsFile(path, sheet_name, rows, columns).write_all();
}

}  // namespace planwarte::report
