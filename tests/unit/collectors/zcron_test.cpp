/*
 * Checks the Z-Cron collector bottom up: first the job-file parser, the schedule calculation and
 * the log-line patterns on plain strings, then the whole collector on files written to a temporary
 * folder. Most tests are tables of cases run in a loop, with a trace label that names the failing
 * row. Job texts are built by small helpers and go through the real INI parser, so the schedule
 * tests depend on the dialect as well. The current time is passed in as a fixed date, while log
 * files get a modification time relative to the real clock, because that time decides the order in
 * which they are read.
 */
#include "planwarte/collectors/zcron.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "planwarte/collectors/zcron_ini.hpp"
#include "planwarte/collectors/zcron_log.hpp"
#include "planwarte/platform/platform.hpp"
#include "support/test_support.hpp"

namespace planwarte::collectors {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text_file;

// Dereferences the result without a check, so pass only dates and times that exist. Impossible
// dates such as 31.02. are tested as text instead.
LocalDateTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return *util::make_datetime(year, month, day, hour, minute, second);
}

// A TimeOfDay text of 288 slots with "Y" at the given positions.
std::string slots(std::initializer_list<int> positions) {
    // A slot is five minutes, so position p stands for minute p * 5: 96 is 480 minutes or 08:00,
    // and 150 is 750 minutes or 12:30.
    std::string text(288, 'N');
    for (const int position : positions) {
        // Positions past the day make the text longer instead of writing out of range.
        // slots({288}) has 289 characters, which lets tests feed the collector a slot for 24:00.
        if (position >= static_cast<int>(text.size())) text.resize(position + 1, 'N');
        text[position] = 'Y';
    }
    return text;
}

// A DayOfMonth text of 31 days with "Y" at the given positions.
std::string month_days(std::initializer_list<int> positions) {
    // Positions count from zero, so 30 means the 31st. Unlike slots(), this text does not grow,
    // and positions must stay within 0 to 30.
    std::string text(31, 'N');
    for (const int position : positions) text[position] = 'Y';
    return text;
}

// One job section, keys in the given order.
std::string section(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& keys) {
    // Values are written as given, without escaping, so they must not contain line breaks. The
    // CRLF endings make each test built on this helper cover that line format too.
    std::string text = "[" + name + "]\r\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
    return text;
}

// Takes the keys through the real parser rather than filling a section by hand. An empty key list
// still yields a section, because the header alone creates one; the tests for missing keys rely on
// that. The section is returned by value and so outlives the local list.
ZcronIniSection job_of(const std::vector<std::pair<std::string, std::string>>& keys) {
    const auto sections = parse_zcron_ini(section("1", keys));
    return sections.at(0);
}

// Uses the real clock, not the fixed 2024 dates in the log lines. Only the order between files
// matters: a larger minutes_ago makes a file older, and it is read earlier.
void set_age(const fs::path& file, int minutes_ago) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
}

// ---------------------------------------------------------------- INI dialect

TEST(ZcronIni, ReadsTheDialect) {
    struct Case {
        const char* label;
        std::string text;
        std::string section;
        std::string key;
        // No value means that the section must exist but must not hold the key. This differs from
        // an empty string, which expects the key with an empty value.
        std::optional<std::string> expected;
    };
    // Only keys are trimmed; values and section names keep their blanks. A semicolon starts no
    // comment, so ";k" is an ordinary key. The two rows with a repeated section look for one key
    // from each part of [A], to show that both parts end up in the same section.
    const Case cases[] = {
        {"CRLF", "[A]\r\nk=v\r\n", "A", "k", "v"},
        {"CR only", "[A]\rk=v\r", "A", "k", "v"},
        {"BOM", "\xEF\xBB\xBF[A]\nk=v", "A", "k", "v"},
        {"BOM at line end", "[A]\nk=v\xEF\xBB\xBF\n", "A", "k", "v"},
        {"key trimmed, value kept", "[A]\n \tk \t= v \n", "A", "k", " v "},
        {"split at first =", "[A]\nk=a=b\n", "A", "k", "a=b"},
        {"empty value", "[A]\nk=\n", "A", "k", ""},
        {"duplicate key: later wins", "[A]\nk=1\nk=2\n", "A", "k", "2"},
        {"repeated section continues", "[A]\nx=1\n[B]\ny=2\n[A]\nz=3\n", "A", "x", "1"},
        {"repeated section adds", "[A]\nx=1\n[B]\ny=2\n[A]\nz=3\n", "A", "z", "3"},
        {"line without = ignored", "[A]\nnur Text\n", "A", "nur Text", std::nullopt},
        {"no comments", "[A]\n;k=v\n", "A", ";k", "v"},
        {"section name not trimmed", "[ A ]\nk=v\n", " A ", "k", "v"},
        {"key case kept", "[A]\nEnabled=Y\n", "A", "enabled", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto sections = parse_zcron_ini(c.text);
        const ZcronIniSection* found = nullptr;
        for (const auto& s : sections) {
            // Keeps the last match on purpose. If the parser made a second [A] instead of
            // continuing the first, this would pick the later one and the row looking for "x"
            // would fail.
            if (s.name == c.section) found = &s;
        }
        // Guards the dereference of found below. An ASSERT leaves the whole test, so the rows
        // after a failing one are not run.
        ASSERT_NE(found, nullptr);
        const auto value = found->values.find(c.key);
        if (c.expected) {
            ASSERT_NE(value, found->values.end());
            EXPECT_EQ(value->second, *c.expected);
        } else {
            EXPECT_EQ(value, found->values.end());
        }
    }
}

// The order is B, A and the empty name: the second [B] adds its key to the first and does not move
// it. "[]" is a valid header with an empty name, whereas "[x" lacks the bracket and has no "=", so
// it is dropped. The key before any header belongs to no section.
TEST(ZcronIni, SectionsKeepFirstAppearanceAndIgnoreKeysBeforeThem) {
    const auto sections = parse_zcron_ini("vorher=1\n[B]\nb=1\n[A]\na=1\n[B]\nc=2\n[]\n[x\n");
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].name, "B");
    EXPECT_EQ(sections[0].values.size(), 2u);
    EXPECT_EQ(sections[1].name, "A");
    EXPECT_EQ(sections[2].name, "");
    for (const auto& s : sections) EXPECT_EQ(s.value("vorher"), "");
}

