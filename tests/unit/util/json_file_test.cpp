/*
 * Writes small files into a temporary folder and checks what read_json_file reports about them: a
 * condition, a problem text and, where there is one, a document. A table of file contents drives
 * one parameterised test, which writes, reads and compares each entry. Further tests cover paths
 * that yield no content, and the text functions that find numbers too large for a double.
 */
#include "planwarte/util/json_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace planwarte::util {
namespace {

using test_support::TempDir;
using test_support::write_text_file;

struct ReadingCase {
    const char* name;
    std::string bytes;
    FileCondition condition;
    std::string problem;   // part of the problem text; "" when there is none
    std::string document;  // the parsed document in compact form; "" when none
};

// GoogleTest prints the parameter when a case fails; without this operator it would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ReadingCase& reading_case) {
    return out << reading_case.name;
}

// Damaged does not mean that there is no document: numbers that overflow become null and the rest
// is kept, while a syntax error leaves nothing. In "NumberBeyondDouble" the quoted "1e400" is
// text, so the count is 2.
const ReadingCase READING_CASES[] = {
    {"Object", R"({"a": [1, "ä"]})", FileCondition::Whole, "", R"({"a":[1,"ä"]})"},
    {"ByteOrderMark", "\xEF\xBB\xBF{}", FileCondition::Whole, "", "{}"},
    {"EmptyFile", "", FileCondition::Damaged, "kein gültiges JSON (Zeile 1, Spalte 1)", ""},
    {"CutOff", "{\n  \"a\": [1,\n", FileCondition::Damaged,
     "kein gültiges JSON (Zeile 3, Spalte 1)", ""},
    {"BadByte", "{\"a\": \"\xFF\"}", FileCondition::Damaged, "kein gültiger UTF-8-Text", ""},
    {"NumberBeyondDouble", R"({"a": 1e400, "b": -1e400, "c": 2, "d": "1e400"})",
     FileCondition::Damaged, "2 Zahlen außerhalb des Wertebereichs",
     R"({"a":null,"b":null,"c":2,"d":"1e400"})"},
    {"LongIntegerBeyondDouble", "[" + std::string(400, '9') + "]", FileCondition::Damaged,
     "1 Zahl außerhalb des Wertebereichs", "[null]"},
    {"NumberBelowDoubleIsZero", R"({"a": 1e-400})", FileCondition::Whole, "", R"({"a":0.0})"},
    {"OverflowBesideASyntaxError", R"({"a": 1e400,})", FileCondition::Damaged, "kein gültiges JSON",
     ""},
};

class JsonFileReadingCases : public testing::TestWithParam<ReadingCase> {};

TEST_P(JsonFileReadingCases, SaysWhatItFound) {
    const ReadingCase& c = GetParam();
    TempDir dir;
    write_text_file(dir / "einstellungen.json", c.bytes);
    const JsonFileReading reading = read_json_file(dir / "einstellungen.json");
    EXPECT_EQ(reading.condition, c.condition);
    // Searching for an empty string succeeds in any text, so "no problem" has to be checked by
    // equality.
    if (c.problem.empty()) {
        EXPECT_EQ(reading.problem, "");
    } else {
        EXPECT_NE(reading.problem.find(c.problem), std::string::npos) << reading.problem;
    }
    // Presence is compared on its own because it does not follow from the condition.
    ASSERT_EQ(reading.document.has_value(), !c.document.empty());
    if (reading.document) {
        EXPECT_EQ(reading.document->dump(), c.document);
    }
}

INSTANTIATE_TEST_SUITE_P(JsonFile, JsonFileReadingCases, testing::ValuesIn(READING_CASES),
                         [](const testing::TestParamInfo<ReadingCase>& case_info) {
                             // The name becomes part of the test name, so it must be unique and
                             // made of letters, digits or underscores.
                             return std::string(case_info.param.name);
                         });

TEST(JsonFile, TellsAMissingFileFromOneThatCannotBeOpened) {
    TempDir dir;
    EXPECT_EQ(read_json_file(dir / "fehlt.json").condition, FileCondition::Absent);
    // A folder where the file belongs cannot be opened as a file, for root too.
    std::filesystem::create_directories(dir / "ordner.json");
    const JsonFileReading folder = read_json_file(dir / "ordner.json");
    EXPECT_EQ(folder.condition, FileCondition::Unopenable);
    EXPECT_NE(folder.problem.find("Datei kann nicht gelesen werden"), std::string::npos)
        << folder.problem;
    EXPECT_FALSE(folder.document.has_value());
}

TEST(JsonFile, OverflowingNumbersAreFoundOutsideStringsOnly) {
    std::size_t lost = 0;
    // The escaped quote does not end the string, so the 1e400 after it stays. 1e-999 is tiny
    // rather than too large and stays too.
    EXPECT_EQ(
        replace_overflowing_numbers(R"([1e400, "1e400 \" 1e400", -2E+999, 1e-999, 12])", lost),
        R"([null, "1e400 \" 1e400", null, 1e-999, 12])");
    EXPECT_EQ(lost, 2u);
    // The exponent alone does not decide: 0.1e310 is 1e309, and 123456789e301 is about 1.2e309,
    // both above the limit of about 1.798e308.
    for (const char* big : {"1e309", "-1.8e308", "0.1e310", "123456789e301"}) {
        EXPECT_TRUE(number_text_overflows(big)) << big;
    }
    // The first is the largest double itself, and 0.0000e999 is zero whatever its exponent.
    for (const char* fine : {"1.7976931348623157e308", "1e-400", "0.0000e999", "0", "-0.5e-330"}) {
        EXPECT_FALSE(number_text_overflows(fine)) << fine;
    }
}

}  // namespace
}  // namespace planwarte::util
