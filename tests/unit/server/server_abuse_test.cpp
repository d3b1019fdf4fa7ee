// The report server against clients that do not play fair: foreign host
// names (DNS rebinding), request framing it cannot trust, clients that send
// slowly or not at all, floods of connections, and a process that runs out
// of threads or file handles. Real servers on loopback ports, real sockets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "planwarte/server/local_report_server.hpp"
#include "support/http_client.hpp"
#include "support/test_support.hpp"

namespace planwarte {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using server::LocalReportServer;
using server::ServerLimits;
using test_support::http_request;
using test_support::raw_exchange;
using test_support::raw_status;
using test_support::TempDir;
using test_support::write_text_file;

const std::string INDEX = "<!DOCTYPE html><title>Planwarte</title>\n";
const std::string TASKS = "[{\"task\": \"Sicherung\", \"command\": \"C:\\\\backup.cmd\"}]\n";

// How long a test waits for the server before it counts as not answering.
// Far above every limit the tests set, so that it only decides when the
// server would never answer.
constexpr auto GUARD = 30s;

// A client on a plain socket of the system, so that a test waits for the
// server no longer than it chooses and never hangs on one that does not
// answer.
class RawClient {
public:
    // A socket that is not connected yet.
    RawClient() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (fd_ < 0) {
            throw std::runtime_error("socket");
        }
    }
    explicit RawClient(std::uint16_t port) : RawClient() { connect(port); }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void connect(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("connect");
        }
    }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                throw std::runtime_error("send");
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // What the server sends until `marker` has come (all of it when it
    // never comes within the guard time or the server closes).
    std::string read_until(std::string_view marker) {
        const auto deadline = std::chrono::steady_clock::now() + GUARD;
        std::string answer;
        while (answer.find(marker) == std::string::npos && receive(answer, deadline)) {
        }
        return answer;
    }

    // Everything the server sends until it closes the connection; nullopt
    // when it has not closed it within `guard`.
    std::optional<std::string> read_until_closed(std::chrono::milliseconds guard = GUARD) {
        const auto deadline = std::chrono::steady_clock::now() + guard;
        std::string answer;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char chunk[65536];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) {
                return answer;
            }
            answer.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    // One receive into `answer`; false when the server closed or the
    // deadline passed.
    bool receive(std::string& answer, std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char chunk[65536];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return false;
        }
        answer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int fd_;
};

// The status codes of all answers in raw answer bytes, in order.
std::vector<int> statuses_of(const std::string& answer) {
    static const std::regex STATUS_LINE("HTTP/1\\.[01] ([0-9]{3}) ");
    std::vector<int> statuses;
    for (std::sregex_iterator it(answer.begin(), answer.end(), STATUS_LINE), end; it != end; ++it) {
        statuses.push_back(std::stoi((*it)[1]));
    }
    return statuses;
}

std::size_t thread_count() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"),
                                                  fs::directory_iterator()));
}