// ----------------------------------------------------------- future starts

TEST(ZcronSchedule, FutureStarts) {
    // The first position is Monday, so this selects Monday, Wednesday and Friday. 2024-05-06, used
    // as the current date in many rows, is a Monday.
    const std::string mwf = "YNYNYNN";
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> keys;
        LocalDateTime now;
        int days;
        std::vector<LocalDateTime> expected;
    };
    // OnlyOne keeps only the first slot of each day. At 09:00 on Monday the 08:00 slot has passed,
    // and 12:30 does not step in, so the first start is Wednesday 08:00. For the 31st, 90 days
    // from 15 January 2024 reach 14 April, and February has no such day, which leaves 31 January
    // and 31 March. A month text without any "Y" sets no limit, just like a missing one.
    const Case cases[] = {
        {"weekly Mo Mi Fr, two times",
         {{"freq", "W"}, {"DayOfWeek", mwf}, {"TimeOfDay", slots({96, 150})}},
         at(2024, 5, 6, 7, 0), 7,
         {at(2024, 5, 6, 8, 0), at(2024, 5, 6, 12, 30), at(2024, 5, 8, 8, 0),
          at(2024, 5, 8, 12, 30), at(2024, 5, 10, 8, 0), at(2024, 5, 10, 12, 30)}},
        {"OnlyOne: first time only, passed slot not replaced",
         {{"freq", "W"}, {"DayOfWeek", mwf}, {"TimeOfDay", slots({96, 150})}, {"OnlyOne", "Y"}},
         at(2024, 5, 6, 9, 0), 7,
         {at(2024, 5, 8, 8, 0), at(2024, 5, 10, 8, 0), at(2024, 5, 13, 8, 0)}},
        {"letter case of freq and Y ignored",
         {{"freq", "w"}, {"DayOfWeek", "nnnnnny"}, {"TimeOfDay", "y"}, {"OnlyOne", "y"}},
         at(2024, 5, 6, 0, 0), 7, {at(2024, 5, 12, 0, 0)}},
        {"both ends of the period count, slot 288 ignored",
         {{"freq", "W"}, {"DayOfWeek", "YYYYYYY"}, {"TimeOfDay", slots({0, 288})}},
         at(2024, 5, 6, 0, 0), 1, {at(2024, 5, 6, 0, 0), at(2024, 5, 7, 0, 0)}},
        {"monthly on the 31st only in long months",
         {{"freq", "M"}, {"DayOfMonth", month_days({30})}, {"TimeOfDay", slots({12})}},
         at(2024, 1, 15), 90, {at(2024, 1, 31, 1, 0), at(2024, 3, 31, 1, 0)}},
        {"monthly, January only",
         {{"freq", "M"}, {"DayOfMonth", month_days({30})}, {"MonthOfYear", "YNNNNNNNNNNN"},
          {"TimeOfDay", slots({12})}},
         at(2023, 12, 15), 90, {at(2024, 1, 31, 1, 0)}},
        {"monthly, no month selected means every month",
         {{"freq", "M"}, {"DayOfMonth", month_days({30})}, {"MonthOfYear", "NNNNNNNNNNNN"},
          {"TimeOfDay", slots({12})}},
         at(2023, 12, 15), 50, {at(2023, 12, 31, 1, 0), at(2024, 1, 31, 1, 0)}},
        {"other frequency: never due",
         {{"freq", "D"}, {"DayOfWeek", "YYYYYYY"}, {"TimeOfDay", slots({0})}},
         at(2024, 5, 6), 7, {}},
        {"no start time", {{"freq", "W"}, {"DayOfWeek", "YYYYYYY"}, {"OnlyOne", "Y"}},
         at(2024, 5, 6), 7, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The period includes both its ends: with now at midnight and one day, the starts at 00:00
        // on both 6 May and 7 May are expected.
        const LocalDateTime end = c.now + std::chrono::days(c.days);
        EXPECT_EQ(zcron_future_starts(job_of(c.keys), c.now, end), c.expected);
    }
}

// The result follows the position in the text, not the order of the arguments: slots 0, 1, 150 and
// 287 become minutes 0, 5, 750 and 1435, the last being 23:55. Without the key there are no start
// times and no error.
TEST(ZcronSchedule, StartMinutesAreFiveMinuteSlotsAscending) {
    EXPECT_EQ(zcron_start_minutes(job_of({{"TimeOfDay", slots({150, 0, 1, 287})}})),
              (std::vector<int>{0, 5, 750, 1435}));
    EXPECT_EQ(zcron_start_minutes(job_of({})), std::vector<int>{});
}

