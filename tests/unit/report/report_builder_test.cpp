/*
 * Runs the report builder against a temporary folder and reads back the JSON, CSV and settings
 * files it leaves there. Small helpers make task, future-run and past-run records; a test puts
 * them in a CollectionResult, may write settings files first, then calls build() and checks rows,
 * summaries and the manifest. Settings have to be on disk before build(), since the build reads
 * them from the folder above the website. The rounding, rule text and duration figures are also
 * checked directly, without a folder. Several expectations compare whole dumps or key lists, so
 * key order is part of what is tested.
 */
#include "planwarte/report/report_builder.hpp"

#include "planwarte/report/pending_changes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"
#include "support/test_support.hpp"

namespace planwarte::report {
namespace {

namespace fs = std::filesystem;
using test_support::read_text_file;
using test_support::TempDir;
using test_support::write_text_file;

// Year and month are fixed to May 2026. The optional is dereferenced unchecked, so the arguments
// must form a real date and time, such as day 1 to 31.
LocalDateTime at(int day, int hour, int minute = 0, int second = 0) {
    return *util::make_datetime(2026, 5, day, hour, minute, second);
}

// The build gets this moment as its present: 4 May 2026, 08:00. Runs on day 2 or 3 are therefore
// past, and runs on day 4 from 09:00 on are still to come.
const LocalDateTime NOW = at(4, 8);

// Fills a record with the id that links it to its runs and to the settings files. The status text
// follows the enabled flag.
TaskRecord task(const std::string& source, const std::string& name, bool enabled = true,
                const std::string& path = "") {
    TaskRecord record;
    record.source = source;
    record.name = name;
    record.enabled = enabled;
    record.path = path;
    record.status = enabled ? "Bereit" : "Deaktiviert";
    // A Windows id joins path and name without a separator, so the path must bring its own closing
    // backslash: "\Büro\" and "Täglich" give "windows:\Büro\Täglich". The settings JSON in the
    // tests uses these ids as keys, so a change here must be made there too.
    record.task_id = source == SOURCE_WINDOWS ? "windows:" + path + name
                     : source == SOURCE_ZCRON ? "zcron:" + name
                                              : "other:" + name;
    return record;
}

// Source, name and id are taken from the owner, so a planned run can be matched to its task. The
// owner's enabled flag is not looked at; a disabled task can be given runs, and the build has to
// drop them.
OccurrenceRecord run_of(const TaskRecord& owner, LocalDateTime start, long long trigger_index = 0) {
    OccurrenceRecord run;
    run.start = start;
    run.task_id = owner.task_id;
    run.source = owner.source;
    run.task_name = owner.name;
    // The ISO text has the time at offset 11, so "2026-05-04T09:00:00" yields "09:00".
    run.trigger = "Täglich um " + util::format_iso(start).substr(11, 5);
    run.trigger_index = trigger_index;
    return run;
}

// Makes a finished run. Without seconds neither duration nor end is set here, which lets a test
// set an end by itself and check that case apart from a measured duration.
HistoryRecord past_of(const TaskRecord& owner, LocalDateTime start, std::optional<double> seconds) {
    HistoryRecord run;
    run.start = start;
    run.task_id = owner.task_id;
    run.source = owner.source;
    run.task_name = owner.name;
    run.duration_seconds = seconds;
    if (seconds) {
        // Scaling to microseconds keeps fractions of a second. The sign is kept as well: 600.0
        // ends the run ten minutes after its start, -600.0 ten minutes before it.
        run.end = start + std::chrono::microseconds(static_cast<long long>(*seconds * 1e6));
    }
    run.result = "Erfolgreich";
    return run;
}

// GoogleTest creates a new fixture object for each test, so every test starts with its own stub
// page files and without settings. A test that calls build() twice writes both reports into the
// same website folder.
class ReportBuilderTest : public ::testing::Test {
protected:
    ReportBuilderTest() {
        // A build fails when a page file is missing, so a stub is needed for every entry of
        // WEB_FILES. A new entry there is picked up here without further change.
        for (const char* name : WEB_FILES) {
            write_text_file(temp_ / "web" / name, std::string("/* ") + name + " */\n");
        }
        // The assets folder starts empty and the version history is named below but not created.
        // Builds must cope with both being absent; the test that needs them writes them itself.
        fs::create_directories(temp_ / "assets");
        resources_ = {temp_ / "web", temp_ / "assets", {temp_ / "versionen.txt"}};
    }

    // The settings files are in the parent folder, "daten". The build is given just this path, so
    // the tests rely on it finding the settings one level up.
    fs::path website() const { return temp_ / "daten" / "website"; }

    // The present and the 30 days of history are fixed; a test can vary the forecast length, which
    // also divides the runs when calls per day are worked out.
    fs::path build(const CollectionResult& result, int future_days = 7) {
        return build_report(result, website(), NOW, future_days, 30, resources_);
    }

    // Reads the file anew at each call, so it shows the state after the latest build. Text that is
    // not valid JSON throws and fails the test.
    Json data(const std::string& name) const {
        return Json::parse(read_text_file(website() / "data" / name));
    }

