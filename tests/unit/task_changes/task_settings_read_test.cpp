// Reading a task's settings for the page's editor through a scripted
// schtasks.exe: the payload, its defaults, the token and the errors.

#include "planwarte/task_changes/task_settings_read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/task_changes/task_xml.hpp"
#include "support/scripted_schtasks.hpp"

namespace planwarte::task_changes {
namespace {

using test_support::Fault;
using test_support::Outcome;
using test_support::ScriptedSchtasks;
using util::Json;

// Reads task settings through a fake schtasks.exe and checks the JSON that comes back. A test
// registers a definition under its full name, passes a one-row catalog, a task id and the fake to
// read_windows_task_settings, and compares the payload. The reader finds the row by id, exports
// the task by name, parses the XML and fills in defaults for what is missing. Faults set on the
// fake before the read stand for failing calls and lead to a TaskRenameError. The last test calls
// the tree helpers directly.
const std::string FULL = "\\Buero\\Bericht";

// The elements cover the different ways a value can be given: Enabled is absent, "false", "0" and
// empty among the triggers, and the switches under Settings are filled, empty, blank or hold a
// word. AllowStartOnDemand and RunOnlyIfIdle are left out, so their defaults show.
const std::string FULL_DEFINITION = R"(<Task version="1.4" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo>
    <Description>  Wochenbericht  </Description>
  </RegistrationInfo>
  <Triggers>
    <CalendarTrigger id="Montag">
      <StartBoundary>2024-05-06T08:00:00</StartBoundary>
      <EndBoundary>2025-01-01T00:00:00</EndBoundary>
      <Repetition><Interval>PT1H</Interval><Duration>PT8H</Duration><StopAtDurationEnd>true</StopAtDurationEnd></Repetition>
      <ScheduleByWeek><WeeksInterval>1</WeeksInterval></ScheduleByWeek>
    </CalendarTrigger>
    <LogonTrigger><Enabled>false</Enabled></LogonTrigger>
    <BootTrigger><Enabled>0</Enabled></BootTrigger>
    <WnfStateChangeTrigger><Enabled/></WnfStateChangeTrigger>
    <CustomTrigger/>
  </Triggers>
  <Principals>
    <Principal id="Author">
      <UserId>BUERO\anna</UserId>
      <LogonType>Password</LogonType>
      <RunLevel>HighestAvailable</RunLevel>
    </Principal>
  </Principals>
  <Settings>
    <StartWhenAvailable>true</StartWhenAvailable>
    <Hidden/>
    <WakeToRun> </WakeToRun>
    <AllowHardTerminate>nein</AllowHardTerminate>
    <MultipleInstancesPolicy>Parallel</MultipleInstancesPolicy>
    <Priority>abc</Priority>
    <Enabled>false</Enabled>
  </Settings>
  <Actions Context="Author">
    <Exec><Command>bericht.exe</Command><Arguments>/woche</Arguments><WorkingDirectory>C:\Daten</WorkingDirectory></Exec>
    <ComHandler><ClassId>{1234}</ClassId><Data>x</Data></ComHandler>
    <SendEmail><Server>mail</Server></SendEmail>
  </Actions>
</Task>)";

// Gives a catalog with a single row. Each override replaces the value under its key, or adds the
// key if the row lacks it, as "path" does in the sparse test.
Json catalog_row(const Json& overrides = Json::object()) {
    Json row = Json::parse(R"({"source": "Windows-Aufgabenplanung", "folder": "\\Buero\\",
        "name": "Bericht", "status": "Wird ausgeführt", "full_name": "\\Buero\\Bericht",
        "task_id": "windows:\\buero\\bericht"})");
    for (const auto& [key, value] : overrides.items()) {
        row[key] = value;
    }
    return Json::array({row});
}

