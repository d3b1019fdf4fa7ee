// Checking a start-time proposal before it is written into Windows: every
// refusal with its code, the shifted boundary, and that nothing but one
// export is asked of schtasks.exe.

#include "planwarte/task_changes/task_proposal.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "planwarte/task_changes/task_rename_error.hpp"
#include "support/scripted_schtasks.hpp"
#include "support/test_support.hpp"

namespace planwarte::task_changes {
namespace {

using test_support::ScriptedSchtasks;
using util::Json;

// The catalog row, the plan row and the scripted schtasks.exe have to mean the same task. The id
// is "windows:" followed by the lower-cased full name; schtasks.exe is asked with the full name in
// its original spelling.
const std::string FULL = "\\Buero\\Sicherung";
const std::string TASK_ID = "windows:\\buero\\sicherung";

// The boot trigger comes first on purpose. It has no start boundary and takes index 0, so the
// calendar trigger that the proposals move has index 1. Removing or reordering triggers here
// breaks the index in plan_row and Request.
std::string definition(const std::string& boundary, const std::string& enabled = "true") {
    return R"(<Task version="1.4" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <Triggers>
    <BootTrigger><Enabled>true</Enabled></BootTrigger>
    <CalendarTrigger>
      <StartBoundary>)" +
           boundary + R"(</StartBoundary>
      <Enabled>)" + enabled + R"(</Enabled>
      <ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>
    </CalendarTrigger>
  </Triggers>
  <Actions Context="Author"><Exec><Command>sicherung.exe</Command></Exec></Actions>
</Task>)";
}

// The enabled state is a Json value because a catalog may carry it as text or as a boolean, and
// the refusals below try both.
Json catalog(const Json& enabled = "Ja") {
    Json row = {{"source", "Windows-Aufgabenplanung"}, {"folder", "\\Buero\\"},
                {"name", "Sicherung"},                 {"full_name", FULL},
                {"task_id", TASK_ID},                  {"status", "Bereit"},
                {"enabled", enabled}};
    return Json::array({row});
}

// trigger_boundary stays at 02:00 whatever start times are passed in. It is what the check
// compares with the exported XML, so tests can vary the two start times without making the
// proposal stale.
Json plan_row(const std::string& original, const std::string& proposed) {
    return {{"task_id", TASK_ID},
            {"original_start", original},
            {"proposed_start", proposed},
            {"trigger_index", 1},
            {"source", "Windows-Aufgabenplanung"},
            {"status", "Verschoben"},
            {"zcron_conflict_after", "Nein"},
            {"trigger_boundary", "2024-05-01T02:00:00"}};
}

// The defaults fit plan_row and definition as the tests call them and describe a shift of 15
// minutes that passes. A test changes the one field it is about.
struct Request {
    std::string original = "2024-05-01T02:00:00";
    std::string proposed = "2024-05-01T02:15:00";
    Json trigger_index = 1;
    std::string confirmation;  // the right one when empty
};

// An empty confirmation is replaced by the one that matches the request. A case that changes the
// times is therefore refused for the times and not for a confirmation that no longer fits.
CheckedProposal check(const std::vector<Json>& rows, const Request& request,
                      ScriptedSchtasks& windows, const Json& task_catalog = catalog()) {
    const std::string confirmation =
        request.confirmation.empty()
            ? proposal_confirmation(TASK_ID, request.original, request.proposed)
            : request.confirmation;
    return check_optimization_proposal(task_catalog, rows, TASK_ID, request.original,
                                       request.proposed, request.trigger_index, confirmation,
                                       &windows);
}

