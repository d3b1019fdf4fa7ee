#include "planwarte/archive/history_archive.hpp"
#include "planwarte/scan/scan_system.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "planwarte/collectors/windows_history.hpp"
#include "planwarte/util/files.hpp"
#include "support/test_support.hpp"

namespace planwarte::scan {
namespace {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::hours;
using test_support::read_text_file;
using test_support::TempDir;
using test_support::write_text_file;

// A whole second on purpose: the harness adds a fraction to it and then expects the collectors to
// be given exactly this value.
const LocalDateTime NOW = *util::make_datetime(2024, 5, 10, 12, 0, 0);

// The end and the duration are set separately and must agree: five minutes are 300 seconds. The
// source is fixed to Z-Cron, so tests put these runs into the zcron result or the archive.
HistoryRecord past_run(const std::string& task, LocalDateTime start, std::string result = "Erfolg") {
    HistoryRecord run{.start = start, .task_id = task, .source = SOURCE_ZCRON, .task_name = task};
    run.end = start + std::chrono::minutes(5);
    run.duration_seconds = 300.0;
    run.result = std::move(result);
    return run;
}

OccurrenceRecord future_run(const std::string& task, LocalDateTime start, std::string source = SOURCE_ZCRON) {
    return OccurrenceRecord{.start = start, .task_id = task, .source = std::move(source),
                            .task_name = task, .trigger = "Täglich"};
}

// A scan over stand-in collectors that records what it was asked.
struct ScanHarness {
    TempDir dir;
    std::vector<std::string> progress;
    std::vector<std::string> calls;
    // Tests fill these before scanning. The callbacks read them through the harness when they are
    // called and return copies, so values set after options() still count, as long as scan_system
    // has not started.
    CollectionResult windows, zcron, syncback, startup;
    bool zcron_available = true;

    // The callbacks capture this harness by address, so it must stay alive and in place until the
    // scan that uses the options has returned.
    ScanOptions options() {
        ScanOptions o;
        o.output_dir = dir.path() / "daten";
        // 12:00:00.123456 goes in, and the collectors have to see 12:00:00.
        o.now = NOW + std::chrono::microseconds(123456);
        o.progress = [this](const std::string& text) { progress.push_back(text); };
        // Logs the arguments as well as the call, so one string shows that the day counts and the
        // system-task switch arrive: 14, 60 and false become "windows 14 60 ohne".
        o.collectors.windows_tasks = [this](LocalDateTime now, int future, int history, bool system) {
            EXPECT_EQ(now, NOW);  // fractions of a second are dropped before anyone sees now
            calls.push_back("windows " + std::to_string(future) + " " + std::to_string(history) +
                            (system ? " mit" : " ohne"));
            return windows;
        };
        o.collectors.zcron_available = [this] { return zcron_available; };
        o.collectors.zcron = [this](LocalDateTime, int, int) {
            calls.push_back("zcron");
            return zcron;
        };
        // The number of tasks passed in is logged because it reveals the order: this collector
        // works on the tasks that earlier collectors delivered.
        o.collectors.syncback = [this](const std::vector<TaskRecord>& tasks, int, LocalDateTime now) {
            EXPECT_EQ(now, NOW);
            calls.push_back("syncback nach " + std::to_string(tasks.size()) + " Aufgaben");
            return syncback;
        };
        o.collectors.startup = [this](LocalDateTime) {
            calls.push_back("startup");
            return startup;
        };
        return o;
    }

