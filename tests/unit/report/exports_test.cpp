/*
 * Checks the table exporters by writing small and large tables into temporary folders and
 * comparing the files with expected bytes or with the same table written another way. sample_rows
 * and COLUMNS feed the text, XML, ODS and JSON tests, so a change to either means changing several
 * long expected texts. XLS and ODS files are taken apart again by parse_biff with parse_label and
 * by read_zip before cells and members are compared. The later tests run lists of jobs on several
 * threads, check which files and errors remain after a failure, and hold the results against what
 * write_exports produces.
 */
#include "planwarte/report/exports.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "planwarte/util/files.hpp"
#include "support/test_support.hpp"

namespace planwarte::report {
namespace {

namespace fs = std::filesystem;
using test_support::read_text_file;
using test_support::TempDir;
using test_support::write_text_file;
using util::Json;

// The order here is the order of the cells in the output, whatever order the keys have in a row.
// The "extra" key of sample_rows is not listed, so it may turn up in the JSON output but not in
// the formats that work by column.
const std::vector<std::string> COLUMNS = {"enabled", "name", "duration_seconds", "note"};

// Keys out of column order, keys that are no columns, a missing column and
// every kind of value a table holds.
std::vector<Json> sample_rows() {
    // 300.0 is a floating-point value and 12 an integer, and the text formats must keep them apart
    // as "300.0" and "12". The null note, the empty text in enabled and the missing
    // duration_seconds of the second row must come out as the same empty cell.
    return {
        Json{{"enabled", true},
             {"name", "Sicherung; \"täglich\""},
             {"duration_seconds", 300.0},
             {"note", nullptr}},
        Json{{"note", "Größe – Prüfung…"},
             {"enabled", false},
             {"extra", Json::array({1, 2})},
             {"name", "Zeile 1\nZeile 2"}},
        Json{{"enabled", ""},
             {"name", "Tab\there"},
             {"duration_seconds", 12},
             {"note", "a & b <c>"}},
    };
}

using TextWriter = std::function<util::Result<bool>(const fs::path&, ExportRows, ExportColumns)>;

// One text format with its writer and the two complete files it must produce. Adding a format
// means adding a row to the table of cases; the loop below needs no change.
struct TextFormatCase {
    // Serves both as the trace label and as the extension of the files written, so it has to
    // differ between cases or they would share file names.
    const char* name;
    TextWriter write;
    std::string sample;  // the file for sample_rows()
    std::string empty;   // the file for a table without rows
};

// CSV starts with a byte order mark, separates by semicolon and ends records with CR LF, while a
// line feed inside a quoted field stays a bare LF. TXT has no mark, separates by tab and ends
// records with LF. "Tab\there" is therefore quoted in TXT but not in CSV, and XML writes an empty
// cell as a self-closing element.
TEST(TextExports, WriteTheSampleTableAndTheEmptyTableByteForByte) {
    const TextFormatCase cases[] = {
        {"csv", write_csv,
         "\xEF\xBB\xBF"
         "enabled;name;duration_seconds;note\r\n"
         "True;\"Sicherung; \"\"täglich\"\"\";300.0;\r\n"
         "False;\"Zeile 1\nZeile 2\";;Größe – Prüfung…\r\n"
         ";Tab\there;12;a & b <c>\r\n",
         "\xEF\xBB\xBF"
         "enabled;name;duration_seconds;note\r\n"},
        {"txt", write_txt,
         "enabled\tname\tduration_seconds\tnote\n"
         "True\t\"Sicherung; \"\"täglich\"\"\"\t300.0\t\n"
         "False\t\"Zeile 1\nZeile 2\"\t\tGröße – Prüfung…\n"
         "\t\"Tab\there\"\t12\ta & b <c>\n",
         "enabled\tname\tduration_seconds\tnote\n"},
        {"xml",
         [](const fs::path& path, ExportRows rows, ExportColumns columns) {
             // write_xml also needs the name of the root element, so the lambda fixes it to
             // "aufgaben" and thereby fits the signature the three writers share here.
             return write_xml(path, "aufgaben", rows, columns);
         },
         "<?xml version='1.0' encoding='utf-8'?>\n"
         "<aufgaben>\n"
         "  <Eintrag>\n"
         "    <enabled>True</enabled>\n"
         "    <name>Sicherung; \"täglich\"</name>\n"
         "    <duration_seconds>300.0</duration_seconds>\n"
         "    <note />\n"
         "  </Eintrag>\n"
         "  <Eintrag>\n"
         "    <enabled>False</enabled>\n"
         "    <name>Zeile 1\nZeile 2</name>\n"
         "    <duration_seconds />\n"
         "    <note>Größe – Prüfung…</note>\n"
         "  </Eintrag>\n"
         "  <Eintrag>\n"
         "    <enabled />\n"
         "    <name>Tab\there</name>\n"
         "    <duration_seconds>12</duration_seconds>\n"
         "    <note>a &amp; b &lt;c&gt;</note>\n"
         "  </Eintrag>\n"
         "</aufgaben>",
         "<?xml version='1.0' encoding='utf-8'?>\n<aufgaben />"},
    };
    const TempDir temp;
    const std::vector<Json> rows = sample_rows();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path sample = temp / (std::string("sample.") + c.name);
        // ASSERT ends the test when a write fails, because comparing the contents afterwards would
        // only repeat the same failure in a less readable form.
        ASSERT_TRUE(c.write(sample, rows, COLUMNS));
        EXPECT_EQ(read_text_file(sample), c.sample);

        // The writers replace what was there.
        const fs::path empty = temp / (std::string("empty.") + c.name);
        // If a writer appended to an existing file, this text would still stand in front of the
        // header and the comparison below would fail.
        test_support::write_text_file(empty, "old content that must disappear");
        ASSERT_TRUE(c.write(empty, {}, COLUMNS));
        EXPECT_EQ(read_text_file(empty), c.empty);
    }
}

// A field is quoted when it holds the format's own separator, a quote, CR or LF, and quotes inside
// it are doubled. So "a;b" is quoted in CSV and left bare in TXT, and "a\tb" the other way round.
// A field that is a single quote becomes four: the opening one, the doubled one and the closing
// one.
TEST(TextExports, QuoteFieldsByTheirOwnFormatsRules) {
    struct QuoteCase {
        const char* text;
        const char* csv;
        const char* txt;
    };
    const QuoteCase cases[] = {
        {"plain", "plain", "plain"},
        {"", "", ""},
        {"a;b", "\"a;b\"", "a;b"},
        {"a\tb", "a\tb", "\"a\tb\""},
        {"er sagte \"ja\"", "\"er sagte \"\"ja\"\"\"", "\"er sagte \"\"ja\"\"\""},
        {"\"", "\"\"\"\"", "\"\"\"\""},
        {"a\nb", "\"a\nb\"", "\"a\nb\""},
        {"a\rb", "\"a\rb\"", "\"a\rb\""},
        {"a\r\nb", "\"a\r\nb\"", "\"a\r\nb\""},
        {"' , ", "' , ", "' , "},
    };
    const TempDir temp;
    // The second column keeps the record from consisting of one empty field, which is written as a
    // quoted empty text. With it, the empty case must give a bare ";x" in CSV.
    const std::vector<std::string> columns = {"wert", "ende"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<Json> rows = {Json{{"wert", c.text}, {"ende", "x"}}};
        ASSERT_TRUE(write_csv(temp / "q.csv", rows, columns));
        ASSERT_TRUE(write_txt(temp / "q.txt", rows, columns));
        EXPECT_EQ(read_text_file(temp / "q.csv"),
                  std::string("\xEF\xBB\xBFwert;ende\r\n") + c.csv + ";x\r\n");
        EXPECT_EQ(read_text_file(temp / "q.txt"), std::string("wert\tende\n") + c.txt + "\tx\n");
    }
}

TEST(TextExports, KeepARecordOfOneEmptyFieldAsAQuotedEmptyText) {
    // A bare empty line would be skipped by readers, and the row lost.
    const TempDir temp;
    const std::vector<std::string> columns = {"wert"};
    // The null value and the object without the key must end up the same, so the expected files
    // hold two quoted empty texts after the "a".
    const std::vector<Json> rows = {Json{{"wert", "a"}}, Json{{"wert", nullptr}}, Json::object()};
    ASSERT_TRUE(write_csv(temp / "e.csv", rows, columns));
    ASSERT_TRUE(write_txt(temp / "e.txt", rows, columns));
    EXPECT_EQ(read_text_file(temp / "e.csv"), "\xEF\xBB\xBFwert\r\na\r\n\"\"\r\n\"\"\r\n");
    EXPECT_EQ(read_text_file(temp / "e.txt"), "wert\na\n\"\"\n\"\"\n");
}

// Goes through write_txt because none of these texts holds a tab, a quote or a line break, so the
// field appears in the file exactly as the value was turned into text.
TEST(TextExports, WriteTheTextFormOfEveryValueKind) {
    struct ValueCase {
        Json value;
        const char* text;
    };
    // Doubles keep a mark of being floating point: 300.0 does not shrink to "300", and 1e16
    // switches to "1e+16". The largest unsigned 64-bit integer does not fit a signed one and must
    // still keep its digits. Truth values are written with a capital letter, null as nothing.
    const ValueCase cases[] = {
        {300.0, "300.0"}, {0.1, "0.1"},
        {1e-05, "1e-05"}, {1e16, "1e+16"},
        {-2.5, "-2.5"},   {12, "12"},
        {-7, "-7"},       {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
        {true, "True"},   {false, "False"},
        {nullptr, ""},    {"2024-05-01T07:30:00", "2024-05-01T07:30:00"},
    };
    const TempDir temp;
    const std::vector<std::string> columns = {"wert", "ende"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<Json> rows = {Json{{"wert", c.value}, {"ende", "x"}}};
        ASSERT_TRUE(write_txt(temp / "v.txt", rows, columns));
        EXPECT_EQ(read_text_file(temp / "v.txt"), std::string("wert\tende\n") + c.text + "\tx\n");
    }
}

// Control characters other than tab, CR and LF, and the code points U+FFFE and U+FFFF, are
// dropped, while 0x7F stays. Bytes that are not valid UTF-8 become U+FFFD one by one, so the two
// bytes FC DF give two replacement characters. A text that already reads "&amp;" is escaped again,
// since the input is plain text and not markup.
TEST(XmlExport, EscapesMarkupAndLeavesOutWhatXmlCannotCarry) {
    struct XmlCase {
        std::string text;
        std::string element;
    };
    // Some literals are split after a hex escape because a following b, c or e would be read as a
    // further hex digit of that escape. "\x0B\x0C" loses both characters and must then look just
    // like an empty text, as "<v />".
    const XmlCase cases[] = {
        {"a & b <c> d", "<v>a &amp; b &lt;c&gt; d</v>"},
        {"'single' \"double\"", "<v>'single' \"double\"</v>"},
        {"ä – … 日本 😀", "<v>ä – … 日本 😀</v>"},
        {"tab\tcr\rlf\n", "<v>tab\tcr\rlf\n</v>"},
        {"", "<v />"},
        {"a\x01"
         "b\x1F"
         "c\x7F",
         "<v>abc\x7F</v>"},
        {"\x0B\x0C", "<v />"},
        {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "<v>xyz</v>"},
        {"Gr\xFC\xDF"
         "e",
         "<v>Gr\xEF\xBF\xBD\xEF\xBF\xBD"
         "e</v>"},
        {"&amp;", "<v>&amp;amp;</v>"},
    };
    const TempDir temp;
    const std::vector<std::string> columns = {"v"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<Json> rows = {Json{{"v", c.text}}};
        ASSERT_TRUE(write_xml(temp / "x.xml", "liste", rows, columns));
        EXPECT_EQ(read_text_file(temp / "x.xml"),
                  "<?xml version='1.0' encoding='utf-8'?>\n<liste>\n  <Eintrag>\n    " + c.element +
                      "\n  </Eintrag>\n</liste>");
    }
}

// Without columns the keys of a row do not matter: the row with "a" and the one with no keys both
// give an empty entry, so the number of rows can still be read from the file.
TEST(XmlExport, WritesRowsWithoutColumnsAsEmptyEntries) {
    const TempDir temp;
    const std::vector<Json> rows = {Json{{"a", 1}}, Json::object()};
    ASSERT_TRUE(write_xml(temp / "x.xml", "leer", rows, {}));
    EXPECT_EQ(
        read_text_file(temp / "x.xml"),
        "<?xml version='1.0' encoding='utf-8'?>\n<leer>\n  <Eintrag />\n  <Eintrag />\n</leer>");
}

TEST(JsonExport, WritesWholeRowsInTheProgramsJsonStyle) {
    const TempDir temp;
    const std::vector<Json> rows = sample_rows();
    // An empty array, a table, an object with an empty object inside and a bare text: write_json
    // takes any of these documents, while write_json_rows further down takes table rows.
    const Json documents[] = {
        Json::array(),
        Json(rows),
        Json{{"version", 1}, {"tasks", Json::object()}},
        Json("Text"),
    };
    for (const Json& document : documents) {
        SCOPED_TRACE(document.dump());
        ASSERT_TRUE(write_json(temp / "d.json", document));
        EXPECT_EQ(read_text_file(temp / "d.json"), util::to_json_file_text(document));
    }
    ASSERT_TRUE(write_json_rows(temp / "rows.json", rows));
    const std::string text = read_text_file(temp / "rows.json");
    // to_json_file_text builds the whole text in memory and serves as the reference. The searches
    // that follow pin down a few properties of that text itself, which a comparison of the two
    // alone would not notice changing.
    EXPECT_EQ(text, util::to_json_file_text(Json(rows)));
    // The page needs every key, also those that are no export columns.
    EXPECT_NE(text.find("\"extra\": [\n"), std::string::npos);
    EXPECT_NE(text.find("\"note\": \"Größe – Prüfung…\""), std::string::npos);
    // The eight characters are the bracket, a line feed, two spaces, the brace, a line feed and
    // the first two spaces before a key, which shows the indentation by two.
    EXPECT_EQ(text.substr(0, 8), "[\n  {\n  ");
}

TEST(JsonExport, StreamsLargeTablesToTheSameText) {
    // Enough rows for several buffer hand-overs.
    std::vector<Json> rows;
    // Dividing by 7.0 gives long fractions for most rows and whole numbers such as 1.0 for
    // multiples of 7, so the streamed number format is compared with the reference over many
    // different doubles.
    for (int i = 0; i < 30000; ++i) {
        rows.push_back(
            Json{{"i", i}, {"text", "Lauf " + std::to_string(i) + " – ok"}, {"d", i / 7.0}});
    }
    const TempDir temp;
    ASSERT_TRUE(write_json_rows(temp / "big.json", rows));
    EXPECT_EQ(read_text_file(temp / "big.json"), util::to_json_file_text(Json(rows)));
}

// ---------------------------------------------------------------- XLS

// A byte string spelled as numbers, for binary expectations.
std::string bytes(std::initializer_list<unsigned char> values) {
    // Building the string from a range keeps zero bytes. A literal turned into a string without an
    // explicit length would end at the first of them.
    return std::string(values.begin(), values.end());
}

// The length field is not stored, because parse_biff has already checked it against the data and
// payload.size() gives the same number.
struct BiffRecord {
    std::uint16_t type;
    std::string payload;
};

// Reads a little-endian number: the bytes 2C 01 give 0x012C, which is 300. The casts to unsigned
// char matter where char is signed, as a byte from 0x80 up would otherwise set all the higher
// bits. The caller must make sure that pos + 1 lies within the view, since the index operator does
// not check it.
std::uint16_t u16_at(std::string_view bytes, std::size_t pos) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[pos]) |
                                      (static_cast<unsigned char>(bytes[pos + 1]) << 8));
}