TEST(OptimizationProposal, APassingProposalShiftsItsTriggersBoundary) {
    ScriptedSchtasks windows;
    windows.add_task(FULL, definition("2024-05-01T02:00:00"));
    const CheckedProposal checked =
        check({plan_row("2024-05-01T02:00:00", "2024-05-01T02:15:00")}, Request{}, windows);
    EXPECT_EQ(checked.full_name, FULL);
    EXPECT_EQ(checked.trigger_index, 1);
    EXPECT_EQ(checked.shift_minutes, 15);
    EXPECT_EQ(checked.old_boundary, "2024-05-01T02:00:00");
    EXPECT_EQ(checked.new_boundary, "2024-05-01T02:15:00");
    // The token's value is left open here; what is fixed is its length of 64 characters.
    EXPECT_EQ(checked.token.size(), 64u);
    // Reading is all a check does.
    EXPECT_EQ(windows.calls(), std::vector<std::string>{"export " + FULL});
    // The confirmation is put together as plain text: "a" and "b" are no dates and still go
    // through.
    EXPECT_EQ(proposal_confirmation(TASK_ID, "a", "b"), TASK_ID + " | a => b");
}

// The checks run in a fixed order, and some cases break two things at once to show which one
// answers first.
TEST(OptimizationProposal, EveryRefusalHasItsCodeAndChangesNothing) {
    const std::string at_two = "2024-05-01T02:00:00";
    struct Case {
        const char* name;
        // The setup may change the plan rows, the request, the catalog and the task's XML before
        // the check sees them. The lambdas name just the parameters they touch.
        std::function<void(std::vector<Json>&, Request&, Json&, std::string&)> setup;
        const char* code;
        int status;
    };
    // Index 0 is a valid number, but the plan row says 1, so no row fits and the proposal counts
    // as stale. "erster" cannot be read as a number and is refused as invalid instead.
    const Case cases[] = {
        {"unknown task",
         [](auto& rows, auto&, auto& tasks, auto&) {
             // With the plan emptied too, the answer must still be task_not_found, which puts the
             // search for the task before the search for the row.
             tasks[0]["task_id"] = "windows:\\anders";
             rows.clear();
         },
         "task_not_found", 404},
        {"task of another source",
         [](auto&, auto&, auto& tasks, auto&) { tasks[0]["source"] = "Z-Cron"; }, "task_not_found",
         404},
        // The task's state is checked before the plan is even looked at.
        {"task disabled as text", [](auto& rows, auto&, auto& tasks,
                                     auto&) { tasks[0]["enabled"] = " NEIN "; rows.clear(); },
         "task_inactive", 409},
        {"task disabled as boolean",
         [](auto&, auto&, auto& tasks, auto&) { tasks[0]["enabled"] = false; }, "task_inactive",
         409},
        {"trigger index no number",
         [](auto&, auto& request, auto&, auto&) { request.trigger_index = "erster"; },
         "invalid_proposal", 409},
        {"trigger index of another trigger",
         [](auto&, auto& request, auto&, auto&) { request.trigger_index = 0; }, "stale_proposal",
         409},
        {"no such row in the plan",
         [](auto&, auto& request, auto&, auto&) {
             // A shift of 20 minutes would be allowed in itself, and check() builds the matching
             // confirmation. What remains as a reason is that the plan has no row with this start.
             request.proposed = "2024-05-01T02:20:00";
         },
         "stale_proposal", 409},
        {"row not shifted",
         [](auto& rows, auto&, auto&, auto&) { rows[0]["status"] = "Unverändert"; },
         "invalid_proposal", 409},
        {"row of a rule breach",
         [](auto& rows, auto&, auto&, auto&) {
             // The status has to be "Verschoben" for a row to be applied; this text and
             // "Unverändert" are both refused.
             rows[0]["status"] = "Regelverstoß – nicht verschiebbar";
         },
         "invalid_proposal", 409},
        {"row still in a Z-Cron window",
         [](auto& rows, auto&, auto&, auto&) { rows[0]["zcron_conflict_after"] = "Ja"; },
         "zcron_conflict", 409},
        {"wrong confirmation",
         [](auto&, auto& request, auto&, auto&) {
             // Just the arrow differs, "->" in place of "=>", which shows that the confirmation is
             // compared as exact text.
             request.confirmation = TASK_ID + " | 2024-05-01T02:00:00 -> 2024-05-01T02:15:00";
         },
         "confirmation_required", 409},
        {"trigger edited in Windows since the scan",
         [](auto&, auto&, auto&, auto& xml) { xml = definition("2024-05-01T03:00:00"); },
         "stale_proposal", 409},
        {"trigger disabled in Windows",
         [](auto&, auto&, auto&, auto& xml) { xml = definition("2024-05-01T02:00:00", "false"); },
         "trigger_inactive", 409},
        {"plan row without boundary",
         [](auto& rows, auto&, auto&, auto&) { rows[0]["trigger_boundary"] = ""; },
         "stale_proposal", 409},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything is built anew for a case, so what one setup changes cannot reach the next.
        std::vector<Json> rows{plan_row(at_two, "2024-05-01T02:15:00")};
        Request request;
        Json tasks = catalog();
        std::string xml = definition(at_two);
        c.setup(rows, request, tasks, xml);
        ScriptedSchtasks windows;
        // This has to follow the setup, which may have replaced the XML that Windows will export.
        windows.add_task(FULL, xml);
        try {
            check(rows, request, windows, tasks);
            ADD_FAILURE() << "accepted";
        } catch (const TaskRenameError& error) {
            EXPECT_EQ(error.code(), c.code) << error.what();
            EXPECT_EQ(error.status(), c.status);
        }
        // rfind with position 0 tests for a prefix. A refusal before the export leaves the list
        // empty, and that is fine too.
        for (const std::string& call : windows.calls()) {
            EXPECT_EQ(call.rfind("export ", 0), 0u) << call;
        }
    }
}

