// The settings editor's structured changes on a copy of a task definition:
// what each change writes, where missing elements go, and every refusal.

#include "planwarte/task_changes/task_settings_changes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/task_changes/task_xml.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::task_changes {
namespace {

using util::Json;

// Applies JSON changes to a small task definition held as text and checks the edited tree or the
// thrown error. The tests that apply changes parse this text anew, hand the root to
// apply_structured_changes, which edits the tree in place, and read the result back through the
// lookup helpers. The validators for boundaries and durations are also called directly with tables
// of accepted and refused texts. The definition has two triggers and two actions, so index 2 is
// the first past the end, and the second action is not an Exec.
const std::string TASK = R"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.4" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo><URI>\Buero\Sicherung</URI><Description>Nachts</Description></RegistrationInfo>
  <Triggers>
    <CalendarTrigger>
      <StartBoundary>2024-05-01T02:00:00</StartBoundary>
      <ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>
    </CalendarTrigger>
    <TimeTrigger>
      <Repetition><Interval>PT1H</Interval><StopAtDurationEnd>true</StopAtDurationEnd></Repetition>
      <StartBoundary>2024-05-01T08:00:00</StartBoundary>
    </TimeTrigger>
  </Triggers>
  <Settings><Priority>7</Priority></Settings>
  <Actions Context="Author">
    <Exec><Command>sicherung.exe</Command><Arguments>/voll</Arguments></Exec>
    <ComHandler><ClassId>{1234}</ClassId></ComHandler>
  </Actions>
</Task>)";

// The element names below `parent`, in order.
std::vector<std::string> child_names(pugi::xml_node parent) {
    // Text nodes are passed over, so whitespace between the elements does not affect the list.
    std::vector<std::string> names;
    for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element) names.push_back(local_name(node));
    }
    return names;
}

// Follows the path one level at a time. A missing element gives "(fehlt)" and one without text
// gives an empty string, so a test can tell a removed element from an emptied one.
std::string text_at(pugi::xml_node root, std::initializer_list<const char*> path) {
    pugi::xml_node node = root;
    for (const char* name : path) node = child(node, name);
    if (!node) return "(fehlt)";
    return element_text(node).value_or("");
}

// Counts from zero over elements alone: the type test comes first in the condition, so a text node
// does not lower index. With index 1 the first element lowers it to 0 and the second is returned.
// Past the end the loop leaves node null, and that null node is the result.
pugi::xml_node nth_child(pugi::xml_node parent, int index) {
    pugi::xml_node node = parent.first_child();
    for (; node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element && index-- == 0) return node;
    }
    return node;
}

