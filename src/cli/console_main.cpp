/*
 * Readies the console before the face can write anything, and flushes both streams before the
 * status goes back to the caller.
 */
#include "cli/console_main.hpp"

#include <iostream>

#include "planwarte/platform/platform.hpp"

namespace planwarte::cli {

int console_main(int argc, char** argv, const Face& face) {
    platform::prepare_console_output();
    const int status = face(platform::program_arguments(argc, argv), std::cout, std::cerr);
    std::cout.flush();
    std::cerr.flush();
    return status;
}

}  // namespace planwarte::cli
