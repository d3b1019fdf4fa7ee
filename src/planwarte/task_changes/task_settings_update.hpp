#pragma once

// Changing the definition of one Windows task from the settings editor:
// structured changes or an edited copy of the whole XML, checked against the
// token of the state the editor showed, rehearsed as a disabled copy under a
// probe name in the task's folder and read back, then registered over the
// task, read back once more and, on any failure after the task was touched,
// replaced by the exported original. Every step is journaled in a backup
// folder of kind "task-settings" beside the XML copies.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <pugixml.hpp>

#include "planwarte/task_changes/command_runner.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"

namespace planwarte::task_changes {

inline constexpr std::string_view SETTINGS_BACKUP_KIND = "task-settings";
inline constexpr std::size_t MAX_XML_CHARACTERS = 750000;

// The parts of a definition that the editor may change and that a read-back
// must show unchanged: the description, the principals, Triggers, Settings
// (empty when missing) and Actions. White space between elements, attribute
// order and namespace prefixes do not count.
util::Json editable_signature(pugi::xml_node root);

// The principals of a definition: per child of Principals its id and the
// (name, trimmed text) pairs of its children, sorted.
util::Json principal_signature(pugi::xml_node root);

// The proposal of XML mode, checked: size, well-formedness, a Task root,
// the task's own path (letter case aside), the original's principals, at
// most 64 triggers and actions, no password logon.
pugi::xml_document validated_advanced_xml(std::string_view xml, pugi::xml_node original,
                                          std::string_view full_name);

// Whether an export read back from Windows shows `expected` under
// `expected_uri`; otherwise false with the German reason.
std::pair<bool, std::string> verified_import(std::string_view raw, pugi::xml_node expected,
                                             std::string_view expected_uri);

// The probe name of a change stamped at `now`: "__Planwarte-Pruefung-" and
// the last twelve characters of the backup stamp.
std::string staging_task_name(util::LocalDateTime now);

// Registers `proposal` over the task `full_name` the safe way and returns the
// backup folder. `original_raw` is the export as schtasks.exe wrote it, which
// a failure after the task was touched registers again.
std::filesystem::path register_with_rollback(pugi::xml_node proposal,
                                             std::string_view original_raw,
                                             const std::string& full_name,
                                             std::string_view task_id,
                                             const std::filesystem::path& data_root,
                                             CommandRunner& runner, util::LocalDateTime now);

// The request of the settings editor for the catalog row `task_id`:
// `mode` "structured" (also when empty) or "xml", the `token` of the
// payload the editor showed, `changes` or `xml`, and the task's full name as
// `confirmation`. Returns the settings payload read back after the change
// with `backup_dir`, `requires_rescan` and `message`; throws
// TaskRenameError with the German reason.
util::Json update_windows_task_settings(const util::Json& catalog, std::string_view task_id,
                                        const util::Json& mode, const util::Json& token,
                                        const util::Json& changes, const util::Json& xml,
                                        const util::Json& confirmation,
                                        const std::filesystem::path& data_root,
                                        CommandRunner* runner = nullptr,
                                        std::optional<util::LocalDateTime> now = std::nullopt);

}  // namespace planwarte::task_changes
