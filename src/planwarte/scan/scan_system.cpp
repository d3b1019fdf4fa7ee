#include "planwarte/scan/scan_system.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "planwarte/collectors/startup.hpp"
#include "planwarte/collectors/syncback.hpp"
#include "planwarte/collectors/windows_history.hpp"
#include "planwarte/collectors/windows_tasks.hpp"
#include "planwarte/collectors/zcron.hpp"
#include "planwarte/scan/deduplicate.hpp"
#include "planwarte/scan/occurrence_selection.hpp"
#include "planwarte/report/report_builder.hpp"
#include "planwarte/util/files.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::scan {

namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

void send(const ProgressCallback& progress, const std::string& text) {
    if (progress) {
        progress(text);
    }
}


// Puts `items` into the order given by `order`, a permutation of their
// indices. Sorting indices keeps the large records still while the
// comparisons run; the permutation is then applied in place along its
// cycles, so no second vector of records is ever built.
template <typename T>
void apply_order(std::vector<T>& items, std::vector<std::uint32_t> order) {
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) {
            continue;
        }
        // Walk the cycle through `start`: position `current` receives the
        // element from order[current].
        T held = std::move(items[start]);
        std::size_t current = start;
        while (order[current] != start) {
            const std::size_t from = order[current];
            items[current] = std::move(items[from]);
            order[current] = static_cast<std::uint32_t>(current);
            current = from;
        }
        items[current] = std::move(held);
        order[current] = static_cast<std::uint32_t>(current);
    }
}

std::vector<std::uint32_t> identity_order(std::size_t size) {
    std::vector<std::uint32_t> order(size);
    std::iota(order.begin(), order.end(), 0U);
    return order;
}

// The history key compares start and end to the whole second.
std::int64_t whole_seconds(LocalDateTime value) {
    return chr::floor<chr::seconds>(value).time_since_epoch().count();
}

std::int64_t whole_seconds_or_marker(const OptionalDateTime& value) {
    return value ? whole_seconds(*value) : std::numeric_limits<std::int64_t>::min();
}

// A run's task and start to the second: what a last-run fallback and the
// exact run it stands in for have in common (their ends differ).
struct RunStart {
    std::string_view source;
    std::string_view task_id;
    std::int64_t second;

    bool operator==(const RunStart&) const = default;

    static RunStart of(const HistoryRecord& run) {
        return {run.source, run.task_id, whole_seconds(run.start)};
    }
};

struct RunStartHash {
    std::size_t operator()(const RunStart& key) const {
        std::size_t seed = std::hash<std::string_view>{}(key.source);
        seed = hash_combine(seed, std::hash<std::string_view>{}(key.task_id));
        return hash_combine(seed, std::hash<std::int64_t>{}(key.second));
    }
};

// Resolves last-run fallbacks that an exact run of the same task and start
// makes redundant. One scan may have archived the fallback (no event history
// yet) and a later one bring the exact run, or the other way round; either
// way one run remains, the exact one, in the place of whichever came first.
void drop_superseded_fallbacks(std::vector<HistoryRecord>& runs) {
    // Fallbacks are few (at most one per task and scan), so only they are
    // indexed; the map's keys view into the runs and stay valid because an
    // entry is erased before its run is overwritten.
    std::unordered_map<RunStart, std::size_t, RunStartHash> fallbacks;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (collectors::is_fallback_last_run(runs[i])) {
            fallbacks.emplace(RunStart::of(runs[i]), i);
        }
    }
    if (fallbacks.empty()) {
        return;
    }
    std::vector<bool> dropped(runs.size(), false);
    for (std::size_t i = 0; i < runs.size() && !fallbacks.empty(); ++i) {
        if (collectors::is_fallback_last_run(runs[i])) {
            continue;
        }
        const auto found = fallbacks.find(RunStart::of(runs[i]));
        if (found == fallbacks.end()) {
            continue;
        }
        const std::size_t fallback = found->second;
        fallbacks.erase(found);
        if (fallback < i) {
            runs[fallback] = std::move(runs[i]);
            dropped[i] = true;
        } else {
            dropped[fallback] = true;
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (dropped[i]) {
            continue;
        }
        if (kept != i) {
            runs[kept] = std::move(runs[i]);
        }
        ++kept;
    }
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(kept), runs.end());
}

}  // namespace