    // The header line of a CSV export: its column keys.
    std::string csv_header(const std::string& name) const {
        std::string text = read_text_file(website() / "data" / (name + ".csv"));
        // The UTF-8 byte order mark takes three bytes. Left in place, it would become part of the
        // first column key.
        if (text.rfind("\xef\xbb\xbf", 0) == 0) {
            text.erase(0, 3);
        }
        // Cuts at whichever line end comes first, so both CRLF and LF work. Without a line end the
        // whole text is returned.
        return text.substr(0, text.find_first_of("\r\n"));
    }

    // Returns a copy of the first row with that name. Where a task has several rows in a file, the
    // later ones are not reached.
    Json row_of(const std::string& file, const std::string& task_name) const {
        for (const Json& row : data(file)) {
            // The name is looked up under "task_name" first and under "name" if that key is
            // absent, so one helper serves files that use either key.
            if (row.value("task_name", row.value("name", "")) == task_name) {
                return row;
            }
        }
        // ADD_FAILURE marks the test as failed and carries on. The fatal GoogleTest macros return
        // without a value and would not compile in a function that returns Json.
        ADD_FAILURE() << task_name << " fehlt in " << file;
        return Json::object();
    }

    TempDir temp_;
    ReportResources resources_;
};

// Base names of the exports expected even from an empty scan. The Z-Cron plan is left out because
// it depends on the tasks found.
const std::vector<std::string> ALWAYS_WRITTEN_SETS = {
    "aufgaben",         "windows-aufgaben-umbenennen", "zeitplan",
    "verlauf",          "dauerstatistik",              "konfliktzeitraeume",
    "optimierungsplan", "optimierungsplan-spitze",     "optimierungsplan-gleichmaessig"};

// An empty scan must still give the page complete files to load: empty arrays, both standard
// scenarios and a manifest full of zeros.
TEST_F(ReportBuilderTest, ScanWithoutTasksWritesEveryFileEmpty) {
    // Settings entries count even when their tasks are gone.
    write_text_file(temp_ / "daten" / "conflict-exclusions.json",
                    R"({"version": 1, "tasks": {"windows:\\weg": true, "x": false}})");
    // Neither this rule nor the exclusion above belongs to a scanned task. Both still appear in
    // the manifest as a count of 1; the exclusion entry "x" is false and does not count.
    write_text_file(temp_ / "daten" / "optimization-rules.json",
                    R"({"version": 1, "tasks": {"windows:\\alt": {"priority": 2}}})");
    EXPECT_EQ(build(CollectionResult{}), website());

    // Nine sets in six formats make 54 files. The JSON form must be an empty array, not null or an
    // object.
    for (const std::string& set : ALWAYS_WRITTEN_SETS) {
        for (const char* extension : {".json", ".csv", ".txt", ".xml", ".ods", ".xls"}) {
            EXPECT_TRUE(fs::is_regular_file(website() / "data" / (set + extension))) << set << extension;
        }
        EXPECT_EQ(data(set + ".json"), Json::array()) << set;
    }
    EXPECT_FALSE(fs::exists(website() / "data" / "optimierungsplan-zcron.json"));
    for (const char* name : WEB_FILES) {
        EXPECT_TRUE(fs::is_regular_file(website() / name)) << name;
    }

    const Json scenarios = data("optimierungsszenarien.json");
    // Comparing the dump also fixes the order of the keys: "peak" comes before "even", and "peak"
    // is the default.
    EXPECT_EQ(scenarios.dump(),
              R"({"version":1,"default":"peak","scenarios":{"peak":{"label":"Spitze minimieren","rows_file":"optimierungsplan-spitze.json","summary_file":"optimierungsplan-spitze-summary.json","export_name":"optimierungsplan-spitze"},"even":{"label":"Möglichst gleichmäßig verteilen","rows_file":"optimierungsplan-gleichmaessig.json","summary_file":"optimierungsplan-gleichmaessig-summary.json","export_name":"optimierungsplan-gleichmaessig"}}})");
    EXPECT_EQ(data("optimierungsplan-summary.json")["algorithm"],
              "Keine berechenbaren aktiven Termine vorhanden.");
    EXPECT_EQ(data("optimierungsplan-gleichmaessig-summary.json")["scenario"], "even");

    const Json manifest = data("manifest.json");
    EXPECT_EQ(manifest["generated"], "2026-05-04T08:00:00");
    EXPECT_EQ(manifest["counts"].dump(),
              R"({"tasks":0,"enabled_tasks":0,"occurrences":0,"history":0,"durations":0,"duration_tasks":0,"conflict_windows":0,"future_conflict_windows":0,"history_conflict_windows":0,"peak_conflict_count":0,"optimized_occurrences":0,"conflict_excluded_tasks":1,"manual_duration_tasks":0,"optimization_rules":1,"windows_rename_tasks":0})");
    // With no history status in the metadata the value is null, which keeps "unknown" apart from a
    // reported false.
    EXPECT_EQ(manifest["status"].dump(), R"({"windows_task_history_enabled":null})");

    // Settings files: loaded form in the data folder and beside the page.
    for (const char* name : {"ui-settings.json", "view-presets.json", "duration-overrides.json",
                             "conflict-exclusions.json", "optimization-rules.json"}) {
        EXPECT_EQ(read_text_file(temp_ / "daten" / name), read_text_file(website() / "data" / name))
            << name;
    }
    // The build rewrites the user's file in its loaded form: indented by two spaces, with a
    // closing line break and without the entry that was false.
    EXPECT_EQ(read_text_file(temp_ / "daten" / "conflict-exclusions.json"),
              "{\n  \"version\": 1,\n  \"tasks\": {\n    \"windows:\\\\weg\": true\n  }\n}\n");
}

// The Z-Cron columns depend on a Z-Cron task being present, enabled or not, while the Z-Cron
// scenario needs an enabled one. Both cases use the same folder, so the second build also has to
// replace the wider files of the first.
TEST_F(ReportBuilderTest, ZcronColumnsDependOnWhetherAnyZcronTaskExists) {
    const TaskRecord windows = task(SOURCE_WINDOWS, "Sicherung", true, "\\");
    const TaskRecord zcron_off = task(SOURCE_ZCRON, "Abgleich", false);
    struct Case {
        bool with_disabled_zcron;
        bool zcron_columns;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.with_disabled_zcron);
        CollectionResult result;
        result.tasks = {windows};
        if (c.with_disabled_zcron) {
            result.tasks.push_back(zcron_off);
            result.occurrences.push_back(run_of(zcron_off, at(4, 9)));
        }
        result.occurrences.push_back(run_of(windows, at(4, 10)));
        build(result);

        // A disabled Z-Cron task brings no scenario of its own.
        const Json scenarios = data("optimierungsszenarien.json")["scenarios"];
        EXPECT_EQ(scenarios.size(), 2u);
        EXPECT_FALSE(scenarios.contains("zcron"));

        const std::string header = csv_header("optimierungsplan-spitze");
        // A header with n columns has n - 1 semicolons, so 21 of them mean 22 columns. This holds
        // as long as no column key contains a semicolon.
        const auto columns = std::count(header.begin(), header.end(), ';') + 1;
        EXPECT_EQ(columns, c.zcron_columns ? 22 : 20) << header;
        EXPECT_EQ(header.find("zcron_conflict_before") != std::string::npos, c.zcron_columns);
        const Json plan = data("optimierungsplan-spitze.json");
        ASSERT_EQ(plan.size(), 1u);  // the disabled task's run is not planned
        EXPECT_EQ(plan[0].contains("zcron_conflict_after"), c.zcron_columns);
        const Json summary = data("optimierungsplan-spitze-summary.json");
        EXPECT_EQ(summary["assumptions"].contains("zcron_buffer_before_minutes"), c.zcron_columns);
        EXPECT_EQ(summary["totals"].contains("fixed_zcron_occurrences"), c.zcron_columns);
        // The daily figures keep this field in both cases, unlike the totals just above, where it
        // goes away with the Z-Cron columns.
        EXPECT_TRUE(summary["days"][0].contains("fixed_zcron_occurrences"));
        // The plan without a scenario suffix has the same rows as the peak plan, which is the
        // default scenario.
        EXPECT_EQ(data("optimierungsplan.json"), plan);
    }
}

// Enabling the single Z-Cron task is enough to add the third scenario. Its run stays fixed in the
// plan, and the task row describes it as a protected appointment.
TEST_F(ReportBuilderTest, EnabledZcronTaskAddsItsScenarioBetweenTheOthers) {
    const TaskRecord zcron = task(SOURCE_ZCRON, "Abgleich");
    CollectionResult result;
    result.tasks = {zcron};
    result.occurrences = {run_of(zcron, at(4, 9))};
    build(result);
    const Json scenarios = data("optimierungsszenarien.json")["scenarios"];
    std::vector<std::string> names;
    // Collecting the keys into a vector makes their order count; checking that each one exists
    // would not notice a change of position.
    for (const auto& item : scenarios.items()) {
        names.push_back(item.key());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"peak", "zcron", "even"}));
    EXPECT_EQ(data("manifest.json")["optimization_scenarios"], scenarios);
    EXPECT_EQ(data("optimierungsplan-zcron.json")[0]["status"], "Fix – Z-Cron");
    EXPECT_EQ(row_of("aufgaben.json", "Abgleich")["optimization_rule"], "Fester aktiver Schutztermin");
}

