// Task XML reading: namespace-blind access, registration data, action texts,
// trigger descriptions and duration texts.

#include "planwarte/windows_schedule/windows_schedule.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace planwarte::windows_schedule {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// The default namespace that task_xml puts on the root without a prefix. Other documents in these
// tests use prefixes or other namespaces, because the readers are to match local names only.
const char* const TASK_NS = "http://schemas.microsoft.com/windows/2004/02/mit/task";

// A task document the way Windows exports it, around the given body.
std::string task_xml(const std::string& body) {
    // The string is UTF-8 although its declaration says UTF-16, just like an exported file after
    // decoding, so parse_xml must not act on the declared encoding. The body goes in unescaped and
    // has to be well-formed XML itself. The std::string is needed because two character pointers
    // cannot be joined with +.
    return std::string{
               "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Task version=\"1.2\" xmlns=\""} +
           TASK_NS + "\">\n" + body + "\n</Task>\n";
}

// An empty argument still leaves a Triggers element, which is not the same document as one without
// it; the test for tasks without triggers uses both.
std::string triggers_xml(const std::string& triggers) {
    return task_xml("<Triggers>" + triggers + "</Triggers>");
}

// --- parsing and element access ---------------------------------------------

TEST(ScheduleWindowsXml, ParsesWellFormedTextAndRefusesTheRest) {
    struct Case {
        const char* name;
        std::string text;
        const char* root;  // nullptr: not readable
    };
    // Refusal covers more than broken tags: a document needs exactly one root element and no text
    // beside it, so "<Task/><Task/>" and "Vorwort<Task/>" fail although each element is complete.
    // A comment after the root is allowed, and neither a UTF-8 byte order mark nor a declaration
    // of another encoding may cause a refusal.
    const std::vector<Case> cases = {
        {"empty", "", nullptr},
        {"blanks only", "  \n\t", nullptr},
        {"plain text", "keine Aufgabe", nullptr},
        {"unclosed element", "<Task><Triggers></Task>", nullptr},
        {"invalid comment", "<Task>\n<! -- Sicherung -->\n</Task>", nullptr},
        {"bad attribute", "<Task version=1.2/>", nullptr},
        {"two root elements", "<Task/><Task/>", nullptr},
        {"text beside the root", "Vorwort<Task/>", nullptr},
        {"UTF-16 declaration on UTF-8 text", task_xml("<Actions/>"), "Task"},
        {"byte order mark kept by the decoder",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-16\"?><Task/>", "Task"},
        {"prefixed root", "<t:Task xmlns:t=\"urn:x\"><t:Actions/></t:Task>", "t:Task"},
        {"comment after the root", "<Task/>\n<!-- Ende -->\n", "Task"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskXml parsed = parse_xml(c.text);
        if (c.root == nullptr) {
            EXPECT_FALSE(parsed);
            // root() may be called after a failed parse and gives a null node; the readers accept
            // that node, so callers need not test the result first.
            EXPECT_FALSE(parsed.root());
        } else {
            ASSERT_TRUE(parsed);
            // name() is a C string, so it is compared by content, and it keeps the prefix:
            // "t:Task" and not "Task".
            EXPECT_STREQ(parsed.root().name(), c.root);
        }
    }
}

// A pugixml node is a mere handle into its document. The test takes a node from the first TaskXml,
// lets that object go out of scope and reads the node while only the copy lives, which works only
// if both share one document. A deep copy would leave the node dangling.
TEST(ScheduleWindowsXml, NodesStayValidWhileACopyOfTheDocumentLives) {
    pugi::xml_node triggers;
    TaskXml kept;
    {
        const TaskXml parsed = parse_xml(triggers_xml("<BootTrigger/>"));
        kept = parsed;
        triggers = child(parsed.root(), "Triggers");
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(local_name(triggers.first_child()), "BootTrigger");
}

// The second A is there to show that the first match wins, X sits inside E so that it is a
// grandchild of the root, and E breaks its text with a comment and an element. The default
// namespace and the prefix p are both to be ignored.
const char* const ACCESS_XML = R"(<?xml version="1.0" encoding="UTF-16"?>
<Task xmlns="urn:task" xmlns:p="urn:other">
  <A>  erster Wert  </A>
  <p:B>zwei</p:B>
  <C/>
  <D><![CDATA[ roh & direkt ]]></D>
  <E>vor<!-- Kommentar -->nach<X>innen</X>ende</E>
  <A>zweiter Wert</A>
  <F>Größe &amp; Maß</F>
</Task>)";

TEST(ScheduleWindowsXml, ChildTextReadsTheFirstChildByLocalName) {
    const TaskXml parsed = parse_xml(ACCESS_XML);
    ASSERT_TRUE(parsed);
    const pugi::xml_node root = parsed.root();
    struct Case {
        pugi::xml_node element;
        const char* name;
        const char* fallback;
        const char* expected;
    };
    // Surrounding blanks are cut, also inside CDATA. For E the result is "vornach": the comment
    // does not interrupt the text, but the element X does, and "ende" behind it is not read. The
    // fallback stands in for a child that is not there or for a null element, not for an empty
    // child like C.
    const std::vector<Case> cases = {
        {root, "A", "", "erster Wert"},
        {root, "B", "", "zwei"},
        {root, "C", "vorgabe", ""},  // present without text: no fallback
        {root, "D", "", "roh & direkt"},
        {root, "E", "", "vornach"},
        {root, "F", "", "Größe & Maß"},
        {root, "Z", "vorgabe", "vorgabe"},
        {root, "X", "vorgabe", "vorgabe"},  // grandchildren do not count
        {pugi::xml_node{}, "A", "leer", "leer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(child_text(c.element, c.name, c.fallback), c.expected);
    }
    EXPECT_EQ(local_name(child(root, "B")), "B");
    EXPECT_STREQ(child(root, "B").name(), "p:B");
    EXPECT_FALSE(child(root, "X"));
    // A null element gives a null child, so lookups can be chained without a check between them.
    EXPECT_FALSE(child(pugi::xml_node{}, "A"));
}

TEST(ScheduleWindowsXml, DescendantsIncludeTheElementItselfInDocumentOrder) {
    const TaskXml parsed = parse_xml(
        R"(<t:A xmlns:t="urn:t" n="0"><t:A n="1"><A n="2"/></t:A><B><A n="3"/><C><A n="4"/></C></B></t:A>)");
    ASSERT_TRUE(parsed);
    std::vector<std::string> order;
    // The n attributes number the A elements in document order. The start element itself counts
    // when its name matches, and the search goes on inside a match: 1 lies in 0, and 2 lies in 1.
    // Prefixed and plain names count alike.
    for (const pugi::xml_node element : descendants(parsed.root(), "A")) {
        order.push_back(element.attribute("n").value());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(descendants(child(parsed.root(), "B"), "A").size(), 2U);
    EXPECT_TRUE(descendants(parsed.root(), "D").empty());
    EXPECT_TRUE(descendants(pugi::xml_node{}, "A").empty());
}

TEST(ScheduleWindowsXml, BoolTextIsFalseOnlyForTheThreeFalseWords) {
    struct Case {
        const char* value;
        bool fallback;
        bool expected;
    };
    // Case and surrounding blanks do not matter: " False " reads as "false". Empty text gives the
    // fallback, and that is the only use of it here. Other words are true, even "nein" with a
    // false fallback, and "00" is not taken for "0".
    const std::vector<Case> cases = {
        {"", true, true},       {"", false, false},       {"false", true, false},
        {"FALSE", true, false}, {" False ", true, false}, {"0", true, false},
        {"no", true, false},    {"No", false, false},     {"true", false, true},
        {"1", false, true},     {"nein", false, true},    {"yes", false, true},
        {"00", true, true},     {"off", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(bool_text(c.value, c.fallback), c.expected);
    }
}

// --- registration and actions ---------------------------------------------------

TEST(ScheduleWindowsXml, RegistrationReadsTheFirstSectionsAnywhere) {
    struct Case {
        const char* name;
        std::string xml;
        std::map<std::string, std::string> expected;
    };
    // The owner is UserId, or GroupId when UserId has no text, as in the second case where the
    // element is present but empty. An absent Enabled gives "true", yet an empty one gives empty
    // text, so the two stay distinct.
    const std::vector<Case> cases = {
        {"default namespace",
         task_xml(R"(<RegistrationInfo><Date>2024-05-01T07:30:00</Date>
              <Author>PC\Anna</Author><Description> Nächtliche Sicherung </Description>
              <URI>\Backup\Nacht</URI></RegistrationInfo>
              <Principals><Principal id="Author"><UserId>S-1-5-18</UserId>
              <GroupId>S-1-5-32-544</GroupId></Principal></Principals>
              <Settings><Enabled>false</Enabled></Settings>)"),
         {{"date", "2024-05-01T07:30:00"},
          {"description", "Nächtliche Sicherung"},
          {"author", "PC\\Anna"},
          {"uri", "\\Backup\\Nacht"},
          {"owner", "S-1-5-18"},
          {"enabled", "false"}}},
        {"prefixes, group as owner, no settings",
         R"(<t:Task xmlns:t="urn:task"><t:RegistrationInfo><t:Author>Admin</t:Author>
              </t:RegistrationInfo><t:Principals><t:Principal><t:UserId />
              <t:GroupId>S-1-5-32-544</t:GroupId></t:Principal></t:Principals></t:Task>)",
         {{"date", ""},
          {"description", ""},
          {"author", "Admin"},
          {"uri", ""},
          {"owner", "S-1-5-32-544"},
          {"enabled", "true"}}},
        {"settings without Enabled",
         task_xml("<Settings><Priority>7</Priority></Settings>"),
         {{"date", ""},
          {"description", ""},
          {"author", ""},
          {"uri", ""},
          {"owner", ""},
          {"enabled", "true"}}},
        {"empty Enabled stays empty",
         task_xml("<Settings><Enabled/></Settings>"),
         {{"date", ""},
          {"description", ""},
          {"author", ""},
          {"uri", ""},
          {"owner", ""},
          {"enabled", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskXml parsed = parse_xml(c.xml);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(task_registration(parsed.root()), c.expected);
    }
    // A null root gives an empty map and not six empty values, so an unreadable document can be
    // told from one without details.
    EXPECT_TRUE(task_registration(pugi::xml_node{}).empty());
}

TEST(ScheduleWindowsXml, ActionsGiveOneReadableEntryPerAction) {
    struct Case {
        const char* name;
        std::string actions;
        const char* expected;
    };
    // An Exec entry joins command and arguments with a blank and adds the folder in brackets;
    // parts without text are left out together with their separator. An Exec with an empty command
    // and nothing else adds no entry at all, so no stray " | " appears. An unknown action is shown
    // by its element name alone, whatever it contains.
    const std::vector<Case> cases = {
        {"program with arguments and folder",
         R"(<Exec><Command> C:\Tools\sich.exe </Command><Arguments>/voll /leise</Arguments>
            <WorkingDirectory>C:\Tools</WorkingDirectory></Exec>)",
         R"(C:\Tools\sich.exe /voll /leise (Startordner: C:\Tools))"},
        {"program only", "<Exec><Command>cmd.exe</Command><Arguments/></Exec>", "cmd.exe"},
        {"arguments only", "<Exec><Arguments>/c dir</Arguments></Exec>", "/c dir"},
        {"empty program is left out",
         "<Exec><Command/></Exec><ComHandler><ClassId>{0F87369F-A4E5-4CFC-BD3E-73E6154572DD}"
         "</ClassId></ComHandler>",
         "COM-Handler {0F87369F-A4E5-4CFC-BD3E-73E6154572DD}"},
        {"mail", "<SendEmail><Subject>Bericht fertig</Subject><To>a@b.de</To></SendEmail>",
         "E-Mail: Bericht fertig"},
        {"message with title", "<ShowMessage><Title>Pause!</Title><Body>x</Body></ShowMessage>",
         "Pause!"},
        {"message without title", "<ShowMessage><Body>x</Body></ShowMessage>", "Meldung anzeigen"},
        {"unknown action", "<Mystery><Command>x</Command></Mystery>", "Mystery"},
        {"several joined",
         "<Exec><Command>a.exe</Command></Exec><Exec><Command>b.exe</Command></Exec>"
         "<ShowMessage/>",
         "a.exe | b.exe | Meldung anzeigen"},
        {"no action", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskXml parsed =
            parse_xml(task_xml("<Actions Context=\"Author\">" + c.actions + "</Actions>"));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(task_actions(parsed.root()), c.expected);
    }

    const TaskXml prefixed = parse_xml(
        R"(<t:Task xmlns:t="urn:task"><t:Actions><t:Exec><t:Command>x.exe</t:Command>
           </t:Exec></t:Actions></t:Task>)");
    EXPECT_EQ(task_actions(prefixed.root()), "x.exe");
    // The temporary TaskXml lives until the end of the full expression, long enough for this call;
    // a node stored from such a temporary would dangle.
    EXPECT_EQ(task_actions(parse_xml(task_xml("<Triggers/>")).root()), "");
    EXPECT_EQ(task_actions(pugi::xml_node{}), "");
}

// --- descriptions -----------------------------------------------------------------

TEST(ScheduleWindowsDescribe, FormatDurationKeepsWholeDaysHoursAndMinutes) {
    struct Case {
        microseconds duration;
        const char* expected;
    };
    using std::chrono::days;
    using std::chrono::hours;
    using std::chrono::minutes;
    // Units with the value zero are left out, and "0 Min." appears only when nothing else remains.
    // The rest below a minute is cut, not rounded: 59,999,999 microseconds, one short of a minute,
    // give "0 Min.". One day, one hour, one minute and 1.9 seconds give "1 T. 1 Std. 1 Min.". Days
    // are the largest unit, hence "3650 T.".
    const std::vector<Case> cases = {
        {microseconds{0}, "0 Min."},
        {seconds{45}, "0 Min."},
        {microseconds{59'999'999}, "0 Min."},
        {minutes{1}, "1 Min."},
        {hours{2}, "2 Std."},
        {days{1}, "1 T."},
        {days{1} + minutes{30}, "1 T. 30 Min."},
        {hours{7} + minutes{30}, "7 Std. 30 Min."},
        {days{1} + hours{1} + minutes{1} + microseconds{1'900'000}, "1 T. 1 Std. 1 Min."},
        {days{3650}, "3650 T."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_duration(c.duration), c.expected);
    }
}

// Weekdays are ordered from Monday, whatever their order in the XML. Days of the month keep their
// order and spelling, so 15, 1 and 031 stay as written, while "Last" moves to the end in words of
// its own. Weekdays of the last week are written in full, and in addition to the short names when
// a numbered week stands beside it: weeks 1 and Last with Tuesday and Saturday give "Di, Sa und am
// letzten Dienstag und Samstag".
TEST(ScheduleWindowsDescribe, DescribesEachTriggerKind) {
    // The label is compared with kinds and the text with schedule. Each case holds a single
    // trigger, so no separator between triggers gets in the way of the wording.
    struct Case {
        const char* name;
        std::string trigger;
        const char* label;
        const char* text;
    };
    // The text has up to three parts joined with "; ": calendar pattern, start and repetition. A
    // start or repetition that cannot be read drops out, and when no part remains the label takes
    // its place, as with "morgen früh" and "15 Minuten". A day or week interval that is no whole
    // number reads as 1, so "1.5" gives "wöchentlich".
    const std::vector<Case> cases = {
        {"weekly with repetition",
         R"(<CalendarTrigger><StartBoundary>2024-05-06T07:30:00</StartBoundary>
            <Repetition><Interval>PT15M</Interval><Duration>PT12H</Duration></Repetition>
            <ScheduleByWeek><DaysOfWeek><Wednesday/><Monday/></DaysOfWeek>
            <WeeksInterval>1</WeeksInterval></ScheduleByWeek></CalendarTrigger>)",
         "Kalender",
         "wöchentlich (Mo, Mi); ab 06.05.2024 07:30; Wiederholung alle 15 Min. für 12 Std."},
        {"daily",
         R"(<CalendarTrigger><StartBoundary>2024-05-01T06:00:00</StartBoundary>
            <ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger>)",
         "Kalender", "täglich; ab 01.05.2024 06:00"},
        {"every third day, seconds not shown",
         R"(<CalendarTrigger><StartBoundary>2024-12-31T23:05:59</StartBoundary>
            <ScheduleByDay><DaysInterval>3</DaysInterval></ScheduleByDay></CalendarTrigger>)",
         "Kalender", "alle 3 Tage; ab 31.12.2024 23:05"},
        {"daily without interval element", "<CalendarTrigger><ScheduleByDay/></CalendarTrigger>",
         "Kalender", "täglich"},
        {"every second week without weekdays",
         R"(<CalendarTrigger><StartBoundary>2024-05-01T06:00:00</StartBoundary>
            <ScheduleByWeek><WeeksInterval>2</WeeksInterval></ScheduleByWeek></CalendarTrigger>)",
         "Kalender", "alle 2 Wochen; ab 01.05.2024 06:00"},
        {"monthly days as written, then Last",
         R"(<CalendarTrigger><StartBoundary>2024-05-01T06:00:00</StartBoundary>
            <ScheduleByMonth><DaysOfMonth><Day>15</Day><Day>1</Day><Day>Last</Day>
            <Day>031</Day></DaysOfMonth><Months><May/></Months>
            <RunOnLastDayOfMonth>true</RunOnLastDayOfMonth></ScheduleByMonth></CalendarTrigger>)",
         "Kalender", "monatlich am 15, 1, 031 und am letzten Tag; ab 01.05.2024 06:00"},
        {"monthly on the last day only",
         R"(<CalendarTrigger><StartBoundary>2024-05-01T06:00:00</StartBoundary>
            <ScheduleByMonth><DaysOfMonth><Day>Last</Day></DaysOfMonth>
            <Months><January/></Months></ScheduleByMonth></CalendarTrigger>)",
         "Kalender", "monatlich am letzten Tag; ab 01.05.2024 06:00"},
        {"last-day flag alone is not described",
         R"(<CalendarTrigger><ScheduleByMonth><DaysOfMonth><Day>5</Day></DaysOfMonth>
            <RunOnLastDayOfMonth>true</RunOnLastDayOfMonth></ScheduleByMonth></CalendarTrigger>)",
         "Kalender", "monatlich am 5"},
        {"monthly on weekdays",
         R"(<CalendarTrigger><StartBoundary>2024-05-01T06:00:00</StartBoundary>
            <ScheduleByMonthDayOfWeek><Weeks><Week>2</Week></Weeks>
            <DaysOfWeek><Sunday/><Friday/><Monday/></DaysOfWeek></ScheduleByMonthDayOfWeek>
            </CalendarTrigger>)",
         "Kalender", "monatlich Mo, Fr, So; ab 01.05.2024 06:00"},
        {"monthly on the last Friday",
         R"(<CalendarTrigger><StartBoundary>2024-05-01T06:00:00</StartBoundary>
            <ScheduleByMonthDayOfWeek><Weeks><Week>Last</Week></Weeks>
            <DaysOfWeek><Friday/></DaysOfWeek></ScheduleByMonthDayOfWeek></CalendarTrigger>)",
         "Kalender", "monatlich am letzten Freitag; ab 01.05.2024 06:00"},
        {"monthly on the last of three weekdays",
         R"(<CalendarTrigger><ScheduleByMonthDayOfWeek><Weeks><Week>Last</Week></Weeks>
            <DaysOfWeek><Sunday/><Wednesday/><Monday/></DaysOfWeek></ScheduleByMonthDayOfWeek>
            </CalendarTrigger>)",
         "Kalender", "monatlich am letzten Montag, Mittwoch und Sonntag"},
        {"monthly in the first and the last week",
         R"(<CalendarTrigger><ScheduleByMonthDayOfWeek><Weeks><Week>1</Week><Week>Last</Week>
            </Weeks><DaysOfWeek><Saturday/><Tuesday/></DaysOfWeek></ScheduleByMonthDayOfWeek>
            </CalendarTrigger>)",
         "Kalender", "monatlich Di, Sa und am letzten Dienstag und Samstag"},
        {"LastWeek element is not described",
         R"(<CalendarTrigger><ScheduleByMonthDayOfWeek><Weeks><LastWeek/></Weeks>
            <DaysOfWeek><Friday/></DaysOfWeek></ScheduleByMonthDayOfWeek></CalendarTrigger>)",
         "Kalender", "monatlich Fr"},
        {"day schedule wins over week schedule",
         R"(<CalendarTrigger><ScheduleByWeek><DaysOfWeek><Monday/></DaysOfWeek></ScheduleByWeek>
            <ScheduleByDay><DaysInterval>2</DaysInterval></ScheduleByDay></CalendarTrigger>)",
         "Kalender", "alle 2 Tage"},
        {"non-integer day interval reads as 1",
         R"(<CalendarTrigger><ScheduleByDay><DaysInterval>zwei</DaysInterval></ScheduleByDay>
            </CalendarTrigger>)",
         "Kalender", "täglich"},
        {"non-integer week interval reads as 1",
         R"(<CalendarTrigger><ScheduleByWeek><WeeksInterval>1.5</WeeksInterval>
            <DaysOfWeek><Saturday/></DaysOfWeek></ScheduleByWeek></CalendarTrigger>)",
         "Kalender", "wöchentlich (Sa)"},
        {"30-second interval shows 0 minutes",
         R"(<TimeTrigger><StartBoundary>2024-05-01T08:00:00</StartBoundary>
            <Repetition><Interval>PT30S</Interval></Repetition></TimeTrigger>)",
         "Einmalig", "ab 01.05.2024 08:00; Wiederholung alle 0 Min."},
        {"interval with a duration of days",
         R"(<TimeTrigger><StartBoundary>2024-05-01T08:00:00</StartBoundary>
            <Repetition><Interval>PT90M</Interval><Duration>P1DT30M</Duration></Repetition>
            </TimeTrigger>)",
         "Einmalig", "ab 01.05.2024 08:00; Wiederholung alle 90 Min. für 1 T. 30 Min."},
        {"zero duration is no duration",
         R"(<TimeTrigger><Repetition><Interval>PT1H</Interval><Duration>P0D</Duration>
            </Repetition></TimeTrigger>)",
         "Einmalig", "Wiederholung alle 60 Min."},
        {"unreadable interval and boundary",
         R"(<TimeTrigger><StartBoundary>morgen früh</StartBoundary>
            <Repetition><Interval>15 Minuten</Interval></Repetition></TimeTrigger>)",
         "Einmalig", "Einmalig"},
        {"zero interval",
         "<TimeTrigger><Repetition><Interval>PT0M</Interval></Repetition></TimeTrigger>",
         "Einmalig", "Einmalig"},
        {"boot trigger with boundary and repetition",
         R"(<BootTrigger><StartBoundary>2019-12-25T21:29:00</StartBoundary>
            <Repetition><Interval>PT12H</Interval></Repetition></BootTrigger>)",
         "Beim Systemstart", "ab 25.12.2019 21:29; Wiederholung alle 720 Min."},
        {"logon", "<LogonTrigger><Enabled>false</Enabled></LogonTrigger>", "Bei Anmeldung",
         "Bei Anmeldung"},
        {"event", "<EventTrigger><Subscription>x</Subscription></EventTrigger>", "Bei Ereignis",
         "Bei Ereignis"},
        {"idle", "<IdleTrigger/>", "Bei Leerlauf", "Bei Leerlauf"},
        {"registration", "<RegistrationTrigger/>", "Bei Registrierung", "Bei Registrierung"},
        {"session", "<SessionStateChangeTrigger/>", "Bei Sitzungswechsel", "Bei Sitzungswechsel"},
        {"unknown kind keeps its name",
         R"(<DailyTrigger><StartBoundary>2024-01-01T20:00:00</StartBoundary>
            <DaysInterval>1</DaysInterval></DailyTrigger>)",
         "DailyTrigger", "ab 01.01.2024 20:00"},
        {"schedule elements only count in calendar triggers",
         "<TimeTrigger><ScheduleByDay/></TimeTrigger>", "Einmalig", "Einmalig"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskXml parsed = parse_xml(triggers_xml(c.trigger));
        ASSERT_TRUE(parsed);
        const TriggerDescription description = describe_triggers(parsed.root());
        EXPECT_EQ(description.kinds, c.label);
        // The repetition interval is shown in whole minutes, its duration in days, hours and
        // minutes: PT90M with P1DT30M gives "alle 90 Min. für 1 T. 30 Min.", and PT12H gives "alle
        // 720 Min.". PT30S still counts as a repetition and shows 0 minutes, whereas PT0M counts
        // as none. A start loses its seconds without rounding, so 23:05:59 shows as 23:05.
        EXPECT_EQ(description.schedule, c.text);
    }
}