TEST(TaskSettingsRead, ThePayloadOfARunningTaskWithPasswordLogon) {
    ScriptedSchtasks windows;
    windows.add_task(FULL, FULL_DEFINITION);
    const Json payload = read_windows_task_settings(catalog_row(), "windows:\\buero\\bericht", &windows);
    // One export is the whole traffic with Windows: a read starts no further call, even though the
    // task is running.
    EXPECT_EQ(windows.calls(), std::vector<std::string>{"export " + FULL});

    std::vector<std::string> keys;
    for (const auto& [key, value] : payload.items()) {
        keys.push_back(key);
    }
    // The keys are compared in sequence and the expected sequence is not alphabetical, so the
    // payload has to keep the order in which its keys were inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "task_id", "name", "folder", "full_name",
                                              "status", "enabled", "description", "principal",
                                              "triggers", "actions", "settings", "xml", "token"}));
    EXPECT_EQ(payload["ok"], true);
    EXPECT_EQ(payload["status"], "Wird ausgeführt");
    EXPECT_EQ(payload["folder"], "\\Buero\\");
    // This comes from Enabled under Settings, not from the status, which says the task is running.
    EXPECT_EQ(payload["enabled"], false);
    // The blanks around the description in the XML are dropped.
    EXPECT_EQ(payload["description"], "Wochenbericht");
    // The principal has no GroupId, and its key is still there with an empty text.
    EXPECT_EQ(payload["principal"], Json::parse(R"({"user_id": "BUERO\\anna", "group_id": "",
        "logon_type": "Password", "run_level": "HighestAvailable"})"));

    // This trigger has no Enabled element and therefore counts as enabled. Its id is read from the
    // attribute, and index is its place among the triggers, counted from 0.
    EXPECT_EQ(payload["triggers"][0], Json::parse(R"({"index": 0, "type": "CalendarTrigger",
        "label": "Kalender", "id": "Montag", "enabled": true,
        "start_boundary": "2024-05-06T08:00:00", "end_boundary": "2025-01-01T00:00:00",
        "repetition_interval": "PT1H", "repetition_duration": "PT8H",
        "stop_at_duration_end": true, "has_start_boundary": true})"));
    // Missing texts come back empty, and a missing StopAtDurationEnd as false. Without a
    // StartBoundary element has_start_boundary is false.
    EXPECT_EQ(payload["triggers"][1], Json::parse(R"({"index": 1, "type": "LogonTrigger",
        "label": "Bei Anmeldung", "id": "", "enabled": false, "start_boundary": "",
        "end_boundary": "", "repetition_interval": "", "repetition_duration": "",
        "stop_at_duration_end": false, "has_start_boundary": false})"));
    EXPECT_EQ(payload["triggers"][2]["enabled"], false);
    EXPECT_EQ(payload["triggers"][3]["label"], "WNF-Zustandswechsel");
    // An empty Enabled element is treated like a missing one, so the trigger is enabled.
    EXPECT_EQ(payload["triggers"][3]["enabled"], true);
    // A trigger type without a label of its own is shown by its element name.
    EXPECT_EQ(payload["triggers"][4]["label"], "CustomTrigger");

    // The raw string needs its own delimiter because the labels contain a closing bracket followed
    // by a quote, which would end a plain one. Only the Exec entry is editable. SendEmail shows
    // its element name as the label and gets no further fields, so its Server element is left to
    // the XML text.
    EXPECT_EQ(payload["actions"], Json::parse(R"json([
        {"index": 0, "type": "Exec", "editable": true, "label": "Programm starten",
         "command": "bericht.exe", "arguments": "/woche", "working_directory": "C:\\Daten"},
        {"index": 1, "type": "ComHandler", "editable": false,
         "label": "COM-Handler (nur XML-Modus)", "class_id": "{1234}", "data": "x"},
        {"index": 2, "type": "SendEmail", "editable": false, "label": "SendEmail (nur XML-Modus)"}])json"));

    const Json& booleans = payload["settings"]["booleans"];
    std::vector<std::string> switch_keys;
    for (const auto& [key, value] : booleans.items()) {
        switch_keys.push_back(key);
    }
    // The fixture sets four of these switches and the payload lists nine, so absent ones are
    // reported as well.
    EXPECT_EQ(switch_keys.size(), 9u);
    // The order does not follow the XML, where StartWhenAvailable comes first.
    EXPECT_EQ(switch_keys.front(), "allow_start_on_demand");
    EXPECT_EQ(switch_keys.back(), "allow_hard_terminate");
    // Missing: the table default; present and empty: the default too;
    // present and blank: true; "nein": false.
    EXPECT_EQ(booleans["allow_start_on_demand"], Json::parse(R"({"value": true, "present": false})"));
    EXPECT_EQ(booleans["run_only_if_idle"], Json::parse(R"({"value": false, "present": false})"));
    EXPECT_EQ(booleans["start_when_available"], Json::parse(R"({"value": true, "present": true})"));
    // The present flag separates a written element from a missing one even when both show the
    // default, as here and for run_only_if_idle.
    EXPECT_EQ(booleans["hidden"], Json::parse(R"({"value": false, "present": true})"));
    EXPECT_EQ(booleans["wake_to_run"], Json::parse(R"({"value": true, "present": true})"));
    EXPECT_EQ(booleans["allow_hard_terminate"], Json::parse(R"({"value": false, "present": true})"));
    EXPECT_EQ(payload["settings"]["multiple_instances_policy"], "Parallel");
    // The definition has no ExecutionTimeLimit, so this is the default.
    EXPECT_EQ(payload["settings"]["execution_time_limit"], "PT72H");
    // "abc" is not a number, so the default 7 is given instead of an error.
    EXPECT_EQ(payload["settings"]["priority"], 7);

    // The XML text is the canonical form; the token its SHA-256.
    const pugi::xml_document tree = parse_task_xml(windows.exported(FULL));
    // The definition already has RegistrationInfo and Settings, so the reader adds nothing and the
    // text equals that of the plain export.
    EXPECT_EQ(payload["xml"], canonical(tree.document_element()));
    EXPECT_EQ(payload["token"], token(tree.document_element()));
    // A SHA-256 has 32 bytes, which makes 64 hexadecimal digits.
    EXPECT_EQ(payload["token"].get<std::string>().size(), 64u);
}

