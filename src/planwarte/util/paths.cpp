/*
 * Works out where the shipped files and the data folder lie, and converts between UTF-8 text and
 * paths. Each call looks at the environment and the disk afresh and creates nothing.
 * default_data_dir builds on resource_root: if that lands in the source tree, the data goes there
 * too, unless PLANWARTE_HOME names another place.
 */
#include "planwarte/util/paths.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "planwarte/platform/platform.hpp"

namespace planwarte::util {

namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
    std::error_code error;
    // With the error_code form, a path that is missing or cannot be examined counts as no folder
    // instead of throwing.
    return fs::is_directory(path, error);
}

fs::path source_root() { return fs::path(PLANWARTE_SOURCE_DIR); }

// Nonempty value of an environment variable, else nullopt.
std::optional<std::string> setting(const char* name) {
    std::optional<std::string> value = platform::environment_variable(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

fs::path absolute_resolved(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) {
        absolute = path;
    }
    // weakly_canonical resolves the part of the path that exists and keeps the rest, so a data
    // folder not yet created is fine. If it fails, "." and ".." are removed by text alone.
    fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

}  // namespace

fs::path source_resource_root() { return source_root() / "resources"; }

fs::path resource_root(const fs::path& executable) {
    const fs::path folder = executable.parent_path();
    // Without this test an empty path would make the first candidate a relative "resources",
    // looked up in the current directory.
    if (!executable.empty()) {
        for (const fs::path& candidate :
             {folder / "resources", folder.parent_path() / "share" / "planwarte"}) {
            if (is_folder(candidate)) {
                return candidate;
            }
        }
    }
    // The source root alone is enough, even without its "resources", so default_data_dir still
    // recognises a run from the source tree.
    if (is_folder(source_resource_root()) || is_folder(source_root())) {
        return source_resource_root();
    }
    return folder / "resources";
}

fs::path resource_root() { return resource_root(platform::executable_path()); }

fs::path expand_home(const std::string& text) {
    if (text.empty() || text[0] != '~') {
        return path_from_utf8(text);
    }
    if (text.size() == 1) {
        return platform::home_directory();
    }
    const char next = text[1];
    // Elsewhere a backslash is an ordinary file name character. Names such as "~anna" are not
    // expanded.
    const bool separator = next == '/' || (platform::is_windows() && next == '\\');
    if (!separator) {
        return path_from_utf8(text);
    }
    // Drops "~" and the separator; joining a path that starts with "/" would discard the home
    // folder.
    return platform::home_directory() / path_from_utf8(text.substr(2));
}

fs::path default_data_dir(const fs::path& executable) {
    if (const std::optional<std::string> home = setting("PLANWARTE_HOME")) {
        return absolute_resolved(expand_home(*home));
    }
    if (resource_root(executable) == source_resource_root()) {
        return source_root() / "runtime";
    }
    fs::path base;
    if (platform::is_windows()) {
        const std::optional<std::string> local = setting("LOCALAPPDATA");
        base = local ? path_from_utf8(*local) : platform::home_directory();
    } else {
        const std::optional<std::string> xdg = setting("XDG_DATA_HOME");
        base = xdg ? path_from_utf8(*xdg) : platform::home_directory() / ".local" / "share";
    }
    return base / "Nordkaiwerk" / "Planwarte";
}

fs::path default_data_dir() { return default_data_dir(platform::executable_path()); }

std::string path_to_utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    // u8string yields char8_t in C++20, hence the copy into a plain string.
    return std::string(text.begin(), text.end());
}

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::filesystem::path windows_path(std::string_view text) {
    if (platform::is_windows()) {
        return path_from_utf8(text);
    }
    std::string slashed(text);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const bool has_drive = slashed.size() >= 2 && slashed[1] == ':' &&
                           std::isalpha(static_cast<unsigned char>(slashed[0]));
    if (!has_drive) {
        return path_from_utf8(slashed);
    }
    const auto prefix_variable = platform::environment_variable("WINEPREFIX");
    const std::filesystem::path prefix = prefix_variable && !prefix_variable->empty()
                                             ? expand_home(*prefix_variable)
                                             : platform::home_directory() / ".wine";
    // Lower case makes "C:" and "c:" the same drive. "D:\data\x" becomes dosdevices/d:/data/x
    // below the prefix.
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(slashed[0])));
    std::filesystem::path root = drive == 'c' ? prefix / "drive_c"
                                              : prefix / "dosdevices" / (std::string(1, drive) + ":");
    std::string_view rest(slashed);
    rest.remove_prefix(2);
    // A leading slash would make the rest absolute and replace `root` in the join.
    while (!rest.empty() && rest.front() == '/') {
        rest.remove_prefix(1);
    }
    return rest.empty() ? root : root / path_from_utf8(rest);
}

}  // namespace planwarte::util