// Covers the rule texts for a disabled Windows task, one with a rule, one without, a disabled
// Z-Cron task and a SyncBack task, together with the run counts over a two-day forecast.
TEST_F(ReportBuilderTest, TaskRowsSayHowThePlannerTreatsThemAndCountTheirRuns) {
    const TaskRecord off = task(SOURCE_WINDOWS, "Alt", false, "\\");
    const TaskRecord daily = task(SOURCE_WINDOWS, "Täglich", true, "\\Büro\\");
    const TaskRecord rare = task(SOURCE_WINDOWS, "Selten", true, "\\");
    const TaskRecord zcron_off = task(SOURCE_ZCRON, "Ruht", false);
    const TaskRecord sync = task(SOURCE_SYNCBACK, "Fotos");
    CollectionResult result;
    result.tasks = {off, daily, rare, zcron_off, sync};
    for (int i = 0; i < 7; ++i) {
        // Spreads seven runs over two days: i = 0 to 3 give 4 May at 09:00 to 12:00, i = 4 to 6
        // give 5 May at 09:00 to 11:00.
        result.occurrences.push_back(run_of(daily, at(4 + i / 4, 9 + i % 4)));
    }
    // This run belongs to the disabled task. It must be missing from the schedule, from the task's
    // own counts and from the manifest total.
    result.occurrences.push_back(run_of(off, at(4, 12)));
    result.occurrences.push_back(run_of(rare, at(5, 12)));
    write_text_file(temp_ / "daten" / "optimization-rules.json",
                    R"({"tasks": {"windows:\\Büro\\Täglich": {"priority": 2, "max_shift_minutes": 60,
                        "fixed": true, "earliest": "06:00", "latest": "08:00"}}})");
    build(result, 2);

    const Json off_row = row_of("aufgaben.json", "Alt");
    EXPECT_EQ(off_row["optimization_rule"], "Inaktiv – nicht berücksichtigt");
    EXPECT_EQ(off_row["calls_per_day"], 0);
    EXPECT_EQ(off_row["forecast_occurrences"], 0);
    for (const Json& row : data("zeitplan.json")) {
        EXPECT_NE(row["task_name"], "Alt");
    }
    const Json daily_row = row_of("aufgaben.json", "Täglich");
    EXPECT_EQ(daily_row["calls_per_day"], 4);  // 7 runs in 2 days, halves up
    EXPECT_EQ(daily_row["forecast_occurrences"], 7);
    EXPECT_EQ(daily_row["forecast_days"], 2);
    EXPECT_EQ(daily_row["optimization_rule"],
              "Priorität 2 · ±60 Min. · fix · Start 06:00–08:00");
    EXPECT_EQ(row_of("aufgaben.json", "Selten")["optimization_rule"],
              "Standard (Priorität 3, ±120 Min.)");
    EXPECT_EQ(row_of("aufgaben.json", "Ruht")["optimization_rule"], "Inaktiv – kein Schutzfenster");
    EXPECT_EQ(row_of("aufgaben.json", "Fotos")["optimization_rule"], "Nicht optimiert");

    // The rename catalog: Windows tasks only, by folder then name.
    const Json catalog = data("windows-aufgaben-umbenennen.json");
    // Disabled tasks are listed here too, unlike in the schedule. The root folder "\" is the start
    // of "\Büro\" and sorts before it, so "Alt" and "Selten" come ahead of "Täglich".
    ASSERT_EQ(catalog.size(), 3u);
    EXPECT_EQ(catalog[0]["name"], "Alt");
    EXPECT_EQ(catalog[0]["enabled"], "Nein");
    EXPECT_EQ(catalog[0]["full_name"], "\\Alt");
    EXPECT_EQ(catalog[0]["missed_runs"], 0);
    EXPECT_EQ(catalog[1]["name"], "Selten");
    EXPECT_EQ(catalog[2]["folder"], "\\Büro\\");
    EXPECT_EQ(catalog[2]["rename_action"], "Umbenennen …");
    const Json manifest = data("manifest.json");
    EXPECT_EQ(manifest["sources"].dump(),
              R"({"Windows-Aufgabenplanung":3,"Z-Cron":1,"SyncBackFree":1})");
    // Enabled are "Täglich", "Selten" and "Fotos". The eight occurrences below are seven of
    // "Täglich" and one of "Selten".
    EXPECT_EQ(manifest["counts"]["enabled_tasks"], 3);
    EXPECT_EQ(manifest["counts"]["occurrences"], 8);
}

