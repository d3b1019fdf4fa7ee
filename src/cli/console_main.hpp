#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace planwarte::cli {

// A face of the program: its arguments (after the program name, UTF-8), its
// two output streams; gives the exit status.
using Face = std::function<int(const std::vector<std::string>&, std::ostream&, std::ostream&)>;

// The process entry of the executable: reads the arguments as UTF-8 (on
// Windows from the wide command line, so that C:\Daten\Prüfung arrives as
// typed whatever the ANSI code page), lets the console show the UTF-8 the
// program writes, and runs `face` on standard output and standard error.
int console_main(int argc, char** argv, const Face& face);

}  // namespace planwarte::cli
