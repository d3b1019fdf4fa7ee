// Which saved analysis changes the shown report lacks: real settings files
// and a real record in a temporary data folder, compared as the server does
// for every page that asks.

#include "planwarte/report/pending_changes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "planwarte/analysis/settings_files.hpp"
#include "planwarte/util/json_style.hpp"
#include "support/test_support.hpp"

namespace planwarte::report {
namespace {

namespace fs = std::filesystem;
using test_support::read_text_file;
using test_support::TempDir;
using test_support::write_text_file;
using util::Json;

// One task per settings file, each a different one, so an expected result shows which file a task
// came from. In these raw strings the two backslashes reach the JSON parser as they stand and
// decode to one; dump() escapes it again, which is why the expected texts also carry two.
const char* const OVERRIDES = R"({"version": 1, "tasks": {
  "windows:\\Sicherung": {"values": {"mean_seconds": 600}, "manual_fields": ["mean_seconds"]}}})";
const char* const EXCLUSIONS = R"({"version": 1, "tasks": {"zcron:Abgleich": true}})";
const char* const RULES = R"({"version": 1, "tasks": {"windows:\\Bericht": {
  "priority": 3, "earliest": "", "latest": "", "quiet_from": "", "quiet_to": "",
  "max_shift_minutes": 120, "fixed": true}}})";

// Each test starts with the three files saved and already scanned, so record and settings agree. A
// test then rewrites settings without calling scan() to make something pending, or alters the
// record itself.
class PendingChangesTest : public ::testing::Test {
protected:
    PendingChangesTest() {
        write_settings(OVERRIDES, EXCLUSIONS, RULES);
        scan();
    }

    fs::path data_dir() const { return temp_ / "daten"; }
    fs::path website() const { return data_dir() / "website"; }
    // The record lies in the website's data folder, apart from the settings files, so a test can
    // drop or damage it without touching a saved setting.
    fs::path record() const { return website() / "data" / std::string(APPLIED_SETTINGS_FILE); }

    // Replaces all three files at once. The texts go in unchecked, so a case can pass any form of
    // JSON.
    void write_settings(const char* overrides, const char* exclusions, const char* rules) {
        write_text_file(data_dir() / "duration-overrides.json", overrides);
        write_text_file(data_dir() / "conflict-exclusions.json", exclusions);
        write_text_file(data_dir() / "optimization-rules.json", rules);
    }

    // What a scan leaves: the record of the settings it loaded.
    void scan() {
        // Goes through the loaders, so the record holds the settings as loaded and not the raw
        // text of the files.
        const Json record_json = applied_settings_record(
            analysis::load_duration_overrides(data_dir() / "duration-overrides.json"),
            analysis::load_conflict_exclusions(data_dir() / "conflict-exclusions.json"),
            analysis::load_optimization_rules(data_dir() / "optimization-rules.json"));
        write_text_file(record(), util::to_json_file_text(record_json));
    }

    Json pending() const { return pending_analysis_changes(data_dir(), website()); }

    TempDir temp_;
};

TEST_F(PendingChangesTest, NothingIsPendingRightAfterAScan) {
    // Compares the whole answer as text, which also pins the order of its keys and the flag that a
    // usable record was found.
    EXPECT_EQ(pending().dump(), R"({"tasks":{},"record":true})");
}

TEST_F(PendingChangesTest, EverySavedChangeIsPendingUntilTheNextScan) {
    const struct {
        const char* name;
        const char* overrides;
        const char* exclusions;
        const char* rules;
        const char* expected;
    } cases[] = {
        {"an override changed", R"({"version": 1, "tasks": {"windows:\\Sicherung":
            {"values": {"mean_seconds": 900}, "manual_fields": ["mean_seconds"]}}})",
         EXCLUSIONS, RULES, R"({"windows:\\Sicherung":["duration-overrides"]})"},
        {"an exclusion added", OVERRIDES,
         R"({"version": 1, "tasks": {"zcron:Abgleich": true, "windows:\\Neu": true}})", RULES,
         R"({"windows:\\Neu":["conflict-exclusions"]})"},
        {"a rule reset", OVERRIDES, EXCLUSIONS, R"({"version": 1, "tasks": {}})",
         R"({"windows:\\Bericht":["optimization-rules"]})"},
        {"one task, two kinds, removed and added",
         R"({"version": 1, "tasks": {}})",
         R"({"version": 1, "tasks": {"zcron:Abgleich": true, "windows:\\Sicherung": true}})", RULES,
         R"({"windows:\\Sicherung":["duration-overrides","conflict-exclusions"]})"},
        {"the file's form differs, not its content",
         R"({"tasks": {"windows:\\Sicherung": {"manual_fields": ["mean_seconds"], "values": {"mean_seconds": 600}}}, "version": 1})",
         R"({"version": 1, "tasks": {"zcron:Abgleich": 1}})", RULES, "{}"},
    };
    for (const auto& c : cases) {
        // Back to the common baseline, because the previous round ended with a scan of its own
        // settings. Without this, the override of 900 from the first case would still be in the
        // record and "windows:\\Sicherung" would turn up as pending in the second.
        write_settings(OVERRIDES, EXCLUSIONS, RULES);
        scan();
        write_settings(c.overrides, c.exclusions, c.rules);
        EXPECT_EQ(pending()["tasks"].dump(), c.expected) << c.name;
        // The next scan applies it, and it is no longer pending.
        scan();
        EXPECT_EQ(pending()["tasks"].dump(), "{}") << c.name;
    }
}