    // Must match where scan_system keeps its archive below output_dir. Otherwise seeded files
    // would go unread and the checks after a scan would look at the wrong place.
    fs::path archive() const { return dir.path() / "daten" / "archive" / "history.json"; }
};

TEST(ScanSystem, RunsTheCollectorsInOrderWithTheirProgressTexts) {
    ScanHarness scan;
    scan.windows.tasks.push_back({.task_id = "windows:\\a", .source = SOURCE_WINDOWS, .name = "A"});
    scan.zcron.tasks.push_back({.task_id = "zcron:1", .source = SOURCE_ZCRON, .name = "Z"});
    auto options = scan.options();
    options.future_days = 14;
    options.history_days = 60;
    options.include_system_tasks = false;
    const auto [result, website] = scan_system(options);

    // The 2 is one Windows task plus one Z-Cron task, so both lists must have been joined before
    // the SyncBack collector was called.
    EXPECT_EQ(scan.calls, (std::vector<std::string>{"windows 14 60 ohne", "zcron",
                                                    "syncback nach 2 Aufgaben", "startup"}));
    EXPECT_EQ(scan.progress,
              (std::vector<std::string>{"Windows-Aufgabenplanung wird gelesen …",
                                        "Z-Cron-Aufträge und Protokolle werden gelesen …",
                                        "SyncBackFree-Laufhistorie wird gelesen …",
                                        "Windows-Autostarts werden gelesen …",
                                        "Lokale Webseite und Exporte werden erzeugt …",
                                        "Auswertung abgeschlossen."}));
    // The returned path is expected in resolved form, so the temporary folder is resolved too.
    // Without that, a temporary folder reached through a symbolic link would fail the comparison.
    EXPECT_EQ(website, fs::weakly_canonical(scan.dir.path()) / "daten" / "website");
    EXPECT_TRUE(fs::is_directory(website));
}

TEST(ScanSystem, SkipsZcronWithoutJobFileAndStartupWhenExcluded) {
    ScanHarness scan;
    scan.zcron_available = false;
    auto options = scan.options();
    options.include_startup = false;
    scan_system(options);
    // These options leave the day counts and the system-task switch alone, so this also pins the
    // defaults: 7 future days, 30 history days, system tasks included.
    EXPECT_EQ(scan.calls, (std::vector<std::string>{"windows 7 30 mit", "syncback nach 0 Aufgaben"}));
    // A skipped collector must not announce itself either, so its progress text has to be absent
    // along with the call.
    for (const auto& text : scan.progress) {
        EXPECT_EQ(text.find("Z-Cron"), std::string::npos);
        EXPECT_EQ(text.find("Autostart"), std::string::npos);
    }
}

TEST(ScanSystem, KeepsTheLaterTaskInTheEarlierPlaceAndSortsCaseInsensitively) {
    ScanHarness scan;
    // The id windows:\\x comes twice, here with status "alt" and from the startup collector with
    // "neu". Seven tasks go in and six come out.
    scan.windows.tasks = {
        {.task_id = "windows:\\x", .source = SOURCE_WINDOWS, .name = "zeta", .status = "alt"},
        {.task_id = "windows:\\b", .source = SOURCE_WINDOWS, .name = "Beta"},
        {.task_id = "windows:\\ä", .source = SOURCE_WINDOWS, .name = "Äpfel", .path = "\\"},
        {.task_id = "windows:\\a", .source = SOURCE_WINDOWS, .name = "alpha"},
    };
    // The last entry has a Z-Cron source although the startup collector delivers it. It is named
    // "a" and still sorts last, since the order follows the source stored in the task before its
    // name.
    scan.startup.tasks = {
        {.task_id = "windows:\\x", .source = SOURCE_WINDOWS, .name = "Zeta", .status = "neu"},
        {.task_id = "startup:1:run:x", .source = SOURCE_STARTUP, .name = "x"},
        {.task_id = "zcron:1", .source = SOURCE_ZCRON, .name = "a"},
    };
    const auto result = scan_system(scan.options()).first;
    std::vector<std::string> order;
    for (const auto& task : result.tasks) order.push_back(task.task_id);
    // Source first ("windows-aufgabenplanung" < "windows-autostart" < "z-cron"),
    // then name in lower case: "äpfel" sorts after "zeta" by code point.
    EXPECT_EQ(order, (std::vector<std::string>{"windows:\\a", "windows:\\b", "windows:\\x",
                                               "windows:\\ä", "startup:1:run:x", "zcron:1"}));
    // Index 2 follows alpha and Beta. The status shows that the later of the two entries with this
    // id supplied the content.
    EXPECT_EQ(result.tasks[2].status, "neu");
}

TEST(ScanSystem, CutsFutureRunsToTheLimitAfterSortingAndSaysSo) {
    // One run over the limit is cut and reported, exactly the limit is not, and the small case
    // shows that the limit is taken from the options.
    const struct {
        std::size_t runs;
        std::size_t limit;
        bool warned;
    } cases[] = {{25001, 25000, true}, {25000, 25000, false}, {10, 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runs);
        ScanHarness scan;
        // Added latest first, so only sorting can bring the earliest runs forward.
        for (std::size_t i = c.runs; i-- > 0;) {
            // One run per minute, so 25001 runs reach about 17 days ahead. They are all counted
            // although the default horizon is 7 days: keeping to the horizon is left to the
            // collectors.
            scan.windows.occurrences.push_back(
                future_run("windows:\\t", NOW + std::chrono::minutes(static_cast<long>(i))));
        }
        auto options = scan.options();
        options.max_occurrences = c.limit;
        const auto result = scan_system(options).first;
        ASSERT_EQ(result.occurrences.size(), std::min(c.runs, c.limit));
        EXPECT_EQ(result.occurrences.front().start, NOW);
        // With 10 runs and a limit of 3 the last one left starts at NOW plus 2 minutes. Cutting
        // before sorting would leave the runs at plus 9, 8 and 7 minutes.
        EXPECT_EQ(result.occurrences.back().start,
                  NOW + std::chrono::minutes(static_cast<long>(result.occurrences.size() - 1)));
        const bool warned = !result.messages.empty();
        EXPECT_EQ(warned, c.warned);
        if (warned) {
            // The text names the number of runs before the cut, so the reader learns how many are
            // left out: 25001 computed, 25000 shown.
            EXPECT_EQ(result.messages.back().as_row(),
                      (Json{{"source", "Zeitplan"},
                            {"level", "Warnung"},
                            {"message", std::to_string(c.runs) +
                                            " zukünftige Aufrufe berechnet; die Webseite zeigt aus "
                                            "Leistungsgründen die ersten " +
                                            std::to_string(c.limit) + "."}}));
        }
    }
}

TEST(HistoryArchive, MergesAcrossScansAndCutsTheShownPeriod) {
    ScanHarness scan;
    // Archived: one run that this scan sees again (with a fraction of a
    // second), one within the shown 30 days, one older than 30 days but
    // inside two years, one older than two years.
    archive::save_history_archive(scan.archive(),
                         {past_run("zcron:1", NOW - days(1), "alt"), past_run("zcron:2", NOW - days(3)),
                          past_run("zcron:3", NOW - days(400)), past_run("zcron:4", NOW - days(731))});
    // Half a second later than the archived start but within the same second, so both count as one
    // run, and the newly scanned one replaces the archived one: "neu" instead of "alt".
    auto again = past_run("zcron:1", NOW - days(1) + std::chrono::microseconds(500000), "neu");
    again.end = *again.end + std::chrono::microseconds(250000);
    scan.zcron.history = {again, past_run("zcron:5", NOW - hours(2))};

    const auto result = scan_system(scan.options()).first;

    std::vector<std::string> shown;
    for (const auto& run : result.history) shown.push_back(run.task_id + " " + run.result);
    // Newest first: 2 hours, 1 day and 3 days old. The run from 400 days ago lies outside the 30
    // days and is left out of the result only.
    EXPECT_EQ(shown, (std::vector<std::string>{"zcron:5 Erfolg", "zcron:1 neu", "zcron:2 Erfolg"}));

    const auto archived = archive::load_history_archive(scan.archive());
    std::vector<std::string> kept;
    for (const auto& run : archived) kept.push_back(run.task_id + " " + run.result);
    // The archive has a longer limit than the result: the run from 400 days ago stays in the file,
    // the one from 731 days ago is dropped when the file is rewritten.
    EXPECT_EQ(kept, (std::vector<std::string>{"zcron:5 Erfolg", "zcron:1 neu", "zcron:2 Erfolg",
                                              "zcron:3 Erfolg"}));
}

TEST(HistoryArchive, ShowsOneDayForZeroHistoryDays) {
    ScanHarness scan;
    // One run on either side of 24 hours. A period of zero days taken literally would show
    // neither.
    scan.zcron.history = {past_run("zcron:1", NOW - hours(23)), past_run("zcron:2", NOW - hours(25))};
    auto options = scan.options();
    options.history_days = 0;
    const auto result = scan_system(options).first;
    ASSERT_EQ(result.history.size(), 1u);
    EXPECT_EQ(result.history[0].task_id, "zcron:1");
}

TEST(HistoryArchive, TreatsDamagedFilesAsEmptyAndRewritesThem) {
    // Both kinds of damage must end the same way: text that parses but is no array, such as null,
    // {} or 42, and text that does not parse, such as the element that breaks off.
    for (const std::string damaged : {"null", "{}", "\xff\xfe\x00[", "[{\"start\": ", "42"}) {
        SCOPED_TRACE(damaged);
        ScanHarness scan;
        write_text_file(scan.archive(), damaged);
        scan.zcron.history = {past_run("zcron:1", NOW - hours(1))};
        const auto result = scan_system(scan.options()).first;
        EXPECT_EQ(result.history.size(), 1u);
        // Reads the file as plain JSON instead of through the archive loader, so that the form on
        // disk is checked: an array holding just the new run.
        const auto reread = util::parse_json(read_text_file(scan.archive()));
        ASSERT_TRUE(reread.ok());
        ASSERT_TRUE(reread->is_array());
        EXPECT_EQ(reread->size(), 1u);
    }
}

TEST(HistoryArchive, SkipsUnreadableElementsAndReadsOffsetsAsLocalTime) {
    const std::string text = R"([
      {"start": "2024-05-09T10:00:00", "end": "", "duration_seconds": null, "task_id": "a"},
      "kein Objekt",
      {"end": "2024-05-09T10:00:00"},
      {"start": "morgen"},
      {"start": "2024-05-09T10:00:00", "end": "bald"},
      {"start": 20240509},
      {"start": "2024-05-09T08:00:00+00:00", "task_id": "b", "duration_seconds": "12.5", "result_code": 267009},
      {"start": "2024-05-09T11:00:00.75", "end": "2024-05-09T11:00:30", "duration_seconds": 29.25}
    ])";
    const auto runs = archive::parse_history_archive(text);
    // Eight elements go in. Five are dropped: the one that is no object, the one without a start,
    // the two whose start is unreadable or a number, and the one whose end is unreadable. A bad
    // end costs the whole element, while an empty one just means no end.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].task_id, "a");
    EXPECT_FALSE(runs[0].end.has_value());
    EXPECT_FALSE(runs[0].duration_seconds.has_value());
    EXPECT_EQ(runs[0].source, "");
    EXPECT_EQ(runs[1].task_id, "b");
    // The expected value goes through the same conversion to local time, so the test holds in
    // whatever time zone it runs. At two hours ahead of UTC, 08:00+00:00 becomes 10:00.
    const auto utc = std::chrono::sys_days{std::chrono::year{2024} / 5 / 9} + hours(8);
    EXPECT_EQ(runs[1].start, util::utc_to_local(utc));
    // Types are converted in both directions: the duration written as the text "12.5" becomes a
    // number, and the numeric result code becomes text.
    EXPECT_EQ(runs[1].duration_seconds, 12.5);
    EXPECT_EQ(runs[1].result_code, "267009");
    EXPECT_EQ(runs[2].duration_seconds, 29.25);
    EXPECT_EQ(runs[2].start, *util::make_datetime(2024, 5, 9, 11, 0, 0, 750000));
}