TEST(TaskSettingsChanges, BoundariesAndDurations) {
    struct Boundary {
        const char* text;
        bool optional;
        const char* message;  // nullptr: accepted
    };
    const std::string format =
        "Triggerbeginn muss Datum und Uhrzeit einschließlich Sekunden als JJJJ-MM-TTTHH:MM:SS "
        "enthalten.";
    const std::string date = "Triggerbeginn enthält kein gültiges Datum oder keine gültige Uhrzeit.";
    // A wrong shape gives the format message; a right shape with an impossible value gives the
    // date message. Seven fraction digits pass and eight do not. 29 February passes in the leap
    // year 2024 and fails in 2023. An empty text passes only with the optional flag. The rows hold
    // c_str() pointers, so format and date must outlive the table.
    const Boundary boundaries[] = {
        {" 2024-05-01T07:30:00.1234567+02:00 ", false, nullptr},
        {"2024-02-29T23:59:59Z", false, nullptr},
        {"", true, nullptr},
        {"", false, format.c_str()},
        {"2024-05-01T07:30", false, format.c_str()},
        {"2024-05-01 07:30:00", false, format.c_str()},
        {"2024-05-01T07:30:00.12345678", false, format.c_str()},
        {"2024-02-30T07:30:00", false, date.c_str()},
        {"2023-02-29T07:30:00", false, date.c_str()},
        {"2024-05-01T24:00:00", false, date.c_str()},
        {"2024-05-01T07:30:00+24:00", false, date.c_str()},
    };
    for (const Boundary& c : boundaries) {
        SCOPED_TRACE(c.text);
        try {
            // Blanks around the text are dropped, but the fraction and the offset come back as
            // given.
            const std::string kept = validate_boundary(c.text, "Triggerbeginn", c.optional);
            EXPECT_EQ(c.message, nullptr);
            EXPECT_EQ(kept, std::string(util::trim_white_space(c.text)));
        } catch (const TaskRenameError& error) {
            // This must be an ASSERT: the next line builds a std::string from the pointer, which
            // may not be null. A failure leaves the whole test, not just this row.
            ASSERT_NE(c.message, nullptr) << error.what();
            EXPECT_EQ(error.what(), std::string(c.message));
            EXPECT_EQ(error.code(), "invalid_settings");
        }
    }

    const std::string range =
        "Wiederholungsintervall muss mindestens 60 und höchstens 2678400 Sekunden betragen.";
    const std::string invalid = "Wiederholungsintervall ist keine gültige ISO-Dauer.";
    struct Duration {
        const char* text;
        double seconds;
        const std::string* message;
    };
    // 31 days are 31 * 86400 = 2678400 seconds, exactly the upper limit and accepted; one second
    // more is refused. PT1H0M60S gives 3600 + 0 + 60 = 3660, so a seconds part of 60 is valid.
    // Weeks, years, a sign, and a P or PT with nothing after it count as invalid, not as out of
    // range.
    const Duration durations[] = {
        {"P31D", 2678400, nullptr},   {"pt5m", 300, nullptr},     {"PT1H0M60S", 3660, nullptr},
        {"P1DT1.5S", 86401.5, nullptr}, {"PT59S", 0, &range},     {"P31DT1S", 0, &range},
        {"P1W", 0, &invalid},         {"PT", 0, &invalid},        {"P", 0, &invalid},
        {"PT5M ", 0, &invalid},       {"P1Y", 0, &invalid},       {"-PT5M", 0, &invalid},
    };
    for (const Duration& c : durations) {
        SCOPED_TRACE(c.text);
        try {
            // The value is not trimmed here, as the refused "PT5M " shows, so a caller has to trim
            // first. In refused rows the 0 seconds are a filler, because the call throws before
            // the comparison.
            EXPECT_EQ(duration_seconds(c.text, "Wiederholungsintervall", 60, 2678400), c.seconds);
            EXPECT_EQ(c.message, nullptr);
        } catch (const TaskRenameError& error) {
            ASSERT_NE(c.message, nullptr) << error.what();
            EXPECT_EQ(error.what(), *c.message);
        }
    }
    // With a minimum of 0 and no upper limit passed, a duration of zero is valid.
    EXPECT_EQ(duration_seconds("PT0S", "Maximale Ausführungszeit", 0), 0);
    // Without an upper limit the message names the minimum alone, unlike the range text above.
    try {
        duration_seconds("PT30S", "Wiederholungsdauer", 60);
        // Without this line the test would pass if nothing were thrown.
        ADD_FAILURE() << "accepted";
    } catch (const TaskRenameError& error) {
        EXPECT_STREQ(error.what(), "Wiederholungsdauer muss mindestens 60 Sekunden betragen.");
    }
}

TEST(TaskSettingsChanges, AnEmptyChangeKeepsTheDefinition) {
    // Null, a list and a plain text count as no change, just like the empty object; they are not
    // refused.
    for (const Json& changes : {Json::object(), Json(), Json::array(), Json("alles")}) {
        pugi::xml_document task = parse_task_xml(TASK);
        // The whole tree is compared as text, so even an added empty element would show.
        const std::string before = canonical(task.document_element());
        apply_structured_changes(task.document_element(), changes);
        EXPECT_EQ(canonical(task.document_element()), before) << changes.dump();
    }
}