TEST(ZcronSchedule, ScheduleText) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> keys;
        std::string expected;
    };
    // The text has three parts: the days, the once-a-day remark if OnlyOne is set, and the times
    // or "keine Uhrzeit". All slots are listed even with OnlyOne, although only the first can
    // start the job. Positions after the seventh weekday are ignored, so "YYYYYYYN" is daily and
    // "NNNNNNNY" selects no day. An unknown frequency is shown in capitals, including the umlaut
    // in "TÄGLICH"; a missing one becomes "Unbekannt".
    const Case cases[] = {
        {{{"freq", "W"}, {"DayOfWeek", "YNYNYNN"}, {"TimeOfDay", slots({96, 150})},
          {"OnlyOne", "Y"}},
         "Mo, Mi, Fr; höchstens einmal täglich um 08:00, 12:30"},
        {{{"freq", "W"}, {"DayOfWeek", "YYYYYYYN"}, {"TimeOfDay", slots({0})}}, "täglich um 00:00"},
        {{{"freq", "W"}, {"DayOfWeek", "NNNNNNNY"}}, "; keine Uhrzeit"},
        {{{"freq", "w"}, {"DayOfWeek", "nnnnnyy"}, {"TimeOfDay", slots({287})}}, "Sa, So um 23:55"},
        {{{"freq", "M"}, {"DayOfMonth", month_days({0, 14, 30})}, {"TimeOfDay", slots({3})}},
         "monatlich am 1, 15, 31 um 00:15"},
        {{{"freq", "M"}}, "monatlich am ; keine Uhrzeit"},
        {{{"freq", "x"}, {"OnlyOne", "Y"}}, "X; höchstens einmal täglich; keine Uhrzeit"},
        {{{"freq", "täglich"}}, "TÄGLICH; keine Uhrzeit"},
        {{}, "Unbekannt; keine Uhrzeit"},
        // Slots from 24:00 on are no time of day: left out, as they start nothing.
        {{{"freq", "W"}, {"DayOfWeek", "Y"}, {"TimeOfDay", slots({288})}}, "Mo; keine Uhrzeit"},
        {{{"freq", "W"}, {"DayOfWeek", "Y"}, {"TimeOfDay", slots({96, 288, 400})}}, "Mo um 08:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(zcron_schedule_text(job_of(c.keys)), c.expected);
    }
}

TEST(ZcronSchedule, CommandText) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> keys;
        std::string expected;
    };
    // A batch file takes precedence over a program, but an empty value counts as not set. In the
    // same way a non-empty prgParameter wins over BatchParameter, and an empty one falls back to
    // it. The parts are trimmed before they are joined, and a lone parameter gets no leading
    // blank.
    const Case cases[] = {
        {{{"BatchToRun", "C:\\b.cmd"}, {"ProgramToRun", "C:\\p.exe"}, {"BatchParameter", "-x"}},
         "C:\\b.cmd -x"},
        {{{"BatchToRun", ""}, {"ProgramToRun", " C:\\p.exe "}, {"prgParameter", " /a /b "},
          {"BatchParameter", "-x"}},
         "C:\\p.exe /a /b"},
        {{{"ProgramToRun", "C:\\p.exe"}, {"prgParameter", ""}, {"BatchParameter", "-x"}},
         "C:\\p.exe -x"},
        {{{"prgParameter", "--nur"}}, "--nur"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(zcron_command_text(job_of(c.keys)), c.expected);
    }
}