ScanCollectors ScanCollectors::defaults() {
    ScanCollectors product;
    product.windows_tasks = [](LocalDateTime now, int future_days, int history_days,
                               bool include_system) {
        return collectors::collect_windows_tasks(now, future_days, history_days, include_system);
    };
    product.zcron_available = [] { return collectors::is_zcron_available(); };
    product.zcron = [](LocalDateTime now, int future_days, int history_days) {
        return collectors::collect_zcron(now, future_days, history_days);
    };
    product.syncback = [](const std::vector<TaskRecord>& tasks_so_far, int history_days,
                          LocalDateTime now) {
        return collectors::collect_syncback(tasks_so_far, history_days, now);
    };
    product.startup = [](LocalDateTime now) { return collectors::collect_startup(now); };
    return product;
}

void deduplicate_and_sort_tasks(std::vector<TaskRecord>& tasks) {
    deduplicate_in_place(
        tasks, [](const TaskRecord& task) { return std::hash<std::string>{}(task.task_id); },
        [](const TaskRecord& a, const TaskRecord& b) { return a.task_id == b.task_id; });

    struct SortKey {
        std::string source, name, path;
        auto operator<=>(const SortKey&) const = default;
    };
    std::vector<SortKey> keys;
    keys.reserve(tasks.size());
    for (const auto& task : tasks) {
        keys.push_back({util::to_lower(task.source), util::to_lower(task.name),
                        util::to_lower(task.path)});
    }
    auto order = identity_order(tasks.size());
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    apply_order(tasks, std::move(order));
}

std::vector<HistoryRecord> merge_history(std::vector<HistoryRecord> archived,
                                         std::vector<HistoryRecord> current, LocalDateTime now) {
    archived.insert(archived.end(), std::make_move_iterator(current.begin()),
                    std::make_move_iterator(current.end()));
    deduplicate_in_place(
        archived,
        [](const HistoryRecord& run) {
            std::size_t seed = std::hash<std::string>{}(run.source);
            seed = hash_combine(seed, std::hash<std::string>{}(run.task_id));
            seed = hash_combine(seed, std::hash<std::int64_t>{}(whole_seconds(run.start)));
            return hash_combine(seed, std::hash<std::int64_t>{}(whole_seconds_or_marker(run.end)));
        },
        [](const HistoryRecord& a, const HistoryRecord& b) {
            return whole_seconds(a.start) == whole_seconds(b.start) &&
                   whole_seconds_or_marker(a.end) == whole_seconds_or_marker(b.end) &&
                   a.task_id == b.task_id && a.source == b.source;
        },
        // A failure event has no end either, so it shares its key with a
        // fallback of the same start; the fallback never replaces it.
        [](HistoryRecord& earlier, HistoryRecord&& later) {
            if (!collectors::is_fallback_last_run(later) ||
                collectors::is_fallback_last_run(earlier)) {
                earlier = std::move(later);
            }
        });
    drop_superseded_fallbacks(archived);

    const LocalDateTime oldest = now - chr::days{archive::HISTORY_ARCHIVE_DAYS};
    std::erase_if(archived, [&](const HistoryRecord& run) { return run.start < oldest; });
    auto order = identity_order(archived.size());
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return archived[a].start > archived[b].start;
    });
    apply_order(archived, std::move(order));
    return archived;
}

