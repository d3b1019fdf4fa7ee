#include "gui/webview_module_loader.hpp"

#include <dlfcn.h>

#include <system_error>

#include "gui/webview_host.hpp"

namespace planwarte::gui {

namespace {

using HostEntry = int (*)(long long, const char*, const char*, const char*, const char*);

std::filesystem::path module_path() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path() : program.parent_path()) / WEBVIEW_MODULE_FILE;
}

}  // namespace

int run_webview_module(long long parent_hwnd, const std::string& url, const std::string& title,
                       const std::filesystem::path& storage_path,
                       const std::filesystem::path& log_path) {
    const std::filesystem::path path = module_path();
    // Never unloaded: Qt's threads may outlive the host's return.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = dlerror();
        write_log(log_path, "WebView-Modul „" + path.string() + "“ konnte nicht geladen werden: " +
                                (reason != nullptr ? reason : "unbekannter Fehler"));
        return 2;
    }
    const auto entry = reinterpret_cast<HostEntry>(dlsym(module, "planwarte_webview_host_run"));
    if (entry == nullptr) {
        write_log(log_path, "WebView-Modul „" + path.string() +
                                "“ enthält keinen WebView-Host; es passt nicht zu diesem Programm.");
        return 2;
    }
    return entry(parent_hwnd, url.c_str(), title.c_str(), storage_path.c_str(), log_path.c_str());
}

}  // namespace planwarte::gui