TEST(ZcronSchedule, LastRun) {
    // A last run has a date but no time, so it is read as midnight. One-digit days and months are
    // accepted; a two-digit year or a trailing time is not. The old dates 30.12.1899 and
    // 01.01.1900 count as never run, while 31.12.1901 is already a real date.
    const std::pair<std::string, OptionalDateTime> cases[] = {
        {"15.03.2024", at(2024, 3, 15)}, {"1.3.2024", at(2024, 3, 1)},
        {"31.12.1901", at(1901, 12, 31)}, {"00.00.0000", std::nullopt},
        {"30.12.1899", std::nullopt},   {"01.01.1900", std::nullopt},
        {"31.02.2024", std::nullopt},   {"15.03.24", std::nullopt},
        {"15.03.2024 10:00", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(zcron_last_run(job_of({{"LastRun", text}})), expected);
    }
}

// --------------------------------------------------------------- log lines

TEST(ZcronLog, LineFormat) {
    struct Case {
        std::string line;
        std::optional<LocalDateTime> time;
        std::string message;
    };
    // At least one blank or tab must separate date and time, and at least two must follow the
    // time. Exactly two are consumed there and the rest belongs to the message, so three spaces
    // before "drei" leave " drei". Two-digit years turn at 69: 69 is 1969 and 68 is 2068. Days,
    // hours and seconds out of range reject the whole line.
    const Case cases[] = {
        {"06.05.24 10:00:00  Timer: Job: 7", at(2024, 5, 6, 10), "Timer: Job: 7"},
        {"06.05.24\t \t10:00:00 \t Meldung ", at(2024, 5, 6, 10), " Meldung "},
        {"06.05.24 10:00:00   drei", at(2024, 5, 6, 10), " drei"},
        {"06.05.24 10:00:00  ", at(2024, 5, 6, 10), ""},
        {"01.01.69 00:00:00  x", at(1969, 1, 1), "x"},
        {"31.12.68 23:59:59  x", at(2068, 12, 31, 23, 59, 59), "x"},
        {"06.05.24 10:00:00 x", std::nullopt, ""},
        {"06.05.2410:00:00  x", std::nullopt, ""},
        {"6.05.24 10:00:00  x", std::nullopt, ""},
        {"31.02.24 10:00:00  x", std::nullopt, ""},
        {"06.05.24 24:00:00  x", std::nullopt, ""},
        {"06.05.24 10:00:60  x", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = parse_zcron_log_line(c.line);
        ASSERT_EQ(parsed.has_value(), c.time.has_value());
        // Rejected lines have no message to compare; the empty one in their rows is only a filler.
        if (!parsed) continue;
        EXPECT_EQ(parsed->time, *c.time);
        EXPECT_EQ(parsed->message, c.message);
    }
}

TEST(ZcronLog, MessagePatterns) {
    struct Case {
        std::string message;
        std::optional<std::string> timer;
        std::optional<std::string> reference;
        bool failure;
    };
    // A timer start counts only at the very beginning of the message, so a leading blank or an
    // earlier "Job: 7" prevents it. A reference may stand anywhere, and the first one wins.
    // Leading zeros are removed so that "007" in a log meets job 7, but "000" keeps one zero.
    // Failure words ignore case and also match inside longer words, as in "Fehlermeldung".
    const Case cases[] = {
        {"Timer: Job: 7", "7", "7", false},
        {"TIMER:job:007 gestartet", "7", "7", false},
        {"Job: 7 Timer: Job: 8", std::nullopt, "7", false},
        {" Timer: Job: 7", std::nullopt, "7", false},
        {"BatchJob 007 fehlgeschlagen", std::nullopt, "7", true},
        {"BatchJob-5 und job:  000 Fehler", std::nullopt, "0", true},
        {"BatchJob: 5", std::nullopt, "5", false},
        {"Programm nicht gefunden (Job: 12)", std::nullopt, "12", true},
        {"Fehlermeldung", std::nullopt, std::nullopt, true},
        {"ERROR 5", std::nullopt, std::nullopt, true},
        {"Abbruch durch Benutzer", std::nullopt, std::nullopt, true},
        {"Job beendet", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(zcron_timer_job(c.message), c.timer);
        EXPECT_EQ(zcron_referenced_job(c.message), c.reference);
        EXPECT_EQ(zcron_reports_failure(c.message), c.failure);
    }
}

// ---------------------------------------------------------- whole collector

class ZcronFolder : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so files from one test are not in the
    // folder of the next. Within one test, writing the same name again replaces the file, which
    // the loops over cases use.
    TempDir temp;
    fs::path dir() const { return temp.path(); }
    void jobs(const std::string& text) { write_text_file(temp / "zcronjob.ini", text); }
    void log(const std::string& name, const std::string& text, int minutes_ago) {
        write_text_file(temp / name, text);
        // Must come after the write, since writing sets the modification time to the present
        // again.
        set_age(temp / name, minutes_ago);
    }
    // Fixes the preview at one day, as callers look only at past runs. The days argument is the
    // look-back period from now.
    std::vector<HistoryRecord> history(LocalDateTime now = at(2024, 5, 6, 12), int days = 30) {
        return collect_zcron(now, 1, days, dir()).history;
    }
};

// A missing installation is no error: the result is empty and carries no message either. In the
// second half a valid log lies in the folder, yet without a job file it is not evaluated.
TEST_F(ZcronFolder, MissingFolderOrJobFileGivesNothing) {
    const fs::path missing = temp / "fehlt";
    EXPECT_FALSE(is_zcron_available(missing));
    const CollectionResult none = collect_zcron(at(2024, 5, 6), 7, 30, missing);
    EXPECT_TRUE(none.tasks.empty());
    EXPECT_TRUE(none.messages.empty());

    fs::create_directories(temp / "zcronjob.ini");  // a folder, not the job file
    log("z-cron.log", "06.05.24 10:00:00  Timer: Job: 1\n", 5);
    EXPECT_FALSE(is_zcron_available(dir()));
    const CollectionResult also_none = collect_zcron(at(2024, 5, 6), 7, 30, dir());
    EXPECT_TRUE(also_none.history.empty());
    EXPECT_TRUE(also_none.messages.empty());
}

TEST_F(ZcronFolder, UnreadableJobFileGivesOneError) {
    // A link to a file every read of which fails, even for root.
    if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "needs /proc/self/mem";
    fs::create_symlink("/proc/self/mem", temp / "zcronjob.ini");
    log("z-cron.log", "06.05.24 10:00:00  Timer: Job: 1\n", 5);
    // The file counts as available although it cannot be read. The collector therefore gets as far
    // as reading it, and the failure becomes a message instead of looking like a missing
    // installation.
    ASSERT_TRUE(is_zcron_available(dir()));
    const CollectionResult result = collect_zcron(at(2024, 5, 6), 7, 30, dir());
    EXPECT_TRUE(result.tasks.empty());
    // The log holds a valid start, but once the job file fails no history is built from it.
    EXPECT_TRUE(result.history.empty());
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(result.messages[0].source, "Z-Cron");
    EXPECT_EQ(result.messages[0].level, "Fehler");
    EXPECT_EQ(result.messages[0].message,
              "Auftragsdatei nicht lesbar: Datei nicht lesbar: " + (temp / "zcronjob.ini").string());
}

TEST_F(ZcronFolder, JobsBecomeTasksWithRunsAndMessages) {
    // [Allgemein] has Enabled=Y but no numeric name, so it does not become a task. Only the
    // sections 007 and 12 do.
    jobs("[Allgemein]\r\nEnabled=Y\r\n" +
         section("007", {{"Enabled", "y"}, {"Taskname", "  Sicherung  "}, {"freq", "W"},
                         {"DayOfWeek", "YNYNYNN"}, {"TimeOfDay", slots({96, 150})},
                         {"OnlyOne", "Y"}, {"ProgramToRun", "C:\\backup.exe"},
                         {"prgParameter", "/voll"}, {"LastRun", "03.05.2024"},
                         {"Beschreibung", " Nachts "}}) +
         section("12", {{"Enabled", "N"}, {"freq", "W"}, {"DayOfWeek", "YYYYYYY"},
                        {"TimeOfDay", slots({0})}, {"LastRun", "30.12.1899"}}));
    ASSERT_TRUE(is_zcron_available(dir()));
    const CollectionResult result = collect_zcron(at(2024, 5, 6, 9), 7, 30, dir());

    ASSERT_EQ(result.tasks.size(), 2u);
    const TaskRecord& active = result.tasks[0];
    // The number is normalised from "007", which gives the id the same form as the job numbers
    // taken from log lines.
    EXPECT_EQ(active.task_id, "zcron:7");
    EXPECT_EQ(active.source, "Z-Cron");
    EXPECT_EQ(active.name, "Sicherung");
    EXPECT_TRUE(active.enabled);
    EXPECT_EQ(active.status, "Aktiv");
    EXPECT_EQ(active.schedule, "Mo, Mi, Fr; höchstens einmal täglich um 08:00, 12:30");
    EXPECT_EQ(active.trigger_type, "Z-Cron-Zeitplan");
    // At 09:00 on Monday the 08:00 slot has passed and OnlyOne rules out 12:30, so the next run is
    // on Wednesday.
    EXPECT_EQ(active.next_run, at(2024, 5, 8, 8, 0));
    EXPECT_EQ(active.last_run, at(2024, 5, 3));
    EXPECT_EQ(active.last_result, "Aus Z-Cron-Log siehe Verlauf");
    EXPECT_EQ(active.action, "C:\\backup.exe /voll");
    EXPECT_EQ(active.path, "Job 7");
    // The description keeps its outer blanks, unlike the task name above.
    EXPECT_EQ(active.description, " Nachts ");
    EXPECT_EQ(active.raw, util::Json({{"number", 7}}));

    const TaskRecord& disabled = result.tasks[1];
    EXPECT_EQ(disabled.task_id, "zcron:12");
    EXPECT_EQ(disabled.name, "Job 12");
    EXPECT_FALSE(disabled.enabled);
    EXPECT_EQ(disabled.status, "Deaktiviert");
    EXPECT_EQ(disabled.schedule, "täglich um 00:00");
    // The schedule of a disabled job is still described, but no next run is calculated although it
    // would be due every midnight.
    EXPECT_EQ(disabled.next_run, std::nullopt);
    EXPECT_EQ(disabled.last_run, std::nullopt);
    EXPECT_EQ(disabled.last_result, "");
    EXPECT_EQ(disabled.description, "");

    // Seven days from Monday 09:00 end on 13 May at 09:00, which leaves 08:00 on 8, 10 and 13 May.
    ASSERT_EQ(result.occurrences.size(), 3u);  // the disabled job has none
    for (const OccurrenceRecord& run : result.occurrences) {
        EXPECT_EQ(run.task_id, "zcron:7");
        EXPECT_EQ(run.source, "Z-Cron");
        EXPECT_EQ(run.task_name, "Sicherung");
        EXPECT_EQ(run.trigger, "Z-Cron-Zeitplan");
        EXPECT_EQ(run.action, "C:\\backup.exe /voll");
        EXPECT_EQ(run.note,
                  "Bei 'höchstens einmal täglich' wird nur die erste mögliche Tageszeit gezeigt.");
    }
    EXPECT_EQ(result.occurrences[2].start, at(2024, 5, 13, 8, 0));

    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.messages[0].source, "Z-Cron");
    EXPECT_EQ(result.messages[0].level, "Info");
    // The count of jobs includes the disabled one. Without a log file the number of starts is
    // zero, and this is not reported as a problem.
    EXPECT_EQ(result.messages[0].message, "2 Aufträge und 0 protokollierte Starts gelesen.");
    EXPECT_EQ(result.messages[1].source, "Z-Cron");
    EXPECT_EQ(result.messages[1].level, "Hinweis");
    EXPECT_EQ(result.messages[1].message,
              "Z-Cron protokolliert in den vorhandenen Dateien die Übergabe eines Auftrags, aber "
              "kein verlässliches Auftragsende. Deshalb bleibt die Dauer dort leer.");
}

TEST_F(ZcronFolder, PreviewAndHistoryLastAtLeastOneDay) {
    jobs(section("1", {{"Enabled", "Y"}, {"freq", "W"}, {"DayOfWeek", "YYYYYYY"},
                       {"TimeOfDay", slots({0})}}));
    log("z-cron.log",
        "04.05.24 23:59:59  Timer: Job: 1\r\n05.05.24 12:00:00  Timer: Job: 1\r\n", 5);
    // Zero preview days and minus three history days are both raised to one. The look-back then
    // begins on 5 May at 12:00, so the start at exactly that second counts and the one on 4 May
    // does not. The preview ends on 7 May at 12:00 and holds one midnight.
    const CollectionResult result = collect_zcron(at(2024, 5, 6, 12), 0, -3, dir());
    ASSERT_EQ(result.occurrences.size(), 1u);
    EXPECT_EQ(result.occurrences[0].start, at(2024, 5, 7));
    ASSERT_EQ(result.history.size(), 1u);
    EXPECT_EQ(result.history[0].start, at(2024, 5, 5, 12));
    EXPECT_EQ(result.messages[0].message, "1 Aufträge und 1 protokollierte Starts gelesen.");
}

TEST_F(ZcronFolder, LoggedStartsBecomePastRuns) {
    jobs(section("7", {{"Taskname", "Sicherung"}}));
    log("z-cron.log", "06.05.24 10:00:00  Timer: Job: 007\n06.05.24 10:05:00  Timer: Job: 99\n", 5);
    const auto runs = history();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].start, at(2024, 5, 6, 10));
    EXPECT_EQ(runs[0].task_id, "zcron:7");
    EXPECT_EQ(runs[0].source, "Z-Cron");
    EXPECT_EQ(runs[0].task_name, "Sicherung");
    EXPECT_EQ(runs[0].result, "Gestartet");
    EXPECT_EQ(runs[0].details, "Z-Cron-Timer ausgelöst");
    EXPECT_EQ(runs[0].precision, "Startzeit exakt; Z-Cron protokolliert hier kein Auftragsende");
    EXPECT_EQ(runs[0].end, std::nullopt);
    EXPECT_EQ(runs[0].duration_seconds, std::nullopt);
    EXPECT_EQ(runs[0].result_code, "");
    // A start of a job that is no longer listed is kept, with a name made from its number, so
    // deleting a job does not remove its past runs.
    EXPECT_EQ(runs[1].task_id, "zcron:99");  // not in the job file
    EXPECT_EQ(runs[1].task_name, "Job 99");
}