// The exclusions list "b" before "a", so sorting by name would fail here. "zcron:Abgleich" stands
// between them unchanged and is left out. "windows:\\Sicherung" exists only in the record by now,
// so it comes last, although its kind, the overrides, is reported first elsewhere.
TEST_F(PendingChangesTest, TasksKeepTheOrderOfTheFilesThenRemovedOnes) {
    write_settings(R"({"version": 1, "tasks": {}})",
                   R"({"version": 1, "tasks": {"b": true, "zcron:Abgleich": true, "a": true}})",
                   R"({"version": 1, "tasks": {"windows:\\Bericht": {
                     "priority": 1, "earliest": "", "latest": "", "quiet_from": "",
                     "quiet_to": "", "max_shift_minutes": 120, "fixed": true}}})");
    EXPECT_EQ(pending()["tasks"].dump(),
              R"({"b":["conflict-exclusions"],"a":["conflict-exclusions"],)"
              R"("windows:\\Bericht":["optimization-rules"],)"
              R"("windows:\\Sicherung":["duration-overrides"]})");
}

TEST_F(PendingChangesTest, WithoutAUsableRecordEverySavedEntryCountsAsPending) {
    // Without a record to compare with, the tasks follow the kinds: overrides, exclusions, rules.
    const std::string every =
        R"({"windows:\\Sicherung":["duration-overrides"],"zcron:Abgleich":["conflict-exclusions"],)"
        R"("windows:\\Bericht":["optimization-rules"]})";
    const struct {
        const char* name;
        const char* text;  // nullptr: no record at all (a report of an older version)
    } cases[] = {
        {"missing", nullptr},
        {"not JSON", "{\"version\": 1, \"duration-overrides\": "},
        {"not UTF-8", "{\"version\": 1, \"x\": \"\xff\"}"},
        {"a list", "[]"},
        {"a kind missing", R"({"version": 1, "duration-overrides": {"tasks": {}},
                              "conflict-exclusions": {"tasks": {}}})"},
        {"a kind not an object", R"({"version": 1, "duration-overrides": {"tasks": {}},
            "conflict-exclusions": {"tasks": {}}, "optimization-rules": []})"},
    };
    for (const auto& c : cases) {
        // Clears what the previous case wrote, and the fixture's own record in the first round.
        // Removing a file that is already gone is no error for fs::remove.
        fs::remove(record());
        if (c.text != nullptr) {
            write_text_file(record(), c.text);
        }
        const Json answer = pending();
        EXPECT_EQ(answer["tasks"].dump(), every) << c.name;
        // The flag tells "nothing to compare with" from real changes. In the last two cases the
        // kinds that are present have empty tasks, so the task list would look the same if they
        // were used; only the flag shows that the record as a whole is refused.
        EXPECT_EQ(answer["record"], false) << c.name;
    }
}

TEST_F(PendingChangesTest, ADamagedSettingsFileCountsAsWhatTheNextScanUses) {
    // The next scan keeps the damaged file aside and applies no exclusions.
    write_text_file(data_dir() / "conflict-exclusions.json", "{\"version\": 1, \"tasks\": ");
    // The record still holds the exclusion while the cut-off file yields none, so the task counts
    // as removed. The other two kinds are compared as usual.
    EXPECT_EQ(pending()["tasks"].dump(), R"({"zcron:Abgleich":["conflict-exclusions"]})");
}

TEST_F(PendingChangesTest, FileTimesPlayNoPart) {
    // The clock was set back after the save, or the record was touched later:
    // only the contents decide.
    write_text_file(data_dir() / "conflict-exclusions.json", R"({"version": 1, "tasks": {}})");
    const auto now = fs::file_time_type::clock::now();
    // By file times the record is now 401 days newer than the saved change, so a comparison of
    // times would report nothing.
    fs::last_write_time(data_dir() / "conflict-exclusions.json", now - std::chrono::hours(24 * 400));
    fs::last_write_time(record(), now + std::chrono::hours(24));
    EXPECT_EQ(pending()["tasks"].dump(), R"({"zcron:Abgleich":["conflict-exclusions"]})");
}

// Needs no folder, since the record is built from documents in memory. The first argument has a
// task and the others are empty envelopes, so a swap of the first with another would show in the
// text.
TEST(PendingChangesRecord, HoldsTheThreeDocumentsByKind) {
    const Json record = applied_settings_record(Json::parse(R"({"version": 1, "tasks": {"a": {}}})"),
                                                analysis::default_envelope(),
                                                analysis::default_envelope());
    EXPECT_EQ(record.dump(),
              R"({"version":1,"duration-overrides":{"version":1,"tasks":{"a":{}}},)"
              R"("conflict-exclusions":{"version":1,"tasks":{}},)"
              R"("optimization-rules":{"version":1,"tasks":{}}})");
}

}  // namespace
}  // namespace planwarte::report