TEST(TaskSettingsRead, TheTokenStaysForTheSameTaskAndChangesWithAnyChange) {
    ScriptedSchtasks windows;
    windows.add_task(FULL, FULL_DEFINITION);
    const std::string first =
        read_windows_task_settings(catalog_row(), "windows:\\buero\\bericht", &windows)["token"];
    const std::string second =
        read_windows_task_settings(catalog_row(), "windows:\\buero\\bericht", &windows)["token"];
    EXPECT_EQ(first, second);

    std::string spaced = FULL_DEFINITION;
    // The 9 is the length of "<Hidden/>". The blank inside the new tag is lost in parsing, but the
    // two blanks after it are text between elements, so whitespace alone is enough to change the
    // token.
    spaced.replace(spaced.find("<Hidden/>"), 9, "<Hidden />  ");
    ScriptedSchtasks changed;
    changed.add_task(FULL, spaced);
    EXPECT_NE(read_windows_task_settings(catalog_row(), "windows:\\buero\\bericht", &changed)["token"],
              first);

    // The fixed hash pins the canonical bytes themselves: an XML declaration or a line end added
    // to them would change it, and tokens handed out earlier would no longer match.
    const pugi::xml_document empty = parse_task_xml("<Task/>");
    // SHA-256 of the canonical bytes "<Task/>", as sha256sum gives it.
    EXPECT_EQ(token(empty.document_element()),
              "8670e8ac7c2418cc099c433264811a1f664eec14b041269571e783ff09587511");
}

TEST(TaskSettingsRead, SparseTasksGiveEmptyListsAndDefaults) {
    ScriptedSchtasks windows;
    windows.add_task("\\Leer", "<Task><Actions><Exec><Command>a.exe</Command></Exec></Actions></Task>");
    // The folder is empty, so path takes its place, and the empty full_name is built from folder
    // and name. The row keeps its old task_id, and the read still succeeds, so the id is matched
    // as it stands and not derived from the name.
    const Json payload = read_windows_task_settings(
        catalog_row(Json::parse(R"({"folder": "", "path": "\\", "name": "Leer", "full_name": ""})")),
        "windows:\\buero\\bericht", &windows);
    // The built name is the one used for the export, not just shown in the payload.
    EXPECT_EQ(windows.calls(), std::vector<std::string>{"export \\Leer"});
    EXPECT_EQ(payload["folder"], "\\");
    EXPECT_EQ(payload["full_name"], "\\Leer");
    EXPECT_EQ(payload["enabled"], true);
    EXPECT_EQ(payload["description"], "");
    EXPECT_EQ(payload["triggers"], Json::array());
    EXPECT_EQ(payload["principal"], Json::parse(R"({"user_id": "", "group_id": "",
        "logon_type": "", "run_level": ""})"));
    EXPECT_EQ(payload["settings"]["priority"], 7);
    EXPECT_EQ(payload["settings"]["execution_time_limit"], "PT72H");
    EXPECT_EQ(payload["settings"]["multiple_instances_policy"], "IgnoreNew");
    // RegistrationInfo and Settings were added before the text was taken.
    EXPECT_EQ(payload["xml"], "<Task><RegistrationInfo/><Settings/><Actions><Exec><Command>a.exe"
                              "</Command></Exec></Actions></Task>");
}