TEST_F(ZcronFolder, FailureWithinThirtySecondsMarksTheStart) {
    jobs(section("7", {{"Taskname", "Sicherung"}}));
    struct Case {
        const char* label;
        std::string log;
        std::vector<std::string> results;
    };
    const std::string start = "06.05.24 10:00:00  Timer: Job: 7\n";
    // The distance counts in both directions: 09:59:35 is 25 seconds before the start and still
    // marks it, and exactly 30 seconds is inside. The order of the lines matters as well, since a
    // failure can only mark a start that was read before it. In the last row both starts are
    // within 30 seconds of 10:00:15, and only the newer one, at 10:00:10, is marked.
    const Case cases[] = {
        {"20 s after", start + "06.05.24 10:00:20  BatchJob 007 fehlgeschlagen\n",
         {"Fehlgeschlagen"}},
        {"30 s after", start + "06.05.24 10:00:30  BatchJob 007 fehlgeschlagen\n",
         {"Fehlgeschlagen"}},
        {"45 s after", start + "06.05.24 10:00:45  BatchJob 007 fehlgeschlagen\n", {"Gestartet"}},
        {"logged later, timed before", start + "06.05.24 09:59:35  Job: 7 Fehler\n",
         {"Fehlgeschlagen"}},
        {"other job", start + "06.05.24 10:00:05  BatchJob 8 fehlgeschlagen\n", {"Gestartet"}},
        {"no failure word", start + "06.05.24 10:00:05  BatchJob 7 beendet\n", {"Gestartet"}},
        {"failure before its start is logged",
         "06.05.24 10:00:00  BatchJob 7 fehlgeschlagen\n" + start, {"Gestartet"}},
        {"only the newest close start",
         start + "06.05.24 10:00:10  Timer: Job: 7\n06.05.24 10:00:15  Job: 7 Abbruch\n",
         {"Gestartet", "Fehlgeschlagen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log("z-cron.log", c.log, 5);
        const auto runs = history();
        std::vector<std::string> results;
        for (const auto& run : runs) results.push_back(run.result);
        EXPECT_EQ(results, c.results);
    }
    // Writes the log afresh, because the loop left its last case in the file. A failed run takes
    // the failure message as its details in place of the usual timer text.
    log("z-cron.log", start + "06.05.24 10:00:20  BatchJob 007 fehlgeschlagen\n", 5);
    const auto failed = history();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].details, "BatchJob 007 fehlgeschlagen");
    EXPECT_EQ(failed[0].task_name, "Sicherung");
}

