/*
 * Checks how stored UI settings and view presets are brought into a complete, bounded form,
 * whatever the stored JSON holds. A value goes through normalize_ui_settings, which also
 * normalises the states of the tables and timelines inside it; the table, timeline and choice
 * functions are then tested on their own with finer cases. The load functions put a file in front
 * of that path, and apply_ui_settings_patch lays a partial change over the normalised current
 * settings. Many tests walk a list of cases and print the case's name or value on failure.
 * Expected results are often compared as dumped text, which fixes member order and number format
 * as well as content. The tests share no changing state, and those that need files write them to a
 * TempDir of their own.
 */
#include "planwarte/report/ui_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace planwarte::report {
namespace {

using test_support::TempDir;
using test_support::validation_message;
using test_support::write_text_file;
using util::Json;

// JSON text has no spelling for infinity or NaN, so the cases that need a non-finite number put
// these doubles straight into a Json value instead of parsing one.
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();

// Throws on malformed text, so a typing mistake in a test's JSON literal fails that test instead
// of passing on as a null value.
Json parse(const std::string& text) { return Json::parse(text); }

// Counts pieces, not bytes: repeat("ä", 200) is 200 characters but 400 bytes of UTF-8. Zero times
// gives an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// `prefix` followed by `number`, as in "c7". Built by appending: the shorter
// "c" + std::to_string(i) makes GCC 12 report a false -Wrestrict at -O3.
std::string numbered(std::string_view prefix, int number) {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

// A number far beyond every integer type, and its negative.
const std::string MANY_NINES = repeat("9", 400);
// Has to stay below MANY_NINES: constants of one source file that are built at run time are
// initialised from top to bottom, so further up it would read a string that is not yet
// constructed.
const std::string MINUS_MANY_NINES = "-" + MANY_NINES;

// Number of code points of valid UTF-8 text.
std::size_t code_points(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        // In UTF-8 each byte after the first of a character has the form 10xxxxxx, which the mask
        // 0xC0 reduces to 0x80. Only the other bytes add one. For F0 9F 98 80 the masked values
        // are C0, 80, 80, 80, so the four bytes count as one code point.
        count += (c & 0xC0) != 0x80;
    }
    return count;
}


// Shorthand: the normalised state of one table.
Json table(const Json& state) { return normalize_table_state(state); }

// Compares dumps because == on Json treats 3 and 3.0 as equal, while the dumped text tells them
// apart and also pins the order of the members.
TEST(UiSettings, DefaultsAreCompleteAndInKeyOrder) {
    EXPECT_EQ(default_ui_settings().dump(),
              R"({"concurrency_limit":3,"minimum_pixels":5,"future_duration_mode":"mean",)"
              R"("tables":{},"timelines":{}})");
    // A value of the wrong type is no error: null, a number, a text and a list give the same
    // complete defaults as an object without members.
    for (const Json& value : {Json(), Json(7), Json("x"), Json::array({1}), Json::object()}) {
        EXPECT_EQ(normalize_ui_settings(value).dump(), default_ui_settings().dump())
            << value.dump();
    }
}

// Pins the conversion shared by both whole-number settings, with the range 1 to 100. A fraction is
// cut toward zero before clamping, so 7.9 gives 7 and -7.9 becomes -7 and then 1. Text must be a
// whole number, with an optional sign and blanks around it; "7.5" and "1e2" give the default
// instead. Size alone is no reason for the default: 1e300 and a text of 400 nines clamp to 100,
// but infinity and NaN have no usable value and fall back. The flags true and false count as 1 and
// 0, and both end at 1.
TEST(UiSettings, ScalarSettingsConvertLikeWholeNumbersAndClamp) {
    const struct {
        Json stored;
        std::optional<std::int64_t> expected;  // nullopt: the setting's default
    } cases[] = {
        {0, 1},
        {1, 1},
        {100, 100},
        {1000, 100},
        {-5, 1},
        {7.9, 7},
        {-7.9, 1},
        {99.99, 99},
        {"7", 7},
        {" 12 ", 12},
        {"+8", 8},
        {"-8", 1},
        {"007", 7},
        {"abc", std::nullopt},
        {"7.5", std::nullopt},
        {"", std::nullopt},
        {"1e2", std::nullopt},
        {"+", std::nullopt},
        {"0x10", std::nullopt},
        {true, 1},
        {false, 1},
        {nullptr, std::nullopt},
        {Json::array({4}), std::nullopt},
        {Json::object({{"a", 4}}), std::nullopt},
        {INF, std::nullopt},
        {-INF, std::nullopt},
        {NAN_VALUE, std::nullopt},
        {1e300, 100},
        {-1e300, 1},
        {std::numeric_limits<std::uint64_t>::max(), 100},
        {std::numeric_limits<std::int64_t>::min(), 1},
        {MANY_NINES, 100},
        {MINUS_MANY_NINES, 1},
    };
    for (const char* key : {"concurrency_limit", "minimum_pixels"}) {
        // The two defaults differ, so a fallback taken from the wrong setting would show up here.
        const std::int64_t fallback = std::string(key) == "concurrency_limit" ? 3 : 5;
        for (const auto& c : cases) {
            const Json settings = normalize_ui_settings(Json{{key, c.stored}});
            EXPECT_EQ(settings[key], c.expected.value_or(fallback)) << key << " " << c.stored;
        }
    }
}

// The two huge numbers take different ways. 1e400 exceeds the range of a double, so that setting
// falls back to its default 3 while the 9 beside it is still read. The 30-digit integer exceeds
// the 64-bit types but still fits a double, so it counts as a large number and clamps to 100.
TEST(UiSettings, AHugeNumberInAFileCostsOnlyThatValue) {
    TempDir dir;
    const auto path = dir / "ui-settings.json";
    write_text_file(path, R"({"concurrency_limit": 1e400, "minimum_pixels": 9})");
    Json expected = default_ui_settings();
    expected["minimum_pixels"] = 9;
    EXPECT_EQ(load_ui_settings(path).dump(), expected.dump());
    write_text_file(path, R"({"concurrency_limit": 123456789012345678901234567890})");
    EXPECT_EQ(load_ui_settings(path)["concurrency_limit"], 100);
}

// Unlike the whole-number settings, this one gets no conversion and no trimming: " median" is
// refused although " 12 " is accepted as a number there. As "mean" is also the fallback, the other
// four texts are the ones that prove a stored mode is kept.
TEST(UiSettings, FutureDurationModeOnlyTakesTheExactTexts) {
    for (const char* mode : {"p90", "mean", "median", "maximum", "minimum"}) {
        EXPECT_EQ(
            normalize_ui_settings(Json{{"future_duration_mode", mode}})["future_duration_mode"],
            mode);
    }
    for (const Json& mode : {Json("Mean"), Json(" median"), Json("p 90"), Json(""), Json(90),
                             Json(nullptr), Json::array({"median"})}) {
        EXPECT_EQ(
            normalize_ui_settings(Json{{"future_duration_mode", mode}})["future_duration_mode"],
            "mean")
            << mode.dump();
    }
}

// Two kinds of order meet here. The top-level members come out in a fixed order, although the
// input has timelines before tables and minimum_pixels last. Inside tables and timelines the
// stored order stays: schedule, history, duration-stats. Dropped are unknown names ("foo",
// "present"), names in another case ("Tasks") and states that are not objects (the list under
// "tasks", the null under "conflicts"). An empty object is a valid state and is filled up with
// defaults.
TEST(UiSettings, KeepsOnlyKnownTablesAndTimelinesWithObjectStatesInStoredOrder) {
    const Json settings = normalize_ui_settings(parse(R"({
        "extra": 1,
        "timelines": {"past": {}, "present": {}, "future": {"hiddenColumns": ["info"]}},
        "tables": {"schedule": {}, "foo": {}, "tasks": [], "history": {"wrap": false},
                   "conflicts": null, "Tasks": {}, "duration-stats": {}},
        "minimum_pixels": 8
    })"));
    // Parsing and dumping the expected text removes its layout but keeps its member order, so it
    // can be written over several lines and still be compared as exact text.
    EXPECT_EQ(settings.dump(), parse(R"({"concurrency_limit": 3, "minimum_pixels": 8,
                  "future_duration_mode": "mean",
                  "tables": {
                    "schedule": {"order": [], "hidden": [], "widths": {}, "wrap": true,
                                 "natural": true, "filters": {}},
                    "history": {"order": [], "hidden": [], "widths": {}, "wrap": false,
                                "natural": true, "filters": {}},
                    "duration-stats": {"order": [], "hidden": [], "widths": {}, "wrap": true,
                                       "natural": true, "filters": {}}},
                  "timelines": {
                    "past": {"columnWidths": {}, "hiddenColumns": []},
                    "future": {"columnWidths": {}, "hiddenColumns": ["info"]}}})")
                                   .dump());
    // A container of the wrong type counts as empty; its content is not searched for usable
    // states.
    for (const Json& tables : {Json(nullptr), Json::array({Json::object()}), Json("tasks")}) {
        EXPECT_EQ(normalize_ui_settings(Json{{"tables", tables}})["tables"], Json::object());
        EXPECT_EQ(normalize_ui_settings(Json{{"timelines", tables}})["timelines"], Json::object());
    }
}