// Splits a BIFF stream into its records; fails the test on a truncated one.
std::vector<BiffRecord> parse_biff(std::string_view bytes) {
    std::vector<BiffRecord> records;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        EXPECT_LE(pos + 4, bytes.size());
        // EXPECT records the failure and carries on, so this separate test is what stops the loop
        // before u16_at reads past the end. ASSERT cannot be used, because it needs a function
        // that returns nothing.
        if (pos + 4 > bytes.size()) break;
        const std::uint16_t type = u16_at(bytes, pos);
        const std::uint16_t length = u16_at(bytes, pos + 2);
        EXPECT_LE(pos + 4 + length, bytes.size());
        if (pos + 4 + length > bytes.size()) break;
        // The payload is copied, so the records stay usable after the buffer is gone. Callers rely
        // on this when they pass the temporary result of read_text_file.
        records.push_back({type, std::string(bytes.substr(pos + 4, length))});
        // Moves on by at least the four header bytes, so the loop comes to an end even with
        // records that have no payload.
        pos += 4 + length;
    }
    return records;
}

// The content of one cell record. Row 0 is the header, so table row n of the source stands in row
// n + 1.
struct Label {
    std::uint16_t row;
    std::uint16_t column;
    std::string text;
};

// The payload is the row and the column in two bytes each, three zero bytes, one length byte and
// then the text. The single length byte is why a cell holds at most 255 bytes, and the payload
// must be exactly 8 bytes longer than the text.
Label parse_label(const BiffRecord& record) {
    EXPECT_EQ(record.type, 0x0004);
    EXPECT_GE(record.payload.size(), 8u);
    EXPECT_EQ(record.payload.substr(4, 3), std::string(3, '\0'));
    const auto length = static_cast<unsigned char>(record.payload[7]);
    EXPECT_EQ(record.payload.size(), 8u + length);
    return {u16_at(record.payload, 0), u16_at(record.payload, 2), record.payload.substr(8)};
}