TEST_F(ZcronFolder, LogFilesAreReadOldestFirstAcrossRotation) {
    jobs(section("7", {}));
    // The files are written in a different order from their ages, and their names do not give the
    // expected order either. The files that must be ignored hold starts at 08:00, 08:30 and 08:45,
    // so reading one by mistake would also show up in the history below.
    log("z-cron.log", "06.05.24 11:00:00  Timer: Job: 7\n", 10);
    log("Z-CRON.002", "06.05.24 09:00:00  Timer: Job: 7\n", 30);
    log("z-cron.001",
        "06.05.24 10:00:00  Timer: Job: 7\n06.05.24 09:00:00  Timer: Job: 7\n", 20);
    log("z-cron.0001", "06.05.24 08:00:00  Timer: Job: 7\n", 40);
    log("z-cron.txt", "06.05.24 08:30:00  Timer: Job: 7\n", 40);
    log("zcron.log", "06.05.24 08:45:00  Timer: Job: 7\n", 40);
    fs::create_directories(temp / "z-cron.003");

    // Names are matched without regard to case. A four-digit extension, ".txt", a name without the
    // hyphen and a folder do not qualify.
    const auto files = zcron_log_files(dir());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].filename(), "Z-CRON.002");
    EXPECT_EQ(files[1].filename(), "z-cron.001");
    EXPECT_EQ(files[2].filename(), "z-cron.log");

    const auto runs = history();
    std::vector<LocalDateTime> starts;
    for (const auto& run : runs) starts.push_back(run.start);
    // 09:00 sits in two files and counts once.
    EXPECT_EQ(starts, (std::vector<LocalDateTime>{at(2024, 5, 6, 9), at(2024, 5, 6, 10),
                                                  at(2024, 5, 6, 11)}));
}

