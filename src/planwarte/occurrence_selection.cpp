#include "planwarte/occurrence_selection.hpp"

#include "planwarte/deduplicate.hpp"

#include <algorithm>
#include <memory>
#include <queue>
#include <string_view>
#include <unordered_map>

namespace planwarte {

namespace {

using Templates = std::shared_ptr<const std::vector<OccurrenceRecord>>;

// A candidate of the selection: where its texts live, its start and its place
// in the overall arrival order, which decides among equal sort keys.
struct Candidate {
    LocalDateTime start;
    std::uint64_t arrival = 0;
    Templates templates;
    std::uint32_t template_index = 0;

    const OccurrenceRecord& texts() const { return (*templates)[template_index]; }
};

bool comes_before(const Candidate& a, const Candidate& b) {
    if (a.start != b.start) return a.start < b.start;
    const OccurrenceRecord& ta = a.texts();
    const OccurrenceRecord& tb = b.texts();
    if (&ta != &tb) {
        if (const int c = ta.source.compare(tb.source); c != 0) return c < 0;
        if (const int c = ta.task_name.compare(tb.task_name); c != 0) return c < 0;
    }
    return a.arrival < b.arrival;
}

// The `limit` smallest candidates seen so far, as a max-heap: the top is the
// first candidate to drop when a smaller one arrives.
class BoundedSelection {
public:
    explicit BoundedSelection(std::size_t limit) : limit_(limit) {}

    // Offers a candidate; false when it cannot make the cut (and neither can
    // any later candidate of the same batch that sorts after it).
    bool offer(Candidate candidate) {
        if (limit_ == 0) return false;
        if (heap_.size() < limit_) {
            heap_.push_back(std::move(candidate));
            std::push_heap(heap_.begin(), heap_.end(), comes_before);
            return true;
        }
        if (!comes_before(candidate, heap_.front())) {
            return false;
        }
        std::pop_heap(heap_.begin(), heap_.end(), comes_before);
        heap_.back() = std::move(candidate);
        std::push_heap(heap_.begin(), heap_.end(), comes_before);
        return true;
    }

    std::vector<OccurrenceRecord> sorted_records() {
        std::sort_heap(heap_.begin(), heap_.end(), comes_before);
        std::vector<OccurrenceRecord> records;
        records.reserve(heap_.size());
        for (const Candidate& candidate : heap_) {
            OccurrenceRecord record = candidate.texts();
            record.start = candidate.start;
            records.push_back(std::move(record));
        }
        return records;
    }

private:
    std::size_t limit_;
    std::vector<Candidate> heap_;
};

std::size_t key_hash(const OccurrenceRecord& run) {
    std::size_t seed = std::hash<std::string>{}(run.task_id);
    seed = hash_combine(seed, std::hash<std::int64_t>{}(run.start.time_since_epoch().count()));
    seed = hash_combine(seed, std::hash<std::string>{}(run.trigger));
    return hash_combine(seed, std::hash<long long>{}(run.trigger_index.value_or(-1)));
}

bool same_key(const OccurrenceRecord& a, const OccurrenceRecord& b) {
    return a.start == b.start && a.trigger_index == b.trigger_index && a.task_id == b.task_id &&
           a.trigger == b.trigger;
}

const std::string& task_id_of(const std::variant<OccurrenceRecord, DeferredOccurrences>& producer) {
    if (const auto* record = std::get_if<OccurrenceRecord>(&producer)) {
        return record->task_id;
    }
    return std::get<DeferredOccurrences>(producer).task_id;
}

}  // namespace

OccurrenceSelection::OccurrenceSelection(std::size_t max_occurrences)
    : max_occurrences_(max_occurrences) {}

void OccurrenceSelection::add(std::vector<OccurrenceRecord> records,
                              std::vector<DeferredOccurrences> deferred) {
    producers_.reserve(producers_.size() + records.size() + deferred.size());
    for (auto& record : records) producers_.emplace_back(std::move(record));
    for (auto& batch : deferred) producers_.emplace_back(std::move(batch));
}

OccurrenceSelection::Outcome OccurrenceSelection::finish() {
    // Duplicates can only meet within one task id. A batch is free of
    // duplicates by its contract, so only task ids that more than one
    // producer delivers need the full de-duplication; every other run goes
    // straight into the bounded selection.
    std::vector<bool> is_shared(producers_.size());
    {
        std::unordered_map<std::string_view, std::size_t> producers_per_task;
        for (const auto& producer : producers_) {
            ++producers_per_task[task_id_of(producer)];
        }
        for (std::size_t p = 0; p < producers_.size(); ++p) {
            is_shared[p] = producers_per_task[task_id_of(producers_[p])] > 1;
        }
    }

    Outcome outcome;
    BoundedSelection selection(max_occurrences_);
    std::uint64_t arrival = 0;

    struct SharedRun {
        std::uint64_t arrival;
        OccurrenceRecord record;
    };
    std::vector<SharedRun> shared;

    for (std::size_t p = 0; p < producers_.size(); ++p) {
        auto& producer = producers_[p];
        if (auto* record = std::get_if<OccurrenceRecord>(&producer)) {
            if (is_shared[p]) {
                shared.push_back({arrival++, std::move(*record)});
                continue;
            }
            const LocalDateTime start = record->start;
            auto templates =
                std::make_shared<const std::vector<OccurrenceRecord>>(1, std::move(*record));
            selection.offer({start, arrival++, std::move(templates), 0});
            ++outcome.total;
            continue;
        }
        OccurrenceBatch batch = std::get<DeferredOccurrences>(producer).compute();
        if (is_shared[p]) {
            for (std::size_t i = 0; i < batch.runs.size(); ++i) {
                shared.push_back({arrival++, batch.record(i)});
            }
            continue;
        }
        const std::uint64_t first_arrival = arrival;
        arrival += batch.runs.size();
        outcome.total += batch.runs.size();
        // Runs of one batch share their source and task name; when they also
        // come in order of start, each run sorts after the one before it, and
        // the first run that misses the cut ends the batch.
        const bool ascending = std::is_sorted(
            batch.runs.begin(), batch.runs.end(),
            [](const auto& a, const auto& b) { return a.start < b.start; });
        auto templates = std::make_shared<const std::vector<OccurrenceRecord>>(
            std::move(batch.templates));
        for (std::size_t i = 0; i < batch.runs.size(); ++i) {
            const auto& run = batch.runs[i];
            const bool taken =
                selection.offer({run.start, first_arrival + i, templates, run.template_index});
            if (!taken && ascending) {
                break;
            }
        }
    }

    // A later run replaces an earlier one with the same key but keeps its place.
    deduplicate_in_place(
        shared, [](const SharedRun& run) { return key_hash(run.record); },
        [](const SharedRun& a, const SharedRun& b) { return same_key(a.record, b.record); },
        [](SharedRun& earlier, SharedRun&& later) { earlier.record = std::move(later.record); });
    outcome.total += shared.size();
    for (auto& run : shared) {
        const LocalDateTime start = run.record.start;
        auto templates =
            std::make_shared<const std::vector<OccurrenceRecord>>(1, std::move(run.record));
        selection.offer({start, run.arrival, std::move(templates), 0});
    }

    producers_.clear();
    outcome.kept = selection.sorted_records();
    return outcome;
}

}  // namespace planwarte