// Ties the functions that take bytes to those that take a path: for the same content they must
// return the same JSON and report the same condition and problem. The texts cover an empty file, a
// byte order mark, an invalid UTF-8 byte, a number beyond the range of a double, and views or a
// root of the wrong type. No result is spelled out, as only agreement between the two ways counts
// here.
TEST(UiSettingsFiles, BytesInMemoryReadAsTheFileThatHoldsThem) {
    const char* const texts[] = {
        "",
        R"({"concurrency_limit": "42", "tables": {"tasks": {"wrap": 0}}, "views": {"a": {}}})",
        "\xEF\xBB\xBF{\"views\": {\"B\xC3\xBCro\": {\"x\": 1}}, \"extra\": 2}",
        "{\"views\": {\"a\xff\": {}}}",
        R"({"views": "keine"})",
        R"({"minimum_pixels": 1e400})",
        R"([{"views": {}}])",
    };
    TempDir dir;
    const auto path = dir / "settings.json";
    // The texts are passed as C strings, so none of them may contain a zero byte: it would end the
    // text early in both ways, and the comparison would cover less than it seems to.
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        write_text_file(path, text);
        analysis::SettingsFileCheck from_file;
        analysis::SettingsFileCheck from_bytes;
        // The two calls may run in either order, as the order of evaluating arguments is not
        // fixed. That does no harm here because each call reports into a check object of its own.
        EXPECT_EQ(parse_ui_settings(text, from_bytes).dump(),
                  load_ui_settings_checked(path, from_file).dump());
        // Compared before the same two objects go to the preset functions, so a difference in the
        // settings reports is seen on its own and not mixed with the presets' reports.
        EXPECT_EQ(from_bytes.condition, from_file.condition);
        EXPECT_EQ(from_bytes.problem, from_file.problem);
        EXPECT_EQ(parse_view_presets(text, from_bytes).dump(),
                  load_view_presets_checked(path, from_file).dump());
        EXPECT_EQ(from_bytes.condition, from_file.condition);
        EXPECT_EQ(from_bytes.problem, from_file.problem);
    }
}

// Saved settings are read again later, so the normalised form has to be a fixed point: a second
// pass must not shift a rounded width, drop another hidden column or turn a converted text into
// something else. For instance, five hidden columns shrink to four in the first pass, and the
// second must leave those four alone.
TEST(UiSettings, NormalisingTwiceChangesNothing) {
    const Json messy = parse(R"({
        "concurrency_limit": "42", "minimum_pixels": 0.5, "future_duration_mode": "p90",
        "tables": {"tasks": {
            "order": ["b", "a", "b", 5, true, "x y"], "hidden": "a",
            "widths": {"a": 100.5, "b": "7", "c": [1]},
            "wrap": 0, "natural": false,
            "filters": {"a": ["x", "", 3, 2.5], "b": true, "c": null},
            "sort": {"key": "a", "direction": "-4"}}},
        "timelines": {"past": {"hiddenColumns": ["date", "info", "start", "track", "source"],
                               "columnWidths": {"date": 39.5, "foo": 80}}}
    })");
    const Json once = normalize_ui_settings(messy);
    EXPECT_EQ(normalize_ui_settings(once).dump(), once.dump());
    // Also checks the first pass itself, since doing nothing twice would satisfy the comparison
    // above. In order, the second "b" is a duplicate and "x y" has a blank, while 5 and true
    // become texts. The width 100.5 rounds to the even 100 and "7" rises to the minimum 40. A wrap
    // of 0 is not JSON false and so stays on. The direction "-4" becomes -1.
    EXPECT_EQ(once["tables"]["tasks"].dump(),
              parse(R"({"order": ["b", "a", "5", "True"], "hidden": [],
                  "widths": {"a": 100, "b": 40}, "wrap": true, "natural": false,
                  "filters": {"a": ["x", "3", "2.5"], "b": "True"},
                  "sort": {"key": "a", "direction": -1}})")
                  .dump());
}

// The accepted keys are 1 to 80 characters of ASCII letters, digits, "_" and "-", with 80 and 81
// marking the upper limit. The key "a\n" guards against a pattern whose end anchor tolerates a
// final line feed, and "größe" and the emoji against one that lets non-ASCII letters or bytes
// through.
TEST(UiSettingsKeys, FollowTheKeyPatternExactly) {
    const struct {
        std::string key;
        bool valid;
    } cases[] = {
        {"a", true},    {"Spalte_1-b", true},     {"-", true},    {repeat("k", 80), true},
        {"", false},    {repeat("k", 81), false}, {"a b", false}, {"größe", false},
        {"a\n", false}, {"a.b", false},           {"a/b", false}, {"\xF0\x9F\x98\x80", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_key(c.key), c.valid) << c.key;
    }
}