// The expected strings carry explicit lengths because they contain zero bytes. A payload of 300
// bytes is 0x012C, stored low byte first as 2C 01, so swapped bytes would show here.
TEST(XlsExport, BiffRecordsAreTypeLengthAndPayload) {
    EXPECT_EQ(biff_record(0x000A), std::string("\x0A\x00\x00\x00", 4));
    EXPECT_EQ(biff_record(0x0009, std::string("\x02\x00\x10\x00", 4)),
              std::string("\x09\x00\x04\x00\x02\x00\x10\x00", 8));
    EXPECT_EQ(biff_record(0x1234, std::string(300, 'x')).substr(0, 4),
              std::string("\x34\x12\x2C\x01", 4));
}

TEST(XlsExport, WritesASmallTableByteForByte) {
    const TempDir temp;
    const std::vector<std::string> columns = {"enabled", "n"};
    // The row has its keys in the opposite order of the columns, so the expected "True" before
    // "300.0" shows that the column list decides. The length of each label is 8 plus its text, for
    // example 0x0F for the seven letters of "enabled". The dimensions give the end of rows and
    // columns as one past the last, here 2 and 2.
    const std::vector<Json> rows = {Json{{"n", 300.0}, {"enabled", true}}};
    ASSERT_TRUE(write_xls(temp / "t.xls", rows, columns));
    // clang-format off
    const std::string expected =
        bytes({0x09, 0x00, 0x04, 0x00, 0x02, 0x00, 0x10, 0x00}) +                          // BOF
        bytes({0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00}) +  // DIMENSIONS
        bytes({0x04, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}) + "enabled" +
        bytes({0x04, 0x00, 0x09, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}) + "n" +
        bytes({0x04, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}) + "True" +
        bytes({0x04, 0x00, 0x0D, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05}) + "300.0" +
        bytes({0x0A, 0x00, 0x00, 0x00});                                                   // EOF
    // clang-format on
    EXPECT_EQ(read_text_file(temp / "t.xls"), expected);
}

