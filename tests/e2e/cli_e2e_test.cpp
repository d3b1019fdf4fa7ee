// The console tool as a user meets it: the built program in its own process,
// real folders, and stand-in programs on PATH where Windows tools would be.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"
#include "planwarte/util/process.hpp"
#include "support/test_support.hpp"

namespace planwarte {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using util::Json;

constexpr const char* ENABLED_LINE =
    "Windows-Aufgabenverlauf eingeschaltet. Laufzeiten werden ab zukünftigen Läufen "
    "protokolliert.\n";

util::ProcessResult run_planwarte(const std::vector<std::string>& arguments) {
    util::ProcessRequest request;
    request.program = PLANWARTE_EXECUTABLE;
    request.arguments = arguments;
    request.timeout = std::chrono::seconds(60);
    util::ProcessResult result = util::run_process(request);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value; the caller goes on with the result.
    EXPECT_TRUE(result.started) << result.error;
    return result;
}

class CliEndToEnd : public ::testing::Test {
protected:
    // Creates the tools folder but leaves the data folder alone, so that tests can tell whether
    // the program created it.
    CliEndToEnd() { fs::create_directories(tools); }

    // A stand-in wevtutil.exe that records each argument on a line of its own
    // and whether the data folder existed when it ran, then runs `body`.
    void install_wevtutil(const std::string& body) {
        // The argument file is appended to and would grow over several runs in one test, while the
        // folder note is overwritten each time. `body` comes last, so its exit status is that of
        // the tool. The paths stand in single quotes inside the script and must not contain one
        // themselves.
        test_support::write_executable_script(
            tools / "wevtutil.exe",
            "#!/bin/sh\n"
            "for argument in \"$@\"; do printf '%s\\n' \"$argument\" >> '" +
                (temp / "argumente.txt").string() +
                "'; done\n"
                "if [ -e '" +
                data.string() + "' ]; then echo vorhanden; else echo fehlt; fi > '" +
                (temp / "datenordner.txt").string() + "'\n" + body);
    }

    std::string recorded(const char* name) const {
        return fs::exists(temp / name) ? test_support::read_text_file(temp / name) : "";
    }

    // The order of these members matters: `tools` and `data` are built from `temp`, and the two
    // environment settings from those paths.
    TempDir temp;
    fs::path tools = temp / "werkzeuge";
    fs::path data = temp / "daten";
    ScopedEnv home{"PLANWARTE_HOME", data.string()};
    ScopedEnv path{"PATH", tools.string() + ":/usr/bin:/bin"};
};

TEST_F(CliEndToEnd, EnablingTheHistoryAloneRunsTheToolAndNoScan) {
    install_wevtutil("echo 'Vorgang erfolgreich.'\nexit 0\n");
    const util::ProcessResult result = run_planwarte({"--enable-windows-history"});
    EXPECT_EQ(result.exit_code, 0);
    // Compares the whole output, so the tool's own "Vorgang erfolgreich." must not be passed
    // through.
    EXPECT_EQ(result.standard_output, ENABLED_LINE);
    EXPECT_EQ(result.standard_error, "");
    // One line per argument shows that the channel name and the switch arrive as three separate
    // arguments, not as one joined string.
    EXPECT_EQ(recorded("argumente.txt"),
              "sl\nMicrosoft-Windows-TaskScheduler/Operational\n/e:true\n");
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(CliEndToEnd, EnablingTheHistoryComesBeforeTheScan) {
    install_wevtutil("exit 0\n");
    // The shortened option also checks that an unambiguous prefix of --enable-windows-history is
    // accepted.
    const util::ProcessResult result = run_planwarte({"--enable-w", "--scan"});
    ASSERT_EQ(result.exit_code, 0) << result.standard_error;
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(result.standard_output.rfind(ENABLED_LINE, 0), 0U) << result.standard_output;
    EXPECT_NE(result.standard_output.find("\nFertig: "), std::string::npos);
    EXPECT_EQ(recorded("datenordner.txt"), "fehlt\n");
    EXPECT_TRUE(fs::is_directory(data / "website"));
}

TEST_F(CliEndToEnd, HistoryToolFailureEndsWithStatus2) {
    // Writes to both streams with trailing blanks on the error text. The expected message holds
    // only the error text, trimmed, and the tool's status 5 turns into the program's own status 2.
    install_wevtutil("echo 'Zugriff verweigert.  ' >&2\necho 'nur Ausgabe'\nexit 5\n");
    // The failure must look the same with and without a scan request, and also when --scan is
    // named first.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--enable-windows-history"},
          std::vector<std::string>{"--scan", "--enable-windows-history"}}) {
        const util::ProcessResult result = run_planwarte(arguments);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.standard_output, "");
        EXPECT_EQ(result.standard_error,
                  "Fehler: Windows-Aufgabenverlauf konnte nicht eingeschaltet werden. Als "
                  "Administrator erneut versuchen. Zugriff verweigert.\n");
    }
    EXPECT_FALSE(fs::exists(data)) << "a failed switch-on starts no scan";
}

