#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "planwarte/util/datetime.hpp"
#include "planwarte/util/json_style.hpp"
#include "planwarte/util/shared_text.hpp"

namespace planwarte {

using util::Json;
using util::LocalDateTime;
using util::OptionalDateTime;
using util::SharedText;

// Fixed source names; other modules compare against these exact texts.
inline constexpr const char* SOURCE_WINDOWS = "Windows-Aufgabenplanung";
inline constexpr const char* SOURCE_ZCRON = "Z-Cron";
inline constexpr const char* SOURCE_SYNCBACK = "SyncBackFree";
inline constexpr const char* SOURCE_STARTUP = "Windows-Autostart";

// Message levels, mildest first.
inline constexpr const char* LEVEL_INFO = "Info";
inline constexpr const char* LEVEL_HINT = "Hinweis";
inline constexpr const char* LEVEL_WARNING = "Warnung";
inline constexpr const char* LEVEL_ERROR = "Fehler";

// The only metadata key of a CollectionResult.
inline constexpr const char* METADATA_WINDOWS_HISTORY = "windows_task_history_enabled";

// The records below give every member a default, so that code and tests
// build them with designated initializers that name only what matters.

// One task of any source.
struct TaskRecord {
    std::string task_id{};
    std::string source{};
    std::string name{};
    bool enabled = true;
    std::string status{};
    std::string schedule{};
    std::string trigger_type{};
    OptionalDateTime next_run{};
    OptionalDateTime last_run{};
    std::string last_result{};
    std::string action{};
    std::string path{};
    std::string description{};
    std::string owner{};
    Json raw = Json::object();  // source-specific extras; never part of a row

    // Row with the keys task_id ... owner; enabled as "Ja"/"Nein".
    Json as_row() const;
};

// One computed future run.
struct OccurrenceRecord {
    LocalDateTime start{};
    std::string task_id{};
    std::string source{};
    std::string task_name{};
    std::string trigger{};
    std::string action{};
    std::string note{};
    std::optional<long long> trigger_index{};
    std::string trigger_id{};
    std::string trigger_boundary{};

    // Row with `in_seconds` counted from `now` (the current time when
    // absent): whole seconds of elapsed time (both local times taken on the
    // UTC time line), cut toward zero, 0 when start is not after now.
    Json as_row(const OptionalDateTime& now = std::nullopt) const;
};

// Future runs of one task in a compact form: the texts that all runs of one
// trigger share sit once in `templates` (their `start` is not used), each
// run is a start and the index of its template. Collectors that compute many
// runs hand them over like this, so a scan never holds millions of full
// records at once.
struct OccurrenceBatch {
    struct Run {
        LocalDateTime start;
        std::uint32_t template_index = 0;
    };
    // All of one task: the same task_id, source and task_name.
    std::vector<OccurrenceRecord> templates;
    // In the collector's order. No two runs share (start, template), and no
    // two templates share (task_id, trigger, trigger_index).
    std::vector<Run> runs;

    // The full record of run `i`.
    OccurrenceRecord record(std::size_t i) const;
};

// The runs of one task, computed only when the scan asks for them (after
// every collector has run), then dropped again.
struct DeferredOccurrences {
    std::string task_id;
    std::function<OccurrenceBatch()> compute;
};

// One past run.
// Its texts repeat from run to run of a task, so runs share them: a machine
// keeps hundreds of thousands of runs.
struct HistoryRecord {
    LocalDateTime start{};
    SharedText task_id{};
    SharedText source{};
    SharedText task_name{};
    OptionalDateTime end{};
    std::optional<double> duration_seconds{};
    SharedText result{};
    SharedText result_code{};
    SharedText details{};
    SharedText precision{};

    // Row with start, end, duration_seconds first; also the archive element form.
    Json as_row() const;

    // True when the run carries a duration that can be shown and counted:
    // present, finite and not negative. Archives of older versions may hold
    // negative figures, which count as no duration.
    bool has_duration() const;
};

// One message for the user.
struct CollectorMessage {
    std::string source;
    std::string level;
    std::string message;

    Json as_row() const;
};

// Everything one collector, or the whole scan, found.
struct CollectionResult {
    std::vector<TaskRecord> tasks;
    std::vector<OccurrenceRecord> occurrences;
    // Further future runs, computed on demand; they count as coming after
    // `occurrences` of the same result, in this order.
    std::vector<DeferredOccurrences> deferred_occurrences;
    std::vector<HistoryRecord> history;
    std::vector<CollectorMessage> messages;
    Json metadata = Json::object();

    // Every future run as a full record: `occurrences`, then each deferred
    // batch computed in turn. For tests and small results.
    std::vector<OccurrenceRecord> all_occurrences() const;

    // Appends the other result's lists behind these; the other's metadata
    // entries win over equal keys here.
    void extend(CollectionResult other);
};

}  // namespace planwarte