TEST_F(ReportBuilderTest, CatalogSortsFolderAndNameCaseFolded) {
    // "ß", "ẞ" and "SS" fold alike, so the three Straße tasks sort by what
    // follows; lower-casing would put "ß" after every "s".
    CollectionResult result;
    for (const char* name : {"straße b", "Ärger", "STRASSE a", "Strasse c", "STRAẞE d"}) {
        result.tasks.push_back(task(SOURCE_WINDOWS, name, true, "\\Büro\\"));
    }
    // "\BÜRO\" folds to the same folder as "\Büro\", so "Z" must land among those tasks, before
    // "Ärger". "\Bürozeit\" is a folder of its own and follows, because the backslash sorts before
    // "z".
    result.tasks.push_back(task(SOURCE_WINDOWS, "Z", true, "\\BÜRO\\"));
    result.tasks.push_back(task(SOURCE_WINDOWS, "Y", true, "\\Bürozeit\\"));
    build(result);
    std::vector<std::string> order;
    for (const Json& row : data("windows-aufgaben-umbenennen.json")) {
        // The catalog shows the names as they were given; folding affects the order and not the
        // text.
        order.push_back(row["folder"].get<std::string>() + row["name"].get<std::string>());
    }
    EXPECT_EQ(order, (std::vector<std::string>{
                         "\\Büro\\STRASSE a", "\\Büro\\straße b", "\\Büro\\Strasse c",
                         "\\Büro\\STRAẞE d", "\\BÜRO\\Z", "\\Büro\\Ärger",
                         "\\Bürozeit\\Y"}));
}

