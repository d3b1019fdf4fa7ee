#pragma once

// A plain implementation of the optimisation planner for comparison in tests:
// full slot lists and complete day re-measurement for every candidate offset,
// step by step as the algorithm reads, with no incremental bookkeeping. Slow
// (every candidate costs the whole slot range), but easy to check by eye.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/analysis/planner.hpp"

namespace planwarte::test_support {

analysis::OptimizationPlan reference_optimization_plan(
    const std::vector<util::Json>& rows, std::string_view scenario = "peak",
    const util::Json& rules = util::Json::object(),
    const std::optional<std::set<std::string>>& active_task_ids = std::nullopt);

}  // namespace planwarte::test_support
