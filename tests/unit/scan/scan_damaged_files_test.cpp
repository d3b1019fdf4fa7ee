// A scan over a data folder whose archive or settings files are damaged or
// cannot be opened: nothing that was readable is lost, the damaged file is
// kept beside the original, one that cannot be opened is left alone, and the
// user is told in German on the progress path and in the manifest.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "planwarte/archive/history_archive.hpp"
#include "planwarte/scan/scan_system.hpp"
#include "planwarte/util/json_style.hpp"
#include "support/test_support.hpp"

namespace planwarte::scan {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using test_support::read_text_file;
using test_support::TempDir;
using test_support::write_text_file;
using util::Json;

const LocalDateTime NOW = *util::make_datetime(2024, 5, 10, 12, 0, 0);
// This is NOW with hyphens in place of the colons, which Windows does not allow in file names. It
// has to change together with NOW.
constexpr const char* KEPT_SUFFIX = ".beschaedigt-2024-05-10T12-00-00";

// End and duration describe the same five minutes (300 seconds); change them together.
HistoryRecord past_run(const std::string& task, LocalDateTime start) {
    HistoryRecord run{.start = start, .task_id = task, .source = SOURCE_ZCRON, .task_name = task};
    run.end = start + std::chrono::minutes(5);
    run.duration_seconds = 300.0;
    return run;
}

// A scan whose only source is a stand-in Z-Cron collector with past runs.
struct DataFolderScan {
    TempDir dir;
    // Grows over successive calls of run(). A test that wants the warnings of one scan alone must
    // clear it first.
    std::vector<std::string> progress;
    std::vector<HistoryRecord> zcron_history;

    fs::path data() const { return dir.path() / "daten"; }
    fs::path archive() const { return data() / "archive" / "history.json"; }

    // Scans the same folder at the same NOW on each call, so a second call sees the files the
    // first one left behind, and any name derived from the time comes out the same again.
    CollectionResult run() {
        ScanOptions o;
        o.output_dir = data();
        o.now = NOW;
        o.progress = [this](const std::string& text) { progress.push_back(text); };
        // Begins with an empty set of collectors and fills in just the Z-Cron pair, which keeps
        // the result independent of the machine the test runs on.
        o.collectors = ScanCollectors{};
        o.collectors.zcron_available = [] { return true; };
        // The requested time and day counts are ignored: the configured runs are returned as they
        // are, and again on a repeated scan.
        o.collectors.zcron = [this](LocalDateTime, int, int) {
            CollectionResult result;
            result.history = zcron_history;
            return result;
        };
        o.history_days = 730;
        return scan_system(o).first;
    }

    std::vector<std::string> warnings() const {
        std::vector<std::string> found;
        for (const auto& text : progress) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. The prefix is 9 characters long, and cutting it off leaves text that can be
            // compared directly with the message in the result.
            if (text.rfind("Warnung: ", 0) == 0) {
                found.push_back(text.substr(9));
            }
        }
        return found;
    }

    // Needs a finished run(), since the scan is what writes the manifest.
    Json manifest_messages() const {
        return Json::parse(
            read_text_file(data() / "website" / "data" / "manifest.json"))["messages"];
    }

    // Looks for the marker without a time, so a file kept under an unexpected time stamp is found
    // too. Subfolders are not searched, and the folder must exist, otherwise the iterator throws.
    std::vector<std::string> kept_files(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".beschaedigt-") != std::string::npos) {
                names.push_back(name);
            }
        }
        // Directory iteration has no defined order; sorting makes the lists comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Keeps the order of the runs, so comparisons with the result check the sorting as well as the
// content.
std::vector<std::string> task_ids(const std::vector<HistoryRecord>& runs) {
    std::vector<std::string> ids;
    for (const auto& run : runs) {
        ids.push_back(run.task_id);
    }
    return ids;
}

// The one message of a result from `source`, or an empty one.
CollectorMessage message_from(const CollectionResult& result, const std::string& source) {
    const auto found = std::find_if(result.messages.begin(), result.messages.end(),
                                    [&](const CollectorMessage& m) { return m.source == source; });
    // With no match the empty message makes the text checks of the callers fail normally instead
    // of dereferencing the end iterator. With several matches the first one is returned.
    return found == result.messages.end() ? CollectorMessage{} : *found;
}

