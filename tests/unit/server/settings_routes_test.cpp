// The settings routes against data folders whose files are damaged, cannot
// be opened or cannot be written: the lasting data-folder copy is written
// first, a failure is answered 500 with a German message, a damaged file is
// kept before it is replaced, and nothing that could not be read is lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "planwarte/server/change_api.hpp"
#include "planwarte/server/local_report_server.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/util/json_style.hpp"
#include "support/http_client.hpp"
#include "support/test_support.hpp"

namespace planwarte::server {
namespace {

namespace fs = std::filesystem;
using test_support::HttpReply;
using test_support::read_text_file;
using test_support::TempDir;
using test_support::write_text_file;
using util::Json;

// One valid change per settings route, and the file it writes.
struct RouteChange {
    // A plain C string, so == against a literal would compare addresses; the tests wrap the
    // literal in std::string to compare the text.
    const char* route;
    // The same bare name serves twice: directly under data_dir() for the lasting copy and under
    // website() / "data" for the page's copy.
    const char* file;
    Json request;
};

// The values are searched for again in TheLastingCopyIsWrittenBeforeThePagesCopy ("12", "Früh",
// "zcron:1"), so a change here must be made there too. Each row writes a different file, which
// keeps the rounds of a loop from disturbing one another.
std::vector<RouteChange> route_changes() {
    return {
        {"/api/ui-settings", "ui-settings.json", {{"minimum_pixels", 12}}},
        {"/api/view-presets",
         "view-presets.json",
         {{"action", "save"}, {"view", "tasks"}, {"name", "Früh"}, {"state", Json::object()}}},
        {"/api/duration-overrides",
         "duration-overrides.json",
         {{"task_id", "zcron:1"},
          {"values",
           {{"minimum_seconds", 1},
            {"maximum_seconds", 9},
            {"mean_seconds", 5},
            {"median_seconds", 5},
            {"p90_seconds", 8}}}}},
        {"/api/conflict-exclusions",
         "conflict-exclusions.json",
         {{"task_id", "zcron:1"}, {"excluded", true}}},
        {"/api/optimization-rules",
         "optimization-rules.json",
         {{"task_id", "zcron:1"}, {"rule", {{"priority", 2}}}}},
    };
}

// Each test gets its own folder and server, but the loops over route_changes() send every round to
// the same server. A round therefore removes whatever would upset the checks of the next one.
class SettingsRoutesTest : public ::testing::Test {
protected:
    // The page and its data folder exist before the server starts. Because website() lies inside
    // data_dir(), this also creates the folder that kept_files() lists; directory_iterator throws
    // on a missing one.
    void SetUp() override {
        write_text_file(website() / "index.html", "<!DOCTYPE html><title>Planwarte</title>\n");
        fs::create_directories(website() / "data");
        server_ = serve(website());
    }

    fs::path data_dir() const { return temp_ / "Planwarte Daten"; }
    fs::path website() const { return data_dir() / "website"; }
    HttpReply post(const std::string& route, const Json& body) {
        return test_support::post_json(server_->port(), route, body);
    }

