#include "cli/cli.hpp"
#include "cli/console_main.hpp"
#include "cli/entry.hpp"
#include "gui/launch.hpp"
#ifdef _WIN32
#include "gui/webview_host.hpp"
#else
#include "gui/webview_module_loader.hpp"
#endif

int main(int argc, char** argv) {
    planwarte::cli::install_task_changes();
    // Qt reads its own options (-platform, -style) from the real arguments.
    planwarte::cli::install_gui_launcher([argc, argv](std::ostream& err) mutable {
        return planwarte::gui::launch_gui(argc, argv, err);
    });
    planwarte::cli::install_webview_host([](const planwarte::cli::WebviewHostOptions& options) {
#ifdef _WIN32
        return planwarte::gui::run_embedded_webview(options.parent_hwnd, options.url, options.title,
                                                    options.storage, options.log);
#else
        return planwarte::gui::run_webview_module(options.parent_hwnd, options.url, options.title,
                                                  options.storage, options.log);
#endif
    });
    return planwarte::cli::console_main(argc, argv, planwarte::cli::dispatch);
}