TEST(XlsExport, EmptyTableHoldsTheHeaderRowOnly) {
    const TempDir temp;
    ASSERT_TRUE(write_xls(temp / "e.xls", {}, COLUMNS));
    const auto records = parse_biff(read_text_file(temp / "e.xls"));
    // The opening record, the dimensions, one label for each of the four column names and the end
    // record make seven.
    ASSERT_EQ(records.size(), 2 + COLUMNS.size() + 1);
    EXPECT_EQ(records.front().type, 0x0009);
    EXPECT_EQ(records[1].type, 0x0000);
    // Rows 0 up to but not including 1, columns 0 up to but not including 4. The header counts as
    // a row, so the row end is 1 for an empty table.
    EXPECT_EQ(records[1].payload, std::string("\x00\x00\x01\x00\x00\x00\x04\x00", 8));
    for (std::size_t i = 0; i < COLUMNS.size(); ++i) {
        const Label label = parse_label(records[2 + i]);
        EXPECT_EQ(label.row, 0);
        EXPECT_EQ(label.column, i);
        EXPECT_EQ(label.text, COLUMNS[i]);
    }
    EXPECT_EQ(records.back().type, 0x000A);
    EXPECT_EQ(records.back().payload, "");
}

// The text is converted first and cut afterwards: 300 umlauts are 600 bytes of UTF-8 but 300 in
// Windows-1252, of which 255 remain. A character without a place in that code page becomes one
// question mark, not one for each of its UTF-8 bytes.
TEST(XlsExport, StoresCellTextsInWindows1252CutTo255Bytes) {
    struct CellCase {
        const char* name;
        Json value;
        std::string bytes;
    };
    // Two different letters show which end is cut off: the first 255 bytes are the 200 a's and 55
    // of the b's.
    const std::string long_ascii = std::string(200, 'a') + std::string(100, 'b');
    std::string long_umlauts;
    for (int i = 0; i < 300; ++i) long_umlauts += "ä";
    const CellCase cases[] = {
        {"double", 300.0, "300.0"},
        {"integer", 12, "12"},
        {"boolean", false, "False"},
        {"null", nullptr, ""},
        {"empty text", "", ""},
        {"umlauts and sharp s", "Größe Änderung",
         "Gr\xF6\xDF"
         "e \xC4nderung"},
        {"en dash, ellipsis, euro", "a – b … 5 €", "a \x96 b \x85 5 \x80"},
        {"outside Windows-1252", "日本 😀 ā", "?? ? ?"},
        {"undefined Windows-1252 positions", "\xC2\x81\xC2\x9D", "??"},
        {"300 ASCII characters", long_ascii, long_ascii.substr(0, 255)},
        {"300 umlauts", long_umlauts, std::string(255, '\xE4')},
        {"255 exactly", std::string(255, 'z'), std::string(255, 'z')},
    };
    const TempDir temp;
    const std::vector<std::string> columns = {"v"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Json> rows = {Json{{"v", c.value}}};
        ASSERT_TRUE(write_xls(temp / "c.xls", rows, columns));
        const auto records = parse_biff(read_text_file(temp / "c.xls"));
        // With one column and one row there are five records, and the cell comes at index 3, after
        // the opening record, the dimensions and the header label.
        ASSERT_EQ(records.size(), 5u);
        const Label label = parse_label(records[3]);
        EXPECT_EQ(label.row, 1);
        EXPECT_EQ(label.column, 0);
        EXPECT_EQ(label.text, c.bytes);
    }
}

// 65534 table rows and the header make 65535, the largest row end that the two-byte field can
// hold. The cases sit on both sides of that limit: 65534 and 70000 rows both give 65535, while
// 65533 rows give 65534. Without columns the header row is still counted in the dimensions
// although it has no label.
TEST(XlsExport, WritesAtMost65534TableRowsAnd255Columns) {
    struct LimitCase {
        std::size_t rows;
        std::size_t columns;
        std::uint16_t dimension_rows;
        std::uint16_t dimension_columns;
    };
    const LimitCase cases[] = {
        {70000, 2, 65535, 2}, {65534, 1, 65535, 1}, {65533, 1, 65534, 1},
        {3, 300, 4, 255},     {0, 0, 1, 0},
    };
    const TempDir temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns));
        std::vector<std::string> columns;
        for (std::size_t i = 0; i < c.columns; ++i) {
            const std::string number = std::to_string(i);
            columns.push_back("c" + number);
        }
        std::vector<Json> rows(c.rows, Json::object());
        for (std::size_t i = 0; i < c.rows; ++i) {
            // Each cell holds the number of its row, so the text of the last record tells which
            // source row was the last one written.
            for (std::size_t k = 0; k < c.columns; ++k) rows[i][columns[k]] = i;
        }
        ASSERT_TRUE(write_xls(temp / "l.xls", rows, columns));
        const auto records = parse_biff(read_text_file(temp / "l.xls"));
        const std::size_t written_rows = std::min<std::size_t>(c.rows, 65534) + 1;
        const std::size_t written_columns = std::min<std::size_t>(c.columns, 255);
        // The 3 stands for the opening record, the dimensions and the end record. The remaining
        // records are labels, one per written cell with the header included.
        ASSERT_EQ(records.size(), 3 + written_rows * written_columns);
        EXPECT_EQ(u16_at(records[1].payload, 2), c.dimension_rows);
        EXPECT_EQ(u16_at(records[1].payload, 6), c.dimension_columns);
        EXPECT_EQ(records.back().type, 0x000A);
        if (written_columns > 0) {
            const Label last = parse_label(records[records.size() - 2]);
            EXPECT_EQ(last.row, written_rows - 1);
            EXPECT_EQ(last.column, written_columns - 1);
            if (written_rows > 1) {
                // One is taken off for the header and one because the source rows count from 0.
                // For 70000 rows, 65535 rows are written and the last cell must say 65533.
                EXPECT_EQ(last.text, std::to_string(written_rows - 2));
            }
        }
    }
}