// A text value for "fixed" is read by its meaning, so "nein" does not turn into true just because
// it is a non-empty string.
TEST_F(ReportBuilderTest, FixedGivenAsTextKeepsOnlyWhatItSays) {
    const TaskRecord yes = task(SOURCE_WINDOWS, "Ja", true, "\\");
    const TaskRecord no = task(SOURCE_WINDOWS, "Nein", true, "\\");
    CollectionResult result;
    result.tasks = {yes, no};
    result.occurrences = {run_of(yes, at(4, 9)), run_of(no, at(4, 9))};
    write_text_file(temp_ / "daten" / "optimization-rules.json",
                    R"({"tasks": {"windows:\\Ja": {"fixed": "Ja"}, "windows:\\Nein": {"fixed": "nein"}}})");
    build(result);
    EXPECT_EQ(row_of("aufgaben.json", "Ja")["optimization_rule"], "Priorität 3 · ±120 Min. · fix");
    // A rule that sets nothing but a false "fixed" is still a rule. Its text lists the default
    // values and does not say "Standard".
    EXPECT_EQ(row_of("aufgaben.json", "Nein")["optimization_rule"], "Priorität 3 · ±120 Min.");
    // This reads the user's file in "daten", not the copy beside the page: the build has written
    // real booleans back in place of the texts.
    const Json rules = Json::parse(read_text_file(temp_ / "daten" / "optimization-rules.json"));
    EXPECT_EQ(rules["tasks"]["windows:\\Ja"]["fixed"], true);
    EXPECT_EQ(rules["tasks"]["windows:\\Nein"]["fixed"], false);
}

// Four runs go into the history, two of them with a usable duration: 60 and 0 seconds. Zero is a
// valid measurement; a missing or negative one is not.
TEST_F(ReportBuilderTest, DurationCountHoldsOnlyRunsWithADuration) {
    const TaskRecord sync = task(SOURCE_SYNCBACK, "Fotos");
    CollectionResult result;
    result.tasks = {sync};
    // A negative figure, as an archive of an earlier version may hold one.
    result.history = {past_of(sync, at(3, 9), 60.0), past_of(sync, at(3, 10), 0.0),
                      past_of(sync, at(3, 11), std::nullopt), past_of(sync, at(3, 12), -600.0)};
    build(result);
    const Json counts = data("manifest.json")["counts"];
    EXPECT_EQ(counts["history"], 4);
    EXPECT_EQ(counts["durations"], 2);
}

TEST(RoundedCallsPerDayTest, HalvesGoUp) {
    struct Case {
        long long count;
        int days;
        long long expected;
    };
    // 5 runs in 2 days are 2.5 and must give 3, where rounding halves to even would give 2. 3 in 7
    // days are about 0.43 and give 0, 4 in 7 about 0.57 and give 1. With zero days the count comes
    // back unchanged instead of being divided.
    for (const Case c : {Case{7, 2, 4}, Case{3, 7, 0}, Case{4, 7, 1}, Case{5, 2, 3}, Case{0, 7, 0},
                         Case{-3, 7, 0}, Case{10, 0, 10}}) {
        EXPECT_EQ(rounded_calls_per_day(c.count, c.days), c.expected) << c.count << "/" << c.days;
    }
}

// An empty object and null both mean "no rule" and give the standard text. Any other entry is
// written out, even when its values equal the defaults.
TEST(RuleSummaryTest, PartsFollowTheRule) {
    struct Case {
        const char* rule;
        const char* text;
    };
    // The parts keep a fixed order whatever the order of the keys: priority, shift, fix, start
    // window, quiet time. A shift of 0 is a real value and is not replaced by 120, while empty
    // times are left out.
    const Case cases[] = {
        {"{}", "Standard (Priorität 3, ±120 Min.)"},
        {"null", "Standard (Priorität 3, ±120 Min.)"},
        {R"({"priority": 3, "max_shift_minutes": 120})", "Priorität 3 · ±120 Min."},
        {R"({"fixed": false, "earliest": "", "latest": ""})", "Priorität 3 · ±120 Min."},
        {R"({"priority": 1, "max_shift_minutes": 0, "quiet_from": "22:00", "quiet_to": "06:00"})",
         "Priorität 1 · ±0 Min. · Ruhe 22:00–06:00"},
        {R"({"priority": 5, "earliest": "07:00", "latest": "09:30", "quiet_from": "08:00",
             "quiet_to": "08:15", "fixed": true})",
         "Priorität 5 · ±120 Min. · fix · Start 07:00–09:30 · Ruhe 08:00–08:15"},
        // A hand-written text says what it means.
        {R"({"fixed": " Nein "})", "Priorität 3 · ±120 Min."},
        {R"({"fixed": "FALSE"})", "Priorität 3 · ±120 Min."},
        {R"({"fixed": "0"})", "Priorität 3 · ±120 Min."},
        {R"({"fixed": "ja"})", "Priorität 3 · ±120 Min. · fix"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rule_summary(Json::parse(c.rule)), c.text) << c.rule;
    }
}

