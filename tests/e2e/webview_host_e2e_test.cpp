// The web view host's own checks, in the built program: an address outside
// the loopback web server or an impossible parent window ends the host with
// status 2 and a line in its log, before any window or profile exists.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "planwarte/util/process.hpp"
#include "support/test_support.hpp"

namespace planwarte {
namespace {

namespace fs = std::filesystem;

TEST(WebviewHost, RefusesAddressesAndParentsItCannotUse) {
    const struct {
        const char* url;
        const char* parent;
        const char* log;
    } cases[] = {
        {"https://127.0.0.1:8000/", "7", "Abgelehnte WebView-Adresse: https://127.0.0.1:8000/"},
        {"http://example.com/", "7", "Abgelehnte WebView-Adresse: http://example.com/"},
        {"http://127.0.0.1.example.com/", "7",
         "Abgelehnte WebView-Adresse: http://127.0.0.1.example.com/"},
        {"http://localhost@example.com/", "7",
         "Abgelehnte WebView-Adresse: http://localhost@example.com/"},
        {"file:///etc/passwd", "7", "Abgelehnte WebView-Adresse: file:///etc/passwd"},
        {"127.0.0.1:8000", "7", "Abgelehnte WebView-Adresse: 127.0.0.1:8000"},
        // Addresses that pass, any case and any port, reach the next check.
        {"HTTP://LOCALHOST:8000/index.html", "0", "Ungültiges Parent-HWND für WebView2."},
        {"http://127.0.0.1:54321/", "-5", "Ungültiges Parent-HWND für WebView2."},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.url);
        test_support::TempDir temp;
        const fs::path log = temp / "Daten" / "webview-host.log";
        util::ProcessRequest request;
        request.program = PLANWARTE_EXECUTABLE;
        request.arguments = {"--embedded-webview-host",
                             "--parent-hwnd",
                             example.parent,
                             "--url",
                             example.url,
                             "--title",
                             "Planwarte – Integrierte Auswertung – 1",
                             "--storage",
                             (temp / "Daten" / "webview-profile").string(),
                             "--log",
                             log.string()};
        request.timeout = std::chrono::seconds(60);
        const util::ProcessResult result = util::run_process(request);
        ASSERT_TRUE(result.started) << result.error;
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.standard_output + result.standard_error, "");
        EXPECT_EQ(test_support::read_text_file(log), std::string(example.log) + "\n");
        EXPECT_FALSE(fs::exists(temp / "Daten" / "webview-profile"));
    }
}

#ifndef _WIN32
// Only the host loads Qt WebEngine, from a module beside the program: a
// program without it still runs, and a host start fails the way the window
// falls back from, with the reason in the log.
TEST(WebviewHost, WithoutItsModuleTheHostEndsWithTheReasonInItsLog) {
    test_support::TempDir temp;
    const fs::path program = temp / "planwarte";
    fs::copy_file(PLANWARTE_EXECUTABLE, program);
    ASSERT_TRUE(fs::exists(fs::path(PLANWARTE_EXECUTABLE).parent_path() / "planwarte_webview_host.so"));

    util::ProcessRequest help;
    help.program = program.string();
    help.arguments = {"--help"};
    const util::ProcessResult helped = util::run_process(help);
    ASSERT_TRUE(helped.started) << helped.error;
    EXPECT_EQ(helped.exit_code, 0) << helped.standard_error;

    const fs::path log = temp / "Daten" / "webview-host.log";
    util::ProcessRequest request;
    request.program = program.string();
    request.arguments = {"--embedded-webview-host", "--parent-hwnd", "7", "--url",
                         "http://127.0.0.1:8000/", "--title", "Planwarte – Integrierte Auswertung – 1",
                         "--storage", (temp / "Daten" / "webview-profile").string(), "--log",
                         log.string()};
    const util::ProcessResult result = util::run_process(request);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exit_code, 2);
    const std::string written = test_support::read_text_file(log);
    EXPECT_EQ(written.rfind("WebView-Modul „" + (temp / "planwarte_webview_host.so").string() +
                                "“ konnte nicht geladen werden: ",
                            0),
              0u)
        << written;
    EXPECT_FALSE(fs::exists(temp / "Daten" / "webview-profile"));
}
#endif

}  // namespace
}  // namespace planwarte