// ---------------------------------------------------------------- ODS

struct ZipMember {
    std::string name;
    std::uint16_t method;
    std::string content;
    std::time_t mtime;
    // Counts the fields of the local header and of the central directory together, so 0 means that
    // neither has one.
    int extra_fields;
    std::uint16_t encryption;
};

// Opens the archive with additional consistency checks and returns the members in archive order,
// which the callers depend on when they use members[1] as content.xml. If the archive cannot be
// opened, the failure is recorded and the list stays empty, so callers check its size before they
// index into it.
std::vector<ZipMember> read_zip(const fs::path& path) {
    std::vector<ZipMember> members;
    int error = 0;
    zip_t* archive = zip_open(path.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr) << "zip_open error " << error;
    if (archive == nullptr) return members;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        EXPECT_EQ(zip_stat_index(archive, index, 0, &stat), 0);
        // Sized in advance because zip_fread writes straight into it. The number of bytes read is
        // compared with that size, so a member shorter than announced fails here.
        std::string content(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            EXPECT_EQ(zip_fread(file, content.data(), stat.size),
                      static_cast<zip_int64_t>(stat.size));
            // Reading on to the end makes libzip compare the member's checksum.
            char beyond = 0;
            EXPECT_EQ(zip_fread(file, &beyond, 1), 0) << stat.name << ": wrong checksum or length";
            zip_fclose(file);
        }
        // Asks for both places because an extra field may stand in one header and not in the
        // other.
        const int extra =
            zip_file_extra_fields_count(archive, index, ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
        // stat.name points into memory that belongs to the archive, so the name has to be copied
        // into the member before zip_close.
        members.push_back(
            {stat.name, stat.comp_method, content, stat.mtime, extra, stat.encryption_method});
    }
    zip_close(archive);
    return members;
}

// Must match sample_rows, COLUMNS and the sheet name "aufgaben". Numbers and truth values are
// written as string cells too, with the same texts as in the other formats, and an empty cell
// still has its empty paragraph. Quotes in cell text stay as they are, and a line break stays
// inside its paragraph.
const std::string SAMPLE_CONTENT_XML =
    "<?xml version='1.0' encoding='utf-8'?>\n"
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
    "<office:body><office:spreadsheet><table:table table:name=\"aufgaben\">"
    "<table:table-row>"
    "<table:table-cell office:value-type=\"string\"><text:p>enabled</text:p></table:table-cell>"
    "<table:table-cell office:value-type=\"string\"><text:p>name</text:p></table:table-cell>"
    "<table:table-cell "
    "office:value-type=\"string\"><text:p>duration_seconds</text:p></table:table-cell>"
    "<table:table-cell office:value-type=\"string\"><text:p>note</text:p></table:table-cell>"
    "</table:table-row>"
    "<table:table-row>"
    "<table:table-cell office:value-type=\"string\"><text:p>True</text:p></table:table-cell>"
    "<table:table-cell office:value-type=\"string\"><text:p>Sicherung; "
    "\"täglich\"</text:p></table:table-cell>"
    "<table:table-cell office:value-type=\"string\"><text:p>300.0</text:p></table:table-cell>"
    "<table:table-cell office:value-type=\"string\"><text:p /></table:table-cell>"
    "</table:table-row>"
    "<table:table-row>"
    "<table:table-cell office:value-type=\"string\"><text:p>False</text:p></table:table-cell>"
    "<table:table-cell office:value-type=\"string\"><text:p>Zeile 1\nZeile "
    "2</text:p></table:table-cell>"
    "<table:table-cell office:value-type=\"string\"><text:p /></table:table-cell>"
    "<table:table-cell office:value-type=\"string\"><text:p>Größe – "
    "Prüfung…</text:p></table:table-cell>"
    "</table:table-row>"
    "<table:table-row>"
    "<table:table-cell office:value-type=\"string\"><text:p /></table:table-cell>"
    "<table:table-cell office:value-type=\"string\"><text:p>Tab\there</text:p></table:table-cell>"
    "<table:table-cell office:value-type=\"string\"><text:p>12</text:p></table:table-cell>"
    "<table:table-cell office:value-type=\"string\"><text:p>a &amp; b "
    "&lt;c&gt;</text:p></table:table-cell>"
    "</table:table-row>"
    "</table:table></office:spreadsheet></office:body></office:document-content>";

const std::string MANIFEST_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.2\">\n"
    "  <manifest:file-entry manifest:full-path=\"/\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>\n"
    "  <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
    "</manifest:manifest>\n";

TEST(OdsExport, HoldsThreeMembersInOrderWithTheirCompression) {
    const TempDir temp;
    const fs::path path = temp / "aufgaben.ods";
    // The writer has to replace this file. Opening it as an existing archive to add members to
    // would fail.
    test_support::write_text_file(path, "not a zip archive");
    // The times taken before and after the write enclose the time stamps that the members may
    // carry.
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(write_ods(path, "aufgaben", sample_rows(), COLUMNS));
    const std::time_t after = std::time(nullptr);

    const auto members = read_zip(path);
    ASSERT_EQ(members.size(), 3u);
    const struct {
        const char* name;
        std::uint16_t method;
        std::string content;
    } expected[] = {
        {"mimetype", ZIP_CM_STORE, "application/vnd.oasis.opendocument.spreadsheet"},
        {"content.xml", ZIP_CM_DEFLATE, SAMPLE_CONTENT_XML},
        {"META-INF/manifest.xml", ZIP_CM_DEFLATE, MANIFEST_XML},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(members[i].name, expected[i].name);
        EXPECT_EQ(members[i].method, expected[i].method);
        EXPECT_EQ(members[i].content, expected[i].content);
        EXPECT_EQ(members[i].extra_fields, 0);
        EXPECT_EQ(members[i].encryption, ZIP_EM_NONE);
        // ZIP time stamps are local wall-clock time in 2-second steps.
        EXPECT_GE(members[i].mtime, before - 2);
        EXPECT_LE(members[i].mtime, after + 2);
    }

    // Tools recognise the format by the stored mimetype right at the start.
    const std::string bytes = read_text_file(path);
    EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
    // The fixed part of a ZIP local header is 30 bytes, followed by the 8 letters of the name. The
    // content begins at byte 38 only if there is no extra field, and it can be read there as plain
    // text only because the member is stored uncompressed.
    EXPECT_EQ(bytes.substr(30, 8), "mimetype");
    EXPECT_EQ(bytes.substr(38, 46), "application/vnd.oasis.opendocument.spreadsheet");
}