TEST(HistoryArchive, FileFormIsTheProgramsJsonStyleOfTheRows) {
    auto first = past_run("zcron:1", NOW - hours(1));
    first.details = "Zeile mit \"Zitat\" und Umlaut ö";
    // Together with the quotes and the umlaut above, this covers the places where two JSON writers
    // tend to differ: escaping, characters beyond ASCII and very small numbers.
    first.duration_seconds = 1e-05;
    auto second = past_run("zcron:2", NOW - hours(2));
    second.end.reset();
    second.duration_seconds.reset();
    const std::vector<HistoryRecord> runs = {first, second};

    Json rows = Json::array();
    for (const auto& run : runs) rows.push_back(run.as_row());
    // The archive's own formatter must give the same text, byte for byte, as the general JSON
    // writer does for the rows. A change to the style of one therefore has to be made in the
    // other.
    EXPECT_EQ(archive::format_history_archive(runs), util::to_json_file_text(rows));
    EXPECT_EQ(archive::format_history_archive({}), "[]\n");
}

// A last-run fallback exactly as the Windows collector makes it.
HistoryRecord fallback_run(const std::string& task, LocalDateTime start) {
    TaskRecord windows_task{.task_id = task, .source = SOURCE_WINDOWS, .name = task};
    windows_task.last_run = start;
    windows_task.last_result = "Vorgang erfolgreich beendet. (0x0)";
    std::vector<HistoryRecord> runs;
    // The list starts empty, so the task has no run yet and gets one made from its last start.
    // Using the real collector function keeps these tests in step with what is_fallback_last_run
    // recognises.
    collectors::append_fallback_last_runs({windows_task}, runs);
    EXPECT_EQ(runs.size(), 1u);
    return runs.at(0);
}

