// The report server under parallel changes: several clients save view
// presets at the same time over real HTTP, as several browser tabs would.
// Every change reads the stored document, adds to it and writes both copies,
// so a missing lock, a torn write or a shared temporary file shows up as a
// lost preset, a failed request, differing copies or a stray "*.tmp".

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "planwarte/server/change_api.hpp"
#include "planwarte/server/local_report_server.hpp"
#include "planwarte/util/json_style.hpp"
#include "support/http_client.hpp"
#include "support/test_support.hpp"

namespace planwarte {
namespace {

namespace fs = std::filesystem;
using server::PRESET_VIEWS;
using test_support::post_json;
using test_support::read_text_file;
using test_support::TempDir;
using test_support::write_text_file;
using util::Json;

constexpr int CLIENTS = 8;
constexpr int SAVES_PER_CLIENT = 200;
constexpr const char* PRESETS_FILE = "view-presets.json";

// Every client spreads its saves over all views, so that the clients share
// each view's object; its names are its own, so that no save may replace
// another one and every lost update leaves a gap.
std::string view_of(int client, int save) {
    return std::string(PRESET_VIEWS[static_cast<std::size_t>(client + save) % PRESET_VIEWS.size()]);
}

std::string name_of(int client, int save) {
    return "Tab " + std::to_string(client) + " – " + std::to_string(save);
}

// Small on purpose: every save rewrites the whole document, so the run time
// grows with the square of the presets' size.
Json state_of(int client, int save) {
    Json state = Json::object();
    state["filter"] = "Büro";
    state["client"] = client;
    state["save"] = save;
    return state;
}

// The presets of one client that an answer or stored document holds, by
// save number; a preset stored with another client's state counts as missing.
std::vector<bool> presets_of(const Json& document, int client) {
    std::vector<bool> found(SAVES_PER_CLIENT, false);
    const auto views = document.find("views");
    if (views == document.end() || !views->is_object()) {
        return found;
    }
    for (int save = 0; save < SAVES_PER_CLIENT; ++save) {
        const auto view = views->find(view_of(client, save));
        if (view == views->end() || !view->is_object()) {
            continue;
        }
        const auto preset = view->find(name_of(client, save));
        found[static_cast<std::size_t>(save)] =
            preset != view->end() && *preset == state_of(client, save);
    }
    return found;
}

// The first failure of all clients, kept for the main thread to report.
class Failures {
public:
    void add(const std::string& text) {
        const std::lock_guard<std::mutex> hold(mutex_);
        ++count_;
        if (first_.empty()) {
            first_ = text;
        }
    }
    int count() const { return count_; }
    const std::string& first() const { return first_; }

private:
    std::mutex mutex_;
    int count_ = 0;
    std::string first_;
};

// A browser tab's connection: one kept-alive connection for all of a
// client's saves, so that the server serves each client on one thread and
// the changes, not the connection set-up, make up the run time.
class KeptConnection {
public:
    explicit KeptConnection(std::uint16_t port) : port_(port), socket_(io_) {
        socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    }

    // Sends a JSON POST and returns the status and body of the answer.
    std::pair<int, std::string> post(const std::string& target, const Json& value) {
        namespace http = boost::beast::http;
        http::request<http::string_body> request{http::verb::post, target, 11};
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
        request.set(http::field::content_type, "application/json");
        request.body() = util::to_json_answer_text(value);
        request.prepare_payload();
        http::write(socket_, request);
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        http::read(socket_, buffer_, parser);
        return {static_cast<int>(parser.get().result_int()), parser.get().body()};
    }

private:
    std::uint16_t port_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

// One client: its saves one after the other on one connection.
// Since nobody deletes, every answer must hold this client's presets saved
// so far; an older document written over a newer one loses some of them.
void run_client(std::uint16_t port, int client, Failures& failures) {
    std::optional<KeptConnection> connection;
    for (int save = 0; save < SAVES_PER_CLIENT; ++save) {
        const std::string where =
            "Client " + std::to_string(client) + ", Speicherung " + std::to_string(save) + ": ";
        try {
            Json request = Json::object();
            request["action"] = "save";
            request["view"] = view_of(client, save);
            request["name"] = name_of(client, save);
            request["state"] = state_of(client, save);
            if (!connection) {
                connection.emplace(port);
            }
            const auto [status, body] = connection->post("/api/view-presets", request);
            if (status != 200) {
                // Error answers close the connection.
                connection.reset();
                failures.add(where + "Status " + std::to_string(status));
                continue;
            }
            const auto answer = util::parse_json(body);
            if (!answer.ok()) {
                failures.add(where + "Antwort ist kein JSON");
                continue;
            }
            const std::vector<bool> found = presets_of(*answer, client);
            for (int earlier = 0; earlier <= save; ++earlier) {
                if (!found[static_cast<std::size_t>(earlier)]) {
                    failures.add(where + "Vorlage " + std::to_string(earlier) +
                                 " fehlt in der Antwort");
                    break;
                }
            }
        } catch (const std::exception& error) {
            connection.reset();
            failures.add(where + error.what());
        }
    }
}

std::vector<fs::path> temporary_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".tmp") {
            found.push_back(entry.path());
        }
    }
    return found;
}

TEST(ServerStress, ParallelPresetSavesAreAllKeptInBothCopies) {
    TempDir temp;
    const fs::path data_dir = temp / "Planwarte Daten";
    const fs::path website = data_dir / "website";
    write_text_file(website / "index.html", "<!DOCTYPE html><title>Planwarte</title>\n");
    fs::create_directories(website / "data");
    const auto running = server::serve(website);

    Failures failures;
    std::vector<std::thread> clients;
    for (int client = 0; client < CLIENTS; ++client) {
        clients.emplace_back(run_client, running->port(), client, std::ref(failures));
    }
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(failures.count(), 0) << failures.first();

    // Deleting a name that was never saved changes nothing and answers the
    // whole stored document.
    Json request = Json::object();
    request["action"] = "delete";
    request["view"] = "tasks";
    request["name"] = "nie gespeichert";
    const auto reply = post_json(running->port(), "/api/view-presets", request);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto answer = util::parse_json(reply.body);
    ASSERT_TRUE(answer.ok()) << reply.body;
    running->stop();

    const std::string website_copy = read_text_file(website / "data" / PRESETS_FILE);
    const std::string data_copy = read_text_file(data_dir / PRESETS_FILE);
    EXPECT_EQ(website_copy, data_copy);
    const auto stored = util::parse_json(data_copy);
    ASSERT_TRUE(stored.ok()) << "gespeicherte Vorlagen sind kein gültiges JSON";
    EXPECT_EQ(*stored, *answer);

    std::vector<std::string> missing;
    for (int client = 0; client < CLIENTS; ++client) {
        const std::vector<bool> in_answer = presets_of(*answer, client);
        const std::vector<bool> in_file = presets_of(*stored, client);
        for (int save = 0; save < SAVES_PER_CLIENT; ++save) {
            const auto at = static_cast<std::size_t>(save);
            if (!in_answer[at] || !in_file[at]) {
                missing.push_back(name_of(client, save));
            }
        }
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " Vorlagen fehlen, etwa "
                                 << (missing.empty() ? "" : missing.front());
    std::size_t preset_count = 0;
    for (const Json& presets : stored->at("views")) {
        preset_count += presets.size();
    }
    EXPECT_EQ(preset_count, static_cast<std::size_t>(CLIENTS * SAVES_PER_CLIENT));
    EXPECT_TRUE(temporary_files(data_dir).empty());
}

}  // namespace
}  // namespace planwarte