TEST(TaskSettingsRead, ErrorsWithTheirStatus) {
    struct Case {
        const char* label;
        Json catalog;
        std::vector<Fault> faults;
        std::string code;
        int status;
        std::string message;
    };
    // The id of this row matches, so the source alone is what makes it unknown.
    Json other = catalog_row(Json::parse(R"({"source": "Z-Cron"})"));
    // A task not in the catalog gives 404, and so does a catalog that is no list. A call that
    // times out or does not start gives 503. A call that runs but is refused, or returns XML that
    // does not parse, gives 409. The text from the failing call is appended to the message, except
    // for broken XML.
    const std::vector<Case> cases = {
        {"fremde Quelle", other, {}, "task_not_found", 404,
         "Die ausgewählte Windows-Aufgabe wurde im aktuellen Bericht nicht gefunden."},
        {"kein Katalog", Json::object(), {}, "task_not_found", 404,
         "Die ausgewählte Windows-Aufgabe wurde im aktuellen Bericht nicht gefunden."},
        {"Zeitüberschreitung", catalog_row(), {{"export", FULL, 1, Outcome::Timeout}},
         "settings_read_failed", 503,
         "Die Aufgabe konnte nicht sicher aus Windows gelesen werden. Zeitueberschreitung beim "
         "Aufruf der Windows-Aufgabenplanung."},
        {"startet nicht", catalog_row(), {{"export", FULL, 1, Outcome::LaunchError}},
         "settings_read_failed", 503,
         "Die Aufgabe konnte nicht sicher aus Windows gelesen werden. Programm nicht gefunden: "
         "schtasks.exe"},
        {"verweigert", catalog_row(), {{"export", FULL, 1, Outcome::Fail}},
         "settings_read_failed", 409,
         "Die Aufgabe konnte nicht als XML aus Windows gelesen werden. FEHLER: Zugriff "
         "verweigert."},
        {"kaputt", catalog_row(), {{"export", FULL, 1, Outcome::BrokenXml}}, "invalid_export", 409,
         "Die von Windows exportierte Aufgaben-XML ist ungültig; es wurde nichts geändert."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedSchtasks windows;
        // The task exists in each case, so an error can come only from the catalog or from the
        // fault added below.
        windows.add_task(FULL, FULL_DEFINITION);
        for (const Fault& fault : c.faults) {
            windows.add_fault(fault);
        }
        try {
            read_windows_task_settings(c.catalog, "windows:\\buero\\bericht", &windows);
            // Without this line a read that wrongly succeeds would pass unnoticed.
            ADD_FAILURE() << "gelesen";
        } catch (const TaskRenameError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(TaskSettingsRead, TreeHelpers) {
    // Without a text the second argument decides, and it is false when left out.
    EXPECT_TRUE(bool_text(std::nullopt, true));
    EXPECT_FALSE(bool_text(std::nullopt));
    // The default passed is true, so a false result must come from the word. Case and blanks
    // around it do not matter.
    for (const char* word : {"0", "no", " OFF ", "Nein", "FALSE"}) {
        EXPECT_FALSE(bool_text(std::string(word), true)) << word;
    }
    // Whatever is not one of the negative words is true, even an empty string. The empty Hidden
    // element above still reads as false, because an empty element takes the default.
    for (const char* word : {"", " ", "yes", "1", "vielleicht"}) {
        EXPECT_TRUE(bool_text(std::string(word), false)) << word;
    }

    pugi::xml_document tree = parse_task_xml("<Task><Settings><A>x</A><B>y</B></Settings></Task>");
    // The handle points into the tree, so the edits below show when the whole document is written
    // out.
    const pugi::xml_node node = child(tree.document_element(), "Settings");
    // An empty value removes A, a new name is appended, and B is overwritten where it stands; that
    // is why B comes before C in the result.
    set_optional_text(node, "A", "");
    set_optional_text(node, "C", "z");
    set_optional_text(node, "B", "w");
    // Removing an element that is not there leaves the tree as it is.
    remove_child(node, "Fehlt");
    EXPECT_EQ(canonical(tree.document_element()), "<Task><Settings><B>w</B><C>z</C></Settings></Task>");

    pugi::xml_document copy = clone(tree.document_element());
    // Changing the copy must leave the source alone, so the clone may not share nodes with it.
    set_text(child(copy.document_element(), "Settings"), "B", "anders");
    EXPECT_EQ(canonical(tree.document_element()), "<Task><Settings><B>w</B><C>z</C></Settings></Task>");
    EXPECT_NE(token(copy.document_element()), token(tree.document_element()));
    EXPECT_EQ(text(node, "B"), "w");
    // The fallback is returned when the element is missing.
    EXPECT_EQ(text(node, "Fehlt", "vorgabe"), "vorgabe");
}

}  // namespace
}  // namespace planwarte::task_changes
