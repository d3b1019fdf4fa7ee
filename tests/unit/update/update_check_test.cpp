/*
 * Pins down how versions are compared, how the 90-day period after the first sighting of a newer
 * version is counted, and how the real HTTP client behaves. The period tests hand check_update a
 * fixed day, a state file in a temporary folder and a scripted opener, then compare the returned
 * status, the number of requests and the state file left behind. The client tests talk to a small
 * server on the loopback address instead, which runs in its own thread and records the request it
 * receives.
 */
#include "planwarte/update/update_check.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "planwarte/util/json_style.hpp"
#include "support/test_support.hpp"

namespace planwarte::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_text_file;
using test_support::TempDir;
using test_support::write_text_file;
using util::Json;

// Every countdown below is reckoned from this fixed day, so the expected numbers do not depend on
// the computer's clock. A sighting on 2026-10-16 lies 60 days back and leaves 30 of the 90.
constexpr std::chrono::year_month_day TODAY{std::chrono::year{2026}, std::chrono::December,
                                            std::chrono::day{15}};

// Parts compare as numbers, so 1.9.10 beats 1.9.8. When one version is the start of the other, the
// longer one is newer, which puts 1.9.0 above 1.9. A text with anything but digits between its
// dots parses to an empty list: as candidate it is never newer, while as current version it loses
// to a candidate that parses.
TEST(UpdateVersions, CompareTheirNumbersPartByPart) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    for (const Case& test : {
             Case{"1.9.10", "1.9.8", true},  Case{"1.9.8", "1.9.8", false},
             Case{"1.9", "1.9.8", false},    Case{"1.9.8.1", "1.9.8", true},
             Case{"1.9.0", "1.9", true},     Case{"2.0-beta", "1.9.8", false},
             Case{"", "1.9.8", false},       Case{"2..0", "1.9.8", false},
             Case{"10.0", "9.99", true},     Case{"1.9.8", "kaputt", true},
             Case{" 2.0", "1.9.8", false},   Case{"+2.0", "1.9.8", false},
         }) {
        EXPECT_EQ(is_newer(test.candidate, test.current), test.newer)
            << test.candidate << " against " << test.current;
    }
    EXPECT_EQ(version_tuple("1.9.10"), (std::vector<std::uint64_t>{1, 9, 10}));
    EXPECT_TRUE(version_tuple("1.x").empty());
}

// An opener that answers from a script and counts its calls.
struct ScriptedOpener {
    util::Result<std::string> answer = std::string(R"({"version": "1.9.8"})");
    int calls = 0;
    std::string user_agent;

    // The returned function keeps a pointer to this object, so the script has to outlive the
    // check. In return the test can read the call count and the user agent afterwards. URL and
    // timeout are ignored.
    UpdateOpener opener() {
        return [this](const std::string&, const std::string& agent, std::chrono::milliseconds) {
            ++calls;
            user_agent = agent;
            return answer;
        };
    }
};