// The Windows runs that come from the operational log: a completed run with
// end and duration, and a failure at its own time without end.
HistoryRecord exact_run(const std::string& task, LocalDateTime start) {
    HistoryRecord run{.start = start, .task_id = task, .source = SOURCE_WINDOWS, .task_name = task};
    run.end = start + std::chrono::seconds(90);
    run.duration_seconds = 90.0;
    run.result = "exakt";
    run.precision = "Exakt aus Windows-Ereignisprotokoll";
    return run;
}

// Has no end and no duration, just like a fallback, so a merge that took a missing end as the sign
// of a fallback would discard real failures.
HistoryRecord failure_run(const std::string& task, LocalDateTime start) {
    HistoryRecord run{.start = start, .task_id = task, .source = SOURCE_WINDOWS, .task_name = task};
    run.result = "Fehlgeschlagen";
    run.precision = "Ereigniszeit; Dauer nicht verfügbar";
    return run;
}

// Shows a fallback as "Rückgriff" instead of its result text, so the expected lists state which
// kind of run survived.
std::string describe(const HistoryRecord& run) {
    return run.task_id + " " + util::format_iso(run.start) + " " +
           (collectors::is_fallback_last_run(run) ? std::string("Rückgriff") : run.result.str());
}

TEST(HistoryArchive, KeepsOneRunWhereAFallbackAndTheExactRunMeet) {
    const LocalDateTime start = NOW - hours(5);
    // Still within the same second, so it must meet the run at start. The expected texts carry the
    // whole second even where the surviving run came in with the fraction.
    const LocalDateTime fraction = start + std::chrono::milliseconds(400);
    struct Case {
        const char* name;
        std::vector<HistoryRecord> archived;
        std::vector<HistoryRecord> scanned;
        std::vector<std::string> expected;
    };
    const std::string at = " " + util::format_iso(start);
    // A fallback gives way to an exact run or a failure whichever of them was archived first, so
    // here a new record does not simply replace the old one. The last case is the counterpart:
    // task a differs by one second and task b by one hour, so all four runs stay, newest first,
    // with a before b at the same start.
    const std::vector<Case> cases = {
        {"archivierter Rückgriff, jetzt exakt", {fallback_run("windows:\\a", start)},
         {exact_run("windows:\\a", fraction)}, {"windows:\\a" + at + " exakt"}},
        {"archiviert exakt, jetzt Rückgriff", {exact_run("windows:\\a", start)},
         {fallback_run("windows:\\a", fraction)}, {"windows:\\a" + at + " exakt"}},
        {"archivierter Fehlschlag, jetzt Rückgriff", {failure_run("windows:\\a", start)},
         {fallback_run("windows:\\a", start)}, {"windows:\\a" + at + " Fehlgeschlagen"}},
        {"archivierter Rückgriff, jetzt Fehlschlag", {fallback_run("windows:\\a", start)},
         {failure_run("windows:\\a", start)}, {"windows:\\a" + at + " Fehlgeschlagen"}},
        {"beides in einem Scan", {},
         {fallback_run("windows:\\a", start), exact_run("windows:\\a", start)},
         {"windows:\\a" + at + " exakt"}},
        {"andere Aufgabe und andere Sekunde bleiben",
         {fallback_run("windows:\\a", start), fallback_run("windows:\\b", start - hours(1))},
         {exact_run("windows:\\b", start), exact_run("windows:\\a", start + std::chrono::seconds(1))},
         {"windows:\\a " + util::format_iso(start + std::chrono::seconds(1)) + " exakt",
          "windows:\\a" + at + " Rückgriff", "windows:\\b" + at + " exakt",
          "windows:\\b " + util::format_iso(start - hours(1)) + " Rückgriff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanHarness scan;
        archive::save_history_archive(scan.archive(), c.archived);
        scan.windows.history = c.scanned;

        const auto result = scan_system(scan.options()).first;

        std::vector<std::string> shown;
        for (const auto& run : result.history) shown.push_back(describe(run));
        EXPECT_EQ(shown, c.expected);
        std::vector<std::string> kept;
        for (const auto& run : archive::load_history_archive(scan.archive())) {
            kept.push_back(describe(run));
        }
        // The file must hold the same runs as the result. One list serves both checks because the
        // runs are only a few hours old, well inside either time limit.
        EXPECT_EQ(kept, c.expected);
    }
}

TEST(HistoryArchive, AFallbackArchivedByAnEarlierVersionGivesWayToTheExactRun) {
    // The element as earlier versions wrote it into history.json.
    ScanHarness scan;
    // The named delimiter is needed because the result text contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early. The doubled backslash in the
    // id is JSON escaping and stands for one backslash, the same id as in the scanned run below.
    write_text_file(scan.archive(), R"json([
  {
    "start": "2024-05-10T07:00:00",
    "end": "",
    "duration_seconds": "",
    "task_id": "windows:\\sicherung",
    "source": "Windows-Aufgabenplanung",
    "task_name": "Sicherung",
    "result": "Vorgang erfolgreich beendet. (0x0)",
    "result_code": "",
    "details": "Letzter Lauf aus Get-ScheduledTaskInfo",
    "precision": "Nur letzter Start; keine Dauer verfügbar"
  }
]
)json");
    scan.windows.history = {exact_run("windows:\\sicherung", *util::make_datetime(2024, 5, 10, 7, 0, 0))};

    const auto result = scan_system(scan.options()).first;

    ASSERT_EQ(result.history.size(), 1u);
    EXPECT_EQ(result.history[0].result, "exakt");
    EXPECT_EQ(result.history[0].duration_seconds, 90.0);
    const auto archived = archive::load_history_archive(scan.archive());
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived[0].precision, "Exakt aus Windows-Ereignisprotokoll");
}

TEST(ScanSystem, SavesTheArchiveBeforeTheReportIsBuilt) {
    ScanHarness scan;
    scan.zcron.history = {past_run("zcron:1", NOW - hours(1))};
    auto options = scan.options();
    // The return type has to be written out: a body that only throws would otherwise be deduced as
    // void, which does not fit a builder that returns a path.
    options.report_builder = [](const CollectionResult&, const fs::path&, LocalDateTime, int, int) -> fs::path {
        throw std::runtime_error("Bericht fehlgeschlagen");
    };
    EXPECT_THROW(scan_system(options), std::runtime_error);
    // The error reaches the caller, yet the run is already in the archive, so a failed report does
    // not cost the history that was collected.
    EXPECT_EQ(archive::load_history_archive(scan.archive()).size(), 1u);
    EXPECT_FALSE(fs::exists(scan.archive().parent_path() / "history.tmp"));
}

}  // namespace
}  // namespace planwarte::scan
