// Fuzz target for the report server's request handling: the input bytes are
// everything a client sends on one connection, served by the same
// serve_connection loop that serves TCP sockets, over an in-memory stream.
//
// Besides "no crash, no hang, no leak, no sanitizer report", every run checks
// what came back:
//   - nothing from a file outside the website folder (the files there carry
//     bytes that no answer of the server can contain otherwise),
//   - every answer is a complete HTTP/1.x response with a Content-Length whose
//     header block ends with the three guard headers,
//   - nothing follows an answer that said "Connection: close".
// A broken rule aborts, so the fuzzer keeps the input as a crash.
//
// Build and run (clang 14):
//   cmake --preset fuzz && cmake --build --preset fuzz
//   mkdir -p NEW && build/fuzz/tests/fuzz/planwarte_request_fuzzer
//       -dict=tests/fuzz/http.dict -max_len=24576 -timeout=10 NEW tests/fuzz/corpus
// and keep what is new with a merge that looks at edges only, so the corpus
// stays a few hundred files:
//   build/fuzz/tests/fuzz/planwarte_request_fuzzer -merge=1 -use_counters=0
//       -max_len=70000 tests/fuzz/corpus NEW
// The normal build replays tests/fuzz/corpus through fuzz_replay (CTest
// "fuzz.request_corpus"); the folders inside it are the other targets'.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include "fuzz_targets.hpp"
#include "planwarte/server/quiet_handler.hpp"

namespace {

namespace fs = std::filesystem;
using planwarte::server::HandlerContext;

constexpr std::uint16_t PORT = 8765;

// A raw 0xFF byte and NUL bytes: never valid UTF-8, so neither a request body
// (refused unless it is strict UTF-8), nor a JSON answer (control characters
// escaped), nor a request target (NUL refused) can bring them into an answer.
// Seeing them means a file outside the website folder was served.
constexpr std::string_view SECRET("\xFF\x00geheim-ausserhalb\x00\xFF", 21);

[[noreturn]] void fail(const char* rule, std::string_view answers) {
    std::fprintf(stderr, "Regel verletzt: %s\n--- Antworten ---\n%.*s\n--- Ende ---\n", rule,
                 static_cast<int>(answers.size()), answers.data());
    std::abort();
}

void write_file(const fs::path& path, std::string_view text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        std::fprintf(stderr, "Kann %s nicht schreiben\n", path.c_str());
        std::abort();
    }
    std::fclose(file);
}

// The website folder and its data folder, made once per process in a fresh
// temporary folder and removed when the process ends normally:
//
//   root/outside/secret.txt           not reachable
//   root/data/private.txt             the data folder: not reachable
//   root/data/website/index.html      the website folder
//   root/data/website/data/x.json
//   root/data/website/sub/index.html, sub/notes.txt, empty/ (no index)
//   root/data/website/inner.json  -> data/x.json        (link that stays inside)
//   root/data/website/escape.txt  -> ../private.txt     (links leading out)
//   root/data/website/escape-dir  -> ../../outside
//   root/data/website/loop        -> loop
class Site {
public:
    Site() {
        std::string pattern = (fs::temp_directory_path() / "planwarte-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        root_ = pattern;
        const fs::path outside = root_ / "outside";
        const fs::path data = root_ / "data";
        const fs::path website = data / "website";
        fs::create_directories(outside);
        fs::create_directories(website / "data");
        fs::create_directories(website / "sub");
        fs::create_directories(website / "empty");
        write_file(outside / "secret.txt", SECRET);
        write_file(data / "private.txt", SECRET);
        write_file(website / "index.html",
                   "<!DOCTYPE html>\n<html lang=\"de\"><title>Planwarte</title></html>\n");
        write_file(website / "data" / "x.json", "{\"rows\": [1, 2, 3]}\n");
        write_file(website / "sub" / "index.html", "<p>Unterordner</p>\n");
        write_file(website / "sub" / "notes.txt", "Notizen\n");
        fs::create_symlink("data/x.json", website / "inner.json");
        fs::create_symlink("../private.txt", website / "escape.txt");
        fs::create_symlink("../../outside", website / "escape-dir");
        fs::create_symlink("loop", website / "loop");

        context_.website_dir = fs::canonical(website);
        context_.data_dir = context_.website_dir.parent_path();
        context_.port = PORT;
    }

    ~Site() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    const HandlerContext& context() const { return context_; }

    // Puts both settings folders back as they were made, so that every input
    // starts from the same files and a kept input replays the same way.
    void reset() const {
        keep_only(context_.data_dir, {"private.txt", "website"});
        keep_only(context_.website_dir / "data", {"x.json"});
    }

private:
    static void keep_only(const fs::path& folder, const std::set<std::string>& names) {
        std::error_code error;
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            if (names.count(entry->path().filename().string()) == 0) {
                std::error_code ignored;
                fs::remove_all(entry->path(), ignored);
            }
        }
    }