// The key rule has to hold in each place that names a column: order, hidden, widths, filters and
// sort. The valid "ok" beside the bad key shows that one bad entry does not cost the whole member.
TEST(UiSettingsKeys, InvalidColumnKeysAreDroppedEverywhere) {
    for (const std::string& bad : {std::string("a b"), std::string("größe"), repeat("k", 81)}) {
        // The braces build different JSON types: {bad, "ok"} is a list because its items are not
        // pairs, while {{bad, 100}, {"ok", 100}} is an object because each item is a pair that
        // starts with a text.
        const Json state = table(Json{
            {"order", {bad, "ok"}},
            {"hidden", Json::array({bad})},
            {"widths", {{bad, 100}, {"ok", 100}}},
            {"filters", {{bad, "x"}, {"ok", "y"}}},
            {"sort", {{"key", bad}, {"direction", -1}}},
        });
        EXPECT_EQ(state["order"], Json::array({"ok"})) << bad;
        EXPECT_EQ(state["hidden"], Json::array()) << bad;
        EXPECT_EQ(state["widths"], Json({{"ok", 100}})) << bad;
        EXPECT_EQ(state["filters"], Json({{"ok", "y"}})) << bad;
        // Without a usable key a sort has no meaning, so the member is left out altogether, not
        // written empty like the others.
        EXPECT_FALSE(state.contains("sort")) << bad;
        const Json timeline = normalize_timeline_state(
            Json{{"columnWidths", {{bad, 100}}}, {"hiddenColumns", Json::array({bad})}});
        EXPECT_EQ(timeline.dump(), R"({"columnWidths":{},"hiddenColumns":[]})") << bad;
    }
}

