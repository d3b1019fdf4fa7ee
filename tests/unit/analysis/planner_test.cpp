/*
 * Checks the planner that shifts Windows tasks to lower the load of a day, first its small
 * helpers, then whole plans. Tests describe runs as RunInput, row_of turns them into report rows,
 * build_optimization_plan returns plan rows and a summary, and plan_row picks out the row to look
 * at. Time is divided into slots of five minutes, and the expected shifts follow from the slots
 * that runs share and from the rules. The last part gives seeded random schedules both to the
 * planner and to a plain reference form and compares the two results as text.
 */
#include "planwarte/analysis/planner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "planwarte/util/datetime_parse.hpp"
#include "support/planner_reference.hpp"

namespace planwarte::analysis {
namespace {

using util::Json;

const std::string DAY = "2024-05-01";

// Filled by position: time, task, p90, source, trigger, trigger_index. The start comes from time
// alone, so a run at 10:00 may keep the default trigger text.
struct RunInput {
    std::string time;  // "HH:MM" on DAY, or a full ISO text
    std::string task;  // task name; the task id is derived from it
    Json p90 = 300;
    std::string source = WINDOWS_SOURCE;
    std::string trigger = "Täglich um 02:00";
    // A null value leaves the key out of the row, which is not the same as an empty text.
    Json trigger_index = 0;
};

// A source other than Z-Cron gets the windows prefix. Rules and active sets are keyed by this id,
// so a rule for task F belongs under windows:\F.
std::string task_id_of(const std::string& source, const std::string& task) {
    return (source == ZCRON_SOURCE ? "zcron:" : "windows:\\") + task;
}

Json row_of(const RunInput& input) {
    Json row = Json::object();
    // Five characters mean HH:MM, so "02:00" becomes "2024-05-01T02:00:00". A text of another
    // length is taken over unchanged, which lets tests give seconds, other days or a broken start.
    row["start"] = input.time.size() == 5 ? DAY + "T" + input.time + ":00" : input.time;
    row["source"] = input.source;
    row["task_id"] = task_id_of(input.source, input.task);
    row["task_name"] = input.task;
    row["trigger"] = input.trigger;
    if (!input.trigger_index.is_null()) row["trigger_index"] = input.trigger_index;
    row["trigger_id"] = "";
    row["trigger_boundary"] = "";
    row["p90_duration_seconds"] = input.p90;
    // Left empty so that no average can stand in for an unusable P90; the test of the duration
    // basis sets it afterwards.
    row["average_duration_seconds"] = "";
    return row;
}

std::vector<Json> rows_of(const std::vector<RunInput>& inputs) {
    std::vector<Json> rows;
    for (const auto& input : inputs) rows.push_back(row_of(input));
    return rows;
}

// The plan row of the run of `task` that started at `original_start`.
const Json& plan_row(const OptimizationPlan& plan, const std::string& task,
                     const std::string& original_start) {
    // original_start must be the full ISO text and tells several runs of one task apart. The
    // returned reference points into plan.rows, so the plan has to outlive it.
    for (const Json& row : plan.rows) {
        if (row["task_name"] == task && row["original_start"] == original_start) return row;
    }
    // A reference cannot express absence, and the exception puts the missing task and start into
    // the test output.
    throw std::runtime_error("no plan row for " + task + " at " + original_start);
}

// Meant for tasks with a single run: with several, the first one in plan order is returned.
const Json& plan_row(const OptimizationPlan& plan, const std::string& task) {
    for (const Json& row : plan.rows) {
        if (row["task_name"] == task) return row;
    }
    throw std::runtime_error("no plan row for " + task);
}

Json fixed_rule() {
    return {{"priority", 3},  {"earliest", ""},           {"latest", ""}, {"quiet_from", ""},
            {"quiet_to", ""}, {"max_shift_minutes", 120}, {"fixed", true}};
}

// Starts from a rule with no time window, no quiet time and a limit of 120 minutes. Keys in
// changes replace these values, so a test states only what it is about.
Json rule_with(Json changes) {
    Json rule = {{"priority", 3},  {"earliest", ""},           {"latest", ""},  {"quiet_from", ""},
                 {"quiet_to", ""}, {"max_shift_minutes", 120}, {"fixed", false}};
    for (const auto& [key, value] : changes.items()) rule[key] = value;
    return rule;
}

// Texts compare numbers with their kind: 300 and 300.0 differ.
std::string text_of(const Json& value) { return util::to_json_file_text(value); }

// ---------------------------------------------------------------- worked example

TEST(OptimizationPlanner, WorkedExampleMovesTheFirstTaskTenMinutesEarlier) {
    // Both runs last from 02:00 to 02:10 and fill slots 24 and 25. Moving A by -5 would still
    // leave slot 24 shared; -10 puts it on slots 22 and 23 and frees both. +10 would free them
    // too, but between shifts of equal size the earlier one wins.
    const auto plan = build_optimization_plan(
        rows_of({{"02:00", "A", 600, WINDOWS_SOURCE, "Täglich um 02:00", 1}, {"02:00", "B", 600}}));

    ASSERT_EQ(plan.rows.size(), 2u);
    const Json expected_a = {
        {"date", "2024-05-01"},
        {"original_start", "2024-05-01T02:00:00"},
        {"proposed_start", "2024-05-01T01:50:00"},
        {"shift_minutes", -10},
        {"estimated_duration_seconds", 600.0},
        {"duration_basis", "P90"},
        {"original_concurrency", 2},
        {"proposed_concurrency", 1},
        {"zcron_conflict_before", "Nein"},
        {"zcron_conflict_after", "Nein"},
        {"status", "Verschoben"},
        {"source", "Windows-Aufgabenplanung"},
        {"task_name", "A"},
        {"trigger", "Täglich um 02:00"},
        {"trigger_index", 1},
        {"trigger_id", ""},
        {"trigger_boundary", ""},
        {"priority", 3},
        {"constraint",
         "Einheitlicher Versatz unter Berücksichtigung von Priorität, Zeitfenster und Ruhezeit."},
        {"task_id", "windows:\\A"},
        {"scenario", "peak"},
        {"apply_action", "In Windows übernehmen …"},
    };
    // Compared as text, so the order of the fields and the floating-point form 600.0 are part of
    // the expectation.
    EXPECT_EQ(text_of(plan.rows[0]), text_of(expected_a));

    const Json& b = plan.rows[1];
    EXPECT_EQ(b["task_name"], "B");
    EXPECT_EQ(b["status"], "Unverändert");
    EXPECT_EQ(b["shift_minutes"], 0);
    EXPECT_EQ(b["proposed_start"], "2024-05-01T02:00:00");
    EXPECT_EQ(b["original_concurrency"], 2);
    // B has not moved, yet its concurrency falls from 2 to 1 because A left its slots.
    EXPECT_EQ(b["proposed_concurrency"], 1);
    EXPECT_EQ(b["apply_action"], "");
    EXPECT_EQ(b["constraint"],
              "Originalzeit ist unter den eingestellten Bedingungen bereits günstig oder nicht "
              "verschiebbar.");

    const Json& summary = plan.summary;
    EXPECT_EQ(summary["scenario_label"], "Spitze minimieren");
    EXPECT_EQ(
        summary["algorithm"],
        "Spitze minimieren: deterministische 5-Minuten-Heuristik mit einheitlichem Versatz je "
        "Windows-Aufgabe.");
    // Before the move two slots hold two runs, one more than they should, which makes 2 x 5 = 10
    // overlap minutes. Both tasks are movable, but one shift is enough.
    const Json expected_totals = {{"peak_before", 2},
                                  {"peak_after", 1},
                                  {"overlap_minutes_before", 10},
                                  {"overlap_minutes_after", 0},
                                  {"moved_windows_tasks", 1},
                                  {"movable_windows_tasks", 2},
                                  {"moved_windows_occurrences", 1},
                                  {"fixed_zcron_occurrences", 0},
                                  {"fixed_by_user_occurrences", 0},
                                  {"configured_rules", 0},
                                  {"rule_breaking_occurrences", 0}};
    EXPECT_EQ(text_of(summary["totals"]), text_of(expected_totals));

    ASSERT_EQ(summary["days"].size(), 1u);
    const Json& day = summary["days"][0];
    EXPECT_EQ(day["date"], "2024-05-01");
    EXPECT_EQ(day["peak_before"], 2);
    EXPECT_EQ(day["peak_after"], 1);
    EXPECT_EQ(day["overlap_minutes_before"], 10);
    EXPECT_EQ(day["overlap_minutes_after"], 0);
    EXPECT_EQ(day["moved_windows_occurrences"], 1);
    // 24 hours in slots of 5 minutes give 288. The index is the minute of the day divided by 5, so
    // 02:00 is slot 24 and 01:50 is slot 22.
    ASSERT_EQ(day["load_before"].size(), 288u);
    ASSERT_EQ(day["load_after"].size(), 288u);
    ASSERT_EQ(day["zcron_slots"].size(), 288u);
    EXPECT_EQ(day["load_before"][24], 2);  // 02:00
    EXPECT_EQ(day["load_before"][25], 2);  // 02:05
    EXPECT_EQ(day["load_after"][22], 1);   // 01:50: A
    EXPECT_EQ(day["load_after"][24], 1);   // 02:00: B
    EXPECT_EQ(day["load_after"][26], 0);

    // Collecting the keys in iteration order checks their sequence as well as their presence.
    std::vector<std::string> keys;
    for (const auto& [key, value] : summary.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"read_only", "scenario", "scenario_label",
                                              "algorithm", "assumptions", "totals", "days"}));
    const Json expected_assumptions = {
        {"step_minutes", 5},
        {"maximum_shift_minutes", 120},
        {"unknown_duration_minutes", 5},
        {"duration_basis", "P90, ersatzweise Mittelwert oder fünf Minuten"},
        {"zcron_buffer_before_minutes", 5},
        {"zcron_buffer_after_minutes", 10},
        {"same_offset_per_windows_task", true},
        {"active_tasks_only", true},
        {"writes_scheduler", false},
        {"individual_apply_supported", true}};
    EXPECT_EQ(text_of(summary["assumptions"]), text_of(expected_assumptions));
}