    fs::path root_;
    HandlerContext context_;
};

// Finds a header field in a raw header block (exact name) and gives its value.
bool header_value(std::string_view block, std::string_view name, std::string_view& value) {
    std::size_t start = block.find("\r\n");
    while (start != std::string_view::npos && start + 2 < block.size()) {
        start += 2;
        const std::size_t end = block.find("\r\n", start);
        const std::string_view line = block.substr(start, end - start);
        if (line.size() > name.size() + 1 && line.substr(0, name.size()) == name &&
            line[name.size()] == ':') {
            value = line.substr(name.size() + 1);
            while (!value.empty() && value.front() == ' ') {
                value.remove_prefix(1);
            }
            return true;
        }
        start = end;
    }
    return false;
}

void check_answers(std::string_view answers) {
    if (answers.find(SECRET) != std::string_view::npos) {
        fail("Datei außerhalb des Webseitenordners ausgeliefert", answers);
    }
    constexpr std::string_view GUARDS =
        "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
        "Referrer-Policy: no-referrer\r\n\r\n";
    std::string_view rest = answers;
    while (!rest.empty()) {
        if (!rest.starts_with("HTTP/1.1 ") && !rest.starts_with("HTTP/1.0 ")) {
            fail("Antwort beginnt nicht mit einer Statuszeile", answers);
        }
        const std::size_t end = rest.find("\r\n\r\n");
        if (end == std::string_view::npos) {
            fail("Kopfzeilen ohne Ende", answers);
        }
        const std::string_view block = rest.substr(0, end + 4);
        if (!block.ends_with(GUARDS)) {
            fail("Die drei Schutz-Kopfzeilen stehen nicht am Ende", answers);
        }
        std::string_view length_text;
        if (!header_value(block, "Content-Length", length_text) || length_text.empty() ||
            length_text.size() > 9 ||
            length_text.find_first_not_of("0123456789") != std::string_view::npos) {
            fail("Content-Length fehlt oder ist ungültig", answers);
        }
        const std::size_t length = std::stoul(std::string(length_text));
        rest.remove_prefix(block.size());
        // An answer to HEAD carries no body; no body the server sends starts
        // like a status line (its files and error pages are HTML, text and
        // JSON), so what follows tells the two apart.
        if (!rest.empty() && !rest.starts_with("HTTP/1.")) {
            if (rest.size() < length) {
                fail("Antwort kürzer als ihre Content-Length", answers);
            }
            rest.remove_prefix(length);
        }
        std::string_view connection;
        if (header_value(block, "Connection", connection) && connection == "close" &&
            !rest.empty()) {
            fail("Antwort nach \"Connection: close\"", answers);
        }
    }
}

}  // namespace

int planwarte::fuzz::request(const std::uint8_t* data, std::size_t size) {
    static const Site site;
    site.reset();

    boost::asio::io_context io;
    boost::beast::test::stream server(io);
    boost::beast::test::stream client(io);
    server.connect(client);
    // The whole request text is there at once and the client has stopped
    // sending, so every read completes: no input can make the handler wait.
    server.append(std::string_view(reinterpret_cast<const char*>(data), size));
    server.close_remote();
    planwarte::server::serve_connection(server, site.context());
    check_answers(client.str());
    return 0;
}