    // Looks only at the top level of the data folder, not into website(). The order of a directory
    // listing is unspecified, so an index into the result means something only once the size is
    // known to be 1.
    std::vector<std::string> kept_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(data_dir())) {
            const std::string name = entry.path().filename().string();
            if (name.find(".beschaedigt-") != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }

    // Members are destroyed in reverse order, so the server goes before the folder it serves.
    // Swapping these two would turn that round.
    TempDir temp_;
    std::unique_ptr<LocalReportServer> server_;
};

TEST_F(SettingsRoutesTest, ADamagedLastingCopyIsKeptBeforeTheChangeReplacesIt) {
    for (const RouteChange& change : route_changes()) {
        SCOPED_TRACE(change.route);
        // After the C++ escapes the file holds windows:\\alt, a valid JSON escape for one
        // backslash. The damage is only the end, cut off within the word true.
        const std::string damaged = "{\"version\": 1, \"tasks\": {\"windows:\\\\alt\": tr";
        write_text_file(data_dir() / change.file, damaged);
        const HttpReply reply = post(change.route, change.request);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const auto kept = kept_files();
        // ASSERT leaves the test here, so kept[0] is never read from an empty vector.
        ASSERT_EQ(kept.size(), 1u);
        // rfind with position 0 is a prefix test: for the first route the name must begin with
        // "ui-settings.json.beschaedigt-", and whatever follows is left open.
        EXPECT_EQ(kept[0].rfind(std::string(change.file) + ".beschaedigt-", 0), 0u) << kept[0];
        EXPECT_EQ(read_text_file(data_dir() / kept[0]), damaged);
        // Without this the kept file would still be counted after the second post and in the next
        // round.
        fs::remove(data_dir() / kept[0]);
        EXPECT_EQ(read_text_file(data_dir() / change.file),
                  read_text_file(website() / "data" / change.file));
        // Whole now: the next change keeps nothing.
        ASSERT_EQ(post(change.route, change.request).status, 200);
        EXPECT_TRUE(kept_files().empty());
    }
}

TEST_F(SettingsRoutesTest, ALastingCopyThatCannotBeOpenedIsNeverReplaced) {
    for (const RouteChange& change : route_changes()) {
        SCOPED_TRACE(change.route);
        // This content matches no request, so any write to the page's copy would show in the
        // comparison below.
        write_text_file(website() / "data" / change.file, "{\"seite\": true}\n");
        // A folder in the file's place cannot be opened by anyone, root included.
        write_text_file(data_dir() / change.file / "inhalt.txt", "bleibt");
        const HttpReply reply = post(change.route, change.request);
        EXPECT_EQ(reply.status, 500);
        const Json answer = Json::parse(reply.body);
        EXPECT_EQ(answer["ok"], false);
        EXPECT_EQ(answer["code"], "settings_unreadable");
        EXPECT_NE(answer["message"].get<std::string>().find("kann nicht geöffnet werden"),
                  std::string::npos)
            << reply.body;
        EXPECT_EQ(read_text_file(data_dir() / change.file / "inhalt.txt"), "bleibt");
        EXPECT_EQ(read_text_file(website() / "data" / change.file), "{\"seite\": true}\n");
        EXPECT_TRUE(kept_files().empty());
        // remove_all is needed because the folder is not empty; fs::remove would fail on it.
        fs::remove_all(data_dir() / change.file);
    }
}

TEST_F(SettingsRoutesTest, TheLastingCopyIsWrittenBeforeThePagesCopy) {
    for (const RouteChange& change : route_changes()) {
        SCOPED_TRACE(change.route);
        // The page's copy cannot be replaced; the lasting one already holds
        // the change, and the answer says that the page shows the old value.
        fs::create_directories(website() / "data" / change.file / "blockiert");
        const HttpReply reply = post(change.route, change.request);
        EXPECT_EQ(reply.status, 500);
        const Json answer = Json::parse(reply.body);
        EXPECT_EQ(answer["code"], "settings_page_copy_not_saved");
        EXPECT_NE(answer["message"].get<std::string>().find("im Datenordner gespeichert"),
                  std::string::npos);
        ASSERT_TRUE(fs::is_regular_file(data_dir() / change.file));
        const Json lasting = Json::parse(read_text_file(data_dir() / change.file));
        // Looks for a piece of the request anywhere in the saved text, since the five files differ
        // in layout.
        EXPECT_NE(
            lasting.dump().find(change.route == std::string("/api/ui-settings")    ? "12"
                                : change.route == std::string("/api/view-presets") ? "Früh"
                                                                                   : "zcron:1"),
            std::string::npos)
            << lasting.dump();
        fs::remove_all(website() / "data" / change.file);
        fs::remove(data_dir() / change.file);
    }
}

// Calls write_settings_pair directly, with the page folder beside the data folder. In the
// fixture's layout a data folder that is a file could not contain the website at all.
TEST(WriteSettingsPair, WhenTheLastingCopyCannotBeWrittenThePagesCopyStaysAsItWas) {
    TempDir temp;
    // The data folder is a file, so no temporary file can be made in it.
    write_text_file(temp / "daten", "keine Ordner");
    const ChangeContext context{temp / "website", temp / "daten"};
    write_text_file(temp / "website" / "data" / "ui-settings.json", "{\"alt\": 1}\n");
    try {
        write_settings_pair(context, "ui-settings.json", Json{{"neu", 2}});
        // Reached only if nothing was thrown; without it a silent success would skip the checks in
        // the handler.
        FAIL() << "no error";
    } catch (const task_changes::TaskRenameError& error) {
        EXPECT_EQ(error.status(), 500);
        EXPECT_EQ(error.code(), "settings_not_saved");
        EXPECT_NE(std::string(error.what()).find("konnte nicht gespeichert werden"),
                  std::string::npos);
    }
    EXPECT_EQ(read_text_file(temp / "website" / "data" / "ui-settings.json"), "{\"alt\": 1}\n");
}

// 1e400 is well-formed JSON but exceeds the largest double, about 1.8e308. The 9 beside it must
// survive, while the limit comes back as 3, a value found in neither the file nor the request.
TEST_F(SettingsRoutesTest, ANumberBeyondTheRangeOfADoubleCostsOnlyThatValue) {
    write_text_file(data_dir() / "ui-settings.json",
                    R"({"concurrency_limit": 1e400, "minimum_pixels": 9})");
    const HttpReply reply = post("/api/ui-settings", {{"future_duration_mode", "p90"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json answer = Json::parse(reply.body);
    EXPECT_EQ(answer["minimum_pixels"], 9);
    EXPECT_EQ(answer["concurrency_limit"], 3);
    EXPECT_EQ(answer["future_duration_mode"], "p90");
    // The rewritten file no longer holds 1e400, so the old one has to be kept although most of it
    // was usable.
    EXPECT_EQ(kept_files().size(), 1u);
}

TEST_F(SettingsRoutesTest, ADamagedLastingPresetsCopyFallsBackToThePagesCopy) {
    write_text_file(data_dir() / "view-presets.json", "{\"views\": {\"tasks\": {\"A");
    write_text_file(website() / "data" / "view-presets.json",
                    R"({"version": 1, "views": {"past": {"Alt": {"a": 1}}}})");
    const HttpReply reply =
        post("/api/view-presets",
             {{"action", "save"}, {"view", "future"}, {"name", "Neu"}, {"state", Json::object()}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Compares the exact text, key order included: "past" from the page's copy stands before the
    // new "future". A Json type that sorts its keys would fail here.
    EXPECT_EQ(Json::parse(reply.body)["views"].dump(),
              R"({"past":{"Alt":{"a":1}},"future":{"Neu":{}}})");
    // Falling back to the page's copy does not excuse dropping the damaged lasting one; it is
    // still set aside once.
    EXPECT_EQ(kept_files().size(), 1u);
}

}  // namespace
}  // namespace planwarte::server
