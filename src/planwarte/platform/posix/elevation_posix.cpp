#include "planwarte/platform/platform.hpp"

namespace planwarte::platform {

// Only Windows has the elevation prompt; a POSIX program never asks for
// rights it lacks.

bool process_is_elevated() { return false; }

ElevatedLaunch launch_elevated(const std::filesystem::path&, const std::string&,
                               const std::filesystem::path&, std::chrono::milliseconds) {
    return ElevatedLaunch{};
}

}  // namespace planwarte::platform