TEST(OptimizationProposal, ShiftsMustStayOnTheDayAndOnTheFiveMinuteGrid) {
    struct Case {
        std::string original, proposed;
        // Zero can serve as the mark for a refusal because a proposal that moves nothing is itself
        // refused.
        long long shift;  // 0: refused
    };
    // Later or earlier are both possible. 720 minutes still pass, 725 do not. From 23:55 to 00:10
    // is 15 minutes and on the grid, yet it is refused for the new date. 02:05:29 is 5.48 minutes
    // and rounds to 5, while 02:04:30 rounds to 4 and misses the grid.
    const Case cases[] = {
        {"2024-05-01T02:00:00", "2024-05-01T02:15:00", 15},
        {"2024-05-01T02:00:00", "2024-05-01T01:30:00", -30},
        {"2024-05-01T00:00:00", "2024-05-01T12:00:00", 720},
        {"2024-05-01T02:00:00", "2024-05-01T02:03:00", 0},
        {"2024-05-01T02:00:00", "2024-05-01T02:00:00", 0},
        {"2024-05-01T00:00:00", "2024-05-01T12:05:00", 0},
        {"2024-05-01T23:55:00", "2024-05-02T00:10:00", 0},  // changes the day
        // Half minutes round to the even neighbour: 4.5 is 4, 5.5 is 6.
        {"2024-05-01T02:00:00", "2024-05-01T02:04:30", 0},
        {"2024-05-01T02:00:00", "2024-05-01T02:05:29", 5},
        {"2024-05-01T02:00:00+02:00", "2024-05-01T02:10:00+02:00", 10},
        // Offsets name instants: 02:00+02:00 is 00:00Z.
        {"2024-05-01T02:00:00+02:00", "2024-05-01T00:05:00Z", 5},
        // One with and one without offset cannot be subtracted.
        {"2024-05-01T02:00:00+02:00", "2024-05-01T02:10:00", 0},
        {"kein Datum", "2024-05-01T02:10:00", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.original + " => " + c.proposed);
        ScriptedSchtasks windows;
        windows.add_task(FULL, definition("2024-05-01T02:00:00"));
        // The row repeats the case's times, so the lookup in the plan succeeds and the shift
        // itself decides.
        Json row = plan_row(c.original, c.proposed);
        Request request;
        request.original = c.original;
        request.proposed = c.proposed;
        try {
            const CheckedProposal checked = check({row}, request, windows);
            EXPECT_EQ(checked.shift_minutes, c.shift);
        } catch (const TaskRenameError& error) {
            // Landing here with a shift other than 0 means that a good proposal was refused; the
            // text says why.
            EXPECT_EQ(c.shift, 0) << error.what();
            EXPECT_EQ(error.code(), "invalid_proposal");
            // The start times alone decide this, so schtasks.exe must not have been asked for
            // anything yet.
            EXPECT_TRUE(windows.calls().empty());
        }
    }
}

