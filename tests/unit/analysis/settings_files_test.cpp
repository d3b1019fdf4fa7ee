/*
 * Checks how three kinds of settings file are loaded and how single rules, duration entries and
 * scalar texts are validated and normalised. The loader tests write a file into a temporary
 * directory, load it and mostly compare the compact JSON text, so key order and the written form
 * of numbers count as well as the values. The normaliser tests run tables of inputs against either
 * the normalised JSON or the exact German error message. The last tables pin down the conversions
 * of numbers, truth values and clock times. The tests share only constant texts and a parse
 * helper, so they can run in any order.
 */
#include "planwarte/analysis/settings_files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <regex>

#include "support/test_support.hpp"

namespace planwarte::analysis {
namespace {

using test_support::TempDir;
using test_support::validation_message;
using test_support::write_text_file;
using util::Json;

// Throws on invalid JSON, so a mistyped table row stops its test instead of comparing a broken
// value.
Json parse(const char* text) { return Json::parse(text); }


// One row here sends a loader through every damaged file below; the name only labels failures.
const struct {
    const char* name;
    std::function<Json(const std::filesystem::path&)> load;
} LOADERS[] = {
    {"duration overrides", load_duration_overrides},
    {"conflict exclusions", load_conflict_exclusions},
    {"optimization rules", load_optimization_rules},
};

// Eight files times three loaders give 24 checks. A damaged file must neither throw nor return
// null: callers can count on an object under "tasks".
TEST(SettingsLoaders, GiveTheDefaultEnvelopeForEveryDamagedFile) {
    const struct {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file at all
    } files[] = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"list", R"([{"version": 1, "tasks": {"a": true}}])"},
        {"invalid utf-8", "{\"version\": 1, \"tasks\": {\"a\xff\": true}}"},
        {"invalid json", R"({"version": 1, "tasks": {"a": true})"},
        {"text", R"("tasks")"},
        {"tasks not an object", R"({"version": 1, "tasks": [true, true]})"},
        {"no tasks", R"({"version": 1})"},
    };
    TempDir dir;
    for (const auto& file : files) {
        // Each case has its own file name, so the missing case looks for missing.json, which no
        // other row has written.
        const auto path = dir / (std::string(file.name) + ".json");
        if (file.content) {
            write_text_file(path, *file.content);
        }
        for (const auto& loader : LOADERS) {
            SCOPED_TRACE(std::string(file.name) + " / " + loader.name);
            const Json loaded = loader.load(path);
            // Comparing the dumped text also proves that "tasks" is an object and not an empty
            // array, and that "version" comes first.
            EXPECT_EQ(loaded.dump(), R"({"version":1,"tasks":{}})");
        }
    }
}

// The texts a user may leave in a settings file, damaged or not: a loader
// given the bytes reads them exactly as it reads the file that holds them.
const char* const SETTINGS_TEXTS[] = {
    "",
    R"({"version": 1, "tasks": {"a": true, "b": 0}})",
    "\xEF\xBB\xBF{\"version\": 1, \"tasks\": {\"x\": {\"priority\": \"2\"}}}",
    "{\"version\": 1, \"tasks\": {\"a\xff\": true}}",
    R"({"version": 1, "tasks": {"a": true})",
    R"({"version": 1, "tasks": [true]})",
    R"({"tasks": {"a": {"minimum_seconds": 1e400, "fixed": true}}})",
    R"(["tasks"])",
};

// Demands agreement only: whatever a loader makes of the file, its parse twin must make of the
// same bytes, down to condition and problem text. What the results should be is left to the other
// tests.
TEST(SettingsLoaders, ReadBytesInMemoryAsTheyReadTheFile) {
    const struct {
        const char* name;
        Json (*load)(const std::filesystem::path&, SettingsFileCheck&);
        Json (*parse)(std::string_view, SettingsFileCheck&);
    } loaders[] = {
        {"duration overrides", load_duration_overrides_checked, parse_duration_overrides},
        {"conflict exclusions", load_conflict_exclusions_checked, parse_conflict_exclusions},
        {"optimization rules", load_optimization_rules_checked, parse_optimization_rules},
    };
    TempDir dir;
    const auto path = dir / "settings.json";
    for (const char* text : SETTINGS_TEXTS) {
        // The one path is rewritten for each text, before any loader reads it.
        write_text_file(path, text);
        for (const auto& loader : loaders) {
            SCOPED_TRACE(std::string(loader.name) + " / " + text);
            // Two separate checks, so a value left by one reading cannot pass for the result of
            // the other.
            SettingsFileCheck from_file;
            SettingsFileCheck from_bytes;
            // The text becomes a string_view up to its first NUL, so a row holding a NUL byte
            // would be cut short here.
            EXPECT_EQ(loader.parse(text, from_bytes).dump(), loader.load(path, from_file).dump());
            EXPECT_EQ(from_bytes.condition, from_file.condition);
            // The parse function gets no path, so a problem text that named the file would break
            // this equality.
            EXPECT_EQ(from_bytes.problem, from_file.problem);
        }
    }
}

