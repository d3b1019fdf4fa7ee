#include "cli/cli.hpp"
namespace planwarte::cli {
int main(const std::vector<std::string>&) { return 2; }
}