// The starts read so far must survive the change of file: the failure stands alone in the newer
// log and refers to a start in the older one.
TEST_F(ZcronFolder, FailureInTheNextFileMarksTheStart) {
    jobs(section("7", {}));
    log("z-cron.001", "06.05.24 10:00:00  Timer: Job: 7\n", 20);
    log("z-cron.log", "06.05.24 10:00:10  Job: 7 nicht gefunden\n", 10);
    const auto runs = history();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].result, "Fehlgeschlagen");
}

TEST_F(ZcronFolder, StartLoggedTwiceCountsOnce) {
    jobs(section("7", {}));
    const std::string twice = "06.05.24 10:00:00  Timer: Job: 7\n";
    // Covers a repeat inside one file and another across files. Job and time to the second
    // identify a start, so the line at 10:00:01 is a run of its own.
    log("z-cron.001", twice + twice, 20);
    log("z-cron.log", twice + "06.05.24 10:00:01  Timer: Job: 7\n", 10);
    const auto runs = history();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].start, at(2024, 5, 6, 10));
    EXPECT_EQ(runs[1].start, at(2024, 5, 6, 10, 0, 1));
}

TEST_F(ZcronFolder, FailureAfterARepeatedStartMarksTheRunThatIsKept) {
    // Rotated logs overlap: the newer file repeats the last lines of the
    // older one. Whichever file holds the failure line, the one run of that
    // start has failed.
    jobs(section("7", {}));
    const std::string start = "06.05.24 10:00:00  Timer: Job: 7\n";
    const std::string failure = "06.05.24 10:00:12  Job: 7 Fehler 2\n";
    struct Case {
        const char* label;
        std::string older, newer;
        std::vector<std::string> results;
        std::string details;
    };
    // A repeated start adds no run, but a failure after it must still reach the run made from the
    // first copy. In the last row the failure is 45 seconds away, so the repeat does not extend
    // the limit of 30 seconds.
    const Case cases[] = {
        {"failure only after the repeat", start, start + failure, {"Fehlgeschlagen"}, "Job: 7 Fehler 2"},
        {"failure repeated as well", start + failure, start + failure, {"Fehlgeschlagen"},
         "Job: 7 Fehler 2"},
        {"failure only before the repeat", start + failure, start, {"Fehlgeschlagen"},
         "Job: 7 Fehler 2"},
        {"start in three copies", start, start + start + failure, {"Fehlgeschlagen"},
         "Job: 7 Fehler 2"},
        // An earlier start logged after a later one makes the reader index
        // every start by time; the repeat must still lead to the first copy.
        {"after a start out of order", start + "06.05.24 09:00:00  Timer: Job: 7\n",
         start + failure, {"Fehlgeschlagen", "Gestartet"}, "Job: 7 Fehler 2"},
        {"repeat too far away", start, start + "06.05.24 10:00:45  Job: 7 Fehler 2\n",
         {"Gestartet"}, "Z-Cron-Timer ausgelöst"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log("z-cron.001", c.older, 20);
        log("z-cron.log", c.newer, 10);
        const auto runs = history();
        std::vector<std::string> results;
        for (const auto& run : runs) results.push_back(run.result);
        EXPECT_EQ(results, c.results);
        // Protects the access to runs[0], because the EXPECT above does not stop the test when the
        // list is empty.
        ASSERT_FALSE(runs.empty());
        // Runs stay in the order in which they were read: in the row with a start out of order,
        // 10:00 comes before 09:00.
        EXPECT_EQ(runs[0].start, at(2024, 5, 6, 10));
        EXPECT_EQ(runs[0].details, c.details);
    }
}

TEST_F(ZcronFolder, Utf16FilesWithByteOrderMarkAreDecoded) {
    // Z-Cron files saved by an editor as "Unicode": UTF-16 with a mark, in
    // either byte order; a log may end in the middle of a character.
    const auto utf16 = [](const std::string& utf8, bool big_endian) {
        std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
        for (std::size_t i = 0; i < utf8.size();) {
            char32_t c = static_cast<unsigned char>(utf8[i]);
            std::size_t length = 1;
            // Handles only one-byte and two-byte UTF-8 sequences, which is enough for umlauts;
            // texts passed in must not contain longer ones. For "ü" the bytes C3 BC give (3 << 6)
            // | 3C = FC, stored as FC 00 in little endian.
            if (c >= 0xC0) {
                c = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
                length = 2;
            }
            const char low = static_cast<char>(c & 0xFF);
            const char high = static_cast<char>(c >> 8);
            // The braces build a string of exactly two characters, so the zero byte that goes with
            // each ASCII letter is kept.
            out += big_endian ? std::string{high, low} : std::string{low, high};
            i += length;
        }
        return out;
    };
    for (const bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "big endian" : "little endian");
        jobs(utf16(section("3", {{"Enabled", "Y"}, {"Taskname", "Sicherung Büro"},
                                 {"freq", "W"}, {"DayOfWeek", "YYYYYYY"},
                                 {"TimeOfDay", slots({150})}}),
                   big_endian));
        log("z-cron.log",
            utf16("06.05.24 10:00:00  Timer: Job: 3\r\n"
                  "06.05.24 10:00:02  BatchJob 3: Datei für Büro nicht gefunden\r\n",
                  big_endian) +
                "\x00",
            5);
        const CollectionResult result = collect_zcron(at(2024, 5, 6, 12), 1, 30, dir());
        ASSERT_EQ(result.tasks.size(), 1u);
        EXPECT_EQ(result.tasks[0].name, "Sicherung Büro");
        EXPECT_EQ(result.tasks[0].schedule, "täglich um 12:30");
        // The preview runs from 6 May 12:00 to 7 May 12:00 and therefore contains the daily 12:30
        // slot once.
        EXPECT_EQ(result.occurrences.size(), 1u);
        ASSERT_EQ(result.history.size(), 1u);
        EXPECT_EQ(result.history[0].task_name, "Sicherung Büro");
        EXPECT_EQ(result.history[0].result, "Fehlgeschlagen");
        EXPECT_EQ(result.history[0].details, "BatchJob 3: Datei für Büro nicht gefunden");
    }
}