TEST(DurationStatisticsTest, FiguresPerTask) {
    const TaskRecord a = task(SOURCE_WINDOWS, "A", true, "\\");
    const TaskRecord zero = task(SOURCE_ZCRON, "Null");
    TaskRecord nameless = task(SOURCE_SYNCBACK, "Ohne Kennung");
    // Runs without a task id must still be gathered into one row and not be lost or split up.
    nameless.task_id.clear();
    std::vector<HistoryRecord> history;
    // The samples arrive unsorted, while median and P90 need them in order: 10, 20, 30, 40. The
    // median is (20 + 30) / 2 = 25, and P90 has rank ceil(3.6) = 4, which is 40.
    for (double seconds : {40.0, 10.0, 30.0, 20.0}) {
        history.push_back(past_of(a, at(3, 10), seconds));
    }
    history.push_back(past_of(a, at(3, 11), std::nullopt));            // no duration
    history.push_back(past_of(a, at(3, 12), -5.0));                    // not a duration
    history.push_back(past_of(a, at(3, 12), std::nan("")));            // not a duration
    history.push_back(past_of(zero, at(3, 10), 0.0));
    for (int i = 1; i <= 11; ++i) {
        history.push_back(past_of(nameless, at(3, 10), i * 1.0));
    }
    const std::vector<Json> rows = duration_statistics(history);
    ASSERT_EQ(rows.size(), 3u);
    // Sorted by source: SyncBackFree, Windows-Aufgabenplanung, Z-Cron.
    EXPECT_EQ(rows[0]["task_name"], "Ohne Kennung");
    EXPECT_EQ(rows[0]["sample_count"], 11);
    EXPECT_EQ(rows[0]["p90_seconds"], 10.0);  // rank ceil(9.9) = 10
    EXPECT_EQ(rows[0]["median_seconds"], 6.0);
    // The text form fixes key order and number format as well as the values. Without an override
    // the plain figures and the measured ones are equal.
    EXPECT_EQ(util::to_json_answer_text(rows[1]),
              R"({"source": "Windows-Aufgabenplanung", "task_name": "A", "task_id": "windows:\\A", )"
              R"("minimum_seconds": 10.0, "maximum_seconds": 40.0, "mean_seconds": 25.0, )"
              R"("median_seconds": 25.0, "p90_seconds": 40.0, "sample_count": 4, )"
              R"("origin": "Gemessen", "manual_fields": [], "plausibility_warning": "", )"
              R"("measured_minimum_seconds": 10.0, "measured_maximum_seconds": 40.0, )"
              R"("measured_mean_seconds": 25.0, "measured_median_seconds": 25.0, )"
              R"("measured_p90_seconds": 40.0})" "\n");
    for (const char* key : {"minimum_seconds", "maximum_seconds", "mean_seconds", "median_seconds",
                            "p90_seconds"}) {
        // Compared as text because 0 and 0.0 are equal as JSON numbers; a figure that had turned
        // into an integer would otherwise go unnoticed.
        EXPECT_EQ(util::value_text(rows[2][key]), "0.0") << key;
    }
}

TEST(DurationStatisticsTest, MeanIsTheCorrectlyRoundedSum) {
    const TaskRecord a = task(SOURCE_WINDOWS, "A", true, "\\");
    std::vector<HistoryRecord> history;
    // A naive running sum loses the small terms next to the large ones.
    for (double seconds : {1e16, 1.0, 1.0, 0.0, 1.0, 1.0}) {
        history.push_back(past_of(a, at(3, 10), seconds));
    }
    const std::vector<Json> rows = duration_statistics(history);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["mean_seconds"].get<double>(), (1e16 + 4.0) / 6.0);
}

// Follows manual durations from the settings file into the statistics, the schedule and the
// manifest. The file holds both accepted shapes, figures under "values" and figures directly in
// the entry, as well as an invalid entry and one for an unknown task.
TEST_F(ReportBuilderTest, OverridesReplaceFiguresAndReachTheFutureRuns) {
    const TaskRecord measured = task(SOURCE_WINDOWS, "Gemessen", true, "\\");
    const TaskRecord unmeasured = task(SOURCE_WINDOWS, "Neu", true, "\\");
    const TaskRecord broken = task(SOURCE_WINDOWS, "Kaputt", true, "\\");
    CollectionResult result;
    result.tasks = {measured, unmeasured, broken};
    result.history = {past_of(measured, at(3, 10), 100.0), past_of(measured, at(2, 10), 300.0),
                      past_of(broken, at(3, 11), 50.0)};
    result.occurrences = {run_of(measured, at(4, 10)), run_of(unmeasured, at(4, 11))};
    write_text_file(temp_ / "daten" / "duration-overrides.json", R"({"version": 1, "tasks": {
        "windows:\\Gemessen": {"values": {"minimum_seconds": 100, "maximum_seconds": 50,
            "mean_seconds": 75, "median_seconds": 75, "p90_seconds": 75},
            "manual_fields": ["maximum_seconds"]},
        "windows:\\Neu": {"minimum_seconds": 60, "maximum_seconds": 600, "mean_seconds": 120,
            "median_seconds": 120, "p90_seconds": 500},
        "windows:\\Kaputt": {"values": [1, 2, 3]},
        "windows:\\Unbekannt": {"minimum_seconds": 1, "maximum_seconds": 1, "mean_seconds": 1,
            "median_seconds": 1, "p90_seconds": 1}}})");
    build(result);

    const Json rows = data("dauerstatistik.json");
    ASSERT_EQ(rows.size(), 3u);  // no row for the unknown task
    const Json changed = row_of("dauerstatistik.json", "Gemessen");
    EXPECT_EQ(changed["origin"], "Manuell angepasst");
    // All five overriding figures apply, though "manual_fields" names just the maximum. The
    // measured P90 stays beside it: for 100 and 300 the rank is ceil(1.8) = 2, so 300.
    EXPECT_EQ(changed["p90_seconds"], 75.0);
    EXPECT_EQ(changed["measured_p90_seconds"], 300.0);
    EXPECT_EQ(changed["manual_fields"], Json::parse(R"(["maximum_seconds"])"));
    // Contradictory figures are used all the same and lead to a warning. With minimum 100 and
    // maximum 50 no value lies between them, so mean, median and P90 are each reported too.
    EXPECT_EQ(changed["plausibility_warning"],
              "Minimum ist größer als Maximum. Mittelwert liegt nicht zwischen Minimum und Maximum. "
              "Median liegt nicht zwischen Minimum und Maximum. P90 liegt nicht zwischen Minimum "
              "und Maximum.");
    const Json added = row_of("dauerstatistik.json", "Neu");
    std::vector<std::string> keys;
    for (const auto& item : added.items()) {
        keys.push_back(item.key());
    }
    // A row made from an override alone has the measured fields before the effective ones, the
    // reverse of a measured row. The test fixes this order, so a change to how such rows are put
    // together shows up here.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "source", "task_name", "task_id", "sample_count",
                        "measured_minimum_seconds", "measured_maximum_seconds",
                        "measured_mean_seconds", "measured_median_seconds", "measured_p90_seconds",
                        "minimum_seconds", "maximum_seconds", "mean_seconds", "median_seconds",
                        "p90_seconds", "origin", "manual_fields", "plausibility_warning",
                        "conflict_excluded", "conflict_check"}));
    EXPECT_EQ(added["sample_count"], 0);
    // Nothing was measured, so the field is an empty string; a zero would look like a real
    // measurement.
    EXPECT_EQ(added["measured_mean_seconds"], "");
    EXPECT_EQ(added["p90_seconds"], 500.0);
    // An invalid override counts for nothing: the measured figures stay.
    EXPECT_EQ(row_of("dauerstatistik.json", "Kaputt")["origin"], "Gemessen");

    // Future runs take their expected length from the overridden figures: P90 is 75 here and not
    // the measured 300.
    EXPECT_EQ(row_of("zeitplan.json", "Gemessen")["p90_duration_seconds"], 75.0);
    EXPECT_EQ(row_of("zeitplan.json", "Neu")["average_duration_seconds"], 120.0);
    EXPECT_EQ(data("manifest.json")["counts"]["manual_duration_tasks"], 2);
    // The file keeps every entry, the invalid and the unknown one too.
    EXPECT_EQ(Json::parse(read_text_file(temp_ / "daten" / "duration-overrides.json"))["tasks"].size(),
              4u);
}