TEST(TaskSettingsChanges, ChangesWriteTheirElementsInWindowsOrder) {
    // The document owns the nodes: root and the node handles taken from it are valid only as long
    // as task exists.
    pugi::xml_document task = parse_task_xml(TASK);
    const pugi::xml_node root = task.document_element();
    // Loose types are converted: the index "0" is read as a number and 1.7 is cut to 1, so the two
    // patches reach different triggers. Durations are trimmed and put in upper case before they
    // are written, here " pt15m " as PT15M.
    apply_structured_changes(root, Json::parse(R"({
        "enabled": 0,
        "description": "",
        "triggers": [
            {"index": "0", "enabled": false, "end_boundary": "2025-01-01T00:00:00",
             "repetition_interval": " pt15m ", "repetition_duration": "pt2h"},
            {"index": 1.7, "stop_at_duration_end": false}
        ],
        "actions": [{"index": 0, "command": "  neu.exe ", "working_directory": "C:\\Daten"}],
        "settings": {"booleans": {"wake_to_run": "false", "hidden": 0},
                     "multiple_instances_policy": "Parallel",
                     "execution_time_limit": "pt0s", "priority": "4"}
    })"));

    // The top-level switch is stored under Settings, and the number 0 counts as false.
    EXPECT_EQ(text_at(root, {"Settings", "Enabled"}), "false");
    // An empty description removes the element instead of leaving it empty.
    EXPECT_EQ(text_at(root, {"RegistrationInfo", "Description"}), "(fehlt)");
    const pugi::xml_node calendar = nth_child(child(root, "Triggers"), 0);
    // Missing elements go to their place in the sequence, before the
    // trigger type's own elements.
    EXPECT_EQ(child_names(calendar), (std::vector<std::string>{"Enabled", "StartBoundary",
                                                               "EndBoundary", "Repetition",
                                                               "ScheduleByDay"}));
    EXPECT_EQ(text_at(calendar, {"Enabled"}), "false");
    EXPECT_EQ(text_at(calendar, {"Repetition", "Interval"}), "PT15M");
    EXPECT_EQ(text_at(calendar, {"Repetition", "Duration"}), "PT2H");
    // The patch sets an interval but does not name this flag, so false is written.
    EXPECT_EQ(text_at(calendar, {"Repetition", "StopAtDurationEnd"}), "false");
    // A patch that only names stop_at_duration_end has no interval: the
    // repetition goes.
    EXPECT_EQ(child_names(nth_child(child(root, "Triggers"), 1)),
              std::vector<std::string>{"StartBoundary"});

    const pugi::xml_node exec = nth_child(child(root, "Actions"), 0);
    // An action patch replaces the full set of fields. This one names no arguments, so the /voll
    // of the definition is gone; to keep arguments, a patch has to send them again.
    EXPECT_EQ(child_names(exec), (std::vector<std::string>{"Command", "WorkingDirectory"}));
    EXPECT_EQ(text_at(exec, {"Command"}), "neu.exe");
    EXPECT_EQ(text_at(exec, {"WorkingDirectory"}), "C:\\Daten");

    // "false" as text is a true value.
    EXPECT_EQ(text_at(root, {"Settings", "WakeToRun"}), "true");
    EXPECT_EQ(text_at(root, {"Settings", "Hidden"}), "false");
    EXPECT_EQ(text_at(root, {"Settings", "MultipleInstancesPolicy"}), "Parallel");
    EXPECT_EQ(text_at(root, {"Settings", "ExecutionTimeLimit"}), "PT0S");
    EXPECT_EQ(text_at(root, {"Settings", "Priority"}), "4");
    // Written in the task's own namespace, without a prefix.
    EXPECT_EQ(canonical(root).find("xmlns=\"\""), std::string::npos);
}

