// The whole console scan of the sample office PC through the built program,
// with every source it has: Windows tasks, Z-Cron (job file in Windows-1252,
// a log pair whose failure line lies in the newer file and its start in the
// older one), SyncBackFree (one history in UTF-16 without byte order mark)
// and the startup folders. scripts/sample-machine-env sets the machine up
// exactly as `make demo` does.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"
#include "planwarte/util/process.hpp"
#include "support/test_support.hpp"

namespace planwarte {
namespace {

namespace fs = std::filesystem;
using test_support::read_text_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using util::Json;

// build/<preset>/sample-machine/bin -> <preset>
std::string build_preset() {
    return fs::path(PLANWARTE_SAMPLE_MACHINE_BIN).parent_path().parent_path().filename().string();
}

class SampleSourcesTest : public ::testing::Test {
protected:
    Json scan(const std::string& folder, std::vector<std::string> extra = {}) {
        util::ProcessRequest request;
        request.program = (fs::path(PLANWARTE_TEST_SOURCE_DIR) / ".." / "scripts" /
                           "sample-machine-env")
                              .string();
        request.arguments = {PLANWARTE_EXECUTABLE, "--scan", "--summary-json", "--output",
                             (temp_ / folder).string()};
        request.arguments.insert(request.arguments.end(), extra.begin(), extra.end());
        request.timeout = std::chrono::seconds(120);
        const util::ProcessResult result = util::run_process(request);
        EXPECT_TRUE(result.started) << result.error;
        EXPECT_EQ(result.exit_code, 0) << result.standard_error;
        return Json::parse(result.standard_output);
    }

    // Archive records of one source, grouped by task name.
    std::map<std::string, std::vector<Json>> archive_of(const std::string& folder,
                                                        const std::string& source) {
        const Json archive = Json::parse(read_text_file(temp_ / folder / "archive" / "history.json"));
        std::map<std::string, std::vector<Json>> runs;
        for (const Json& record : archive) {
            if (record["source"] == source) {
                runs[record["task_name"].get<std::string>()].push_back(record);
            }
        }
        return runs;
    }