// ---------------------------------------------------------------- building blocks

TEST(PlannerBuildingBlocks, RuleAllowsStartWindowAndQuietTime) {
    // The window from 22:00 to 06:00 wraps past midnight. The quiet time from 12:00 to 12:00
    // covers this one minute, not a whole day and not nothing.
    const Json night = rule_with({{"earliest", "22:00"}, {"latest", "06:00"}});
    const Json noon_quiet = rule_with({{"quiet_from", "12:00"}, {"quiet_to", "12:00"}});
    struct Case {
        const Json* rule;
        const char* at;
        bool allowed;
    };
    const Json empty = Json::object();
    const Json not_an_object = Json::array();
    // Seconds do not count: with latest 06:00 a start at 06:00:59 is allowed, while with earliest
    // 22:00 a start at 21:59:59 is not. A rule that is empty or no object at all restricts
    // nothing.
    const Case cases[] = {
        {&night, "2024-05-01T23:30:00", true},         {&night, "2024-05-01T05:59:00", true},
        {&night, "2024-05-01T12:00:00", false},        {&night, "2024-05-01T06:00:59", true},
        {&night, "2024-05-01T21:59:59", false},        {&night, "2024-05-01T22:00:00", true},
        {&noon_quiet, "2024-05-01T12:00:30", false},   {&noon_quiet, "2024-05-01T12:01:00", true},
        {&noon_quiet, "2024-05-01T11:59:59", true},    {&empty, "2024-05-01T03:00:00", true},
        {&not_an_object, "2024-05-01T03:00:00", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rule_allows(*util::parse_datetime(c.at), *c.rule), c.allowed)
            << c.at << " " << c.rule->dump();
    }
    // Only one end of a window set: no restriction from that window.
    EXPECT_TRUE(rule_allows(*util::parse_datetime("2024-05-01T12:00:00"),
                            rule_with({{"earliest", "22:00"}})));
}