TEST(TaskSettingsChanges, EveryRefusalNamesItsReason) {
    // All 65 entries name index 0, yet the expected message is about the list as a whole, so its
    // length is checked before repeated indexes are.
    Json many = Json::array();
    for (int i = 0; i < 65; ++i) many.push_back({{"index", 0}});
    struct Case {
        Json changes;
        const char* message;
    };
    // A braced list of pairs with text keys becomes a JSON object, so Json::array is needed where
    // a list is meant; the third row leaves it out and passes an object. An index that is
    // repeated, negative, past the end, missing or not a number gives one shared message.
    const Case cases[] = {
        {{{"description", std::string(8193, 'x')}}, "Die Beschreibung ist zu lang."},
        {{{"triggers", many}}, "Die Triggeränderungen sind ungültig."},
        {{{"triggers", {{"index", 0}}}}, "Die Triggeränderungen sind ungültig."},
        {{{"triggers", Json::array({1})}}, "Eine Triggeränderung ist ungültig."},
        {{{"triggers", Json::array({{{"index", 0}}, {{"index", 0}}})}},
         "Ein Trigger konnte nicht eindeutig zugeordnet werden."},
        {{{"triggers", Json::array({{{"index", -1}}})}},
         "Ein Trigger konnte nicht eindeutig zugeordnet werden."},
        {{{"triggers", Json::array({{{"index", 2}}})}},
         "Ein Trigger konnte nicht eindeutig zugeordnet werden."},
        {{{"triggers", Json::array({Json::object()})}},
         "Ein Trigger konnte nicht eindeutig zugeordnet werden."},
        {{{"triggers", Json::array({{{"index", "erster"}}})}},
         "Ein Trigger konnte nicht eindeutig zugeordnet werden."},
        {{{"triggers", Json::array({{{"index", 0}, {"repetition_duration", "PT1H"}}})}},
         "Eine Wiederholungsdauer benötigt ein Wiederholungsintervall."},
        {{{"triggers", Json::array({{{"index", 0}, {"start_boundary", ""}}})}},
         "Triggerbeginn muss Datum und Uhrzeit einschließlich Sekunden als JJJJ-MM-TTTHH:MM:SS "
         "enthalten."},
        {{{"actions", Json::array({{{"index", 1}, {"command", "x.exe"}}})}},
         "Nur Programm-Aktionen sind im Standardeditor änderbar; für diese Aktion den "
         "XML-Modus verwenden."},
        {{{"actions", Json::array({{{"index", 0}, {"command", "  "}}})}},
         "Programm-Aktion oder Arbeitsordner ist leer beziehungsweise zu lang."},
        {{{"actions",
           Json::array({{{"index", 0}, {"command", "a"}, {"arguments", std::string(32768, 'x')}}})}},
         "Programm-Aktion oder Arbeitsordner ist leer beziehungsweise zu lang."},
        {{{"settings", "schnell"}}, "Die Windows-Ausführungseinstellungen sind ungültig."},
        {{{"settings", {{"booleans", {{"fliegen", true}}}}}},
         "Eine boolesche Windows-Einstellung ist unbekannt."},
        {{{"settings", {{"multiple_instances_policy", "queue"}}}},
         "Die Regel für parallele Aufgabeninstanzen ist ungültig."},
        {{{"settings", {{"priority", 11}}}},
         "Die Windows-Aufgabenpriorität muss zwischen 0 und 10 liegen."},
        {{{"settings", {{"priority", Json::array()}}}},
         "Die Windows-Aufgabenpriorität muss zwischen 0 und 10 liegen."},
        {{{"settings", {{"execution_time_limit", "lang"}}}},
         "Maximale Ausführungszeit ist keine gültige ISO-Dauer."},
    };
    for (const Case& c : cases) {
        // Some changes hold thousands of characters, so the trace shows just their first 120
        // bytes.
        SCOPED_TRACE(c.changes.dump().substr(0, 120));
        // A fresh tree for each row keeps anything written before a refusal out of the next row.
        pugi::xml_document task = parse_task_xml(TASK);
        try {
            apply_structured_changes(task.document_element(), c.changes);
            ADD_FAILURE() << "accepted";
        } catch (const TaskRenameError& error) {
            EXPECT_STREQ(error.what(), c.message);
            // Code and status are the same in all rows; the message alone tells the refusals
            // apart.
            EXPECT_EQ(error.code(), "invalid_settings");
            EXPECT_EQ(error.status(), 409);
        }
    }
}

}  // namespace
}  // namespace planwarte::task_changes
