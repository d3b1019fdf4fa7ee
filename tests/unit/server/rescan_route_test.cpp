// The scan route over real HTTP: a real server on a loopback port, a scan
// installed as the program installs it (here one that writes into the data
// folder and waits at a gate the test opens), real files in a temporary
// folder.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "planwarte/analysis/settings_files.hpp"
#include "planwarte/report/pending_changes.hpp"
#include "planwarte/server/change_api.hpp"
#include "planwarte/server/local_report_server.hpp"
#include "planwarte/util/json_style.hpp"
#include "support/http_client.hpp"
#include "support/test_support.hpp"

namespace planwarte {
namespace {

namespace fs = std::filesystem;
using test_support::HeaderList;
using test_support::HttpReply;
using test_support::post_json;
using test_support::read_text_file;
using test_support::TempDir;
using test_support::write_text_file;
using util::Json;

// Holds a scan until the test lets it finish.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int scans = 0;

    void pass() {
        std::unique_lock<std::mutex> hold(mutex);
        scans += 1;
        changed.notify_all();
        changed.wait(hold, [this] { return open; });
    }
    void release() {
        const std::lock_guard<std::mutex> hold(mutex);
        open = true;
        changed.notify_all();
    }
    void wait_for_scan() {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [this] { return scans > 0; });
    }
};

class RescanRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The scan is installed process-wide; a test of the command line may have left one.
        server::install_rescan_service({});
        write_text_file(website() / "index.html", "<!DOCTYPE html><title>Planwarte</title>\n");
        server_ = server::serve(website());
    }
    void TearDown() override {
        if (gate_) gate_->release();
        wait_until_ended();
        server::install_rescan_service({});
    }

    fs::path data_dir() const { return temp_.path() / "Daten"; }
    fs::path website() const { return data_dir() / "website"; }

    HttpReply post(const std::string& route, const Json& body, const HeaderList& headers = {}) {
        return post_json(server_->port(), route, body, headers);
    }
    static Json answer_of(const HttpReply& reply) {
        auto parsed = util::parse_json(reply.body);
        EXPECT_TRUE(parsed.ok()) << reply.body;
        return parsed.ok() ? *parsed : Json();
    }
    Json status() { return answer_of(post("/api/rescan", {{"action", "status"}})); }

    // Asks for the state until the scan has ended, as the page does. The
    // scan thread must be gone before the next test installs its own scan.
    Json wait_until_ended() {
        for (int attempt = 0; attempt < 3000; ++attempt) {
            if (!server::rescan_running()) return status();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the scan did not end";
        return status();
    }

    // A scan that reports two steps, writes a marker into the data folder it
    // was given and then waits for the gate.
    void install_gated_scan() {
        gate_ = std::make_shared<Gate>();
        server::RescanService service;
        service.run = [gate = gate_](const fs::path& data_dir,
                                     const std::function<void(const std::string&)>& progress) {
            progress("Windows-Aufgabenplanung wird gelesen …");
            write_text_file(data_dir / "erfasst.txt", "ja");
            progress("Bericht wird geschrieben …");
            gate->pass();
        };
        server::install_rescan_service(std::move(service));
    }

    TempDir temp_;
    std::unique_ptr<server::LocalReportServer> server_;
    std::shared_ptr<Gate> gate_;
};

TEST_F(RescanRouteTest, WithoutAnInstalledScanTheRouteSaysSo) {
    const Json idle = status();
    EXPECT_EQ(idle["ok"], true);
    EXPECT_EQ(idle["available"], false);

    const HttpReply reply = post("/api/rescan", Json::object());
    EXPECT_EQ(reply.status, 503);
    const Json answer = answer_of(reply);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["code"], "scan_unavailable");
    EXPECT_NE(answer["message"].get<std::string>().find("Erfassung"), std::string::npos);
    EXPECT_FALSE(server::rescan_running());
}

TEST_F(RescanRouteTest, OneScanRunsAndOtherChangesWaitForItsEnd) {
    install_gated_scan();
    const HttpReply started = post("/api/rescan", {{"action", "start"}});
    ASSERT_EQ(started.status, 200) << started.body;
    const Json first = answer_of(started);
    EXPECT_EQ(first["state"], "running");
    EXPECT_EQ(first["available"], true);
    gate_->wait_for_scan();

    // A second click while it runs starts nothing.
    const HttpReply again = post("/api/rescan", Json::object());
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(answer_of(again)["code"], "scan_running");
    EXPECT_EQ(answer_of(again)["run"], first["run"]);

    // A settings change meanwhile would be overwritten by the scan: refused,
    // nothing written.
    const HttpReply change = post("/api/ui-settings", {{"concurrency_limit", 5}});
    EXPECT_EQ(change.status, 409);
    EXPECT_EQ(answer_of(change)["code"], "scan_running");
    EXPECT_FALSE(fs::exists(data_dir() / "ui-settings.json"));

    const Json running = status();
    EXPECT_EQ(running["state"], "running");
    EXPECT_EQ(running["steps"], Json::array({"Windows-Aufgabenplanung wird gelesen …",
                                             "Bericht wird geschrieben …"}));

    gate_->release();
    const Json done = wait_until_ended();
    EXPECT_EQ(done["state"], "done");
    EXPECT_EQ(done["run"], first["run"]);
    EXPECT_FALSE(done["message"].get<std::string>().empty());
    EXPECT_EQ(read_text_file(data_dir() / "erfasst.txt"), "ja");
    EXPECT_EQ(gate_->scans, 1);

    EXPECT_EQ(post("/api/ui-settings", {{"concurrency_limit", 5}}).status, 200);
}

