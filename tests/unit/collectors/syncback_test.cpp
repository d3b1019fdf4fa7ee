/*
 * Checks the reading of SyncBackFree data from the lowest layer up: bytes become an IniDocument,
 * its sections become runs and scheduled profiles, and collect_syncback gathers these with its
 * messages. Most rules sit in tables whose rows name input and expected outcome, while tests of
 * their own cover cases that need several files, a changed environment or a closer look at
 * messages. The collector tests write real files into a temporary base folder and mostly pass a
 * fixed current time, so that periods can be worked out by hand. Files have to be written, and
 * environment or time zone set, before the collector is called.
 */
#include "planwarte/collectors/syncback.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "planwarte/collectors/syncback_ini.hpp"
#include "planwarte/platform/platform.hpp"
#include "planwarte/util/datetime.hpp"
#include "planwarte/util/paths.hpp"
#include "support/test_support.hpp"

namespace planwarte::collectors {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::ScopedTimeZone;
using test_support::TempDir;
using test_support::write_text_file;

// Dereferences the result of make_datetime without a check, so pass only dates and times that
// exist. Cases about impossible dates hand over text and expect nullopt instead.
LocalDateTime at(int year, int month, int day, int hour, int minute, int second = 0) {
    return *util::make_datetime(year, month, day, hour, minute, second);
}

// Fixed "now" of the collector tests. With the default of 30 days the period starts at 2024-04-10
// 12:00, so runs dated 1 May lie well inside it.
const LocalDateTime NOW = at(2024, 5, 10, 12, 0);

// Test names of the case tables.
template <typename Case>
std::string case_label(const testing::TestParamInfo<Case>& param_info) {
    // GoogleTest builds the test name from this label, so it has to be unique within its table and
    // consist of ASCII letters and digits, without blanks or hyphens.
    return param_info.param.label;
}

// UTF-8 text (code points below U+10000) as UTF-16 bytes.
std::string utf16(const std::string& text, bool big_endian, bool with_mark) {
    std::u16string units;
    // The mark goes in as an ordinary first unit, so the byte order chosen below applies to it
    // too: FF FE for little-endian, FE FF for big-endian.
    if (with_mark) units += u'\uFEFF';
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char16_t unit = byte;
        std::size_t length = 1;
        // The lead byte alone decides the length of the sequence. The following bytes are read
        // without a bounds check, so the text must be complete, valid UTF-8.
        if (byte >= 0xE0) {
            unit = static_cast<char16_t>(((byte & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) |
                                         (text[i + 2] & 0x3F));
            length = 3;
        } else if (byte >= 0xC0) {
            // Example: ü is C3 BC in UTF-8. 0xC3 & 0x1F gives 3, shifted by 6 that is 0xC0, and
            // 0xBC & 0x3F adds 0x3C, which makes U+00FC.
            unit = static_cast<char16_t>(((byte & 0x1F) << 6) | (text[i + 1] & 0x3F));
            length = 2;
        }
        units += unit;
        i += length;
    }
    std::string bytes;
    for (char16_t unit : units) {
        // Splitting by shift and mask keeps the result independent of the byte order of the
        // machine that runs the test.
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? high : low;
        bytes += big_endian ? low : high;
    }
    return bytes;
}

// Parses text that is expected to be valid. An ASSERT cannot be used in a function that returns a
// value, so a failure is recorded here and an empty document lets the caller carry on without
// touching a missing value.
IniDocument parsed(const std::string& text) {
    auto document = parse_ini_text(text);
    EXPECT_TRUE(document.ok()) << document.error().message;
    return document.ok() ? document.value() : IniDocument{};
}

// Section names are compared exactly. The value itself comes from IniDocument::value, which is
// also where entries of [DEFAULT] come in. A missing section and a missing key both give nullopt,
// so a test cannot tell them apart through this helper.
std::optional<std::string> lookup(const IniDocument& document, const std::string& section,
                                  const std::string& key) {
    for (const auto& candidate : document.sections) {
        if (candidate.name == section) return document.value(candidate, key);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- encodings

struct EncodingCase {
    const char* label;
    // Raw file content. UTF-16 text is full of zero bytes, which std::string keeps because it
    // stores its length.
    std::string bytes;
};

class IniEncoding : public testing::TestWithParam<EncodingCase> {};

// The ü tells the encodings apart: C3 BC in UTF-8, a single FC in Windows-1252, one 16-bit unit in
// UTF-16. The CR LF line ends also check that no carriage return stays behind in a value.
const std::string SAMPLE = "[Profil]\r\nName=Nachtsicherung Büro\r\nTZBias=-60\r\n";

TEST_P(IniEncoding, FileIsReadInItsEncoding) {
    const TempDir dir;
    write_text_file(dir / "profil.ini", GetParam().bytes);
    const auto document = read_ini_file(dir / "profil.ini");
    ASSERT_TRUE(document.ok()) << document.error().message;
    // Has to be an ASSERT, since sections[0] is accessed next. A byte order mark left in the text
    // would stand before the bracket and spoil the first section header.
    ASSERT_EQ(document->sections.size(), 1u);
    EXPECT_EQ(document->sections[0].name, "Profil");
    EXPECT_EQ(lookup(*document, "Profil", "Name"), "Nachtsicherung Büro");
    EXPECT_EQ(lookup(*document, "Profil", "TZBias"), "-60");
}

// Without a mark, UTF-16 can only be told from its content: nearly each character of the sample is
// ASCII and therefore brings one zero byte. In the Windows-1252 case, FC followed by "r" is not
// valid UTF-8, so that encoding is ruled out first. The hex escape ends at the "r" because it is
// no hex digit; a letter such as "a" there would be swallowed by the escape.
INSTANTIATE_TEST_SUITE_P(
    Encodings, IniEncoding,
    testing::Values(EncodingCase{"Utf16LeWithMark", utf16(SAMPLE, false, true)},
                    EncodingCase{"Utf16BeWithMark", utf16(SAMPLE, true, true)},
                    EncodingCase{"Utf16LeWithoutMark", utf16(SAMPLE, false, false)},
                    EncodingCase{"Utf8", SAMPLE},
                    EncodingCase{"Utf8WithMark", "\xEF\xBB\xBF" + SAMPLE},
                    EncodingCase{"Windows1252",
                                 "[Profil]\nName=Nachtsicherung B\xFCro\nTZBias=-60\n"}),
    case_label<EncodingCase>);

TEST(IniReading, FewZeroBytesDoNotMakeTextUtf16) {
    // Two zero bytes stay under the threshold, so UTF-8 comes first and
    // the zeros end up inside the value.
    const std::string bytes = std::string("[A]\nKey=x\0y\0z\n", 14);
    const auto document = read_ini_bytes(bytes);
    ASSERT_TRUE(document.ok()) << document.error().message;
    // Both literals need their explicit length, because a string built from a plain literal would
    // end at the first zero byte. The input has 4 bytes for the header line, 4 for "Key=", 5 for
    // the value and 1 for the line end, 14 in all.
    EXPECT_EQ(lookup(*document, "A", "Key"), std::string("x\0y\0z", 5));
}

TEST(IniReading, UnreadableInEveryEncodingNamesTheLastFailure) {
    // 0x81 is neither UTF-8 nor Windows-1252; the odd length rules out UTF-16.
    const auto undecodable = read_ini_bytes("[A]\nKey=\x81\n");
    ASSERT_FALSE(undecodable.ok());
    EXPECT_EQ(undecodable.error().message,
              "INI-Kodierung nicht lesbar: Bytes sind kein gültiges Windows-1252");

    // Plain ASCII can be decoded, so this time the parser is what fails. Its message, line number
    // included, appears behind the same prefix as a decoding error.
    const auto unparsable = read_ini_bytes("Key=Wert\n");
    ASSERT_FALSE(unparsable.ok());
    EXPECT_EQ(unparsable.error().message,
              "INI-Kodierung nicht lesbar: Zeile 1: Eintrag vor dem ersten Abschnitt");
}

TEST(IniReading, MissingFileGivesTheReadError) {
    const TempDir dir;
    const auto document = read_ini_file(dir / "fehlt.ini");
    ASSERT_FALSE(document.ok());
    EXPECT_FALSE(document.error().message.empty());
    // A file that cannot be opened must not be reported as an encoding problem. The wording of the
    // read error is left open; only its presence and the absence of the decoding prefix are
    // checked.
    EXPECT_EQ(document.error().message.find("INI-Kodierung"), std::string::npos);
}

// ---------------------------------------------------------------- parsing

struct ValueCase {
    const char* label;
    std::string text;
    std::string section;
    std::string key;
    // nullopt means the section or key is not found, whereas an empty string means the key is
    // there without a value, as in the case EmptyValue.
    std::optional<std::string> expected;
};

class IniValue : public testing::TestWithParam<ValueCase> {};

TEST_P(IniValue, ReadsTheValue) {
    const auto& param = GetParam();
    EXPECT_EQ(lookup(parsed(param.text), param.section, param.key), param.expected);
}

// While a value is open, an indented line continues it, even if it looks like a section header.
// Its indentation is removed and the parts are joined by line feeds. Empty lines count only when
// more of the value follows: "eins", an empty line and "zwei" give "eins\n\nzwei", but the same
// empty line before [T] disappears. An indented comment is dropped without leaving a gap. The
// first "=" or ":" splits key from value, so "Zeit: 12:30=x" keeps "12:30=x" as its value.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniValue,
    testing::Values(
        ValueCase{"EqualsSign", "[S]\nKey = Wert  \n", "S", "Key", "Wert"},
        ValueCase{"ColonSeparator", "[S]\nKey: Wert\n", "S", "Key", "Wert"},
        ValueCase{"FirstSeparatorSplits", "[S]\nZeit: 12:30=x\n", "S", "Zeit", "12:30=x"},
        ValueCase{"KeysAreCaseSensitive", "[S]\nKey=1\n", "S", "key", std::nullopt},
        ValueCase{"SectionsAreCaseSensitive", "[S]\nKey=1\n", "s", "Key", std::nullopt},
        ValueCase{"HashComment", "[S]\n# Key=1\nKey=2\n", "S", "Key", "2"},
        ValueCase{"SemicolonComment", "[S]\n; Other=1\n", "S", "Other", std::nullopt},
        ValueCase{"CommentBeforeFirstSection", "; Kopf\n\n[S]\nKey=1\n", "S", "Key", "1"},
        ValueCase{"NoInlineComment", "[S]\nKey=1 ; x\n", "S", "Key", "1 ; x"},
        ValueCase{"ContinuationLine", "[S]\nKey=eins\n  zwei\n\tdrei\nNext=4\n", "S", "Key",
                  "eins\nzwei\ndrei"},
        ValueCase{"EmptyLineInsideValue", "[S]\nKey=eins\n\n  zwei\n", "S", "Key", "eins\n\nzwei"},
        ValueCase{"TrailingEmptyLinesDropped", "[S]\nKey=eins\n\n\n[T]\n", "S", "Key", "eins"},
        ValueCase{"IndentedCommentInsideValue", "[S]\nKey=eins\n  # nein\n  zwei\n", "S", "Key",
                  "eins\nzwei"},
        ValueCase{"IndentedSectionLineContinues", "[S]\nKey=eins\n  [T]\n", "S", "Key",
                  "eins\n[T]"},
        ValueCase{"LaterKeyWins", "[S]\nKey=1\nKey=2\n", "S", "Key", "2"},
        ValueCase{"RepeatedSectionMerges", "[S]\nA=1\n[T]\n[S]\nB=2\n", "S", "A", "1"},
        ValueCase{"DefaultSuppliesMissingKey", "[DEFAULT]\nTZBias=60\n[S]\nKey=1\n", "S", "TZBias",
                  "60"},
        ValueCase{"SectionOverridesDefault", "[S]\nTZBias=0\n[DEFAULT]\nTZBias=60\n", "S", "TZBias",
                  "0"},
        ValueCase{"LowerCaseDefaultIsASection", "[default]\nKey=1\n[S]\n", "S", "Key",
                  std::nullopt},
        ValueCase{"NoPlaceholderExpansion", "[S]\nA=%(B)s ${B}\nB=1\n", "S", "A", "%(B)s ${B}"},
        ValueCase{"EmptyValue", "[S]\nKey=\n", "S", "Key", ""},
        ValueCase{"CarriageReturnsOnly", "[S]\rKey=1\rNext=2\r", "S", "Next", "2"}),
    case_label<ValueCase>);

// Three rules at once: [DEFAULT] is not listed as a section, the second [Zweite] joins the first
// and keeps its place, and a name runs up to the last bracket of the line, so "[a]b]" is called
// "a]b".
TEST(IniParsing, SectionsInFileOrderWithoutDefault) {
    const auto document = parsed("[Zweite]\n[DEFAULT]\nA=1\n[Erste]\n[Zweite]\n[a]b]\n");
    std::vector<std::string> names;
    for (const auto& section : document.sections) names.push_back(section.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Zweite", "Erste", "a]b"}));
}

struct ErrorCase {
    const char* label;
    std::string text;
    std::string message;
};

class IniError : public testing::TestWithParam<ErrorCase> {};

TEST_P(IniError, IsRejected) {
    const auto document = parse_ini_text(GetParam().text);
    ASSERT_FALSE(document.ok());
    EXPECT_EQ(document.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, IniError,
    testing::Values(ErrorCase{"KeyBeforeFirstSection", "# x\nKey=1\n[S]\n",
                              "Zeile 2: Eintrag vor dem ersten Abschnitt"},
                    ErrorCase{"LineWithoutSeparator", "[S]\nKey=1\nnur Text\n",
                              "Zeile 3: weder Abschnitt noch Schlüssel noch Kommentar"},
                    ErrorCase{"EmptySectionName", "[S]\n[]\n",
                              "Zeile 2: weder Abschnitt noch Schlüssel noch Kommentar"},
                    ErrorCase{"EmptyKey", "[S]\n = 1\n", "Zeile 2: Schlüssel ohne Namen"},
                    ErrorCase{"IndentedLineAfterSectionHeader", "[S]\n  lose\n",
                              "Zeile 2: weder Abschnitt noch Schlüssel noch Kommentar"}),
    case_label<ErrorCase>);

// ---------------------------------------------------------------- small rules

struct TimeCase {
    const char* label;
    std::string text;
    // Minutes that are added to the time read from the text. The wide type lets the table hold a
    // value far beyond any usable offset.
    long long bias;
    OptionalDateTime expected;
};

class SyncDateTime : public testing::TestWithParam<TimeCase> {};

TEST_P(SyncDateTime, ReadsDigitsAndAddsBias) {
    EXPECT_EQ(sync_datetime(GetParam().text, GetParam().bias), GetParam().expected);
}

// The first 14 digits count as year, month, day, hour, minute and second, whatever stands between
// them; later digits are ignored and 13 are too few. The bias may cross a day: 00:30 on 1 May
// minus 45 minutes is 23:45 on 30 April. A result past the year 9999 gives nullopt. The huge bias
// still fits into a long long, but would overflow when turned into seconds, so it has to be caught
// before such a step.
INSTANTIATE_TEST_SUITE_P(
    Texts, SyncDateTime,
    testing::Values(
        TimeCase{"WithSeparators", "2024-05-01 22:00:00", 0, at(2024, 5, 1, 22, 0)},
        TimeCase{"DigitsOnly", "20240501221230", 0, at(2024, 5, 1, 22, 12, 30)},
        TimeCase{"ExtraDigitsIgnored", "2024/05/01 22:00:00.123", 0, at(2024, 5, 1, 22, 0)},
        TimeCase{"BiasMovesLater", "2024-05-01 22:00:00", 60, at(2024, 5, 1, 23, 0)},
        TimeCase{"NegativeBiasAcrossMidnight", "2024-05-01 00:30:00", -45, at(2024, 4, 30, 23, 45)},
        TimeCase{"ThirteenDigits", "2024-05-01 22:00:0", 0, std::nullopt},
        TimeCase{"Empty", "", 0, std::nullopt},
        TimeCase{"ImpossibleDate", "2023-02-29 10:00:00", 0, std::nullopt},
        TimeCase{"ImpossibleHour", "2024-05-01 24:00:00", 0, std::nullopt},
        TimeCase{"BiasBeyondYear9999", "9999-12-31 23:30:00", 60, std::nullopt},
        TimeCase{"HugeBias", "2024-05-01 22:00:00", 9'000'000'000'000'000'000LL, std::nullopt}),
    case_label<TimeCase>);

// Letters of either case are accepted. The last two strings are 32 characters long as well, so
// they fail because of the "g" and the braces and not because of their length.
TEST(RunSection, ExactlyThirtyTwoHexDigits) {
    EXPECT_TRUE(is_run_section("0123456789abcdefABCDEF0123456789"));
    EXPECT_FALSE(is_run_section("0123456789abcdefABCDEF012345678"));    // 31
    EXPECT_FALSE(is_run_section("0123456789abcdefABCDEF01234567890"));  // 33
    EXPECT_FALSE(is_run_section("0123456789abcdefABCDEF012345678g"));
    EXPECT_FALSE(is_run_section("{0123456789abcdefABCDEF01234567}"));
}

// ---------------------------------------------------------------- collector

const std::string RUN_A = "0123456789abcdef0123456789ABCDEF";
// Differs from RUN_A because sections of the same name are merged, so two runs under one id would
// be counted as a single run.
const std::string RUN_B = "fedcba9876543210fedcba9876543210";

// A SyncBackFree base folder with the given files below it.
struct SyncBackFolder {
    TempDir dir;

    // Nothing here creates this folder. It comes into being when a file is written below it, so
    // the tests rely on write_text_file creating missing parent folders.
    fs::path base() const { return dir / "2BrightSparks"; }
    // Run histories lie one level below the base, one file per profile. The bytes are written as
    // given, so a test can choose the encoding.
    void history(const std::string& file_name, const std::string& bytes) const {
        write_text_file(base() / "SyncBackFree" / file_name, bytes);
    }
    // Unlike the histories, the schedule file lies directly in the base folder.
    void schedules(const std::string& bytes) const {
        write_text_file(base() / "SyncBackFreeSchedules.ini", bytes);
    }
    // Passes both the time and the base folder, so neither the clock nor LOCALAPPDATA can
    // influence the result.
    CollectionResult collect(const std::vector<TaskRecord>& tasks = {}, int days = 30) const {
        return collect_syncback(tasks, days, NOW, base());
    }
};

// The body has to end with a line feed when another section is appended, otherwise the next header
// would become part of the last value.
std::string run_section(const std::string& id, const std::string& body) {
    return "[" + id + "]\n" + body;
}

struct RunCase {
    const char* label;
    std::string body;
    LocalDateTime start;
    OptionalDateTime end;
    // nullopt if no usable duration can be found, which is different from 0.0 for a run that ends
    // in the second it starts.
    std::optional<double> duration;
    std::string result;
    // The trimmed error message of the run if it has one, otherwise a fixed text that names the
    // history.
    std::string details;
};

class SyncBackRun : public testing::TestWithParam<RunCase> {};

TEST_P(SyncBackRun, BecomesOnePastRun) {
    const SyncBackFolder folder;
    // The part of the file name before "_RHistory.ini" is the profile name. The run gets it
    // unchanged as task_name and in lower case behind "syncback:" as task_id, the same id an added
    // schedule entry receives.
    folder.history("Nachtsicherung_RHistory.ini", run_section(RUN_A, GetParam().body));
    const auto result = folder.collect();
    ASSERT_EQ(result.history.size(), 1u);
    const HistoryRecord& run = result.history[0];
    EXPECT_EQ(run.start, GetParam().start);
    EXPECT_EQ(run.end, GetParam().end);
    // Exact comparison of doubles works here because the expected values, such as 742.5 and 750.0,
    // can be represented without rounding.
    EXPECT_EQ(run.duration_seconds, GetParam().duration);
    EXPECT_EQ(run.result, GetParam().result);
    EXPECT_EQ(run.details, GetParam().details);
    EXPECT_EQ(run.task_id, "syncback:nachtsicherung");
    EXPECT_EQ(run.source, "SyncBackFree");
    EXPECT_EQ(run.task_name, "Nachtsicherung");
    EXPECT_EQ(run.precision, "Exakt aus SyncBackFree-Laufhistorie");
}

// START and END lie 12 minutes and 30 seconds apart, which is 750 seconds. Both end with a line
// feed so that the cases can append further entries.
const std::string START = "ProfileStart=2024-05-01 22:00:00\n";
const std::string END = "Stat_ProfileEnd=2024-05-01 22:12:30\n";

// A valid run time comes first, then the difference between start and end; a negative value from
// either is discarded, while the end itself is still reported. ThreadStart replaces an empty
// ProfileStart: 21:59:00 to 22:12:30 makes 810 seconds. The bias moves start and end alike, so the
// duration stays 750. An empty AbortReason counts as absent, but text that is no number marks the
// run as failed. "12,5" is not read as a number because of its comma, so the end is used.
INSTANTIATE_TEST_SUITE_P(
    Runs, SyncBackRun,
    testing::Values(
        RunCase{"DurationFromStartAndEnd", START + END, at(2024, 5, 1, 22, 0),
                at(2024, 5, 1, 22, 12, 30), 750.0, "Erfolgreich", "SyncBackFree-Laufhistorie"},
        RunCase{"RunTimeWinsOverEnd", START + END + "Stat_ProfileRunTimeSecs=742.5\n",
                at(2024, 5, 1, 22, 0), at(2024, 5, 1, 22, 12, 30), 742.5, "Erfolgreich",
                "SyncBackFree-Laufhistorie"},
        RunCase{"NoEndNoDuration", START, at(2024, 5, 1, 22, 0), std::nullopt, std::nullopt,
                "Erfolgreich", "SyncBackFree-Laufhistorie"},
        RunCase{"ThreadStartWhenProfileStartEmpty",
                "ProfileStart=\nThreadStart=20240501215900\n" + END, at(2024, 5, 1, 21, 59),
                at(2024, 5, 1, 22, 12, 30), 810.0, "Erfolgreich", "SyncBackFree-Laufhistorie"},
        RunCase{"BiasMovesStartAndEnd", START + END + "TZBias=60\n", at(2024, 5, 1, 23, 0),
                at(2024, 5, 1, 23, 12, 30), 750.0, "Erfolgreich", "SyncBackFree-Laufhistorie"},
        RunCase{"AbortReasonFails", START + "AbortReason=2\nErrMsg=\n", at(2024, 5, 1, 22, 0),
                std::nullopt, std::nullopt, "Fehlgeschlagen", "SyncBackFree-Laufhistorie"},
        RunCase{"ErrorMessageFails", START + "ErrMsg=  Ziel nicht erreichbar  \nAbortReason=0\n",
                at(2024, 5, 1, 22, 0), std::nullopt, std::nullopt, "Fehlgeschlagen",
                "Ziel nicht erreichbar"},
        // Values SyncBackFree never writes cost only their own run's accuracy.
        RunCase{"BiasNotANumberCountsAsZero", START + END + "TZBias=MEZ\n", at(2024, 5, 1, 22, 0),
                at(2024, 5, 1, 22, 12, 30), 750.0, "Erfolgreich", "SyncBackFree-Laufhistorie"},
        RunCase{"AbortReasonNotANumberFails", START + "AbortReason=keiner\n", at(2024, 5, 1, 22, 0),
                std::nullopt, std::nullopt, "Fehlgeschlagen", "SyncBackFree-Laufhistorie"},
        RunCase{"EmptyAbortReasonCountsAsMissing", START + "AbortReason=\n", at(2024, 5, 1, 22, 0),
                std::nullopt, std::nullopt, "Erfolgreich", "SyncBackFree-Laufhistorie"},
        RunCase{"RunTimeNotANumberFallsBackToEnd", START + END + "Stat_ProfileRunTimeSecs=12,5\n",
                at(2024, 5, 1, 22, 0), at(2024, 5, 1, 22, 12, 30), 750.0, "Erfolgreich",
                "SyncBackFree-Laufhistorie"},
        // A clock set back during the run: no duration rather than a negative one.
        RunCase{"EndBeforeStartGivesNoDuration", START + "Stat_ProfileEnd=2024-05-01 21:50:00\n",
                at(2024, 5, 1, 22, 0), at(2024, 5, 1, 21, 50), std::nullopt, "Erfolgreich",
                "SyncBackFree-Laufhistorie"},
        RunCase{"EndAtStartGivesZero", START + "Stat_ProfileEnd=2024-05-01 22:00:00\n",
                at(2024, 5, 1, 22, 0), at(2024, 5, 1, 22, 0), 0.0, "Erfolgreich",
                "SyncBackFree-Laufhistorie"},
        RunCase{"NegativeRunTimeFallsBackToEnd", START + END + "Stat_ProfileRunTimeSecs=-5\n",
                at(2024, 5, 1, 22, 0), at(2024, 5, 1, 22, 12, 30), 750.0, "Erfolgreich",
                "SyncBackFree-Laufhistorie"},
        RunCase{"NegativeRunTimeAndEndBeforeStart",
                START + "Stat_ProfileEnd=2024-05-01 21:00:00\nStat_ProfileRunTimeSecs=-3600\n",
                at(2024, 5, 1, 22, 0), at(2024, 5, 1, 21, 0), std::nullopt, "Erfolgreich",
                "SyncBackFree-Laufhistorie"}),
    case_label<RunCase>);

// Joins three rules in one file: UTF-16 without a mark is recognised, the bias in [DEFAULT]
// reaches the run (22:00 minus 30 minutes is 21:30), and RunResult is kept as text. The ü of the
// file name has to survive in the task id.
TEST(SyncBackHistory, ResultCodeAndDefaultsComeFromTheFile) {
    const SyncBackFolder folder;
    folder.history("Büro_RHistory.ini",
                   utf16("[DEFAULT]\nTZBias=-30\n" + run_section(RUN_A, START + "RunResult=7\n"),
                         false, false));
    const auto result = folder.collect();
    ASSERT_EQ(result.history.size(), 1u);
    EXPECT_EQ(result.history[0].start, at(2024, 5, 1, 21, 30));
    EXPECT_EQ(result.history[0].result_code, "7");
    EXPECT_EQ(result.history[0].task_id, "syncback:büro");
}

TEST(SyncBackHistory, OnlyRunSectionsInsideThePeriodCount) {
    const SyncBackFolder folder;
    // NOW is 2024-05-10 12:00, so 7 days reach back to 2024-05-03 12:00.
    const std::string inside = "ProfileStart=2024-05-09 10:00:00\n";
    // The limit itself still counts: 11:59:59 is out, 12:00:00 is in. The last section shows that
    // the bias is added before the comparison, since 11:30 plus 30 minutes lands exactly on the
    // limit. A section without a start and sections whose names are no run ids are passed over
    // without a message.
    folder.history("Profil_RHistory.ini",
                   run_section("0123456789abcdef0123456789abcde", inside) +  // 31 digits
                       run_section("Einstellungen", inside) +
                       run_section(RUN_A, "ProfileStart=2024-05-03 11:59:59\n") +
                       run_section(RUN_B, "ProfileStart=2024-05-03 12:00:00\n") +
                       run_section("00000000000000000000000000000000", "ErrMsg=ohne Start\n") +
                       run_section("11111111111111111111111111111111",
                                   "ProfileStart=2024-05-03 11:30:00\nTZBias=30\n"));
    const auto result = folder.collect({}, 7);
    ASSERT_EQ(result.history.size(), 2u);
    // Both remaining runs start at the same moment, so these checks hold in whichever order they
    // are returned.
    EXPECT_EQ(result.history[0].start, at(2024, 5, 3, 12, 0));
    EXPECT_EQ(result.history[1].start, at(2024, 5, 3, 12, 0));
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(result.messages[0].level, "Info");
    EXPECT_EQ(result.messages[0].source, "SyncBackFree");
    EXPECT_EQ(result.messages[0].message, "2 Laufdatensätze gelesen, davon 0 mit Dauer.");
}

TEST(SyncBackHistory, PeriodIsAtLeastOneDay) {
    const SyncBackFolder folder;
    folder.history("Profil_RHistory.ini",
                   run_section(RUN_A, "ProfileStart=2024-05-09 12:30:00\n") +
                       run_section(RUN_B, "ProfileStart=2024-05-09 11:30:00\n"));
    // 0 and -5 behave like 1: the period starts at 2024-05-09 12:00, so 12:30 is inside and 11:30
    // is not. The streamed value shows which round failed.
    for (int days : {0, -5, 1}) {
        const auto result = folder.collect({}, days);
        ASSERT_EQ(result.history.size(), 1u) << days;
        EXPECT_EQ(result.history[0].start, at(2024, 5, 9, 12, 30)) << days;
    }
}

TEST(SyncBackHistory, PeriodCountsBackFromTheCurrentMomentByDefault) {
    const SyncBackFolder folder;
    // 30 hours ago lies well inside the period of 2 days. Cutting the time to the full hour moves
    // it back by less than one more hour, so the test does not depend on when it runs.
    const auto fields = util::civil_fields(util::now_local() - std::chrono::hours(30));
    // Builds the 14 digits that the time reader expects: the date as one number, for example
    // 20240510, then the hour padded to two digits, then "0000" for minutes and seconds.
    const std::string recent =
        std::to_string(fields.year * 10000 + fields.month * 100 + fields.day) +
        (fields.hour < 10 ? "0" : "") + std::to_string(fields.hour) + "0000";
    folder.history("Profil_RHistory.ini",
                   run_section(RUN_A, "ProfileStart=" + recent + "\n") +
                       run_section(RUN_B, "ProfileStart=2000-01-01 00:00:00\n"));
    // nullopt as the time makes the collector use the clock, the one thing the other tests avoid
    // by passing NOW.
    const auto result = collect_syncback({}, 2, std::nullopt, folder.base());
    ASSERT_EQ(result.history.size(), 1u);
    EXPECT_EQ(util::civil_fields(result.history[0].start).hour, fields.hour);
}

TEST(SyncBackHistory, UnreadableFileWarnsAndOthersAreStillRead) {
    const SyncBackFolder folder;
    folder.history("Kaputt_RHistory.ini", "[A]\nKey=\x81\n");
    folder.history("Gut_RHistory.ini", run_section(RUN_A, START));
    // Lacks the suffix of a run history and must not be opened at all. Its content is no INI, so
    // reading it would add a third message.
    folder.history("Anderes.ini", "nicht einmal INI");
    const auto result = folder.collect();
    ASSERT_EQ(result.history.size(), 1u);
    EXPECT_EQ(result.history[0].task_name, "Gut");
    // The warning about a single file comes before the summary, and the summary counts only what
    // could be read.
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.messages[0].level, "Warnung");
    EXPECT_EQ(result.messages[0].source, "SyncBackFree");
    EXPECT_EQ(result.messages[0].message,
              "Kaputt_RHistory.ini nicht lesbar: INI-Kodierung nicht lesbar: Bytes sind kein "
              "gültiges Windows-1252");
    EXPECT_EQ(result.messages[1].message, "1 Laufdatensätze gelesen, davon 0 mit Dauer.");
}

TEST(SyncBackHistory, InfoCountsOnlyRunsWithADuration) {
    const SyncBackFolder folder;
    // The first run lasts 750 seconds. The second ends an hour before it starts, so it counts as a
    // run but not as one with a duration.
    folder.history("Profil_RHistory.ini",
                   run_section(RUN_A, START + END) +
                       run_section(RUN_B, "ProfileStart=2024-05-02 22:00:00\n"
                                          "Stat_ProfileEnd=2024-05-02 21:00:00\n"));
    const auto counted = folder.collect();
    ASSERT_EQ(counted.messages.size(), 1u);
    EXPECT_EQ(counted.messages[0].message, "2 Laufdatensätze gelesen, davon 1 mit Dauer.");

    // When no run lacks a duration, the message uses a shorter sentence without the second count.
    const SyncBackFolder all_timed;
    all_timed.history("Profil_RHistory.ini", run_section(RUN_A, START + END));
    const auto timed = all_timed.collect();
    ASSERT_EQ(timed.messages.size(), 1u);
    EXPECT_EQ(timed.messages[0].message, "1 Laufdatensätze mit Dauer gelesen.");
}

TEST(SyncBackHistory, HistoryFolderThatCannotBeListedWarns) {
    // A file where the folder of run histories belongs: it exists, but no
    // history in it can be read, which the user must learn.
    const SyncBackFolder folder;
    write_text_file(folder.base() / "SyncBackFree", "keine Liste");
    const auto result = folder.collect();
    EXPECT_TRUE(result.history.empty());
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(result.messages[0].level, "Warnung");
    EXPECT_EQ(result.messages[0].source, "SyncBackFree");
    // rfind with position 0 can match only at the very start, so this checks the prefix. The rest
    // of the text is left open.
    EXPECT_EQ(result.messages[0].message.rfind("Ordner der Laufhistorien nicht lesbar: ", 0), 0u)
        << result.messages[0].message;
}

TEST(SyncBackHistory, SuffixLetterCaseFollowsTheFileSystem) {
    const SyncBackFolder folder;
    folder.history("Klein_rhistory.ini", run_section(RUN_A, START));
    const auto result = folder.collect();
    // The expectation depends on the platform and not on the actual volume: "_rhistory.ini" counts
    // as a run history on Windows and nowhere else.
    EXPECT_EQ(result.history.size(), platform::is_windows() ? 1u : 0u);
}

// A readable history without any run section gives no message, not even a summary with a count of
// 0.
TEST(SyncBackHistory, NoRunsNoMessage) {
    const SyncBackFolder folder;
    folder.history("Leer_RHistory.ini", "[Allgemein]\nX=1\n");
    const auto result = folder.collect();
    EXPECT_TRUE(result.history.empty());
    EXPECT_TRUE(result.messages.empty());
    EXPECT_TRUE(result.tasks.empty());
}

// ---------------------------------------------------------------- schedules

TaskRecord existing(const std::string& name, const std::string& action, const std::string& path) {
    // raw stays empty, so for these tasks a match can come only from the name or from the
    // arguments in the action text.
    TaskRecord task;
    task.name = name;
    task.action = action;
    task.path = path;
    return task;
}

// A Windows task as the collector gives it: its XML in `raw`, the action
// text made from it.
TaskRecord windows_task(const std::string& command, const std::string& arguments) {
    TaskRecord task = existing(
        "Sicherung", command + " " + arguments + " (Startordner: C:\\Nachtsicherung)", "\\");
    // Command and arguments are inserted without escaping, so the cases must not use "&" or "<" in
    // them; quotes are fine in element text. The declaration names UTF-16 although the string
    // holds single bytes, so a reader that took it literally would fail.
    task.raw["xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
        "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
        "<Actions Context=\"Author\"><Exec><Command>" +
        command + "</Command><Arguments>" + arguments +
        "</Arguments><WorkingDirectory>C:\\Nachtsicherung</WorkingDirectory></Exec>"
        "</Actions></Task>";
    return task;
}

struct ScheduleCase {
    const char* label;
    std::vector<TaskRecord> tasks;
    // True if the profile must appear as a task of its own because none of the given tasks starts
    // it.
    bool added;
    // The default lets most cases leave out the last initialiser; only those about special names
    // set it.
    std::string profile = "Nachtsicherung";
};

class SyncBackSchedule : public testing::TestWithParam<ScheduleCase> {};

TEST_P(SyncBackSchedule, ProfileIsAddedOnlyWhenNoTaskStartsIt) {
    const SyncBackFolder folder;
    // The [general] section has a Name too, but is no profile. If it were taken for one, the case
    // without tasks would give two results instead of one.
    folder.schedules("[general]\nName=Allgemein\n[Profil1]\nName=" + GetParam().profile + "\n");
    const auto result = folder.collect(GetParam().tasks);
    // The result holds only added tasks. The ones passed in serve for comparison and are not
    // returned again.
    EXPECT_EQ(result.tasks.size(), GetParam().added ? 1u : 0u);
    EXPECT_TRUE(result.messages.empty());
}

// Arguments are compared whole and without regard to case, after quotes are resolved:
// Nacht"sicher"ung becomes Nachtsicherung, and "Fotos Archiv" in quotes is one argument. That
// keeps "nachtsicherung.cmd" and "Nachtsicherung alt" from matching. For a profile called C, the
// drive in "C:\" is no match, but a lone "c" after -m is. A match in any of the tasks is enough,
// and the path of a task plays no part.
INSTANTIATE_TEST_SUITE_P(
    Tasks, SyncBackSchedule,
    testing::Values(
        ScheduleCase{"NoTasks", {}, true},
        ScheduleCase{"UnrelatedTasks",
                     {existing("Update", "C:\\Tools\\update.exe", "\\"),
                      existing("Nacht", "sicherung.exe", "\\Backup\\")},
                     true},
        ScheduleCase{"ActionInOtherCase",
                     {existing("Backup", "SyncBackFree.exe -m \"NACHTSICHERUNG\"", "\\")},
                     false},
        ScheduleCase{"TaskOfTheSameName", {existing("NACHTSICHERUNG", "", "")}, false},
        // Only a whole argument (or the whole name) names the profile; a
        // name merely inside a longer text is another thing.
        ScheduleCase{"NameContainsIt", {existing("Nachtsicherung täglich", "", "")}, true},
        ScheduleCase{"PathContainsIt", {existing("A", "", "\\nachtsicherung\\")}, true},
        ScheduleCase{"ArgumentContainsIt",
                     {existing("A", "a.exe", "\\"), existing("B", "nachtsicherung.cmd", "\\")},
                     true},
        ScheduleCase{"SecondTaskPassesIt",
                     {existing("A", "a.exe", "\\"),
                      existing("B", "C:\\Program Files\\SyncBackFree.exe Nachtsicherung", "\\")},
                     false},
        ScheduleCase{"AmongSeveralProfiles",
                     {existing("B", "SyncBackFree.exe \"Fotos\" nachtsicherung -i", "")}, false},
        ScheduleCase{"QuotedPartInsideAnArgument",
                     {existing("B", "SyncBackFree.exe Nacht\"sicher\"ung", "")}, false},
        ScheduleCase{"WindowsTaskPassesIt",
                     {windows_task("\"C:\\Program Files (x86)\\2BrightSparks\\SyncBackFree.exe\"",
                                   "-m \"Nachtsicherung\"")},
                     false},
        // The working folder is no argument, even though the action text shows it.
        ScheduleCase{"WindowsTaskOnlyWorksThere",
                     {windows_task("C:\\Tools\\backup.exe", "-m \"Nachtsicherung alt\"")}, true},
        ScheduleCase{"ProfileNameWithBlanks",
                     {windows_task("SyncBackFree.exe", "\"Fotos Archiv\"")}, false,
                     "Fotos Archiv"},
        ScheduleCase{"ProfileCIsNoDrive",
                     {existing("Kopie", "C:\\Tools\\copy.exe C:\\Daten D:\\", "\\"),
                      windows_task("C:\\Windows\\System32\\robocopy.exe", "C:\\ D:\\ /MIR")},
                     true, "C"},
        ScheduleCase{"ProfileCPassedAlone", {windows_task("SyncBackFree.exe", "-m c")}, false, "C"}),
    case_label<ScheduleCase>);

TEST(SyncBackScheduleFile, AddedTaskCarriesItsFields) {
    // Needed for the NextRun that ends in Z: Berlin is two hours ahead of UTC in May, so 20:00Z
    // becomes 22:00 local time. In another time zone the expectation below would not hold.
    const ScopedTimeZone berlin("Europe/Berlin");
    const SyncBackFolder folder;
    folder.schedules(
        utf16("[GENERAL]\nX=1\n"
              "[Profil1]\nName=Nachtsicherung\nNextRun=2024-05-11T20:00:00Z\n"
              "[Wochenende]\nNextRun=2024-05-11 08:15:00\n"
              "[Profil3]\nName=Fotos\nNextRun=morgen\n"
              "[Profil4]\nName=Musik\nNextRun=\n",
              false, true));
    const auto result = folder.collect();
    ASSERT_EQ(result.tasks.size(), 4u);
    const TaskRecord& task = result.tasks[0];
    EXPECT_EQ(task.task_id, "syncback:nachtsicherung");
    EXPECT_EQ(task.source, "SyncBackFree");
    EXPECT_EQ(task.name, "Nachtsicherung");
    EXPECT_TRUE(task.enabled);
    EXPECT_EQ(task.status, "Geplant");
    EXPECT_EQ(task.schedule, "SyncBackFree-interner Zeitplan");
    EXPECT_EQ(task.trigger_type, "SyncBackFree");
    EXPECT_EQ(task.next_run, at(2024, 5, 11, 22, 0));
    EXPECT_EQ(task.action, "SyncBackFree-Profil Nachtsicherung");
    EXPECT_EQ(task.description,
              "Nur ergänzt, weil kein gleichnamiger Windows-Auftrag gefunden wurde.");
    // The schedule file supplies nothing for these fields, so they have to keep their empty
    // defaults.
    EXPECT_EQ(task.last_run, std::nullopt);
    EXPECT_EQ(task.path, "");
    EXPECT_EQ(task.owner, "");

    EXPECT_EQ(result.tasks[1].name, "Wochenende");
    EXPECT_EQ(result.tasks[1].task_id, "syncback:wochenende");
    EXPECT_EQ(result.tasks[1].next_run, at(2024, 5, 11, 8, 15));
    EXPECT_EQ(result.tasks[2].name, "Fotos");
    EXPECT_EQ(result.tasks[2].next_run, std::nullopt);
    EXPECT_EQ(result.tasks[3].next_run, std::nullopt);
    EXPECT_TRUE(result.messages.empty());
}

TEST(SyncBackScheduleFile, UnreadableScheduleWarnsAndRunsAreStillRead) {
    const SyncBackFolder folder;
    folder.schedules("Name=ohne Abschnitt\n");
    folder.history("Profil_RHistory.ini", run_section(RUN_A, START));
    const auto result = folder.collect();
    EXPECT_TRUE(result.tasks.empty());
    EXPECT_EQ(result.history.size(), 1u);
    // A broken schedule file does not end the collection. Its warning comes first, followed by the
    // summary of the runs that were read afterwards.
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.messages[0].level, "Warnung");
    EXPECT_EQ(result.messages[0].source, "SyncBackFree");
    EXPECT_EQ(result.messages[0].message,
              "Zeitplandatei nicht lesbar: INI-Kodierung nicht lesbar: Zeile 1: Eintrag vor dem "
              "ersten Abschnitt");
    EXPECT_EQ(result.messages[1].level, "Info");
}

// ---------------------------------------------------------------- folders

TEST(SyncBackFolders, MissingFoldersGiveAnEmptyResult) {
    const TempDir dir;
    write_text_file(dir / "2BrightSparks" / "Andere.ini", "[A]\n");
    // Covers a base folder that does not exist and one that exists without a schedule file or
    // history folder. Both count as nothing to collect and stay silent, unlike a history folder
    // that is there but cannot be listed.
    for (const fs::path& base : {dir / "fehlt", dir / "2BrightSparks"}) {
        const auto result = collect_syncback({}, 30, NOW, base);
        EXPECT_TRUE(result.tasks.empty());
        EXPECT_TRUE(result.history.empty());
        EXPECT_TRUE(result.messages.empty());
    }
}

TEST(SyncBackFolders, BaseFolderComesFromLocalAppData) {
    const SyncBackFolder folder;
    folder.history("Profil_RHistory.ini", run_section(RUN_A, START));
    // The variable points to the parent folder; "2BrightSparks" is appended by syncback_base_dir.
    // It has to be set before the calls below, which pass no base folder.
    const ScopedEnv local_app_data("LOCALAPPDATA", util::path_to_utf8(folder.dir.path()));
    EXPECT_EQ(syncback_base_dir(), folder.base());
    const auto result = collect_syncback({}, 30, NOW);
    EXPECT_EQ(result.history.size(), 1u);
}

TEST(SyncBackFolders, MissingLocalAppDataLooksInTheCurrentFolder) {
    // nullopt removes the variable instead of setting it to an empty text. The base folder then
    // becomes a relative path, resolved against the current folder.
    const ScopedEnv local_app_data("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(syncback_base_dir(), fs::path("2BrightSparks"));

    const SyncBackFolder folder;
    const fs::path previous = fs::current_path();
    fs::current_path(folder.dir.path());
    // The first call, made before the history is written, shows that missing folders stay silent
    // for a relative base too. The second one then finds the run.
    const auto empty = collect_syncback({}, 30, NOW);
    folder.history("Profil_RHistory.ini", run_section(RUN_A, START));
    const auto found = collect_syncback({}, 30, NOW);
    // The current folder belongs to the whole process, so it is restored before the results are
    // checked and before the temporary folder goes out of scope. Windows does not allow a current
    // folder to be deleted.
    fs::current_path(previous);

    EXPECT_TRUE(empty.history.empty());
    EXPECT_TRUE(empty.messages.empty());
    EXPECT_EQ(found.history.size(), 1u);
}

}  // namespace
}  // namespace planwarte::collectors