// Items are converted to text first and then checked as keys. So 5 and -3 are kept as "5" and "-3"
// and true as "True", while 2.5 drops out because its text contains a dot. Null, zero, false,
// empty text and empty containers are skipped before that and do not appear as "0" or "False".
// Lists and objects inside the list are not unpacked. Case counts when looking for duplicates, so
// "b" and "B" both stay.
TEST(UiSettingsKeys, KeyListsTakeItemsAsTextSkipDuplicatesAndStopAtTheCap) {
    const struct {
        const char* name;
        Json stored;
        Json expected;
    } cases[] = {
        {"not a list", Json("a"), Json::array()},
        {"object", Json{{"a", 1}}, Json::array()},
        {"false values", parse(R"([null, 0, false, "", 0.0, [], {}, "a"])"), Json::array({"a"})},
        {"numbers and true", parse(R"([5, -3, true, 2.5, 1e20])"),
         Json::array({"5", "-3", "True"})},
        {"duplicates", parse(R"(["a", "b", "a", "B", "b"])"), Json::array({"a", "b", "B"})},
        {"invalid skipped", parse(R"(["a b", "ä", "c", ["c"], {"c": 1}])"), Json::array({"c"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table(Json{{"order", c.stored}})["order"], c.expected) << c.name;
        EXPECT_EQ(table(Json{{"hidden", c.stored}})["hidden"], c.expected) << c.name;
    }

    // 70 distinct keys with invalid ones in between: the first 64 valid keys.
    Json many = Json::array();
    Json first64 = Json::array();
    // Each valid key is followed by an invalid one, so col63, the 64th valid key, stands at index
    // 126 of 140 items. The cap therefore has to count the keys that are kept: a cap on the items
    // read would stop after col31.
    for (int i = 0; i < 70; ++i) {
        many.push_back("col" + std::to_string(i));
        many.push_back("bad key");
        if (i < 64) {
            first64.push_back("col" + std::to_string(i));
        }
    }
    EXPECT_EQ(table(Json{{"order", many}})["order"], first64);
    EXPECT_EQ(table(Json{{"hidden", many}})["hidden"], first64);
}

// Halves go to the even neighbour: 100.5 gives 100, while 101.5 and 102.5 both give 102. After
// that the range 40 to 2000 applies, so true counts as 1 and ends at 40. Texts are read as decimal
// numbers here, so "2.5e2" gives 250, a spelling the whole-number settings refuse. What is not a
// finite number, "inf" and "nan" as text included, removes the entry; no default width takes its
// place.
TEST(UiSettingsWidths, RoundHalfToEvenAndClamp) {
    const struct {
        Json stored;
        std::optional<std::int64_t> expected;  // nullopt: entry skipped
    } cases[] = {
        {10, 40},
        {40, 40},
        {39.5, 40},
        {2000, 2000},
        {5000, 2000},
        {100.5, 100},
        {101.5, 102},
        {102.5, 102},
        {100.49, 100},
        {-0.5, 40},
        {-1e300, 40},
        {1e300, 2000},
        {std::numeric_limits<std::uint64_t>::max(), 2000},
        {"250", 250},
        {" 250.5 ", 250},
        {"2.5e2", 250},
        {true, 40},
        {false, 40},
        {Json::array({100}), std::nullopt},
        {Json::object(), std::nullopt},
        {nullptr, std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {INF, std::nullopt},
        {NAN_VALUE, std::nullopt},
    };
    for (const auto& c : cases) {
        // Declared as a value and not as a reference on purpose: the state is a temporary, and a
        // reference to its member would dangle after this statement.
        const Json widths = table(Json{{"widths", {{"col", c.stored}}}})["widths"];
        // Runs the same input through the timeline function, as both kinds of width follow one
        // rule. The column has to be "start" or another timeline column, because "col" would be
        // dropped for its name alone.
        const Json column_widths =
            normalize_timeline_state(Json{{"columnWidths", {{"start", c.stored}}}})["columnWidths"];
        if (c.expected) {
            EXPECT_EQ(widths, Json({{"col", *c.expected}})) << c.stored;
            EXPECT_EQ(column_widths, Json({{"start", *c.expected}})) << c.stored;
        } else {
            EXPECT_EQ(widths, Json::object()) << c.stored;
            EXPECT_EQ(column_widths, Json::object()) << c.stored;
        }
    }
}

// Only usable entries count toward the cap of 64. From c69 down to c6 there are exactly 64, so the
// last width is 106. If the unusable first entry took up a place, the list would end one earlier,
// at c7 with 107.
TEST(UiSettingsWidths, KeepTheFirst64UsableEntriesInStoredOrder) {
    Json stored = Json::object();
    stored["skipped"] = "wide";
    // Counts down so that the stored order differs from any sorted order; a function that sorted
    // the keys would not begin with c69.
    for (int i = 69; i >= 0; --i) {
        stored[numbered("c", i)] = 100 + i;
    }
    const Json widths = table(Json{{"widths", stored}})["widths"];
    // Asserts instead of expecting, because begin().key() and back() below need an entry and must
    // not run on an empty object.
    ASSERT_EQ(widths.size(), 64u);
    EXPECT_EQ(widths.begin().key(), "c69");
    EXPECT_EQ(widths.back(), 106);  // c6: the entries c5 to c0 came after the cap
    EXPECT_FALSE(widths.contains("skipped"));
    EXPECT_FALSE(widths.contains("c5"));
    EXPECT_EQ(table(Json{{"widths", Json::array({100})}})["widths"], Json::object());
}

// The flags are on by default and get no conversion: 0, 0.0, null and empty text are not JSON
// false and leave them on. This is stricter than the number settings, where a flag or a text can
// still count as a number.
TEST(UiSettingsTable, WrapAndNaturalAreOnlyOffForJsonFalse) {
    const struct {
        std::optional<Json> stored;  // nullopt: member absent
        bool expected;
    } cases[] = {
        {std::nullopt, true}, {Json(false), false}, {Json(true), true},    {Json("false"), true},
        {Json(0), true},      {Json(0.0), true},    {Json(nullptr), true}, {Json(""), true},
    };
    for (const auto& c : cases) {
        for (const char* key : {"wrap", "natural"}) {
            // Starts empty so that an absent member and a stored null are tested as separate
            // cases.
            Json stored = Json::object();
            if (c.stored) {
                stored[key] = *c.stored;
            }
            EXPECT_EQ(table(stored)[key], c.expected)
                << key << " " << (c.stored ? c.stored->dump() : "absent");
        }
    }
}

// The direction is read like a whole number and then reduced to its sign, with anything not below
// zero giving 1. So -1.5 is cut to -1 and sorts backward, but -0.5 is cut to 0 and gives 1. "-1.0"
// is not whole-number text and -INF is not finite, so both count as unreadable and give 1, while
// -1e300 and the 400 nines with a minus keep their sign. A bad direction does not cost the sort, a
// bad key does.
TEST(UiSettingsTable, SortNeedsAValidKeyAndHasDirectionOneOrMinusOne) {
    const struct {
        Json sort;
        std::optional<std::int64_t> direction;  // nullopt: no sort written
    } cases[] = {
        {Json{{"key", "start"}, {"direction", -1}}, -1},
        {Json{{"key", "start"}, {"direction", "-1"}}, -1},
        {Json{{"key", "start"}, {"direction", " -3 "}}, -1},
        {Json{{"key", "start"}, {"direction", -1.5}}, -1},
        {Json{{"key", "start"}, {"direction", -1e300}}, -1},
        {Json{{"key", "start"}, {"direction", MINUS_MANY_NINES}}, -1},
        {Json{{"key", "start"}, {"direction", 1}}, 1},
        {Json{{"key", "start"}, {"direction", 0}}, 1},
        {Json{{"key", "start"}, {"direction", 0.5}}, 1},
        {Json{{"key", "start"}, {"direction", -0.5}}, 1},
        {Json{{"key", "start"}, {"direction", "-0"}}, 1},
        {Json{{"key", "start"}, {"direction", "desc"}}, 1},
        {Json{{"key", "start"}, {"direction", "-1.0"}}, 1},
        {Json{{"key", "start"}, {"direction", ""}}, 1},
        {Json{{"key", "start"}, {"direction", nullptr}}, 1},
        {Json{{"key", "start"}, {"direction", true}}, 1},
        {Json{{"key", "start"}, {"direction", false}}, 1},
        {Json{{"key", "start"}, {"direction", Json::array({-1})}}, 1},
        {Json{{"key", "start"}, {"direction", -INF}}, 1},
        {Json{{"key", "start"}, {"direction", NAN_VALUE}}, 1},
        {Json{{"key", "start"}}, 1},
        {Json{{"key", ""}, {"direction", -1}}, std::nullopt},
        {Json{{"key", nullptr}, {"direction", -1}}, std::nullopt},
        {Json{{"key", "a b"}, {"direction", -1}}, std::nullopt},
        {Json{{"direction", -1}}, std::nullopt},
        {Json::array({"start", -1}), std::nullopt},
        {Json("start"), std::nullopt},
    };
    for (const auto& c : cases) {
        const Json state = table(Json{{"sort", c.sort}});
        if (c.direction) {
            // Has to end the test when the member is missing: state is const, and reading an
            // absent member of a const Json with [] is undefined behaviour.
            ASSERT_TRUE(state.contains("sort")) << c.sort;
            EXPECT_EQ(state["sort"].dump(),
                      Json({{"key", "start"}, {"direction", *c.direction}}).dump())
                << c.sort;
            // The sort is the one optional member of a table state and is written after the fixed
            // ones.
            EXPECT_EQ(std::prev(state.end()).key(), "sort");
        } else {
            EXPECT_FALSE(state.contains("sort")) << c.sort;
        }
    }
    // Keys taken as text: a number or true can name a column.
    EXPECT_EQ(table(Json{{"sort", {{"key", 7}}}})["sort"]["key"], "7");
    EXPECT_EQ(table(Json{{"sort", {{"key", true}}}})["sort"]["key"], "True");
}

// Texts are cut at 200 code points, not bytes: 250 "ä" shrink from 500 to 400 bytes and 250 emoji
// from 1000 to 800. A byte limit of 200 would keep 100 "ä". A single value and a list item differ
// in one point: an empty text stays as a filter of its own but drops out of a list. Zero and false
// are real filter values and stay as "0" and "False", whereas key lists skip them. A float keeps
// its decimal part, so 300.0 becomes "300.0".
TEST(UiSettingsFilters, TextsListsAndTheirCaps) {
    const std::string umlauts = repeat("ä", 250);
    const std::string emoji = repeat("\xF0\x9F\x98\x80", 250);
    const struct {
        const char* name;
        Json stored;
        std::optional<Json> expected;  // nullopt: entry dropped
    } cases[] = {
        {"text", Json("Sicherung"), Json("Sicherung")},
        {"empty text stays", Json(""), Json("")},
        {"300 ASCII characters", Json(repeat("x", 300)), Json(repeat("x", 200))},
        {"umlauts counted as characters", Json(umlauts), Json(repeat("ä", 200))},
        {"emoji counted as characters", Json(emoji), Json(repeat("\xF0\x9F\x98\x80", 200))},
        {"integer", Json(42), Json("42")},
        {"float", Json(300.0), Json("300.0")},
        {"large float", Json(1e16), Json("1e+16")},
        {"true", Json(true), Json("True")},
        {"false", Json(false), Json("False")},
        {"null", Json(nullptr), std::nullopt},
        {"object", Json{{"a", 1}}, std::nullopt},
        {"list of scalars", parse(R"(["a", "", 3, 0, false, 2.5, null])"),
         parse(R"(["a", "3", "0", "False", "2.5"])")},
        {"list cuts items", Json::array({umlauts, emoji}),
         Json::array({repeat("ä", 200), repeat("\xF0\x9F\x98\x80", 200)})},
        {"empty list", Json::array(), Json::array()},
    };
    for (const auto& c : cases) {
        // The filter state is copied out of the temporary table state, so it is still valid in the
        // checks below.
        const Json filters = table(Json{{"filters", {{"col", c.stored}}}})["filters"];
        if (c.expected) {
            EXPECT_EQ(filters, Json({{"col", *c.expected}})) << c.name;
        } else {
            EXPECT_EQ(filters, Json::object()) << c.name;
        }
    }
    // Checks the unit used in the cases above: 200 emoji are 800 bytes of UTF-8, or 400 units of
    // UTF-16, but 200 code points.
    EXPECT_EQ(code_points(repeat("\xF0\x9F\x98\x80", 200)), 200u);
}

// Here the cap comes first and the removal of empty items second, the reverse of key lists and
// widths, where only kept entries count. In "gap" the first 64 items are t0 to t63 with an empty
// one at index 3, which leaves 63. t64 does not move up to fill the place, and index 3 now holds
// t4.
TEST(UiSettingsFilters, ListsKeepTheFirst64ItemsBeforeEmptyOnesDropOut) {
    Json seventy = Json::array();
    for (int i = 0; i < 70; ++i) {
        seventy.push_back(numbered("t", i));
    }
    // A copy, so that emptying its fourth item leaves the full list for the "all" filter.
    Json with_empty = seventy;
    with_empty[3] = "";
    const Json filters =
        table(Json{{"filters", {{"all", seventy}, {"gap", with_empty}}}})["filters"];
    ASSERT_EQ(filters["all"].size(), 64u);
    EXPECT_EQ(filters["all"].back(), "t63");
    ASSERT_EQ(filters["gap"].size(), 63u);
    EXPECT_EQ(filters["gap"][3], "t4");
    EXPECT_EQ(filters["gap"].back(), "t63");
}

// 150 columns are well above the 64 that cap the widths and key lists, so a shared cap applied to
// filters by mistake would show here.
TEST(UiSettingsFilters, HaveNoLimitOnTheNumberOfColumns) {
    Json stored = Json::object();
    for (int i = 0; i < 150; ++i) {
        stored[numbered("c", i)] = "x";
    }
    EXPECT_EQ(table(Json{{"filters", stored}})["filters"].size(), 150u);
}

// Keeps two results apart: a value that is not an object gives a bare {}, while an object without
// members gives the complete state with its defaults. A caller can therefore tell an unusable
// state from an empty one.
TEST(UiSettingsTable, NonObjectsGiveAnEmptyState) {
    for (const Json& value : {Json(), Json(1), Json("tasks"), Json::array({Json::object()})}) {
        EXPECT_EQ(normalize_table_state(value), Json::object()) << value.dump();
        EXPECT_EQ(normalize_timeline_state(value), Json::object()) << value.dump();
    }
    EXPECT_EQ(normalize_table_state(Json::object()).dump(),
              R"({"order":[],"hidden":[],"widths":{},"wrap":true,"natural":true,"filters":{}})");
    EXPECT_EQ(normalize_timeline_state(Json::object()).dump(),
              R"({"columnWidths":{},"hiddenColumns":[]})");
}

// At most four keys are taken, and there are five timeline columns, so at least one stays visible.
// The limit applies before unknown names are removed: of "a", "date", "b", "info", "c", "start"
// the first four are taken, and "date" and "info" are left. "start" is lost although only two
// columns end up hidden. With all five stored, the last in stored order is the one that stays
// visible.
TEST(UiSettingsTimeline, HiddenColumnsNeverHideEverything) {
    const struct {
        const char* name;
        Json stored;
        Json expected;
    } cases[] = {
        {"all five", parse(R"(["date", "info", "start", "track", "source"])"),
         parse(R"(["date", "info", "start", "track"])")},
        {"all five reordered", parse(R"(["source", "track", "date", "start", "info"])"),
         parse(R"(["source", "track", "date", "start"])")},
        {"five unknown keys first", parse(R"(["a", "b", "c", "d", "e", "date"])"), Json::array()},
        {"unknown keys count", parse(R"(["a", "date", "b", "info", "c", "start"])"),
         parse(R"(["date", "info"])")},
        {"duplicates", parse(R"(["date", "date", "info", "date"])"), parse(R"(["date", "info"])")},
        {"case matters", parse(R"(["Date", "INFO", "track"])"), parse(R"(["track"])")},
        {"not a list", Json("date"), Json::array()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_timeline_state(Json{{"hiddenColumns", c.stored}})["hiddenColumns"],
                  c.expected)
            << c.name;
    }
}

TEST(UiSettingsTimeline, ColumnWidthsOnlyForTimelineColumns) {
    const Json state = normalize_timeline_state(parse(R"({
        "hiddenColumns": ["info"],
        "columnWidths": {"source": 120, "widths": 80, "date": 10, "Start": 90, "track": "x",
                         "info": 2500.4}
    })"));
    EXPECT_EQ(state.dump(),
              R"({"columnWidths":{"source":120,"date":40,"info":2000},"hiddenColumns":["info"]})");
}

// An invalid value in a patch is not the same as an absent one: "abc" or null for the limit gives
// the default 3, not the current 7. A "tables" member in the patch has no effect, as tables are
// changed through "table_state"; the order ["a"] must therefore survive in each case.
TEST(UiSettingsPatch, ScalarValuesReplaceAndInvalidOnesGiveTheDefault) {
    const Json current = parse(R"({"concurrency_limit": 7, "minimum_pixels": 9,
        "future_duration_mode": "p90", "tables": {"tasks": {"order": ["a"]}}})");
    const struct {
        const char* name;
        Json patch;
        std::int64_t limit;
        std::int64_t pixels;
        const char* mode;
    } cases[] = {
        {"empty patch", Json::object(), 7, 9, "p90"},
        {"new limit", Json{{"concurrency_limit", 12}}, 12, 9, "p90"},
        {"limit abc", Json{{"concurrency_limit", "abc"}}, 3, 9, "p90"},
        {"limit null", Json{{"concurrency_limit", nullptr}}, 3, 9, "p90"},
        {"limit clamped", Json{{"concurrency_limit", 500}}, 100, 9, "p90"},
        {"pixels as text", Json{{"minimum_pixels", "2"}}, 7, 2, "p90"},
        {"mode", Json{{"future_duration_mode", "median"}}, 7, 9, "median"},
        {"unknown mode", Json{{"future_duration_mode", "average"}}, 7, 9, "mean"},
        {"unknown members ignored", Json{{"tables", Json::object()}, {"limit", 1}}, 7, 9, "p90"},
    };
    for (const auto& c : cases) {
        const Json result = apply_ui_settings_patch(current, c.patch);
        EXPECT_EQ(result["concurrency_limit"], c.limit) << c.name;
        EXPECT_EQ(result["minimum_pixels"], c.pixels) << c.name;
        EXPECT_EQ(result["future_duration_mode"], c.mode) << c.name;
        EXPECT_EQ(result["tables"]["tasks"]["order"], Json::array({"a"})) << c.name;
    }
}

// The list holds an object with a limit of 9, and the result 7 shows that it is not unpacked. The
// 7 is stored as text, so the outcome is the normalised form of the current settings and not a
// plain copy.
TEST(UiSettingsPatch, ANonObjectPatchGivesTheNormalisedCurrentSettings) {
    const Json current = parse(R"({"concurrency_limit": "7", "junk": 1})");
    for (const Json& patch : {Json(), Json("x"), Json::array({Json{{"concurrency_limit", 9}}})}) {
        const Json result = apply_ui_settings_patch(current, patch);
        EXPECT_EQ(result.dump(), normalize_ui_settings(current).dump()) << patch.dump();
        EXPECT_EQ(result["concurrency_limit"], 7);
    }
    // The current settings can be unusable as well; the patch is then applied to the defaults.
    EXPECT_EQ(apply_ui_settings_patch(Json("broken"), Json::object()).dump(),
              default_ui_settings().dump());
}

// A state from a patch replaces the old one as a whole and is not merged into it. The "tasks"
// state starts with widths, filters, a sort and wrap off, so anything left over from it would be
// visible in the result.
TEST(UiSettingsPatch, StatesReplaceTheWholeTableOrTimeline) {
    const Json current = parse(R"({"tables": {
        "history": {"order": ["x"]},
        "tasks": {"order": ["a", "b"], "widths": {"a": 300}, "filters": {"a": "Sicherung"},
                  "sort": {"key": "a", "direction": -1}, "wrap": false}},
        "timelines": {"past": {"hiddenColumns": ["info"], "columnWidths": {"date": 90}}}})");

    // Only the order is sent, so the width 300, the filter and the sort must be gone and wrap must
    // be back at true.
    const Json replaced = apply_ui_settings_patch(
        current, parse(R"({"table_state": {"name": "tasks", "state": {"order": ["b", "c"]}}})"));
    EXPECT_EQ(
        replaced["tables"]["tasks"].dump(),
        R"({"order":["b","c"],"hidden":[],"widths":{},"wrap":true,"natural":true,"filters":{}})");
    EXPECT_EQ(replaced["tables"].begin().key(), "history");  // position kept

    // One patch may carry a table state and a timeline state together. A name that was not stored
    // before is added at the end, while replacing an existing one leaves it where it was.
    const Json added = apply_ui_settings_patch(
        current, parse(R"({"table_state": {"name": "conflicts", "state": {"wrap": false}},
                           "timeline_state": {"name": "future", "state": {
                               "hiddenColumns": ["track"]}}})"));
    EXPECT_EQ(std::prev(added["tables"].end()).key(), "conflicts");
    EXPECT_EQ(added["tables"]["conflicts"]["wrap"], false);
    // The stored "tasks" state is incomplete, so the untouched table is compared with its
    // normalised form and not with the raw input.
    EXPECT_EQ(added["tables"]["tasks"], normalize_ui_settings(current)["tables"]["tasks"]);
    EXPECT_EQ(added["timelines"].dump(),
              R"({"past":{"columnWidths":{"date":90},"hiddenColumns":["info"]},)"
              R"("future":{"columnWidths":{},"hiddenColumns":["track"]}})");

    // An empty state is valid and resets the timeline to its defaults; the entry itself stays.
    const Json timeline = apply_ui_settings_patch(
        current, parse(R"({"timeline_state": {"name": "past", "state": {}}})"));
    EXPECT_EQ(timeline["timelines"]["past"].dump(), R"({"columnWidths":{},"hiddenColumns":[]})");

    // A state member that is not an object is ignored, not an error.
    for (const Json& ignored : {Json(), Json("tasks"), Json::array({"tasks"})}) {
        const Json result = apply_ui_settings_patch(
            current,
            Json{{"table_state", ignored}, {"timeline_state", ignored}, {"concurrency_limit", 4}});
        EXPECT_EQ(result["tables"], normalize_ui_settings(current)["tables"]) << ignored;
        EXPECT_EQ(result["timelines"], normalize_ui_settings(current)["timelines"]) << ignored;
        EXPECT_EQ(result["concurrency_limit"], 4) << ignored;
    }
}

