#pragma once

// The web view host: the hidden face of the program that shows the report
// page for the desktop window. The window starts it as a second process of
// the program with `--embedded-webview-host`; the host opens the report
// server's address in a borderless top-level window of Qt WebEngine, titled
// as the window asked, with a persistent profile, places it over the
// window's report frame and runs until that window is closed. The two
// processes share only the command line, the window title, the close
// request and the exit code.

#include <filesystem>
#include <string>

namespace planwarte::gui {

// Whether the host may open `url`: scheme "http" and host 127.0.0.1 or
// localhost (any case, any port). Everything else stays out of the view.
bool is_allowed_webview_address(const std::string& url);

// Appends `message` without trailing white space and with one line feed to
// the host log at `path` (UTF-8), creating its folder; a file-system error
// is ignored, the log never stops the host.
void write_log(const std::filesystem::path& path, const std::string& message);

// Runs the host: checks the address and the parent handle, opens the view
// with its profile in `storage_path`, places it over the window
// `parent_hwnd` and returns when the view's window has been closed: 0 when
// it was attached and closed normally, 2 when a check or the attachment
// failed. Every step and failure goes to the log at `log_path`.
int run_embedded_webview(long long parent_hwnd, const std::string& url, const std::string& title,
                         const std::filesystem::path& storage_path,
                         const std::filesystem::path& log_path);

}  // namespace planwarte::gui
