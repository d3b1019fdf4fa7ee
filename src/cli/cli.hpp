#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/arg_parser.hpp"

namespace planwarte::cli {

// The console tool: parses `arguments` (the process arguments after the
// program name), runs the requested work and returns the exit status.
int main(const std::vector<std::string>& arguments);

// main with its output streams given: results go to `out`, progress,
// messages and errors to `err`. Without arguments the desktop interface is
// started. Status 0 on success (and for help, version and a lone
// --enable-windows-history), 1 when the scan fails, 2 for a rejected command
// line or a failure to switch on the Windows history.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// Starts the desktop window and returns its exit status; `err` takes the
// reason when it cannot be shown.
using GuiLauncher = std::function<int(std::ostream& err)>;

// Gives `run` the desktop window for a call without arguments. The program
// installs it once at start; without it, such a call says the window is not
// part of this build (the console tool's own tests run that way).
void install_gui_launcher(GuiLauncher launcher);

// The option parser of the console tool, its --output default evaluated now;
// `width` is the help screen width.
ArgumentParser make_parser(int width);

}  // namespace planwarte::cli
