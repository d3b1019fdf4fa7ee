#pragma once

// The Task Scheduler of the sample machine as a folder that both stand-ins
// share: tasks.json (the format of this folder's tasks.json) and the task
// definitions in xml/. The stand-in schtasks.exe changes it; the stand-in
// powershell.exe lists what it holds, so that a rename shows at the next
// scan. Deleted tasks are kept under "deleted_tasks", so that a task
// registered again under its old name gets its run history back, as the
// event log of Windows keeps it by name.

#include <filesystem>
#include <optional>
#include <string>

#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"

namespace planwarte::sample_machine {

class TaskStore {
public:
    // Reads <folder>/tasks.json; a folder without one is an empty store.
    // Throws std::runtime_error with a German text when it cannot be read.
    explicit TaskStore(std::filesystem::path folder);

    // Whether a task of that full name ("\Ordner\Name", any letter case) exists.
    bool contains(const std::string& full_name) const;
    // The definition as Windows exports it: UTF-8 text without declaration,
    // dates filled in, Settings/Enabled following the task's state. nullopt
    // when the task has no readable definition. The task must exist.
    std::optional<std::string> definition(const std::string& full_name,
                                          util::LocalDateTime now) const;
    bool enabled(const std::string& full_name) const;

    // Registers `xml` (a definition in any encoding decode_output reads)
    // under the full name, replacing a task of that name. The task's enabled
    // state follows the definition. TaskRenameError "invalid_export" when it
    // is no task definition.
    void register_task(const std::string& full_name, const std::string& xml,
                       util::LocalDateTime now);
    void remove(const std::string& full_name, util::LocalDateTime now);
    void set_enabled(const std::string& full_name, bool is_enabled);

    // Writes tasks.json back (atomically).
    void save() const;

    const std::filesystem::path& folder() const { return folder_; }

private:
    util::Json* find(const std::string& full_name);
    const util::Json* find(const std::string& full_name) const;
    std::string new_xml_file() const;

    std::filesystem::path folder_;
    util::Json document_;
};

// "\Ordner\Name" split into the folder with both backslashes and the name;
// a name without a leading backslash is taken from the root folder.
std::pair<std::string, std::string> split_full_name(std::string full_name);

}  // namespace planwarte::sample_machine