    TempDir temp_;
    ScopedEnv preset_{"PRESET", build_preset()};
    ScopedEnv home_{"HOME", (temp_ / "home").string()};
    ScopedEnv data_{"PLANWARTE_HOME", (temp_ / "daten").string()};
    ScopedEnv xdg_{"XDG_DATA_HOME", (temp_ / "xdg").string()};
};

std::string day_text(int days_back, const char* time) {
    const auto today = std::chrono::floor<std::chrono::days>(util::now_local());
    return util::format_iso(today - std::chrono::days(days_back)).substr(0, 10) + "T" + time;
}

TEST_F(SampleSourcesTest, EverySourceOfTheSampleMachineReachesTheScan) {
    const Json full = scan("voll");
    const Json without_startup = scan("ohne-autostart", {"--without-startup"});
    // Two files in the user's startup folder, one in the common one; the
    // folders' desktop.ini are no programs. Linux has no registry to add more.
    EXPECT_EQ(full["tasks"].get<int>() - without_startup["tasks"].get<int>(), 3);

    const auto zcron = archive_of("voll", "Z-Cron");
    ASSERT_EQ(zcron.count("Datensicherung Kundenordner"), 1u);
    // The umlauts of the Windows-1252 job file arrive as UTF-8.
    ASSERT_EQ(zcron.count("Preisliste für Außendienst abgleichen"), 1u);
    // One run per logged start: nine days of the daily backup from both
    // files of the log pair, three of the price list.
    const auto& backup = zcron.at("Datensicherung Kundenordner");
    EXPECT_EQ(backup.size(), 9u);
    EXPECT_EQ(zcron.at("Preisliste für Außendienst abgleichen").size(), 3u);
    // The failure line of z-cron.log marks the start logged in z-cron.001.
    std::set<std::string> failed;
    for (const Json& run : backup) {
        if (run["result"] == "Fehlgeschlagen") {
            failed.insert(run["start"].get<std::string>());
        }
    }
    EXPECT_EQ(failed, std::set<std::string>{day_text(5, "12:30:00")});

    const auto syncback = archive_of("voll", "SyncBackFree");
    ASSERT_EQ(syncback.count("Fotoarchiv NAS"), 1u);
    // This history is stored as UTF-16 without byte order mark.
    ASSERT_EQ(syncback.count("Buchhaltung USB"), 1u);
    for (const auto& [name, runs] : syncback) {
        for (const Json& run : runs) {
            EXPECT_TRUE(run["duration_seconds"].is_number()) << name << ": " << run.dump();
            EXPECT_LT(run["start"].get<std::string>(), run["end"].get<std::string>()) << name;
        }
    }
    EXPECT_EQ(syncback.at("Buchhaltung USB").size(), 3u);
    EXPECT_EQ(syncback.at("Fotoarchiv NAS").size(), 5u);
}

TEST_F(SampleSourcesTest, ScanWritesTheWholeWebsiteFolder) {
    const Json summary = scan("bericht");
    const fs::path website = temp_ / "bericht" / "website";
    EXPECT_EQ(summary["report"], (website / "index.html").string());
    for (const char* page : {"index.html", "styles.css", "controls.css", "timeline.css", "api.js",
                             "format.js", "dialogs.js", "table.js", "column-menu.js",
                             "view-presets.js", "timeline.js", "optimization.js",
                             "optimization-apply.js", "task-actions.js", "task-settings.js",
                             "rename.js", "windows-task-settings.js", "app.js", "versionen.txt",
                             "assets/planwarte-logo.svg",
                             "assets/planwarte-logo.png", "assets/planwarte.ico"}) {
        EXPECT_TRUE(fs::is_regular_file(website / page)) << page;
    }
    // The sample machine has enabled Z-Cron jobs, so all three scenarios.
    for (const char* set : {"aufgaben", "windows-aufgaben-umbenennen", "zeitplan", "verlauf",
                            "dauerstatistik", "konfliktzeitraeume", "optimierungsplan",
                            "optimierungsplan-spitze", "optimierungsplan-zcron",
                            "optimierungsplan-gleichmaessig"}) {
        for (const char* extension : {".json", ".csv", ".txt", ".xml", ".ods", ".xls"}) {
            EXPECT_GT(fs::file_size(website / "data" / (std::string(set) + extension)), 0u)
                << set << extension;
        }
    }
    for (const char* settings : {"ui-settings.json", "view-presets.json", "duration-overrides.json",
                                 "conflict-exclusions.json", "optimization-rules.json"}) {
        EXPECT_EQ(read_text_file(temp_ / "bericht" / settings),
                  read_text_file(website / "data" / settings))
            << settings;
    }

    const Json manifest = Json::parse(read_text_file(website / "data" / "manifest.json"));
    // The console's warnings are the scan's messages of level "Warnung" and
    // "Fehler", in their order; notes and counts stay on the page.
    Json warnings = Json::array();
    for (const Json& message : manifest["messages"]) {
        if (message["level"] == "Warnung" || message["level"] == "Fehler") {
            warnings.push_back(message);
        }
    }
    EXPECT_EQ(summary["warnings"], warnings);
    EXPECT_LT(warnings.size(), manifest["messages"].size());
    const Json& counts = manifest["counts"];
    EXPECT_EQ(counts["tasks"], summary["tasks"]);
    EXPECT_EQ(counts["history"], summary["history"]);
    EXPECT_EQ(counts["durations"], summary["durations"]);
    // Runs of disabled tasks are not in the table, so never more than the scan found.
    EXPECT_LE(counts["occurrences"].get<int>(), summary["occurrences"].get<int>());
    EXPECT_EQ(counts["optimized_occurrences"], counts["occurrences"]);
    EXPECT_GT(counts["conflict_windows"].get<int>(), 0);
    std::set<std::string> sources;
    for (const auto& item : manifest["sources"].items()) {
        sources.insert(item.key());
    }
    EXPECT_EQ(sources, (std::set<std::string>{"Windows-Aufgabenplanung", "Z-Cron", "SyncBackFree",
                                              "Windows-Autostart"}));
    const Json scenarios = Json::parse(read_text_file(website / "data" / "optimierungsszenarien.json"));
    EXPECT_EQ(manifest["optimization_scenarios"], scenarios["scenarios"]);
    EXPECT_EQ(scenarios["scenarios"].size(), 3u);
    const Json tasks = Json::parse(read_text_file(website / "data" / "aufgaben.json"));
    EXPECT_EQ(tasks.size(), summary["tasks"].get<std::size_t>());
}

}  // namespace
}  // namespace planwarte