// An exclusion takes a task out of the conflict check and leaves planning alone. Both tasks run at
// 10:00 for ten minutes, so they would clash if "Leise" were counted.
TEST_F(ReportBuilderTest, ExcludedTaskIsMarkedEverywhereButStillPlanned) {
    const TaskRecord quiet = task(SOURCE_WINDOWS, "Leise", true, "\\");
    const TaskRecord loud = task(SOURCE_WINDOWS, "Laut", true, "\\");
    CollectionResult result;
    result.tasks = {quiet, loud};
    result.history = {past_of(quiet, at(3, 10), 600.0), past_of(loud, at(3, 10), 600.0)};
    result.occurrences = {run_of(quiet, at(4, 10)), run_of(loud, at(4, 10))};
    write_text_file(temp_ / "daten" / "conflict-exclusions.json",
                    R"({"tasks": {"windows:\\Leise": true}})");
    build(result);

    for (const char* file : {"aufgaben.json", "zeitplan.json", "verlauf.json", "dauerstatistik.json"}) {
        EXPECT_EQ(row_of(file, "Leise")["conflict_check"], "Ausgenommen") << file;
        EXPECT_EQ(row_of(file, "Leise")["conflict_excluded"], true) << file;
        EXPECT_EQ(row_of(file, "Laut")["conflict_check"], "Berücksichtigt") << file;
    }
    const Json loud_future = row_of("zeitplan.json", "Laut");
    // The count includes the run itself, so 1 means nothing else takes part at that time. The
    // excluded run gets an empty string, as it was not checked, and one remaining task makes no
    // conflict window.
    EXPECT_EQ(loud_future["concurrency_count"], 1);
    EXPECT_EQ(row_of("zeitplan.json", "Leise")["concurrency_count"], "");
    EXPECT_EQ(data("konfliktzeitraeume.json"), Json::array());
    // The planner still sees both runs at 10:00 and moves one of them.
    const Json plan = data("optimierungsplan.json");
    ASSERT_EQ(plan.size(), 2u);
    // Which of the two runs moves is left open, so a change in the planner's tie-breaking does not
    // break this test.
    EXPECT_TRUE(plan[0]["status"] == "Verschoben" || plan[1]["status"] == "Verschoben");
}

