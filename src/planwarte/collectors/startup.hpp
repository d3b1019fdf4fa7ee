#pragma once

#include <filesystem>

#include "planwarte/models.hpp"
#include "planwarte/platform/registry.hpp"

namespace planwarte::collectors {

inline constexpr const char* STARTUP_SOURCE = SOURCE_STARTUP;

// The two startup folders whose files Windows opens at user logon.
struct StartupFolders {
    std::filesystem::path user;    // "Benutzer-Autostartordner"
    std::filesystem::path common;  // "Allgemeiner Autostartordner"
};

// The startup folders of this machine: "Microsoft\Windows\Start Menu\Programs\Startup"
// inside %APPDATA% (a relative path when APPDATA is missing) and
// "...\Programs\StartUp" inside %PROGRAMDATA% (default C:\ProgramData), both
// as util::windows_path sees them on this system.
StartupFolders default_startup_folders();

// Lists the programs started at user logon as tasks without runs or history:
// the values of the Run and RunOnce keys of HKCU and HKLM, each read in the
// 64-bit and then the 32-bit view, then the files of the startup folders
// (no subfolders, no "desktop.ini*"). Entries equal in label, name and
// command are listed once, at their first place, with the last location text.
// Keys that cannot be opened and missing folders are skipped silently; the
// result always ends with one "Info" message giving the number of tasks.
// `now` is not used; it keeps the signature of the other collectors.
CollectionResult collect_startup(
    LocalDateTime now,
    const platform::RegistryReader& registry = platform::default_registry_reader(),
    const StartupFolders& folders = default_startup_folders());

}  // namespace planwarte::collectors
