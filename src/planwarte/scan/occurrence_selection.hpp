#pragma once

#include <cstddef>
#include <vector>

#include "planwarte/models.hpp"

namespace planwarte::scan {

// Gathers the future runs of every collector and keeps the earliest
// `max_occurrences` of them, exactly as if all runs had been put into one
// list, de-duplicated by (task_id, start, trigger, trigger_index) with a later
// run replacing an earlier one in its place, sorted stably by (start, source,
// task_name) and cut. Deferred batches are computed one at a time and only
// the runs that can still make the cut are kept, so memory stays bounded by
// the limit and the largest single batch, not by the total.
class OccurrenceSelection {
public:
    explicit OccurrenceSelection(std::size_t max_occurrences);

    // Adds one collector's runs; call in collector order. Full records count
    // as coming before the deferred batches of the same call.
    void add(std::vector<OccurrenceRecord> records, std::vector<DeferredOccurrences> deferred);

    struct Outcome {
        std::vector<OccurrenceRecord> kept;  // sorted, at most max_occurrences
        std::size_t total = 0;               // distinct runs before the cut
    };

    // Computes every deferred batch and returns the selection.
    Outcome finish();

private:
    // What one add() brought: records_[records_begin, records_end) first,
    // then deferred_[deferred_begin, deferred_end).
    struct Segment {
        std::size_t records_begin, records_end, deferred_begin, deferred_end;
    };
    std::size_t max_occurrences_;
    std::vector<OccurrenceRecord> records_;
    std::vector<DeferredOccurrences> deferred_;
    std::vector<Segment> segments_;
};

}  // namespace planwarte::scan