// The two texts need not have the same number of entries: kinds names each label once, in order of
// first appearance, while schedule has one entry per trigger. Four triggers give three kinds and
// four entries here. A trigger with Enabled set to false is described like the others.
TEST(ScheduleWindowsDescribe, JoinsTriggersAndListsEachKindOnce) {
    const TaskXml parsed = parse_xml(triggers_xml(
        R"(<LogonTrigger/>
           <CalendarTrigger><StartBoundary>2024-05-01T06:00:00</StartBoundary>
             <ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger>
           <LogonTrigger><Enabled>false</Enabled></LogonTrigger>
           <TimeTrigger><StartBoundary>2024-06-01T12:00:00</StartBoundary></TimeTrigger>)"));
    ASSERT_TRUE(parsed);
    const TriggerDescription description = describe_triggers(parsed.root());
    EXPECT_EQ(description.kinds, "Bei Anmeldung, Kalender, Einmalig");
    EXPECT_EQ(description.schedule,
              "Bei Anmeldung | täglich; ab 01.05.2024 06:00 | Bei Anmeldung | ab 01.06.2024 12:00");
}

TEST(ScheduleWindowsDescribe, TaskWithoutTriggersStartsOnlyOnDemand) {
    // A task with no Triggers element and one with an empty element must read the same.
    const std::vector<std::string> documents = {
        task_xml("<Actions><Exec><Command>x.exe</Command></Exec></Actions>"),
        triggers_xml(""),
    };
    for (const auto& xml : documents) {
        const TaskXml parsed = parse_xml(xml);
        ASSERT_TRUE(parsed);
        const TriggerDescription description = describe_triggers(parsed.root());
        EXPECT_EQ(description.kinds, "Kein eigener Trigger");
        EXPECT_EQ(description.schedule,
                  "Start nur auf Anforderung durch Windows, einen Dienst oder eine Anwendung");
    }
}

TEST(ScheduleWindowsDescribe, UnreadableXmlGivesNoDataAndNoFailure) {
    for (const char* text : {"", "<Task><Triggers><TimeTrigger>", "<Task>&</Task><x"}) {
        SCOPED_TRACE(text);
        const TaskXml parsed = parse_xml(text);
        ASSERT_FALSE(parsed);
        // From here on each reader is given the null root of the failed parse and has to answer
        // with its empty result.
        EXPECT_TRUE(task_registration(parsed.root()).empty());
        EXPECT_EQ(task_actions(parsed.root()), "");
        EXPECT_TRUE(trigger_elements(parsed.root()).empty());
        const TriggerDescription description = describe_triggers(parsed.root());
        // The wording equals that of a readable task without triggers, so the description alone
        // cannot tell the two apart; a caller who needs the difference has to test the TaskXml.
        EXPECT_EQ(description.kinds, "Kein eigener Trigger");
        EXPECT_EQ(description.schedule,
                  "Start nur auf Anforderung durch Windows, einen Dienst oder eine Anwendung");
    }
}

}  // namespace
}  // namespace planwarte::windows_schedule