// The three bytes of the mark stand before the opening brace and are no JSON; the task must come
// through as if they were absent.
TEST(SettingsLoaders, ReadAFileThatStartsWithAByteOrderMark) {
    TempDir dir;
    write_text_file(dir / "conflict-exclusions.json",
                    "\xEF\xBB\xBF{\"version\": 1, \"tasks\": {\"Sicherung\": true}}");
    EXPECT_EQ(load_conflict_exclusions(dir / "conflict-exclusions.json").dump(),
              R"({"version":1,"tasks":{"Sicherung":true}})");
}

// A task stays when its value is truthy and is then stored as plain true. Of the ten entries z, q,
// r and Ä stay; false, null, 0.0 and the empty text, list and object go. The stored version 7 is
// replaced by 1.
TEST(LoadConflictExclusions, KeepsOnlyTrueValuesAsTrueInStoredOrder) {
    TempDir dir;
    write_text_file(dir / "conflict-exclusions.json", R"({
  "version": 7,
  "tasks": {"z": [0], "p": false, "q": 1, "r": "x", "s": null, "t": 0.0, "u": "",
            "v": [], "w": {}, "Ä": {"a": 1}}
})");
    const Json loaded = load_conflict_exclusions(dir / "conflict-exclusions.json");
    // z stands before q and r as in the file; sorted keys would put it after them.
    EXPECT_EQ(loaded.dump(), R"({"version":1,"tasks":{"z":true,"q":true,"r":true,"Ä":true}})");
}

// Unlike the other two loaders, this one does not judge the entries: "a" holds a list where
// figures belong and is still returned.
TEST(LoadDurationOverrides, ReturnsTheStoredTasksUntouched) {
    TempDir dir;
    // The second entry is invalid: the loader keeps it, its users skip it.
    const char* stored = R"({"version": 3, "tasks": {
        "b": {"values": {"minimum_seconds": 1, "maximum_seconds": 2, "mean_seconds": 1.5,
                         "median_seconds": 1.5, "p90_seconds": 2}, "manual_fields": ["p90_seconds"],
              "warnings": []},
        "a": {"values": [1, 2]}}})";
    write_text_file(dir / "duration-overrides.json", stored);
    const Json loaded = load_duration_overrides(dir / "duration-overrides.json");
    // The file says 3, the envelope says 1. The object is const, and reading an absent key of a
    // const Json is undefined, so both keys must be there.
    EXPECT_EQ(loaded["version"], 1);
    EXPECT_EQ(loaded["tasks"], Json::parse(stored)["tasks"]);
    // "b" is stored first but sorts second, so this fails if the loader orders the keys.
    EXPECT_EQ(loaded["tasks"].begin().key(), "b");
}

// The rule with priority 9 lies outside 1 to 5 and vanishes without spoiling its neighbours, while
// the empty rule is valid and takes all defaults. The window from 22:00 to 06:00 passes midnight,
// so earliest may be later than latest.
TEST(LoadOptimizationRules, NormalisesValidRulesAndDropsInvalidOnes) {
    TempDir dir;
    write_text_file(dir / "optimization-rules.json", R"({"version": 1, "tasks": {
        "Nacht": {"priority": "2", "earliest": " 22:00 ", "latest": "06:00", "fixed": 1},
        "Kaputt": {"priority": 9},
        "Leer": {}}})");
    const Json loaded = load_optimization_rules(dir / "optimization-rules.json");
    EXPECT_EQ(loaded.dump(),
              R"({"version":1,"tasks":{)"
              R"("Nacht":{"priority":2,"earliest":"22:00","latest":"06:00","quiet_from":"",)"
              R"("quiet_to":"","max_shift_minutes":120,"fixed":true},)"
              R"("Leer":{"priority":3,"earliest":"","latest":"","quiet_from":"","quiet_to":"",)"
              R"("max_shift_minutes":120,"fixed":false}}})");
}

