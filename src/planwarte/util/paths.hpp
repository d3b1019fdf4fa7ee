#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace planwarte::util {

// The folder that holds the files shipped with the program (web, powershell,
// docs, assets, versionen.txt) for a program at `executable`. The first
// existing folder of: "resources" beside the program (packaged form),
// "../share/planwarte" above its folder (installed prefix), and the source
// tree's "resources" (a build run from the source tree). When none exists,
// the source tree's folder if the source tree is still there, else the one
// beside the program.
std::filesystem::path resource_root(const std::filesystem::path& executable);

// resource_root for the running program.
std::filesystem::path resource_root();

// The source tree's "resources" folder as this build knows it.
std::filesystem::path source_resource_root();

// A shipped file: the parts joined onto resource_root(), e.g.
// resource_path("web", "index.html").
template <typename... Parts>
std::filesystem::path resource_path(const Parts&... parts) {
    std::filesystem::path path = resource_root();
    ((path /= std::filesystem::path(parts)), ...);
    return path;
}

// The data folder used when the user names none, for a program at
// `executable`: PLANWARTE_HOME when set and not empty ("~" expanded, made
// absolute, links resolved); else "runtime" in the source root when the
// resources come from the source tree; else on Windows
// %LOCALAPPDATA%\Nordkaiwerk\Planwarte (the home folder when LOCALAPPDATA is
// missing) and elsewhere $XDG_DATA_HOME/Nordkaiwerk/Planwarte (default
// ~/.local/share). The folder is not created.
std::filesystem::path default_data_dir(const std::filesystem::path& executable);

// default_data_dir for the running program.
std::filesystem::path default_data_dir();

// A leading "~" (alone or before a separator) replaced by the home folder.
std::filesystem::path expand_home(const std::string& text);

// A Windows path as this system sees it. On Windows it is taken as it is.
// Elsewhere backslashes become slashes, and a path on drive C: ("C:\\x")
// is looked up below the Wine prefix's drive_c ($WINEPREFIX, default
// ~/.wine), where Wine keeps that drive. Other drive letters go to the
// prefix's "dosdevices/<letter>:" links.
std::filesystem::path windows_path(std::string_view text);

// The UTF-8 text of a path, whatever the system's narrow encoding is.
std::string path_to_utf8(const std::filesystem::path& path);

// A path from UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace planwarte::util