TEST(DamagedArchive, KeepsTheFileAndEveryReadableRunAndSaysSo) {
    DataFolderScan scan;
    const std::vector<HistoryRecord> archived = {past_run("zcron:alt1", NOW - hours(30)),
                                                 past_run("zcron:alt2", NOW - hours(40)),
                                                 past_run("zcron:alt3", NOW - hours(50))};
    const std::string whole = archive::format_history_archive(archived);
    // Cut off in the middle of the third run, as a crash of a writer that
    // wrote in place would leave it.
    const std::string damaged = whole.substr(0, whole.find("zcron:alt3"));
    write_text_file(scan.archive(), damaged);
    scan.zcron_history = {past_run("zcron:neu", NOW - hours(1))};

    const CollectionResult result = scan.run();

    // The rescued runs are merged with the new one and stored newest first: 1, 30 and 40 hours
    // before NOW. The run at 50 hours was cut off and cannot come back.
    EXPECT_EQ(task_ids(archive::load_history_archive(scan.archive())),
              (std::vector<std::string>{"zcron:neu", "zcron:alt1", "zcron:alt2"}));
    EXPECT_EQ(scan.kept_files(scan.archive().parent_path()),
              std::vector<std::string>{std::string("history.json") + KEPT_SUFFIX});
    // The kept file must equal the damaged input exactly, including the remains of the third run
    // that the rewritten archive no longer holds.
    EXPECT_EQ(read_text_file(scan.archive().string() + KEPT_SUFFIX), damaged);

    const CollectorMessage message = message_from(result, archive::ARCHIVE_MESSAGE_SOURCE);
    EXPECT_EQ(message.level, LEVEL_WARNING);
    EXPECT_NE(message.message.find("Das Verlaufsarchiv ist beschädigt (kein gültiges JSON"),
              std::string::npos)
        << message.message;
    EXPECT_NE(message.message.find("2 lesbare Läufe wurden übernommen"), std::string::npos);
    EXPECT_NE(message.message.find(std::string("history.json") + KEPT_SUFFIX), std::string::npos);
    // The progress path, the result and the manifest must carry the same single text, so the user
    // reads one message wherever it appears.
    EXPECT_EQ(scan.warnings(), std::vector<std::string>{message.message});
    const Json manifest = scan.manifest_messages();
    ASSERT_EQ(manifest.size(), 1u);
    EXPECT_EQ(manifest[0]["source"], "Verlaufsarchiv");
    EXPECT_EQ(manifest[0]["message"], message.message);

    // The archive is whole again: the next scan keeps nothing and says nothing.
    scan.progress.clear();
    const CollectionResult again = scan.run();
    EXPECT_TRUE(again.messages.empty());
    EXPECT_TRUE(scan.warnings().empty());
    // The one file is still the copy from the first scan; the second scan added none.
    EXPECT_EQ(scan.kept_files(scan.archive().parent_path()).size(), 1u);
}

// Both scans run at the same NOW and so want the same kept name. The second has to move on to
// "-2", and the first copy must still hold its "null". That text is valid JSON but no list of
// runs, so it counts as damage as well.
TEST(DamagedArchive, AKeptNameIsNeverReplacedByALaterScan) {
    DataFolderScan scan;
    write_text_file(scan.archive(), "null");
    scan.run();
    write_text_file(scan.archive(), "[{\"start\": \"2024-05-09T10:00:00\", \"task_id\": \"x\"");
    scan.run();
    EXPECT_EQ(scan.kept_files(scan.archive().parent_path()),
              (std::vector<std::string>{std::string("history.json") + KEPT_SUFFIX,
                                        std::string("history.json") + KEPT_SUFFIX + "-2"}));
    EXPECT_EQ(read_text_file(scan.archive().string() + KEPT_SUFFIX), "null");
}

TEST(DamagedArchive, OneThatCannotBeOpenedIsLeftAlone) {
    DataFolderScan scan;
    // A folder where the archive belongs: it cannot be opened as a file by
    // anyone, root included.
    write_text_file(scan.archive() / "inhalt.txt", "bleibt");
    scan.zcron_history = {past_run("zcron:neu", NOW - hours(1))};
    const CollectionResult result = scan.run();
    EXPECT_EQ(read_text_file(scan.archive() / "inhalt.txt"), "bleibt");
    // Nothing could be read from the archive, but the scan still finishes and delivers the newly
    // collected run.
    EXPECT_EQ(task_ids(result.history), std::vector<std::string>{"zcron:neu"});
    const CollectorMessage message = message_from(result, archive::ARCHIVE_MESSAGE_SOURCE);
    EXPECT_NE(message.message.find("kann nicht geöffnet werden"), std::string::npos)
        << message.message;
    EXPECT_NE(message.message.find("es bleibt unverändert"), std::string::npos);
    EXPECT_EQ(scan.warnings().size(), 1u);
    EXPECT_TRUE(scan.kept_files(scan.archive().parent_path()).empty());
}

// Names relative to the data folder. The page copies under website/data use the same names.
const char* const SETTINGS_FILES[] = {"ui-settings.json", "view-presets.json",
                                      "duration-overrides.json", "conflict-exclusions.json",
                                      "optimization-rules.json"};

