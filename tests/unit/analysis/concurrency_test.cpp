/*
 * Checks how overlapping runs of scheduled tasks are found: the figures written into the rows, the
 * conflict windows built from a table, and the intervals and name lists handed back beside them.
 * Short Run records pass through rows_of to become JSON rows, the analysis works on those, and
 * small text helpers turn its results into one-line strings to compare. The later tests hold the
 * single call analyse_concurrency against annotate_concurrency and build_conflict_windows called
 * in turn, first on a small table of awkward rows, then on that table repeated over 1,200 days.
 * Annotating changes the rows it is given, so tests that need plain rows copy them or build them
 * anew.
 */
#include "planwarte/analysis/concurrency.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "planwarte/util/datetime.hpp"

namespace planwarte::analysis {
namespace {

using util::Json;

// Eleven characters with the T at the end, so a clock time can be appended directly. clock_of cuts
// the same eleven off by number, so a day text of another length needs a change there too.
const char* const DAY = "2026-03-02T";
const char* const WINDOWS = "Windows-Aufgabenplanung";

// One run row as the report builder writes it. `start` and `end` are clock
// times of DAY unless they hold a whole date-time (or are empty).
struct Run {
    const char* name;
    const char* start;
    // The scenarios pin what counts as a duration: 60.5, the text " 60 " and true (one second) do,
    // while 0, -5, "inf", "nan", 1e-7, null and a list count as missing.
    Json duration;  // the duration field, any JSON value
    // The values true, 1.0 and "Ja" take a run out of the analysis; "Nein", 0 and also the
    // lower-case "ja" leave it in, as the scenario excluded_runs_take_no_part expects.
    Json excluded = false;
    // Matters only when the analysis may fall back to the end and the duration is missing; a
    // usable duration wins over it.
    const char* end = "";
    const char* source = WINDOWS;
    // Null and "" differ: null makes rows_of derive an id from the name, while "" is kept as a
    // really empty id.
    const char* task_id = nullptr;  // "\<name>" when absent
};

// A clock time such as "10:00:00" has exactly 8 characters, so a longer text is taken for a whole
// date-time and stays as written. Shorter ones get the day in front whatever they say: "gestern"
// becomes "2026-03-02Tgestern", an end that cannot be read. An empty text stays empty and so
// stands for a missing time.
std::string when(const char* text) {
    const std::string value = text;
    if (value.empty() || value.size() > 8) {
        return value;
    }
    return DAY + value;
}

// The duration goes under the field named by the caller, and the analysis must be given the same
// name or it finds none. Rows keep the order of `runs`, on which the expected texts per row and
// the order of peak_tasks depend.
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
    // Times on other days keep their date, so a run past midnight shows as "2026-03-03T00:05:59"
    // and cannot be mistaken for one on DAY.
    const std::string value = text.get<std::string>();
    return value.rfind(DAY, 0) == 0 ? value.substr(11) : value;
}

// "count at tasks", or "-" when all three are empty.
std::string concurrency_of(const Json& row) {
    const Json& count = row.at("concurrency_count");
    const Json& at = row.at("concurrency_at");
    const std::string tasks = row.at("concurrency_tasks").get<std::string>();
    // A row with only some of the three cells emptied does not pass for "-"; it is printed with
    // its leftovers and fails the comparison.
    if (count == "" && at == "" && tasks.empty()) {
        return "-";
    }
    return util::value_text(count) + " " + clock_of(at) + " " + tasks;
}

// "start-end peak N at T, R runs, S s: peak tasks"
std::string window_of(const Json& window) {
    // Area, sources, tasks and task_items are left out here; the ConflictWindows tests below
    // compare those.
    return clock_of(window.at("start")) + "-" + clock_of(window.at("end")) + " peak " +
           util::value_text(window.at("peak_count")) + " at " + clock_of(window.at("peak_at")) +
           ", " + util::value_text(window.at("run_count")) + " runs, " +
           util::value_text(window.at("duration_seconds")) +
           " s: " + window.at("peak_tasks").get<std::string>();
}

struct Scenario {
    const char* name;
    std::vector<Run> runs;
    // Also picks the duration field in the test. With it, a run from 10:30:00 to 10:31:30 without
    // a duration lasts 90 s; without it, the same run takes no part.
    bool fallback_to_end;
    // The count is the highest reached while that row's own run lasts, at the first moment it is
    // reached. With A and B from 10:00 to 11:00, C from 10:05 to 10:10 and D from 10:20 to 10:30,
    // A shows 10:05 although three run again at 10:20, while D shows 10:20.
    std::vector<std::string> concurrency;  // per row, see concurrency_of
    // Empty when no two runs overlap, since a window needs at least two at the same moment.
    std::vector<std::string> windows;      // see window_of
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Scenario. A failing case is then reported by its name and not as a dump of bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class ConcurrencyScenario : public testing::TestWithParam<Scenario> {};

// Runs both calls on the same rows and compares their results as texts. The windows come first,
// because the check that they leave the rows alone would fail once the rows are annotated.
TEST_P(ConcurrencyScenario, AnnotatesRowsAndBuildsWindows) {
    const Scenario& scenario = GetParam();
    const char* field = scenario.fallback_to_end ? "duration_seconds" : "p90_duration_seconds";
    std::vector<Json> rows = rows_of(scenario.runs, field);
    // A full copy, so that a cell added or changed by build_conflict_windows shows up as a
    // difference.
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

// Runs include their start but not their end, so one that ends at 10:30 does not meet one that
// starts then. A gap with a single run closes a window: A runs 10:00 to 10:25, B until 10:10 and C
// from 10:20 to 10:30, which gives 10:00-10:10 and 10:20-10:25. Names in a row are ordered by
// start, then source and name without regard to letter case; a window's peak tasks keep the order
// of the rows. Hence "Gamma; Alpha; beta; Aardvark" in the rows but "beta; Alpha; Gamma; Aardvark"
// in the window.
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
        // GoogleTest accepts only letters, digits and underscores here and needs each name to be
        // unique, so scenario names must keep to that.
        return std::string(param_info.param.name);
    });

// Alpha runs 10:00 to 11:00, Beta 10:30 to 10:45 and Gamma 10:40 to 10:50. Two or more run from
// 10:30 until Gamma ends at 10:50, which makes 1,200 s, and the three meet at 10:40.
TEST(ConflictWindows, AlphaBetaGammaGivesOneFullWindowRow) {
    // Listed out of time order: peak_tasks follow the rows, the other lists
    // their own order.
    const std::vector<Json> rows = rows_of(
        {{"Gamma", "10:40:00", 600}, {"Beta", "10:30:00", 900}, {"Alpha", "10:00:00", 3600}},
        "p90_duration_seconds");
    const std::vector<Json> windows =
        build_conflict_windows(rows, "p90_duration_seconds", "Zukunft");
    ASSERT_EQ(windows.size(), 1U);
    // Comparing the dumped text pins the order of the keys and the type of each value as well,
    // such as the count being a number.
    EXPECT_EQ(windows[0].dump(),
              R"({"area":"Zukunft","peak_count":3,"duration_seconds":1200,)"
              R"("start":"2026-03-02T10:30:00","end":"2026-03-02T10:50:00",)"
              R"("peak_at":"2026-03-02T10:40:00","run_count":3,)"
              R"("sources":"Windows-Aufgabenplanung","tasks":"Alpha; Beta; Gamma",)"
              R"("peak_tasks":"Gamma; Beta; Alpha","task_items":[)"
              R"({"task_id":"\\Alpha","task_name":"Alpha","source":"Windows-Aufgabenplanung"},)"
              R"({"task_id":"\\Beta","task_name":"Beta","source":"Windows-Aufgabenplanung"},)"
              R"({"task_id":"\\Gamma","task_name":"Gamma","source":"Windows-Aufgabenplanung"}]})");

    std::vector<Json> annotated = rows;
    // The rows name the runs by start, Alpha first, although the window above lists its peak tasks
    // as Gamma, Beta, Alpha.
    annotate_concurrency(annotated, "p90_duration_seconds");
    for (const Json& row : annotated) {
        EXPECT_EQ(row["concurrency_count"], 3);
        EXPECT_EQ(row["concurrency_at"], "2026-03-02T10:40:00");
        EXPECT_EQ(row["concurrency_tasks"], "Alpha; Beta; Gamma");
    }
}

// Seven runs of six tasks share one window. Names and sources differ partly in letter case alone,
// one row has neither name, source nor id, and Archiv runs twice.
TEST(ConflictWindows, ListsTextsDistinctAndSortedWithPlaceholdersForMissingOnes) {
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
    // Runs are counted, not tasks: both runs of Archiv count, so this is 7 while task_items below
    // holds 6 entries.
    EXPECT_EQ(window["run_count"], 7);
    EXPECT_EQ(window["peak_count"], 7);
    EXPECT_EQ(window["peak_at"], "2026-03-02T10:05:00");
    // Only exactly equal texts are merged, so Z-Cron and z-cron both stay. An empty source appears
    // as "Unbekannt" and takes its place in the sorted list.
    EXPECT_EQ(window["sources"],
              "SyncBackFree; Unbekannt; Windows-Aufgabenplanung; Z-Cron; z-cron");
    // Sorting ignores letter case and treats ß like ss; names equal in that sense follow their
    // exact text, which puts STRASSE before Straße.
    EXPECT_EQ(window["tasks"], "Archiv; Backup; backup; STRASSE; Straße; Unbekannte Aufgabe");
    // One name per run in row order, so Archiv stands here twice.
    EXPECT_EQ(window["peak_tasks"],
              "Backup; backup; Archiv; Unbekannte Aufgabe; Straße; STRASSE; Archiv");
    // Sorted by source, then name, both without regard to letter case, then by id. That is why
    // Straße with id \1 comes before STRASSE with \2, the reverse of the plain name list. The
    // unnamed task keeps its empty id beside the placeholder texts.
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
    // Row B now looks like one that was annotated in an earlier pass and excluded afterwards; its
    // old figures must not survive.
    rows[1]["conflict_excluded"] = true;
    rows[1]["concurrency_count"] = 2;
    rows[1]["concurrency_at"] = "2026-03-02T10:05:00";
    rows[1]["concurrency_tasks"] = "A; B";
    rows.emplace_back(nullptr);
    rows.emplace_back("kein Objekt");
    annotate_concurrency(rows, "p90_duration_seconds");
    // B, from 10:05, would overlap A until 10:10, but being excluded it no longer counts, so A is
    // alone.
    EXPECT_EQ(concurrency_of(rows[0]), "1 10:00:00 A");
    EXPECT_EQ(concurrency_of(rows[1]), "-");
    // Rows that are no objects keep their place and value, so positions in the table still match
    // afterwards.
    EXPECT_EQ(rows[2], nullptr);
    EXPECT_EQ(rows[3], "kein Objekt");
}

TEST(AnnotateConcurrency, HandlesNoRowsAndRowsWithoutDurations) {
    std::vector<Json> none;
    annotate_concurrency(none, "p90_duration_seconds");
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(build_conflict_windows(none, "p90_duration_seconds", "Zukunft").empty());

    // An object without any fields is still a row: it gets the three cells, empty, and the lacking
    // start and end are no error even with the fallback switched on.
    std::vector<Json> rows = {Json::object()};
    annotate_concurrency(rows, "p90_duration_seconds", true);
    EXPECT_EQ(rows[0].dump(),
              R"({"concurrency_count":"","concurrency_at":"","concurrency_tasks":""})");
}

// 1e12 seconds are about 31,700 years, so no end date can be given for the run. The duration is
// then dropped like an unreadable one, and the end of 10:30 takes its place.
TEST(ConflictWindows, ADurationBeyondTheCalendarCountsAsMissing) {
    std::vector<Json> rows = rows_of({{"Ewig", "10:00:00", 1e12, false, "10:30:00"},
                                      {"Kurz", "10:10:00", 600, false, "10:20:00"}},
                                     "duration_seconds");
    const auto windows = build_conflict_windows(rows, "duration_seconds", "Vergangenheit", true);
    ASSERT_EQ(windows.size(), 1U);
    EXPECT_EQ(window_of(windows[0]),
              "10:10:00-10:20:00 peak 2 at 10:10:00, 2 runs, 600 s: "
              "Ewig; Kurz");
    // With neither a usable duration nor an end, Ewig drops out, and Kurz alone makes no window.
    rows[0]["end"] = "";
    EXPECT_TRUE(build_conflict_windows(rows, "duration_seconds", "Vergangenheit", true).empty());
}

// Names of `count` runs that all overlap; each name `length` bytes long.
std::vector<Json> crowded_rows(std::size_t count, std::size_t length) {
    std::vector<Json> rows;
    for (std::size_t i = 0; i < count; ++i) {
        // Counting from 10000 keeps the number at five digits for up to 90,000 runs. The name has
        // 10 bytes before padding, so a `length` under 10 would cut digits off and make names
        // equal.
        std::string name = "Lauf " + std::to_string(10000 + i);
        name.resize(length, 'x');
        Json row = Json::object();
        row["task_id"] = "\\" + name;
        row["source"] = WINDOWS;
        row["task_name"] = name;
        // One start and one duration for the whole table, so the runs form a single window and its
        // peak includes every one of them.
        row["start"] = std::string(DAY) + "10:00:00";
        row["p90_duration_seconds"] = 600;
        row["conflict_excluded"] = false;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Splits a list cell at "; ".
std::vector<std::string> items_of(const std::string& list) {
    // An empty list gives one empty item, not none, because the text after the last separator is
    // added in any case.
    std::vector<std::string> items;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = list.find("; ", from);
        items.push_back(list.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) {
            return items;
        }
        // Steps over the two bytes of "; ", so the next item starts without a blank.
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
        // The names are distinct and the runs overlap completely, so the row's list, the window's
        // tasks and its peak tasks would each hold as many names as there are runs.
        std::vector<Json> rows = crowded_rows(test.runs, test.name_bytes);
        annotate_concurrency(rows, "p90_duration_seconds");
        std::vector<Json> windows = build_conflict_windows(crowded_rows(test.runs, test.name_bytes),
                                                           "p90_duration_seconds", "Zukunft");
        ASSERT_EQ(windows.size(), 1U);
        for (const std::string& list : {rows.front()["concurrency_tasks"].get<std::string>(),
                                        windows[0]["tasks"].get<std::string>(),
                                        windows[0]["peak_tasks"].get<std::string>()}) {
            EXPECT_LE(list.size(), MAX_LIST_BYTES);
            const std::vector<std::string> items = items_of(list);
            // Below the limit nothing may be left out or added, so the number of items has to
            // equal the number of runs.
            if (!test.cut) {
                EXPECT_EQ(items.size(), test.runs);
                continue;
            }
            // Whole names, then the rest counted, and nothing lost between them.
            const std::string last = items.back();
            ASSERT_EQ(last.rfind("… und ", 0), 0U) << last;
            // The prefix is measured in bytes because the ellipsis takes three of them in UTF-8.
            std::string count = last.substr(std::string("… und ").size());
            count = count.substr(0, count.find(' '));
            // Larger counts carry a dot between the thousands, and std::stoul would stop there and
            // read "1.234" as 1.
            std::erase(count, '.');
            // The closing item is no name, hence the minus one. If 1,400 of 2,000 names were kept,
            // it would have to read "… und 600 weitere".
            EXPECT_EQ(items.size() - 1 + std::stoul(count), test.runs);
            EXPECT_EQ(last.substr(last.size() - 8), " weitere");
            for (std::size_t i = 0; i + 1 < items.size(); ++i) {
                EXPECT_EQ(items[i].size(), test.name_bytes) << items[i];
            }
            // A list shorter by a name and its end text would have had room for one more.
            EXPECT_GT(list.size() + test.name_bytes + 2, MAX_LIST_BYTES - 30);
        }
        // The count stays complete even where the list of names is cut.
        EXPECT_EQ(rows.front()["concurrency_count"], test.runs);
    }
}

// Works out each row's list again by comparing it with every interval in the table, a slow but
// simple check that the returned intervals, peaks and listing numbers belong to the figures in the
// rows.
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
    // Holds one entry per row at the same index, empty for a row that takes no part, such as the
    // excluded Gamma and Zeta without a duration.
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
            // The start belongs to a run and the end does not. At Epsilon's peak of 10:25 Beta has
            // just ended, which leaves Delta and Epsilon.
            if (intervals[o] && intervals[o]->start <= intervals[r]->peak &&
                intervals[r]->peak < intervals[o]->end) {
                alongside.emplace_back(intervals[o]->listing, rows[o]["task_name"]);
            }
        }
        // Pairs compare by the listing number first, so this restores the order by start, source
        // and name in which the row lists its runs.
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

// What the report keeps of one area after the analysis.
struct Analysed {
    // The rows are kept with their concurrency cells filled in, so comparing them covers the
    // annotation too.
    std::vector<Json> rows;
    std::vector<Json> windows;
    std::vector<std::optional<RowInterval>> intervals;
    NameLists lists;
};

// The reference side of the comparison: two calls, each working through the rows by itself. The
// rows are moved into the result last, since both calls still read them.
Analysed analysed_separately(std::vector<Json> rows, const char* field, bool fallback_to_end) {
    Analysed result;
    annotate_concurrency(rows, field, fallback_to_end, &result.intervals, &result.lists);
    result.windows = build_conflict_windows(rows, field, "Vergangenheit", fallback_to_end);
    result.rows = std::move(rows);
    return result;
}

Analysed analysed_at_once(std::vector<Json> rows, const char* field, bool fallback_to_end) {
    // Fills the cells of the local rows in place and returns the rest. The area text must match
    // the one in analysed_separately, as it is part of every window.
    ConcurrencyAnalysis analysis =
        analyse_concurrency(rows, field, "Vergangenheit", fallback_to_end);
    return {std::move(rows), std::move(analysis.windows), std::move(analysis.intervals),
            std::move(analysis.lists)};
}

// "start end peak listing", or "-" for a row without an interval.
std::string interval_text(const std::optional<RowInterval>& interval) {
    // Comparing texts puts all four values of an interval into the failure message, and an absent
    // interval can be compared like any other.
    if (!interval) {
        return "-";
    }
    return std::to_string(interval->start) + " " + std::to_string(interval->end) + " " +
           std::to_string(interval->peak) + " " + std::to_string(interval->listing);
}

void expect_same(const Analysed& actual, const Analysed& expected) {
    EXPECT_EQ(actual.rows, expected.rows);
    EXPECT_EQ(actual.windows, expected.windows);
    // Guards the indexing below. An ASSERT in a helper leaves only the helper, not the test that
    // called it.
    ASSERT_EQ(actual.intervals.size(), expected.intervals.size());
    for (std::size_t r = 0; r < expected.intervals.size(); ++r) {
        EXPECT_EQ(interval_text(actual.intervals[r]), interval_text(expected.intervals[r]))
            << "row " << r;
    }
    EXPECT_EQ(actual.lists.lists, expected.lists.lists);
    // Compares the index of each row as well, so both ways must number the shared lists alike and
    // not merely lead to the same names.
    EXPECT_EQ(actual.lists.list_of_row, expected.lists.list_of_row);
}

// Runs that catch the analysis out: excluded runs, missing and unusable
// durations, ends to fall back to, rows that are no objects, equal peaks,
// equal names of different tasks, names that differ in letter case alone,
// empty names and sources, and runs that end exactly when others start.
const std::vector<Run> TRICKY_RUNS = {
    {"Sicherung", "10:00:00", 1800, false, "", WINDOWS, "\\Sicherung"},
    {"Sicherung", "10:30:00", 600, false, "", "Z-Cron", "zcron-7"},
    {"Prüfung", "10:10:00", "", false, "10:40:00"},
    {"Ausgenommen", "10:05:00", 3600, "Ja"},
    {"Ausgenommen auch", "10:05:00", 3600, true},
    {"Ohne Dauer", "10:15:00", ""},
    {"Ohne Start", "", 600},
    {"Kaputter Start", "10.15.00", 600},
    {"Rückwärts", "10:20:00", nullptr, false, "10:19:00"},
    {"Lang", "10:00:00", 3600},
    {"Kurz A", "10:05:00", 300},
    {"Kurz B", "10:40:00", 300},
    {"backup", "10:40:00", " 120 ", false, "", "z-cron"},
    {"Backup", "10:41:00", 60.5, false, "", "Z-Cron"},
    {"", "10:45:00", 600, false, "", ""},
    {"Null", "10:45:00", 0},
    {"Danach", "11:00:00", 600},
    {"Mittag", "14:00:00", 3600},
    {"Mittag A", "14:10:00", 300},
    {"Mittag B", "14:30:00", 300},
};

// Adds what a Run cannot express: a null after the fifth run and a plain text at the end. That
// makes 22 rows, with later runs shifted by one from their place in TRICKY_RUNS.
std::vector<Json> tricky_rows(const char* field) {
    std::vector<Json> rows = rows_of(TRICKY_RUNS, field);
    rows.insert(rows.begin() + 5, Json(nullptr));
    rows.emplace_back("kein Objekt");
    return rows;
}

// The parameter says whether a missing duration may be taken from the end, which changes who takes
// part: Prüfung has only an end, so it runs for 1,800 s in one case and is absent in the other.
class CombinedAnalysis : public testing::TestWithParam<bool> {};

TEST_P(CombinedAnalysis, GivesWhatTheSeparateCallsGive) {
    const bool fallback_to_end = GetParam();
    const char* field = fallback_to_end ? "duration_seconds" : "p90_duration_seconds";
    const Analysed expected = analysed_separately(tricky_rows(field), field, fallback_to_end);
    // Two empty results would compare equal and prove nothing.
    ASSERT_FALSE(expected.windows.empty());
    expect_same(analysed_at_once(tricky_rows(field), field, fallback_to_end), expected);
}

// A date-time text `days` later; any other text as it is.
std::string days_later(const Json& value, int days) {
    // The value has to be a text. An empty one, as in a row without a start, cannot be parsed and
    // comes back unchanged.
    const std::string text = value.get<std::string>();
    const auto parsed = util::parse_iso_local(text);
    if (!parsed) {
        return text;
    }
    // The first 19 characters are the date and time to the second; anything after them, such as a
    // fraction, is put back as it was. Two days after "2026-03-02T10:00:00" gives
    // "2026-03-04T10:00:00".
    return util::format_iso(*parsed + std::chrono::days{days}) + text.substr(19);
}

Json with_days_later(Json object, std::initializer_list<const char*> keys, int days) {
    // Null and text rows pass through untouched. In an object the named keys must exist as texts,
    // because days_later reads each one as a string.
    if (object.is_object()) {
        for (const char* key : keys) {
            object[key] = days_later(object[key], days);
        }
    }
    return object;
}

// The rows of `day_rows` on each of `days` days, the days' rows interleaved:
// row r of day d at r * days + d.
std::vector<Json> rows_on_days(const std::vector<Json>& day_rows, int days) {
    const auto count = static_cast<std::size_t>(days);
    std::vector<Json> rows(day_rows.size() * count);
    for (std::size_t day = 0; day < count; ++day) {
        for (std::size_t r = 0; r < day_rows.size(); ++r) {
            // With 1,200 days, row 1 of day 2 lands at 1 * 1200 + 2 = 1202, and neighbouring rows
            // belong to different days.
            rows[r * count + day] =
                with_days_later(day_rows[r], {"start", "end"}, static_cast<int>(day));
        }
    }
    return rows;
}

TEST_P(CombinedAnalysis, SharesLargeTablesOutWithoutChangingThem) {
    // The tricky runs again on each of many days, the days' rows interleaved:
    // enough rows, runs, windows and lists that every step is shared out
    // among threads, each thread seeing parts of every day. The days do not
    // touch, so each day must come out as the runs alone do, a day later.
    constexpr int DAYS = 1200;
    // Intervals are measured in microseconds, so a day is 86,400 times 1,000,000.
    constexpr std::int64_t DAY_MICROS = 86'400'000'000;
    const bool fallback_to_end = GetParam();
    const char* field = fallback_to_end ? "duration_seconds" : "p90_duration_seconds";
    const std::vector<Json> day_rows = tricky_rows(field);
    const Analysed one_day = analysed_separately(day_rows, field, fallback_to_end);
    const std::size_t width = day_rows.size();
    // Listing numbers run on through the whole table in order of start, so each day begins where
    // the one before it stopped. Without the fallback 12 of the 22 rows take part, with it 13.
    const auto taking_part = static_cast<std::uint32_t>(
        std::count_if(one_day.intervals.begin(), one_day.intervals.end(),
                      [](const auto& interval) { return interval.has_value(); }));

    // Both ways are held against the result for one day, so an error they had in common on large
    // tables would show as well.
    for (const bool at_once : {true, false}) {
        SCOPED_TRACE(at_once ? "one call" : "separate calls");
        const Analysed actual =
            at_once ? analysed_at_once(rows_on_days(day_rows, DAYS), field, fallback_to_end)
                    : analysed_separately(rows_on_days(day_rows, DAYS), field, fallback_to_end);
        ASSERT_EQ(actual.rows.size(), width * DAYS);
        ASSERT_EQ(actual.intervals.size(), width * DAYS);
        ASSERT_EQ(actual.windows.size(), one_day.windows.size() * DAYS);
        // Differences are counted rather than reported one by one; with 26,400 rows a single fault
        // could otherwise fill the log with messages.
        std::size_t differing_rows = 0;
        std::size_t differing_windows = 0;
        for (int day = 0; day < DAYS; ++day) {
            for (std::size_t w = 0; w < one_day.windows.size(); ++w) {
                // Windows come in order of time, so those of one day stand together, unlike the
                // interleaved rows. Only the three times move; names, counts and lengths stay as
                // on the first day.
                const Json expected =
                    with_days_later(one_day.windows[w], {"start", "end", "peak_at"}, day);
                differing_windows +=
                    actual.windows[static_cast<std::size_t>(day) * one_day.windows.size() + w] ==
                            expected
                        ? 0
                        : 1;
            }
            for (std::size_t r = 0; r < width; ++r) {
                // The same place that rows_on_days gave this row.
                const std::size_t row = r * DAYS + static_cast<std::size_t>(day);
                const Json expected =
                    with_days_later(with_days_later(one_day.rows[r], {"start", "end"}, day),
                                    {"concurrency_at"}, day);
                // A copy, so the result for the first day stays as the basis for the days that
                // follow.
                std::optional<RowInterval> interval = one_day.intervals[r];
                if (interval) {
                    interval->start += day * DAY_MICROS;
                    interval->end += day * DAY_MICROS;
                    interval->peak += day * DAY_MICROS;
                    // On day 2, with 12 runs taking part per day, a run listed at position 5 on
                    // the first day has to be at 5 + 24 = 29.
                    interval->listing += static_cast<std::uint32_t>(day) * taking_part;
                }
                // The list is compared by its content through of_row, because its number in the
                // large table need not be the one it has in the small table.
                const bool same = actual.rows[row] == expected &&
                                  interval_text(actual.intervals[row]) == interval_text(interval) &&
                                  actual.lists.of_row(row) == one_day.lists.of_row(r);
                differing_rows += same ? 0 : 1;
            }
        }
        EXPECT_EQ(differing_rows, 0U);
        EXPECT_EQ(differing_windows, 0U);
    }
}

INSTANTIATE_TEST_SUITE_P(Areas, CombinedAnalysis, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param_info) {
                             // Here false stands for the future, which has only the p90 durations,
                             // and true for past runs, whose end may step in.
                             return std::string(param_info.param ? "past_with_fallback" : "future");
                         });

}  // namespace
}  // namespace planwarte::analysis
