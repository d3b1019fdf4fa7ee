/*
 * Checks that OccurrenceSelection yields the same runs, order and total as a deliberately simple
 * rule that holds the full list in memory. Runs reach the selection through add() in two forms,
 * finished records and deferred batches that are computed on demand, and finish() returns the kept
 * runs with the total before the cut. Two tests pin down key, order and ties by hand, one compares
 * random inputs with reference(), and one counts how often batches are computed. Runs are compared
 * as text lines from describe(), so a failure prints readable differences.
 */
#include "planwarte/scan/occurrence_selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace planwarte::scan {
namespace {

const LocalDateTime NOW = *util::make_datetime(2024, 5, 10, 12, 0, 0);

// The trigger is the same text for each record, so keys built here differ only by task, start and
// index. The task name repeats the id; a test that needs equal sort keys for different tasks has
// to overwrite it.
OccurrenceRecord run_of(const std::string& task, LocalDateTime start, std::string source,
                        std::optional<long long> index = std::nullopt, std::string note = "") {
    return OccurrenceRecord{.start = start, .task_id = task, .source = std::move(source),
                            .task_name = task, .trigger = "Kalender", .note = std::move(note),
                            .trigger_index = index};
}

// The plain form of the rule the selection must match: one list of every
// run, de-duplicated with later runs replacing earlier ones in place, sorted
// stably, cut.
std::pair<std::vector<OccurrenceRecord>, std::size_t> reference(std::vector<OccurrenceRecord> all,
                                                                 std::size_t limit) {
    std::vector<OccurrenceRecord> kept;
    for (auto& run : all) {
        const auto same = std::find_if(kept.begin(), kept.end(), [&](const OccurrenceRecord& k) {
            return k.task_id == run.task_id && k.start == run.start && k.trigger == run.trigger &&
                   k.trigger_index == run.trigger_index;
        });
        if (same == kept.end()) {
            kept.push_back(std::move(run));
        } else {
            *same = std::move(run);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const OccurrenceRecord& a, const OccurrenceRecord& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.source != b.source) return a.source < b.source;
        return a.task_name < b.task_name;
    });
    // The total counts distinct runs before the cut: 50 distinct runs with a limit of 10 give 10
    // kept and a total of 50.
    const std::size_t total = kept.size();
    if (kept.size() > limit) kept.resize(limit);
    return {kept, total};
}

// Note and action are part of the line although they belong to neither key nor sort order. They
// reveal which of two runs with the same key survived.
std::vector<std::string> describe(const std::vector<OccurrenceRecord>& runs) {
    std::vector<std::string> lines;
    for (const auto& run : runs) {
        lines.push_back(util::format_iso(run.start) + " " + run.task_id + " " + run.source + " " +
                        run.task_name + " " + run.trigger + " " +
                        (run.trigger_index ? std::to_string(*run.trigger_index) : "-") + " " +
                        run.note + " " + run.action);
    }
    return lines;
}

DeferredOccurrences deferred_of(const std::string& task, const std::string& source,
                                std::vector<std::pair<int, std::uint32_t>> minutes_and_trigger) {
    OccurrenceBatch batch;
    // The two templates differ only in their trigger index, 0 or 1, matching the trigger numbers
    // the callers put in their runs. The action is set here and not by run_of(), so a run from a
    // batch can be told from a plain record in describe().
    for (long long index : {0LL, 1LL}) {
        auto templ = run_of(task, NOW, source, index);
        templ.action = "aufgabe.exe";
        batch.templates.push_back(templ);
    }
    for (const auto& [minute, trigger] : minutes_and_trigger) {
        batch.runs.push_back({NOW + std::chrono::minutes(minute), trigger});
    }
    // The closure owns its batch and returns a copy, so it can be called more than once. The
    // random test relies on this: it computes the batch for the reference list and then hands the
    // same source to the selection.
    return {task, [batch] { return batch; }};
}

TEST(OccurrenceSelection, KeysOnTaskStartTriggerAndIndexAndSortsByCodePoint) {
    OccurrenceSelection selection(100);
    std::vector<OccurrenceRecord> records = {
        run_of("b", NOW, "Z-Cron"),
        run_of("a", NOW + std::chrono::hours(1), "Windows-Aufgabenplanung"),
        run_of("c", NOW, "Windows-Aufgabenplanung"),
        run_of("b", NOW, "Z-Cron", std::nullopt, "später"),  // same key as the first
        run_of("a", NOW + std::chrono::hours(1), "Windows-Aufgabenplanung", 1),  // other trigger
        run_of("a", NOW, "windows-aufgabenplanung"),  // lower case sorts after upper
    };
    selection.add(records, {});
    const auto outcome = selection.finish();
    // Six records share five keys. At NOW the order is "Windows-Aufgabenplanung" (c), "Z-Cron"
    // (b), "windows-aufgabenplanung" (a), because W sorts before Z and Z before w. So b is at
    // position 1, and it carries the note of its later duplicate.
    EXPECT_EQ(outcome.total, 5u);
    EXPECT_EQ(describe(outcome.kept), describe(reference(records, 100).first));
    EXPECT_EQ(outcome.kept[1].note, "später");
}

