#include <string>
#include <vector>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
    return planwarte::cli::main(std::vector<std::string>(argv + 1, argv + argc));
}
