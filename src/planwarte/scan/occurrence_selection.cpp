#include "planwarte/scan/occurrence_selection.hpp"

#include "planwarte/scan/deduplicate.hpp"

#include <algorithm>
#include <memory>
#include <deque>
#include <string_view>
#include <unordered_map>

namespace planwarte::scan {

namespace {

using Templates = std::shared_ptr<const std::vector<OccurrenceRecord>>;

// A candidate of the selection: its texts, its start and its place in the
// overall arrival order, which decides among equal sort keys. `owner` keeps
// the texts of a computed batch alive; full records live in the selection.
struct Candidate {
    LocalDateTime start;
    std::uint64_t arrival = 0;
    const OccurrenceRecord* texts = nullptr;
    Templates owner;
};

bool comes_before(const Candidate& a, const Candidate& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.texts != b.texts) {
        if (const int c = a.texts->source.compare(b.texts->source); c != 0) return c < 0;
        if (const int c = a.texts->task_name.compare(b.texts->task_name); c != 0) return c < 0;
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
            OccurrenceRecord record = *candidate.texts;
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

// How many full records and deferred batches deliver runs of each task id.
std::unordered_map<std::string_view, std::size_t> deliveries_per_task(
    const std::vector<OccurrenceRecord>& records,
    const std::vector<DeferredOccurrences>& deferred) {
    std::unordered_map<std::string_view, std::size_t> deliveries;
    for (const auto& record : records) ++deliveries[record.task_id];
    for (const auto& batch : deferred) ++deliveries[batch.task_id];
    return deliveries;
}

// Offers the runs of a batch that no other delivery shares a task id with,
// so they need no de-duplication; the batch's runs arrive from
// `first_arrival` on.
void offer_batch(BoundedSelection& selection, OccurrenceBatch&& batch,
                 std::uint64_t first_arrival) {
    // Runs of one batch share their source and task name; when they also come
    // in order of start, each run sorts after the one before it, and the
    // first run that misses the cut ends the batch.
    const bool ascending =
        std::is_sorted(batch.runs.begin(), batch.runs.end(),
                       [](const auto& a, const auto& b) { return a.start < b.start; });
    const Templates templates =
        std::make_shared<const std::vector<OccurrenceRecord>>(std::move(batch.templates));
    for (std::size_t i = 0; i < batch.runs.size(); ++i) {
        const auto& run = batch.runs[i];
        const bool taken = selection.offer(
            {run.start, first_arrival + i, &(*templates)[run.template_index], templates});
        if (!taken && ascending) {
            break;
        }
    }
}

// A run that is de-duplicated before it is offered: a full record or a run
// of a batch that shares its task id.
struct Gathered {
    std::uint64_t arrival;
    const OccurrenceRecord* record;
};

// De-duplicates the gathered runs and offers the ones that can make the cut;
// returns how many distinct runs there were.
std::size_t offer_gathered(BoundedSelection& selection, std::vector<Gathered>& gathered,
                           std::size_t max_occurrences) {
    // A later run replaces an earlier one with the same key but keeps its place.
    deduplicate_in_place(
        gathered, [](const Gathered& run) { return key_hash(*run.record); },
        [](const Gathered& a, const Gathered& b) { return same_key(*a.record, *b.record); },
        [](Gathered& earlier, Gathered&& later) { earlier.record = later.record; });
    const std::size_t distinct = gathered.size();

    // Only the runs that can make the cut go through the heap.
    const auto before = [](const Gathered& a, const Gathered& b) {
        return comes_before({a.record->start, a.arrival, a.record, nullptr},
                            {b.record->start, b.arrival, b.record, nullptr});
    };
    if (gathered.size() > max_occurrences) {
        const auto cut = gathered.begin() + static_cast<std::ptrdiff_t>(max_occurrences);
        std::nth_element(gathered.begin(), cut, gathered.end(), before);
        gathered.erase(cut, gathered.end());
    }
    for (const Gathered& run : gathered) {
        selection.offer({run.record->start, run.arrival, run.record, nullptr});
    }
    return distinct;
}

}  // namespace

OccurrenceSelection::OccurrenceSelection(std::size_t max_occurrences)
    : max_occurrences_(max_occurrences) {}

void OccurrenceSelection::add(std::vector<OccurrenceRecord> records,
                              std::vector<DeferredOccurrences> deferred) {
    Segment segment{records_.size(), records_.size() + records.size(), deferred_.size(),
                    deferred_.size() + deferred.size()};
    if (records_.empty()) {
        records_ = std::move(records);
    } else {
        records_.insert(records_.end(), std::make_move_iterator(records.begin()),
                        std::make_move_iterator(records.end()));
    }
    deferred_.insert(deferred_.end(), std::make_move_iterator(deferred.begin()),
                     std::make_move_iterator(deferred.end()));
    segments_.push_back(segment);
}

OccurrenceSelection::Outcome OccurrenceSelection::finish() {
    // Duplicates can only meet within one task id, and a batch is free of
    // duplicates by its contract. So a batch whose task id nothing else
    // delivers goes straight into the bounded selection as it is computed;
    // full records and the runs of batches that share their task id are
    // gathered, de-duplicated and then offered.
    std::unordered_map<std::string_view, std::size_t> deliveries =
        deliveries_per_task(records_, deferred_);

    Outcome outcome;
    BoundedSelection selection(max_occurrences_);
    std::uint64_t arrival = 0;
    std::vector<Gathered> gathered;
    gathered.reserve(records_.size());
    std::deque<OccurrenceRecord> expanded;  // runs of shared batches; stable addresses

    for (const Segment& segment : segments_) {
        for (std::size_t r = segment.records_begin; r < segment.records_end; ++r) {
            gathered.push_back({arrival++, &records_[r]});
        }
        for (std::size_t d = segment.deferred_begin; d < segment.deferred_end; ++d) {
            OccurrenceBatch batch = deferred_[d].compute();
            if (deliveries[deferred_[d].task_id] > 1) {
                for (std::size_t i = 0; i < batch.runs.size(); ++i) {
                    expanded.push_back(batch.record(i));
                    gathered.push_back({arrival++, &expanded.back()});
                }
                continue;
            }
            const std::uint64_t first_arrival = arrival;
            arrival += batch.runs.size();
            outcome.total += batch.runs.size();
            offer_batch(selection, std::move(batch), first_arrival);
        }
    }
    outcome.total += offer_gathered(selection, gathered, max_occurrences_);

    outcome.kept = selection.sorted_records();
    records_.clear();
    deferred_.clear();
    segments_.clear();
    return outcome;
}

}  // namespace planwarte::scan