TEST_F(ReportBuilderTest, ConflictWindowsOfBothAreasAreSortedTogether) {
    const TaskRecord a = task(SOURCE_WINDOWS, "A", true, "\\");
    const TaskRecord b = task(SOURCE_WINDOWS, "B", true, "\\");
    CollectionResult result;
    result.tasks = {a, b};
    // These runs last from 10:00 to 10:10 and from 10:05 to 10:15, so their conflict starts at
    // 10:05, with the later run.
    result.history = {past_of(a, at(3, 10), 600.0), past_of(b, at(3, 10, 5), 600.0)};
    // A past run without duration but with an end takes part by end minus start.
    HistoryRecord ended = past_of(a, at(2, 9), std::nullopt);
    ended.end = at(2, 9, 30);
    HistoryRecord other = past_of(b, at(2, 9, 10), std::nullopt);
    other.end = at(2, 9, 20);
    // The runs of 2 May are added after those of 3 May, so their window comes first in the output
    // only if the windows are sorted by start.
    result.history.push_back(ended);
    result.history.push_back(other);
    build(result);
    const Json windows = data("konfliktzeitraeume.json");
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0]["start"], "2026-05-02T09:10:00");
    EXPECT_EQ(windows[1]["start"], "2026-05-03T10:05:00");
    EXPECT_EQ(windows[0]["area"], "Vergangenheit");
    const Json counts = data("manifest.json")["counts"];
    EXPECT_EQ(counts["history_conflict_windows"], 2);
    EXPECT_EQ(counts["peak_conflict_count"], 2);
    // The two runs known by their end alone take part in conflicts but do not count as measured
    // durations.
    EXPECT_EQ(counts["durations"], 2);
}

TEST_F(ReportBuilderTest, AssetsAndVersionHistoryAreCopiedWhenPresent) {
    write_text_file(temp_ / "assets" / "planwarte-logo.svg", "<svg/>");
    write_text_file(temp_ / "versionen.txt", "1.9.8\n");
    // Two days back is far enough from the time of the build that a copy stamped with the present
    // would not match.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(temp_ / "web" / "app.js", old);
    build(CollectionResult{});
    EXPECT_EQ(read_text_file(website() / "assets" / "planwarte-logo.svg"), "<svg/>");
    EXPECT_FALSE(fs::exists(website() / "assets" / "planwarte.ico"));
    EXPECT_EQ(read_text_file(website() / "versionen.txt"), "1.9.8\n");
    // The page files keep their times, so caches see what really changed.
    EXPECT_EQ(fs::last_write_time(website() / "app.js"), old);
}

// Fixes the order of the build: settings, then page files, then the manifest. When a page file is
// missing, the manifest must not appear, as it would describe an incomplete report.
TEST_F(ReportBuilderTest, MissingPageFileEndsTheBuildBeforeTheManifest) {
    fs::remove(temp_ / "web" / "timeline.js");
    try {
        build(CollectionResult{});
        // Reached just when build() returns normally, so a build that wrongly succeeds fails the
        // test. The catch block then checks that the message names the missing file.
        ADD_FAILURE() << "keine Ausnahme";
    } catch (const std::runtime_error& failure) {
        EXPECT_NE(std::string(failure.what()).find("timeline.js"), std::string::npos) << failure.what();
    }
    EXPECT_FALSE(fs::exists(website() / "data" / "manifest.json"));
    // The settings came first and were written.
    EXPECT_TRUE(fs::exists(temp_ / "daten" / "ui-settings.json"));
}

TEST_F(ReportBuilderTest, ManifestCarriesMessagesAndHistoryStatus) {
    CollectionResult result;
    result.messages = {{"Z-Cron", "Hinweis", "Z-Cron ist nicht installiert."}};
    // A reported false has to arrive in the manifest as false; without this entry the value would
    // be null.
    result.metadata[METADATA_WINDOWS_HISTORY] = false;
    build(result, 14);
    const Json manifest = data("manifest.json");
    std::vector<std::string> keys;
    for (const auto& item : manifest.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"generated", "future_days", "history_days", "counts",
                                              "sources", "optimization_scenarios", "messages",
                                              "status"}));
    EXPECT_EQ(manifest["future_days"], 14);
    EXPECT_EQ(manifest["messages"].dump(),
              R"([{"source":"Z-Cron","level":"Hinweis","message":"Z-Cron ist nicht installiert."}])");
    EXPECT_EQ(manifest["status"]["windows_task_history_enabled"], false);
}

// Each build records the analysis settings it used. Comparing the user's files with that record
// tells which tasks have changes that the report does not show yet.
TEST_F(ReportBuilderTest, RecordsTheAppliedAnalysisSettingsSoLaterSavesShowAsPending) {
    const fs::path data_dir = temp_ / "daten";
    write_text_file(data_dir / "conflict-exclusions.json",
                    R"({"version": 1, "tasks": {"zcron:Abgleich": true}})");
    CollectionResult result;
    build(result);
    const Json record = data(std::string(APPLIED_SETTINGS_FILE));
    // The record groups the settings by file name without extension. The scan found no tasks, so
    // the entry is kept by its id alone.
    EXPECT_EQ(record["conflict-exclusions"]["tasks"].dump(), R"({"zcron:Abgleich":true})");
    EXPECT_EQ(pending_analysis_changes(data_dir, website()).dump(),
              R"({"tasks":{},"record":true})");

    // Saved after the scan: pending until the next one.
    write_text_file(data_dir / "conflict-exclusions.json", R"({"version": 1, "tasks": {}})");
    // Removing an entry is a change as well: the task is no longer in the settings file and is
    // still reported, because the record has it.
    EXPECT_EQ(pending_analysis_changes(data_dir, website())["tasks"].dump(),
              R"({"zcron:Abgleich":["conflict-exclusions"]})");
    // A new build replaces the record with the current settings, and nothing is pending any more.
    build(result);
    EXPECT_EQ(pending_analysis_changes(data_dir, website())["tasks"].dump(), "{}");
}

}  // namespace
}  // namespace planwarte::report
