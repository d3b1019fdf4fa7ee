#pragma once

#include <string>
#include <vector>

namespace planwarte::cli {

// The console tool: parses `arguments` (the process arguments after the
// program name), runs the requested work and returns the exit status.
int main(const std::vector<std::string>& arguments);

}  // namespace planwarte::cli