// The limit counts characters and not bytes, so 31 umlauts with 62 bytes survive whole. The names
// of 30 and 31 characters stay as they are and the one of 36 is cut. In this attribute quotes are
// escaped, unlike in the text of a cell.
TEST(OdsExport, NamesTheSheetAfterTheFirst31CharactersAndKeepsTheHeaderOfAnEmptyTable) {
    struct SheetCase {
        std::string name;
        std::string sheet;
    };
    const SheetCase cases[] = {
        {"optimierungsplan-gleichmaessig", "optimierungsplan-gleichmaessig"},
        {"abcdefghijklmnopqrstuvwxyz01234", "abcdefghijklmnopqrstuvwxyz01234"},
        {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz01234"},
        {"ääääääääääääääääääääääääääääääääää", "äääääääääääääääääääääääääääääää"},
        {"a\"b&c", "a&quot;b&amp;c"},
    };
    const TempDir temp;
    const std::vector<std::string> columns = {"a", "b"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_ods(temp / "s.ods", c.name, {}, columns));
        const auto members = read_zip(temp / "s.ods");
        ASSERT_EQ(members.size(), 3u);
        const std::string& content = members[1].content;
        const std::string table =
            "<table:table table:name=\"" + c.sheet +
            "\"><table:table-row>"
            "<table:table-cell office:value-type=\"string\"><text:p>a</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"string\"><text:p>b</text:p></table:table-cell>"
            "</table:table-row></table:table></office:spreadsheet>";
        EXPECT_NE(content.find(table), std::string::npos) << content;
    }
}

// ---------------------------------------------------------------- export sets

TEST(ExportSet, WritesSixFilesWithTheSameRows) {
    const TempDir temp;
    // Neither folder exists yet, so write_exports has to create both levels.
    const fs::path folder = temp / "website" / "data";
    std::vector<Json> rows;
    // 70000 rows are more than the XLS format takes, which makes its row count in the last check
    // differ from the other formats, where row 69999 must still be found.
    for (int i = 0; i < 70000; ++i) {
        rows.push_back(Json{{"enabled", i % 2 == 0}, {"name", "Aufgabe " + std::to_string(i)}});
    }
    ASSERT_TRUE(write_exports(folder, "zeitplan", rows, COLUMNS));
    for (const std::string_view extension : EXPORT_EXTENSIONS) {
        EXPECT_TRUE(fs::is_regular_file(folder / ("zeitplan" + std::string(extension))))
            << extension;
    }
    EXPECT_FALSE(fs::exists(folder / "zeitplan.json.tmp"));

    const std::string csv = read_text_file(folder / "zeitplan.csv");
    // One line feed for the header and one for each row. The count works because no value in these
    // rows contains a line break.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 70001);
    EXPECT_NE(csv.find("\r\nFalse;Aufgabe 69999;;\r\n"), std::string::npos);
    const std::string xml = read_text_file(folder / "zeitplan.xml");
    EXPECT_TRUE(xml.starts_with("<?xml version='1.0' encoding='utf-8'?>\n<zeitplan>\n"));
    EXPECT_TRUE(
        xml.ends_with("<name>Aufgabe 69999</name>\n    <duration_seconds />\n    <note />\n"
                      "  </Eintrag>\n</zeitplan>"));
    EXPECT_EQ(read_text_file(folder / "zeitplan.json"), util::to_json_file_text(Json(rows)));
    const auto members = read_zip(folder / "zeitplan.ods");
    ASSERT_EQ(members.size(), 3u);
    EXPECT_NE(members[1].content.find("<text:p>Aufgabe 69999</text:p>"), std::string::npos);
    const auto records = parse_biff(read_text_file(folder / "zeitplan.xls"));
    EXPECT_EQ(u16_at(records[1].payload, 2), 65535);
}

// The expected sets show the order of writing: JSON, CSV, TXT, XML, ODS, XLS. With CSV blocked,
// for instance, only the JSON file and the blocking folder are there. The folder itself belongs to
// each set, and a temporary file left behind would be an extra name and fail the comparison.
TEST(ExportSet, StopsAtTheFirstFileThatCannotBeWrittenAndLeavesNoTemporaryFile) {
    struct FailureCase {
        const char* blocked;  // a folder stands where this file should go
        std::set<std::string> left;
    };
    const FailureCase cases[] = {
        {"aufgaben.json", {"aufgaben.json"}},
        {"aufgaben.csv", {"aufgaben.json", "aufgaben.csv"}},
        {"aufgaben.ods",
         {"aufgaben.json", "aufgaben.csv", "aufgaben.txt", "aufgaben.xml", "aufgaben.ods"}},
        {"aufgaben.xls",
         {"aufgaben.json", "aufgaben.csv", "aufgaben.txt", "aufgaben.xml", "aufgaben.ods",
          "aufgaben.xls"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        const TempDir temp;
        // The folder inside makes the blocking folder non-empty, so it cannot be cleared away by a
        // simple remove either. Further down the test checks that it is still there.
        fs::create_directories(temp / c.blocked / "inhalt");
        const auto written = write_exports(temp.path(), "aufgaben", sample_rows(), COLUMNS);
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().message.find(c.blocked), std::string::npos)
            << written.error().message;
        EXPECT_TRUE(fs::is_directory(temp / c.blocked / "inhalt"));
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(temp.path())) {
            left.insert(entry.path().filename().string());
        }
        EXPECT_EQ(left, c.left);
    }
}