// Once the state member is an object, its content is checked strictly: the name must be a known
// one in exact case and "state" must be an object, or the patch fails. Tables and timelines have
// different messages, so the text also shows which check failed. In the last case the limit and
// the table state are valid, yet the patch fails as a whole because of the timeline name.
TEST(UiSettingsPatch, InvalidStatesFailWithTheirMessage) {
    const Json current = parse(R"({"concurrency_limit": 7})");
    const struct {
        const char* name;
        Json patch;
        const char* message;
    } cases[] = {
        {"unknown table", parse(R"({"table_state": {"name": "foo", "state": {}}})"),
         "Ungültiger Tabellenzustand"},
        {"table named in upper case", parse(R"({"table_state": {"name": "Tasks", "state": {}}})"),
         "Ungültiger Tabellenzustand"},
        {"table without name", parse(R"({"table_state": {"state": {}}})"),
         "Ungültiger Tabellenzustand"},
        {"table name null", parse(R"({"table_state": {"name": null, "state": {}}})"),
         "Ungültiger Tabellenzustand"},
        {"table state list", parse(R"({"table_state": {"name": "tasks", "state": []}})"),
         "Ungültiger Tabellenzustand"},
        {"table state missing", parse(R"({"table_state": {"name": "tasks"}})"),
         "Ungültiger Tabellenzustand"},
        {"timeline is a table", parse(R"({"timeline_state": {"name": "tasks", "state": {}}})"),
         "Ungültiger Grafikspaltenzustand"},
        {"timeline state text", parse(R"({"timeline_state": {"name": "past", "state": "x"}})"),
         "Ungültiger Grafikspaltenzustand"},
        {"valid table, invalid timeline",
         parse(R"({"concurrency_limit": 9, "table_state": {"name": "tasks", "state": {}},
                   "timeline_state": {"name": "now", "state": {}}})"),
         "Ungültiger Grafikspaltenzustand"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validation_message([&] { apply_ui_settings_patch(current, c.patch); }), c.message)
            << c.name;
    }
}