TEST_F(RescanRouteTest, AScanIsRefusedWhileAnotherChangeHoldsTheLock) {
    install_gated_scan();
    gate_->release();
    HttpReply reply;
    {
        const std::lock_guard<std::mutex> writer(server::change_lock());
        reply = post("/api/rescan", Json::object());
    }
    EXPECT_EQ(reply.status, 409);
    const Json answer = answer_of(reply);
    EXPECT_EQ(answer["code"], "change_in_progress");
    EXPECT_NE(answer["message"].get<std::string>().find("nicht gestartet"), std::string::npos);
    EXPECT_FALSE(server::rescan_running());
    EXPECT_EQ(gate_->scans, 0);
    EXPECT_FALSE(fs::exists(data_dir() / "erfasst.txt"));
}

TEST_F(RescanRouteTest, AFailedScanReportsItsGermanReason) {
    server::RescanService service;
    service.run = [](const fs::path&, const std::function<void(const std::string&)>& progress) {
        progress("Archiv wird gelesen …");
        throw std::runtime_error("Das Archiv konnte nicht gespeichert werden.");
    };
    server::install_rescan_service(std::move(service));
    ASSERT_EQ(post("/api/rescan", Json::object()).status, 200);
    const Json ended = wait_until_ended();
    EXPECT_EQ(ended["state"], "failed");
    EXPECT_EQ(ended["message"],
              "Die Erfassung ist gescheitert: Das Archiv konnte nicht gespeichert werden.");
    EXPECT_EQ(ended["steps"], Json::array({"Archiv wird gelesen …"}));
}

TEST_F(RescanRouteTest, ForeignPagesAndBadRequestsStartNothing) {
    install_gated_scan();
    gate_->release();
    const std::string port = std::to_string(server_->port());
    struct Case {
        const char* name;
        Json body;
        HeaderList headers;
        int status;
    };
    const Case cases[] = {
        {"foreign origin", Json::object(), {{"Origin", "http://evil.example"}}, 403},
        {"foreign host", Json::object(), {{"Host", "evil.example:" + port}}, 403},
        {"unknown action", {{"action", "abbrechen"}}, {}, 400},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(post("/api/rescan", item.body, item.headers).status, item.status) << item.name;
    }
    EXPECT_EQ(gate_->scans, 0);
    EXPECT_FALSE(server::rescan_running());
}

// The status tells every page, whatever its port or browser, which saved
// analysis changes the served report lacks, until a scan has applied them.
TEST_F(RescanRouteTest, StatusReportsSavedAnalysisChangesUntilAScanHasRun) {
    // What a scan leaves: the settings it applied, beside its tables.
    const auto record_scan = [](const fs::path& data_dir) {
        const Json record = report::applied_settings_record(
            analysis::load_duration_overrides(data_dir / "duration-overrides.json"),
            analysis::load_conflict_exclusions(data_dir / "conflict-exclusions.json"),
            analysis::load_optimization_rules(data_dir / "optimization-rules.json"));
        write_text_file(data_dir / "website" / "data" /
                            std::string(report::APPLIED_SETTINGS_FILE),
                        util::to_json_file_text(record));
    };
    record_scan(data_dir());
    EXPECT_EQ(status()["pending"].dump(), R"({"tasks":{},"record":true})");

    ASSERT_EQ(post("/api/conflict-exclusions", {{"task_id", "zcron:Abgleich"}, {"excluded", true}})
                  .status,
              200);
    ASSERT_EQ(post("/api/optimization-rules",
                   {{"task_id", "zcron:Abgleich"},
                    {"rule", {{"priority", 2}, {"max_shift_minutes", 60}, {"fixed", false}}}})
                  .status,
              200);
    // Without a scan installed (the desktop window's server) it is said all the same.
    EXPECT_EQ(status()["pending"]["tasks"].dump(),
              R"({"zcron:Abgleich":["conflict-exclusions","optimization-rules"]})");
    // Taking a change back before the scan leaves nothing to wait for.
    ASSERT_EQ(post("/api/optimization-rules", {{"task_id", "zcron:Abgleich"}, {"action", "reset"}})
                  .status,
              200);
    EXPECT_EQ(status()["pending"]["tasks"].dump(), R"({"zcron:Abgleich":["conflict-exclusions"]})");

    server::RescanService service;
    service.run = [record_scan](const fs::path& data_dir,
                                const std::function<void(const std::string&)>&) {
        record_scan(data_dir);
    };
    server::install_rescan_service(std::move(service));
    ASSERT_EQ(post("/api/rescan", Json::object()).status, 200);
    const Json ended = wait_until_ended();
    EXPECT_EQ(ended["state"], "done");
    EXPECT_EQ(ended["pending"].dump(), R"({"tasks":{},"record":true})");
}

}  // namespace
}  // namespace planwarte
