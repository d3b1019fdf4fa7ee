/*
 * Checks how overlapping runs are counted per row and gathered into conflict windows. Tests write
 * runs as short brace lists, rows_of turns them into report rows, and build_conflict_windows and
 * annotate_concurrency work on these. The scenario test condenses windows and rows to lines of
 * text and asks for the windows first, because annotate_concurrency then writes its figures into
 * the same rows. Further tests cover what the condensed text leaves out: field order, distinct and
 * sorted lists, lists cut to a byte limit, and the intervals handed back to the caller.
 */
#include "planwarte/analysis/concurrency.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace planwarte::analysis {
namespace {

using util::Json;

// Ends in T so that a clock time can follow directly. The text is 11 characters long, and clock_of
// cuts off exactly that many.
const char* const DAY = "2026-03-02T";
const char* const WINDOWS = "Windows-Aufgabenplanung";

// One run row as the report builder writes it. `start` and `end` are clock
// times of DAY unless they hold a whole date-time (or are empty).
struct Run {
    // The scenarios fill the members by position, as in {"Alpha", "10:00:00", 3600, true}, so a
    // member added in the middle would change the meaning of the existing lists.
    const char* name;
    const char* start;
    Json duration;  // the duration field, any JSON value
    // Held as JSON rather than bool so that scenarios can pass texts and numbers. "Ja" and 1.0
    // take a run out; "Nein", 0 and also the lower-case "ja" leave it in.
    Json excluded = false;
    const char* end = "";
    const char* source = WINDOWS;
    // Null and "" differ: null derives the id from the name, "" gives the row an empty id.
    const char* task_id = nullptr;  // "\<name>" when absent
};

// A text of up to eight characters gets the day in front, so "10:00:00" becomes
// "2026-03-02T10:00:00". The length is the sole test: "gestern" with its seven characters turns
// into "2026-03-02Tgestern", which is still no date-time. Longer texts pass unchanged.
std::string when(const char* text) {
    const std::string value = text;
    if (value.empty() || value.size() > 8) {
        return value;
    }
    return DAY + value;
}

// The name of the duration field is a parameter because the functions under test are told which
// field to read; a row carries just the one named here.
std::vector<Json> rows_of(const std::vector<Run>& runs, const char* duration_field) {
    std::vector<Json> rows;
    for (const Run& run : runs) {
        Json row = Json::object();
        row["task_id"] = run.task_id ? std::string(run.task_id) : std::string("\\") + run.name;
        row["source"] = run.source;
        row["task_name"] = run.name;
        row["start"] = when(run.start);
        row["end"] = when(run.end);
        row[duration_field] = run.duration;
        row["conflict_excluded"] = run.excluded;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The time of day alone for a date-time of DAY, any other text as it is.
std::string clock_of(const Json& text) {
    const std::string value = text.get<std::string>();
    // rfind with position 0 tests the beginning of the text alone. Times on another day keep their
    // date, so "2026-03-03T00:05:00" stays whole in the expected texts of the midnight scenario.
    return value.rfind(DAY, 0) == 0 ? value.substr(11) : value;
}

// "count at tasks", or "-" when all three are empty.
std::string concurrency_of(const Json& row) {
    // at() throws when a field is absent, so a row that was never annotated fails the test instead
    // of passing as "-".
    const Json& count = row.at("concurrency_count");
    const Json& at = row.at("concurrency_at");
    const std::string tasks = row.at("concurrency_tasks").get<std::string>();
    // A cleared row holds empty texts in the three fields, the count included. A number does not
    // equal "", so a count of 0 would show up in the text rather than as "-".
    if (count == "" && at == "" && tasks.empty()) {
        return "-";
    }
    return util::value_text(count) + " " + clock_of(at) + " " + tasks;
}

// "start-end peak N at T, R runs, S s: peak tasks"
std::string window_of(const Json& window) {
    // area, sources, tasks and task_items do not appear in this text; the ConflictWindows tests
    // further down check them.
    return clock_of(window.at("start")) + "-" + clock_of(window.at("end")) + " peak " +
           util::value_text(window.at("peak_count")) + " at " + clock_of(window.at("peak_at")) +
           ", " + util::value_text(window.at("run_count")) + " runs, " +
           util::value_text(window.at("duration_seconds")) +
           " s: " + window.at("peak_tasks").get<std::string>();
}

struct Scenario {
    const char* name;
    std::vector<Run> runs;
    // Also selects the duration field in the test body: duration_seconds with the fallback,
    // p90_duration_seconds without it.
    bool fallback_to_end;
    std::vector<std::string> concurrency;  // per row, see concurrency_of
    std::vector<std::string> windows;      // see window_of
};

// GoogleTest finds this overload through the namespace of the argument and uses it to show the
// parameter; without it a scenario would be printed as raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class ConcurrencyScenario : public testing::TestWithParam<Scenario> {};

TEST_P(ConcurrencyScenario, AnnotatesRowsAndBuildsWindows) {
    const Scenario& scenario = GetParam();
    const char* field = scenario.fallback_to_end ? "duration_seconds" : "p90_duration_seconds";
    std::vector<Json> rows = rows_of(scenario.runs, field);
    // The copy shows that building windows leaves the rows as they were. It has to be compared
    // before annotate_concurrency runs, which does change them.
    const std::vector<Json> untouched = rows;

    const std::vector<Json> windows =
        build_conflict_windows(rows, field, "Zukunft", scenario.fallback_to_end);
    std::vector<std::string> window_texts;
    for (const Json& window : windows) {
        window_texts.push_back(window_of(window));
    }
    EXPECT_EQ(window_texts, scenario.windows);
    EXPECT_EQ(rows, untouched);

    annotate_concurrency(rows, field, scenario.fallback_to_end);
    std::vector<std::string> row_texts;
    for (const Json& row : rows) {
        row_texts.push_back(concurrency_of(row));
    }
    EXPECT_EQ(row_texts, scenario.concurrency);
}

// A run no longer counts at its end: Alpha stops at 10:30 as Beta starts, so neither sees the
// other. In the gap scenario A runs from 10:00 to 10:25, B until 10:10 and C from 10:20. Between
// 10:10 and 10:20 A is alone, which closes the first window after 600 s; the second lasts from
// 10:20 until A ends, 300 s. A row reports the highest load during its own run, so B in the
// higher-peak scenario keeps 2 while A reaches 3.
INSTANTIATE_TEST_SUITE_P(
    Schedules, ConcurrencyScenario,
    testing::Values(
        Scenario{"touching_runs_do_not_overlap",
                 {{"Alpha", "10:00:00", 1800}, {"Beta", "10:30:00", 1800.0}},
                 false,
                 {"1 10:00:00 Alpha", "1 10:30:00 Beta"},
                 {}},
        Scenario{"a_gap_with_one_run_splits_two_windows",
                 {{"A", "10:00:00", 1500}, {"B", "10:00:00", 600}, {"C", "10:20:00", 600}},
                 false,
                 {"2 10:00:00 A; B", "2 10:00:00 A; B", "2 10:20:00 A; C"},
                 {"10:00:00-10:10:00 peak 2 at 10:00:00, 2 runs, 600 s: A; B",
                  "10:20:00-10:25:00 peak 2 at 10:20:00, 2 runs, 300 s: A; C"}},
        Scenario{"excluded_runs_take_no_part",
                 {{"Alpha", "10:00:00", 3600, true},
                  {"Beta", "10:00:00", 3600, "Ja"},
                  {"Gamma", "10:00:00", 3600, 1.0},
                  {"Delta", "10:10:00", 600, "Nein"},
                  {"Epsilon", "10:30:00", 600, "ja"},
                  {"Zeta", "10:35:00", 600, 0}},
                 false,
                 {"-", "-", "-", "1 10:10:00 Delta", "2 10:35:00 Epsilon; Zeta",
                  "2 10:35:00 Epsilon; Zeta"},
                 {"10:35:00-10:40:00 peak 2 at 10:35:00, 2 runs, 300 s: Epsilon; Zeta"}},
        Scenario{"past_runs_fall_back_to_end_minus_start",
                 {{"Lang", "10:00:00", "", false, "11:00:00"},
                  {"Kurz", "10:30:00", nullptr, false, "10:31:30"},
                  {"Rückwärts", "10:40:00", "", false, "10:20:00"},
                  {"Gleich", "10:40:00", "", false, "10:40:00"},
                  {"Ohne Ende", "10:40:00", ""},
                  {"Kaputtes Ende", "10:40:00", "", false, "gestern"},
                  {"Gemessen", "10:50:00", "20", false, "12:00:00"}},
                 true,
                 {"2 10:30:00 Lang; Kurz", "2 10:30:00 Lang; Kurz", "-", "-", "-", "-",
                  "2 10:50:00 Lang; Gemessen"},
                 {"10:30:00-10:31:30 peak 2 at 10:30:00, 2 runs, 90 s: Lang; Kurz",
                  "10:50:00-10:50:20 peak 2 at 10:50:00, 2 runs, 20 s: Lang; Gemessen"}},
        Scenario{"without_fallback_an_end_is_ignored",
                 {{"Lang", "10:00:00", "", false, "11:00:00"},
                  {"Kurz", "10:30:00", 60, false, "10:31:30"}},
                 false,
                 {"-", "1 10:30:00 Kurz"},
                 {}},
        Scenario{"durations_that_are_no_positive_number_count_as_missing",
                 {{"Referenz", "10:00:00", 3600},
                  {"Null", "10:10:00", 0},
                  {"Negativ", "10:10:00", -5},
                  {"Leer", "10:10:00", ""},
                  {"Nichts", "10:10:00", nullptr},
                  {"Text", "10:10:00", "abc"},
                  {"Unendlich", "10:10:00", "inf"},
                  {"NaN", "10:10:00", "nan"},
                  {"Winzig", "10:10:00", 1e-7},
                  {"Liste", "10:10:00", Json::array({60})},
                  {"Zahltext", "10:20:00", " 60 "},
                  {"Wahr", "10:30:00", true}},
                 false,
                 {"2 10:20:00 Referenz; Zahltext", "-", "-", "-", "-", "-", "-", "-", "-", "-",
                  "2 10:20:00 Referenz; Zahltext", "2 10:30:00 Referenz; Wahr"},
                 {"10:20:00-10:21:00 peak 2 at 10:20:00, 2 runs, 60 s: Referenz; Zahltext",
                  "10:30:00-10:30:01 peak 2 at 10:30:00, 2 runs, 1 s: Referenz; Wahr"}},
        Scenario{"starts_that_are_no_iso_date_time_count_as_absent",
                 {{"Referenz", "10:00:00", 3600},
                  {"Leer", "", 600},
                  {"Leerzeichen", "2026-03-02 10:10:00", 600},
                  {"Ohne Sekunden", "2026-03-02T10:10", 600},
                  {"Deutsch", "02.03.2026 10:10:00", 600},
                  {"Unmöglich", "2026-02-30T10:10:00", 600}},
                 false,
                 {"1 10:00:00 Referenz", "-", "-", "-", "-", "-"},
                 {}},
        Scenario{"equal_names_are_listed_once_per_run",
                 {{"Backup", "10:00:00", 600, false, "", WINDOWS, "\\Backup"},
                  {"Backup", "10:05:00", 600, false, "", "Z-Cron", "zcron-1"}},
                 false,
                 {"2 10:05:00 Backup; Backup", "2 10:05:00 Backup; Backup"},
                 {"10:05:00-10:10:00 peak 2 at 10:05:00, 2 runs, 300 s: Backup; Backup"}},
        Scenario{"the_first_moment_of_the_peak_wins",
                 {{"A", "10:00:00", 3600},
                  {"B", "10:00:00", 3600},
                  {"C", "10:05:00", 300},
                  {"D", "10:20:00", 600}},
                 false,
                 {"3 10:05:00 A; B; C", "3 10:05:00 A; B; C", "3 10:05:00 A; B; C",
                  "3 10:20:00 A; B; D"},
                 {"10:00:00-11:00:00 peak 3 at 10:05:00, 4 runs, 3600 s: A; B; C"}},
        Scenario{
            "a_higher_peak_later_replaces_the_first",
            {{"A", "10:00:00", 3600},
             {"B", "10:10:00", 600},
             {"C", "10:30:00", 600},
             {"D", "10:30:00", 300}},
            false,
            {"3 10:30:00 A; C; D", "2 10:10:00 A; B", "3 10:30:00 A; C; D", "3 10:30:00 A; C; D"},
            {"10:10:00-10:20:00 peak 2 at 10:10:00, 2 runs, 600 s: A; B",
             "10:30:00-10:40:00 peak 3 at 10:30:00, 3 runs, 600 s: A; C; D"}},
        Scenario{
            "active_runs_are_listed_by_start_source_and_name",
            {{"beta", "10:00:00", 600, false, "", "Z-Cron"},
             {"Alpha", "10:00:00", 600, false, "", "z-cron"},
             {"Gamma", "10:00:00", 600, false, "", "SyncBackFree"},
             {"Aardvark", "10:05:00", 600, false, "", "SyncBackFree"}},
            false,
            {"4 10:05:00 Gamma; Alpha; beta; Aardvark", "4 10:05:00 Gamma; Alpha; beta; Aardvark",
             "4 10:05:00 Gamma; Alpha; beta; Aardvark", "4 10:05:00 Gamma; Alpha; beta; Aardvark"},
            {"10:00:00-10:10:00 peak 4 at 10:05:00, 4 runs, 600 s: beta; Alpha; Gamma; "
             "Aardvark"}},
        Scenario{
            "runs_across_midnight_and_fractions_of_seconds",
            {{"Nacht", "23:50:00", 1200},
             {"Früh", "2026-03-03T00:05:00", 60},
             {"Halb", "2026-03-03T00:05:59.750000", 0.5}},
            false,
            {"3 2026-03-03T00:05:59 Nacht; Früh; Halb", "3 2026-03-03T00:05:59 Nacht; Früh; Halb",
             "3 2026-03-03T00:05:59 Nacht; Früh; Halb"},
            {"2026-03-03T00:05:00-2026-03-03T00:06:00 peak 3 at 2026-03-03T00:05:59, 3 runs, "
             "60 s: Nacht; Früh; Halb"}}),
    [](const testing::TestParamInfo<Scenario>& param_info) {
        // The name becomes part of the test name, where GoogleTest accepts no spaces or dashes and
        // wants no duplicates; hence the underscores in the scenario names.
        return std::string(param_info.param.name);
    });

TEST(ConflictWindows, AlphaBetaGammaGivesOneFullWindowRow) {
    // Listed out of time order: peak_tasks follow the rows, the other lists
    // their own order.
    const std::vector<Json> rows = rows_of(
        {{"Gamma", "10:40:00", 600}, {"Beta", "10:30:00", 900}, {"Alpha", "10:00:00", 3600}},
        "p90_duration_seconds");
    const std::vector<Json> windows =
        build_conflict_windows(rows, "p90_duration_seconds", "Zukunft");
    ASSERT_EQ(windows.size(), 1U);
    // The dumped text pins the order of the keys and the kind of the numbers as well, 1200 and not
    // 1200.0.
    EXPECT_EQ(windows[0].dump(),
              R"({"area":"Zukunft","peak_count":3,"duration_seconds":1200,)"
              R"("start":"2026-03-02T10:30:00","end":"2026-03-02T10:50:00",)"
              R"("peak_at":"2026-03-02T10:40:00","run_count":3,)"
              R"("sources":"Windows-Aufgabenplanung","tasks":"Alpha; Beta; Gamma",)"
              R"("peak_tasks":"Gamma; Beta; Alpha","task_items":[)"
              R"({"task_id":"\\Alpha","task_name":"Alpha","source":"Windows-Aufgabenplanung"},)"
              R"({"task_id":"\\Beta","task_name":"Beta","source":"Windows-Aufgabenplanung"},)"
              R"({"task_id":"\\Gamma","task_name":"Gamma","source":"Windows-Aufgabenplanung"}]})");

    // The names in a row are ordered by start, so they read Alpha, Beta, Gamma, while peak_tasks
    // above kept the row order Gamma, Beta, Alpha. The three runs share the moment 10:40, so the
    // rows report the same peak.
    std::vector<Json> annotated = rows;
    annotate_concurrency(annotated, "p90_duration_seconds");
    for (const Json& row : annotated) {
        EXPECT_EQ(row["concurrency_count"], 3);
        EXPECT_EQ(row["concurrency_at"], "2026-03-02T10:40:00");
        EXPECT_EQ(row["concurrency_tasks"], "Alpha; Beta; Gamma");
    }
}

TEST(ConflictWindows, ListsTextsDistinctAndSortedWithPlaceholdersForMissingOnes) {
    // Six runs last from 10:00 to 10:10 and the second Archiv run joins from 10:05 to 10:06, so
    // the peak of 7 falls at 10:05. The names differ in case, or in ß against SS, to show what
    // counts as equal; the run with empty name, source and id checks the placeholders.
    const std::vector<Json> rows = rows_of(
        {
            {"Backup", "10:00:00", 600, false, "", "Z-Cron", "\\b"},
            {"backup", "10:00:00", 600, false, "", "z-cron", "\\a"},
            {"Archiv", "10:00:00", 600, false, "", "SyncBackFree", "\\c"},
            {"", "10:00:00", 600, false, "", "", ""},
            {"Straße", "10:00:00", 600, false, "", WINDOWS, "\\1"},
            {"STRASSE", "10:00:00", 600, false, "", WINDOWS, "\\2"},
            {"Archiv", "10:05:00", 60, false, "", "SyncBackFree", "\\c"},
        },
        "p90_duration_seconds");
    const std::vector<Json> windows =
        build_conflict_windows(rows, "p90_duration_seconds", "Vergangenheit");
    ASSERT_EQ(windows.size(), 1U);
    const Json& window = windows[0];
    EXPECT_EQ(window["area"], "Vergangenheit");
    EXPECT_EQ(window["run_count"], 7);
    EXPECT_EQ(window["peak_count"], 7);
    EXPECT_EQ(window["peak_at"], "2026-03-02T10:05:00");
    EXPECT_EQ(window["sources"],
              "SyncBackFree; Unbekannt; Windows-Aufgabenplanung; Z-Cron; z-cron");
    // Equal texts merge, so the two Archiv runs give one entry, but texts that differ only in case
    // stay apart. Case plays no part in the main order: backup stands before STRASSE. It decides
    // only between texts that are otherwise equal.
    EXPECT_EQ(window["tasks"], "Archiv; Backup; backup; STRASSE; Straße; Unbekannte Aufgabe");
    // One entry per run in row order, hence seven entries with Archiv twice.
    EXPECT_EQ(window["peak_tasks"],
              "Backup; backup; Archiv; Unbekannte Aufgabe; Straße; STRASSE; Archiv");
    // The seven runs yield six items because both Archiv runs share id, name and source. An empty
    // id stays empty while name and source get placeholders. Where sources and names agree but for
    // case, the id decides: \a goes before \b, although tasks lists Backup before backup.
    EXPECT_EQ(window["task_items"].dump(),
              R"([{"task_id":"\\c","task_name":"Archiv","source":"SyncBackFree"},)"
              R"({"task_id":"","task_name":"Unbekannte Aufgabe","source":"Unbekannt"},)"
              R"({"task_id":"\\1","task_name":"Straße","source":"Windows-Aufgabenplanung"},)"
              R"({"task_id":"\\2","task_name":"STRASSE","source":"Windows-Aufgabenplanung"},)"
              R"({"task_id":"\\a","task_name":"backup","source":"z-cron"},)"
              R"({"task_id":"\\b","task_name":"Backup","source":"Z-Cron"}])");
}

TEST(AnnotateConcurrency, ClearsEarlierFiguresAndLeavesNonObjectsAlone) {
    std::vector<Json> rows =
        rows_of({{"A", "10:00:00", 600}, {"B", "10:05:00", 600}}, "p90_duration_seconds");
    // B overlaps A from 10:05 to 10:10 and carries figures from an earlier pass. Once excluded it
    // must lose them, and it must not raise the count of A above 1.
    rows[1]["conflict_excluded"] = true;
    rows[1]["concurrency_count"] = 2;
    rows[1]["concurrency_at"] = "2026-03-02T10:05:00";
    rows[1]["concurrency_tasks"] = "A; B";
    // Indexing null by a name would turn it into an object, and indexing a text would throw, so
    // both entries have to be passed over.
    rows.emplace_back(nullptr);
    rows.emplace_back("kein Objekt");
    annotate_concurrency(rows, "p90_duration_seconds");
    EXPECT_EQ(concurrency_of(rows[0]), "1 10:00:00 A");
    EXPECT_EQ(concurrency_of(rows[1]), "-");
    EXPECT_EQ(rows[2], nullptr);
    EXPECT_EQ(rows[3], "kein Objekt");
}

TEST(AnnotateConcurrency, HandlesNoRowsAndRowsWithoutDurations) {
    std::vector<Json> none;
    annotate_concurrency(none, "p90_duration_seconds");
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(build_conflict_windows(none, "p90_duration_seconds", "Zukunft").empty());

    // An object without fields has neither start nor duration, yet it gets the three fields as
    // empty texts and in this order, so the rows keep one shape.
    std::vector<Json> rows = {Json::object()};
    annotate_concurrency(rows, "p90_duration_seconds", true);
    EXPECT_EQ(rows[0].dump(),
              R"({"concurrency_count":"","concurrency_at":"","concurrency_tasks":""})");
}

TEST(ConflictWindows, ADurationBeyondTheCalendarCountsAsMissing) {
    // 1e12 s are about 31,700 years. With the fallback on, Ewig ends at its end field instead,
    // 10:30, and overlaps Kurz from 10:10 to 10:20.
    std::vector<Json> rows = rows_of({{"Ewig", "10:00:00", 1e12, false, "10:30:00"},
                                      {"Kurz", "10:10:00", 600, false, "10:20:00"}},
                                     "duration_seconds");
    const auto windows = build_conflict_windows(rows, "duration_seconds", "Vergangenheit", true);
    ASSERT_EQ(windows.size(), 1U);
    EXPECT_EQ(window_of(windows[0]),
              "10:10:00-10:20:00 peak 2 at 10:10:00, 2 runs, 600 s: "
              "Ewig; Kurz");
    // Without an end there is nothing to fall back to: Ewig loses its interval, and Kurz alone
    // forms no window.
    rows[0]["end"] = "";
    EXPECT_TRUE(build_conflict_windows(rows, "duration_seconds", "Vergangenheit", true).empty());
}


// Names of `count` runs that all overlap; each name `length` bytes long.
std::vector<Json> crowded_rows(std::size_t count, std::size_t length) {
    std::vector<Json> rows;
    for (std::size_t i = 0; i < count; ++i) {
        // Counting from 10000 keeps the number five digits long for up to 90,000 runs, so "Lauf
        // 10000" takes 10 bytes and x fills the rest. length must be at least 10, or resize would
        // cut off digits and names would coincide.
        std::string name = "Lauf " + std::to_string(10000 + i);
        name.resize(length, 'x');
        Json row = Json::object();
        row["task_id"] = "\\" + name;
        row["source"] = WINDOWS;
        row["task_name"] = name;
        row["start"] = std::string(DAY) + "10:00:00";
        row["p90_duration_seconds"] = 600;
        row["conflict_excluded"] = false;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Splits a list cell at "; ".
std::vector<std::string> items_of(const std::string& list) {
    std::vector<std::string> items;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = list.find("; ", from);
        // Without a further "; " the rest of the text is the last item, so an empty list gives one
        // empty item and not zero items. The names from crowded_rows hold no "; " themselves.
        items.push_back(list.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) {
            return items;
        }
        from = at + 2;
    }
}

TEST(AnnotateConcurrency, CutsANameListThatASpreadsheetCellCannotHold) {
    struct Case {
        std::size_t runs;
        std::size_t name_bytes;
        bool cut;
    };
    // 2,000 names of 20 bytes need 43,998 bytes; 1,000 of 30 need 31,998.
    for (const Case& test : {Case{2000, 20, true}, Case{1000, 30, false}, Case{5000, 12, true}}) {
        SCOPED_TRACE(std::to_string(test.runs) + " runs");
        std::vector<Json> rows = crowded_rows(test.runs, test.name_bytes);
        annotate_concurrency(rows, "p90_duration_seconds");
        std::vector<Json> windows = build_conflict_windows(
            crowded_rows(test.runs, test.name_bytes), "p90_duration_seconds", "Zukunft");
        ASSERT_EQ(windows.size(), 1U);
        // The names are distinct and the runs overlap in full, so each of the three lists would
        // hold one name per run, and the same expectations fit them.
        for (const std::string& list :
             {rows.front()["concurrency_tasks"].get<std::string>(),
              windows[0]["tasks"].get<std::string>(), windows[0]["peak_tasks"].get<std::string>()}) {
            EXPECT_LE(list.size(), MAX_LIST_BYTES);
            const std::vector<std::string> items = items_of(list);
            if (!test.cut) {
                EXPECT_EQ(items.size(), test.runs);
                continue;
            }
            // Whole names, then the rest counted, and nothing lost between them.
            const std::string last = items.back();
            ASSERT_EQ(last.rfind("… und ", 0), 0U) << last;
            // The ellipsis takes three bytes in UTF-8, so the prefix is 8 bytes long and not 6;
            // taking the length from the text avoids the miscount.
            std::string count = last.substr(std::string("… und ").size());
            count = count.substr(0, count.find(' '));
            // A dot groups the thousands, as in 2.500, and stoul would stop at it and return 2.
            std::erase(count, '.');
            // Names shown plus names counted must give the number of runs. The last item is the
            // closing text itself, hence the minus 1.
            EXPECT_EQ(items.size() - 1 + std::stoul(count), test.runs);
            EXPECT_EQ(last.substr(last.size() - 8), " weitere");
            for (std::size_t i = 0; i + 1 < items.size(); ++i) {
                EXPECT_EQ(items[i].size(), test.name_bytes) << items[i];
            }
            // A list shorter by a name and its end text would have had room for one more.
            EXPECT_GT(list.size() + test.name_bytes + 2, MAX_LIST_BYTES - 30);
        }
        // The limit applies to the list alone: the count still states the whole number of runs
        // when names were cut.
        EXPECT_EQ(rows.front()["concurrency_count"], test.runs);
    }
}

TEST(AnnotateConcurrency, RowIntervalsListTheSameNamesAsTheRows) {
    // Runs that overlap in several groups, some excluded, one without a duration.
    std::vector<Json> rows = rows_of(
        {
            {"Delta", "10:00:00", 1800},
            {"alpha", "10:10:00", 300},
            {"Beta", "10:10:00", 900},
            {"Gamma", "10:20:00", 600, true},
            {"Epsilon", "10:25:00", 120.5},
            {"Zeta", "10:25:00", nullptr},
            {"Eta", "10:29:00", 60},
            {"Theta", "11:00:00", 60},
        },
        "p90_duration_seconds");
    // Gets one entry per row, in row order. Gamma is excluded and Zeta has no duration, so their
    // entries stay empty.
    std::vector<std::optional<RowInterval>> intervals;
    annotate_concurrency(rows, "p90_duration_seconds", false, &intervals);
    ASSERT_EQ(intervals.size(), rows.size());
    EXPECT_FALSE(intervals[3].has_value());
    EXPECT_FALSE(intervals[5].has_value());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (!intervals[r]) {
            EXPECT_EQ(rows[r]["concurrency_tasks"], "");
            continue;
        }
        std::vector<std::pair<std::uint32_t, std::string>> alongside;
        for (std::size_t o = 0; o < rows.size(); ++o) {
            // A run is active from its start up to but not including its end. At 10:25, when
            // Epsilon starts, Beta has just ended and Delta still runs, so Epsilon lists Delta and
            // itself. The loop does not skip the row it looks at, because a run's own name belongs
            // in its list.
            if (intervals[o] && intervals[o]->start <= intervals[r]->peak &&
                intervals[r]->peak < intervals[o]->end) {
                // listing carries the order of the names: sorting the pairs by it must reproduce
                // the text of the row. The name decides only between equal listings.
                alongside.emplace_back(intervals[o]->listing, rows[o]["task_name"]);
            }
        }
        std::sort(alongside.begin(), alongside.end());
        std::string names;
        for (const auto& [listing, name] : alongside) {
            names += (names.empty() ? "" : "; ") + name;
        }
        EXPECT_EQ(rows[r]["concurrency_tasks"], names) << rows[r]["task_name"];
        EXPECT_EQ(rows[r]["concurrency_count"], alongside.size());
    }
    // Epsilon's 120.5 s keep their half second.
    EXPECT_EQ(intervals[4]->end - intervals[4]->start, 120'500'000);
}

}  // namespace
}  // namespace planwarte::analysis