TEST(ZcronText, DecodesByByteOrderMarkElseAsAnyText) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;
    };
    // Texts with zero bytes need an explicit length, since a plain literal would end at the first
    // one. An incomplete last UTF-16 unit is dropped. In the surrogate row even the mark is read
    // as ordinary characters, FF and FE becoming "ÿþ". Literals are split before "b" because it
    // would otherwise be taken as part of the hex escape.
    const Case cases[] = {
        {"UTF-16 LE", std::string("\xFF\xFEJ\0\xF6\0b\0", 8), "Jöb"},
        {"UTF-16 BE", std::string("\xFE\xFF\0J\0\xF6\0b", 8), "Jöb"},
        {"odd final byte", std::string("\xFF\xFEJ\0b\0\x0A", 7), "Jb"},
        // A lone surrogate is no UTF-16: the bytes are read as any text.
        {"no UTF-16 after all", std::string("\xFF\xFE\x00\xD8", 4),
         std::string("\xC3\xBF\xC3\xBE\0\xC3\x98", 7)},
        {"UTF-8 with mark", "\xEF\xBB\xBFJ\xC3\xB6" "b", "Jöb"},
        {"Windows-1252", "J\xF6" "b", "Jöb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(decode_zcron_text(c.bytes), c.text);
    }
}

TEST_F(ZcronFolder, StartsBeforeTheCutOffAndBadLinesAreLeftOut) {
    jobs(section("7", {}));
    // Thirty days before 6 May 12:00 is 6 April 12:00, and a start at exactly that time is kept.
    // The other lines fail for one reason each: no date, too old, a day that does not exist, and
    // only one blank after the time.
    log("z-cron.log",
        "Kopfzeile ohne Datum\n"
        "05.04.24 23:59:59  Timer: Job: 7\n"
        "06.04.24 12:00:00  Timer: Job: 7\n"
        "31.04.24 10:00:00  Timer: Job: 7\n"
        "06.05.24 10:00:00 Timer: Job: 7\n",
        5);
    const auto runs = history(at(2024, 5, 6, 12), 30);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].start, at(2024, 4, 6, 12));
}

TEST_F(ZcronFolder, UnreadableLogIsSkipped) {
    if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "needs /proc/self/mem";
    jobs(section("7", {}));
    log("z-cron.log", "06.05.24 10:00:00  Timer: Job: 7\n", 5);
    fs::create_symlink("/proc/self/mem", temp / "z-cron.001");
    const CollectionResult result = collect_zcron(at(2024, 5, 6, 12), 1, 30, dir());
    ASSERT_EQ(result.history.size(), 1u);
    // These are the two messages of a normal run: an unreadable log adds none, whereas an
    // unreadable job file is reported as an error.
    EXPECT_EQ(result.messages.size(), 2u);
}

TEST_F(ZcronFolder, Windows1252FilesAreDecoded) {
    // The job file and the log are decoded separately, so both contain single-byte umlauts here.
    // The literal is split after DF because the following "e" is also a hex digit.
    jobs(section("3", {{"Taskname", "Sicherung B\xFCro"}, {"Beschreibung", "Gr\xF6\xDF" "e"}}));
    log("z-cron.log",
        "06.05.24 10:00:00  Timer: Job: 3\r\n"
        "06.05.24 10:00:02  BatchJob 3: Datei f\xFCr B\xFCro nicht gefunden\r\n",
        5);
    const CollectionResult result = collect_zcron(at(2024, 5, 6, 12), 1, 30, dir());
    ASSERT_EQ(result.tasks.size(), 1u);
    EXPECT_EQ(result.tasks[0].name, "Sicherung Büro");
    EXPECT_EQ(result.tasks[0].description, "Größe");
    ASSERT_EQ(result.history.size(), 1u);
    EXPECT_EQ(result.history[0].task_name, "Sicherung Büro");
    EXPECT_EQ(result.history[0].result, "Fehlgeschlagen");
    EXPECT_EQ(result.history[0].details, "BatchJob 3: Datei für Büro nicht gefunden");
}

TEST(ZcronDefaults, FixedFolderGoesThroughTheWindowsPathMapping) {
    // Set before the call so that the expected path does not depend on the environment of the
    // machine running the test. Elsewhere than on Windows, drive C: is mapped to drive_c below
    // this prefix; on Windows the variable has no effect on the result.
    const ScopedEnv prefix("WINEPREFIX", "/opt/wein");
    if (platform::is_windows()) {
        EXPECT_EQ(default_zcron_dir(), fs::path("C:\\ProgramData\\Z-Manufaktur\\Z-Cron"));
    } else {
        EXPECT_EQ(default_zcron_dir(), fs::path("/opt/wein/drive_c/ProgramData/Z-Manufaktur/Z-Cron"));
    }
}

}  // namespace
}  // namespace planwarte::collectors