TEST_F(CliEndToEnd, MissingHistoryToolIsReported) {
    const util::ProcessResult result = run_planwarte({"--enable-windows-history", "--scan"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.standard_output, "");
    // The reason in parentheses comes from the system and varies, so the pattern asks only that
    // there is one.
    const std::regex message(
        "Fehler: Windows-Aufgabenverlauf konnte nicht eingeschaltet werden: wevtutil\\.exe "
        "ließ sich nicht starten \\(.+\\)\\.\n");
    EXPECT_TRUE(std::regex_match(result.standard_error, message)) << result.standard_error;
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(CliEndToEnd, SummaryJsonKeepsKeyOrderAndUmlauts) {
    // The umlaut has to survive the command line, the file system and the JSON output.
    const fs::path output = temp / "Aufgabenbericht-Ä";
    const util::ProcessResult result =
        run_planwarte({"--scan", "--summary-json", "--output", output.string()});
    // Stops the test here on failure, since parsing output that is not JSON would only hide the
    // real error text.
    ASSERT_EQ(result.exit_code, 0) << result.standard_error;

    const Json summary = Json::parse(result.standard_output);
    // The expected order is not alphabetical, so the check also relies on Json keeping keys in the
    // order they were read.
    std::vector<std::string> keys;
    for (const auto& item : summary.items()) {
        keys.push_back(item.key());
    }
    // The five keys callers read stay first; the warnings follow.
    EXPECT_EQ(keys, (std::vector<std::string>{"tasks", "occurrences", "history", "durations",
                                              "report", "warnings"}));
    // Resolves links in the part of the path that exists, so the comparison holds even if the
    // temporary folder is reached through one.
    const fs::path report = fs::weakly_canonical(output) / "website" / "index.html";
    EXPECT_EQ(summary["report"], report.string());
    EXPECT_NE(result.standard_output.find("Aufgabenbericht-Ä/website/index.html\""),
              std::string::npos);
    EXPECT_EQ(result.standard_output.rfind("{\n  \"tasks\": ", 0), 0U);
    EXPECT_EQ(result.standard_output.substr(result.standard_output.size() - 3), "\n}\n");
    EXPECT_TRUE(fs::is_directory(report.parent_path()));
    // Progress goes to standard error, which leaves standard output as pure JSON for the parse
    // above.
    EXPECT_NE(result.standard_error.find("Auswertung abgeschlossen.\n"), std::string::npos);
}

TEST_F(CliEndToEnd, TextSummaryHasTwoLines) {
    const util::ProcessResult result = run_planwarte({"--scan", "--without-startup"});
    ASSERT_EQ(result.exit_code, 0) << result.standard_error;
    // Without powershell.exe on PATH the Windows tasks cannot be read: the
    // scan still succeeds and says so on standard error.
    EXPECT_NE(result.standard_error.find("\nWarnung: Windows-Aufgabenplanung: Windows-Aufgaben "
                                         "konnten nicht gelesen werden: "),
              std::string::npos)
        << result.standard_error;
    // The counts depend on the machine and stay open. regex_match must cover the entire output and
    // "." does not match a line break, so exactly two lines pass.
    const std::regex form(
        "Fertig: [0-9]+ Aufgaben, [0-9]+ kommende, [0-9]+ vergangene Aufrufe, davon [0-9]+ mit "
        "Laufzeit\\.\nWebseite: (.*)\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(result.standard_output, match, form)) << result.standard_output;
    EXPECT_EQ(fs::path(match[1].str()), fs::weakly_canonical(data) / "website" / "index.html");
}

// Without arguments the program opens its window; where there is no display
// to show it on, it says so instead of letting the toolkit abort.
TEST_F(CliEndToEnd, TheWindowWithoutADisplayExplainsItself) {
    util::ProcessRequest request;
    // `env -u` removes the variables for this one start only. QT_QPA_PLATFORM goes too, since a
    // test machine may set it to run without a screen, and the program would then not meet the
    // case tested here.
    request.program = "env";
    request.arguments = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                         PLANWARTE_EXECUTABLE};
    request.timeout = std::chrono::seconds(60);
    const util::ProcessResult result = util::run_process(request);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error,
              "Die grafische Oberfläche braucht eine Anzeige, doch weder DISPLAY noch "
              "WAYLAND_DISPLAY ist gesetzt. Für die Konsole bitte --scan oder --serve "
              "verwenden.\n");
}

TEST_F(CliEndToEnd, RejectedCommandLineShowsUsage) {
    // 91 is the first value above the upper bound of 90.
    const util::ProcessResult result = run_planwarte({"--scan", "--future-days", "91"});
    EXPECT_EQ(result.exit_code, 2);
    // The usage text must come first on standard error, and the reason follows on a line of its
    // own.
    EXPECT_EQ(result.standard_error.rfind("Aufruf: PlanwarteCLI [-h] [--scan | --serve]", 0), 0U);
    EXPECT_NE(result.standard_error.find(
                  "\nPlanwarteCLI: Fehler: --future-days muss zwischen 1 und 90 liegen.\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(data));
}

Json archived_run(const char* task_id, int days_ago) {
    // Counts back in steps of 24 hours from now, so an entry keeps its age whenever the test runs.
    const util::LocalDateTime start =
        util::truncate_to_seconds(util::now_local()) - std::chrono::hours(24 * days_ago);
    Json run = Json::object();
    run["start"] = util::format_iso(start);
    run["end"] = util::format_iso(start + std::chrono::seconds(90));
    run["duration_seconds"] = 90.0;
    run["task_id"] = task_id;
    run["source"] = "Z-Cron";
    run["task_name"] = std::string("Lauf ") + task_id;
    run["result"] = "Erfolgreich";
    run["result_code"] = "0";
    run["details"] = "";
    run["precision"] = "Sekunde";
    return run;
}

TEST_F(CliEndToEnd, HistoryArchiveMergesAcrossScansAndSurvivesDamage) {
    const fs::path archive = data / "archive" / "history.json";
    // Two entries on either side of the age limit: the one from 2 days ago must stay, the one from
    // 731 days ago must be gone after the first scan.
    const Json recent = archived_run("zcron:1", 2);
    test_support::write_text_file(archive,
                                  Json::array({recent, archived_run("zcron:2", 731)}).dump(2));

    auto scan = [&] {
        const util::ProcessResult result = run_planwarte({"--scan", "--summary-json"});
        EXPECT_EQ(result.exit_code, 0) << result.standard_error;
        return Json::parse(result.standard_output);
    };
    // Reads the file anew on each call, so it shows the state after the latest scan.
    auto archived_ids = [&] {
        std::vector<std::string> ids;
        for (const Json& run : Json::parse(test_support::read_text_file(archive))) {
            ids.push_back(run["task_id"].get<std::string>());
        }
        return ids;
    };

    const Json first = scan();
    EXPECT_EQ(first["history"], 1);
    EXPECT_EQ(first["durations"], 1);
    EXPECT_EQ(archived_ids(), std::vector<std::string>{"zcron:1"});
    const std::string text = test_support::read_text_file(archive);
    EXPECT_EQ(text.rfind("[\n  {\n    \"start\": ", 0), 0U) << text;
    EXPECT_EQ(text.back(), '\n');
    // The kept run has to come through reading and writing without a changed field.
    EXPECT_EQ(Json::parse(text)[0], recent);

    // A second scan finds the same run again and keeps one element for it.
    EXPECT_EQ(scan()["history"], 1);
    EXPECT_EQ(archived_ids(), std::vector<std::string>{"zcron:1"});

    // These bytes are neither valid UTF-8 nor JSON, so the archive cannot be read at all.
    test_support::write_text_file(archive, "\xff\xfe garbage");
    // The helper also expects status 0, so a damaged archive must not make the scan fail; it
    // counts as holding no runs.
    const Json after_damage = scan();
    EXPECT_EQ(after_damage["history"], 0);
    const Json rewritten = Json::parse(test_support::read_text_file(archive));
    // The scan has replaced the damaged content with a readable list, so the next scan starts from
    // a usable archive.
    EXPECT_TRUE(rewritten.is_array());
}

}  // namespace
}  // namespace planwarte
