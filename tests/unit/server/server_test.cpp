// The report server as the browser meets it: a real server on a free
// loopback port, real HTTP requests, real files in a temporary data folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "planwarte/server/local_report_server.hpp"
#include "planwarte/server/quiet_handler.hpp"
#include "planwarte/util/json_style.hpp"
#include "support/gunzip.hpp"
#include "support/http_client.hpp"
#include "support/test_support.hpp"

namespace planwarte {
namespace {

namespace fs = std::filesystem;
using server::LocalReportServer;
using server::STREAM_BLOCK_BYTES;
using test_support::gunzip;
using test_support::HeaderList;
using test_support::http_request;
using test_support::HttpReply;
using test_support::post_json;
using test_support::raw_exchange;
using test_support::raw_status;
using test_support::read_text_file;
using test_support::TempDir;
using test_support::write_text_file;
using util::Json;

// This text doubles as an end marker. The tests that read raw connections search for it to see
// that a later request was answered and that nothing follows it. At 40 bytes it is also the small
// file that must stay uncompressed.
const std::string INDEX = "<!DOCTYPE html><title>Planwarte</title>\n";
// The word also occurs in the target /geheim.txt, so an error page that repeated the requested
// path would fail the search for this text as well.
const std::string SECRET = "geheim";

// A data folder with a website below it, a secret beside the website and a
// running server on a port of the system's choice.
class ServerTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so every test starts with its own folder and
    // server. The files come first because the website folder has to exist when the server starts.
    void SetUp() override {
        write_text_file(website() / "index.html", INDEX);
        write_text_file(website() / "data" / "zeitplan.json", "[{\"task\": \"Sicherung\"}]\n");
        write_text_file(data_dir() / "secret.txt", SECRET);
        server_ = server::serve(website());
    }

    // The blank in the folder name means that all paths of these tests contain one. The server is
    // given only the website folder, yet it keeps its settings files here, one level above it.
    fs::path data_dir() const { return temp_ / "Planwarte Daten"; }
    fs::path website() const { return data_dir() / "website"; }
    std::uint16_t port() const { return server_->port(); }

    // The Host line a browser sends for this server.
    std::string host_line() const { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }
    HttpReply get(const std::string& target) { return http_request(port(), "GET", target); }
    HttpReply post(const std::string& route, const Json& body, const HeaderList& headers = {}) {
        return post_json(port(), route, body, headers);
    }
    // An unreadable body is recorded as a failure and gives a null value, so the test goes on. The
    // ASSERT macros cannot be used here, because they return without a value and this method has
    // one.
    Json answer_of(const HttpReply& reply) {
        auto parsed = util::parse_json(reply.body);
        EXPECT_TRUE(parsed.ok()) << reply.body;
        return parsed.ok() ? *parsed : Json();
    }
    // Both copies of a settings file, which must be identical.
    Json stored(const std::string& file_name) {
        // The two copies are compared as text, so a difference in spacing or key order counts too.
        // The file must hold valid JSON, because the parse result is used without a check.
        const std::string website_copy = read_text_file(website() / "data" / file_name);
        EXPECT_EQ(website_copy, read_text_file(data_dir() / file_name)) << file_name;
        return *util::parse_json(website_copy);
    }

    TempDir temp_;
    // Declared after temp_ and therefore destroyed before it: the server is gone before the folder
    // object that it serves from.
    std::unique_ptr<LocalReportServer> server_;
};

// Keeps the names in the order of the reply, repeated ones included, since the check of the guard
// headers depends on positions.
std::vector<std::string> header_names(const HttpReply& reply) {
    std::vector<std::string> names;
    for (const auto& entry : reply.headers) {
        names.push_back(entry.first);
    }
    return names;
}

// The guard headers end every header block, in this order.
void expect_guard_headers_last(const HttpReply& reply) {
    const auto names = header_names(reply);
    // Fewer than three names would make the iterator arithmetic below run before the start of the
    // list. A failed ASSERT leaves this helper only; the calling test continues.
    ASSERT_GE(names.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(names.end() - 3, names.end()),
                ::testing::ElementsAre("Cache-Control", "X-Content-Type-Options",
                                       "Referrer-Policy"));
    EXPECT_EQ(reply.header("Cache-Control"), "no-store");
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.header("Referrer-Policy"), "no-referrer");
}

TEST_F(ServerTest, UrlNamesTheBoundPort) {
    // The server was started without a fixed port, so port() must report the one the system
    // assigned and not the 0 that stands for a free choice.
    EXPECT_NE(port(), 0);
    EXPECT_EQ(server_->url(), "http://127.0.0.1:" + std::to_string(port()) + "/index.html");
    // The folder is reported in canonical form, with links resolved. The expected path has to be
    // resolved as well, or the test would fail wherever the temporary folder is reached through a
    // link.
    EXPECT_EQ(server_->directory(), fs::canonical(website()));
}