// Each row gives one outcome, the normalised rule or the message of the first check that fails.
// The checks run in a fixed order: object, both numbers convertible, number ranges, the four clock
// fields, then the two pairs. A rule with several errors therefore has one predictable message.
TEST(NormalizeOptimizationRule, AcceptsAndRejectsRulesWithTheirMessages) {
    // JSON numbers are cut towards zero, so 2.9 gives 2, and -0.5 gives 0 and then fails the
    // range. Texts must be whole numbers: "  +720 " gives 720, but "2.5" and "1e2" do not convert.
    // Huge numbers do convert and fail the range, not the conversion.
    const struct {
        // Clock fields that are 0, null, false or empty count as not set. Other values that are no
        // text, such as 1300 or true, are an invalid time. Equal ends, as in 12:00 to 12:00, are
        // accepted.
        const char* rule;
        const char* expected;  // normalised rule as compact JSON, or the error message
    } cases[] = {
        {R"({})", R"({"priority":3,"earliest":"","latest":"","quiet_from":"","quiet_to":"",)"
                  R"("max_shift_minutes":120,"fixed":false})"},
        {R"({"fixed": true, "max_shift_minutes": 0, "priority": 1, "quiet_to": " 12:00",)"
         R"( "quiet_from": "12:00\t"})",
         R"({"priority":1,"earliest":"","latest":"","quiet_from":"12:00","quiet_to":"12:00",)"
         R"("max_shift_minutes":0,"fixed":true})"},
        {R"({"priority": 2.9, "max_shift_minutes": "  +720 ", "earliest": " 07:30 ",)"
         R"( "latest": "23:59", "fixed": "nein"})",
         R"({"priority":2,"earliest":"07:30","latest":"23:59","quiet_from":"","quiet_to":"",)"
         R"("max_shift_minutes":720,"fixed":false})"},
        {R"({"priority": true, "max_shift_minutes": false, "earliest": 0, "latest": null,)"
         R"( "quiet_from": "", "quiet_to": false, "fixed": []})",
         R"({"priority":1,"earliest":"","latest":"","quiet_from":"","quiet_to":"",)"
         R"("max_shift_minutes":0,"fixed":false})"},
        {R"({"priority": -0.5})", "Priorität muss zwischen 1 und 5 liegen"},
        {R"([])", "Optimierungsregel fehlt"},
        {R"("Regel")", "Optimierungsregel fehlt"},
        {R"(null)", "Optimierungsregel fehlt"},
        {R"({"priority": "2.5"})", "Priorität oder Verschiebung ist ungültig"},
        {R"({"priority": null})", "Priorität oder Verschiebung ist ungültig"},
        {R"({"priority": [2]})", "Priorität oder Verschiebung ist ungültig"},
        {R"({"priority": {}})", "Priorität oder Verschiebung ist ungültig"},
        {R"({"priority": ""})", "Priorität oder Verschiebung ist ungültig"},
        {R"({"priority": "+"})", "Priorität oder Verschiebung ist ungültig"},
        {R"({"priority": 2, "max_shift_minutes": "1e2"})",
         "Priorität oder Verschiebung ist ungültig"},
        // Both numbers convert before any range test.
        {R"({"priority": 0, "max_shift_minutes": "x"})",
         "Priorität oder Verschiebung ist ungültig"},
        {R"({"priority": 0})", "Priorität muss zwischen 1 und 5 liegen"},
        {R"({"priority": 6})", "Priorität muss zwischen 1 und 5 liegen"},
        {R"({"priority": "99999999999999999999999"})", "Priorität muss zwischen 1 und 5 liegen"},
        {R"({"priority": 1e300})", "Priorität muss zwischen 1 und 5 liegen"},
        {R"({"priority": 18446744073709551615})", "Priorität muss zwischen 1 und 5 liegen"},
        {R"({"max_shift_minutes": 721})",
         "Maximale Verschiebung muss zwischen 0 und 720 Minuten liegen"},
        {R"({"max_shift_minutes": -1})",
         "Maximale Verschiebung muss zwischen 0 und 720 Minuten liegen"},
        {R"({"earliest": "7:30", "latest": "08:00"})", "Ungültige Uhrzeit: Frühester Start"},
        {R"({"earliest": "07:30", "latest": "24:00"})", "Ungültige Uhrzeit: Spätester Start"},
        {R"({"quiet_from": "12:60", "quiet_to": "13:00"})", "Ungültige Uhrzeit: Ruhezeit von"},
        {R"({"quiet_from": "12:00", "quiet_to": 1300})", "Ungültige Uhrzeit: Ruhezeit bis"},
        {R"({"quiet_from": "12:00", "quiet_to": true})", "Ungültige Uhrzeit: Ruhezeit bis"},
        {R"({"earliest": "08:00"})",
         "Frühester und spätester Start müssen gemeinsam gesetzt werden"},
        {R"({"earliest": "", "latest": "08:00"})",
         "Frühester und spätester Start müssen gemeinsam gesetzt werden"},
        {R"({"quiet_to": "08:00"})",
         "Beginn und Ende der Ruhezeit müssen gemeinsam gesetzt werden"},
        // The clock fields are checked in order before the pairs.
        {R"({"earliest": "08:00", "quiet_to": "25:00"})", "Ungültige Uhrzeit: Ruhezeit bis"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const Json rule = parse(c.rule);
        std::string outcome;
        // Only ValidationError becomes an outcome; another exception type escapes and fails the
        // test.
        try {
            outcome = normalize_optimization_rule(rule).dump();
        } catch (const ValidationError& error) {
            outcome = error.what();
        }
        // A rule wrongly accepted shows its JSON against the expected message, and one wrongly
        // rejected shows its message against the JSON, so one comparison covers both directions.
        EXPECT_EQ(outcome, c.expected);
    }
}

// JSON text cannot express infinity or NaN, so these rules are built in memory. They fail as
// unconvertible, whereas the finite 1e300 above fails as out of range.
TEST(NormalizeOptimizationRule, RejectsNonFiniteNumbers) {
    for (const double value :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()}) {
        // The other number is absent and takes its valid default, so the error can only come from
        // the key under test.
        for (const char* key : {"priority", "max_shift_minutes"}) {
            SCOPED_TRACE(key);
            Json rule = Json::object();
            rule[key] = value;
            EXPECT_EQ(validation_message([&] { normalize_optimization_rule(rule); }),
                      "Priorität oder Verschiebung ist ungültig");
        }
    }
}