// Jobs 4 and 9 fail and the last one throws, yet the error reported must be that of job 4,
// whichever thread finishes first. Unlike write_exports, which stops at the first failure, the
// other jobs still run.
TEST(ExportJobs, EveryJobRunsAndTheFirstFailureInListOrderIsReported) {
    TempDir dir;
    write_text_file(dir / "kein-ordner-4", "eine Datei, kein Ordner");
    write_text_file(dir / "kein-ordner-9", "eine Datei, kein Ordner");
    std::vector<ExportJob> jobs;
    // Several threads count here at the same time, hence the atomic. Jobs add to it before they
    // write, so the two that fail are counted as well and the total is 12; the throwing job does
    // not count.
    std::atomic<int> ran{0};
    for (int i = 0; i < 12; ++i) {
        std::string name = "d";
        name += std::to_string(i);
        // Jobs 4 and 9 fail: their folder is a file.
        const fs::path path =
            i == 4 || i == 9 ? dir / ("kein-ordner-" + std::to_string(i)) / name : dir / name;
        // The path is captured by value because the loop variable is gone by the time the job
        // runs. The counter is captured by reference and outlives the jobs.
        jobs.push_back({path, [path, &ran] {
                            ++ran;
                            return util::write_file_atomic(path, "x");
                        }});
    }
    // The return type is spelled out because a body that only throws would otherwise be deduced to
    // return void and not fit the job.
    jobs.push_back({dir / "wirft", []() -> util::Result<bool> { throw std::runtime_error("kaputt"); }});
    for (const unsigned threads : {1U, 3U}) {
        ran = 0;
        const auto result = run_export_jobs(jobs, threads);
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().message.find("kein-ordner-4"), std::string::npos)
            << result.error().message;
        EXPECT_EQ(ran, 12);
        EXPECT_TRUE(fs::exists(dir / "d11"));
    }
    // Alone in the list, the throwing job shows that its exception becomes an error carrying the
    // exception's text and does not escape to the caller. An empty list counts as success.
    std::vector<ExportJob> only_throwing(jobs.end() - 1, jobs.end());
    const auto thrown = run_export_jobs(only_throwing, 2);
    ASSERT_FALSE(thrown.ok());
    EXPECT_NE(thrown.error().message.find("kaputt"), std::string::npos);
    EXPECT_TRUE(run_export_jobs({}, 2).ok());
}

TEST(ExportJobs, ALinkedCopyReplacesTheTargetAndNeedsItsSource) {
    TempDir dir;
    write_text_file(dir / "a.json", "[1, 2]\n");
    write_text_file(dir / "b.json", "alt");
    ASSERT_TRUE(link_or_copy(dir / "a.json", dir / "b.json").ok());
    EXPECT_EQ(read_text_file(dir / "b.json"), "[1, 2]\n");
    // The source replaced later (as every scan does) leaves the copy alone.
    ASSERT_TRUE(util::write_file_atomic(dir / "a.json", "neu").ok());
    EXPECT_EQ(read_text_file(dir / "b.json"), "[1, 2]\n");

    const auto missing = link_or_copy(dir / "fehlt.json", dir / "c.json");
    ASSERT_FALSE(missing.ok());
    // The error has to name the target that could not be made, although it is the source that is
    // absent.
    EXPECT_NE(missing.error().message.find("c.json"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "c.json"));
    // A temporary file left by a link or copy would show up here through a different extension.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().extension(), ".json") << entry.path();
    }
}


// A table that runs to many pieces in every format: texts that must be
// quoted or escaped, umlauts, a control character, numbers, truth values,
// missing cells, a name list beside the rows whose length varies from row
// to row, and more rows than BIFF2 holds.
struct LargeTable {
    std::vector<Json> rows;
    // Runs parallel to rows: lists[i] is the real text for the placeholder in rows[i], so both
    // must grow together.
    std::vector<std::string> lists;
    std::vector<std::string> columns = {"start", "name", "concurrency_tasks", "duration_seconds",
                                        "enabled"};
    // The function captures this and returns views into lists. A copied or moved table would still
    // point to the old object, and the views hold only as long as lists is not changed, so the
    // tests keep each table as a constant local that outlives its jobs.
    SideColumn side{"concurrency_tasks", [this](std::size_t row) { return std::string_view(lists[row]); }};

    explicit LargeTable(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            Json row = Json::object();
            // Adding 10 keeps the minutes between 10 and 59, so they need no padding.
            row["start"] = "2026-03-02T10:" + std::to_string(10 + i % 50) + ":00";
            row["name"] = i % 7 == 0 ? "Sicherung; \"täglich\" <" + std::to_string(i) + ">"
                                     : "Aufgabe Größe " + std::to_string(i);
            row["concurrency_tasks"] = "";
            // Every fifth row lacks the key. Of the others, multiples of 3 hold a double, such as
            // 0.375 for row 3, and the rest an integer.
            if (i % 5 != 0) row["duration_seconds"] = i % 3 == 0 ? Json(static_cast<double>(i) / 8) : Json(i);
            row["enabled"] = i % 11 == 0 ? Json(nullptr) : Json(i % 2 == 0);
            // Not among the columns, so the line breaks and the control character in it reach the
            // JSON output but none of the formats that work by column.
            row["note"] = i % 13 == 0 ? "Zeile 1\nZeile 2\tmit \x01" : "";
            rows.push_back(std::move(row));
            std::string list;
            // Row 3 gets "Lauf 0; Lauf 1; Lauf 2" and row 16 an empty list. The inner parentheses
            // are needed to make a std::string first, as two plain character pointers cannot be
            // added.
            for (std::size_t n = 0; n < i % 16; ++n) list += (n > 0 ? "; " : "") + ("Lauf " + std::to_string(n));
            lists.push_back(std::move(list));
        }
    }
    ExportRows export_rows() const { return ExportRows(rows, &side); }
};