TEST(OccurrenceSelection, DeferredBatchesCountAfterTheRecordsOfTheirCollector) {
    // Equal sort keys keep the arrival order: the record of the first
    // collector, then its batch, then the second collector's record.
    OccurrenceSelection selection(3);
    auto first = run_of("x", NOW, "Quelle");
    first.task_name = "gleich";
    selection.add({first}, {deferred_of("y", "Quelle", {{0, 0}, {5, 1}})});
    auto second = run_of("z", NOW, "Quelle");
    second.task_name = "gleich";
    selection.add({second}, {});
    const auto outcome = selection.finish();
    // The fourth run, y at NOW plus five minutes, sorts last and is cut by the limit of 3, yet it
    // still counts in the total.
    EXPECT_EQ(outcome.total, 4u);
    ASSERT_EQ(outcome.kept.size(), 3u);
    // "gleich" sorts before "y" (task name), so both records come first.
    EXPECT_EQ(outcome.kept[0].task_id, "x");
    EXPECT_EQ(outcome.kept[1].task_id, "z");
    EXPECT_EQ(outcome.kept[2].task_id, "y");
}

TEST(OccurrenceSelection, MatchesThePlainRuleOnRandomInputs) {
    // The fixed seed makes a failing round, named by the trace, come back when the same build runs
    // again.
    std::mt19937 random(20261215);
    const char* sources[] = {"Windows-Aufgabenplanung", "Z-Cron", "windows-aufgabenplanung"};
    const char* tasks[] = {"a", "b", "c", "d", "e"};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const std::size_t limit = 1 + random() % 40;
        OccurrenceSelection selection(limit);
        std::vector<OccurrenceRecord> everything;
        const int collectors = 1 + static_cast<int>(random() % 3);
        for (int c = 0; c < collectors; ++c) {
            std::vector<OccurrenceRecord> records;
            std::vector<DeferredOccurrences> deferred;
            for (int r = static_cast<int>(random() % 6); r > 0; --r) {
                // Five tasks, eight minutes and three index values (none, 0, 1) allow just 120
                // keys, so duplicates are frequent, both among records and between records and
                // batches.
                auto record = run_of(tasks[random() % 5], NOW + std::chrono::minutes(random() % 8),
                                     sources[random() % 3],
                                     random() % 2 ? std::optional<long long>(random() % 2) : std::nullopt,
                                     "r" + std::to_string(random() % 100));
                records.push_back(record);
            }
            for (int b = static_cast<int>(random() % 4); b > 0; --b) {
                const std::string task = tasks[random() % 5];
                // Unique (start, trigger) pairs within the batch, in random
                // order or ascending, as a batch promises.
                std::vector<std::pair<int, std::uint32_t>> runs;
                for (int minute = 0; minute < 8; ++minute) {
                    for (std::uint32_t trigger = 0; trigger < 2; ++trigger) {
                        if (random() % 3 == 0) runs.emplace_back(minute, trigger);
                    }
                }
                if (random() % 2) std::shuffle(runs.begin(), runs.end(), random);
                deferred.push_back(deferred_of(task, sources[random() % 3], runs));
            }
            // The reference list must be filled before add(), which takes records and deferred by
            // move. Records go in before the batches of the same collector, because that is the
            // arrival order the selection has to reproduce.
            everything.insert(everything.end(), records.begin(), records.end());
            for (const auto& batch_source : deferred) {
                const auto batch = batch_source.compute();
                for (std::size_t i = 0; i < batch.runs.size(); ++i) everything.push_back(batch.record(i));
            }
            selection.add(std::move(records), std::move(deferred));
        }
        const auto expected = reference(everything, limit);
        const auto outcome = selection.finish();
        EXPECT_EQ(outcome.total, expected.second);
        EXPECT_EQ(describe(outcome.kept), describe(expected.first));
    }
}

TEST(OccurrenceSelection, ComputesEachBatchOnceAndKeepsOnlyTheLimit) {
    int computed = 0;
    OccurrenceSelection selection(10);
    std::vector<DeferredOccurrences> deferred;
    for (int task = 0; task < 50; ++task) {
        OccurrenceBatch batch;
        batch.templates.push_back(run_of("t" + std::to_string(task), NOW, "Z-Cron", 0));
        for (int minute = 0; minute < 1000; ++minute) {
            // Task t starts at t, t + 15, t + 30 minutes and so on. The ten earliest starts are
            // therefore minutes 0 to 9, one each from t0 to t9, and the second run of t0 at minute
            // 15 is already outside the limit.
            batch.runs.push_back({NOW + std::chrono::minutes(minute * 15 + task), 0});
        }
        deferred.push_back({"t" + std::to_string(task), [batch, &computed] {
                                ++computed;
                                return batch;
                            }});
    }
    selection.add({}, std::move(deferred));
    const auto outcome = selection.finish();
    // The counter is read after finish(), so the test leaves open whether add() or finish()
    // computes a batch, as long as it happens once per batch.
    EXPECT_EQ(computed, 50);
    EXPECT_EQ(outcome.total, 50000u);
    ASSERT_EQ(outcome.kept.size(), 10u);
    EXPECT_EQ(outcome.kept[9].task_id, "t9");
    EXPECT_EQ(outcome.kept[9].start, NOW + std::chrono::minutes(9));
}

}  // namespace
}  // namespace planwarte::scan
