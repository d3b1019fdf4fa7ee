/*
 * Checks that write_page_rows packs table rows into a column-wise JSON file from which the page
 * can get them back unchanged. The first test writes three uneven rows, reads the file, rebuilds
 * the rows with expanded and compares them with the input minus the list column. That column is
 * represented by the interval arrays under alongside instead. The second test makes the same round
 * trip with no rows at all.
 */
#include "planwarte/report/page_data.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace planwarte::report {
namespace {

using test_support::read_text_file;
using test_support::TempDir;
using util::Json;

// Rebuilds the rows from the compact form, as the page does.
std::vector<Json> expanded(const Json& doc) {
    // The row count is stored on its own, so it does not depend on there being a column. Starting
    // from empty objects keeps a row without members an object, not null.
    std::vector<Json> rows(doc["rows"].get<std::size_t>(), Json::object());
    for (const Json& column : doc["columns"]) {
        const std::string key = column["key"];
        if (column.contains("texts")) {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const long long id = column["texts"][i];
                // A negative id means this row lacks the member, which differs from holding an
                // empty text: that has an id of its own.
                if (id >= 0) {
                    rows[i][key] = doc["texts"][static_cast<std::size_t>(id)];
                }
            }
        } else {
            // A values column gives its member to every row, so a null here is a real value.
            for (std::size_t i = 0; i < rows.size(); ++i) {
                rows[i][key] = column["values"][i];
            }
        }
    }
    return rows;
}

TEST(PageRows, HoldEveryMemberButTheListAndEachTextOnce) {
    const std::vector<Json> rows = {
        Json{{"start", "2026-03-02T10:00:00"},
             {"task_name", "Sicherung"},
             {"duration_seconds", 300.5},
             {"conflict_excluded", false},
             {"concurrency_tasks", "Sicherung; Größe – Prüfung"},
             {"note", ""}},
        Json{{"start", "2026-03-02T10:01:00"},
             {"task_name", "Größe – Prüfung"},
             {"duration_seconds", ""},
             {"conflict_excluded", true},
             {"concurrency_tasks", ""},
             {"extra", "nur hier"}},
        Json{{"start", "2026-03-02T10:00:00"},
             {"task_name", "Sicherung"},
             {"duration_seconds", nullptr},
             {"conflict_excluded", false},
             {"concurrency_tasks", "Sicherung"},
             {"note", "Zeile 1\nZeile 2 \"zitiert\""}},
    };
    // The list names neither conflict_excluded nor extra, yet both must survive.
    const std::vector<std::string> columns = {"start", "task_name", "duration_seconds",
                                              "concurrency_tasks", "note", "unused"};
    const std::vector<std::optional<analysis::RowInterval>> intervals = {
        analysis::RowInterval{100, 400'500'000, 100, 1}, std::nullopt,
        analysis::RowInterval{100, 200, 150, 0}};
    TempDir dir;
    const auto path = dir.path() / "zeitplan.json";
    ASSERT_TRUE(write_page_rows(path, rows, columns, "concurrency_tasks", intervals).ok());

    const auto doc = util::parse_json(read_text_file(path));
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    const Json& page = doc.value();
    EXPECT_EQ(page["version"], 1);
    // Repeated texts are stored once.
    EXPECT_EQ(page["texts"].size(), 7U) << page["texts"].dump();

    std::vector<Json> expected = rows;
    for (Json& row : expected) {
        row.erase("concurrency_tasks");
    }
    // A column no row has comes last and is absent from every row.
    const std::vector<Json> rebuilt = expanded(page);
    ASSERT_EQ(rebuilt.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rebuilt[i], expected[i]) << i;
        EXPECT_EQ(rebuilt[i].dump(), expected[i].dump()) << "member order of row " << i;
    }

    // Each array has one entry per row; a row without an interval gets null, so the indexes stay
    // aligned.
    const Json& alongside = page["alongside"];
    EXPECT_EQ(alongside["key"], "concurrency_tasks");
    EXPECT_EQ(alongside["start"].dump(), "[100,null,100]");
    EXPECT_EQ(alongside["end"].dump(), "[400500000,null,200]");
    EXPECT_EQ(alongside["peak"].dump(), "[100,null,150]");
    EXPECT_EQ(alongside["listing"].dump(), "[1,null,0]");
}

TEST(PageRows, AnEmptyTableIsStillAReadableFile) {
    TempDir dir;
    const auto path = dir.path() / "verlauf.json";
    const std::vector<std::string> columns = {"start", "concurrency_tasks"};
    ASSERT_TRUE(write_page_rows(path, {}, columns, "concurrency_tasks", {}).ok());
    const auto doc = util::parse_json(read_text_file(path));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.value()["rows"], 0);
    EXPECT_TRUE(expanded(doc.value()).empty());
}

}  // namespace
}  // namespace planwarte::report
