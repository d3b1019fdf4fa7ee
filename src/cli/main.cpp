#include "cli/cli.hpp"
#include "cli/console_main.hpp"
#include "cli/entry.hpp"
#include "gui/launch.hpp"

int main(int argc, char** argv) {
    planwarte::cli::install_task_changes();
    // Qt reads its own options (-platform, -style) from the real arguments.
    planwarte::cli::install_gui_launcher([argc, argv](std::ostream& err) mutable {
        return planwarte::gui::launch_gui(argc, argv, err);
    });
    return planwarte::cli::console_main(argc, argv, planwarte::cli::dispatch);
}
