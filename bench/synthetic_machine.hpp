#pragma once

// A synthetic Windows machine for benchmarks: task objects in the form the
// task script delivers, with XML definitions of repeating triggers.

#include <cstddef>

#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"

namespace planwarte::bench {

struct SyntheticMachine {
    std::size_t tasks = 1000;
    int repeat_minutes = 15;  // every task repeats all day at this interval
    // Each past run lasts `run_seconds` plus a share of `run_spread_seconds`
    // that changes from run to run.
    int run_seconds = 30;
    int run_spread_seconds = 600;
};

// The task script's answer: an array of task objects whose daily calendar
// triggers started a year before `now` at staggered minutes.
util::Json synthetic_task_list(const SyntheticMachine& machine, util::LocalDateTime now);

// The history script's answer: log on, `runs` completed runs (100/102 pairs)
// spread over the `days` before `now`.
util::Json synthetic_history(const SyntheticMachine& machine, util::LocalDateTime now,
                             std::size_t runs, int days);

}  // namespace planwarte::bench
