#include <iostream>
#include <string>
#include <vector>

#include "cli/entry.hpp"

int main(int argc, char** argv) {
    planwarte::cli::install_task_changes();
    return planwarte::cli::dispatch(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                    std::cerr);
}
