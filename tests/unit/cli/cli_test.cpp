/*
 * Drives the console tool end to end by handing argument lists to dispatch() and comparing exit
 * status, standard output and standard error with exact texts. A second group of tests calls the
 * building blocks directly: the option parser, the integer reader, the width rule and the text
 * wrapper. The CliTest fixture pins the terminal width and data folder through environment
 * variables, so these must be set before a parser is built or a scan starts. Tests that scan write
 * their input into temporary folders first, then run the tool and read back its summary. The
 * expected texts are the German console texts, compared byte for byte in many places, so a
 * reworded message or a changed wrap shows up here.
 */
#include "cli/cli.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/arg_parser.hpp"
#include "cli/entry.hpp"
#include "cli/text_wrap.hpp"
#include "cli/windows_history.hpp"
#include "planwarte/archive/history_archive.hpp"
#include "planwarte/scan/scan_system.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"
#include "support/test_support.hpp"

namespace planwarte::cli {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

using Args = std::vector<std::string>;

// What one run leaves behind; the three values are compared separately so that text on the wrong
// stream is noticed.
struct Outcome {
    // Starts at a value that no test here expects, so an outcome that was never filled in cannot
    // pass for a success.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool inside the test process. The arguments start with the first real one, without a
// program name, and both streams are captured in memory instead of reaching the console.
Outcome call(const Args& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = dispatch(arguments, out, err);
    return {status, out.str(), err.str()};
}

// The usage block as wrapped at 78 columns, the width used when COLUMNS is unset. Help and error
// output both begin with it, so a new option in the tool's table has to be added here as well as
// in the help text below.
const char* const USAGE_78 =
    "Aufruf: PlanwarteCLI [-h] [--scan | --serve] [--open] [--output OUTPUT]\n"
    "                     [--future-days TAGE] [--history-days TAGE]\n"
    "                     [--max-occurrences ANZAHL] [--exclude-system-tasks]\n"
    "                     [--without-startup] [--port PORT] [--summary-json]\n"
    "                     [--enable-windows-history] [--version]\n";

// Every test sees the same terminal width and a data folder of its own.
class CliTest : public ::testing::Test {
protected:
    // Must stay declared before home: members are initialised in order of declaration, and home
    // builds its value from this path.
    TempDir temp;
    // Without a value the width falls back to 78, whatever terminal the tests run in.
    ScopedEnv columns{"COLUMNS", std::nullopt};
    // The subfolder is only named, not created. That lets the tests for refused arguments take its
    // absence as proof that nothing was scanned.
    ScopedEnv home{"PLANWARTE_HOME", (temp / "daten").string()};
};

// Compares the whole screen. Option texts start at column 24 and wrap at 78; a name that leaves
// fewer than two blanks before that column, such as "--max-occurrences ANZAHL", pushes its text to
// the next line. The description and the examples keep their own line breaks, even where they run
// past 78.
TEST_F(CliTest, HelpScreenIsLaidOutLikeArgparse) {
    // Replaces the fixture's folder for this test, because the help prints the default output
    // folder and a temporary path would differ between runs.
    ScopedEnv fixed_home("PLANWARTE_HOME", "/nonexistent-planwarte/daten");
    const Outcome outcome = call({"--help"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    // The raw string begins with a line break, which makes the blank line between the usage block
    // and the description.
    const std::string expected = std::string(USAGE_78) + R"(
Liest vorhandene lokale Aufgabenquellen und Laufhistorien und erzeugt eine sortierbare Webseite.

Optionen:
  -h, --help            Diese Hilfe anzeigen und beenden.
  --scan                Quellen einmalig auslesen, Webseite und Exporte
                        erzeugen und danach beenden.
  --serve               Quellen auslesen und die lokale Webseite bis Strg+C
                        auf 127.0.0.1 bereitstellen.
  --open                Bei --serve die lokale Webseite im Standardbrowser
                        öffnen.
  --output OUTPUT       Datenordner für Webseite, Exporte und Verlaufsarchiv.
                        Standard: /nonexistent-planwarte/daten
  --future-days TAGE    Zeitraum der chronologischen Vorschau, 1 bis 90 Tage.
                        Standard: 7
  --history-days TAGE   Anzuzeigender Verlauf, 1 bis 730 Tage. Standard: 30
  --max-occurrences ANZAHL
                        Maximal auszugebende kommende Einzelaufrufe. Standard:
                        25000
  --exclude-system-tasks
                        Windows-Aufgaben unter \Microsoft\ nicht in die
                        Erfassung aufnehmen.
  --without-startup     Registry- und Ordner-Autostarts nicht als weitere
                        Quelle aufnehmen.
  --port PORT           Port für --serve; 0 wählt automatisch einen freien
                        lokalen Port.
  --summary-json        Die Abschlusszusammenfassung als JSON statt als Text
                        ausgeben.
  --enable-windows-history
                        Das operative Windows-TaskScheduler-Protokoll
                        ausdrücklich einschalten. Administratorrechte können
                        erforderlich sein; alte Läufe werden nicht
                        rekonstruiert.
  --version             Programmversion anzeigen und beenden.

Beispiele:
  PlanwarteCLI.exe --scan
  PlanwarteCLI.exe --scan --future-days 14 --history-days 90 --output E:\Aufgabenbericht
  PlanwarteCLI.exe --serve --open
  PlanwarteCLI.exe --enable-windows-history

Ein Aufruf ohne Parameter startet die grafische Oberfläche.
)";
    EXPECT_EQ(outcome.out, expected);
}

// COLUMNS of 50 gives a width of 48, since two columns are left free. In the usage, "[--open]
// [--output OUTPUT]" ends at column 47 and stays on one line, while "[--port PORT]
// [--summary-json]" would need 51 and is split.
TEST_F(CliTest, HelpScreenFollowsTheColumnsVariable) {
    ScopedEnv narrow("COLUMNS", "50");
    const Outcome outcome = call({"--scan", "-h"});
    ASSERT_EQ(outcome.status, 0);
    // The first blank line ends the usage block, so cutting there leaves the usage without its
    // last line break.
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find("\n\n")),
              "Aufruf: PlanwarteCLI [-h] [--scan | --serve]\n"
              "                     [--open] [--output OUTPUT]\n"
              "                     [--future-days TAGE]\n"
              "                     [--history-days TAGE]\n"
              "                     [--max-occurrences ANZAHL]\n"
              "                     [--exclude-system-tasks]\n"
              "                     [--without-startup]\n"
              "                     [--port PORT]\n"
              "                     [--summary-json]\n"
              "                     [--enable-windows-history]\n"
              "                     [--version]");
    // With 24 columns taken by the option names, 24 remain for the text. "Registry- und Ordner-"
    // fills 21 of them, so the compound word breaks after its hyphen.
    EXPECT_NE(outcome.out.find("  --without-startup     Registry- und Ordner-\n"
                               "                        Autostarts nicht als\n"),
              std::string::npos);
}

// Options act in the order given. An unknown option is only remembered until the end of the parse,
// so a later --version still wins over it, while a bad value stops the parse on the spot.
TEST_F(CliTest, VersionActsWhenReached) {
    for (const Args& arguments :
         {Args{"--version"}, Args{"--scan", "--ver"}, Args{"--unbekannt", "--version"}}) {
        const Outcome outcome = call(arguments);
        EXPECT_EQ(outcome.status, 0) << arguments.back();
        EXPECT_EQ(outcome.out, "Planwarte 1.9.8\n");
        EXPECT_EQ(outcome.err, "");
    }
    // A value error met before --version wins, as in argparse.
    const Outcome rejected = call({"--future-days", "x", "--version"});
    EXPECT_EQ(rejected.status, 2);
    EXPECT_EQ(rejected.out, "");
}

// One refused command line. The name becomes part of the test's name, so it has to be unique and
// made of letters and digits.
struct RejectedCase {
    const char* name;
    Args arguments;
    // The text after "PlanwarteCLI: Fehler: ", without the final line break, which the test adds.
    const char* message;
};

// Joins the fixture with the parameter, so each refused line runs with a fresh temporary folder
// and the pinned width.
class RejectedArguments : public CliTest, public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedArguments, PrintUsageAndMessageWithStatus2) {
    const RejectedCase& example = GetParam();
    const Outcome outcome = call(example.arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    // The whole error stream is compared, so a second message or a stray progress line would fail
    // the test too.
    EXPECT_EQ(outcome.err,
              std::string(USAGE_78) + "PlanwarteCLI: Fehler: " + example.message + "\n");
    EXPECT_FALSE(fs::exists(temp / "daten")) << "no scan may start";
}

// The numbers sit just outside the limits: 0 and 91 for 1 to 90, 731 for 1 to 730. "-5" is read as
// a value and not as an option, so it reaches the range check. Range checks have a fixed order of
// their own: with all three values at 0 the message names --future-days, though it was given last.
// A prefix is reported under its full name, as "--sc" is under --scan, and one that fits several
// options is refused even after --help.
INSTANTIATE_TEST_SUITE_P(
    Cli, RejectedArguments,
    ::testing::Values(
        RejectedCase{"FutureDaysZero",
                     {"--scan", "--future-days", "0"},
                     "--future-days muss zwischen 1 und 90 liegen."},
        RejectedCase{"FutureDays91",
                     {"--scan", "--future-days", "91"},
                     "--future-days muss zwischen 1 und 90 liegen."},
        RejectedCase{"FutureDaysNegative",
                     {"--scan", "--future-days", "-5"},
                     "--future-days muss zwischen 1 und 90 liegen."},
        RejectedCase{"HistoryDays731",
                     {"--scan", "--history-days", "731"},
                     "--history-days muss zwischen 1 und 730 liegen."},
        RejectedCase{"HistoryDaysZero",
                     {"--scan", "--history-days=0"},
                     "--history-days muss zwischen 1 und 730 liegen."},
        RejectedCase{"MaxOccurrencesZero",
                     {"--scan", "--max-occurrences", "0"},
                     "--max-occurrences muss mindestens 1 sein."},
        RejectedCase{
            "FutureDaysCheckedFirst",
            {"--scan", "--max-occurrences", "0", "--history-days", "0", "--future-days", "0"},
            "--future-days muss zwischen 1 und 90 liegen."},
        RejectedCase{"ServeValuesChecked",
                     {"--serve", "--history-days", "731"},
                     "--history-days muss zwischen 1 und 730 liegen."},
        RejectedCase{"ScanWithServe",
                     {"--scan", "--serve"},
                     "Argument --serve: nicht erlaubt zusammen mit Argument --scan"},
        RejectedCase{"ServeWithScanPrefix",
                     {"--serve", "--sc"},
                     "Argument --scan: nicht erlaubt zusammen mit Argument --serve"},
        RejectedCase{"MissingMode",
                     {"--open", "--future-days", "14"},
                     "Bitte --scan oder --serve angeben, sofern nicht nur "
                     "--enable-windows-history verwendet wird."},
        RejectedCase{"UnknownOption", {"--scan", "--foo"}, "unbekannte Option: --foo"},
        RejectedCase{"WorkerMarkerInSecondPlace",
                     {"--scan", "--privileged-task-operation"},
                     "unbekannte Option: --privileged-task-operation"},
        RejectedCase{"PositionalArgument", {"--scan", "foo"}, "unbekannte Argumente: foo"},
        RejectedCase{"AmbiguousPrefix",
                     {"--s"},
                     "mehrdeutige Option: --s passt zu --scan, --serve, --summary-json"},
        RejectedCase{"AmbiguousBeforeHelp",
                     {"--help", "--e"},
                     "mehrdeutige Option: --e passt zu --exclude-system-tasks, "
                     "--enable-windows-history"},
        RejectedCase{"NotAnInteger",
                     {"--scan", "--future-days", "x"},
                     "Argument --future-days: ungültiger Ganzzahlwert: 'x'"},
        RejectedCase{"FractionIsNoInteger",
                     {"--scan", "--port=1.5"},
                     "Argument --port: ungültiger Ganzzahlwert: '1.5'"},
        RejectedCase{"MissingValueAtEnd",
                     {"--scan", "--future-days"},
                     "Argument --future-days: ein Wert wird erwartet"},
        RejectedCase{"OptionIsNoValue",
                     {"--scan", "--output", "--open"},
                     "Argument --output: ein Wert wird erwartet"},
        RejectedCase{"SwitchWithValue", {"--scan=ja"}, "Argument --scan: unerwarteter Wert: 'ja'"}),
    [](const ::testing::TestParamInfo<RejectedCase>& example) { return example.param.name; });

// One accepted line and the four numbers it must yield. The cases are filled in by position, and
// four neighbouring fields share a type, so reordering the fields would silently swap
// expectations.
struct ParsedCase {
    Args arguments;
    long long future_days;
    long long history_days;
    long long max_occurrences;
    long long port;
};

// Covers full names, unique prefixes, "=value" and repetition, where the last value counts.
// Options left out show their defaults of 7, 30, 25000 and 0. " 25_001 " becomes 25001, as the
// integer reader drops outer blanks and single underscores. A port of -1 passes, because the
// parser puts no range on it.
TEST_F(CliTest, ValuesArriveInEveryAcceptedForm) {
    const std::vector<ParsedCase> cases = {
        {{"--scan"}, 7, 30, 25000, 0},
        {{"--scan", "--fut", "14"}, 14, 30, 25000, 0},
        {{"--scan", "--future-days=14"}, 14, 30, 25000, 0},
        {{"--sc", "--hist=730", "--max-occ", " 25_001 "}, 7, 730, 25001, 0},
        {{"--serve", "--port", "-1", "--future-days", "+90"}, 90, 30, 25000, -1},
        {{"--scan", "--future-days", "3", "--future-days", "4"}, 4, 30, 25000, 0},
    };
    // Built inside the test body, after the fixture has set PLANWARTE_HOME, since the default of
    // --output is derived from that variable.
    const ArgumentParser parser = make_parser(78);
    for (const ParsedCase& example : cases) {
        std::ostringstream out;
        const ParseOutcome outcome = parser.parse(example.arguments, out);
        // A status is present only when help or version has ended the parse; without one the
        // parsed values are there to be read.
        ASSERT_FALSE(outcome.exit_status.has_value());
        const ParsedArguments& parsed = outcome.arguments;
        // Values are looked up by the long name without its leading hyphens and with underscores
        // for the inner ones.
        EXPECT_EQ(parsed.integer("future_days"), example.future_days) << example.arguments[1];
        EXPECT_EQ(parsed.integer("history_days"), example.history_days);
        EXPECT_EQ(parsed.integer("max_occurrences"), example.max_occurrences);
        EXPECT_EQ(parsed.integer("port"), example.port);
        // The default folder arrives in canonical form, so the expectation is canonicalised as
        // well; a temporary folder reached through a symbolic link would otherwise compare
        // unequal.
        EXPECT_EQ(parsed.path("output"), fs::weakly_canonical(temp / "daten"));
    }
}

// The "=" form lets a value begin with a hyphen and contain a blank: "--output=-x Ä" gives the
// path "-x Ä". As a word of its own, "-x Ä" could be taken for an option.
TEST_F(CliTest, SwitchesAndPathsArriveAsGiven) {
    std::ostringstream out;
    const ParseOutcome outcome = make_parser(78).parse(
        {"--serve", "--open", "--excl", "--without-startup", "--summary-json", "--output=-x Ä"},
        out);
    ASSERT_FALSE(outcome.exit_status.has_value());
    const ParsedArguments& parsed = outcome.arguments;
    for (const char* dest :
         {"serve", "open", "exclude_system_tasks", "without_startup", "summary_json"}) {
        EXPECT_TRUE(parsed.flag(dest)) << dest;
    }
    // Switches that were not given read as false and need no check for presence.
    EXPECT_FALSE(parsed.flag("scan"));
    EXPECT_FALSE(parsed.flag("enable_windows_history"));
    // The u8 prefix marks the literal as UTF-8, so the path is built the same way whatever the
    // system's narrow encoding is.
    EXPECT_EQ(parsed.path("output"), fs::path(u8"-x Ä"));
}

// Writes an archive holding one run that started `days_ago` days before now
// and lasted 12.5 seconds.
void seed_archive(const fs::path& output, int days_ago) {
    // Whole seconds keep the start and the end on the same footing in the written times. The age
    // is counted in steps of 24 hours from now, so the tests do not depend on the date they run
    // on.
    const util::LocalDateTime start =
        util::truncate_to_seconds(util::now_local()) - std::chrono::hours(24 * days_ago);
    util::Json run = util::Json::object();
    run["start"] = util::format_iso(start);
    // Only 12 seconds are added, as chrono's seconds hold whole numbers; the half second is
    // carried by the duration field alone.
    run["end"] = util::format_iso(start + std::chrono::seconds(12));
    run["duration_seconds"] = 12.5;
    run["task_id"] = "zcron:7";
    run["source"] = "Z-Cron";
    run["task_name"] = "Sicherung";
    // The path comes from the program's own function, so the scan finds the file where it looks
    // for its archive. The file holds an array even for a single run.
    test_support::write_text_file(archive::history_archive_path(output),
                                  util::to_json_file_text(util::Json::array({run})));
}

// Pairs a set of options with the age of the one archived run and the number of runs the summary
// must then count.
struct ScanCase {
    Args arguments;
    int archived_days_ago;
    std::size_t history_shown;
};

// Shows that the parsed numbers steer the scan and are not merely accepted. A run 700 days old
// appears with --history-days 730, one 100 days old is left out at 30, and one 2 days old appears
// under the default of 30 when only --future-days is given.
TEST_F(CliTest, AcceptedValuesReachTheScan) {
    const std::vector<ScanCase> cases = {
        {{"--future-days", "90"}, 2, 1},
        {{"--history-days", "730"}, 700, 1},
        {{"--history-days", "30"}, 100, 0},
        {{"--future-days", "1", "--history-days", "1", "--max-occurrences", "1"}, 3, 0},
    };
    int index = 0;
    for (const ScanCase& example : cases) {
        // A folder for each case keeps the archives apart; with a shared one, a run from an
        // earlier case could be counted again.
        const fs::path output = temp / ("bericht-" + std::to_string(index++));
        seed_archive(output, example.archived_days_ago);
        Args arguments{"--scan", "--summary-json", "--output", output.string()};
        arguments.insert(arguments.end(), example.arguments.begin(), example.arguments.end());

        const Outcome outcome = call(arguments);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        // Parsing the complete output proves that nothing but JSON goes to standard output;
        // progress lines go to standard error.
        const util::Json summary = util::Json::parse(outcome.out);
        EXPECT_EQ(summary["history"], example.history_shown) << example.arguments[1];
        // Equal to the history count because the seeded run carries a duration.
        EXPECT_EQ(summary["durations"], example.history_shown);
        EXPECT_EQ(summary["report"],
                  (fs::weakly_canonical(output) / "website" / "index.html").string());
        EXPECT_NE(outcome.err.find("Auswertung abgeschlossen.\n"), std::string::npos);
    }
}

// The seeded run is one day old and has a duration, which gives the fixed "1 vergangene" and
// "davon 1 mit Laufzeit". Task and upcoming counts depend on the machine and are matched as plain
// numbers.
TEST_F(CliTest, TextSummaryNamesTheReport) {
    const fs::path output = temp / "text";
    seed_archive(output, 1);
    const Outcome outcome = call({"--scan", "--output", output.string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::regex form(
        "Fertig: [0-9]+ Aufgaben, [0-9]+ kommende, 1 vergangene Aufrufe, davon 1 mit "
        "Laufzeit\\.\nWebseite: (.*)\n");
    std::smatch match;
    // The match has to cover the whole output, and "." does not match a line break, so exactly two
    // lines are allowed. The match object points into outcome.out, which must therefore outlive
    // it.
    ASSERT_TRUE(std::regex_match(outcome.out, match, form)) << outcome.out;
    EXPECT_EQ(fs::path(match[1].str()), fs::weakly_canonical(output) / "website" / "index.html");
}

// Sources that cannot be read leave the scan successful, with its two
// summary lines, but each says so on standard error and in the JSON summary.
TEST_F(CliTest, UnreadableSourcesAreWarnedAbout) {
    const fs::path tools = temp / "werkzeuge";
    fs::create_directories(tools);
    ScopedEnv path("PATH", tools.string() + ":/usr/bin:/bin");
    ScopedEnv wine("WINEPREFIX", (temp / "wein").string());
    ScopedEnv local("LOCALAPPDATA", (temp / "lokal").string());
    // Where SyncBackFree keeps its run histories there is a file.
    test_support::write_text_file(temp / "lokal" / "2BrightSparks" / "SyncBackFree", "");
    const struct {
        const char* label;
        const char* script;  // the stand-in powershell.exe, none when empty
        const char* windows_warning;
    } cases[] = {
        {"no powershell.exe", "",
         "Warnung: Windows-Aufgabenplanung: Windows-Aufgaben konnten nicht gelesen werden: "},
        {"failing script", "#!/bin/sh\necho 'Skript abgebrochen.' >&2\nexit 1\n",
         "Warnung: Windows-Aufgabenplanung: Windows-Aufgaben konnten nicht gelesen werden: "
         "Skript abgebrochen."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(tools / "powershell.exe");
        if (*c.script != '\0') test_support::write_executable_script(tools / "powershell.exe", c.script);
        const fs::path output = temp / "daten";

        // Leaving out the autostarts keeps that source from adding warnings of its own, which the
        // exact count below would not allow.
        const Outcome text = call({"--scan", "--without-startup", "--output", output.string()});
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_THAT(text.out, ::testing::MatchesRegex("Fertig: [^\n]*\nWebseite: [^\n]*\n"));
        const std::size_t done = text.err.find("Auswertung abgeschlossen.\n");
        ASSERT_NE(done, std::string::npos) << text.err;
        // 26 is the length of "Auswertung abgeschlossen." with its line break: 25 characters and
        // one more. What follows must be the warnings alone.
        const std::string after = text.err.substr(done + 26);
        EXPECT_THAT(after, ::testing::StartsWith(c.windows_warning)) << text.err;
        // The leading line break in the expected text proves that this warning starts a line of
        // its own, after the one about Windows tasks.
        EXPECT_THAT(after, ::testing::HasSubstr(
                               "\nWarnung: SyncBackFree: Ordner der Laufhistorien nicht lesbar: "));
        // Two line breaks mean two warnings, each on one line; a message with a line break inside
        // would be noticed here.
        EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2) << after;

        const Outcome json = call({"--scan", "--without-startup", "--summary-json", "--output",
                                   output.string()});
        ASSERT_EQ(json.status, 0) << json.err;
        const util::Json summary = util::Json::parse(json.out);
        std::vector<std::string> keys;
        for (const auto& item : summary.items()) keys.push_back(item.key());
        // Checks the order of the keys as well as their names, with the warnings last.
        EXPECT_EQ(keys, (std::vector<std::string>{"tasks", "occurrences", "history", "durations",
                                                  "report", "warnings"}));
        ASSERT_EQ(summary["warnings"].size(), 2u) << json.out;
        const util::Json& windows = summary["warnings"][0];
        EXPECT_EQ(windows["source"], "Windows-Aufgabenplanung");
        EXPECT_EQ(windows["level"], "Fehler");
        // Puts the console line together again from the JSON fields. It must equal the first
        // warning of the text run, so both forms of output have to carry the same message.
        EXPECT_EQ("Warnung: Windows-Aufgabenplanung: " + windows["message"].get<std::string>(),
                  after.substr(0, after.find('\n')));
        EXPECT_EQ(summary["warnings"][1]["source"], "SyncBackFree");
        EXPECT_EQ(summary["warnings"][1]["level"], "Warnung");
    }
}

TEST_F(CliTest, ScanFailureGivesStatus1) {
    // A plain file stands where the output path needs a folder, so the folder beneath it cannot be
    // created and the scan has to give up.
    test_support::write_text_file(temp / "datei", "kein Ordner");
    const Outcome outcome = call({"--scan", "--output", (temp / "datei" / "unter").string()});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for the beginning of the text.
    EXPECT_EQ(outcome.err.rfind("Fehler: ", 0), 0U) << outcome.err;
    EXPECT_EQ(outcome.err.back(), '\n');
}

// The port goes to the server unchecked; a port it cannot use ends the run
// after the scan with status 1.
TEST_F(CliTest, ServeScansFirstAndReportsAPortItCannotUse) {
    const Outcome outcome = call({"--serve", "--port", "70000", "--output", (temp / "daten").string()});
    EXPECT_EQ(outcome.status, 1);
    // The summary on standard output shows that the scan had finished before the port was refused;
    // the line announcing the local page must not follow it.
    EXPECT_THAT(outcome.out, ::testing::StartsWith("Fertig: "));
    EXPECT_THAT(outcome.out, ::testing::Not(::testing::HasSubstr("Lokale Webseite")));
    EXPECT_THAT(outcome.err,
                ::testing::EndsWith("Fehler: Ungültiger Port 70000: erlaubt sind 0 bis 65535.\n"));
    EXPECT_TRUE(fs::exists(temp / "daten" / "website" / "index.html"));
}

// The choice is made on the first argument, before the console tool's options are parsed. That is
// why these messages come without the usage block, although the status is 2 as for a usage error.
// The second case relies on no web view host being installed at this point.
TEST_F(CliTest, FirstArgumentPicksTheFace) {
    const struct {
        Args arguments;
        const char* message;
    } cases[] = {
        {{},
         "Die grafische Oberfläche ist in dieser Ausgabe noch nicht enthalten. Bitte --scan "
         "verwenden.\n"},
        {{"--embedded-webview-host", "--parent-hwnd", "7", "--url", "http://127.0.0.1:8000/",
          "--title", "T", "--storage", "profil", "--log", "host.log"},
         "Der eingebettete Webansicht-Host ist in dieser Ausgabe nicht enthalten.\n"},
    };
    for (const auto& example : cases) {
        const Outcome outcome = call(example.arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, example.message);
    }
}

// The web view host takes five options, all required; what it is given
// reaches the installed host unchanged, what it is not given ends it with
// the usage error and status 2 before any host runs.
TEST_F(CliTest, TheWebviewHostFaceParsesItsRequiredOptions) {
    std::vector<WebviewHostOptions> received;
    install_webview_host([&](const WebviewHostOptions& options) {
        received.push_back(options);
        return 5;
    });
    // Mixes separate values with the "=" form and puts blanks and non-ASCII dashes into the title,
    // to show that the words are passed on without splitting or re-encoding.
    const Args complete = {"--embedded-webview-host", "--parent-hwnd", "4194311", "--url",
                           "http://localhost:8123/index.html", "--title",
                           "Planwarte – Integrierte Auswertung – 42", "--storage",
                           (temp / "profil").string(), "--log=" + (temp / "host.log").string()};
    const Outcome ran = call(complete);
    EXPECT_EQ(ran.status, 5);
    EXPECT_EQ(ran.out + ran.err, "");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].parent_hwnd, 4194311);
    EXPECT_EQ(received[0].url, "http://localhost:8123/index.html");
    EXPECT_EQ(received[0].title, "Planwarte – Integrierte Auswertung – 42");
    EXPECT_EQ(received[0].storage, temp / "profil");
    EXPECT_EQ(received[0].log, temp / "host.log");

    // This face has an option table of its own: even --help is unknown to it. Missing options are
    // listed together in table order, whereas a value of the wrong type is reported by itself.
    const struct {
        Args arguments;
        const char* error;
    } rejected[] = {
        {{"--embedded-webview-host"},
         "die folgenden Argumente sind erforderlich: --parent-hwnd, --url, --title, --storage, "
         "--log"},
        {{"--embedded-webview-host", "--parent-hwnd", "1", "--url", "http://127.0.0.1/",
          "--title", "T", "--storage", "p"},
         "die folgenden Argumente sind erforderlich: --log"},
        // A value is no option, though it is named like one.
        {{"--embedded-webview-host", "--parent-hwnd", "1", "--url", "http://127.0.0.1/",
          "--title", "T", "--storage", "--", "--log"},
         "die folgenden Argumente sind erforderlich: --log"},
        {{"--embedded-webview-host", "--parent-hwnd", "eins", "--url", "http://127.0.0.1/",
          "--title", "T", "--storage", "p", "--log", "l"},
         "Argument --parent-hwnd: ungültiger Ganzzahlwert: 'eins'"},
        {{"--embedded-webview-host", "--parent-hwnd", "1", "--url", "http://127.0.0.1/",
          "--title", "T", "--storage", "p", "--log", "l", "--help"},
         "unbekannte Option: --help"},
    };
    for (const auto& example : rejected) {
        const Outcome outcome = call(example.arguments);
        EXPECT_EQ(outcome.status, 2) << example.error;
        EXPECT_EQ(outcome.out, "");
        // The usage names this face and not PlanwarteCLI, and lists its options without brackets
        // because all are required. Only start and end are compared here; the program name before
        // "Fehler" is left open.
        EXPECT_THAT(outcome.err,
                    ::testing::StartsWith(
                        "Aufruf: planwarte --embedded-webview-host --parent-hwnd PARENT_HWND --url "
                        "URL\n"
                        "                                          --title TITLE --storage STORAGE\n"
                        "                                          --log LOG\n"));
        EXPECT_THAT(outcome.err, ::testing::EndsWith(std::string(": Fehler: ") + example.error + "\n"));
    }
    // Still the one call from the complete line above, so none of the refused lines reached the
    // host.
    EXPECT_EQ(received.size(), 1u);
    // The installed function refers to the local vector. Left in place, it would let a later host
    // call in this process write to an object that no longer exists.
    install_webview_host(nullptr);
}

// The elevated worker takes exactly its two file paths and writes nothing
// to the console: three arguments are a usage error (64), two that are no
// operation's files are refused before anything is written (65).
TEST_F(CliTest, ThePrivilegedFaceIsTheWorker) {
    // "--scan" and "--foo" are plain words to the worker and only their number counts. Had they
    // gone through the option parser, the status would have been 2 and not 64.
    const Outcome three = call({"--privileged-task-operation", "--scan", "--foo", "x"});
    EXPECT_EQ(three.status, 64);
    const Outcome foreign = call({"--privileged-task-operation", "a.json", "b.json"});
    EXPECT_EQ(foreign.status, 65);
    EXPECT_EQ(foreign.out + foreign.err, "");
}

// The stand-in prints its complaint with a byte that is no UTF-8 and pads it
// with blanks; the message carries it decoded and trimmed.
TEST_F(CliTest, HistoryToolComplaintIsDecodedAndTrimmed) {
    // In the script printf turns \377 into the single byte 0xFF, which cannot occur in UTF-8. The
    // blanks before it and the line breaks after it are there to be trimmed away.
    test_support::write_executable_script(
        temp / "bin" / "wevtutil.exe",
        "#!/bin/sh\nprintf '  Zugriff verweigert \\377\\n\\n' >&2\nexit 5\n");
    const ScopedEnv path = test_support::prepend_to_path(temp / "bin");
    std::ostringstream out;
    const util::Result<bool> result = enable_windows_history(out);
    ASSERT_FALSE(result.ok());
    // The fixed advice is followed by the tool's own words. The last three bytes are U+FFFD, the
    // replacement character, in UTF-8; it stands where 0xFF was.
    EXPECT_EQ(result.error().message,
              "Windows-Aufgabenverlauf konnte nicht eingeschaltet werden. Als Administrator "
              "erneut versuchen. Zugriff verweigert \xEF\xBF\xBD");
    EXPECT_EQ(out.str(), "");
}

// Follows Python's int(): outer blanks, one sign, leading zeros and single underscores between
// digits are fine, while "1__0", "_1" and "0x10" are not. Numbers too large for long long are
// clamped to its limits instead of being refused, so a later range check can still judge them.
TEST(ArgParser, ReadsIntegersLikePython) {
    const struct {
        const char* text;
        // An empty value means that the text is no integer at all, which is different from reading
        // a 0.
        std::optional<long long> value;
    } cases[] = {
        {"7", 7},
        {" 12\t", 12},
        {"+3", 3},
        {"-5", -5},
        {"25_000", 25000},
        {"007", 7},
        {"", std::nullopt},
        {"1.5", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"1__0", std::nullopt},
        {"- 1", std::nullopt},
        {"0x10", std::nullopt},
        {"sieben", std::nullopt},
        {"99999999999999999999999", std::numeric_limits<long long>::max()},
        {"-99999999999999999999999", std::numeric_limits<long long>::min()},
    };
    for (const auto& example : cases) {
        EXPECT_EQ(parse_python_int(example.text), example.value) << '"' << example.text << '"';
    }
}

// Two columns are kept free, so 120 gives 118. Missing, non-numeric and zero values are treated
// like a terminal of 80 columns, which gives 78.
TEST(ArgParser, HelpWidthComesFromColumns) {
    EXPECT_EQ(help_width_from_columns(std::nullopt), 78);
    EXPECT_EQ(help_width_from_columns("120"), 118);
    EXPECT_EQ(help_width_from_columns("breit"), 78);
    EXPECT_EQ(help_width_from_columns("0"), 78);
}

// A table of its own, to show that nothing in the parser knows the console
// tool's options: short names, path values and two exclusive groups.
TEST(ArgParser, WorksForAnyOptionTable) {
    ArgumentParser parser("Werkzeug", "Beschreibung.", "", "Werkzeug 1", 78);
    // The returned number goes into the group field of each option that belongs to the group; -1
    // there means that an option is in none.
    const int colour = parser.add_exclusive_group();
    const int size = parser.add_exclusive_group();
    // "%(default)s" in the help text is replaced by the default, giving "Ziel, sonst ab.". With no
    // value name set, the upper-cased long name serves, hence OUT.
    parser.add_option({"--out", "-o", OptionKind::Path, "", "Ziel, sonst %(default)s.", "ab", -1});
    parser.add_option({"--rot", "", OptionKind::Switch, "", "", "", colour});
    parser.add_option({"--blau", "", OptionKind::Switch, "", "", "", colour});
    parser.add_option({"--gross", "", OptionKind::Switch, "", "", "", size});
    parser.add_option({"--klein", "", OptionKind::Switch, "", "", "", size});

    // The usage line shows the short name where there is one and joins the members of a group with
    // "|".
    EXPECT_EQ(parser.format_usage(),
              "Aufruf: Werkzeug [-o OUT] [--rot | --blau] [--gross | --klein]\n");
    // The text column moves left when the names are short: "  -o OUT, --out OUT" takes 19 columns
    // and two blanks follow, so the text starts at 21. An option without help text gets a line
    // with its name only.
    EXPECT_NE(parser.format_help().find("  -o OUT, --out OUT  Ziel, sonst ab.\n  --rot\n"),
              std::string::npos)
        << parser.format_help();

    std::ostringstream out;
    const ParseOutcome outcome = parser.parse({"-o", "x", "--rot", "--kl"}, out);
    // The value is stored under the long name even though the short one was used.
    EXPECT_EQ(outcome.arguments.path("out"), fs::path("x"));
    EXPECT_TRUE(outcome.arguments.flag("rot"));
    EXPECT_TRUE(outcome.arguments.flag("klein"));
    EXPECT_FALSE(outcome.arguments.flag("gross"));

    // Only --rot and --blau clash in the second case, as --gross is in the other group. In the
    // third, the unknown options are reported together and the stray word "wert" goes unmentioned.
    const struct {
        Args arguments;
        const char* message;
    } rejected[] = {
        {{"-o"}, "Argument -o/--out: ein Wert wird erwartet"},
        {{"--rot", "--gross", "--blau"},
         "Argument --blau: nicht erlaubt zusammen mit Argument --rot"},
        {{"-x", "--neu", "wert"}, "unbekannte Optionen: -x, --neu"},
    };
    for (const auto& example : rejected) {
        try {
            // A refused line ends in an ArgumentError that carries the bare message; the usage
            // block is added separately by format_error. Coming back from this call normally is
            // thus a failure.
            parser.parse(example.arguments, out);
            ADD_FAILURE() << "accepted " << example.arguments.front();
        } catch (const ArgumentError& error) {
            EXPECT_STREQ(error.what(), example.message);
        }
    }
    EXPECT_EQ(parser.format_error("kaputt"), parser.format_usage() + "Werkzeug: Fehler: kaputt\n");
}

// Required options stand without brackets in the usage line, kept whole
// when it wraps, and a parse that misses them names them in table order, as
// argparse does; "=value" and a prefix count as given, and help or version
// end the parse before anything is missed.
TEST(ArgParser, NamesMissingRequiredOptions) {
    // The narrow width forces the usage to wrap. The first line ends at column 39, as " -n ANZAHL"
    // would take it to 49. The second ends at exactly 42, which still fits.
    ArgumentParser parser("Werkzeug", "", "", "Werkzeug 1", 42);
    parser.add_option({"--help", "-h", OptionKind::Help, "", "Hilfe.", "", -1});
    parser.add_option({"--eingabe", "", OptionKind::Path, "", "", "", -1, true});
    parser.add_option({"--anzahl", "-n", OptionKind::Integer, "", "", "", -1, true});
    parser.add_option({"--modus", "", OptionKind::Path, "", "", "", -1});
    parser.add_option({"--laut", "", OptionKind::Switch, "", "", "", -1});
    parser.add_option({"--version", "", OptionKind::Version, "", "", "", -1});

    const std::string usage =
        "Aufruf: Werkzeug [-h] --eingabe EINGABE\n"
        "                 -n ANZAHL [--modus MODUS]\n"
        "                 [--laut] [--version]\n";
    EXPECT_EQ(parser.format_usage(), usage);
    // With an empty description the list of options follows the usage after a single blank line.
    EXPECT_EQ(parser.format_help().rfind(usage + "\nOptionen:\n", 0), 0u) << parser.format_help();
    EXPECT_NE(parser.format_help().find("\n  --eingabe EINGABE\n  -n ANZAHL, --anzahl ANZAHL\n"),
              std::string::npos)
        << parser.format_help();

    // An option with a short name is listed as "-n/--anzahl", while the usage line shows only "-n
    // ANZAHL".
    const char* const both = "die folgenden Argumente sind erforderlich: --eingabe, -n/--anzahl";
    const struct {
        Args arguments;
        const char* error;  // nullptr: accepted
        // Set only where help or version ends the parse; refused lines and full parses leave it
        // empty.
        std::optional<int> exit_status;
        // A null pointer stands for the complete help text, which the test fetches from the parser
        // instead of repeating it here.
        const char* printed;
    } cases[] = {
        {{}, both, std::nullopt, ""},
        {{"--laut", "-n", "3"}, "die folgenden Argumente sind erforderlich: --eingabe",
         std::nullopt, ""},
        {{"--eingabe", "x"}, "die folgenden Argumente sind erforderlich: -n/--anzahl",
         std::nullopt, ""},
        // Named before what no option took, as argparse does.
        {{"--zzz", "wert"}, both, std::nullopt, ""},
        {{"--eingabe=x", "-n", "3"}, nullptr, std::nullopt, ""},
        {{"--ein", "x", "--anz=3"}, nullptr, std::nullopt, ""},
        {{"-h"}, nullptr, 0, nullptr},
        {{"--laut", "--version", "--zzz"}, nullptr, 0, "Werkzeug 1\n"},
    };
    for (const auto& example : cases) {
        const std::string shown = ::testing::PrintToString(example.arguments);
        std::ostringstream out;
        try {
            const ParseOutcome outcome = parser.parse(example.arguments, out);
            // Reached only when parse did not throw, so a case that expects an error fails at this
            // line.
            EXPECT_EQ(example.error, nullptr) << shown << " accepted";
            EXPECT_EQ(outcome.exit_status, example.exit_status) << shown;
            EXPECT_EQ(out.str(), example.printed ? example.printed : parser.format_help()) << shown;
            // The accepted lines in the table all give "x" and 3 in different spellings. After
            // help or version no values are read, since the required ones may be missing.
            if (!outcome.exit_status) {
                EXPECT_EQ(outcome.arguments.path("eingabe"), fs::path("x")) << shown;
                EXPECT_EQ(outcome.arguments.integer("anzahl"), 3) << shown;
            }
        } catch (const ArgumentError& error) {
            EXPECT_STREQ(error.what(), example.error ? example.error : "(accepted)") << shown;
        }
    }
}

// Lines break at blanks and after hyphens inside words, and a piece longer than a whole line is
// cut hard: at width 8 "Übersicht" becomes "Übersich" and "t". Runs of blanks, tabs and line
// breaks count as one blank and vanish at the ends of lines. Widths count characters and not
// bytes, so "ÄÖÜäö" fits a width of 5 although it takes 10 bytes in UTF-8.
TEST(TextWrap, BreaksLikeArgparseHelp) {
    const struct {
        const char* text;
        std::size_t width;
        std::vector<std::string> lines;
    } cases[] = {
        {"Das operative Windows-TaskScheduler-Protokoll ausdrücklich einschalten.",
         30,
         {"Das operative Windows-", "TaskScheduler-Protokoll", "ausdrücklich einschalten."}},
        {"Registry- und Ordner-Autostarts nicht als weitere Quelle aufnehmen.",
         24,
         {"Registry- und Ordner-", "Autostarts nicht als", "weitere Quelle", "aufnehmen."}},
        {"Bei --serve die lokale Webseite im Standardbrowser öffnen.",
         20,
         {"Bei --serve die", "lokale Webseite im", "Standardbrowser", "öffnen."}},
        {"Standard: /home/someone/a-very-long-folder-name/with-many-levels",
         22,
         {"Standard:", "/home/someone/a-very-", "long-folder-name/with-", "many-levels"}},
        {"x/a--b/ab-cd-ef-1-2 E-5 Straßen-Übersicht",
         8,
         {"x/a--", "b/ab-cd-", "ef-1-2", "E-5", "Straßen-", "Übersich", "t"}},
        {"  viel   Leerraum\tund\nZeilen  ", 11, {"viel", "Leerraum", "und Zeilen"}},
        {"ÄÖÜäöüßßßßßßßßßßß", 5, {"ÄÖÜäö", "üßßßß", "ßßßßß", "ßß"}},
    };
    for (const auto& example : cases) {
        EXPECT_EQ(wrap_text(example.text, example.width), example.lines) << example.text;
    }
    // Seven characters, but ten bytes in UTF-8: "ä" takes two and the ellipsis three. Counting
    // bytes would misalign columns that hold such text.
    EXPECT_EQ(display_length("Läufe …"), 7U);
}

}  // namespace
}  // namespace planwarte::cli
