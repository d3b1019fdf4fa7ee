/*
 * Gathers what Windows starts at logon, from the Run and RunOnce registry keys and two startup
 * folders, and turns it into task records plus one summary message. Registry values pass through a
 * merging collector first, because the same key is read in two views; folder files are then
 * appended to the same list without merging. The finished list is numbered in that order and
 * converted, so the order of sources decides the numbers in the task ids. Sources that cannot be
 * read add nothing and do not stop the rest.
 */
#include "planwarte/collectors/startup.hpp"

#include <array>
#include <map>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "planwarte/platform/platform.hpp"
#include "planwarte/util/paths.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::collectors {
namespace {

using platform::RegistryRoot;
using platform::RegistryView;

constexpr const char* RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* RUN_ONCE_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// The label serves twice: it is part of the identity used for merging, and it begins the location
// text. Two locations sharing a label would have their equal values merged.
struct RegistryLocation {
    RegistryRoot root;
    const char* key_path;
    const char* label;
};

// The order here is the order of the registry entries, and so feeds into the numbers in the task
// ids.
constexpr std::array<RegistryLocation, 4> REGISTRY_LOCATIONS{{
    {RegistryRoot::CurrentUser, RUN_KEY, "HKCU Run"},
    {RegistryRoot::CurrentUser, RUN_ONCE_KEY, "HKCU RunOnce"},
    {RegistryRoot::LocalMachine, RUN_KEY, "HKLM Run"},
    {RegistryRoot::LocalMachine, RUN_ONCE_KEY, "HKLM RunOnce"},
}};

struct ViewInfo {
    RegistryView view;
    const char* bits;
};

// The 64-bit view first: where a key is shared by both views, the later
// 32-bit reading decides the location text.
constexpr std::array<ViewInfo, 2> VIEWS{{
    {RegistryView::Bits64, "64"},
    {RegistryView::Bits32, "32"},
}};

struct StartupEntry {
    std::string location;
    std::string name;
    std::string command;
};

// Registry entries in first-seen order. The identity leaves the view out, so
// a value that both views show stays one entry.
class RegistryEntries {
public:
    // Two readings are the same entry only if label, name and command all match exactly. A value
    // seen in both views of HKLM Run keeps its first position but ends as "HKLM Run (32 Bit)"; if
    // the commands differ between the views, both entries stay.
    void add(const std::string& label, StartupEntry entry) {
        auto key = std::make_tuple(label, entry.name, entry.command);
        const auto found = positions_.find(key);
        if (found != positions_.end()) {
            entries_[found->second].location = std::move(entry.location);
            return;
        }
        // The size is taken before the push, so it is the index the new entry is about to get.
        // Indexes stay valid because entries are never removed or reordered.
        positions_.emplace(std::move(key), entries_.size());
        entries_.push_back(std::move(entry));
    }

    std::vector<StartupEntry>& entries() { return entries_; }

private:
    std::vector<StartupEntry> entries_;
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> positions_;
};

std::vector<StartupEntry> registry_entries(const platform::RegistryReader& registry) {
    RegistryEntries collected;
    for (const RegistryLocation& location : REGISTRY_LOCATIONS) {
        for (const ViewInfo& view : VIEWS) {
            const auto values = registry(location.root, location.key_path, view.view);
            if (!values) {
                continue;
            }
            const std::string location_text =
                std::string(location.label) + " (" + view.bits + " Bit)";
            for (const platform::RegistryValue& value : *values) {
                collected.add(location.label, {location_text, value.name, value.data});
            }
        }
    }
    // The accessor returns a reference, so without the move the whole list would be copied.
    return std::move(collected.entries());
}

void add_folder_entries(const std::filesystem::path& folder, const char* label,
                        std::vector<StartupEntry>& entries) {
    // The error code overloads keep a missing or unreadable folder from throwing; it simply adds
    // no entries.
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return;
    }
    std::filesystem::directory_iterator it(folder, error);
    // A folder that vanishes or cannot be read while listing gives what was
    // listed so far.
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        // Kept apart from the loop's own error, so one file whose type cannot be read is skipped
        // instead of ending the listing.
        std::error_code type_error;
        if (!it->is_regular_file(type_error)) {
            continue;
        }
        const std::filesystem::path& file = it->path();
        const std::string file_name = util::path_to_utf8(file.filename());
        // Explorer keeps the folder's display settings in desktop.ini; it is
        // no program. The comparison is exact in letter case on purpose.
        if (file_name.starts_with("desktop.ini")) {
            continue;
        }
        // The name loses only its last extension: "tool.v2.lnk" becomes "tool.v2". The command is
        // the path of the file itself, even for a shortcut.
        entries.push_back({label, util::path_to_utf8(file.stem()), util::path_to_utf8(file)});
    }
}

TaskRecord task_from_entry(std::size_t number, const StartupEntry& entry) {
    TaskRecord task;
    // The first entry, "Foo" from "HKCU Run (64 Bit)", gets "startup:1:hkcu run (64 bit):foo". The
    // number keeps ids distinct within one reading even when location and name agree after
    // lowercasing.
    task.task_id = "startup:" + std::to_string(number) + ":" + util::to_lower(entry.location) +
                   ":" + util::to_lower(entry.name);
    task.source = STARTUP_SOURCE;
    task.name = entry.name;
    task.enabled = true;
    task.status = "Aktiv";
    task.schedule = "Bei Benutzeranmeldung";
    task.trigger_type = "Autostart";
    task.action = entry.command;
    task.path = entry.location;
    task.description =
        "Autostart besitzt keine vorhersagbare Uhrzeit und keine eigene Laufhistorie.";
    return task;
}

}  // namespace

StartupFolders default_startup_folders() {
    const auto app_data = platform::environment_variable("APPDATA");
    const auto program_data = platform::environment_variable("PROGRAMDATA");
    const std::filesystem::path programs =
        std::filesystem::path("Microsoft") / "Windows" / "Start Menu" / "Programs";
    return {
        util::windows_path(app_data.value_or("")) / programs / "Startup",
        util::windows_path(program_data.value_or("C:\\ProgramData")) / programs / "StartUp",
    };
}

CollectionResult collect_startup(LocalDateTime /*now*/, const platform::RegistryReader& registry,
                                 const StartupFolders& folders) {
    std::vector<StartupEntry> entries = registry_entries(registry);
    add_folder_entries(folders.user, "Benutzer-Autostartordner", entries);
    add_folder_entries(folders.common, "Allgemeiner Autostartordner", entries);

    // Numbers run across registry and folder entries, so they only say where
    // an entry stood in this one reading.
    CollectionResult result;
    result.tasks.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        result.tasks.push_back(task_from_entry(i + 1, entries[i]));
    }
    // The count is taken after merging, so a value found in both views counts once.
    result.messages.push_back({STARTUP_SOURCE, LEVEL_INFO,
                               std::to_string(result.tasks.size()) +
                                   " Einträge aus Registry und Autostartordnern gelesen."});
    return result;
}

}  // namespace planwarte::collectors