// A website folder and a server on it with the given limits.
class AbuseTest : public ::testing::Test {
protected:
    void start(const ServerLimits& limits = {}) {
        write_text_file(temp_ / "website" / "index.html", INDEX);
        write_text_file(temp_ / "website" / "data" / "aufgaben.json", TASKS);
        server_ = server::serve(temp_ / "website", 0, limits);
    }
    std::uint16_t port() const { return server_->port(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
    std::string get_request(const std::string& target, const std::string& extra = "") const {
        return "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra + "\r\n";
    }
    // The head of a change request with a 20-byte body.
    std::string post_head(const std::string& extra = "") const {
        return "POST /api/ui-settings HTTP/1.1\r\nHost: " + host() +
               "\r\nContent-Type: application/json\r\nContent-Length: 20\r\n" + extra + "\r\n";
    }
    // A change request whose head is complete and whose body is not.
    std::string stalled_post() const { return post_head() + "{\"conc"; }

    // A client whose change request the server has begun to work on (it
    // asked for the body with "100 Continue"), stuck in its body.
    std::unique_ptr<RawClient> client_stuck_in_body() const {
        auto client = std::make_unique<RawClient>(port());
        client->send(post_head("Expect: 100-continue\r\n"));
        if (client->read_until("\r\n\r\n").find("HTTP/1.1 100 ") != 0) {
            throw std::runtime_error("kein 100 Continue");
        }
        client->send("{\"conc");
        return client;
    }

    TempDir temp_;
    std::unique_ptr<LocalReportServer> server_;
};

// A page of a foreign name that resolves to 127.0.0.1 reaches the server
// with that name in Host; it must not read tasks, commands or owners.
TEST_F(AbuseTest, EveryMethodNeedsTheServersOwnHostName) {
    start();
    const std::string port_text = std::to_string(port());
    const std::string other_port = std::to_string(port() == 1 ? 2 : port() - 1);
    struct Case {
        std::string name;
        std::vector<std::string> host_lines;  // sent as they are
        int status;
    };
    const std::vector<Case> cases = {
        {"own address", {"Host: 127.0.0.1:" + port_text}, 200},
        {"localhost", {"Host: localhost:" + port_text}, 200},
        {"localhost in capitals", {"Host: LOCALHOST:" + port_text}, 200},
        {"rebound name", {"Host: rebind.evil.example:" + port_text}, 403},
        {"name ending in localhost", {"Host: evil-localhost:" + port_text}, 403},
        {"localhost as a subdomain", {"Host: localhost.evil.example:" + port_text}, 403},
        {"other loopback address", {"Host: 127.0.0.2:" + port_text}, 403},
        {"without port", {"Host: 127.0.0.1"}, 403},
        {"other port", {"Host: 127.0.0.1:" + other_port}, 403},
        {"empty", {"Host: "}, 403},
        {"no host line", {}, 403},
        {"two host lines", {"Host: 127.0.0.1:" + port_text, "Host: evil.example"}, 403},
    };
    for (const std::string method : {"GET", "HEAD"}) {
        for (const Case& item : cases) {
            std::string request = method + " /data/aufgaben.json HTTP/1.1\r\n";
            for (const std::string& line : item.host_lines) {
                request += line + "\r\n";
            }
            const std::string answer = raw_exchange(port(), request + "\r\n");
            EXPECT_EQ(raw_status(answer), item.status) << method << " " << item.name;
            if (item.status != 200) {
                EXPECT_EQ(answer.find("Sicherung"), std::string::npos) << method << " " << item.name;
                EXPECT_THAT(answer, ::testing::HasSubstr("Connection: close")) << item.name;
            }
        }
    }
    // What the page itself sends is served: its own origin on a module
    // script or fetch, a referrer, the folder address.
    const std::string own_origin = "Origin: http://" + host() + "\r\n";
    EXPECT_EQ(raw_status(raw_exchange(port(), get_request("/data/aufgaben.json", own_origin +
                                                           "Referer: http://" + host() + "/\r\n"))),
              200);
    EXPECT_EQ(http_request(port(), "GET", "/").body, INDEX);
    EXPECT_EQ(http_request(port(), "GET", "/index.html", {{"Host", "localhost:" + std::to_string(port())}}).status, 200);
}

// Without a length the server can trust, the end of a request is a guess,
// and a guess lets one request hide another (request smuggling).
TEST_F(AbuseTest, UnknownTransferCodingsAndFoldedLinesAreRefused) {
    start();
    const std::string hidden = get_request("/data/aufgaben.json", "Connection: close\r\n");
    struct Case {
        std::string name;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"gzip", get_request("/index.html", "Transfer-Encoding: gzip\r\n") + hidden, 400},
        {"gzip before chunked", get_request("/index.html", "Transfer-Encoding: gzip, chunked\r\n") + "0\r\n\r\n", 400},
        {"chunked before gzip", get_request("/index.html", "Transfer-Encoding: chunked, gzip\r\n") + hidden, 400},
        {"identity", get_request("/index.html", "Transfer-Encoding: identity\r\n") + hidden, 400},
        {"unknown coding", get_request("/index.html", "Transfer-Encoding: xchunked\r\n") + hidden, 400},
        {"coding on a change", "POST /api/ui-settings HTTP/1.1\r\nHost: " + host() +
                                   "\r\nContent-Type: application/json\r\nTransfer-Encoding: gzip\r\n\r\n{}" + hidden,
         400},
        {"folded with a blank", get_request("/index.html", "X-Notiz: a\r\n b\r\n") + hidden, 400},
        {"folded with a tab", get_request("/index.html", "X-Notiz: a\r\n\tb\r\n") + hidden, 400},
        {"folded host", "GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\n evil.example\r\n\r\n" + hidden, 400},
        {"first header folded", "GET /index.html HTTP/1.1\r\n Host: " + host() + "\r\n\r\n" + hidden, 400},
        {"folded change", "POST /api/ui-settings HTTP/1.1\r\nHost: " + host() +
                              "\r\nContent-Type: application/json\r\n Content-Length: 2\r\n\r\n{}" + hidden,
         400},
        // What the server frames itself stays as it was.
        {"chunked body on a GET", get_request("/index.html", "Transfer-Encoding: chunked\r\n") + "0\r\n\r\n", 200},
        {"chunked in capitals", get_request("/index.html", "Transfer-Encoding: Chunked\r\n") + "0\r\n\r\n", 200},
        {"blank inside a value", get_request("/index.html", "X-Notiz: a b\r\n"), 200},
    };
    for (const Case& item : cases) {
        const std::string answer = raw_exchange(port(), item.request);
        EXPECT_EQ(statuses_of(answer), std::vector<int>{item.status}) << item.name << "\n" << answer;
        EXPECT_EQ(answer.find("Sicherung"), std::string::npos) << item.name;
    }
    EXPECT_FALSE(fs::exists(temp_ / "ui-settings.json"));
}

// Short limits, so that the waits take moments.
ServerLimits short_limits() {
    ServerLimits limits;
    limits.head_timeout = 300ms;
    limits.idle_timeout = 300ms;
    limits.transfer_timeout = 300ms;
    return limits;
}

// A client that sends too slowly, or not at all, has its connection ended:
// with 408 when part of a request came, silently when nothing came.
TEST_F(AbuseTest, SlowAndIdleClientsAreCutOff) {
    start(short_limits());
    const std::string page = get_request("/index.html");
    struct Case {
        std::string name;
        std::string sent;
        std::vector<int> statuses;
    };
    const std::vector<Case> cases = {
        {"nothing sent", "", {}},
        {"half a request line", "GET /index.ht", {408}},
        {"head without its blank line", "GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\n", {408}},
        {"kept alive, then silent", page, {200}},
        {"kept alive, then half a request", page + "GET /ind", {200, 408}},
        {"body short of its length", stalled_post(), {408}},
    };
    for (const Case& item : cases) {
        RawClient client(port());
        client.send(item.sent);
        const std::optional<std::string> answer = client.read_until_closed();
        ASSERT_TRUE(answer.has_value()) << item.name << ": the server kept the connection open";
        EXPECT_EQ(statuses_of(*answer), item.statuses) << item.name << "\n" << *answer;
    }
    EXPECT_FALSE(fs::exists(temp_ / "ui-settings.json"));
    // An ordinary request is not affected.
    EXPECT_EQ(http_request(port(), "GET", "/index.html").body, INDEX);
}

// Many clients that each send half a request hold no more than the
// connection limit of threads, and an ordinary request still gets through
// at once: the server ends the connection that has waited longest for its
// request to make room. The limits are the defaults, long beside this test.
TEST_F(AbuseTest, HalfSentRequestsDoNotStarveTheServer) {
    start();
    const std::size_t threads_before = thread_count();
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (int i = 0; i < 300; ++i) {
        stalled.push_back(std::make_unique<RawClient>(port()));
        stalled.back()->send("GET /index.html HTTP/1.1\r\nHost: 127.");
    }
    RawClient ordinary(port());
    ordinary.send(get_request("/index.html", "Connection: close\r\n"));
    const std::optional<std::string> answer = ordinary.read_until_closed();
    ASSERT_TRUE(answer.has_value()) << "no answer while half-sent requests wait";
    EXPECT_EQ(statuses_of(*answer), std::vector<int>{200});
    EXPECT_THAT(*answer, ::testing::EndsWith(INDEX));
    // One thread per connection served, a few more while ended ones finish.
    EXPECT_LE(thread_count(), threads_before + ServerLimits{}.max_connections + 4);
}

// With every place taken, the next client gets the place of the connection
// that has waited longest for a request; connections busy with a request
// and newer waiting ones are left alone. The time limits are far beyond this
// test, so only making room can let the client in.
TEST_F(AbuseTest, AFullServerEndsTheLongestWaitingConnection) {
    ServerLimits limits;
    limits.max_connections = 3;
    limits.head_timeout = 120s;
    limits.idle_timeout = 120s;
    limits.transfer_timeout = 120s;
    start(limits);
    RawClient oldest(port());
    oldest.send("GET /index.html HTTP/1.1\r\n");
    const auto busy = client_stuck_in_body();
    RawClient idle(port());
    idle.send(get_request("/index.html"));
    ASSERT_THAT(idle.read_until(INDEX), ::testing::EndsWith(INDEX));

    RawClient ordinary(port());
    ordinary.send(get_request("/index.html", "Connection: close\r\n"));
    const std::optional<std::string> answer = ordinary.read_until_closed();
    ASSERT_TRUE(answer.has_value()) << "no place made for a new client";
    EXPECT_EQ(statuses_of(*answer), std::vector<int>{200});
    // The half-sent request was the longest waiting one; it ends unanswered.
    const std::optional<std::string> ended = oldest.read_until_closed();
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, "");
    // The idle connection is still there for its next request.
    idle.send(get_request("/index.html", "Connection: close\r\n"));
    const std::optional<std::string> again = idle.read_until_closed();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(statuses_of(*again), std::vector<int>{200});
}