// The smallest valid entry in the flat form, without a "values" object. Tests change one member at
// a time, so a rejection points at that member.
const char* const ALL_ZERO_VALUES =
    R"({"minimum_seconds": 0, "maximum_seconds": 0, "mean_seconds": 0, "median_seconds": 0,)"
    R"( "p90_seconds": 0})";

// Figures may stand directly in the entry or under "values"; the result always has them under
// "values", in the fixed order minimum, maximum, mean, median, P90. Members that are not known,
// such as "other", are dropped.
TEST(NormalizeDurationEntry, BuildsTheStoredForm) {
    // In the flat row true becomes 1.0 and " 6e1 " becomes 60.0. In the filtered row the repeated
    // "p90_seconds", the foreign name and the number 3 go, and the rest follow the order of the
    // figures, not that of the input.
    const struct {
        const char* entry;
        // With minimum 100 and maximum 50 no value can lie between them, so 75 draws three
        // warnings besides the one about the bounds. P90 equals the median there, which draws
        // none.
        const char* expected;
    } cases[] = {
        // Flat form, figures given as numbers, texts and booleans.
        {R"({"p90_seconds": "90", "median_seconds": " 6e1 ", "mean_seconds": 55.5,)"
         R"( "maximum_seconds": 120, "minimum_seconds": true, "other": "x"})",
         R"({"values":{"minimum_seconds":1.0,"maximum_seconds":120.0,"mean_seconds":55.5,)"
         R"("median_seconds":60.0,"p90_seconds":90.0},"manual_fields":[],"warnings":[]})"},
        // Figures all 0 are valid and plausible; manual_fields is filtered.
        {R"({"values": {"minimum_seconds": 0, "maximum_seconds": 0, "mean_seconds": 0,)"
         R"( "median_seconds": 0, "p90_seconds": 0},)"
         R"( "manual_fields": ["p90_seconds", "Dauer", "p90_seconds", "minimum_seconds", 3]})",
         R"({"values":{"minimum_seconds":0.0,"maximum_seconds":0.0,"mean_seconds":0.0,)"
         R"("median_seconds":0.0,"p90_seconds":0.0},)"
         R"("manual_fields":["minimum_seconds","p90_seconds"],"warnings":[]})"},
        // Stored warnings are computed afresh, not copied.
        {R"({"values": {"minimum_seconds": 100, "maximum_seconds": 50, "mean_seconds": 75,)"
         R"( "median_seconds": 75, "p90_seconds": 75}, "warnings": ["alt"]})",
         R"({"values":{"minimum_seconds":100.0,"maximum_seconds":50.0,"mean_seconds":75.0,)"
         R"("median_seconds":75.0,"p90_seconds":75.0},"manual_fields":[],"warnings":[)"
         R"("Minimum ist größer als Maximum.",)"
         R"("Mittelwert liegt nicht zwischen Minimum und Maximum.",)"
         R"("Median liegt nicht zwischen Minimum und Maximum.",)"
         R"("P90 liegt nicht zwischen Minimum und Maximum."]})"},
        // Seven days and one second: accepted with its warning.
        {R"({"values": {"minimum_seconds": 0, "maximum_seconds": 604801, "mean_seconds": 10,)"
         R"( "median_seconds": 10, "p90_seconds": 10}})",
         R"({"values":{"minimum_seconds":0.0,"maximum_seconds":604801.0,"mean_seconds":10.0,)"
         R"("median_seconds":10.0,"p90_seconds":10.0},"manual_fields":[],)"
         R"("warnings":["Die maximale Dauer überschreitet sieben Tage."]})"},
        // Exactly 365 days is the largest figure.
        {R"({"values": {"minimum_seconds": 31536000, "maximum_seconds": 31536000,)"
         R"( "mean_seconds": 31536000, "median_seconds": 31536000, "p90_seconds": 31536000}})",
         R"({"values":{"minimum_seconds":31536000.0,"maximum_seconds":31536000.0,)"
         R"("mean_seconds":31536000.0,"median_seconds":31536000.0,"p90_seconds":31536000.0},)"
         R"("manual_fields":[],"warnings":["Die maximale Dauer überschreitet sieben Tage."]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(normalize_duration_entry(parse(c.entry)).dump(), c.expected);
    }
}

// The input figures are integers, yet the file text must show 0.0, so the conversion to floating
// point has to survive writing. The expected text also fixes the two-space indent and the final
// newline.
TEST(NormalizeDurationEntry, WritesFiguresAsFloats) {
    const Json entry = normalize_duration_entry(parse(ALL_ZERO_VALUES));
    EXPECT_EQ(util::to_json_file_text(entry["values"]),
              "{\n  \"minimum_seconds\": 0.0,\n  \"maximum_seconds\": 0.0,\n"
              "  \"mean_seconds\": 0.0,\n  \"median_seconds\": 0.0,\n  \"p90_seconds\": 0.0\n}\n");
}

// Each broken entry must name its first bad part. No container for the figures gives one general
// message; a container with a missing or bad figure names that figure.
TEST(NormalizeDurationEntry, RejectsBrokenEntriesWithTheirMessages) {
    // Takes the value as JSON text, so a text figure needs its own quotes inside the raw string.
    // Each call starts from a fresh valid entry.
    const auto with = [](const char* field, const char* value) {
        Json entry = parse(ALL_ZERO_VALUES);
        // Replaces a figure that exists, or adds the member when it does not, as with
        // "manual_fields".
        entry[field] = Json::parse(value);
        return entry;
    };
    Json missing = parse(ALL_ZERO_VALUES);
    // The figures before the median stay valid, so the check must get past them to name this one.
    missing.erase("median_seconds");
    // An empty "values" object counts as present and fails at the first figure, minimum_seconds.
    // The range ends at 31536000, so one second more is refused. "inf", "nan" and "1e999" are
    // numeric texts, but no duration may be non-finite. "manual_fields" may be absent, but when
    // present it must be a list, so null fails.
    const struct {
        Json entry;
        const char* message;
    } cases[] = {
        {parse("[]"), "Dauerwerte fehlen"},
        {parse("null"), "Dauerwerte fehlen"},
        {parse(R"({"values": [1, 2, 3, 4, 5]})"), "Dauerwerte fehlen"},
        {parse(R"({"values": null})"), "Dauerwerte fehlen"},
        {parse(R"({"values": {}})"), "Ungültiger Dauerwert: minimum_seconds"},
        {missing, "Ungültiger Dauerwert: median_seconds"},
        {with("maximum_seconds", "31536001"), "Ungültiger Dauerwert: maximum_seconds"},
        {with("mean_seconds", "-0.5"), "Ungültiger Dauerwert: mean_seconds"},
        {with("p90_seconds", R"("inf")"), "Ungültiger Dauerwert: p90_seconds"},
        {with("p90_seconds", R"("nan")"), "Ungültiger Dauerwert: p90_seconds"},
        {with("p90_seconds", R"("1e999")"), "Ungültiger Dauerwert: p90_seconds"},
        {with("p90_seconds", R"("1,5")"), "Ungültiger Dauerwert: p90_seconds"},
        {with("p90_seconds", R"("")"), "Ungültiger Dauerwert: p90_seconds"},
        {with("p90_seconds", "null"), "Ungültiger Dauerwert: p90_seconds"},
        {with("p90_seconds", "[1]"), "Ungültiger Dauerwert: p90_seconds"},
        {with("manual_fields", R"("p90_seconds")"), "Ungültige manuelle Felder"},
        {with("manual_fields", "null"), "Ungültige manuelle Felder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.dump());
        EXPECT_EQ(validation_message([&] { normalize_duration_entry(c.entry); }), c.message);
    }
}

// An early warning must not hide a later one: the last row breaks all six rules at once and
// expects six texts in this order.
TEST(DurationWarnings, RunsTheSixTestsIndependently) {
    const struct {
        // The figures are given as minimum, maximum, mean, median, P90. In {10, 100, 50, 40, 30}
        // only the P90 of 30 below the median of 40 is odd.
        DurationFigures figures;
        // Seven days are 604800 seconds and draw no warning; 604800.5 does, so the limit itself is
        // allowed and fractions count.
        std::vector<std::string> warnings;
    } cases[] = {
        {{10, 100, 50, 40, 90}, {}},
        {{10, 100, 50, 40, 30}, {"P90 ist kleiner als der Median."}},
        {{10, 100, 5, 40, 90}, {"Mittelwert liegt nicht zwischen Minimum und Maximum."}},
        {{10, 100, 50, 101, 120},
         {"Median liegt nicht zwischen Minimum und Maximum.",
          "P90 liegt nicht zwischen Minimum und Maximum."}},
        {{10, 604800, 50, 40, 90}, {}},
        {{10, 604800.5, 50, 40, 90}, {"Die maximale Dauer überschreitet sieben Tage."}},
        {{700000, 604801, 50, 60, 50},
         {"Minimum ist größer als Maximum.", "Mittelwert liegt nicht zwischen Minimum und Maximum.",
          "Median liegt nicht zwischen Minimum und Maximum.",
          "P90 liegt nicht zwischen Minimum und Maximum.", "P90 ist kleiner als der Median.",
          "Die maximale Dauer überschreitet sieben Tage."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(duration_warnings(c.figures), c.warnings);
    }
}

// Outer whitespace and one sign are allowed, and digits may be missing on one side of the point
// but not on both. A started exponent needs digits. Hexadecimal, a decimal comma and trailing
// characters are refused.
TEST(ParseFloatText, ReadsDecimalNumbersOnly) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* text;
        // Too large is not the same as unreadable: "1e400" gives infinity and "1e-400" gives 0,
        // while nullopt means the text is no number. A zero stays 0 whatever its exponent.
        std::optional<double> value;
    } cases[] = {
        {"300", 300.0},
        {" 2.5\n", 2.5},
        {"+1e3", 1000.0},
        {"-.5", -0.5},
        {"5.", 5.0},
        {"1E-2", 0.01},
        {"007", 7.0},
        {"Inf", inf},
        {"-infinity", -inf},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"0.000e99999", 0.0},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"1e", std::nullopt},
        {".", std::nullopt},
        {"+-1", std::nullopt},
        {"1 2", std::nullopt},
        {"12a", std::nullopt},
        {"in", std::nullopt},
        {"nan1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_float_text(c.text), c.value);
    }
    // NaN is unequal to itself, so it cannot stand in the table above, which compares with ==.
    const auto nan = parse_float_text(" NaN ");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(JsonToDouble, ConvertsNumbersBooleansAndNumericTexts) {
    EXPECT_EQ(json_to_double(Json(42)), 42.0);
    // This is 2^64 - 1, which no double holds; both sides round to 2^64.
    EXPECT_EQ(json_to_double(Json(18446744073709551615ULL)), 18446744073709551615.0);
    EXPECT_EQ(json_to_double(Json(0.25)), 0.25);
    // Booleans count as 1 and 0 here, which is why a duration entry may hold true as a figure.
    EXPECT_EQ(json_to_double(Json(true)), 1.0);
    EXPECT_EQ(json_to_double(Json(false)), 0.0);
    EXPECT_EQ(json_to_double(Json(" 12.5 ")), 12.5);
    // Words, null, lists and objects give no number rather than 0, so callers can tell a bad value
    // from a zero.
    EXPECT_EQ(json_to_double(Json("zwölf")), std::nullopt);
    EXPECT_EQ(json_to_double(Json(nullptr)), std::nullopt);
    EXPECT_EQ(json_to_double(parse("[1]")), std::nullopt);
    EXPECT_EQ(json_to_double(parse("{}")), std::nullopt);
}

// Zero, null, false and anything empty are false. Only the empty text is false among texts: "0"
// and a single space are true, as is a list or object with any content.
TEST(IsTruthy, FollowsJsonTruthiness) {
    const struct {
        const char* value;
        bool truthy;
    } cases[] = {
        {"false", false}, {"null", false}, {"0", false},    {"0.0", false}, {"\"\"", false},
        {"[]", false},    {"{}", false},   {"true", true},  {"1", true},    {"-1", true},
        {"0.5", true},    {"\"0\"", true}, {"\" \"", true}, {"[0]", true},  {"{\"a\":0}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(is_truthy(parse(c.value)), c.truthy);
    }
}

// Texts are trimmed and compared without regard to case: nein, no, false, 0 and blank mean false,
// any other text means true. The match is on the whole text, so "nein!" and "00" are true. Values
// that are no text follow their truthiness.
TEST(IsFixed, ReadsTextsByTheirMeaning) {
    const struct {
        const char* value;
        bool fixed;
    } cases[] = {
        {"true", true},         {"false", false},        {"null", false},     {"1", true},
        {"0", false},           {"[]", false},           {"{\"a\":0}", true}, {"\"nein\"", false},
        {"\" NEIN \"", false},  {"\"No\"", false},       {"\"FALSE\"", false}, {"\"0\"", false},
        {"\"\"", false},        {"\" \\t \"", false},     {"\"ja\"", true},    {"\"true\"", true},
        {"\"1\"", true},        {"\"x\"", true},         {"\"nein!\"", true},  {"\"00\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(is_fixed(parse(c.value)), c.fixed);
    }
}

// Two forms of one rule, a function and a pattern, must not drift apart, so each text goes through
// both.
TEST(IsClockTime, AgreesWithTimePattern) {
    // The braces matter: with parentheses this line would declare a function named pattern.
    const std::regex pattern{std::string(TIME_PATTERN)};
    const struct {
        const char* text;
        bool clock;
    } cases[] = {
        {"00:00", true},  {"07:30", true},   {"19:59", true},     {"23:59", true},
        {"24:00", false}, {"7:30", false},   {"07:3", false},     {"07:60", false},
        {"0730", false},  {" 07:30", false}, {"07:30 ", false},   {"07-30", false},
        {"", false},      {"aa:bb", false},  {"07:30:00", false}, {"30:07", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_clock_time(c.text), c.clock);
        // regex_match must cover the whole text; a search would also find the time inside
        // "07:30:00" or " 07:30".
        EXPECT_EQ(std::regex_match(c.text, pattern), c.clock);
    }
}

}  // namespace
}  // namespace planwarte::analysis