// Folders are listed too, so a folder that blocks a file counts as one of the names.
std::set<std::string> file_names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(ExportJobs, WriteASetInPiecesOnSeveralThreadsAsOneThreadWritesItAlone) {
    // More rows than the 65534 an XLS file takes, so its cut is also compared between writing in
    // pieces and writing alone.
    const LargeTable table(66000);
    // Kept in a named variable because the jobs run after export_jobs has returned, and a
    // temporary would be gone by then.
    const std::vector<Json> small_rows = sample_rows();
    const TempDir temp;
    ASSERT_TRUE(write_exports(temp / "allein", "verlauf", table.export_rows(), table.columns));
    ASSERT_TRUE(write_exports(temp / "klein", "klein", small_rows, COLUMNS));
    for (const unsigned threads : {1U, 4U, 16U}) {
        SCOPED_TRACE(threads);
        const fs::path folder = temp / ("faeden-" + std::to_string(threads));
        // A second set whose first file is written before the large set's
        // pieces: the threads go on to it while the first set is busy.
        std::vector<ExportJob> jobs = export_jobs(folder, "verlauf", table.export_rows(), table.columns);
        for (ExportJob& job : export_jobs(folder, "klein", small_rows, COLUMNS)) {
            jobs.push_back(std::move(job));
        }
        ASSERT_TRUE(run_export_jobs(std::move(jobs), threads).ok());
        for (const std::string_view extension : {".json", ".csv", ".txt", ".xml", ".xls"}) {
            const std::string name = "verlauf" + std::string(extension);
            // Compared with == inside EXPECT_TRUE so that a difference reports the file name and
            // does not print megabytes of content. The small set below uses EXPECT_EQ, where
            // seeing the difference helps.
            EXPECT_TRUE(read_text_file(folder / name) == read_text_file(temp / "allein" / name)) << name;
            const std::string small = "klein" + std::string(extension);
            EXPECT_EQ(read_text_file(folder / small), read_text_file(temp / "klein" / small)) << small;
        }
        // The archive differs in how content.xml is packed, never in what
        // it holds; read_zip checks every member's checksum and length.
        const auto pieced = read_zip(folder / "verlauf.ods");
        const auto alone = read_zip(temp / "allein" / "verlauf.ods");
        ASSERT_EQ(pieced.size(), 3u);
        ASSERT_EQ(alone.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(pieced[i].name, alone[i].name);
            EXPECT_EQ(pieced[i].method, alone[i].method);
            EXPECT_TRUE(pieced[i].content == alone[i].content) << pieced[i].name;
        }
        EXPECT_GT(alone[1].content.size(), std::size_t{8} << 20);  // many pieces either way
        // Two sets of six files. Each thread count has its own folder, so files of an earlier
        // round cannot hide one that is missing here.
        EXPECT_EQ(file_names(folder).size(), 12u);  // no temporary file is left
    }
}

TEST(ExportJobs, AFileOfASetThatCannotBeWrittenFailsAloneAndLeavesNoTemporaryFile) {
    const LargeTable table(20000);
    const TempDir temp;
    ASSERT_TRUE(write_exports(temp / "allein", "verlauf", table.export_rows(), table.columns));
    for (const std::string blocked : {"verlauf.json", "verlauf.xml", "verlauf.ods", "verlauf.xls"}) {
        SCOPED_TRACE(blocked);
        // "verlauf." has eight characters, so the folder is named after the extension, for example
        // "json", and each case starts with an empty one.
        const fs::path folder = temp / blocked.substr(8);
        // A folder with something in it stands where the file should go.
        fs::create_directories(folder / blocked / "inhalt");
        const auto written = run_export_jobs(
            export_jobs(folder, "verlauf", table.export_rows(), table.columns), 4);
        ASSERT_FALSE(written.ok());
        EXPECT_NE(written.error().message.find(blocked), std::string::npos) << written.error().message;
        std::set<std::string> expected;
        for (const std::string_view extension : EXPORT_EXTENSIONS) {
            const std::string name = "verlauf" + std::string(extension);
            expected.insert(name);
            // The blocked name is a folder and has no content to compare. The archive is skipped
            // because its packed bytes may differ even when its members are the same.
            if (name != blocked && extension != ".ods") {
                EXPECT_TRUE(read_text_file(folder / name) == read_text_file(temp / "allein" / name)) << name;
            }
        }
        // All six names must be there, the blocked one as a folder. Blocking even the first file
        // of the set must not keep the later ones from being written.
        EXPECT_EQ(file_names(folder), expected);
        EXPECT_TRUE(fs::is_directory(folder / blocked / "inhalt"));
    }
}

TEST(ExportSideColumn, GivesTheSameFilesAsTheTextsInTheRows) {
    // The name column in the rows, and the same texts kept beside them while
    // the rows hold an empty placeholder in its place.
    const std::vector<std::string> texts = {"Sicherung; Größe – Prüfung", "", "Zeile 1\nZeile 2 \"x\"",
                                            std::string(300, 'a') + "; ä"};
    std::vector<Json> inside;
    std::vector<Json> beside;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Json row = Json::object();
        row["start"] = "2026-03-02T10:0" + std::to_string(i) + ":00";
        row["concurrency_tasks"] = texts[i];
        row["count"] = static_cast<int>(i);
        inside.push_back(row);
        // The row has already been copied into inside, so the same object can be reused with the
        // placeholder. The two tables then differ in this one column and in nothing else.
        row["concurrency_tasks"] = "";
        beside.push_back(row);
    }
    const std::vector<std::string> columns = {"start", "concurrency_tasks", "count"};
    // Captures texts by reference and hands out views into it, so texts must stay unchanged until
    // both exports are written. Its last entry is longer than 255 bytes, so the XLS cut has to
    // work on the text from the side column too.
    const SideColumn side{"concurrency_tasks", [&](std::size_t row) { return std::string_view(texts[row]); }};
    TempDir dir;
    ASSERT_TRUE(write_exports(dir / "a", "zeitplan", inside, columns));
    ASSERT_TRUE(write_exports(dir / "b", "zeitplan", ExportRows(beside, &side), columns));
    for (const std::string_view extension : {".json", ".csv", ".txt", ".xml", ".xls"}) {
        const std::string name = "zeitplan" + std::string(extension);
        EXPECT_EQ(read_text_file(dir / "b" / name), read_text_file(dir / "a" / name)) << name;
    }
    // The archives are compared through their unpacked content.xml, since their headers carry time
    // stamps that may differ between the two writes.
    EXPECT_EQ(read_zip(dir / "b" / "zeitplan.ods")[1].content,
              read_zip(dir / "a" / "zeitplan.ods")[1].content);
}

}  // namespace
}  // namespace planwarte::report
