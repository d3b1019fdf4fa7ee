// The entry of the web view host when it is built as a module of its own:
// the program loads it only when it runs as the host (see
// webview_module_loader.cpp), so no other start of the program loads Qt
// WebEngine and Chromium with it.

#include <string>

#include "gui/webview_host.hpp"

extern "C" __attribute__((visibility("default"))) int planwarte_webview_host_run(
    long long parent_hwnd, const char* url, const char* title, const char* storage_path,
    const char* log_path) {
    return planwarte::gui::run_embedded_webview(parent_hwnd, url, title,
                                                std::filesystem::path(storage_path),
                                                std::filesystem::path(log_path));
}