// When every place is busy with a request, a further client waits for a
// free one instead of being turned away.
TEST_F(AbuseTest, AFullServerLetsTheNextClientWait) {
    ServerLimits limits;
    limits.max_connections = 2;
    limits.transfer_timeout = 500ms;
    start(limits);
    std::vector<std::unique_ptr<RawClient>> busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(client_stuck_in_body());
    }
    RawClient ordinary(port());
    ordinary.send(get_request("/index.html", "Connection: close\r\n"));
    const std::optional<std::string> answer = ordinary.read_until_closed();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(statuses_of(*answer), std::vector<int>{200});
    // They run out of time on their own.
    for (const auto& client : busy) {
        const std::optional<std::string> refused = client->read_until_closed();
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(statuses_of(*refused), std::vector<int>{408});
    }
}

std::size_t virtual_memory_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:")) {
            return std::stoull(line.substr(7)) * 1024;
        }
    }
    return 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool UNDER_SANITIZER = true;
#else
constexpr bool UNDER_SANITIZER = false;
#endif

// With no room left for another thread's stack, a new connection cannot
// get its thread: that client hears 503 and the server goes on serving.
// Runs in a process of its own, since it starves the process of memory.
TEST_F(AbuseTest, AConnectionWithoutAThreadIsRefusedAndTheServerGoesOn) {
    if (UNDER_SANITIZER) {
        GTEST_SKIP() << "Sanitizer reservieren Adressraum; das Limit lässt sich nicht setzen.";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    start();
    EXPECT_EXIT(
        {
            rlimit before{};
            getrlimit(RLIMIT_AS, &before);
            // A few MiB above what the process maps now: small allocations
            // still work, an 8 MiB thread stack does not.
            rlimit tight = before;
            tight.rlim_cur = virtual_memory_bytes() + (3U << 20U);
            setrlimit(RLIMIT_AS, &tight);
            RawClient refused(port());
            refused.send(get_request("/index.html", "Connection: close\r\n"));
            const std::optional<std::string> refusal = refused.read_until_closed();
            setrlimit(RLIMIT_AS, &before);

            RawClient served(port());
            served.send(get_request("/index.html", "Connection: close\r\n"));
            const std::optional<std::string> answer = served.read_until_closed();
            const bool ok = refusal && statuses_of(*refusal) == std::vector<int>{503} && answer &&
                            statuses_of(*answer) == std::vector<int>{200};
            std::fprintf(stderr, "abgewiesen: %s\nbedient: %s\n",
                         refusal ? refusal->substr(0, 40).c_str() : "(offen)",
                         answer ? answer->substr(0, 40).c_str() : "(offen)");
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// CPU time a thread has used, read from its stat file, which stays open so
// that reading works while the process has no file handle to spare.
class ThreadCpuTime {
public:
    explicit ThreadCpuTime(const fs::path& task) : fd_(::open((task / "stat").c_str(), O_RDONLY)) {}
    ~ThreadCpuTime() { ::close(fd_); }
    ThreadCpuTime(const ThreadCpuTime&) = delete;
    ThreadCpuTime& operator=(const ThreadCpuTime&) = delete;

    // User plus system time so far, in clock ticks.
    long ticks() const {
        char buffer[1024];
        const ssize_t got = ::pread(fd_, buffer, sizeof buffer - 1, 0);
        const std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
        // Fields after the command name, which is in parentheses: state is
        // the 3rd field, utime the 14th and stime the 15th. Split by hand:
        // this runs while the process has no file handle to spare, where
        // UBSan's type check of a stream object reports a false "invalid
        // vptr".
        std::vector<std::string> values;
        std::size_t pos = text.rfind(')') + 2;
        while (pos < text.size()) {
            const std::size_t end = std::min(text.find(' ', pos), text.size());
            values.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        return std::stol(values.at(11)) + std::stol(values.at(12));
    }

private:
    int fd_;
};

std::optional<fs::path> thread_named(std::string_view name) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string found;
        std::getline(comm, found);
        if (found == name) {
            return task.path();
        }
    }
    return std::nullopt;
}

// Holds every free file handle of the process until it goes out of scope.
class FileHandleDrought {
public:
    FileHandleDrought() {
        getrlimit(RLIMIT_NOFILE, &before_);
        rlimit tight = before_;
        tight.rlim_cur = std::min<rlim_t>(before_.rlim_cur, 4096);
        setrlimit(RLIMIT_NOFILE, &tight);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) {
            held_.push_back(fd);
        }
    }
    ~FileHandleDrought() {
        for (const int fd : held_) {
            ::close(fd);
        }
        setrlimit(RLIMIT_NOFILE, &before_);
    }
    FileHandleDrought(const FileHandleDrought&) = delete;
    FileHandleDrought& operator=(const FileHandleDrought&) = delete;

private:
    rlimit before_{};
    std::vector<int> held_;
};

// Accepting fails at once while the process has no file handle left. The
// server must wait between tries instead of trying again and again on a
// full core, and serve the waiting client once handles are free again.
TEST_F(AbuseTest, AFailingAcceptWaitsBeforeTryingAgain) {
    start();
    // Once a request is answered, the serving thread has its name.
    ASSERT_EQ(http_request(port(), "GET", "/index.html").status, 200);
    const std::optional<fs::path> serving = thread_named("Planwarte-Webse");
    ASSERT_TRUE(serving.has_value());
    const ThreadCpuTime cpu(*serving);
    RawClient waiting;
    long used = 0;
    {
        const FileHandleDrought drought;
        // The connection waits in the system's queue; the server cannot
        // accept it without a handle.
        waiting.connect(port());
        waiting.send(get_request("/index.html", "Connection: close\r\n"));
        const long before = cpu.ticks();
        std::this_thread::sleep_for(1500ms);
        used = cpu.ticks() - before;
    }
    const std::optional<std::string> answer = waiting.read_until_closed();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(statuses_of(*answer), std::vector<int>{200});
    // Trying again at once keeps the thread busy for as much of the 1.5 s as
    // the machine gives it (about 150 ticks when idle, 54 measured on a busy
    // machine); a pause between tries costs next to nothing.
    RecordProperty("ticks_in_1500_ms", static_cast<int>(used));
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 10) << "Ticks der Annahmeschleife in 1,5 s: " << used;
}

}  // namespace
}  // namespace planwarte
