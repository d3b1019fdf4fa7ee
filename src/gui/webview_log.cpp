#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "gui/webview_host.hpp"

namespace planwarte::gui {

void write_log(const std::filesystem::path& path, const std::string& message) {
    std::error_code error;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), error);
    }
    std::ofstream file(path, std::ios::binary | std::ios::app);
    const std::size_t end = message.find_last_not_of(" \t\r\n\f\v");
    file << (end == std::string::npos ? std::string() : message.substr(0, end + 1)) << '\n';
}

}  // namespace planwarte::gui