// Choices are taken by exact type, without the conversions used for settings: 1 is no flag and
// "3600" is no span. A span must also be one of a fixed set, so 7200 is refused although it lies
// between the accepted 3600 and 86400. Each member is judged alone: a task with a line feed goes
// while the source beside it stays. Texts with such control characters are dropped whole, but
// overlong ones are cut to 200 code points. The result has a fixed member order.
TEST(UiSettingsViewChoices, TimelineChoicesKeepOnlyKnownWellTypedValues) {
    const std::string long_text = repeat("ä", 250);
    const struct {
        const char* name;
        Json value;
        std::string expected;
    } cases[] = {
        {"all five", parse(R"({"conflicts": true, "source": "Z-Cron", "task": "Sicherung",
                               "span_seconds": 86400, "only_in_range": true})"),
         R"({"conflicts":true,"source":"Z-Cron","task":"Sicherung","span_seconds":86400,"only_in_range":true})"},
        {"stored order does not matter",
         parse(R"({"only_in_range": false, "span_seconds": 0, "task": "", "conflicts": false})"),
         R"({"conflicts":false,"task":"","span_seconds":0,"only_in_range":false})"},
        {"only in range as number", parse(R"({"only_in_range": 1})"), "{}"},
        {"every span the page offers", parse(R"({"span_seconds": 604800})"),
         R"({"span_seconds":604800})"},
        {"a whole float span", parse(R"({"span_seconds": 3600.0})"), R"({"span_seconds":3600})"},
        {"a span between the offered ones", parse(R"({"span_seconds": 7200})"), "{}"},
        {"a negative span", parse(R"({"span_seconds": -3600})"), "{}"},
        {"a span as text", parse(R"({"span_seconds": "3600"})"), "{}"},
        {"a span as flag", parse(R"({"span_seconds": true})"), "{}"},
        {"conflicts as number", parse(R"({"conflicts": 1})"), "{}"},
        {"conflicts as text", parse(R"({"conflicts": "true"})"), "{}"},
        {"source as number", parse(R"({"source": 5})"), "{}"},
        {"task as list", parse(R"({"task": ["a"]})"), "{}"},
        {"task with a tab", parse(R"({"task": "a\tb"})"), "{}"},
        {"task with a line feed", parse(R"({"task": "a\nb", "source": "x"})"), R"({"source":"x"})"},
        {"unknown members", parse(R"({"konflikte": true, "zoom": 3, "__proto__": {}})"), "{}"},
        {"long texts are cut to 200 code points", Json{{"task", long_text}},
         Json{{"task", repeat("ä", 200)}}.dump()},
        {"not an object", parse("[true]"), "{}"},
        {"null", Json(), "{}"},
    };
    for (const auto& c : cases) {
        // The dump is needed for the float case: 3600.0 must come out as the integer 3600, and ==
        // on Json would accept either.
        EXPECT_EQ(normalize_timeline_choice(c.value).dump(), c.expected) << c.name;
    }
}