// Text may carry blanks and a plus sign, and 1.9 is cut to 1 rather than rounded to 2. The plan
// row holds 1, so an index read as anything else would find no row and end in an exception.
TEST(OptimizationProposal, TriggerIndexReadsTextsAndCutsFractions) {
    for (const Json& index : {Json("1"), Json(" +1 "), Json(1.9), Json(1)}) {
        SCOPED_TRACE(index.dump());
        ScriptedSchtasks windows;
        windows.add_task(FULL, definition("2024-05-01T02:00:00"));
        Request request;
        request.trigger_index = index;
        EXPECT_EQ(check({plan_row(request.original, request.proposed)}, request, windows)
                      .trigger_index,
                  1);
    }
}

// The offset comes back as it was written: "Z" stays "Z" and "+00:00" stays "+00:00". Fractions of
// a second and outer blanks are lost. Unlike a proposal's start, a boundary may cross midnight:
// 23:50 plus 15 minutes is 00:05 on the next day.
TEST(OptimizationProposal, ShiftedBoundariesKeepTheirForm) {
    struct Case {
        const char* boundary;
        long long minutes;
        const char* shifted;
    };
    const Case cases[] = {
        {"2024-05-01T07:30:00Z", 15, "2024-05-01T07:45:00Z"},
        {"2024-05-01T07:30:00.5", 15, "2024-05-01T07:45:00"},
        {"2024-05-01T07:30:00+02:00", 15, "2024-05-01T07:45:00+02:00"},
        {"2024-05-01T07:30:00-04:30", -45, "2024-05-01T06:45:00-04:30"},
        {"2024-05-01T07:30:00+00:00", 15, "2024-05-01T07:45:00+00:00"},
        {" 2024-05-01T23:50:00 ", 15, "2024-05-02T00:05:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shift_boundary(c.boundary, c.minutes), c.shifted) << c.boundary;
    }
    // A boundary that is no date raises an error, so it cannot be written back unchanged as if it
    // had been shifted.
    EXPECT_THROW(shift_boundary("morgen früh", 5), TaskRenameError);
}

TEST(OptimizationProposal, ApplyingItMovesTheTriggerInWindows) {
    ScriptedSchtasks windows;
    windows.add_task(FULL, definition("2024-05-01T02:00:00"));
    test_support::TempDir data;
    Request request;
    const Json result = apply_optimization_proposal(
        catalog(), {plan_row(request.original, request.proposed)}, TASK_ID, request.original,
        request.proposed, 1, proposal_confirmation(TASK_ID, request.original, request.proposed),
        data.path(), &windows);
    EXPECT_EQ(result["message"],
              "Der ausgewählte Windows-Trigger wurde nach UAC-Bestätigung geändert, gesichert und "
              "abschließend geprüft.");
    EXPECT_EQ(result["old_boundary"], "2024-05-01T02:00:00");
    EXPECT_EQ(result["new_boundary"], "2024-05-01T02:15:00");
    EXPECT_EQ(result["shift_minutes"], 15);
    // Index 1 is the calendar trigger; the boot trigger before it has no boundary to move.
    EXPECT_EQ(result["triggers"][1]["start_boundary"], "2024-05-01T02:15:00");
    // The exported bytes have to be decoded before they can be searched as text.
    EXPECT_NE(decode_output(windows.exported(FULL)).find("2024-05-01T02:15:00"),
              std::string::npos);
    // The same proposal a second time belongs to a trigger that has moved.
    try {
        // The arguments are the same as before, but Windows now holds 02:15 while the plan row
        // still names 02:00 as the trigger's boundary. That comparison is what stops a shift from
        // being added twice.
        apply_optimization_proposal(
            catalog(), {plan_row(request.original, request.proposed)}, TASK_ID, request.original,
            request.proposed, 1, proposal_confirmation(TASK_ID, request.original, request.proposed),
            data.path(), &windows);
        ADD_FAILURE() << "applied twice";
    } catch (const TaskRenameError& error) {
        EXPECT_EQ(error.code(), "stale_proposal");
    }
}

}  // namespace
}  // namespace planwarte::task_changes
