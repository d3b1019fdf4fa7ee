#include "cli/console_main.hpp"
#include "cli/entry.hpp"

int main(int argc, char** argv) {
    return planwarte::cli::console_main(argc, argv, planwarte::cli::dispatch);
}