// The accepted scenarios are "even", "zcron" and "peak", compared exactly, so "even " with its
// blank is refused and not trimmed. The flag must be a real JSON flag. A false flag is kept and
// not treated as absent, and the scenario is written first whatever the stored order.
TEST(UiSettingsViewChoices, OptimizationChoiceKeepsKnownScenariosAndAFlag) {
    const struct {
        const char* name;
        Json value;
        const char* expected;
    } cases[] = {
        {"both", parse(R"({"only_shifted": true, "scenario": "even"})"),
         R"({"scenario":"even","only_shifted":true})"},
        {"zcron", parse(R"({"scenario": "zcron"})"), R"({"scenario":"zcron"})"},
        {"peak, not shifted", parse(R"({"scenario": "peak", "only_shifted": false})"),
         R"({"scenario":"peak","only_shifted":false})"},
        {"German file name of a scenario", parse(R"({"scenario": "spitze"})"), "{}"},
        {"scenario in upper case", parse(R"({"scenario": "Even"})"), "{}"},
        {"scenario with blank", parse(R"({"scenario": "even "})"), "{}"},
        {"scenario as number", parse(R"({"scenario": 1})"), "{}"},
        {"flag as number", parse(R"({"only_shifted": 1})"), "{}"},
        {"flag as text", parse(R"({"only_shifted": "ja"})"), "{}"},
        {"the page's old names", parse(R"({"szenario": "even", "nurVerschobene": true})"), "{}"},
        {"a text", Json("even"), "{}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_optimization_choice(c.value).dump(), c.expected) << c.name;
    }
}

TEST(UiSettingsViewChoices, StoredOnlyWhenThereIsAChoiceAndInFixedOrder) {
    // A file of an older version reads and writes exactly as before.
    const Json old = parse(R"({"concurrency_limit": 4, "minimum_pixels": 6,
        "future_duration_mode": "p90", "tables": {}, "timelines": {}})");
    EXPECT_EQ(normalize_ui_settings(old).dump(),
              R"({"concurrency_limit":4,"minimum_pixels":6,"future_duration_mode":"p90",)"
              R"("tables":{},"timelines":{}})");
    const struct {
        const char* name;
        const char* choices;
        const char* expected;  // nullptr: no member
    } cases[] = {
        {"not an object", R"("future")", nullptr},
        {"empty", "{}", nullptr},
        {"only unknown names", R"({"tasks": {"conflicts": true}, "Future": {"conflicts": true}})",
         nullptr},
        {"entries that are no objects", R"({"future": true, "optimization": "even"})", nullptr},
        {"entries that come out empty", R"({"past": {"x": 1}, "optimization": {"scenario": "x"}})",
         nullptr},
        {"fixed order", R"({"optimization": {"scenario": "even"}, "past": {"conflicts": true},
                            "future": {"span_seconds": 3600}})",
         R"({"future":{"span_seconds":3600},"past":{"conflicts":true},)"
         R"("optimization":{"scenario":"even"}})"},
    };
    // Every choice is laid over the same old settings, so whatever else changes in the result
    // comes from view_choices.
    for (const auto& c : cases) {
        Json stored = old;
        // The case holds JSON text, not a plain string: the first one includes its quotes and
        // parses to a JSON text value.
        stored["view_choices"] = parse(c.choices);
        const Json settings = normalize_ui_settings(stored);
        if (c.expected == nullptr) {
            EXPECT_FALSE(settings.contains("view_choices")) << c.name << ": " << settings.dump();
        } else {
            EXPECT_EQ(settings["view_choices"].dump(), c.expected) << c.name;
            EXPECT_EQ(settings.items().begin().key(), "concurrency_limit");
            // view_choices comes after the fixed members, so settings without a choice keep the
            // text they had, and settings with one only grow at the end.
            EXPECT_EQ(std::prev(settings.end()).key(), "view_choices") << c.name;
            EXPECT_EQ(normalize_ui_settings(settings), settings) << c.name;
        }
    }
}

