/*
 * Pins down the exact text that numbers, strings and whole JSON documents are written as,
 * including separators, indentation and the final newline. Number layout is checked alone first
 * and then again inside single values, file text and answer text. String escaping is checked
 * alone, with long texts and invalid bytes. The parser then gets ordered, broken and freshly
 * written text, so writer and parser have to stay in step.
 */
#include "planwarte/util/json_style.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace planwarte::util {
namespace {

TEST(FormatFloat, FollowsTheShortestRoundTripLayout) {
    // The table brackets both places where the layout changes: 9999999999999998.0 and 0.0001 stay
    // positional, while 1e16 and 0.00001 become 1e+16 and 1e-05. Whole numbers keep ".0" only in
    // the positional form, and an exponent has a sign and at least two digits.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {300.0, "300.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {123456789.123, "123456789.123"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.25e-7, "1.25e-07"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.30000000000000004, "0.30000000000000004"},
        {12.0, "12.0"},
        {1234.5678, "1234.5678"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = format_float(c.value);
        // Only this comparison guards the sign of -0.0: both zeros compare equal as doubles, so
        // the read-back below would also accept "0.0".
        EXPECT_EQ(text, c.text);
        // Whatever the layout, the text reads back to the very same double.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value);
    }
}

TEST(FormatFloat, NamesNonFiniteValues) {
    // NaN is unequal even to itself, so the read-back check of the table above could not hold for
    // it.
    EXPECT_EQ(format_float(std::numeric_limits<double>::quiet_NaN()), "nan");
    EXPECT_EQ(format_float(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(format_float(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(ValueText, GivesTheTextFormOfEveryKind) {
    // A string comes out bare on its own but quoted inside an array. 42 and 300.0 show that an
    // integer gets no ".0" while a float does.
    const struct {
        Json value;
        const char* text;
    } cases[] = {
        {Json("Sicherung läuft"), "Sicherung läuft"},
        {Json(true), "True"},
        {Json(false), "False"},
        {Json(nullptr), "None"},
        {Json(42), "42"},
        {Json(-7), "-7"},
        {Json(300.0), "300.0"},
        {Json(0.00001), "1e-05"},
        {Json(1e16), "1e+16"},
        {Json::array({1, "a"}), "[1, \"a\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(value_text(c.value), c.text);
    }
}

TEST(JsonFileText, IndentsByTwoKeepsOrderAndNonAscii) {
    // "zeta" goes in before "alpha" so that a writer that sorted its members would fail.
    Json value = Json::object();
    value["zeta"] = "Größe";
    value["alpha"] = Json::array({1, 2.5, true, nullptr});
    value["leer"] = Json::object();
    value["liste"] = Json::array();
    value["inner"] = Json::object({{"x", 0.1}});
    EXPECT_EQ(to_json_file_text(value),
              "{\n"
              "  \"zeta\": \"Größe\",\n"
              "  \"alpha\": [\n"
              "    1,\n"
              "    2.5,\n"
              "    true,\n"
              "    null\n"
              "  ],\n"
              "  \"leer\": {},\n"
              "  \"liste\": [],\n"
              "  \"inner\": {\n"
              "    \"x\": 0.1\n"
              "  }\n"
              "}\n");
}

TEST(JsonAnswerText, IsOneLineWithSpacedSeparators) {
    Json value = Json::object();
    value["ok"] = true;
    value["message"] = "Änderung gespeichert – neu einlesen …";
    value["values"] = Json::array({300.0, 1e16});
    EXPECT_EQ(to_json_answer_text(value),
              "{\"ok\": true, \"message\": \"Änderung gespeichert – neu einlesen …\", "
              "\"values\": [300.0, 1e+16]}\n");
}

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
    std::string out;
    append_json_string(out, "a\"b\\c\nd\te\x01/\x7f€");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\nd\\te\\u0001/\x7f€\"");
}

// Long texts are checked eight bytes at a time: every byte that needs a look
// of its own must be found wherever it stands among plain ones, and an
// invalid sequence must still be replaced.
TEST(JsonString, FindsEverySpecialByteAtEveryPlaceOfALongText) {
    const struct {
        std::string byte;
        std::string escaped;
    } specials[] = {
        {"\"", "\\\""},      {"\\", "\\\\"}, {"\n", "\\n"},
        {std::string(1, '\0'), "\\u0000"}, {"\x1f", "\\u001f"}, {"\x7f", "\x7f"},
        {"ä", "ä"},          {"😀", "😀"},   {" ", " "},
        {"\xff", "\xEF\xBF\xBD"}, {"\xC3", "\xEF\xBF\xBD"},
    };
    for (const auto& special : specials) {
        // The special text slides through offsets 0 to 20 among 24 plain bytes. At 7, for example,
        // the two bytes of "ä" lie at offsets 7 and 8, on both sides of the first eight-byte step.
        for (std::size_t at = 0; at <= 20; ++at) {
            const std::string before(at, 'x');
            const std::string after(24 - at, 'y');
            std::string text = before;
            text += special.byte;
            text += after;
            std::string expected = "\"";
            expected += before;
            expected += special.escaped;
            // For "\xC3", a lead byte without its continuation, every 'y' must survive: the
            // replacement may not swallow the byte that follows.
            expected += after;
            expected += '"';
            std::string out;
            append_json_string(out, text);
            EXPECT_EQ(out, expected) << "at " << at;
        }
    }
}

TEST(JsonString, ReplacesInvalidUtf8SoTheDocumentStaysReadable) {
    std::string out;
    // Each of the two stray bytes gets a U+FFFD of its own. Left raw, they would make parse_json
    // refuse the text, as the last broken case of the ParseJson test shows.
    append_json_string(out, "ok\xff\xfe!");
    const auto parsed = parse_json(out);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed->get<std::string>(), "ok\xEF\xBF\xBD\xEF\xBF\xBD!");
}

TEST(JsonFileText, WritesNonFiniteFloatsAsNull) {
    // JSON has no word for NaN, so the document gets null and not the "nan" of format_float.
    const Json value = Json::array({std::numeric_limits<double>::quiet_NaN()});
    EXPECT_EQ(to_json_file_text(value), "[\n  null\n]\n");
}

TEST(ParseJson, KeepsMemberOrderAndRejectsBrokenText) {
    const auto parsed = parse_json("{\"b\": 1, \"a\": {\"y\": 2, \"x\": 3}}");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(to_json_answer_text(*parsed), "{\"b\": 1, \"a\": {\"y\": 2, \"x\": 3}}\n");

    for (const char* broken : {"[1, 2", "", "{\"a\": }", "\"\xff\""}) {
        SCOPED_TRACE(broken);
        const auto failed = parse_json(broken);
        ASSERT_FALSE(failed.ok());
        EXPECT_NE(failed.error().message.find("Ungültiges JSON"), std::string::npos);
    }
}

TEST(JsonFileText, RoundTripsThroughTheParser) {
    Json value = Json::object();
    value["text"] = "Zeile 1\nZeile 2 \"zitiert\" – ß";
    // The last number is 2^64 - 1, beyond the signed 64-bit range and not exactly representable as
    // a double.
    value["numbers"] = Json::array({0.1, 300.0, 1e16, 123456789.123, -1, 18446744073709551615ULL});
    value["nested"] = Json::array({Json::object(), Json::array({Json::array()})});
    const auto reread = parse_json(to_json_file_text(value));
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(*reread, value);
}

}  // namespace
}  // namespace planwarte::util
