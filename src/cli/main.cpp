#include "cli/cli.hpp"
#include "cli/console_main.hpp"
#include "cli/entry.hpp"
#include "gui/launch.hpp"
#include "gui/webview_host.hpp"

int main(int argc, char** argv) {
    planwarte::cli::install_task_changes();
    // Qt reads its own options (-platform, -style) from the real arguments.
    planwarte::cli::install_gui_launcher([argc, argv](std::ostream& err) mutable {
        return planwarte::gui::launch_gui(argc, argv, err);
    });
    planwarte::cli::install_webview_host([](const planwarte::cli::WebviewHostOptions& options) {
        return planwarte::gui::run_embedded_webview(options.parent_hwnd, options.url, options.title,
                                                    options.storage, options.log);
    });
    return planwarte::cli::console_main(argc, argv, planwarte::cli::dispatch);
}
