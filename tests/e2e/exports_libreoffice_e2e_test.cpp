// The spreadsheet exports as users meet them: LibreOffice opens the ODS and
// XLS files of an export set and saves them as CSV, and the cells it read
// must be the cells the files hold.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "planwarte/report/exports.hpp"
#include "planwarte/util/json_style.hpp"
#include "planwarte/util/process.hpp"
#include "support/test_support.hpp"

namespace planwarte {
namespace {

namespace fs = std::filesystem;
using test_support::read_text_file;
using test_support::TempDir;
using util::Json;
using Table = std::vector<std::vector<std::string>>;

// Reads CSV as LibreOffice writes it with the options below: comma, double
// quotes around fields that need them (inner quotes doubled), LF or CR LF
// after each record.
Table parse_csv(std::string_view text) {
    Table table;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    bool record_open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        record_open = true;
        if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            record.push_back(std::move(field));
            field.clear();
            table.push_back(std::move(record));
            record.clear();
            record_open = false;
        } else {
            field += c;
        }
    }
    if (record_open) {
        record.push_back(std::move(field));
        table.push_back(std::move(record));
    }
    return table;
}

std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

class ExportsInLibreOffice : public ::testing::Test {
protected:
    void SetUp() override {
        soffice_ = util::find_program("soffice");
        if (!soffice_) {
            GTEST_SKIP() << "LibreOffice (soffice) ist nicht installiert; scripts/bootstrap "
                            "installiert libreoffice-calc-nogui.";
        }
    }

    // Converts each file to CSV (comma, double quote, UTF-8) in one
    // LibreOffice run with a profile of its own; returns the CSV texts.
    std::vector<std::string> convert_to_csv(const std::vector<fs::path>& files) {
        const fs::path out = temp_ / "csv";
        util::ProcessRequest request;
        request.program = soffice_->string();
        request.arguments = {"-env:UserInstallation=file://" + (temp_ / "profile").string(),
                             "--headless",
                             "--convert-to",
                             "csv:Text - txt - csv (StarCalc):44,34,76",
                             "--outdir",
                             out.string()};
        for (const fs::path& file : files) request.arguments.push_back(file.string());
        request.timeout = std::chrono::seconds(240);
        const util::ProcessResult result = util::run_process(request);
        EXPECT_TRUE(result.started) << result.error;
        EXPECT_EQ(result.exit_code, 0) << result.standard_output << result.standard_error;

        std::vector<std::string> texts;
        for (const fs::path& file : files) {
            const fs::path csv = out / file.filename().replace_extension(".csv");
            EXPECT_TRUE(fs::exists(csv)) << csv << "\n"
                                         << result.standard_output << result.standard_error;
            texts.push_back(fs::exists(csv) ? read_text_file(csv) : std::string());
        }
        return texts;
    }

    TempDir temp_;
    std::optional<fs::path> soffice_;
};

TEST_F(ExportsInLibreOffice, OpensTheOdsAndXlsCellsAsWritten) {
    const std::string long_text = repeated("Prüfung – ", 30);  // 300 characters
    const std::vector<std::string> columns = {"name", "hinweis", "dauer"};
    const std::vector<Json> rows = {
        Json{{"name", "Größe; Übersicht"}, {"hinweis", "von 7–9 Uhr …"}, {"dauer", 300.0}},
        Json{{"name", "日本 ✓"}, {"hinweis", long_text}, {"dauer", nullptr}},
        Json{{"dauer", 12}, {"name", "er sagte \"ja\", dann nein"}, {"hinweis", "a & b <c>"}},
        Json{{"name", "Zeile 1\nZeile 2"}, {"hinweis", true}},
    };
    const fs::path data = temp_ / "website" / "data";
    ASSERT_TRUE(report::write_exports(data, "aufgaben", rows, columns));

    // Both spreadsheet files of the set, under names that do not collide
    // as CSV files.
    const fs::path ods = temp_ / "aufgaben_ods.ods";
    const fs::path xls = temp_ / "aufgaben_xls.xls";
    fs::copy_file(data / "aufgaben.ods", ods);
    fs::copy_file(data / "aufgaben.xls", xls);
    const std::vector<std::string> csv = convert_to_csv({ods, xls});

    const Table header = {{"name", "hinweis", "dauer"}};
    Table ods_expected = header;
    ods_expected.push_back({"Größe; Übersicht", "von 7–9 Uhr …", "300.0"});
    ods_expected.push_back({"日本 ✓", long_text, ""});
    ods_expected.push_back({"er sagte \"ja\", dann nein", "a & b <c>", "12"});
    ods_expected.push_back({"Zeile 1\nZeile 2", "True", ""});
    EXPECT_EQ(parse_csv(csv[0]), ods_expected);

    // BIFF2 holds Windows-1252 only, and at most 255 bytes per cell: the
    // first 255 characters here, "Prüfung – " being all single bytes there.
    Table xls_expected = header;
    xls_expected.push_back({"Größe; Übersicht", "von 7–9 Uhr …", "300.0"});
    xls_expected.push_back({"?? ?", repeated("Prüfung – ", 25) + "Prüfu", ""});
    xls_expected.push_back({"er sagte \"ja\", dann nein", "a & b <c>", "12"});
    xls_expected.push_back({"Zeile 1\nZeile 2", "True", ""});
    EXPECT_EQ(parse_csv(csv[1]), xls_expected);
}

TEST_F(ExportsInLibreOffice, OpensALargeTableWrittenInPiecesOnSeveralThreads) {
    // content.xml of this table is many pieces, each deflated on a thread of
    // its own; LibreOffice must read them as one stream, every cell intact.
    const std::vector<std::string> columns = {"name", "hinweis", "dauer"};
    std::vector<Json> rows;
    Table expected = {columns};
    for (int i = 0; i < 20000; ++i) {
        const std::string name = "Aufgabe Größe " + std::to_string(i);
        const std::string note = i % 97 == 0 ? "a & b <c> \"" + std::to_string(i) + "\"" : "";
        rows.push_back(Json{{"name", name}, {"hinweis", note}, {"dauer", i / 4.0}});
        expected.push_back({name, note, util::format_float(i / 4.0)});
    }
    const fs::path data = temp_ / "website" / "data";
    ASSERT_TRUE(report::run_export_jobs(report::export_jobs(data, "verlauf", rows, columns), 8).ok());

    const fs::path ods = temp_ / "verlauf_ods.ods";
    const fs::path xls = temp_ / "verlauf_xls.xls";
    fs::copy_file(data / "verlauf.ods", ods);
    fs::copy_file(data / "verlauf.xls", xls);
    const std::vector<std::string> csv = convert_to_csv({ods, xls});
    EXPECT_TRUE(parse_csv(csv[0]) == expected) << "ODS";
    // The same texts in Windows-1252.
    EXPECT_TRUE(parse_csv(csv[1]) == expected) << "XLS";
}

}  // namespace
}  // namespace planwarte