TEST_F(ServerTest, ServesFilesWithTheirContentTypes) {
    struct Case {
        std::string file;
        std::string type;
    };
    // GROSS.JSON shows that the case of the extension does not matter, and unbekannt.bin shows the
    // type given to an unknown extension. The charset belongs to the expected value where there is
    // one; the XML and SVG types have none.
    const std::vector<Case> cases = {
        {"seite.css", "text/css; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"data/aufgaben.json", "application/json; charset=utf-8"},
        {"assets/logo.png", "image/png"},
        {"assets/logo.svg", "image/svg+xml"},
        {"assets/favicon.ico", "image/vnd.microsoft.icon"},
        {"data/aufgaben.csv", "text/csv; charset=utf-8"},
        {"data/aufgaben.txt", "text/plain; charset=utf-8"},
        {"data/aufgaben.xml", "application/xml"},
        {"data/aufgaben.ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"data/aufgaben.xls", "application/vnd.ms-excel"},
        {"data/GROSS.JSON", "application/json; charset=utf-8"},
        {"data/unbekannt.bin", "application/octet-stream"},
    };
    // Binary content with NUL bytes and non-ASCII names must come back intact.
    const std::string bytes("\x89PNG\r\n\x1a\n\0\0\xff", 11);
    for (const Case& item : cases) {
        // Each file starts with the same PNG-like bytes, so the type can come only from the
        // extension. The appended file name gives each file its own content, which would expose an
        // answer with the wrong file.
        write_text_file(website() / item.file, bytes + item.file);
    }
    for (const Case& item : cases) {
        const HttpReply reply = get("/" + item.file);
        EXPECT_EQ(reply.status, 200) << item.file;
        EXPECT_EQ(reply.header("Content-Type"), item.type) << item.file;
        EXPECT_EQ(reply.body, bytes + item.file) << item.file;
    }
    write_text_file(website() / "data" / "Übersicht März.json", "[]");
    // The target is the UTF-8 name in percent form: %C3%9C is Ü, %20 the blank and %C3%A4 is ä.
    // The server has to decode it before it looks for the file.
    EXPECT_EQ(get("/data/%C3%9Cbersicht%20M%C3%A4rz.json").body, "[]");
}

// Files larger than one block are streamed: every byte arrives in order,
// the length is announced, and the connection serves the next request.
TEST_F(ServerTest, LargeFilesArriveWholeAndTheConnectionGoesOn) {
    // The sizes sit at the edges of the block logic: exactly one block, one byte more, and three
    // full blocks with a rest of 7 bytes.
    const std::uintmax_t sizes[] = {STREAM_BLOCK_BYTES, STREAM_BLOCK_BYTES + 1, 3 * STREAM_BLOCK_BYTES + 7};
    for (const std::uintmax_t size : sizes) {
        std::string bytes(static_cast<std::size_t>(size), '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // 7919 leaves 239 when divided by 256, so neighbouring bytes differ, and i / 4096
            // shifts the pattern by one every 4096 bytes. Byte 0 is 0, byte 1 is 239 and byte 4096
            // is 1, so a stretch that arrives shifted by 4096 bytes does not match.
            bytes[i] = static_cast<char>((i * 7919U + i / 4096U) & 0xFFU);
        }
        // Each round overwrites the same file while the server runs. Content or a length
        // remembered from the round before would fail the checks below.
        write_text_file(website() / "data" / "zeitplan.json", bytes);
        const HttpReply reply = get("/data/zeitplan.json");
        EXPECT_EQ(reply.status, 200) << size;
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(size));
        EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
        // Comparing inside EXPECT_TRUE keeps the whole file out of the failure message, which
        // gives the two sizes instead.
        EXPECT_TRUE(reply.body == bytes) << size << " bytes sent, " << reply.body.size() << " received";
        expect_guard_headers_last(reply);

        const HttpReply head = http_request(port(), "HEAD", "/data/zeitplan.json");
        EXPECT_EQ(head.header("Content-Length"), std::to_string(size));
        EXPECT_TRUE(head.body.empty());
    }
    // This request leaves the connection open and the next one asks to close it. Both go out in
    // one exchange, so the second is answered only if the server ends the streamed file at its
    // announced length and reads on.
    const std::string request = "GET /data/zeitplan.json HTTP/1.1\r\n" + host_line() + "\r\n";
    const std::string last = "GET /index.html HTTP/1.1\r\n" + host_line() + "Connection: close\r\n\r\n";
    const std::string answer = raw_exchange(port(), request + last);
    EXPECT_NE(answer.find(INDEX), std::string::npos) << "no answer after the streamed file";
    // The distance from the last INDEX to the end must be the 40 bytes of INDEX itself, so nothing
    // may follow the page. If INDEX is missing, rfind returns npos and the difference becomes the
    // answer size plus one.
    EXPECT_EQ(answer.size() - answer.rfind(INDEX), INDEX.size());
}

// A large text file travels gzip-compressed in chunks when the client
// accepts that, and as it is otherwise.
TEST_F(ServerTest, LargeTextFilesAreCompressedForClientsThatAcceptGzip) {
    std::string json;
    while (json.size() < 3 * STREAM_BLOCK_BYTES) {
        // The number taken from the current length makes the lines differ, so the text is not one
        // line repeated throughout. It still compresses well enough for the size check below.
        json += "{\"start\": \"2026-12-15T06:00:00\", \"task_name\": \"Aufgabe " + std::to_string(json.size() % 977) + "\"},\n";
    }
    write_text_file(website() / "data" / "verlauf.json", json);
    // gzip stands second in the list, so the server has to look at all the entries and not just
    // the first.
    const HttpReply packed = http_request(port(), "GET", "/data/verlauf.json", {{"Accept-Encoding", "br, gzip"}});
    EXPECT_EQ(packed.status, 200);
    EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
    EXPECT_EQ(packed.header("Vary"), "Accept-Encoding");
    // The compressed size is not known when the headers go out. The body is therefore sent in
    // chunks and there must be no Content-Length; the client helper gives an empty string for a
    // header that is absent.
    EXPECT_EQ(packed.header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(packed.header("Content-Length"), "");
    expect_guard_headers_last(packed);
    EXPECT_LT(packed.body.size(), json.size() / 4);
    // The body at this point is free of the chunk framing but still compressed, so unpacking it
    // must give back the file byte for byte.
    EXPECT_TRUE(gunzip(packed.body) == json);

    // A quality of 0 means that the client refuses gzip. A plain search for the word gzip in the
    // header would wrongly compress this answer.
    const HttpReply plain = http_request(port(), "GET", "/data/verlauf.json", {{"Accept-Encoding", "gzip;q=0"}});
    EXPECT_EQ(plain.header("Content-Encoding"), "");
    EXPECT_EQ(plain.header("Content-Length"), std::to_string(json.size()));
    EXPECT_TRUE(plain.body == json);

    // Files that are small or already packed are never compressed.
    write_text_file(website() / "data" / "aufgaben.ods", json);
    // The content is the same text that was compressed above, so it is the file type that rules
    // compression out here. An .ods file is a ZIP archive by its format.
    EXPECT_EQ(http_request(port(), "GET", "/data/aufgaben.ods", {{"Accept-Encoding", "gzip"}}).header("Content-Encoding"), "");
    EXPECT_EQ(http_request(port(), "GET", "/index.html", {{"Accept-Encoding", "gzip"}}).header("Content-Encoding"), "");
}

TEST_F(ServerTest, FoldersQueriesAndMissingFiles) {
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    write_text_file(website() / "hilfe" / "index.html", "Hilfe");
    fs::create_directories(website() / "leer");
    // The query is cut off before decoding, so the broken escape %ZZ does no harm there but gives
    // 404 within the path. A folder without an index page is not listed, and a slash after a file
    // name finds nothing. The body is compared for status 200 only.
    const std::vector<Case> cases = {
        {"/", 200, INDEX},
        {"/index.html", 200, INDEX},
        {"/index.html?view=tasks&x=%ZZ", 200, INDEX},
        {"/index.html#tasks", 200, INDEX},
        {"/hilfe/", 200, "Hilfe"},
        {"/fehlt.html", 404, ""},
        {"/leer/", 404, ""},
        {"/index.html/", 404, ""},
        {"/data/%ZZ.json", 404, ""},
        {"/data/%00.json", 404, ""},
    };
    for (const Case& item : cases) {
        const HttpReply reply = get(item.target);
        EXPECT_EQ(reply.status, item.status) << item.target;
        if (item.status == 200) {
            EXPECT_EQ(reply.body, item.body) << item.target;
        }
    }
    // A folder named without its closing slash is redirected, so that relative links in its page
    // resolve below the folder. The query is dropped: /hilfe?x=1 leads to /hilfe/.
    const HttpReply redirect = get("/hilfe?x=1");
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(redirect.header("Location"), "/hilfe/");
    // Leading slashes must not turn the redirect into one to another host.
    write_text_file(website() / "evil.example" / "index.html", "x");
    // The folder has to exist, or the answer would be a 404 without a Location. A browser would
    // take a Location with two leading slashes as the name of a host.
    EXPECT_EQ(get("//evil.example").header("Location"), "/evil.example/");
}

TEST_F(ServerTest, NothingOutsideTheWebsiteFolderCanBeReached) {
    // Two links lead out of the website, one through a folder and one straight to the file, while
    // the third stays inside. The server therefore has to judge where a link ends and not refuse
    // links as such.
    fs::create_directory_symlink(data_dir(), website() / "hinaus");
    fs::create_symlink(data_dir() / "secret.txt", website() / "geheim.txt");
    fs::create_symlink(website() / "index.html", website() / "start.html");
    // The targets try parent steps in plain and percent-encoded form, with encoded slashes and
    // with backslashes, then the two outward links, absolute paths, a drive letter and a target
    // without its leading slash.
    const std::vector<std::string> targets = {
        "/../secret.txt",
        "/data/../../secret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E/secret.txt",
        "/data/..%2f..%2fsecret.txt",
        "/data/%2e%2e%2f%2e%2e%2fsecret.txt",
        "/..\\secret.txt",
        "/%5c..%5csecret.txt",
        "/data\\..\\..\\secret.txt",
        "/hinaus/secret.txt",
        "/geheim.txt",
        "/%2f" + data_dir().relative_path().generic_string() + "/secret.txt",
        data_dir().generic_string() + "/secret.txt",
        "/C:/secret.txt",
        "secret.txt",
    };
    for (const std::string& target : targets) {
        // The request is written by hand so that the target reaches the server exactly as spelled
        // here.
        const std::string answer = raw_exchange(
            port(), "GET " + target + " HTTP/1.1\r\n" + host_line() + "\r\n");
        // Both refusals are accepted, because a target may fail as a malformed request or as a
        // missing file. What counts is that neither the status nor the body gives the file away.
        EXPECT_THAT(raw_status(answer), ::testing::AnyOf(400, 404)) << target;
        EXPECT_EQ(answer.find(SECRET), std::string::npos) << target;
    }
    // A link that stays inside the folder is fine.
    EXPECT_EQ(get("/start.html").body, INDEX);
}

TEST_F(ServerTest, EveryAnswerEndsWithTheGuardHeaders) {
    const HttpReply page = get("/index.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Length"), std::to_string(INDEX.size()));
    expect_guard_headers_last(page);

    const HttpReply missing = get("/fehlt.html");
    EXPECT_EQ(missing.status, 404);
    // An error answer ends the connection, unlike a successful one, which leaves it open for
    // further requests.
    EXPECT_EQ(missing.header("Connection"), "close");
    EXPECT_THAT(missing.body, ::testing::HasSubstr("404"));
    expect_guard_headers_last(missing);

    // These requests reach the answers from different places: 501 for the method, 200 for a saved
    // setting, 400 for a body that is no object and 503 for a task change without its service.
    // Each must carry the same closing headers.
    expect_guard_headers_last(http_request(port(), "DELETE", "/index.html"));
    expect_guard_headers_last(post("/api/ui-settings", {{"concurrency_limit", 4}}));
    expect_guard_headers_last(post("/api/ui-settings", Json::array()));
    expect_guard_headers_last(post("/api/windows-task-rename", {{"task_id", "windows:\\a"}}));
}

TEST_F(ServerTest, HeadGivesTheHeadersOfGetWithoutBody) {
    const HttpReply head = http_request(port(), "HEAD", "/index.html");
    EXPECT_EQ(head.status, 200);
    // The length is that of the page GET would send, although no body follows.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(INDEX.size()));
    EXPECT_EQ(head.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(http_request(port(), "HEAD", "/fehlt.html").status, 404);
}

// A client that asks with HEAD what it would get must learn exactly that,
// large and compressed files included.
TEST_F(ServerTest, HeadAnswersWithTheHeadersGetWouldSend) {
    std::string large;
    while (large.size() < 2 * STREAM_BLOCK_BYTES) {
        large += "{\"start\": \"2026-12-15T06:00:00\", \"task_name\": \"Aufgabe\"},\n";
    }
    write_text_file(website() / "data" / "verlauf.json", large);
    write_text_file(website() / "data" / "aufgaben.ods", large);
    write_text_file(website() / "hilfe" / "index.html", "Hilfe");
    struct Case {
        std::string target;
        HeaderList headers;
    };
    // The cases cover a small file, a large one with gzip accepted, refused and not mentioned, a
    // type that is never compressed, a redirect and a missing file. The last two matter because
    // HEAD must match GET for answers that are not 200 as well.
    const std::vector<Case> cases = {
        {"/index.html", {}},
        {"/index.html", {{"Accept-Encoding", "gzip"}}},
        {"/data/verlauf.json", {{"Accept-Encoding", "gzip, br"}}},
        {"/data/verlauf.json", {{"Accept-Encoding", "gzip;q=0"}}},
        {"/data/verlauf.json", {}},
        {"/data/aufgaben.ods", {{"Accept-Encoding", "gzip"}}},
        {"/hilfe", {}},
        {"/fehlt.html", {}},
    };
    for (const Case& item : cases) {
        const std::string name = item.target + " " + (item.headers.empty() ? "" : item.headers[0].second);
        const HttpReply get_reply = http_request(port(), "GET", item.target, item.headers);
        const HttpReply head_reply = http_request(port(), "HEAD", item.target, item.headers);
        EXPECT_EQ(head_reply.status, get_reply.status) << name;
        // Names, values and order are all compared. A header whose value changed from one request
        // to the next would make this comparison fail.
        EXPECT_EQ(head_reply.headers, get_reply.headers) << name;
        EXPECT_TRUE(head_reply.body.empty()) << name;
    }
    // The compressed case really is compressed, so the comparison covered it.
    const HttpReply packed = http_request(port(), "HEAD", "/data/verlauf.json", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
    EXPECT_EQ(packed.header("Vary"), "Accept-Encoding");
    // The compressed length is unknown without doing the work, and GET does not announce it
    // either, so HEAD has to leave it out too.
    EXPECT_EQ(packed.header("Content-Length"), "");
    // After a HEAD the kept-alive connection serves the next request.
    const std::string answer = raw_exchange(
        port(), "HEAD /data/verlauf.json HTTP/1.1\r\n" + host_line() + "Accept-Encoding: gzip\r\n\r\n" +
                    "GET /index.html HTTP/1.1\r\n" + host_line() + "Connection: close\r\n\r\n");
    // INDEX must be the end of the answer, so the page came and nothing follows it. The message is
    // limited to 400 characters to stay readable.
    EXPECT_EQ(answer.size() - answer.rfind(INDEX), INDEX.size()) << answer.substr(0, 400);
}

TEST_F(ServerTest, OtherMethodsAreNotImplemented) {
    // The page exists, so the 501 comes from the method and not from the path. BREW stands for a
    // method name the server cannot know.
    for (const std::string method : {"PUT", "DELETE", "OPTIONS", "PATCH", "TRACE", "BREW"}) {
        EXPECT_EQ(http_request(port(), method, "/index.html").status, 501) << method;
    }
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    const std::string one = "GET /index.html HTTP/1.1\r\n" + host_line() + "\r\n";
    // The body is exactly the two bytes of the announced length. If the server left them unread,
    // they would run into the request line of the GET that follows.
    const std::string change =
        "POST /api/ui-settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
        "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    const std::string answer = raw_exchange(port(), one + change + one);
    std::size_t answers = 0;
    // Counts the status lines by searching on from one position after the last hit. Two page
    // requests and one settings change make three.
    for (std::size_t at = answer.find("HTTP/1.1 200 OK"); at != std::string::npos;
         at = answer.find("HTTP/1.1 200 OK", at + 1)) {
        ++answers;
    }
    EXPECT_EQ(answers, 3u) << answer;
}

TEST_F(ServerTest, AnExpectedContinueComesBeforeTheAnswer) {
    // The body is sent along without waiting for the go-ahead, so the server must give the interim
    // answer and still find the two bytes that have already arrived.
    const std::string answer = raw_exchange(
        port(), "POST /api/ui-settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                    "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                    "Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(raw_status(answer), 100) << answer;
    // The blank line ends the interim answer, and the final status line must follow it directly.
    EXPECT_NE(answer.find("\r\n\r\nHTTP/1.1 200 OK\r\n"), std::string::npos) << answer;
}

TEST_F(ServerTest, MalformedRequestsAreRefused) {
    // The three requests fail in different ways: a line that has no method, target and version, an
    // HTTP version that does not exist, and a header line of more than 20000 bytes.
    EXPECT_EQ(raw_status(raw_exchange(port(), "GARBAGE\r\n\r\n")), 400);
    EXPECT_EQ(raw_status(raw_exchange(port(), "GET /index.html HTTP/9.9\r\n\r\n")), 400);
    EXPECT_EQ(raw_status(raw_exchange(
                  port(), "GET / HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n")),
              400);
    // The server is still there afterwards.
    EXPECT_EQ(get("/").status, 200);
}

// Checks that precede the body, in their order: route, origin, media type,
// length.
TEST_F(ServerTest, PostChecksComeInTheirOrder) {
    const std::string own = "127.0.0.1:" + std::to_string(port());
    const std::string local = "localhost:" + std::to_string(port());
    // Any port but the server's own will do, since it appears only as text in the Host header. The
    // port below is taken, except for port 1, where that would be 0.
    const std::string other_port = "127.0.0.1:" + std::to_string(port() == 1 ? 2 : port() - 1);
    const std::string body = "{\"concurrency_limit\": 4}";
    struct Case {
        std::string name;
        std::string target;
        HeaderList headers;
        int status;
    };
    // Several cases break two rules at once to fix the order. An unknown route with text/plain
    // gives 404 and not 415, an unknown route with a foreign host gives 404 and not 403, and a
    // foreign origin with text/plain gives 403 and not 415.
    const std::vector<Case> cases = {
        {"unknown route, any type", "/api/unbekannt", {{"Content-Type", "text/plain"}}, 404},
        {"a page is no route", "/index.html", {{"Content-Type", "application/json"}}, 404},
        {"route before host", "/api/nichts", {{"Host", "evil.example"}}, 404},
        {"query string ignored", "/api/ui-settings?x=1", {{"Content-Type", "application/json"}},
         200},
        {"media type in other case with charset",
         "/api/ui-settings",
         {{"Content-Type", "Application/JSON ; charset=UTF-8"}},
         200},
        {"localhost with port", "/api/ui-settings",
         {{"Host", local}, {"Content-Type", "application/json"}}, 200},
        {"own origin", "/api/ui-settings",
         {{"Origin", "http://" + own}, {"Content-Type", "application/json"}}, 200},
        {"foreign host", "/api/ui-settings",
         {{"Host", "evil.example:" + std::to_string(port())}, {"Content-Type", "application/json"}},
         403},
        {"host without port", "/api/ui-settings",
         {{"Host", "127.0.0.1"}, {"Content-Type", "application/json"}}, 403},
        {"host with another port", "/api/ui-settings",
         {{"Host", other_port}, {"Content-Type", "application/json"}}, 403},
        {"foreign origin", "/api/ui-settings",
         {{"Origin", "http://evil.example"}, {"Content-Type", "application/json"}}, 403},
        {"null origin", "/api/ui-settings",
         {{"Origin", "null"}, {"Content-Type", "application/json"}}, 403},
        {"https origin", "/api/ui-settings",
         {{"Origin", "https://" + own}, {"Content-Type", "application/json"}}, 403},
        {"second host line", "/api/ui-settings",
         {{"Host", own}, {"Host", "evil.example"}, {"Content-Type", "application/json"}}, 403},
        {"origin before media type", "/api/ui-settings",
         {{"Origin", "http://evil.example"}, {"Content-Type", "text/plain"}}, 403},
        {"text/plain", "/api/ui-settings", {{"Content-Type", "text/plain"}}, 415},
        {"form data", "/api/ui-settings",
         {{"Content-Type", "application/x-www-form-urlencoded"}}, 415},
        {"json variant", "/api/ui-settings", {{"Content-Type", "application/json-patch+json"}},
         415},
        {"no content type", "/api/ui-settings", {}, 415},
    };
    for (const Case& item : cases) {
        // All cases send the same valid body, so the status depends on the target and the headers
        // alone.
        const HttpReply reply = http_request(port(), "POST", item.target, item.headers, body);
        EXPECT_EQ(reply.status, item.status) << item.name;
    }
    // None of the refused requests changed anything; only the accepted ones wrote.
    EXPECT_EQ(stored("ui-settings.json")["concurrency_limit"], 4);
}

TEST_F(ServerTest, RefusedOriginChangesNothing) {
    // The preset itself is valid, so the foreign origin is the one reason for the refusal. The
    // folder is fresh, and a file in either place would show that something was written before the
    // check.
    const HttpReply reply = post("/api/view-presets",
                                 {{"action", "save"}, {"view", "tasks"}, {"name", "x"},
                                  {"state", Json::object()}},
                                 {{"Origin", "http://evil.example"}});
    EXPECT_EQ(reply.status, 403);
    EXPECT_FALSE(fs::exists(data_dir() / "view-presets.json"));
    EXPECT_FALSE(fs::exists(website() / "data" / "view-presets.json"));
}

// A body of exactly `size` bytes that is a valid settings change.
std::string padded_body(const std::string& json_object, std::size_t size) {
    std::string body = json_object;
    // The blanks go in before the closing brace, where JSON allows them. For "{}" and 16384 the
    // result is a brace, 16382 blanks and a brace. The size must not be smaller than the text, or
    // the unsigned subtraction wraps round.
    body.insert(body.size() - 1, std::string(size - body.size(), ' '));
    return body;
}

TEST_F(ServerTest, BodyLimitsAndBodies) {
    const HeaderList json_type{{"Content-Type", "application/json"}};
    const std::string preset_save = R"({"action": "save", "view": "tasks", "name": "a", "state": {}})";
    struct Case {
        std::string name;
        std::string route;
        std::string body;
        int status;
    };
    // Both limits include their last byte: 16384 for the settings and 65536 for the presets, so
    // the same 16385 bytes fail on one route and pass on the other. The remaining cases are short
    // enough and fail on their content.
    const std::vector<Case> cases = {
        {"at the limit", "/api/ui-settings", padded_body("{}", 16384), 200},
        {"one byte over", "/api/ui-settings", padded_body("{}", 16385), 400},
        {"over 16384 is fine for presets", "/api/view-presets", padded_body(preset_save, 16385),
         200},
        {"presets at their limit", "/api/view-presets", padded_body(preset_save, 65536), 200},
        {"presets one over", "/api/view-presets", padded_body(preset_save, 65537), 400},
        {"json array", "/api/ui-settings", "[{}]", 400},
        {"json text", "/api/ui-settings", "\"{}\"", 400},
        {"broken json", "/api/ui-settings", "{\"concurrency_limit\": }", 400},
        {"not utf-8", "/api/ui-settings", "{\"x\": \"\xff\"}", 400},
        {"byte order mark", "/api/ui-settings", "\xEF\xBB\xBF{}", 400},
        {"nested too deep", "/api/ui-settings",
         "{\"x\": " + std::string(300, '[') + std::string(300, ']') + "}", 400},
    };
    for (const Case& item : cases) {
        // The right content type is sent each time, so a request gets past the media type check
        // and is judged by its body.
        const HttpReply reply = http_request(port(), "POST", item.route, json_type, item.body);
        EXPECT_EQ(reply.status, item.status) << item.name;
    }
}

TEST_F(ServerTest, MissingOrUnusableLengthIsRefusedWithoutReadingTheBody) {
    // The header block is left open on purpose; each request below adds its own length line, or
    // none, and then the blank line.
    const std::string head = "POST /api/ui-settings HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(port()) + "\r\nContent-Type: application/json\r\n";
    EXPECT_EQ(raw_status(raw_exchange(port(), head + "\r\n{}")), 400);
    // A length of 0 is refused like a missing one, because an empty body is no JSON object.
    EXPECT_EQ(raw_status(raw_exchange(port(), head + "Content-Length: 0\r\n\r\n")), 400);
    EXPECT_EQ(raw_status(raw_exchange(port(), head + "Content-Length: zwei\r\n\r\n{}")), 400);
    // The chunked body is well formed and holds the two bytes {}, so it is refused for the missing
    // length and not for its content.
    EXPECT_EQ(raw_status(raw_exchange(
                  port(), head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n")),
              400);
    // A declared length far over the limit is answered at once, not read.
    EXPECT_EQ(raw_status(raw_exchange(port(), head + "Content-Length: 999999999999\r\n\r\n{")),
              400);
    EXPECT_FALSE(fs::exists(data_dir() / "ui-settings.json"));
}

TEST_F(ServerTest, UiSettingsPatchTheStoredCopyAndWriteBoth) {
    // The data-folder copy wins over the website copy.
    write_text_file(data_dir() / "ui-settings.json", R"({"concurrency_limit": 7})");
    // The two copies hold different limits, 7 and 9, so the value in the answer tells which one
    // was read.
    write_text_file(website() / "data" / "ui-settings.json", R"({"concurrency_limit": 9})");
    HttpReply reply = post("/api/ui-settings", {{"minimum_pixels", 12}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    // Compared as text to fix what the page receives: the order of the keys, the blanks after
    // commas and colons, the defaults filled in for keys that were not stored, and the newline at
    // the end.
    EXPECT_EQ(reply.body,
              R"({"concurrency_limit": 7, "minimum_pixels": 12, "future_duration_mode": "mean", )"
              R"("tables": {}, "timelines": {}})"
              "\n");
    EXPECT_EQ(stored("ui-settings.json"), answer_of(reply));
    // Looks for temporary files that a write left behind beside the settings. The loop does not go
    // down into the website folder.
    for (const auto& entry : fs::directory_iterator(data_dir())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }

    // Without a data-folder copy the website copy is the starting point.
    fs::remove(data_dir() / "ui-settings.json");
    write_text_file(website() / "data" / "ui-settings.json", R"({"concurrency_limit": 9})");
    // An empty change is enough to get the stored settings back, so it serves here to show which
    // copy was read: 9 is in the website copy alone.
    EXPECT_EQ(answer_of(post("/api/ui-settings", Json::object()))["concurrency_limit"], 9);

    // A broken data-folder copy gives the defaults; the website copy is not tried.
    write_text_file(data_dir() / "ui-settings.json", "{kaputt");
    // The limit is 3, the default, and not the 9 that the website copy held before. The change
    // also replaces the broken file, so the next check starts from a valid one.
    EXPECT_EQ(answer_of(post("/api/ui-settings", Json::object()))["concurrency_limit"], 3);

    // An invalid table state is refused and changes nothing.
    const std::string before = read_text_file(data_dir() / "ui-settings.json");
    // The limit sent with the invalid table state must not be stored either: a request is taken as
    // a whole or not at all.
    reply = post("/api/ui-settings",
                 {{"concurrency_limit", 50}, {"table_state", {{"name", "unbekannt"}, {"state", {}}}}});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(read_text_file(data_dir() / "ui-settings.json"), before);
}

TEST_F(ServerTest, ViewPresetsSaveReplaceAndDelete) {
    // The name is passed as JSON and goes into the request untouched, so trimming it is left to
    // the server.
    const auto save = [&](const std::string& view, const Json& name, const Json& state) {
        return post("/api/view-presets",
                    {{"action", "save"}, {"view", view}, {"name", name}, {"state", state}});
    };
    // The blanks around the name are trimmed before it is stored. That is why the later save under
    // the bare name finds this preset and does not add a second one.
    ASSERT_EQ(save("tasks", "  Früh  ", {{"sort", "start"}}).status, 200);
    ASSERT_EQ(save("tasks", "Spät", {{"sort", "ende"}}).status, 200);
    ASSERT_EQ(save("schedule", "Alles", Json::object()).status, 200);
    // Saving under an existing name replaces the state in its place.
    const HttpReply replaced = save("tasks", "Früh", {{"sort", "name"}});
    ASSERT_EQ(replaced.status, 200);
    const Json expected = *util::parse_json(
        R"({"version": 1, "views": {"tasks": {"Früh": {"sort": "name"}, "Spät": {"sort": "ende"}},
            "schedule": {"Alles": {}}}})");
    EXPECT_EQ(answer_of(replaced), expected);
    // The answer and both files must agree, so the page can go on with the answer without loading
    // the file again.
    EXPECT_EQ(stored("view-presets.json"), expected);

    // Deleting what is not there changes nothing and is no error.
    EXPECT_EQ(answer_of(post("/api/view-presets",
                             {{"action", "delete"}, {"view", "tasks"}, {"name", "Gibt es nicht"}})),
              expected);
    // Deleting the last preset of a view removes the view.
    const HttpReply deleted =
        post("/api/view-presets", {{"action", "delete"}, {"view", "schedule"}, {"name", "Alles"}});
    // The key itself must be gone; a view left behind with an empty object would fail here.
    EXPECT_FALSE(answer_of(deleted)["views"].contains("schedule"));
    EXPECT_FALSE(stored("view-presets.json")["views"].contains("schedule"));
}

TEST_F(ServerTest, ViewPresetsRefuseBadRequests) {
    const std::string name80(80, 'x');
    std::string umlauts80;
    for (int i = 0; i < 80; ++i) {
        // One ä takes two bytes in UTF-8, so the name has 160 bytes but 80 characters. It is
        // accepted because the limit counts characters.
        umlauts80 += "ä";
    }
    struct Case {
        std::string name;
        Json request;
        int status;
    };
    const Json state = Json::object();
    // The state limit is 32768 bytes of JSON text. The frame around the value, {"x": ""} with its
    // blank after the colon, takes 9, so 32759 letters just fit and 32768 letters are too many.
    // Both requests stay below the 65536 bytes allowed for the body, so the state limit decides.
    const std::vector<Case> cases = {
        {"80 characters", {{"action", "save"}, {"view", "tasks"}, {"name", name80}, {"state", state}}, 200},
        {"80 umlauts", {{"action", "save"}, {"view", "tasks"}, {"name", umlauts80}, {"state", state}}, 200},
        {"81 characters", {{"action", "save"}, {"view", "tasks"}, {"name", name80 + "x"}, {"state", state}}, 400},
        {"blanks only", {{"action", "save"}, {"view", "tasks"}, {"name", "   "}, {"state", state}}, 400},
        {"tab inside", {{"action", "save"}, {"view", "tasks"}, {"name", "a\tb"}, {"state", state}}, 400},
        {"no name", {{"action", "save"}, {"view", "tasks"}, {"state", state}}, 400},
        {"unknown view", {{"action", "save"}, {"view", "kalender"}, {"name", "a"}, {"state", state}}, 400},
        {"action in other case", {{"action", "Save"}, {"view", "tasks"}, {"name", "a"}, {"state", state}}, 400},
        {"no action", {{"view", "tasks"}, {"name", "a"}, {"state", state}}, 400},
        {"state a list", {{"action", "save"}, {"view", "tasks"}, {"name", "a"}, {"state", Json::array()}}, 400},
        {"state missing", {{"action", "save"}, {"view", "tasks"}, {"name", "a"}}, 400},
        {"state too large", {{"action", "save"}, {"view", "tasks"}, {"name", "a"},
                             {"state", {{"x", std::string(32768, 'a')}}}}, 400},
        {"state at its limit", {{"action", "save"}, {"view", "tasks"}, {"name", "a"},
                                {"state", {{"x", std::string(32768 - 9, 'a')}}}}, 200},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(post("/api/view-presets", item.request).status, item.status) << item.name;
    }
}

TEST_F(ServerTest, ViewPresetsFallBackToTheWebsiteCopy) {
    // This copy is valid JSON, but its views are a list and not an object, so it counts as
    // unusable. Presets then come from the website copy, whereas the interface settings go
    // straight to their defaults.
    write_text_file(data_dir() / "view-presets.json", R"({"views": []})");
    write_text_file(website() / "data" / "view-presets.json",
                    R"({"version": 1, "views": {"past": {"Alt": {"a": 1}}}})");
    const Json answer = answer_of(post(
        "/api/view-presets",
        {{"action", "save"}, {"view", "future"}, {"name", "Neu"}, {"state", Json::object()}}));
    // The preset of the website copy survives next to the new one, so the fallback is the base for
    // the change and is not overwritten by it.
    EXPECT_EQ(answer, *util::parse_json(
                          R"({"version": 1, "views": {"past": {"Alt": {"a": 1}}, "future": {"Neu": {}}}})"));
}

TEST_F(ServerTest, TaskIdIsCheckedOnEveryTaskRoute) {
    const std::vector<std::string> routes = {
        "/api/duration-overrides", "/api/conflict-exclusions", "/api/optimization-rules",
        "/api/windows-task-rename", "/api/windows-task-settings",
        "/api/windows-task-optimization"};
    // The identifiers are null, empty, blank, with a control character, one character over the
    // limit and of the wrong type.
    const std::vector<Json> bad_ids = {Json(), "", "   ", "a\u0001b", std::string(1025, 'x'), false};
    for (const std::string& route : routes) {
        for (const Json& task_id : bad_ids) {
            // No task change service is installed here and there is no catalog, so the three
            // Windows routes would otherwise answer 503. The 400 shows that the identifier is
            // checked before either of them is needed.
            EXPECT_EQ(post(route, {{"task_id", task_id}, {"excluded", true}}).status, 400)
                << route << " " << task_id.dump();
        }
    }
    // 1024 characters is the longest identifier accepted, and the field excluded may be left out.
    EXPECT_EQ(post("/api/conflict-exclusions", {{"task_id", std::string(1024, 'x')}}).status, 200);
}

TEST_F(ServerTest, DurationOverridesNeedConfirmedWarnings) {
    // The minimum of 600 seconds lies above the maximum of 60. Such values raise a warning, which
    // the request has to accept explicitly before they are saved.
    const Json implausible = {{"minimum_seconds", 600}, {"maximum_seconds", 60},
                              {"mean_seconds", 300}, {"median_seconds", 300},
                              {"p90_seconds", 500}};
    HttpReply reply = post("/api/duration-overrides",
                           {{"task_id", " zcron:7 "}, {"values", implausible}});
    EXPECT_EQ(reply.status, 400);
    EXPECT_FALSE(fs::exists(data_dir() / "duration-overrides.json"));

    // The same values again, now with the warnings accepted. The list of manual fields is out of
    // order and has an unknown name in it, to show below what is made of it.
    reply = post("/api/duration-overrides",
                 {{"task_id", " zcron:7 "}, {"values", implausible},
                  {"manual_fields", {"p90_seconds", "mean_seconds", "unbekannt"}},
                  {"accept_warnings", true}});
    ASSERT_EQ(reply.status, 200);
    const Json answer = answer_of(reply);
    EXPECT_EQ(answer["requires_rescan"], true);
    // The entry is filed under the trimmed identifier, although it was sent with blanks around it.
    const Json& entry = answer["tasks"]["zcron:7"];
    // Accepted values are stored as given; the minimum is not pulled down to the maximum.
    EXPECT_EQ(entry["values"]["minimum_seconds"], 600.0);
    // The unknown field is dropped, and the two others come back in a fixed order rather than the
    // order sent.
    EXPECT_EQ(entry["manual_fields"], Json({"mean_seconds", "p90_seconds"}));
    EXPECT_FALSE(entry["warnings"].empty());
    Json document = stored("duration-overrides.json");
    // The note that a new scan is needed belongs to the answer alone and must not end up in the
    // stored file.
    EXPECT_FALSE(document.contains("requires_rescan"));
    EXPECT_EQ(document["tasks"]["zcron:7"], entry);

    EXPECT_EQ(post("/api/duration-overrides", {{"task_id", "zcron:7"}, {"action", "löschen"}}).status,
              400);
    EXPECT_EQ(post("/api/duration-overrides", {{"task_id", "zcron:7"}, {"values", "viel"}}).status,
              400);
    // A reset removes the entry of the task and leaves an empty object, so the tasks key stays
    // present for whoever reads the file.
    reply = post("/api/duration-overrides", {{"task_id", "zcron:7"}, {"action", "reset"}});
    EXPECT_EQ(answer_of(reply)["tasks"], Json::object());
    EXPECT_EQ(stored("duration-overrides.json")["tasks"], Json::object());
}

TEST_F(ServerTest, ConflictExclusionsSetAndClear) {
    // The number 1 counts as true and is stored as a proper true. The empty string further down
    // counts as false in the same way.
    HttpReply reply = post("/api/conflict-exclusions", {{"task_id", "windows:\\sicherung"}, {"excluded", 1}});
    // Within the raw string the two backslashes are a JSON escape for one, so the key equals the
    // identifier that was sent.
    EXPECT_EQ(answer_of(reply),
              *util::parse_json(R"({"version": 1, "tasks": {"windows:\\sicherung": true},
                                    "requires_rescan": true})"));
    // Readmitting a task that is not excluded still rewrites both copies.
    fs::remove(website() / "data" / "conflict-exclusions.json");
    reply = post("/api/conflict-exclusions", {{"task_id", "zcron:1"}, {"excluded", false}});
    EXPECT_EQ(reply.status, 200);
    // stored() reads both copies, so the website copy that was just removed must be back. The
    // earlier exclusion is kept, as it came from the data-folder copy.
    EXPECT_EQ(stored("conflict-exclusions.json")["tasks"],
              Json({{"windows:\\sicherung", true}}));
    reply = post("/api/conflict-exclusions", {{"task_id", "windows:\\sicherung"}, {"excluded", ""}});
    EXPECT_EQ(stored("conflict-exclusions.json")["tasks"], Json::object());
}

TEST_F(ServerTest, OptimizationRulesAreNormalisedOrRefused) {
    // The priority is sent as text and the time with blanks around it; they must come back as the
    // number 5 and as 06:00.
    HttpReply reply = post("/api/optimization-rules",
                           {{"task_id", "zcron:3"},
                            {"rule", {{"priority", "5"}, {"earliest", " 06:00 "}, {"latest", "08:00"}}}});
    ASSERT_EQ(reply.status, 200);
    const Json rule = answer_of(reply)["tasks"]["zcron:3"];
    EXPECT_EQ(rule["priority"], 5);
    EXPECT_EQ(rule["earliest"], "06:00");
    EXPECT_EQ(stored("optimization-rules.json")["tasks"]["zcron:3"], rule);

    // This rule names an earliest time and nothing else, and it is refused. The next request has
    // no rule at all.
    EXPECT_EQ(post("/api/optimization-rules",
                   {{"task_id", "zcron:3"}, {"rule", {{"earliest", "06:00"}}}})
                  .status,
              400);
    EXPECT_EQ(post("/api/optimization-rules", {{"task_id", "zcron:3"}}).status, 400);
    // Neither refused request touched the rule saved at the start.
    EXPECT_EQ(stored("optimization-rules.json")["tasks"]["zcron:3"], rule);
    reply = post("/api/optimization-rules", {{"task_id", "zcron:3"}, {"action", "reset"}});
    EXPECT_EQ(answer_of(reply)["tasks"], Json::object());
}

// A server without the task change service (the program installs it) says
// that changing tasks is not available; the settings route reads the task
// catalog first and checks its action before that.
TEST_F(ServerTest, WindowsTaskRoutesWithoutTheServiceSayWhatIsMissing) {
    struct Case {
        const char* route;
        Json body;
        bool catalog;
        int status;
        const char* code;
    };
    const Json task = {{"task_id", "windows:\\sicherung"}};
    Json delete_action = task;
    delete_action["action"] = "delete";
    // The four settings cases show the order. Without a catalog the answer is 503, even for an
    // unknown action; with one, the unknown action gives 409, and the request without an action
    // gets as far as the missing service.
    const Case cases[] = {
        {"/api/windows-task-rename", task, false, 503, "not_available"},
        {"/api/windows-task-optimization", task, false, 503, "not_available"},
        {"/api/windows-task-settings", task, false, 503, "catalog_unavailable"},
        {"/api/windows-task-settings", delete_action, false, 503, "catalog_unavailable"},
        {"/api/windows-task-settings", delete_action, true, 409, "invalid_settings"},
        {"/api/windows-task-settings", task, true, 503, "not_available"},
    };
    for (const Case& c : cases) {
        // Adds the route and the body to any failure message in this round, since the checks below
        // do not name their case.
        SCOPED_TRACE(std::string(c.route) + " " + c.body.dump());
        const fs::path catalog = website() / "data" / "windows-aufgaben-umbenennen.json";
        fs::remove(catalog);
        // The file is removed at the start of each round, so no case inherits the catalog of the
        // one before. An empty list is enough for the catalog to count as available.
        if (c.catalog) write_text_file(catalog, "[]");
        const HttpReply reply = post(c.route, c.body);
        EXPECT_EQ(reply.status, c.status);
        const Json answer = answer_of(reply);
        EXPECT_EQ(answer["ok"], false);
        EXPECT_EQ(answer["code"], c.code);
        // The wording is left open; the page just needs some text to show.
        EXPECT_FALSE(answer["message"].get<std::string>().empty());
    }
}

TEST_F(ServerTest, AFailedWriteIsAServerErrorWithAGermanMessage) {
    // A folder where the data-folder copy belongs can be neither read nor
    // replaced; the change is refused as a failure of the server, not of the
    // request, and the page gets a message to show.
    fs::create_directories(data_dir() / "conflict-exclusions.json" / "blockiert");
    const HttpReply reply = post("/api/conflict-exclusions", {{"task_id", "zcron:1"}, {"excluded", true}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(answer_of(reply)["ok"], false);
    EXPECT_FALSE(answer_of(reply)["message"].get<std::string>().empty());
    // The website copy must not appear when the data-folder copy could not be written, or the two
    // would differ.
    EXPECT_FALSE(fs::exists(website() / "data" / "conflict-exclusions.json"));
    EXPECT_TRUE(fs::is_directory(data_dir() / "conflict-exclusions.json" / "blockiert"));
    // The server goes on serving.
    EXPECT_EQ(get("/").status, 200);
}

// Names of the threads of this process, as the system lists them.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    // Linux lists each thread of the process as a folder here, with the name of the thread in its
    // comm file.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread that ends between the listing and the opening leaves the name empty, which
        // matches nothing and does no harm.
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

TEST_F(ServerTest, StopEndsEvenWhileASlowClientHoldsAConnection) {
    using namespace boost::asio;
    // The sockets need a context to belong to, but it is never run, because the calls in this test
    // are blocking ones.
    io_context io;
    ip::tcp::socket slow(io);
    slow.connect(ip::tcp::endpoint(ip::make_address_v4("127.0.0.1"), port()));
    // The request stops in the middle of the Host line. The temporary string lives until the
    // blocking write has returned, so the buffer stays valid.
    write(slow, buffer(std::string("GET /index.html HTTP/1.1\r\nHost: 127.")));
    // The request is half sent; the connection thread now waits for the rest.
    EXPECT_EQ(get("/").status, 200);
    // Linux cuts thread names to 15 characters, hence the shortened text. The check also gives
    // meaning to the one at the end, where the same name must be gone.
    EXPECT_THAT(thread_names(), ::testing::Contains("Planwarte-Webse"));

    std::thread stopper([this] { server_->stop(); });
    // If stop() waited for the slow client to finish its request, this join would never return,
    // since the client sends nothing more.
    stopper.join();

    // The slow connection was ended by the stop.
    boost::system::error_code error;
    std::array<char, 64> chunk{};
    // The read returns with an error once the server has closed the connection. Any bytes sent
    // before the close would leave the error empty and fail the check.
    slow.read_some(buffer(chunk), error);
    EXPECT_TRUE(error) << "connection still open";
    // Nobody listens any more.
    ip::tcp::socket late(io);
    // The form with an error code is used because a refused connection is the expected result here
    // and must not throw.
    late.connect(ip::tcp::endpoint(ip::make_address_v4("127.0.0.1"), port()), error);
    EXPECT_TRUE(error);
    EXPECT_THAT(thread_names(), ::testing::Not(::testing::Contains("Planwarte-Webse")));
    server_->stop();  // a second stop is harmless
}

TEST(LocalReportServer, BindFailuresAreReportedInGerman) {
    TempDir temp;
    fs::create_directories(temp / "website");
    const auto first = server::serve(temp / "website");
    try {
        // The first server still holds the port, so this constructor must throw. Reaching the next
        // line means that two servers share one port, which is a failure.
        LocalReportServer second(temp / "website", first->port());
        FAIL() << "second server on the same port";
    } catch (const std::runtime_error& failure) {
        // Just a part of the message is compared, so it may carry further details around it.
        EXPECT_THAT(failure.what(), ::testing::HasSubstr("Port ist bereits belegt"));
    }
    // The number must be checked before it is cut to 16 bits: 70000 would turn into port 4464 and
    // -1 into 65535, and the server would start on a port nobody asked for.
    EXPECT_THROW(LocalReportServer(temp / "website", 70000), std::runtime_error);
    EXPECT_THROW(LocalReportServer(temp / "website", -1), std::runtime_error);
    // Port 0 leaves the choice to the system and is valid, so the missing folder is the cause of
    // this failure.
    EXPECT_THROW(LocalReportServer(temp / "fehlt", 0), std::runtime_error);
}

TEST(LocalReportServer, AServerDroppedWithoutStopLeavesNothingRunning) {
    TempDir temp;
    write_text_file(temp / "website" / "index.html", INDEX);
    // Kept outside the block, because the number is still needed after the server object is gone.
    std::uint16_t port = 0;
    {
        // The object is destroyed at the end of this block without a call to stop(), so its
        // destructor has to shut everything down.
        const auto running = server::serve(temp / "website");
        port = running->port();
        // Proves that the server was answering on this port; without it, the failed connection
        // below could also mean that it never ran.
        EXPECT_EQ(http_request(port, "GET", "/").status, 200);
    }
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket late(io);
    boost::system::error_code error;
    late.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, error);
    EXPECT_TRUE(error);
}

}  // namespace
}  // namespace planwarte