// The steps build on each other, with result passed on as the next current settings. A patch
// replaces the choice it names as a whole, so the first step removes "conflicts" and "task" from
// "future" and leaves "optimization" alone.
TEST(UiSettingsPatch, ViewChoicesReplaceOneEntryAndKeepTheOthers) {
    const Json current = parse(R"({"concurrency_limit": 7, "view_choices": {
        "future": {"conflicts": true, "task": "Sicherung"},
        "optimization": {"scenario": "zcron", "only_shifted": true}}})");
    Json result = apply_ui_settings_patch(
        current, parse(R"({"view_choices": {"future": {"span_seconds": 3600, "bad": 1}}})"));
    EXPECT_EQ(result["view_choices"].dump(),
              R"({"future":{"span_seconds":3600},)"
              R"("optimization":{"scenario":"zcron","only_shifted":true}})");
    EXPECT_EQ(result["concurrency_limit"], 7);
    // "past" is added last but appears between "future" and "optimization", because choices follow
    // a fixed order, unlike tables, where a new name goes to the end. The unknown name is ignored
    // and does not make the patch fail.
    result = apply_ui_settings_patch(result, parse(R"({"view_choices": {"past": {"conflicts": false},
        "unknown": {"x": 1}}})"));
    EXPECT_EQ(result["view_choices"].dump(),
              R"({"future":{"span_seconds":3600},"past":{"conflicts":false},)"
              R"("optimization":{"scenario":"zcron","only_shifted":true}})");
    // An entry that comes out empty is gone; with the last one the member goes.
    result = apply_ui_settings_patch(result, parse(R"({"view_choices": {"future": {},
        "past": {"conflicts": "ja"}, "optimization": {}}})"));
    EXPECT_FALSE(result.contains("view_choices")) << result.dump();
    // Patches without the member leave the choices alone.
    result = apply_ui_settings_patch(current, parse(R"({"minimum_pixels": 9})"));
    // Starts again from current because result has no choices left by now, and their survival
    // could not be shown with it.
    EXPECT_EQ(result["view_choices"], normalize_ui_settings(current)["view_choices"]);
}

// A view_choices member that is present must be an object, and so must its entries: null fails
// here, while a null table_state is ignored. In the last case the limit 9 and the entry "past" are
// valid, but the bad "future" makes the whole patch fail, so no partly changed settings are
// returned.
TEST(UiSettingsPatch, InvalidViewChoicesFailAndChangeNothing) {
    const Json current = parse(R"({"view_choices": {"past": {"conflicts": true}}})");
    for (const char* patch : {
             R"({"view_choices": "future"})",
             R"({"view_choices": []})",
             R"({"view_choices": null})",
             R"({"view_choices": {"future": true}})",
             R"({"view_choices": {"optimization": "even"}})",
             R"({"concurrency_limit": 9, "view_choices": {"past": {}, "future": [1]}})",
         }) {
        EXPECT_EQ(validation_message([&] { apply_ui_settings_patch(current, parse(patch)); }),
                  "Ungültige Ansichtswahl")
            << patch;
    }
}

TEST(UiSettingsLoad, DamagedFilesGiveTheDefaults) {
    // Several of these files hold a limit of 9, so a partial read would show 9 in place of the
    // default 3. The "e" in the Latin-1 case is written as \x65 because a hex escape runs on over
    // hex digits, and "\xdfe" would be taken as a single escape.
    const struct {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file at all
    } files[] = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"invalid utf-8", "{\"concurrency_limit\": 9, \"x\": \"\xff\"}"},
        {"latin-1 umlaut", "{\"concurrency_limit\": 9, \"x\": \"Gr\xf6\xdf\x65\"}"},
        {"json list", R"([{"concurrency_limit": 9}])"},
        {"broken json", R"({"concurrency_limit": 9)"},
        {"number", "9"},
        {"trailing garbage", R"({"concurrency_limit": 9} x)"},
    };
    TempDir dir;
    for (const auto& file : files) {
        // Each case has a name of its own and so a path of its own, which ensures that the file of
        // the "missing" case does not exist.
        const auto path = dir / (std::string(file.name) + ".json");
        if (file.content) {
            write_text_file(path, *file.content);
        }
        EXPECT_EQ(load_ui_settings(path).dump(), default_ui_settings().dump()) << file.name;
    }
    // A folder where the file should be cannot be read either.
    std::filesystem::create_directory(dir / "folder.json");
    EXPECT_EQ(load_ui_settings(dir / "folder.json").dump(), default_ui_settings().dump());
}

// Follows one file through reading and normalising together: 1000 is clamped to 100, the width
// 5000 to 2000, the absent minimum_pixels gets its default 5, and the unknown member goes. The
// filter text with umlauts and an emoji must pass through unchanged.
TEST(UiSettingsLoad, ReadsAndNormalisesAStoredFile) {
    TempDir dir;
    const auto path = dir / "ui-settings.json";
    write_text_file(path, R"({
  "future_duration_mode": "median",
  "tables": {"tasks": {"filters": {"name": "Größe 😀"}, "widths": {"name": 5000}}},
  "concurrency_limit": 1000,
  "unknown": true
})");
    EXPECT_EQ(load_ui_settings(path).dump(),
              parse(R"({"concurrency_limit": 100, "minimum_pixels": 5,
                  "future_duration_mode": "median",
                  "tables": {"tasks": {"order": [], "hidden": [], "widths": {"name": 2000},
                      "wrap": true, "natural": true, "filters": {"name": "Größe 😀"}}},
                  "timelines": {}})")
                  .dump());
}

// Only the envelope is normalised here. The version is written as 1 even when the file says 3,
// members other than "views" are dropped, and views that are not an object become empty. What is
// inside "views" is passed on as it stands, including a name with non-ASCII letters, an entry that
// is a bare 5, and 2.0, which must not turn into 2. Table states in the settings, by contrast, are
// checked member by member.
TEST(ViewPresets, EnvelopeFallsBackToEmptyViews) {
    const std::string empty = R"({"version":1,"views":{}})";
    const struct {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file at all
        std::string expected;
    } files[] = {
        {"missing", std::nullopt, empty},
        {"empty", "", empty},
        {"invalid utf-8", "{\"views\": {\"tasks\": {\"a\xff\": {}}}}", empty},
        {"json list", R"([{"views": {}}])", empty},
        {"broken json", R"({"views": {)", empty},
        {"views is a list", R"({"version": 1, "views": [1]})", empty},
        {"views is null", R"({"version": 1, "views": null})", empty},
        {"no views", R"({"version": 1})", empty},
        {"stored views unchanged",
         R"({"version": 3, "extra": 1, "views": {"tasks": {"Größe": {"x": [1, 2.0]}},
             "unbekannt": 5}})",
         R"({"version":1,"views":{"tasks":{"Größe":{"x":[1,2.0]}},"unbekannt":5}})"},
    };
    TempDir dir;
    for (const auto& file : files) {
        const auto path = dir / (std::string(file.name) + ".json");
        if (file.content) {
            write_text_file(path, *file.content);
        }
        // Comparing the dump is what catches a 2.0 rewritten as 2 or a changed order inside the
        // views.
        EXPECT_EQ(load_view_presets(path).dump(), file.expected) << file.name;
    }
    EXPECT_EQ(default_view_presets().dump(), empty);
}

}  // namespace
}  // namespace planwarte::report