// Three kinds of damage are tried on each file: text cut off inside a literal, a byte that can
// never occur in UTF-8, and valid JSON whose top level is a list instead of an object. A fresh
// folder per case keeps messages and kept files from mixing.
TEST(DamagedSettings, EachFileIsKeptBeforeItsCheckedFormReplacesIt) {
    for (const char* name : SETTINGS_FILES) {
        for (const std::string& damaged : {std::string("{\"version\": 1, \"tasks\": {\"a\": tr"),
                                          std::string("{\"x\": \"\xFF\"}"), std::string("[]")}) {
            SCOPED_TRACE(std::string(name) + " " + damaged);
            DataFolderScan scan;
            write_text_file(scan.data() / name, damaged);
            const CollectionResult result = scan.run();
            EXPECT_EQ(scan.kept_files(scan.data()),
                      std::vector<std::string>{std::string(name) + KEPT_SUFFIX});
            EXPECT_EQ(read_text_file(scan.data() / (std::string(name) + KEPT_SUFFIX)), damaged);
            // The original path must hold parseable JSON again after the scan, while the damaged
            // text lives on only under the kept name.
            EXPECT_TRUE(util::parse_json(read_text_file(scan.data() / name)).ok());
            const CollectorMessage message = message_from(result, "Einstellungen");
            EXPECT_EQ(message.level, LEVEL_WARNING);
            EXPECT_NE(message.message.find(std::string("Die Einstellungsdatei „") + name +
                                           "“ ist beschädigt"),
                      std::string::npos)
                << message.message;
            EXPECT_EQ(scan.warnings(), std::vector<std::string>{message.message});
            const Json manifest = scan.manifest_messages();
            ASSERT_EQ(manifest.size(), 1u);
            EXPECT_EQ(manifest[0]["message"], message.message);
        }
    }
}

// A double ends near 1.8e308, so 1e400 and 1e999 are well-formed JSON numbers that cannot be
// represented. The loss must stay limited to that value, with its neighbours in the file
// surviving.
TEST(DamagedSettings, ANumberBeyondTheRangeOfADoubleCostsOnlyThatValue) {
    DataFolderScan scan;
    const std::string text =
        R"({"concurrency_limit": 1e400, "minimum_pixels": 9, "future_duration_mode": "p90"})";
    write_text_file(scan.data() / "ui-settings.json", text);
    write_text_file(scan.data() / "optimization-rules.json",
                    R"({"version": 1, "tasks": {"zcron:1": {"priority": 1e999},
                        "zcron:2": {"priority": 2, "max_shift_minutes": 30}}})");
    const CollectionResult result = scan.run();
    const Json settings = Json::parse(read_text_file(scan.data() / "ui-settings.json"));
    // The unusable limit falls back to 3, while 9 and "p90" are the values from the file.
    EXPECT_EQ(settings["concurrency_limit"], 3);
    EXPECT_EQ(settings["minimum_pixels"], 9);
    EXPECT_EQ(settings["future_duration_mode"], "p90");
    const Json rules = Json::parse(read_text_file(scan.data() / "optimization-rules.json"));
    // The priority was the only setting of this task, so its whole entry disappears; the entry of
    // the second task remains.
    EXPECT_FALSE(rules["tasks"].contains("zcron:1"));
    EXPECT_EQ(rules["tasks"]["zcron:2"]["max_shift_minutes"], 30);
    EXPECT_EQ(read_text_file(scan.data() / (std::string("ui-settings.json") + KEPT_SUFFIX)), text);
    // One kept copy and one message for each of the two files. Each file holds a single number out
    // of range, hence "1 Zahl" in the text checked below.
    EXPECT_EQ(scan.kept_files(scan.data()).size(), 2u);
    EXPECT_EQ(result.messages.size(), 2u);
    EXPECT_NE(
        message_from(result, "Einstellungen").message.find("1 Zahl außerhalb des Wertebereichs"),
        std::string::npos);
}

// A folder stands where the settings file belongs, so opening it as a file fails for any user. The
// scan must neither rename nor replace it, and has to work with defaults.
TEST(DamagedSettings, AFileThatCannotBeOpenedIsNotReplaced) {
    for (const char* name : SETTINGS_FILES) {
        SCOPED_TRACE(name);
        DataFolderScan scan;
        write_text_file(scan.data() / name / "inhalt.txt", "bleibt");
        const CollectionResult result = scan.run();
        EXPECT_EQ(read_text_file(scan.data() / name / "inhalt.txt"), "bleibt");
        // The page still gets a usable copy: the defaults.
        EXPECT_TRUE(util::parse_json(read_text_file(scan.data() / "website" / "data" / name)).ok());
        const CollectorMessage message = message_from(result, "Einstellungen");
        EXPECT_NE(message.message.find("kann nicht geöffnet werden"), std::string::npos)
            << message.message;
        EXPECT_NE(message.message.find("diese Erfassung verwendet die Standardwerte"),
                  std::string::npos);
        EXPECT_TRUE(scan.kept_files(scan.data()).empty());
    }
}

// Four of the five settings files and the archive are missing here and one file is whole; neither
// state may count as damage. The second scan also covers whatever the first one wrote, and since
// progress is not cleared in between, the check for warnings spans both.
TEST(DamagedSettings, MissingAndWholeFilesKeepNothingAndSayNothing) {
    DataFolderScan scan;
    write_text_file(scan.data() / "conflict-exclusions.json",
                    R"({"version": 1, "tasks": {"zcron:1": true, "zcron:2": false}})");
    EXPECT_TRUE(scan.run().messages.empty());
    EXPECT_TRUE(scan.run().messages.empty());
    EXPECT_TRUE(scan.warnings().empty());
    EXPECT_TRUE(scan.kept_files(scan.data()).empty());
}

}  // namespace
}  // namespace planwarte::scan