namespace {

// The data folder, absolute and created; throws when it cannot be created.
fs::path prepare_output_dir(const fs::path& requested) {
    std::error_code error;
    fs::path output_dir = fs::weakly_canonical(fs::absolute(requested), error);
    if (error) {
        output_dir = fs::absolute(requested);
    }
    fs::create_directories(output_dir, error);
    if (error) {
        throw std::runtime_error("Datenordner kann nicht angelegt werden: " + output_dir.string() +
                                 " (" + error.message() + ")");
    }
    return output_dir;
}

// Runs the collectors in their order and merges what they found: tasks
// de-duplicated and sorted, future runs cut to the occurrence limit (with a
// warning when runs were left out).
CollectionResult run_collectors(const ScanOptions& options, LocalDateTime now) {
    const auto& progress = options.progress;
    const auto& collectors = options.collectors;
    // Each collector's future runs go to the selection as they arrive, so
    // their order is the collectors' order; everything else is merged.
    CollectionResult merged;
    OccurrenceSelection selection(options.max_occurrences);
    const auto take = [&](CollectionResult part) {
        selection.add(std::move(part.occurrences), std::move(part.deferred_occurrences));
        part.occurrences.clear();
        part.deferred_occurrences.clear();
        merged.extend(std::move(part));
    };
    if (collectors.windows_tasks) {
        send(progress, "Windows-Aufgabenplanung wird gelesen …");
        take(collectors.windows_tasks(now, options.future_days, options.history_days,
                                      options.include_system_tasks));
    }
    if (collectors.zcron && collectors.zcron_available && collectors.zcron_available()) {
        send(progress, "Z-Cron-Aufträge und Protokolle werden gelesen …");
        take(collectors.zcron(now, options.future_days, options.history_days));
    }
    if (collectors.syncback) {
        send(progress, "SyncBackFree-Laufhistorie wird gelesen …");
        take(collectors.syncback(merged.tasks, options.history_days, now));
    }
    if (options.include_startup && collectors.startup) {
        send(progress, "Windows-Autostarts werden gelesen …");
        take(collectors.startup(now));
    }

    deduplicate_and_sort_tasks(merged.tasks);
    auto [kept, total] = selection.finish();
    merged.occurrences = std::move(kept);
    if (total > options.max_occurrences) {
        merged.messages.push_back({"Zeitplan", LEVEL_WARNING,
                                   std::to_string(total) +
                                       " zukünftige Aufrufe berechnet; die Webseite zeigt aus "
                                       "Leistungsgründen die ersten " +
                                       std::to_string(options.max_occurrences) + "."});
    }
    return merged;
}

// Merges this scan's past runs into the history archive and saves it (unless
// an unreadable archive must stay as it is); the result keeps the runs of the
// shown days.
void update_history_archive(const ScanOptions& options, const fs::path& output_dir,
                            LocalDateTime now, CollectionResult& merged) {
    const fs::path archive_file = archive::history_archive_path(output_dir);
    archive::ArchiveReading archived = archive::read_history_archive(archive_file);
    const bool may_save =
        archive::keep_unreadable_archive(archive_file, archived, now, [&](std::string text) {
            send(options.progress, "Warnung: " + text);
            merged.messages.push_back(
                {archive::ARCHIVE_MESSAGE_SOURCE, LEVEL_WARNING, std::move(text)});
        });
    std::vector<HistoryRecord> archive =
        merge_history(std::move(archived.runs), std::move(merged.history), now);
    if (may_save) {
        archive::save_history_archive(archive_file, archive);
    }

    const LocalDateTime shown_from = now - chr::days{std::max(1, options.history_days)};
    const auto shown_end =
        std::find_if(archive.begin(), archive.end(),
                     [&](const HistoryRecord& run) { return run.start < shown_from; });
    archive.erase(shown_end, archive.end());
    merged.history = std::move(archive);
}

// Builds the website with the given builder or the product's own.
fs::path write_report(const ScanOptions& options, const fs::path& output_dir, LocalDateTime now,
                      CollectionResult& merged) {
    send(options.progress, "Lokale Webseite und Exporte werden erzeugt …");
    // The builder's own messages (about the settings files) are in its
    // manifest already; they join the result only once it is done.
    std::vector<CollectorMessage> report_messages;
    fs::path website =
        options.report_builder
            ? options.report_builder(merged, output_dir / "website", now, options.future_days,
                                     options.history_days)
            : report::build_report(merged, output_dir / "website", now, options.future_days,
                                   options.history_days, report::ReportResources::defaults(),
                                   [&](const CollectorMessage& message) {
                                       send(options.progress, "Warnung: " + message.message);
                                       report_messages.push_back(message);
                                   });
    merged.messages.insert(merged.messages.end(), report_messages.begin(), report_messages.end());
    return website;
}

}  // namespace

std::pair<CollectionResult, fs::path> scan_system(ScanOptions options) {
    const LocalDateTime now =
        util::truncate_to_seconds(options.now ? *options.now : util::now_local());
    const fs::path output_dir = prepare_output_dir(options.output_dir);
    CollectionResult merged = run_collectors(options, now);
    update_history_archive(options, output_dir, now, merged);
    fs::path website = write_report(options, output_dir, now, merged);
    send(options.progress, "Auswertung abgeschlossen.");
    return {std::move(merged), std::move(website)};
}

}  // namespace planwarte::scan
