#include "cli/console_main.hpp"
#include "cli/entry.hpp"

int main(int argc, char** argv) {
    planwarte::cli::install_task_changes();
    return planwarte::cli::console_main(argc, argv, planwarte::cli::dispatch);
}
