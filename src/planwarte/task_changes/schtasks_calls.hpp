#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "planwarte/task_changes/command_runner.hpp"
#include "planwarte/util/paths.hpp"

namespace planwarte::task_changes {

inline const std::string SCHTASKS = "schtasks.exe";

// The schtasks.exe calls of the task changes, each name and file one
// argument (no shell, nothing to quote).
class Schtasks {
public:
    explicit Schtasks(CommandRunner& runner) : runner_(runner) {}

    CommandResult query(const std::string& name) {
        return runner_.run({SCHTASKS, "/Query", "/TN", name});
    }
    // A query whose first answer timed out is asked once more.
    CommandResult query_with_retry(const std::string& name) {
        CommandResult result = query(name);
        return result.timed_out ? query(name) : result;
    }
    CommandResult export_xml(const std::string& name) {
        return runner_.run({SCHTASKS, "/Query", "/TN", name, "/XML", "ONE"});
    }
    CommandResult create(const std::string& name, const std::filesystem::path& file, bool replace) {
        std::vector<std::string> command{SCHTASKS, "/Create", "/TN", name, "/XML",
                                         util::path_to_utf8(file)};
        if (replace) {
            command.push_back("/F");
        }
        return runner_.run(command);
    }
    CommandResult remove(const std::string& name) {
        return runner_.run({SCHTASKS, "/Delete", "/TN", name, "/F"});
    }
    CommandResult enable(const std::string& name) {
        return runner_.run({SCHTASKS, "/Change", "/TN", name, "/ENABLE"});
    }

private:
    CommandRunner& runner_;
};

// Whether a command failed: it ended non-zero, timed out or could not start.
inline bool command_failed(const CommandResult& result) {
    return result.returncode != 0 || result.timed_out || result.launch_error;
}

}  // namespace planwarte::task_changes
