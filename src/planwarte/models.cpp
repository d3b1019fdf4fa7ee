#include "planwarte/models.hpp"

#include <chrono>
#include <cmath>

namespace planwarte {

using util::iso_or_empty;

Json TaskRecord::as_row() const {
    Json row = Json::object();
    row["task_id"] = task_id;
    row["source"] = source;
    row["name"] = name;
    row["enabled"] = enabled ? "Ja" : "Nein";
    row["status"] = status;
    row["schedule"] = schedule;
    row["trigger_type"] = trigger_type;
    row["next_run"] = iso_or_empty(next_run);
    row["last_run"] = iso_or_empty(last_run);
    row["last_result"] = last_result;
    row["action"] = action;
    row["path"] = path;
    row["description"] = description;
    row["owner"] = owner;
    return row;
}

Json OccurrenceRecord::as_row(const OptionalDateTime& now) const {
    const util::Instant reference = now ? util::local_to_utc(*now) : util::now_utc();
    // Whole seconds of elapsed time until the start, cut toward zero;
    // nothing negative. A night with a clock change is an hour longer or
    // shorter than the wall-clock times say.
    const auto ahead =
        std::chrono::duration_cast<std::chrono::seconds>(util::local_to_utc(start) - reference);
    Json row = Json::object();
    // Room for the report's later members too (durations, exclusion,
    // concurrency): a growing member list copies every value it holds.
    row.get_ref<Json::object_t&>().reserve(24);
    row["start"] = iso_or_empty(start);
    row["in_seconds"] = ahead.count() > 0 ? ahead.count() : 0;
    row["task_id"] = task_id;
    row["source"] = source;
    row["task_name"] = task_name;
    row["trigger"] = trigger;
    row["action"] = action;
    row["note"] = note;
    if (trigger_index) {
        row["trigger_index"] = *trigger_index;
    } else {
        row["trigger_index"] = "";
    }
    row["trigger_id"] = trigger_id;
    row["trigger_boundary"] = trigger_boundary;
    return row;
}

bool HistoryRecord::has_duration() const {
    return duration_seconds && std::isfinite(*duration_seconds) && *duration_seconds >= 0;
}

Json HistoryRecord::as_row() const {
    Json row = Json::object();
    // Room for the report's later members (exclusion, concurrency).
    row.get_ref<Json::object_t&>().reserve(16);
    row["start"] = iso_or_empty(start);
    row["end"] = iso_or_empty(end);
    // A duration that is not a finite number has no JSON form; it counts as unknown.
    if (duration_seconds && std::isfinite(*duration_seconds)) {
        row["duration_seconds"] = *duration_seconds;
    } else {
        row["duration_seconds"] = "";
    }
    row["task_id"] = task_id;
    row["source"] = source;
    row["task_name"] = task_name;
    row["result"] = result;
    row["result_code"] = result_code;
    row["details"] = details;
    row["precision"] = precision;
    return row;
}

Json CollectorMessage::as_row() const {
    Json row = Json::object();
    row["source"] = source;
    row["level"] = level;
    row["message"] = message;
    return row;
}

OccurrenceRecord OccurrenceBatch::record(std::size_t i) const {
    OccurrenceRecord full = templates[runs[i].template_index];
    full.start = runs[i].start;
    return full;
}

std::vector<OccurrenceRecord> CollectionResult::all_occurrences() const {
    std::vector<OccurrenceRecord> all = occurrences;
    for (const auto& deferred : deferred_occurrences) {
        const OccurrenceBatch batch = deferred.compute();
        for (std::size_t i = 0; i < batch.runs.size(); ++i) {
            all.push_back(batch.record(i));
        }
    }
    return all;
}

void CollectionResult::extend(CollectionResult other) {
    const auto append = [](auto& target, auto& source) {
        target.insert(target.end(), std::make_move_iterator(source.begin()),
                      std::make_move_iterator(source.end()));
    };
    append(tasks, other.tasks);
    append(occurrences, other.occurrences);
    append(deferred_occurrences, other.deferred_occurrences);
    append(history, other.history);
    append(messages, other.messages);
    for (auto& [key, value] : other.metadata.items()) {
        metadata[key] = std::move(value);
    }
}

}  // namespace planwarte
