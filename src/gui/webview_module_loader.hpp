#pragma once

#include <filesystem>
#include <string>

namespace planwarte::gui {

// The file name of the web view host module, which lies beside the program.
inline constexpr const char* WEBVIEW_MODULE_FILE = "planwarte_webview_host.so";

// Loads the web view host module from the program's own folder and runs
// the host in it (see run_embedded_webview). A module that is missing or
// does not load gives 2 and a German line in the host log, so the window
// falls back to the browser as for any other failed host.
int run_webview_module(long long parent_hwnd, const std::string& url, const std::string& title,
                       const std::filesystem::path& storage_path,
                       const std::filesystem::path& log_path);

}  // namespace planwarte::gui