TEST(PlannerBuildingBlocks, ClockMinutes) {
    struct Case {
        Json value;
        std::optional<int> minutes;
    };
    // The result is hours times 60 plus minutes, so "7:05" gives 7 x 60 + 5 = 425. Blanks around
    // the parts, a plus sign and missing leading zeros are accepted. There must be exactly two
    // whole numbers, the hour up to 23 and the minute up to 59. A value that is not a text gives
    // no result rather than an error.
    const Case cases[] = {
        {"7:05", 425},
        {"7:5", 425},
        {"07:30", 450},
        {" 7 : 05 ", 425},
        {"+7:05", 425},
        {"0:00", 0},
        {"23:59", 1439},
        {"24:00", std::nullopt},
        {"12", std::nullopt},
        {"1:2:3", std::nullopt},
        {"", std::nullopt},
        {"12:60", std::nullopt},
        {"-1:00", std::nullopt},
        {"a:05", std::nullopt},
        {"7.5:05", std::nullopt},
        {Json(), std::nullopt},
        {Json(5), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(clock_minutes(c.value), c.minutes) << c.value.dump();
}

TEST(PlannerBuildingBlocks, ClockWindowIsInclusiveAndWrapsPastMidnight) {
    // The arguments are the minute to test, the begin and the end. 1320 to 360 means 22:00 to
    // 06:00: since the begin is later than the end, the window holds the minutes from 1320 on and
    // those up to 360. Equal ends leave a single minute.
    EXPECT_TRUE(inside_clock_window(600, 600, 700));
    EXPECT_TRUE(inside_clock_window(700, 600, 700));
    EXPECT_FALSE(inside_clock_window(701, 600, 700));
    EXPECT_TRUE(inside_clock_window(1400, 1320, 360));
    EXPECT_TRUE(inside_clock_window(0, 1320, 360));
    EXPECT_FALSE(inside_clock_window(720, 1320, 360));
    EXPECT_TRUE(inside_clock_window(720, 720, 720));
    EXPECT_FALSE(inside_clock_window(721, 720, 720));
}

TEST(PlannerBuildingBlocks, SlotCountsAndMetrics) {
    // A pair holds the first slot and the slot after the last one. Parts outside the range are cut
    // off: {-2, 2} counts in slots 0 and 1, {4, 9} in slots 4 and 5, and {1, 3} makes slot 1 reach
    // 2.
    EXPECT_EQ(count_slots({{-2, 2}, {1, 3}, {4, 9}}, 6), (std::vector<int>{1, 2, 1, 0, 1, 1}));
    EXPECT_EQ(count_slots({}, 3), (std::vector<int>{0, 0, 0}));
    const LoadMetrics empty = metrics({});
    EXPECT_EQ(empty.peak, 0);
    EXPECT_EQ(empty.overlap_minutes, 0);
    // Overlap adds up the runs beyond the first in a slot: 3 runs give 2 extra and 2 runs give 1,
    // together 3 x 5 = 15 minutes. Counting just the slots with an overlap would give 10.
    const LoadMetrics some = metrics({1, 3, 0, 2});
    EXPECT_EQ(some.peak, 3);
    EXPECT_EQ(some.overlap_minutes, 15);
}

TEST(PlannerBuildingBlocks, EventLockedTriggers) {
    struct Case {
        const char* trigger;
        bool locked;
    };
    // The trigger texts are recognised in either case and with more text behind them, such as the
    // user of a logon trigger.
    const Case cases[] = {
        {"Beim Systemstart", true},
        {"BEIM SYSTEMSTART", true},
        {"Bei Anmeldung von PC\\Nutzer", true},
        {"Bei Ereignis: System/Kernel-Power/41", true},
        {"Im Leerlauf", true},
        {"Bei Sperrung der Arbeitsstation", true},
        {"Täglich um 02:00", false},
        {"Einmalig", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(event_locked({{"trigger", c.trigger}}), c.locked) << c.trigger;
    }
    // A row without the trigger field counts as not bound to an event.
    EXPECT_FALSE(event_locked(Json::object()));
}

// ---------------------------------------------------------------- planning cases

TEST(OptimizationPlanner, NoUsableRunGivesTheReducedSummary) {
    std::vector<Json> rows =
        rows_of({{"02:00", "Sync", 300, "SyncBackFree"}, {"02:00", "Inaktiv"}});
    Json broken = row_of({"02:00", "Kaputt"});
    broken["start"] = "kein Datum";
    rows.push_back(broken);
    Json missing = row_of({"02:00", "Ohne"});
    missing.erase("start");
    rows.push_back(missing);

    const Json expected = {
        {"read_only", true},
        {"scenario", "even"},
        {"scenario_label", "Möglichst gleichmäßig verteilen"},
        {"algorithm", "Keine berechenbaren aktiven Termine vorhanden."},
        {"assumptions", {{"writes_scheduler", false}, {"individual_apply_supported", true}}},
        {"totals", Json::object()},
        {"days", Json::array()}};
    // Kaputt and Ohne are in the active set, so it is their unusable starts that remove them,
    // whereas Inaktiv has a good start but is not listed. With no run left, the summary keeps its
    // outline, but totals and days are empty, so a reader must not expect figures there.
    const std::set<std::string> active = {"windows:\\Kaputt", "windows:\\Ohne", "syncback:sync"};
    const auto plan = build_optimization_plan(rows, "even", Json::object(), active);
    EXPECT_TRUE(plan.rows.empty());
    EXPECT_EQ(text_of(plan.summary), text_of(expected));

    // Empty input takes the same way out, here without an active set, and still reports the
    // scenario asked for.
    const auto empty = build_optimization_plan({}, "peak");
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.summary["scenario"], "peak");
    EXPECT_EQ(empty.summary["totals"], Json::object());
}

TEST(OptimizationPlanner, OnlyZcronRunsStayFixed) {
    // Sicherung has neither a P90 nor an average and gets the substitute of 300 s; Bericht has
    // 1200 s. Neither figure decides the slots: a Z-Cron run reserves the time from 5 minutes
    // before its start to 10 minutes after it, widened to whole slots.
    const auto plan = build_optimization_plan(rows_of({
        {"10:00", "Sicherung", "", ZCRON_SOURCE, "Täglich"},
        {"10:02", "Bericht", 1200, ZCRON_SOURCE, "Täglich"},
    }));
    ASSERT_EQ(plan.rows.size(), 2u);
    for (const Json& row : plan.rows) {
        EXPECT_EQ(row["status"], "Fix – Z-Cron");
        EXPECT_EQ(row["constraint"],
                  "Aktive Z-Cron-Aufgabe mit reserviertem Schutzfenster; wird nie verschoben.");
        EXPECT_EQ(row["shift_minutes"], 0);
        // The two reserved windows overlap, yet Z-Cron runs are not reported as in conflict with
        // one another.
        EXPECT_EQ(row["zcron_conflict_before"], "Nein");
        EXPECT_EQ(row["zcron_conflict_after"], "Nein");
        EXPECT_EQ(row["apply_action"], "");
    }
    // The duration is reported even though the slots follow the window.
    EXPECT_EQ(text_of(plan_row(plan, "Sicherung")["estimated_duration_seconds"]), "300.0\n");
    EXPECT_EQ(plan_row(plan, "Sicherung")["duration_basis"], "Ersatzwert");
    EXPECT_EQ(text_of(plan_row(plan, "Bericht")["estimated_duration_seconds"]), "1200.0\n");

    const Json& totals = plan.summary["totals"];
    EXPECT_EQ(totals["movable_windows_tasks"], 0);
    EXPECT_EQ(totals["moved_windows_tasks"], 0);
    EXPECT_EQ(totals["fixed_zcron_occurrences"], 2);
    EXPECT_EQ(totals["peak_before"], 2);
    EXPECT_EQ(totals["peak_after"], totals["peak_before"]);
    // 10:00 reserves 09:55 to 10:10, 10:02 reserves 09:55 to 10:15.
    const Json& day = plan.summary["days"][0];
    EXPECT_EQ(day["fixed_zcron_occurrences"], 2);
    // 10:00 is slot 120, so the first run holds slots 119 to 121. For the second, 10:02 less 5
    // minutes is 09:57, inside slot 119, and plus 10 minutes is 10:12, inside slot 122. Slots 118
    // and 123 check that nothing spills over. zcron_slots merely marks a slot as reserved, while
    // the load counts both runs.
    for (int slot = 118; slot <= 123; ++slot) {
        EXPECT_EQ(day["zcron_slots"][slot], slot >= 119 && slot <= 122 ? 1 : 0) << slot;
        const int load = slot >= 119 && slot <= 121 ? 2 : slot == 122 ? 1 : 0;
        EXPECT_EQ(day["load_before"][slot], load) << slot;
    }
}

TEST(OptimizationPlanner, ShiftsNeverCrossMidnight) {
    // F is fixed and shares every slot with the run of X; X moves away
    // unless one of its runs would leave its calendar day.
    struct Case {
        std::vector<std::string> starts;
        int shift;
    };
    // A run at 00:02 of 600 s touches slots 0 to 2; moved earlier it would start on the day
    // before, and +15 is the first shift that clears the slots of F. At 23:58 the same holds in
    // reverse. With both starts, +15 would push one run over midnight and -15 the other, and as a
    // task has a single shift it stays.
    const Case cases[] = {
        {{"2024-05-01T00:02:00"}, 15},
        {{"2024-05-02T23:58:00"}, -15},
        {{"2024-05-01T00:02:00", "2024-05-02T23:58:00"}, 0},
    };
    for (const auto& c : cases) {
        std::vector<RunInput> inputs;
        for (const auto& start : c.starts) {
            inputs.push_back({start, "X", 600});
            inputs.push_back({start, "F", 600});
        }
        const Json rules = {{"windows:\\F", fixed_rule()}};
        const auto plan = build_optimization_plan(rows_of(inputs), "peak", rules);
        for (const auto& start : c.starts) {
            const Json& row = plan_row(plan, "X", start);
            EXPECT_EQ(row["shift_minutes"], c.shift) << start;
            EXPECT_EQ(row["status"], c.shift != 0 ? "Verschoben" : "Unverändert");
            // Compares the date part only, so the rule is checked apart from the exact shift.
            EXPECT_EQ(std::string(row["proposed_start"]).substr(0, 10), start.substr(0, 10));
            EXPECT_EQ(plan_row(plan, "F", start)["status"], "Fix – benutzerdefinierte Regel");
        }
    }
}

TEST(OptimizationPlanner, RulesLimitOrForbidShifts) {
    struct Case {
        const char* name;
        Json rule;
        const char* status;
        int shift;
        int priority;
        int fixed_by_user;
    };
    // F is fixed on the same two slots as X. A limit of 7 minutes leaves only the 5-minute step,
    // and -5 is still worth taking because it cuts the shared slots from two to one. In the fixed
    // field the number 1 and the text "ja" fix the task; the texts " Nein" and "false" do not,
    // although they are not empty.
    const Case cases[] = {
        {"no rule", Json(), "Verschoben", -10, 3, 0},
        {"max shift 0", rule_with({{"max_shift_minutes", 0}}), "Unverändert", 0, 3, 0},
        {"max shift 7", rule_with({{"max_shift_minutes", 7}}), "Verschoben", -5, 3, 0},
        {"fixed", fixed_rule(), "Fix – benutzerdefinierte Regel", 0, 3, 1},
        {"priority 1", rule_with({{"priority", 1}}), "Verschoben", -10, 1, 0},
        {"fixed as 1", rule_with({{"fixed", 1}, {"priority", 5}}), "Fix – benutzerdefinierte Regel",
         0, 5, 1},
        {"fixed as the text nein", rule_with({{"fixed", " Nein"}}), "Verschoben", -10, 3, 0},
        {"fixed as the text false", rule_with({{"fixed", "false"}}), "Verschoben", -10, 3, 0},
        {"fixed as the text ja", rule_with({{"fixed", "ja"}}), "Fix – benutzerdefinierte Regel", 0,
         3, 1},
    };
    for (const auto& c : cases) {
        // The rule for Unbenutzt matches no run. It still counts in configured_rules, but not
        // among the occurrences fixed by the user or the movable tasks.
        Json rules = {{"windows:\\F", fixed_rule()}, {"windows:\\Unbenutzt", rule_with({})}};
        // A null rule stands for a task without an entry, which is planned with priority 3.
        if (!c.rule.is_null()) rules["windows:\\X"] = c.rule;
        const auto plan = build_optimization_plan(
            rows_of({{"02:00", "X", 600}, {"02:00", "F", 600}}), "peak", rules);
        const Json& x = plan_row(plan, "X");
        EXPECT_EQ(x["status"], c.status) << c.name;
        EXPECT_EQ(x["shift_minutes"], c.shift) << c.name;
        EXPECT_EQ(x["priority"], c.priority) << c.name;
        const Json& totals = plan.summary["totals"];
        // The 1 is the run of F, which is fixed in each case.
        EXPECT_EQ(totals["fixed_by_user_occurrences"], 1 + c.fixed_by_user) << c.name;
        EXPECT_EQ(totals["configured_rules"], rules.size()) << c.name;
        EXPECT_EQ(totals["movable_windows_tasks"], c.fixed_by_user == 0 ? 1 : 0) << c.name;
    }
}

TEST(OptimizationPlanner, EventBoundTriggerStaysButCountsInTheLoad) {
    // Both runs fill slots 24 and 25. Start is bound to the system start and cannot move, so X has
    // to make room, and the concurrency of Start falls although it stays. Its lock comes from the
    // trigger and not from a rule, so it does not count as fixed by the user.
    const auto plan = build_optimization_plan(rows_of({
        {"02:00", "Start", 600, WINDOWS_SOURCE, "Beim Systemstart"},
        {"02:00", "X", 600},
    }));
    const Json& start = plan_row(plan, "Start");
    EXPECT_EQ(start["status"], "Fix – ereignisgebundener Windows-Trigger");
    EXPECT_EQ(start["constraint"], "Ereignisgebundener Windows-Trigger; bleibt unverändert.");
    EXPECT_EQ(start["original_concurrency"], 2);
    EXPECT_EQ(start["proposed_concurrency"], 1);
    EXPECT_EQ(plan_row(plan, "X")["shift_minutes"], -10);
    EXPECT_EQ(plan.summary["totals"]["movable_windows_tasks"], 1);
    EXPECT_EQ(plan.summary["totals"]["fixed_by_user_occurrences"], 0);
}

TEST(OptimizationPlanner, RuleExcludingTheScannedTime) {
    const Json rules = {{"windows:\\X", rule_with({{"earliest", "10:30"}, {"latest", "11:00"}})},
                        {"windows:\\Block", fixed_rule()}};
    // Nothing else around: the nearest allowed start wins although staying
    // would score the same.
    const auto alone = build_optimization_plan(rows_of({{"10:00", "X"}}), "peak", rules);
    EXPECT_EQ(plan_row(alone, "X")["shift_minutes"], 30);
    EXPECT_EQ(plan_row(alone, "X")["status"], "Verschoben");

    // Every allowed start collides with a fixed run, which raises the day's
    // peak: no candidate survives and X stays where it is, at a time its own
    // rule forbids. That is not "already favourable"; the plan says so and
    // counts it.
    const auto blocked =
        build_optimization_plan(rows_of({{"10:00", "X"}, {"10:25", "Block", 2400}}), "peak", rules);
    // Block runs from 10:25 to 11:05 and so covers the allowed starts from 10:30 to 11:00. As
    // things stand the peak of the day is 1; an allowed shift would raise it to 2.
    const Json& stuck = plan_row(blocked, "X");
    EXPECT_EQ(stuck["shift_minutes"], 0);
    EXPECT_EQ(stuck["status"], "Regelverstoß – nicht verschiebbar");
    EXPECT_EQ(stuck["constraint"],
              "Die Originalzeit liegt außerhalb des Zeitfensters oder in der Ruhezeit der "
              "Optimierungsregel; innerhalb der größten Verschiebung gibt es keine zulässige Zeit.");
    EXPECT_EQ(stuck["apply_action"], "");
    EXPECT_EQ(blocked.summary["totals"]["rule_breaking_occurrences"], 1);
    EXPECT_EQ(plan_row(alone, "X")["status"], "Verschoben");
    EXPECT_EQ(alone.summary["totals"]["rule_breaking_occurrences"], 0);

    // A quiet time over the start and no room to move: the same status. A run
    // of the same task outside the quiet time stays "Unverändert".
    const Json no_room = {{"windows:\\X", rule_with({{"quiet_from", "09:50"},
                                                     {"quiet_to", "10:10"},
                                                     {"max_shift_minutes", 0}})}};
    // With a limit of 0 both runs stay where they are. The status is decided run by run: 10:00
    // lies between 09:50 and 10:10, 12:00 does not.
    const auto no_room_plan = build_optimization_plan(
        rows_of({{"10:00", "X"}, {DAY + "T12:00:00", "X"}}), "peak", no_room);
    EXPECT_EQ(plan_row(no_room_plan, "X", DAY + "T10:00:00")["status"],
              "Regelverstoß – nicht verschiebbar");
    EXPECT_EQ(plan_row(no_room_plan, "X", DAY + "T12:00:00")["status"], "Unverändert");
    EXPECT_EQ(no_room_plan.summary["totals"]["rule_breaking_occurrences"], 1);

    // Quiet time around the scanned start: the earliest way out.
    const Json quiet = {
        {"windows:\\X", rule_with({{"quiet_from", "09:50"}, {"quiet_to", "10:10"}})}};
    // Both ends belong to the quiet time, so -10 (09:50) and +10 (10:10) are still forbidden. -15
    // and +15 are the first shifts that get out, and the earlier one wins.
    const auto quiet_plan = build_optimization_plan(rows_of({{"10:00", "X"}}), "peak", quiet);
    EXPECT_EQ(plan_row(quiet_plan, "X")["shift_minutes"], -15);
}

TEST(OptimizationPlanner, DailyTaskMovesAsOneGroupOrNotAtAll) {
    // D runs daily at 03:00 for seven days; the fixed F shares its slots on
    // every day but the fourth.
    std::vector<RunInput> inputs;
    for (int day = 1; day <= 7; ++day) {
        const std::string date = "2024-05-0" + std::to_string(day);
        inputs.push_back({date + "T03:00:00", "D", 600});
        // D has day 4 to itself, which shows that the shift applies there too although nothing on
        // that day calls for it. This day is days[3] in the summary.
        if (day != 4) inputs.push_back({date + "T03:00:00", "F", 600});
    }
    const Json rules = {{"windows:\\F", fixed_rule()}, {"windows:\\B", fixed_rule()}};
    const auto free_plan = build_optimization_plan(rows_of(inputs), "peak", rules);
    for (int day = 1; day <= 7; ++day) {
        const std::string start = "2024-05-0" + std::to_string(day) + "T03:00:00";
        EXPECT_EQ(plan_row(free_plan, "D", start)["shift_minutes"], -10) << start;
    }
    EXPECT_EQ(free_plan.summary["totals"]["moved_windows_occurrences"], 7);
    EXPECT_EQ(free_plan.summary["totals"]["moved_windows_tasks"], 1);
    EXPECT_EQ(free_plan.summary["days"][3]["moved_windows_occurrences"], 1);

    // On the fourth day fixed runs fill 01:00 to 03:00 and 03:10 to 05:10:
    // every shift raises that day's peak, so no day moves.
    inputs.push_back({"2024-05-04T01:00:00", "B", 7200});
    // D from 03:00 to 03:10 fits exactly into the gap between the two blocks. Its limit of 120
    // minutes reaches from 01:00 to 05:00, and a ten-minute run shifted to a start in that range
    // hits one of them. One blocked day is enough to hold back the whole task.
    inputs.push_back({"2024-05-04T03:10:00", "B", 7200});
    const auto blocked = build_optimization_plan(rows_of(inputs), "peak", rules);
    for (int day = 1; day <= 7; ++day) {
        const std::string start = "2024-05-0" + std::to_string(day) + "T03:00:00";
        EXPECT_EQ(plan_row(blocked, "D", start)["shift_minutes"], 0) << start;
        EXPECT_EQ(plan_row(blocked, "D", start)["status"], "Unverändert") << start;
    }
    EXPECT_EQ(blocked.summary["totals"]["moved_windows_tasks"], 0);
}

TEST(OptimizationPlanner, ZcronConflictFlags) {
    // Z reserves 09:55 to 10:10, slots 119 to 121, and W sits on slot 121. +5 takes it out of the
    // window at once, while going earlier would need -15.
    const auto plan = build_optimization_plan(rows_of({
        {"10:00", "Z", "", ZCRON_SOURCE, "Täglich"},
        {"10:05", "W", 300},
    }));
    const Json& w = plan_row(plan, "W");
    EXPECT_EQ(w["zcron_conflict_before"], "Ja");
    EXPECT_EQ(w["zcron_conflict_after"], "Nein");
    EXPECT_EQ(w["shift_minutes"], 5);
    const Json& z = plan_row(plan, "Z");
    EXPECT_EQ(z["zcron_conflict_before"], "Nein");
    EXPECT_EQ(z["zcron_conflict_after"], "Nein");
    EXPECT_EQ(plan.summary["totals"]["fixed_zcron_occurrences"], 1);

    // In the Z-Cron scenario a run inside a protective window always leaves it
    // when it can.
    const auto zplan = build_optimization_plan(rows_of({
                                                   {"10:00", "Z", "", ZCRON_SOURCE, "Täglich"},
                                                   {"10:00", "W", 300},
                                               }),
                                               "zcron");
    // This W starts at 10:00 on slot 120. -10 reaches slot 118 and +10 slot 122, the nearest
    // places outside the window, and the earlier one is taken.
    EXPECT_EQ(plan_row(zplan, "W")["zcron_conflict_before"], "Ja");
    EXPECT_EQ(plan_row(zplan, "W")["zcron_conflict_after"], "Nein");
    EXPECT_EQ(plan_row(zplan, "W")["shift_minutes"], -10);
}

TEST(OptimizationPlanner, TieBreaksPreferSmallerThenEarlierShifts) {
    struct Case {
        const char* name;
        RunInput fixed;
        RunInput moving;
        int shift;
    };
    // In the first two cases X fills slot 24 alone; F holds slot 24 in the first and slots 23 and
    // 24 in the second. In the third both runs hold slots 24 and 25, so a shift of 5 minutes would
    // still share one.
    const Case cases[] = {
        // -5 and +5 both free the slot: the earlier wins.
        {"same size", {"02:00", "F", 300}, {"02:00", "X", 300}, -5},
        // -5 still collides; +5 and -10 are free: the smaller wins.
        {"smaller first", {"01:55", "F", 600}, {"02:00", "X", 300}, 5},
        // Ten-minute runs: -10 and +10 both free the slots.
        {"ten minutes", {"02:00", "F", 600}, {"02:00", "X", 600}, -10},
    };
    const Json rules = {{"windows:\\F", fixed_rule()}};
    for (const auto& c : cases) {
        const auto plan = build_optimization_plan(rows_of({c.fixed, c.moving}), "peak", rules);
        EXPECT_EQ(plan_row(plan, "X")["shift_minutes"], c.shift) << c.name;
    }
}

TEST(OptimizationPlanner, ApplyActionNeedsATriggerIndex) {
    struct Case {
        Json trigger_index;  // null: key absent
        const char* action;
    };
    // 0 is a valid index and must not pass for a missing one, and a number given as text works
    // too. With an empty text or an absent key the run still moves in the plan, but the row offers
    // no action.
    const Case cases[] = {
        {0, "In Windows übernehmen …"},
        {2, "In Windows übernehmen …"},
        {"1", "In Windows übernehmen …"},
        {"", ""},
        {Json(), ""},
    };
    for (const auto& c : cases) {
        // B shares the slots of A. Without it A would have no reason to move, and there would be
        // no action to check.
        const auto plan = build_optimization_plan(
            rows_of({{"02:00", "A", 600, WINDOWS_SOURCE, "Täglich", c.trigger_index},
                     {"02:00", "B", 600}}));
        const Json& a = plan_row(plan, "A");
        ASSERT_EQ(a["status"], "Verschoben");
        EXPECT_EQ(a["apply_action"], c.action) << c.trigger_index.dump();
        // An absent index comes out as an empty text, so the plan row has the field in either
        // case.
        EXPECT_EQ(a["trigger_index"], c.trigger_index.is_null() ? Json("") : c.trigger_index);
    }
    // A null index is kept as it is and gives no action either.
    std::vector<Json> rows = rows_of({{"02:00", "A", 600}, {"02:00", "B", 600}});
    // Set on the finished row, because row_of turns a null in RunInput into an absent key.
    rows[0]["trigger_index"] = nullptr;
    const auto plan = build_optimization_plan(rows);
    EXPECT_TRUE(plan_row(plan, "A")["trigger_index"].is_null());
    EXPECT_EQ(plan_row(plan, "A")["apply_action"], "");
}

TEST(OptimizationPlanner, ScenariosAndUnknownName) {
    struct Case {
        const char* name;
        const char* label;
    };
    const Case cases[] = {{"peak", "Spitze minimieren"},
                          {"zcron", "Abstand zu Z-Cron maximieren"},
                          {"even", "Möglichst gleichmäßig verteilen"}};
    for (const auto& c : cases) {
        // A single run is enough, since this test looks at the labels and not at the shifts.
        const auto plan = build_optimization_plan(rows_of({{"02:00", "A"}}), c.name);
        EXPECT_EQ(plan.summary["scenario"], c.name);
        EXPECT_EQ(plan.summary["scenario_label"], c.label);
        EXPECT_EQ(plan.summary["algorithm"],
                  std::string(c.label) +
                      ": deterministische 5-Minuten-Heuristik mit einheitlichem Versatz je "
                      "Windows-Aufgabe.");
        EXPECT_EQ(plan.rows[0]["scenario"], c.name);
    }
    // Caught by hand so that the message can be checked along with the type; FAIL is reached when
    // the call returns without an exception.
    try {
        build_optimization_plan(rows_of({{"02:00", "A"}}), "spitze");
        FAIL() << "no error for an unknown scenario";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "Unbekanntes Optimierungsszenario");
    }
}

TEST(OptimizationPlanner, DurationBasisAndRowOrder) {
    // Event-bound triggers keep every run in place, so the order shows.
    const std::string boot = "Beim Systemstart";
    // The rows go through the ways to a duration. b-task has no P90 but an average of 120, set
    // below. A-task has a text that is no number and an average of 0, Straße a negative P90 and an
    // empty average; both end at the substitute, since a duration must be positive. strasse gives
    // its P90 as the text "450", which is read as a number.
    std::vector<Json> rows = rows_of({
        {"03:00", "b-task", "", WINDOWS_SOURCE, boot},
        {"03:00", "A-task", "kein Wert", WINDOWS_SOURCE, boot},
        {"02:00", "Straße", -5, WINDOWS_SOURCE, boot},
        {"02:00", "strasse", "450", WINDOWS_SOURCE, boot},
    });
    rows[0]["average_duration_seconds"] = 120;
    rows[1]["average_duration_seconds"] = 0;
    // A run with an empty id must still be planned, and the id passed on as it is.
    rows[2]["task_id"] = "";
    const auto plan = build_optimization_plan(rows, "even", Json::object());
    ASSERT_EQ(plan.rows.size(), 4u);
    // Equal start and source: the case-folded names decide, and "Straße"
    // folds to the same text as "strasse", so input order stays.
    EXPECT_EQ(plan.rows[0]["task_name"], "Straße");
    EXPECT_EQ(plan.rows[1]["task_name"], "strasse");
    EXPECT_EQ(plan.rows[2]["task_name"], "A-task");
    EXPECT_EQ(plan.rows[3]["task_name"], "b-task");
    EXPECT_EQ(plan_row(plan, "b-task")["duration_basis"], "Mittelwert");
    EXPECT_EQ(text_of(plan_row(plan, "b-task")["estimated_duration_seconds"]), "120.0\n");
    EXPECT_EQ(plan_row(plan, "A-task")["duration_basis"], "Ersatzwert");
    EXPECT_EQ(plan_row(plan, "Straße")["duration_basis"], "Ersatzwert");
    EXPECT_EQ(plan_row(plan, "Straße")["task_id"], "");
    EXPECT_EQ(plan_row(plan, "strasse")["duration_basis"], "P90");
    EXPECT_EQ(text_of(plan_row(plan, "strasse")["estimated_duration_seconds"]), "450.0\n");
}

TEST(OptimizationPlanner, ActiveSetFiltersAndRowsStayUntouched) {
    const std::vector<Json> rows =
        rows_of({{"02:00", "A", 600}, {"02:00", "B", 600}, {"02:00", "C", 600}});
    // Kept for comparison: the planner must not write into the rows it is given.
    const std::vector<Json> copy = rows;
    const std::set<std::string> active = {"windows:\\A", "windows:\\C"};
    const auto plan = build_optimization_plan(rows, "peak", Json::object(), active);
    EXPECT_EQ(rows, copy);
    ASSERT_EQ(plan.rows.size(), 2u);
    // With B filtered out, two runs remain at 02:00. If the filter touched the plan rows but not
    // the load, the peak would read 3.
    EXPECT_EQ(plan.summary["totals"]["peak_before"], 2);
    EXPECT_EQ(plan.summary["totals"]["movable_windows_tasks"], 2);
}

TEST(OptimizationPlanner, SlotEdgesFollowTheFloatingPointSum) {
    // 02:09:59 plus 1 + 2^-40 seconds: below 8192 seconds after midnight the
    // sum keeps its last bit and the run touches the 02:10 slot; from 02:19:59
    // on the sum rounds to the slot edge and the run fits one slot. A shift
    // must recompute the slots, not move them along.
    const Json rules = {{"windows:\\X", rule_with({{"earliest", "02:09"}, {"latest", "03:00"}})},
                        {"windows:\\F", fixed_rule()},
                        {"windows:\\G", fixed_rule()}};
    const auto rows = rows_of({{"2024-05-01T02:09:59", "X", 1 + std::ldexp(1.0, -40)},
                               {"02:10", "F", 300},
                               {"02:20", "G", 300}});
    // X begins in slot 25 and by its tiny excess touches slot 26, where F is. Doubles between 4096
    // and 8192 lie 2^-40 apart, so 7799 s plus the duration is exact. Above 8192 they lie 2^-39
    // apart, and 8399 s plus the duration rounds to 8400, the edge at 02:20. So +10 puts X in slot
    // 27 alone, while +5 still hits F. Two slots moved along would reach slot 28 and hit G.
    const auto plan = build_optimization_plan(rows, "peak", rules);
    EXPECT_EQ(plan_row(plan, "X")["shift_minutes"], 10);
    EXPECT_EQ(plan_row(plan, "X")["proposed_concurrency"], 1);
    // The plain form has to round in the same way, so it is held against the same rows.
    const auto plain = test_support::reference_optimization_plan(rows, "peak", rules);
    EXPECT_EQ(text_of(Json(plan.rows)), text_of(Json(plain.rows)));
}

// ---------------------------------------------------------------- against the plain form

// Random future-run rows that reach every branch of the planner: Windows and
// Z-Cron runs, other sources, broken starts, fractional starts and
// durations, runs across midnight and at the day's edges, event triggers,
// rules with windows across midnight, fixed tasks and shift limits.
struct RandomCase {
    std::vector<Json> rows;
    Json rules = Json::object();
    // No value means that the planner gets no filter. An empty set is a different input, and
    // random_case can produce either.
    std::optional<std::set<std::string>> active;
    std::string scenario;
};

// The engine comes in by reference, so successive calls draw different cases from one seed. Adding
// or removing a draw changes the cases that follow, and with them the number of moved plans the
// test counts.
RandomCase random_case(std::mt19937& random) {
    // Both bounds are included, which is why an index is drawn up to the size minus 1.
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const auto chance = [&](int percent) { return pick(1, 100) <= percent; };
    const auto two = [](int value) { return (value < 10 ? "0" : "") + std::to_string(value); };
    const auto clock = [&](int minute) { return two(minute / 60) + ":" + two(minute % 60); };

    RandomCase result;
    result.scenario =
        std::array<const char*, 3>{"peak", "zcron", "even"}[static_cast<std::size_t>(pick(0, 2))];
    const int days = pick(1, 3);
    const int base_day = pick(0, 1) == 0 ? 30 : 1;  // 30 April: the horizon crosses a month
    const auto start_text = [&](int day, int minute, int second, int micro) {
        // day counts from 0 at the base day. Adding it as a span of time carries over the end of
        // the month: one day after 30 April is 1 May.
        const auto date = *util::make_datetime(2024, base_day == 30 ? 4 : 5, base_day) +
                          std::chrono::days(day) + std::chrono::minutes(minute) +
                          std::chrono::seconds(second) + std::chrono::microseconds(micro);
        std::string text = util::format_iso(date);
        if (micro != 0) {
            char fraction[16];
            // Padded to six digits because they are a decimal fraction: 1234 microseconds must
            // read .001234 and not .1234.
            std::snprintf(fraction, sizeof fraction, ".%06d", micro);
            text += fraction;
        }
        return text;
    };
    const auto duration = [&]() -> Json {
        // The cases mix empty, integer, floating-point, textual and negative values, so P90,
        // average and substitute come up as the basis. 1801, 3601 and 5401 s pass a slot edge by
        // one second when the run starts on an edge, which costs one slot more.
        switch (pick(0, 11)) {
            case 0:
                return "";
            case 1:
                return 60;
            case 2:
                return 300;
            case 3:
                return 600.0;
            case 4:
                return 1234.5;
            case 5:
                return 3600;
            case 6:
                return pick(1, 3) * 1800 + 1;
            case 7:
                return 90000;  // longer than a day
            case 8:
                return "450";
            case 9:
                return -5;
            case 10:
                return "nicht messbar";
            default:
                return pick(1, 2400);
        }
    };
    // Alpha and alpha, and likewise Straße and strasse, fold to the same text, so ties in the row
    // order come up.
    const std::vector<std::string> names = {"Alpha",   "alpha", "Beta",  "Straße",
                                            "strasse", "Gamma", "Delta", "Epsilon"};
    // Täglich stands three times to be drawn in three of seven cases. Two of the seven entries are
    // bound to events and keep their runs in place.
    const std::vector<std::string> triggers = {"Täglich",    "Täglich",          "Täglich",
                                               "Stündlich",  "Beim Systemstart", "Bei Anmeldung",
                                               "Wöchentlich"};
    std::vector<std::string> task_ids;
    const int windows_tasks = pick(1, 6);
    for (int t = 0; t < windows_tasks; ++t) {
        const std::string name =
            names[static_cast<std::size_t>(pick(0, static_cast<int>(names.size()) - 1))];
        // The suffix repeats after four tasks, so tasks 0 and 4 with the same name share an id and
        // their runs belong together under it. An empty id goes into task_ids as well, so rules
        // and active sets can hold an empty key.
        const std::string task_id = chance(15) ? "" : "windows:\\" + name + std::to_string(t % 4);
        task_ids.push_back(task_id);
        const std::string trigger =
            triggers[static_cast<std::size_t>(pick(0, static_cast<int>(triggers.size()) - 1))];
        Json p90 = duration();
        Json average = chance(50) ? duration() : Json("");
        const bool fractional = chance(10);
        const bool edge = chance(25);
        // One task in four starts between 00:00 and 00:12 or between 23:45 and 23:59, where shifts
        // and run ends meet midnight.
        int minute = edge ? (chance(50) ? pick(0, 12) : pick(1425, 1439)) : pick(0, 1439);
        // In 60 of 100 cases the start is rounded down to a slot edge, as from 127 to 125. The
        // other starts may lie inside a slot, where a run can touch one slot more.
        if (chance(60)) minute -= minute % 5;
        const int hourly_step = trigger == "Stündlich" ? pick(2, 8) : 0;
        for (int day = 0; day < days; ++day) {
            // Skipped days give tasks that do not run on the whole span of days, though one shift
            // must suit the days they have.
            if (chance(15)) continue;
            std::vector<int> minutes = {minute};
            if (hourly_step > 0) {
                minutes.clear();
                // The repeats begin in the first hour of the day: minute 130 with a step of 3
                // hours gives 00:10, 03:10, 06:10 and so on.
                for (int m = minute % 60; m < 1440; m += hourly_step * 60) minutes.push_back(m);
            }
            for (const int m : minutes) {
                Json row = Json::object();
                // Seconds and fractions are drawn anew for each run, so the runs of one task can
                // lie differently in their slots under the same shift.
                row["start"] = start_text(day, m, fractional ? pick(0, 59) : 0,
                                          fractional && chance(50) ? pick(1, 999999) : 0);
                row["source"] = WINDOWS_SOURCE;
                // An empty id thus appears both as an empty text and as an absent key.
                if (!task_id.empty() || chance(50)) row["task_id"] = task_id;
                row["task_name"] = name;
                row["trigger"] = trigger;
                // The index takes five forms: 0, 1, an empty text, null and no key. Null and no
                // key have to stay apart, because null is passed on while a missing key becomes an
                // empty text.
                switch (pick(0, 4)) {
                    case 0:
                        row["trigger_index"] = 0;
                        break;
                    case 1:
                        row["trigger_index"] = 1;
                        break;
                    case 2:
                        row["trigger_index"] = "";
                        break;
                    case 3:
                        row["trigger_index"] = nullptr;
                        break;
                    default:
                        break;
                }
                row["trigger_id"] = chance(50) ? "Trigger1" : "";
                row["trigger_boundary"] = "";
                row["p90_duration_seconds"] = p90;
                row["average_duration_seconds"] = average;
                result.rows.push_back(row);
            }
        }
    }
    const int zcron_jobs = pick(0, 3);
    for (int j = 0; j < zcron_jobs; ++j) {
        const std::string task_id = "zcron:" + std::to_string(j);
        task_ids.push_back(task_id);
        const int runs = pick(1, 4);
        for (int r = 0; r < runs; ++r) {
            // One run in five is placed in the first or last five minutes of a day, where the
            // reserved time from 5 minutes before to 10 minutes after the start reaches over
            // midnight.
            const int minute =
                chance(20) ? (chance(50) ? pick(0, 4) : pick(1435, 1439)) : pick(0, 1439);
            result.rows.push_back({{"start", start_text(pick(0, days - 1), minute, 0, 0)},
                                   {"source", ZCRON_SOURCE},
                                   {"task_id", task_id},
                                   {"task_name", "Job " + std::to_string(j)},
                                   {"trigger", "Täglich"},
                                   {"trigger_index", ""},
                                   {"p90_duration_seconds", duration()},
                                   {"average_duration_seconds", ""}});
        }
    }
    if (chance(30)) {
        result.rows.push_back({{"start", start_text(0, pick(0, 1439), 0, 0)},
                               {"source", "SyncBackFree"},
                               {"task_id", "syncback:profil"},
                               {"task_name", "Profil"},
                               {"p90_duration_seconds", 600}});
    }
    // This row has to drop out for its start; it also lacks the trigger and duration fields.
    if (chance(20)) {
        result.rows.push_back({{"start", "kaputt"},
                               {"source", WINDOWS_SOURCE},
                               {"task_id", "windows:\\x"},
                               {"task_name", "x"}});
    }
    // Takes away the order in which the rows were built, so a result that leans on sorted input
    // would differ between the two forms.
    std::shuffle(result.rows.begin(), result.rows.end(), random);

    for (const auto& task_id : task_ids) {
        if (!chance(45)) continue;
        Json rule = rule_with({});
        rule["priority"] = pick(1, 5);
        // 0 leaves no room to move, 7 is no multiple of the 5-minute step, and 720 goes beyond the
        // default of 120.
        rule["max_shift_minutes"] =
            std::array<int, 6>{0, 7, 720, 120, 30, 55}[static_cast<std::size_t>(pick(0, 5))];
        // The two ends are drawn independently, so the first can be later than the second, which
        // gives a window across midnight.
        if (chance(40)) {
            rule["earliest"] = clock(pick(0, 1439));
            rule["latest"] = clock(pick(0, 1439));
        }
        if (chance(30)) {
            rule["quiet_from"] = clock(pick(0, 1439));
            rule["quiet_to"] = clock(pick(0, 1439));
        }
        rule["fixed"] = chance(10);
        result.rules[task_id] = rule;
    }
    // A rule for a task that has no run counts in configured_rules even so, and both forms must
    // agree on that.
    if (chance(15)) result.rules["windows:\\unbekannt"] = rule_with({{"fixed", true}});
    if (chance(25)) {
        std::set<std::string> active;
        // Drawn task by task, so the set can end up empty or name a task without runs.
        for (const auto& task_id : task_ids) {
            if (chance(70)) active.insert(task_id);
        }
        result.active = active;
    }
    return result;
}

TEST(OptimizationPlanner, MatchesThePlainFormOnRandomInputs) {
    // The fixed seed repeats the cases from run to run, so the round number in a failure message
    // leads back to the same input.
    std::mt19937 random(20240501);
    int moved_plans = 0;
    for (int round = 0; round < 250; ++round) {
        const RandomCase c = random_case(random);
        const auto fast = build_optimization_plan(c.rows, c.scenario, c.rules, c.active);
        const auto plain =
            test_support::reference_optimization_plan(c.rows, c.scenario, c.rules, c.active);
        // The rows are compared before the summary because its totals follow from them; a failure
        // then shows the run concerned and not just a differing sum.
        ASSERT_EQ(text_of(Json(fast.rows)), text_of(Json(plain.rows))) << "round " << round;
        ASSERT_EQ(text_of(fast.summary), text_of(plain.summary)) << "round " << round;
        // The check for empty totals has to come first: a plan without usable runs has no fields
        // there, and reading a missing key of a const object is not allowed.
        if (!fast.summary["totals"].empty() && fast.summary["totals"]["moved_windows_tasks"] != 0)
            ++moved_plans;
    }
    // The inputs must exercise actual moves, not only plans that keep everything.
    EXPECT_GT(moved_plans, 40);
}

}  // namespace
}  // namespace planwarte::analysis