TEST(UpdateCheck, FollowsThePeriodFromTheFirstSighting) {
    struct Case {
        const char* name;
        const char* state;  // the state file before, or nullptr for none
        const char* published;  // the update document, or nullptr for a failed request
        // Whether a request is expected at all; a last_check of today suppresses it.
        bool asks;
        // Empty when no newer version is to be reported.
        const char* newer;
        // Empty without a newer version, and also when the stored sighting cannot be read as a
        // date. That last case still reports the version and does not block.
        std::optional<long long> days;
        bool blocked;
        const char* state_after;  // nullptr: the file is as before
    };
    // The days left are 90 minus the days since the first sighting: 89 days leave 1, and 90 days
    // leave 0 and block. Seeing the same version again keeps its date, a yet newer one starts over
    // at 90. After a failed request or a body that is no object, the state file stays as it was,
    // so last_check does not move to today. Keys the check does not know, such as "eigenes",
    // survive a rewrite.
    const Case cases[] = {
        {"no state, nothing newer", nullptr, R"({"version": "1.9.8"})", true, "", {}, false,
         R"({"last_check":"2026-12-15"})"},
        {"a newer version is first seen today", nullptr, R"({"version": "1.9.10", "x": 1})", true,
         "1.9.10", 90, false,
         R"({"newer_detected":"2026-12-15","newer_version":"1.9.10","last_check":"2026-12-15"})"},
        {"checked today: no request, the stored countdown",
         R"({"last_check":"2026-12-15","newer_version":"2.0","newer_detected":"2026-10-16"})",
         nullptr, false, "2.0", 30, false, nullptr},
        {"seen 89 days ago", R"({"newer_version":"2.0","newer_detected":"2026-09-17"})",
         R"({"version": "2.0"})", true, "2.0", 1, false,
         R"({"newer_version":"2.0","newer_detected":"2026-09-17","last_check":"2026-12-15"})"},
        {"seen 90 days ago", R"({"newer_version":"2.0","newer_detected":"2026-09-16"})",
         R"({"version": "2.0"})", true, "2.0", 0, true,
         R"({"newer_version":"2.0","newer_detected":"2026-09-16","last_check":"2026-12-15"})"},
        {"a yet newer version starts the period again",
         R"({"newer_version":"2.0","newer_detected":"2026-01-01","last_check":"2026-12-14"})",
         R"({"version": "2.1"})", true, "2.1", 90, false,
         R"({"newer_version":"2.1","newer_detected":"2026-12-15","last_check":"2026-12-15"})"},
        {"a published version that does not parse removes the stored one",
         R"({"newer_version":"2.0","newer_detected":"2026-12-01","eigenes":[1]})",
         R"({"version": "2.0-beta"})", true, "", {}, false,
         R"({"eigenes":[1],"last_check":"2026-12-15"})"},
        {"offline: the stored countdown keeps running",
         R"({"newer_version":"2.0","newer_detected":"2026-12-01","last_check":"2026-12-01"})",
         nullptr, true, "2.0", 76, false, nullptr},
        {"the installed version has caught up", R"({"newer_version":"1.9.8","newer_detected":"2026-01-01","last_check":"2026-12-15"})",
         nullptr, false, "", {}, false, nullptr},
        {"a stored sighting that is no date",
         R"({"newer_version":"2.0","newer_detected":"gestern","last_check":"2026-12-15"})",
         nullptr, false, "2.0", {}, false, nullptr},
        {"a sighting in the future does not lengthen the period",
         R"({"newer_version":"2.0","newer_detected":"2027-02-01","last_check":"2026-12-15"})",
         nullptr, false, "2.0", 90, false, nullptr},
        {"a body that is no object", R"({"last_check":"2026-12-01"})", R"(["2.0"])", true, "", {},
         false, nullptr},
        {"a broken state file counts as empty", "{kaputt", R"({"version": "2.0"})", true, "2.0", 90,
         false, R"({"newer_detected":"2026-12-15","newer_version":"2.0","last_check":"2026-12-15"})"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        // The test does not create the Planwarte folder itself when a case has no state, so the
        // file expected afterwards also shows that check_update makes the missing folder.
        const fs::path state = dir / "Planwarte" / "update-status.json";
        if (test.state != nullptr) {
            write_text_file(state, test.state);
        }
        ScriptedOpener script;
        // Cases that expect no request get the error as well; a request made by mistake would show
        // in the call count.
        if (test.published == nullptr) {
            script.answer = util::Error{"keine Verbindung"};
        } else {
            script.answer = std::string(test.published);
        }
        const UpdateStatus status = check_update("1.9.8", state, TODAY, script.opener(), "https://x/versions.json");
        EXPECT_EQ(script.calls, test.asks ? 1 : 0);
        EXPECT_EQ(status.newer_version, test.newer);
        EXPECT_EQ(status.days_remaining, test.days);
        EXPECT_EQ(status.blocked, test.blocked);
        // Only an object as answer counts as an online check, recognised here by its opening
        // brace. The version "2.0-beta" therefore still counts, the array does not. The null test
        // has to come before the string_view is built.
        EXPECT_EQ(status.checked_online, test.asks && test.published != nullptr &&
                                             std::string_view(test.published).front() == '{');
        if (test.state_after != nullptr) {
            // Parsing and dumping again removes the layout of the file but keeps the order of its
            // keys, so the expected texts also fix where a new key is placed.
            const auto written = util::parse_json(read_text_file(state));
            ASSERT_TRUE(written.ok());
            EXPECT_EQ(written.value().dump(), test.state_after);
            EXPECT_EQ(read_text_file(state).back(), '\n');
        } else if (test.state != nullptr) {
            // Compared as raw text, so even a rewrite with the same content in another layout
            // would fail.
            EXPECT_EQ(read_text_file(state), test.state);
        } else {
            EXPECT_FALSE(fs::exists(state));
        }
        if (test.asks) {
            EXPECT_EQ(script.user_agent, "Planwarte/1.9.8");
        }
    }
}

TEST(UpdateCheck, AStateThatCannotBeWrittenStillGivesTheAnswer) {
    TempDir dir;
    // A plain file stands where the folder should be. No state file can be created below it,
    // whatever rights the tests run with.
    write_text_file(dir / "datei", "kein Ordner");
    ScriptedOpener script;
    script.answer = std::string(R"({"version": "2.0"})");
    const UpdateStatus status =
        check_update("1.9.8", dir / "datei" / "update-status.json", TODAY, script.opener(), "https://x");
    EXPECT_TRUE(status.checked_online);
    EXPECT_EQ(status.newer_version, "2.0");
    EXPECT_EQ(status.days_remaining, 90);
}

// A one-connection HTTP server on 127.0.0.1 that keeps the request it got
// and answers with `reply`, or never answers.
class OneShotServer {
public:
    // The socket is listening and port_ is set before the thread starts, so url() is valid once
    // the constructor returns, and a client may connect before the thread reaches accept.
    explicit OneShotServer(std::string reply, bool answer = true) : reply_(std::move(reply)) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, which lets the system pick a free one; getsockname then
        // reads back which it was.
        EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(socket_, 1), 0);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, answer] {
            // Fails when the destructor shuts the socket down before a client came, and the thread
            // then ends without having served anyone.
            const int client = ::accept(socket_, nullptr, nullptr);
            if (client < 0) return;
            char buffer[4096];
            // Reads up to the blank line that ends the headers, however many pieces they arrive
            // in. A GET has no body to wait for.
            while (request_.find("\r\n\r\n") == std::string::npos) {
                const auto got = ::read(client, buffer, sizeof buffer);
                if (got <= 0) break;
                request_.append(buffer, static_cast<std::size_t>(got));
            }
            // Without an answer the connection stays open until stop_ is set, so the client meets
            // silence and not a closed connection.
            if (answer) {
                (void)!::write(client, reply_.data(), reply_.size());
            } else {
                while (!stop_) std::this_thread::sleep_for(10ms);
            }
            ::close(client);
        });
    }
    ~OneShotServer() {
        // Ends the silent wait, while the shutdown below wakes a thread still blocked in accept.
        // Both must come before the join, which would otherwise wait forever.
        stop_ = true;
        ::shutdown(socket_, SHUT_RDWR);
        ::close(socket_);
        // A std::thread destroyed while still joinable terminates the program.
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/versions.json"; }
    // Filled by the server thread without a lock. Read it only once the client has its reply,
    // because the thread stops appending before it writes one.
    const std::string& request() const { return request_; }

private:
    std::string reply_;
    int socket_ = -1;
    unsigned short port_ = 0;
    std::string request_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(UpdateCheck, AsksARealServerThroughTheRealClient) {
    const std::string body = R"({"version": "1.9.10"})";
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    TempDir dir;
    // The empty opener makes check_update use its own HTTP client, so the request really reaches
    // the server.
    const UpdateStatus status = check_update("1.9.8", dir / "update-status.json", TODAY, {}, server.url());
    EXPECT_TRUE(status.checked_online);
    EXPECT_EQ(status.newer_version, "1.9.10");
    EXPECT_EQ(status.days_remaining, 90);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for the first line.
    EXPECT_EQ(server.request().rfind("GET /versions.json HTTP/1.1\r\n", 0), 0U) << server.request();
    EXPECT_NE(server.request().find("\r\nUser-Agent: Planwarte/1.9.8\r\n"), std::string::npos);
}

TEST(UpdateCheck, TheRealClientReportsHttpErrorsAndTimeOuts) {
    {
        // The body is a valid JSON object, so only the status code can be the reason for the
        // failure.
        OneShotServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        EXPECT_FALSE(http_get(server.url(), "Planwarte/1.9.8", 5s).ok());
    }
    {
        OneShotServer server("", false);
        const auto started = std::chrono::steady_clock::now();
        const auto answer = http_get(server.url(), "Planwarte/1.9.8", 300ms);
        EXPECT_FALSE(answer.ok());
        // Far above the 300 ms limit so that a slow machine does not fail the test, yet it still
        // catches a client that ignores its timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
    // Nothing listens on the port of a closed server.
    std::string closed;
    {
        OneShotServer server("", true);
        closed = server.url();
    }
    EXPECT_FALSE(http_get(closed, "Planwarte/1.9.8", 2s).ok());
}

}  // namespace
}  // namespace planwarte::update
