#pragma once

// Checking one start-time proposal of the optimisation plan before it is
// written into Windows: the proposal must still belong to the current plan
// and to the task's current trigger, and the trigger's start boundary is
// shifted by the proposed minutes. Nothing here changes a task; the checked
// proposal says what the settings update is to write.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/task_changes/command_runner.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"

namespace planwarte::task_changes {

// "{task_id} | {original_start} => {proposed_start}": what the user confirms.
std::string proposal_confirmation(std::string_view task_id, std::string_view original_start,
                                  std::string_view proposed_start);

// The boundary text moved by `minutes`: date, "T" and time to the whole
// second (a fraction is dropped), then the boundary's own offset when it has
// one ("Z" stays "Z"). TaskRenameError "invalid_proposal" when the boundary
// is no date and time.
std::string shift_boundary(std::string_view boundary, long long minutes);

// What a proposal that passed every check writes.
struct CheckedProposal {
    std::string full_name;       // the task's full name, the settings update's confirmation
    std::string token;           // change token of the definition the checks read
    long long trigger_index = 0;
    std::string old_boundary;
    std::string new_boundary;
    long long shift_minutes = 0;
    std::string original_start;  // as the plan wrote them
    std::string proposed_start;
};

// Checks the proposal (`task_id`, `original_start`, `proposed_start`,
// `trigger_index` and the typed `confirmation`) against the task catalog and
// the plan rows of its scenario, then reads the task's live definition
// through `runner` (SubprocessCommandRunner when null) and checks the
// trigger. Throws TaskRenameError with the German reason: "task_not_found"
// (404), "task_inactive", "invalid_proposal", "stale_proposal",
// "zcron_conflict", "confirmation_required", "trigger_unavailable",
// "trigger_inactive" (409), and the errors of reading the settings.
CheckedProposal check_optimization_proposal(const util::Json& catalog,
                                            const std::vector<util::Json>& plan_rows,
                                            std::string_view task_id,
                                            std::string_view original_start,
                                            std::string_view proposed_start,
                                            const util::Json& trigger_index,
                                            const util::Json& confirmation,
                                            CommandRunner* runner = nullptr);

// Checks the proposal as above and writes the shifted boundary through the
// settings update (rehearsed, verified, rolled back on failure). Returns the
// update's result with the proposal's own message and `old_boundary`,
// `new_boundary`, `shift_minutes`, `original_start`, `proposed_start`,
// `trigger_index` and `affected_scope`.
util::Json apply_optimization_proposal(const util::Json& catalog,
                                       const std::vector<util::Json>& plan_rows,
                                       std::string_view task_id, std::string_view original_start,
                                       std::string_view proposed_start,
                                       const util::Json& trigger_index,
                                       const util::Json& confirmation,
                                       const std::filesystem::path& data_root,
                                       CommandRunner* runner = nullptr,
                                       std::optional<util::LocalDateTime> now = std::nullopt);

}  // namespace planwarte::task_changes
