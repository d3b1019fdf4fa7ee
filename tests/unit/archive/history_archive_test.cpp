// The archive reader against the plain document-tree reading it replaced:
// randomized valid archives, whole and streamed in pieces, must give the
// same runs field by field; damaged ones must keep at least every run before
// the damage and invent none; a table of hand-picked texts shows the tricky
// rules by name.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "planwarte/scan/scan_system.hpp"
#include "planwarte/archive/history_archive.hpp"
#include "planwarte/archive/history_archive_pieces.hpp"
#include "planwarte/archive/history_archive_reader.hpp"
#include "planwarte/util/datetime_parse.hpp"
#include "support/test_support.hpp"

namespace planwarte::archive {
namespace {

// The reading through an nlohmann document tree, kept here as the obviously
// correct yardstick for the scanner.
namespace reference {

// Text that util::parse_iso_local does not take goes on to the broader util::parse_datetime, so
// the fast parser can speed things up but cannot turn a readable time away. A value that is not a
// string, such as 20240501 written as a number, is no time at all. The caller decides what a
// missing time means: read_element drops the run for it.
OptionalDateTime read_time(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const auto& text = value.get_ref<const std::string&>();
    if (auto fast = util::parse_iso_local(text)) {
        return fast;
    }
    return util::parse_datetime(text);
}

// A missing member and an explicit null both give empty text, so the two cannot be told apart
// afterwards. A string comes back as it is; any other value goes through util::value_text, which
// is how true becomes "True" and 1E2 becomes "100.0" in the hand-picked cases.
std::string read_text_field(const Json& element, const char* key) {
    const auto found = element.find(key);
    if (found == element.end() || found->is_null()) {
        return {};
    }
    if (found->is_string()) {
        return found->get<std::string>();
    }
    return util::value_text(*found);
}

// A duration that cannot be read gives none and never costs the run, unlike an unreadable start or
// end. Booleans, arrays and objects all end as none.
std::optional<double> read_duration(const Json& element) {
    const auto found = element.find("duration_seconds");
    if (found == element.end() || found->is_null() || found->is_boolean()) {
        return std::nullopt;
    }
    if (found->is_number()) {
        return found->get<double>();
    }
    if (found->is_string()) {
        const auto& text = found->get_ref<const std::string&>();
        if (text.empty()) {
            return std::nullopt;
        }
        try {
            std::size_t used = 0;
            const double number = std::stod(text, &used);
            // std::stod stops at the first character it cannot use, so the count of used
            // characters tells a number from text that merely starts with one: "3 " uses 1 of 2
            // characters and is refused. Leading blanks are skipped and counted, so " 7" uses 2 of
            // 2 and gives 7. "abc" and "1e999" throw and also end as none.
            if (used == text.size()) {
                return number;
            }
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// Decides whether an element is a run at all. It must be an object with a readable start, and an
// end that is given must be readable too; otherwise the whole element is dropped. The order of the
// members plays no part, because the document tree has already resolved duplicates in favour of
// the later one.
std::optional<HistoryRecord> read_element(const Json& element) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    const auto start_value = element.find("start");
    if (start_value == element.end()) {
        return std::nullopt;
    }
    const OptionalDateTime start = read_time(*start_value);
    if (!start) {
        return std::nullopt;
    }
    HistoryRecord run;
    run.start = *start;
    // Three spellings mean a run without an end: no member, null and the empty string. Anything
    // else must read as a time. So "end": "" keeps the run with no end, while "end": false or
    // "end": "bald" drops it.
    if (const auto end_value = element.find("end");
        end_value != element.end() && !end_value->is_null() &&
        !(end_value->is_string() && end_value->get_ref<const std::string&>().empty())) {
        run.end = read_time(*end_value);
        if (!run.end) {
            return std::nullopt;
        }
    }
    run.duration_seconds = read_duration(element);
    run.task_id = read_text_field(element, "task_id");
    run.source = read_text_field(element, "source");
    run.task_name = read_text_field(element, "task_name");
    run.result = read_text_field(element, "result");
    run.result_code = read_text_field(element, "result_code");
    run.details = read_text_field(element, "details");
    run.precision = read_text_field(element, "precision");
    return run;
}

// True when a strict JSON parser took the text and it is an array.
bool is_json_array(const Json& document) { return !document.is_discarded() && document.is_array(); }

// Elements that are no runs are passed over without a trace, so the result can be shorter than the
// array. A text that did not parse and a document that is no array both give an empty list, the
// same as an array without runs; is_json_array tells these apart for callers that need it.
std::vector<HistoryRecord> read_document(const Json& document) {
    std::vector<HistoryRecord> runs;
    if (!is_json_array(document)) {
        return runs;
    }
    for (const auto& element : document) {
        if (auto run = read_element(element)) {
            runs.push_back(std::move(*run));
        }
    }
    return runs;
}

// The last argument turns exceptions off: invalid text comes back as a discarded value, which
// read_document turns into no runs.
std::vector<HistoryRecord> parse(std::string_view text) {
    return read_document(Json::parse(text, nullptr, false));
}

}  // namespace reference

// The raw tick count of the time point is printed, so two times that differ in the smallest unit
// the type can hold give different texts. The word "none" cannot be mistaken for a count.
std::string describe_time(const OptionalDateTime& time) {
    return time ? std::to_string(time->time_since_epoch().count()) : "none";
}

// Every field of a run in one line; durations in hexadecimal float form so
// that the last bit and the sign of zero count.
std::string describe(const HistoryRecord& run) {
    std::string duration = "none";
    if (run.duration_seconds) {
        // The longest finite double in this form, such as -0x1.fffffffffffffp+1023, takes 24
        // characters, so 64 leave ample room. Negative zero prints as -0x0p+0 and zero as 0x0p+0,
        // which a comparison with == would treat as equal.
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%a", *run.duration_seconds);
        duration = buffer;
    }
    std::string out = describe_time(run.start) + " | " + describe_time(run.end) + " | " + duration;
    // The brackets make blanks at either end of a field visible and set an empty field apart from
    // a field holding a space. A new field of HistoryRecord has to be added to this list, or
    // differences in it go unnoticed by every comparison made through describe.
    for (const SharedText* field : {&run.task_id, &run.source, &run.task_name, &run.result,
                                     &run.result_code, &run.details, &run.precision}) {
        out += " | [" + *field + "]";
    }
    return out;
}

std::vector<std::string> describe(const std::vector<HistoryRecord>& runs) {
    std::vector<std::string> out;
    for (const auto& run : runs) {
        out.push_back(describe(run));
    }
    return out;
}

// --- randomized archives ---

class ArchiveGenerator {
public:
    // A fixed seed repeats the same texts with the same build. The standard leaves the results of
    // the distributions and of std::shuffle to the library, and several expressions below draw
    // more than one number in an unspecified order, so another toolchain may produce other texts
    // from the same seed.
    explicit ArchiveGenerator(std::uint32_t seed) : random_(seed) {}

    // Where each element of the last archive() ends (one past its last
    // character) and its text; empty when it was no array.
    std::vector<std::pair<std::size_t, std::string>> elements;

    // A valid JSON text, nearly always an array of run-like objects.
    std::string archive() {
        // The list describes the latest text only, so runs_before must be called before the next
        // archive() call. damage() leaves it alone, which lets one archive be damaged several
        // times.
        elements.clear();
        std::string out;
        // The byte order mark comes before any white space, because it is accepted at the very
        // start of a text and nowhere else.
        if (chance(10)) {
            out += "\xEF\xBB\xBF";
        }
        out += space();
        if (chance(10)) {
            // One text in ten is a fixed one. "[1, 2]" is a valid array too, yet its elements are
            // not recorded; that costs nothing, since numbers are no runs. The lone object checks
            // that a run outside an array is not taken.
            out += pick({"{}", "null", "\"[]\"", "[1, 2]", R"({"start": "2024-05-01T07:30:00"})"});
        } else {
            out += '[';
            const int count = below(16);
            for (int i = 0; i < count; ++i) {
                out += i ? "," : "";
                out += space();
                const std::string text = element();
                out += text;
                // Recorded right after the element is appended and before the white space behind
                // it, so the offset is one past the closing character. For "[{}" the entry is 3
                // with the text "{}".
                elements.emplace_back(out.size(), text);
                out += space();
            }
            out += count == 0 ? space() : "";
            out += ']';
        }
        out += space();
        return out;
    }

    // The text damaged in one of the ways a crash, a bad disk or a careless
    // edit damages files; `at` is where the damage begins. The result may by
    // chance still be valid.
    std::string damage(const std::string& text, std::size_t& at) {
        std::string out = text;
        // The guard for empty text matters because below() needs a bound of at least 1. Otherwise
        // `at` is the index of an existing byte, so cutting there removes at least one byte.
        at = out.empty() ? 0 : below(static_cast<int>(out.size()));
        switch (below(6)) {
            case 0:
                out.resize(at);
                break;
            case 1:
                if (!out.empty()) out[at] = static_cast<char>(below(256));
                break;
            case 2:
                out.insert(at,
                           pick({"\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\x80", "\xE2\x82",
                                 "\xFF", "\xF4\x90\x80\x80", "\xF0\x8F\xBF\xBF", "\xC3"}));
                break;
            case 3:
                // The damage is appended here, so `at` moves to the old end of the text. Every
                // element then ends before the damage, and a reader is expected to keep all the
                // runs.
                at = out.size();
                // The NUL byte is built with std::string(1, '\0') because a plain "\0" literal
                // would convert to an empty string and append nothing.
                out += pick({"x", ",", "]", "[]", std::string(1, '\0'), "{}", " 1", "\xEF\xBB\xBF",
                             "/", "\"\""});
                break;
            case 4:
                out.insert(at, pick({"\x01", "\t", "\n", std::string(1, '\0'), "\x1F"}));
                break;
            default:
                // These fragments hit different rules depending on where they land: a comma within
                // a string is harmless, between two members it breaks the object. A "0" put inside
                // a number usually leaves the text valid, so callers must look at the outcome and
                // not assume that the text is broken.
                out.insert(at, pick({"\\x", "\\u12G4", "\\ud800", "\\udc00", "\\ud800\\u0041", "\\",
                                     "\"", ",", "}", "]", ":", "-", "0", ".5", "e5"}));
                break;
        }
        return out;
    }

private:
    std::mt19937 random_;

    // Gives a number from 0 to bound - 1. A bound of 0 would ask the distribution for the range 0
    // to -1, which is undefined, so callers with a possibly empty range add 1 or check first.
    int below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }
    // True once in `one_in` calls on average: chance(10) is one in ten, and !chance(10) is nine in
    // ten.
    bool chance(int one_in) { return below(one_in) == 0; }

    // All choices are built before one is drawn, so a choice that itself drew a random number
    // would use it up even when not picked. The result is a copy, because the list lives no longer
    // than the calling expression.
    std::string pick(std::initializer_list<std::string> choices) {
        return *(choices.begin() + below(static_cast<int>(choices.size())));
    }

    // Empty in two of three calls, otherwise one to four characters: the loop runs from a number
    // between 0 and 3 down to 0 inclusive. The four characters are all the white space that JSON
    // allows, so it may stand between any two tokens.
    std::string space() {
        if (!chance(3)) {
            return "";
        }
        std::string out;
        for (int i = below(4); i >= 0; --i) {
            out += " \t\n\r"[below(4)];
        }
        return out;
    }

    // Eleven of fourteen elements are run objects; the other three are a scalar, a nested value
    // and an empty object, which a reader has to skip without losing the runs beside them.
    std::string element() {
        switch (below(14)) {
            case 0:
                return scalar();
            case 1:
                return nested(2);
            case 2:
                return "{}";
            default:
                return run_object();
        }
    }

    std::string run_object() {
        static const std::vector<std::string> KEYS = {
            "start",     "end",    "duration_seconds", "task_id", "source",
            "task_name", "result", "result_code",      "details", "precision"};
        std::vector<std::string> keys;
        for (const auto& key : KEYS) {
            // The start is left out of one object in ten and each other member out of one in
            // three. Without a start there is no run, so leaving it out as often as the rest would
            // make many archives nearly empty.
            if (key == "start" ? !chance(10) : !chance(3)) {
                keys.push_back(key);
            }
        }
        std::shuffle(keys.begin(), keys.end(), random_);
        // Inserts one known key at a random place. When the object already has that key, it
        // becomes a duplicate with a value of its own, and the later one must win; otherwise it is
        // simply one more member. The bound is size + 1 so that the end is a possible place and an
        // empty object works too.
        if (chance(4)) {
            keys.insert(keys.begin() + below(static_cast<int>(keys.size()) + 1),
                        KEYS[static_cast<std::size_t>(below(static_cast<int>(KEYS.size())))]);
        }
        // Adds a key that must be ignored. "Start" and "start " come close to a known one, so a
        // reader that compares without regard to case or trims blanks would be caught.
        if (chance(4)) {
            keys.insert(keys.begin() + below(static_cast<int>(keys.size()) + 1),
                        pick({"extra", "Start", "start ", "", "ställe", "\\u0000"}));
        }
        std::string out = "{";
        for (std::size_t i = 0; i < keys.size(); ++i) {
            out += i ? "," : "";
            out += space() + key_literal(keys[i]) + space() + ":" + space() + value_for(keys[i]) +
                   space();
        }
        out += keys.empty() ? space() : "";
        return out + "}";
    }

    // Sometimes spelled with escapes, which must not change which member it is.
    std::string key_literal(const std::string& key) {
        if (key == "start" && chance(8)) {
            return R"("st\u0061rt")";
        }
        if (key == "end" && chance(8)) {
            return R"("\u0065nd")";
        }
        // The key is pasted between the quotes without escaping, so it must already be valid
        // inside a JSON string. This is why the unknown NUL key is spelled as an escape in
        // run_object.
        return "\"" + key + "\"";
    }

    std::string value_for(const std::string& key) {
        if (key == "start" || key == "end") {
            return chance(6) ? any_value() : time_value();
        }
        // One duration in four is each of a number in any JSON spelling, a number-like text, any
        // value at all and a plain decimal. Among the texts, "12.5", " 7" and "1e3" are taken as
        // numbers, while "", "abc", "3 " and "1e999" give no duration.
        if (key == "duration_seconds") {
            switch (below(4)) {
                case 0:
                    return number();
                case 1:
                    return pick({R"("12.5")", R"("")", R"("abc")", R"(" 7")", R"("1e3")",
                                 R"("nan")", R"("inf")", R"("0x1p3")", R"("3 ")", R"("1e999")"});
                case 2:
                    return any_value();
                default:
                    return format_duration();
            }
        }
        return chance(4) ? any_value() : string_literal();
    }

    std::string format_duration() {
        // The fraction is not padded with zeros: 12 and 5 give 12.5, not 12.005. Any digits after
        // the point are valid JSON, and std::to_string never writes a leading zero before it, so
        // the result is a valid number.
        return std::to_string(below(100000)) + "." + std::to_string(below(1000));
    }

    std::string time_value() {
        // Each random digit sits where any value makes a real time: months 01 to 09, days 10 to
        // 19, hours 00 to 09, minutes 30 to 39 and seconds 50 to 59, as in 2024-03-17T04:35:52.
        // Times that do not exist come from the fixed list below.
        const std::string date = "2024-0" + std::to_string(1 + below(9)) + "-1" +
                                 std::to_string(below(10)) + "T0" + std::to_string(below(10)) +
                                 ":3" + std::to_string(below(10)) + ":5" +
                                 std::to_string(below(10));
        switch (below(12)) {
            case 0:
                return "\"" + date + "." + std::to_string(below(1000000)) + "\"";
            case 1:
                return "\"" + date + pick({"+02:00", "Z", "-05:30", "+0100"}) + "\"";
            case 2:
                return pick({R"("2024-02-30T00:00:00")", R"("morgen")", R"("")",
                             R"("01.05.2024 07:30:00")", R"("20240501")", R"("2024-W18-3")",
                             R"("\u0032024-05-01T07:30:00")", R"(" 2024-05-01T07:30:00 ")",
                             R"("2024-05-01T24:00:00")", R"("0001-01-01T00:00:00")"});
            default:
                return "\"" + date + "\"";
        }
    }

    std::string any_value() { return chance(4) ? nested(2) : scalar(); }

    std::string scalar() {
        switch (below(4)) {
            case 0:
                return pick({"null", "true", "false"});
            case 1:
                return number();
            default:
                return string_literal();
        }
    }

    // The depth falls by one with each level and the recursion stops at 0, so nested(2) is at most
    // three brackets deep. The key "a" is listed twice to make duplicates within one object
    // likely, because the text form of a nested value has to settle them as the document tree
    // does.
    std::string nested(int depth) {
        const bool object = chance(2);
        std::string out = object ? "{" : "[";
        const int count = below(4);
        for (int i = 0; i < count; ++i) {
            out += i ? "," : "";
            out += space();
            if (object) {
                out += pick({R"("a")", R"("b")", R"("a")", R"("\u00e4")", R"("")"}) + space() +
                       ":" + space();
            }
            out += depth > 0 && chance(3) ? nested(depth - 1) : scalar();
            out += space();
        }
        out += count == 0 ? space() : "";
        return out + (object ? "}" : "]");
    }

    std::string number() {
        if (chance(40)) {
            // Beyond the range of a double: overflow spoils the document,
            // underflow reads as zero.
            return pick({"1e400", "-1e400", "1e-400", "-2e-999"});
        }
        // The listed numbers lie on borders: the largest and smallest 64-bit integers and their
        // neighbours just outside, several spellings of zero, the smallest and largest doubles,
        // and values where the printed form switches to an exponent. All of them are within the
        // range of a double.
        if (chance(4)) {
            return pick({"-0", "-0.0", "0e0", "-0E-0", "1E2", "1e+2", "18446744073709551615",
                         "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
                         "4.9e-324", "1.7976931348623157e308", "0.1",
                         "123456789012345678901234567890", "1.5e16", "0.0001", "1e-5"});
        }
        std::string out = chance(3) ? "-" : "";
        // JSON forbids a leading zero, so the integer part is either a single 0 or starts with 1
        // to 9. Up to 19 more digits follow, which makes 20 at most and reaches past 64-bit
        // integers.
        if (chance(4)) {
            out += "0";
        } else {
            out += static_cast<char>('1' + below(9));
            for (int i = below(20); i > 0; --i) {
                out += static_cast<char>('0' + below(10));
            }
        }
        if (chance(2)) {
            out += ".";
            for (int i = below(8); i >= 0; --i) {
                out += static_cast<char>('0' + below(10));
            }
        }
        // The exponent stays below 30. With at most 20 digits before the point and 8 after it, the
        // value can neither overflow nor shrink to zero, so the one-in-forty branch at the top
        // remains the source of numbers out of range.
        if (chance(4)) {
            out += pick({"e", "E"}) + pick({"", "+", "-"}) + std::to_string(below(30));
        }
        return out;
    }

    // Joins up to five pieces, each valid on its own inside a JSON string. Both halves of a
    // surrogate pair and all bytes of a character stay within one piece, so no joining can split
    // them. Pieces with a doubled backslash reach the reader as JSON escapes, the others as raw
    // bytes.
    std::string string_literal() {
        std::string out = "\"";
        for (int i = below(6); i > 0; --i) {
            out += pick({"Sicherung",
                         " ",
                         "windows:\\\\planwarte\\\\aufgabe 7",
                         "Größe",
                         "ä",
                         "ß",
                         "€",
                         "😀",
                         "\xF4\x8F\xBF\xBF",
                         "\\\"",
                         "\\\\",
                         "\\/",
                         "\\b",
                         "\\f",
                         "\\n",
                         "\\r",
                         "\\t",
                         "\\u00e4",
                         "\\u20AC",
                         "\\ud83d\\ude00",
                         "\\u0000",
                         "\\u001f",
                         "\\uDBFF\\uDFFF",
                         "2147942402",
                         "{\\\"x\\\": 1}",
                         "\x7F"});
        }
        return out + "\"";
    }
};

// What the comparison of one archive found.
struct Comparison {
    // `scan` is the decision on the whole text, while `valid_array` and `runs` come from the
    // document tree. The counts thus describe the input itself and do not depend on the reader
    // being compared.
    archive::ScanResult scan;
    bool valid_array;
    std::size_t runs;
};

// The runs a reader must keep at least from a damaged text: those of the
// original's elements that end before the damage begins, in their order.
std::vector<std::string> runs_before(const std::vector<std::pair<std::size_t, std::string>>& elements,
                                     std::size_t damage_at) {
    std::vector<std::string> out;
    for (const auto& [end, text] : elements) {
        // An element that ends exactly where the damage begins is untouched and counts as kept. A
        // run is an object and closes with a brace, so nothing that follows can change it, as a
        // digit could change a bare number. The offsets ascend, so the first one too large ends
        // the search.
        if (end > damage_at) {
            break;
        }
        // This parse throws on invalid text, so the elements must come from an archive that the
        // document tree accepted. A number such as 1e400 in one of them would otherwise end the
        // test with an exception.
        if (auto run = reference::read_element(Json::parse(text))) {
            out.push_back(describe(*run));
        }
    }
    return out;
}

// A damaged text through the reader: at least the runs before the damage
// come first, every run it keeps has a start of the original's runs (a
// salvage may keep a run cut short by the damage, never invent one), and the
// file gives the same runs as the text.
void check_salvage(const std::string& damaged, const std::vector<std::string>& kept_at_least,
                   const std::vector<HistoryRecord>& original_runs) {
    const auto runs = parse_history_archive(damaged);
    const auto described = describe(runs);
    // This must be an ASSERT and stand before the std::equal below. That call takes no end for the
    // second range and would read past it if fewer runs came back than are required.
    ASSERT_GE(described.size(), kept_at_least.size()) << damaged;
    EXPECT_TRUE(std::equal(kept_at_least.begin(), kept_at_least.end(), described.begin()))
        << "a run before the damage is lost: " << damaged;
    for (const auto& run : runs) {
        EXPECT_TRUE(std::any_of(original_runs.begin(), original_runs.end(),
                                [&](const HistoryRecord& original) { return original.start == run.start; }))
            << "invented run " << describe(run) << " from " << damaged;
    }
    test_support::TempDir dir;
    test_support::write_text_file(dir / "history.json", damaged);
    EXPECT_EQ(describe(load_history_archive(dir / "history.json")), described) << "from the file";
}

// The text through the scanner whole and through a stream in pieces of
// `piece_size` bytes, and through the document tree.
Comparison compare_readers(const std::string& text, std::size_t piece_size) {
    std::vector<HistoryRecord> scanned;
    const auto scan = archive::scan_history_archive(text, scanned);
    std::istringstream stream(text);
    std::vector<HistoryRecord> streamed;
    // The two overloads must reach the same decision whatever the piece size. What the vectors
    // hold is compared only after Read; after any other decision nothing here relies on their
    // contents.
    EXPECT_EQ(archive::scan_history_archive(stream, streamed, piece_size), scan)
        << "in pieces of " << piece_size << ": " << text;
    if (scan == archive::ScanResult::Read) {
        EXPECT_EQ(describe(streamed), describe(scanned)) << "in pieces of " << piece_size;
    }
    const Json document = Json::parse(text, nullptr, false);
    const bool valid_array = reference::is_json_array(document);
    const auto expected = reference::read_document(document);
    // The scanner may hand a text to the general parser, but when it decides
    // itself it must decide as a strict JSON parser does.
    if (scan == archive::ScanResult::Read) {
        EXPECT_TRUE(valid_array) << "accepted invalid text: " << text;
        EXPECT_EQ(describe(scanned), describe(expected)) << text;
    } else if (scan == archive::ScanResult::Rejected) {
        EXPECT_FALSE(valid_array) << "rejected a valid array: " << text;
    }
    // Holds the complete reader to the document tree whatever the scanner decided. This covers the
    // texts answered with Unusual, for which the checks above demand nothing.
    if (valid_array) {
        EXPECT_EQ(describe(parse_history_archive(text)), describe(expected)) << text;
    }
    return {scan, valid_array, expected.size()};
}

TEST(HistoryArchiveReader, GivesTheSameRunsAsTheDocumentTreeForRandomArchives) {
    ArchiveGenerator generator(20240501);
    // The piece sizes have an engine of their own, so changing how they are drawn leaves the
    // sequence of archives as it is. Adding 1 to the remainder gives sizes from 1 to 40 and keeps
    // out zero.
    std::mt19937 piece_sizes(7);
    int runs_read = 0, valid_arrays = 0, rejected_damage = 0, kept_damage = 0, handed_over = 0;
    int compared = 0, salvaged_runs = 0;
    const int archives = 300;
    for (int i = 0; i < archives; ++i) {
        const std::string text = generator.archive();
        const auto whole = compare_readers(text, 1 + piece_sizes() % 40);
        ++compared;
        runs_read += static_cast<int>(whole.runs);
        valid_arrays += whole.valid_array;
        // The comparison adds 1 for an archive that the scanner handed to the general parser. The
        // sum also covers the damaged texts and is limited at the end.
        handed_over += whole.scan == archive::ScanResult::Unusual;
        const auto original_runs = reference::parse(text);
        for (int round = 0; round < 3; ++round) {
            std::size_t at = 0;
            const std::string damaged_text = generator.damage(text, at);
            const auto damaged = compare_readers(damaged_text, 1 + piece_sizes() % 40);
            ++compared;
            (damaged.valid_array ? kept_damage : rejected_damage) += 1;
            handed_over += damaged.scan == archive::ScanResult::Unusual;
            // Salvage is checked only where the damage turned a valid array into an invalid text.
            // Damage that leaves the JSON valid, such as one changed digit in a start, can give a
            // start that the original never had, and then the comparison with the document tree
            // has already judged the runs.
            if (!damaged.valid_array && whole.valid_array) {
                const auto kept_at_least = runs_before(generator.elements, at);
                salvaged_runs += static_cast<int>(kept_at_least.size());
                check_salvage(damaged_text, kept_at_least, original_runs);
            }
        }
        // Stops at the first archive with a failure, which keeps the output short. The totals
        // below are then incomplete and may fail as well, so the first message is the one to read.
        if (HasFailure()) {
            break;
        }
    }
    // The generator must keep reaching every kind of input, and the scanner
    // must decide nearly all of them itself.
    EXPECT_GT(valid_arrays, archives / 2);
    // With 300 archives and three damaged texts for each, 1200 texts are compared. More than 300
    // runs must be read, more than 300 damaged texts be invalid, more than 30 stay valid, fewer
    // than 150 be handed over and more than 150 runs be due for salvage. Changing the odds in the
    // generator can move these totals across the limits.
    EXPECT_GT(runs_read, archives);
    EXPECT_GT(rejected_damage, archives);
    EXPECT_GT(kept_damage, archives / 10);
    EXPECT_LT(handed_over, compared / 8);
    EXPECT_GT(salvaged_runs, archives / 2);
}

TEST(HistoryArchiveReader, ReadsTheProgramsOwnFileFormWithoutHelp) {
    std::vector<HistoryRecord> runs;
    for (int i = 0; i < 50; ++i) {
        HistoryRecord run;
        // The remainders keep the day within 1 to 28 and the hour within 0 to 23, so make_datetime
        // gets an existing time and its result can be used without a check.
        run.start = *util::make_datetime(2024, 5, 1 + i % 28, i % 24, 30, 15);
        run.end = run.start + std::chrono::seconds(7 * i + 1);
        // Every fifth run has no duration. The others, such as 1.75 for i = 1, are multiples of a
        // quarter and exact in binary, so they must come back bit for bit.
        run.duration_seconds = i % 5 == 0 ? std::nullopt : std::optional<double>(1.5 * i + 0.25);
        run.task_id = "windows:\\planwarte\\aufgabe " + std::to_string(i);
        run.source = SOURCE_WINDOWS;
        // The quotes here, the backslashes in the task id and the line break and tab in the
        // details all need escapes in JSON. The umlauts and the emoji add characters of several
        // bytes that small pieces cut in two.
        run.task_name = "Sicherung \"Größe\" 😀 " + std::to_string(i);
        run.result = i % 3 ? "Erfolgreich" : "Fehler";
        run.result_code = std::to_string(2147942402LL + i);
        run.details = "Zeile 1\nZeile 2\t{" + std::to_string(i) + "}";
        run.precision = "Start und Ende aus dem Ereignisprotokoll";
        runs.push_back(std::move(run));
    }
    const std::string text = format_history_archive(runs);
    std::vector<HistoryRecord> scanned;
    // Requires Read and not merely the right runs. If the scanner handed this form to the general
    // parser, the complete reader would still give correct results, and the detour would go
    // unnoticed.
    ASSERT_EQ(archive::scan_history_archive(text, scanned),
              archive::ScanResult::Read);
    EXPECT_EQ(describe(scanned), describe(runs));
    // A piece of 1 byte puts a border inside every escape and every character of several bytes.
    // The larger sizes let whole tokens and runs fall within one piece and others straddle the
    // borders.
    for (const std::size_t piece_size : {1, 3, 64, 4096, 1 << 20}) {
        SCOPED_TRACE(piece_size);
        std::istringstream stream(text);
        std::vector<HistoryRecord> streamed;
        ASSERT_EQ(archive::scan_history_archive(stream, streamed, piece_size),
                  archive::ScanResult::Read);
        EXPECT_EQ(describe(streamed), describe(runs));
    }
}

// --- the fast path: pieces read by simdjson ---

std::string deep_array(int depth) {
    // Opens all brackets first and then closes them, so deep_array(2) is "[[]]". A reader that
    // recursed once per level would need stack in proportion to the depth.
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}


// The text through the fast path in pieces of `piece_size` bytes and through
// the strict scanner alone (the stream overload): the same decision, and on
// Read the same runs and the same count of unreadable elements.
void compare_with_strict_scanner(const std::string& text, std::size_t piece_size) {
    std::vector<HistoryRecord> in_pieces;
    ScanCounts piece_counts;
    // Passing counts and a piece size with a text selects the overload that works in pieces; the
    // stream overload further down gives the strict answer. Each side fills its own vector and
    // counts, so neither can influence the other.
    const auto fast = archive::scan_history_archive(text, in_pieces, &piece_counts, piece_size);
    std::istringstream stream(text);
    std::vector<HistoryRecord> strict;
    ScanCounts strict_counts;
    const auto scanned = archive::scan_history_archive(stream, strict, 64 * 1024, &strict_counts);
    ASSERT_EQ(fast, scanned) << "in pieces of " << piece_size << ": " << text;
    // The count of unreadable elements is compared whatever the decision was, while the runs are
    // compared only after Read.
    EXPECT_EQ(piece_counts.unreadable_elements, strict_counts.unreadable_elements)
        << "in pieces of " << piece_size << ": " << text;
    if (scanned == archive::ScanResult::Read) {
        EXPECT_EQ(describe(in_pieces), describe(strict)) << "in pieces of " << piece_size << ": " << text;
    }
}

TEST(HistoryArchivePieces, ReadRandomArchivesAsTheStrictScannerDoes) {
    ArchiveGenerator generator(20260105);
    std::mt19937 piece_sizes(11);
    for (int i = 0; i < 300 && !HasFailure(); ++i) {
        const std::string text = generator.archive();
        compare_with_strict_scanner(text, 1 + piece_sizes() % 64);
        std::size_t at = 0;
        // The position of the damage is not needed here, because the two readers are compared with
        // each other and not with a list of runs to keep. The texts and the piece sizes come from
        // separate engines, so the order in which the arguments are evaluated does not change
        // either sequence.
        compare_with_strict_scanner(generator.damage(text, at), 1 + piece_sizes() % 64);
    }
}

// Runs in the program's own layout around `element`, so that the text is cut
// into pieces right before and after it.
std::string among_runs(const std::string& element) {
    const std::string run = R"({"start": "2024-05-01T07:30:00", "task_id": "gut"})";
    return "[\n  " + run + ",\n  " + element + ",\n  " + run + "\n]\n";
}

// The name becomes part of the test's name, so it must be unique within the table and consist of
// letters, digits and underscores.
struct PieceCase {
    const char* name;
    std::string text;
};

std::ostream& operator<<(std::ostream& out, const PieceCase& piece_case) {
    return out << piece_case.name;
}

// An object left open after its first member: whoever uses it adds at least one member and the
// closing brace. The tables are filled at program start in the order of their definition, so this
// string must stay above those that use it.
const std::string RUN_START = R"({"start": "2024-05-01T07:30:00", )";

// The entries carry no expected result, since both readers merely have to agree. The cut cases
// depend on the length of the runs: the middle run starts at offset 58, so a cut at 90 falls 32
// characters into it, and the last run starts at 110, so a cut at 150 falls 40 characters into it,
// within a key. Changing among_runs or RUN_START moves both cuts.
const PieceCase PIECE_CASES[] = {
    {"ProgramsOwnForm", among_runs(RUN_START + R"("task_id": "windows:\\a", "details": "Gr\u00f6\u00dfe"})")},
    {"NumberTooLargeForADouble", among_runs(RUN_START + R"("duration_seconds": 1e400})")},
    {"NumberTooSmallForADouble", among_runs(RUN_START + R"("duration_seconds": 1e-400})")},
    {"NumberTooSmallNested", among_runs(RUN_START + R"("x": [[-2e-999]]})")},
    {"NumberTooSmallWithoutExponent",
     among_runs(RUN_START + R"("duration_seconds": 0.)" + std::string(400, '0') + "1}")},
    {"SubnormalNumber", among_runs(RUN_START + R"("duration_seconds": 4.9e-324})")},
    {"ZeroDurations", among_runs(RUN_START + R"("duration_seconds": 0.0}, )" + RUN_START +
                                 R"("duration_seconds": -0.0}, )" + RUN_START +
                                 R"("duration_seconds": -0})")},
    {"ZeroAsText", among_runs(RUN_START + R"("task_id": -0.0, "result_code": 0e7})")},
    {"ZeroBesideAHyphenInAText",
     among_runs(RUN_START + R"("duration_seconds": 0.0, "task_name": "Online-Update", "details": "E-Mail"})")},
    {"IntegerBeyondSixtyFourBits",
     among_runs(RUN_START + R"("task_id": 123456789012345678901234567890})")},
    {"LargestIntegers", among_runs(RUN_START + R"("task_id": 18446744073709551615, "result_code": -9223372036854775808})")},
    {"LaterDuplicateKeyWins",
     among_runs(R"({"start": "morgen", "task_id": "a", "start": "2024-05-01T07:30:00", "task_id": "b"})")},
    {"LaterDuplicateStartSpoils", among_runs(RUN_START + R"("start": null})")},
    {"NestedTextMember", among_runs(RUN_START + R"("task_id": {"a": [1, 2.50], "a": true}})")},
    {"NestedValueCutLikeRuns", among_runs(RUN_START + "\"x\": [\n  {\"a\": 1},\n  {\"b\": 2}\n]}")},
    {"ByteOrderMarkFirst", "\xEF\xBB\xBF" + among_runs(RUN_START + R"("task_id": "a"})")},
    {"ByteOrderMarkBetweenRuns", among_runs("\xEF\xBB\xBF" + RUN_START + R"("task_id": "a"})")},
    {"InvalidUtf8", among_runs(RUN_START + "\"task_id\": \"\xC3\x28\"}")},
    {"InvalidUtf8InUnknownMember", among_runs(RUN_START + "\"x\": \"\xFF\"}")},
    {"LoneSurrogate", among_runs(RUN_START + R"("task_id": "\ud83d"})")},
    {"RawControlCharacter", among_runs(RUN_START + "\"task_id\": \"a\x01\"}")},
    {"NulByteBetweenRuns", among_runs(std::string(1, '\0') + RUN_START + R"("task_id": "a"})")},
    {"NulByteAfterTheEnd", among_runs(RUN_START + R"("task_id": "a"})") + std::string(1, '\0') + "x"},
    {"GarbageAfterTheEnd", among_runs(RUN_START + R"("task_id": "a"})") + "x"},
    {"CutOff", among_runs(RUN_START + R"("task_id": "a"})").substr(0, 90)},
    {"CutOffInTheLastRun", among_runs(RUN_START + R"("task_id": "a"})").substr(0, 150)},
    {"EmptyElementBeforeACut", "[ ,\n  " + RUN_START + R"("task_id": "a"}])"},
    {"CommaBeforeTheEnd", "[\n  " + RUN_START + R"("task_id": "a"},)" + "\n  ]"},
    {"TwoCommas", among_runs(RUN_START + R"("task_id": "a"},)")},
    {"NonObjectElements", among_runs(R"(1,
  "x",
  null,
  [{"start": "2024-05-01T07:30:00"}],
  {})")},
    {"RunsWithoutReadableTimes", among_runs(R"({"start": 5}, {"start": "2024-05-01T07:30:00", "end": false},
  {"start": "2024-05-01T07:30:00", "end": "bald"}, {"start": "2024-05-01T07:30:00", "end": ""})")},
    {"DeepNesting", among_runs("[" + deep_array(3000) + "]")},
    {"NotAnArray", "\n  " + RUN_START + R"("task_id": "a"},)" + "\n  " + RUN_START + "\"task_id\": \"b\"}\n"},
    {"WithoutLineBreaks", "[" + RUN_START + R"("task_id": "a"},)" + RUN_START + R"("task_id": "b"}])"},
};

class HistoryArchivePieceCases : public testing::TestWithParam<PieceCase> {};

TEST_P(HistoryArchivePieceCases, ReadAsTheStrictScannerDoes) {
    const PieceCase& piece_case = GetParam();
    // The sizes are chosen around a plain run of 50 bytes: 1, 2 and 40 are smaller than one run,
    // 100 spans several short elements, and the last is larger than any text in the table.
    for (const std::size_t piece_size : {1, 2, 40, 100, 1 << 20}) {
        compare_with_strict_scanner(piece_case.text, piece_size);
    }
}

INSTANTIATE_TEST_SUITE_P(HistoryArchivePieces, HistoryArchivePieceCases,
                         testing::ValuesIn(PIECE_CASES),
                         [](const testing::TestParamInfo<PieceCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// Which texts the fast path reads itself (the strict scanner helping with a
// piece now and then) and which it leaves whole to the strict scanner: all
// that the scanner reads, except where the scanner hands over to the
// general parser.
TEST(HistoryArchivePieces, TakeEveryTextTheStrictScannerReads) {
    std::vector<HistoryRecord> own_runs;
    for (int i = 0; i < 3000; ++i) {
        HistoryRecord run;
        run.start = *util::make_datetime(2024, 5, 1 + i % 28, i % 24, 30, 15);
        run.end = run.start + std::chrono::seconds(i);
        // Every seventh duration is zero, and many of the others, such as 0.001, have no exact
        // binary form. The comparison at the end of the test counts the last bit, so writing and
        // reading together must not lose it.
        run.duration_seconds = i % 7 == 0 ? 0.0 : 0.001 * i;
        run.task_id = "windows:\\planwarte\\aufgabe " + std::to_string(i % 40);
        run.task_name = "Größe " + std::to_string(i % 40);
        run.details = "Instanz {" + std::to_string(i) + "}";
        own_runs.push_back(std::move(run));
    }
    const struct {
        const char* name;
        std::string text;
        // The value that read_archive_in_pieces must return: true when it has read the text, false
        // when it leaves the text to the strict scanner. False does not mean that no runs can be
        // saved, as the cut-off archive shows.
        bool taken;
    } cases[] = {
        {"own file", format_history_archive(own_runs), true},
        {"empty array", "[]", true},
        {"byte order mark", "\xEF\xBB\xBF[\n]", true},
        {"nul byte after the end", "[]" + std::string(1, '\0'), true},
        {"integer beyond 64 bits", among_runs(RUN_START + R"("task_id": 123456789012345678901234567890})"), true},
        {"nested text member", among_runs(RUN_START + R"("task_id": [1]})"), true},
        {"zero with an exponent", among_runs(RUN_START + R"("duration_seconds": 0e-5})"), true},
        {"number too small", among_runs(RUN_START + R"("duration_seconds": 1e-400})"), false},
        {"number too large", among_runs(RUN_START + R"("duration_seconds": 1e400})"), false},
        {"invalid UTF-8", among_runs(RUN_START + "\"task_id\": \"\xFF\"}"), false},
        {"cut off", format_history_archive(own_runs).substr(0, 5000), false},
        {"no array", "{}", false},
    };
    for (const auto& text_case : cases) {
        SCOPED_TRACE(text_case.name);
        for (const std::size_t piece_size : {64, 4096, 1 << 20}) {
            // Two empty runs are put in first, so a refusal that had already appended or cleared
            // something would show up in the size. A caller can therefore go on with the strict
            // scanner on the same vector.
            std::vector<HistoryRecord> runs(2);
            TextSource source(text_case.text);
            ScanCounts counts;
            EXPECT_EQ(read_archive_in_pieces(source, text_case.text.size(), runs, &counts, piece_size),
                      text_case.taken)
                << "in pieces of " << piece_size;
            if (!text_case.taken) {
                EXPECT_EQ(runs.size(), 2u) << "the runs before are kept as they were";
            }
        }
    }
    std::vector<HistoryRecord> runs;
    TextSource source(cases[0].text);
    // Checks the contents as well, since the loop above looks only at the return value for texts
    // that are taken. The first case must remain the program's own file for this, and a null
    // pointer for the counts must be accepted.
    ASSERT_TRUE(read_archive_in_pieces(source, cases[0].text.size(), runs, nullptr, 4096));
    EXPECT_EQ(describe(runs), describe(own_runs));
}

// --- hand-picked texts ---

// `runs` and `first_task_id` are what the reader keeps: for a valid array
// exactly what the document tree reads; for damaged text every whole run
// before the damage and after it (the document tree would keep none).
struct ArchiveCase {
    const char* name;
    std::string text;
    std::size_t runs;
    std::string first_task_id;  // of the first run read, when there is one
};

std::ostream& operator<<(std::ostream& out, const ArchiveCase& archive_case) {
    return out << archive_case.name;
}

// A valid run to stand beside the element under test, so that "no runs"
// shows the whole document being rejected rather than one element skipped.
const std::string RUN = R"({"start": "2024-05-01T07:30:00", "task_id": "gut"})";

// The argument is JSON source and not a plain value, so a string needs its own quotes. The array
// has this one element: when the value is invalid, no sound run is left and the expected count is
// 0.
std::string with_task_id(const std::string& value_json) {
    return R"([{"start": "2024-05-01T07:30:00", "task_id": )" + value_json + "}]";
}

// A count of 1 beside damage shows that a sound neighbour survived. The mark after white space
// gives 0 although a run follows, because the text does not begin as an array. Two spellings
// matter to C++ itself: the literal after \x7F is split because b would count as another hex
// digit, and the text with an inner NUL is given its length of 3, as it would otherwise end after
// the a.
const ArchiveCase ARCHIVE_CASES[] = {
    {"PlainRun", "[" + RUN + "]", 1, "gut"},
    {"EmptyArray", " [ ] ", 0, ""},
    {"EmptyText", "", 0, ""},
    {"ByteOrderMarkFirst", "\xEF\xBB\xBF[" + RUN + "]", 1, "gut"},
    {"ByteOrderMarkAfterWhitespace", " \xEF\xBB\xBF[" + RUN + "]", 0, ""},
    {"HalfAByteOrderMark", "\xEF\xBB[" + RUN + "]", 0, ""},
    {"TopLevelObject", RUN, 0, ""},
    {"TrailingWhitespace", "[" + RUN + "] \r\n\t", 1, "gut"},
    {"TrailingGarbage", "[" + RUN + "] x", 1, "gut"},
    {"NulByteEndsTheText", "[" + RUN + "]" + std::string(1, '\0') + "x", 1, "gut"},
    {"NulByteBeforeTheEnd", "[" + RUN + std::string(1, '\0') + "]", 1, "gut"},
    {"SecondDocument", "[" + RUN + "] []", 1, "gut"},
    {"TrailingCommaInArray", "[" + RUN + ",]", 1, "gut"},
    {"TrailingCommaInObject", R"([{"start": "2024-05-01T07:30:00",}])", 0, ""},
    {"Unfinished", R"([{"start": "2024-05-01T07:30)", 0, ""},
    {"SingleQuotes", "[{'start': '2024-05-01T07:30:00'}]", 0, ""},
    {"Comment", "[" + RUN + "] // Ende", 1, "gut"},
    {"NonObjectElementsAreSkipped", "[1, \"x\", null, true, [], {}, [" + RUN + "], " + RUN + "]", 1,
     "gut"},
    {"LaterDuplicateStartWins",
     R"([{"start": "morgen", "task_id": "a", "start": "2024-05-01T07:30:00"}])", 1, "a"},
    {"LaterDuplicateStartSpoils",
     R"([{"start": "2024-05-01T07:30:00", "task_id": "a", "start": null}])", 0, ""},
    {"LaterDuplicateFieldWins",
     R"([{"task_id": "a", "start": "2024-05-01T07:30:00", "task_id": 2}])", 1, "2"},
    {"EscapedKeyIsTheSameMember", R"([{"st\u0061rt": "2024-05-01T07:30:00", "task_id": "a"}])", 1,
     "a"},
    {"KeysAreCaseSensitive", R"([{"Start": "2024-05-01T07:30:00"}])", 0, ""},
    {"StartWithOffset", R"([{"start": "2024-05-01T07:30:00+02:00", "task_id": "a"}])", 1, "a"},
    {"StartAsNumber", R"([{"start": 20240501}])", 0, ""},
    {"EndEmptyMeansNoEnd", R"([{"start": "2024-05-01T07:30:00", "end": "", "task_id": "a"}])", 1,
     "a"},
    {"EndNullMeansNoEnd", R"([{"start": "2024-05-01T07:30:00", "end": null, "task_id": "a"}])", 1,
     "a"},
    {"EndFalseSkipsTheRun", R"([{"start": "2024-05-01T07:30:00", "end": false}])", 0, ""},
    {"UnreadableEndSkipsTheRun", R"([{"start": "2024-05-01T07:30:00", "end": "bald"}])", 0, ""},
    {"EscapesInText", with_task_id(R"("a\"b\\c\/d\b\f\n\r\t")"), 1, "a\"b\\c/d\b\f\n\r\t"},
    {"EscapedNul", with_task_id(R"("a\u0000b")"), 1, std::string("a\0b", 3)},
    {"EscapedUmlaut", with_task_id(R"("Gr\u00f6\u00DFe")"), 1, "Größe"},
    {"SurrogatePair", with_task_id(R"("\ud83d\ude00")"), 1, "😀"},
    {"LoneHighSurrogate", "[" + RUN + ", " + with_task_id(R"("\ud83d")").substr(1), 1, "gut"},
    {"HighSurrogateThenLetter", with_task_id(R"("\ud83d\u0041")"), 0, ""},
    {"LoneLowSurrogate", with_task_id(R"("\ude00")"), 0, ""},
    {"ShortUnicodeEscape", with_task_id(R"("\u00e")"), 0, ""},
    {"UnknownEscape", with_task_id(R"("\x41")"), 0, ""},
    {"RawTabInText", with_task_id("\"a\tb\""), 0, ""},
    {"RawDeleteInText",
     with_task_id("\"a\x7F"
                  "b\""),
     1,
     "a\x7F"
     "b"},
    {"RawEmoji", with_task_id("\"\xF0\x9F\x98\x80\""), 1, "😀"},
    {"OverlongUtf8", with_task_id("\"\xC0\xAF\""), 0, ""},
    {"EncodedSurrogateUtf8", with_task_id("\"\xED\xA0\x80\""), 0, ""},
    {"BeyondUnicodeUtf8", with_task_id("\"\xF4\x90\x80\x80\""), 0, ""},
    {"CutUtf8", with_task_id("\"\xE2\x82\""), 0, ""},
    {"InvalidUtf8InUnknownMember",
     R"([{"start": "2024-05-01T07:30:00", "x": ")"
     "\xFF"
     R"("}])",
     0, ""},
    {"NegativeZeroInteger", with_task_id("-0"), 1, "0"},
    {"NegativeZeroFloat", with_task_id("-0.0"), 1, "-0.0"},
    {"ExponentMakesAFloat", with_task_id("1E2"), 1, "100.0"},
    {"SmallFloat", with_task_id("0.00001"), 1, "1e-05"},
    {"LargestUnsigned", with_task_id("18446744073709551615"), 1, "18446744073709551615"},
    {"BeyondUnsigned", with_task_id("18446744073709551616"), 1, "1.8446744073709552e+19"},
    {"SmallestSigned", with_task_id("-9223372036854775808"), 1, "-9223372036854775808"},
    {"BeyondSigned", with_task_id("-9223372036854775809"), 1, "-9.223372036854776e+18"},
    {"NumberOverflow", "[" + RUN + R"(, {"x": 1e400}])", 1, "gut"},
    {"NumberUnderflow",
     R"([{"start": "2024-05-01T07:30:00", "duration_seconds": 1e-400, "task_id": "a"}])", 1, "a"},
    {"LeadingZero", with_task_id("01"), 0, ""},
    {"LeadingPlus", with_task_id("+1"), 0, ""},
    {"BareFraction", with_task_id(".5"), 0, ""},
    {"EmptyFraction", with_task_id("1."), 0, ""},
    {"EmptyExponent", with_task_id("1e+"), 0, ""},
    {"Literals", with_task_id("true"), 1, "True"},
    {"MisspelledLiteral", with_task_id("tru"), 0, ""},
    {"NullIsEmptyText", with_task_id("null"), 1, ""},
    {"NestedValueAsOneLineText", with_task_id(R"({"a": [1, 2.50, "\u00e4"], "b": {}})"), 1,
     R"({"a": [1, 2.5, "ä"], "b": {}})"},
    {"NestedDuplicateKeepsFirstPlace", with_task_id(R"({"a":1,"b":2,"a":3})"), 1,
     R"({"a": 3, "b": 2})"},
    {"DeepNestingInSkippedElement", "[" + deep_array(5000) + ", " + RUN + "]", 1, "gut"},
    {"UnclosedNesting", "[" + std::string(50, '[') + ", " + RUN + "]", 1, "gut"},
    {"ElementLargerThanAReadPiece", with_task_id("\"" + std::string(300000, 'x') + "\""), 1,
     std::string(300000, 'x')},
    {"DurationAsText",
     R"([{"start": "2024-05-01T07:30:00", "duration_seconds": "12.5", "task_id": "a"}])", 1, "a"},
};

class HistoryArchiveCases : public testing::TestWithParam<ArchiveCase> {};

TEST_P(HistoryArchiveCases, ReadsAsTheDocumentTreeDoesAndSalvagesTheRest) {
    const ArchiveCase& archive_case = GetParam();
    const auto runs = parse_history_archive(archive_case.text);
    // Only a valid array can be held against the document tree. For damaged text the tree gives
    // nothing, and the expected count and task id in the table are the sole measure.
    if (const Json document = Json::parse(archive_case.text, nullptr, false);
        reference::is_json_array(document)) {
        EXPECT_EQ(describe(runs), describe(reference::read_document(document)));
    }
    test_support::TempDir dir;
    test_support::write_text_file(dir / "history.json", archive_case.text);
    // The same bytes read from a file must give the same runs as the text in memory, for damaged
    // input too.
    EXPECT_EQ(describe(load_history_archive(dir / "history.json")), describe(runs))
        << "from the file";
    // Ends the test on a wrong count, as front() below needs at least one run. Cases that expect
    // no runs leave the task id unchecked.
    ASSERT_EQ(runs.size(), archive_case.runs);
    if (!runs.empty()) {
        EXPECT_EQ(runs.front().task_id, archive_case.first_task_id);
    }
}

INSTANTIATE_TEST_SUITE_P(HistoryArchiveReader, HistoryArchiveCases,
                         testing::ValuesIn(ARCHIVE_CASES),
                         [](const testing::TestParamInfo<ArchiveCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(HistoryArchiveReader, KeepsTheSignAndLastBitOfDurations) {
    const auto runs = parse_history_archive(
        R"([{"start": "2024-05-01T07:30:00", "duration_seconds": -0.0},
            {"start": "2024-05-01T07:30:00", "duration_seconds": -0},
            {"start": "2024-05-01T07:30:00", "duration_seconds": 0.1},
            {"start": "2024-05-01T07:30:00", "duration_seconds": 9007199254740993},
            {"start": "2024-05-01T07:30:00", "duration_seconds": "1e3"},
            {"start": "2024-05-01T07:30:00", "duration_seconds": true}])");
    ASSERT_EQ(runs.size(), 6u);
    // The spelling decides about the sign: -0.0 is read as a floating-point number and stays
    // negative, while -0 is an integer, which has no negative zero and becomes plain 0.
    EXPECT_TRUE(std::signbit(*runs[0].duration_seconds));
    EXPECT_FALSE(std::signbit(*runs[1].duration_seconds));
    EXPECT_EQ(*runs[2].duration_seconds, 0.1);
    // 9007199254740993 is 2^53 + 1, the first whole number that a double cannot hold. It lies
    // halfway between two doubles and is rounded to the even one, 9007199254740992.
    EXPECT_EQ(*runs[3].duration_seconds, 9007199254740992.0);
    EXPECT_EQ(*runs[4].duration_seconds, 1000.0);
    EXPECT_FALSE(runs[5].duration_seconds.has_value());
}


// --- damaged archive files of the program's own form ---

std::vector<HistoryRecord> ten_runs() {
    std::vector<HistoryRecord> runs;
    for (int i = 0; i < 10; ++i) {
        HistoryRecord run;
        // The starts run backwards, from 20 May for run 0 to 11 May for run 9, so each date occurs
        // in one run only. The damage cases rely on these values: run 4 starts on 2024-05-16 and
        // lasts 64.0 seconds.
        run.start = *util::make_datetime(2024, 5, 20 - i, 7, 30, 0);
        run.end = run.start + std::chrono::seconds(60 + i);
        run.duration_seconds = 60.0 + i;
        run.task_id = "zcron:" + std::to_string(i);
        run.source = SOURCE_ZCRON;
        run.task_name = "Sicherung Nr. " + std::to_string(i);
        run.result = "Erfolgreich";
        runs.push_back(std::move(run));
    }
    return runs;
}

// The offset of `needle` in the text of run `index` (its first occurrence
// after the run's task id).
std::size_t offset_in_run(const std::string& text, int index, const std::string& needle) {
    // Looks for the id with its closing quote, steps back to the brace that opens the element and
    // searches forward from there, so members written before the id, such as the start, are found
    // too. Both the id and the needle must occur: a failed search returns npos, and the offsets
    // added by the damage cases would then point nowhere. The step back assumes that no other
    // brace stands between the element's start and its id.
    const std::size_t run_at = text.find("\"zcron:" + std::to_string(index) + "\"");
    const std::size_t element = text.rfind('{', run_at);
    return text.find(needle, element);
}

struct DamageCase {
    const char* name;
    // Takes the formatted archive of ten_runs and returns the text to be written to the file. It
    // gets its own copy, so it may change it in place.
    std::function<std::string(std::string)> damage;
    util::FileCondition condition;
    std::vector<int> kept;  // indices of the runs that must be read
    std::string problem;    // part of the problem text
};

std::ostream& operator<<(std::ostream& out, const DamageCase& damage_case) {
    return out << damage_case.name;
}

// These lists must be defined before the table below, which copies them while the program starts.
const std::vector<int> ALL = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
const std::vector<int> ALL_BUT_4 = {0, 1, 2, 3, 5, 6, 7, 8, 9};

const DamageCase DAMAGE_CASES[] = {
    {"Whole", [](std::string text) { return text; }, util::FileCondition::Whole, ALL, ""},
    {"CutOffInTheSeventhRun",
     [](std::string text) { return text.substr(0, offset_in_run(text, 6, "Sicherung")); },
     util::FileCondition::Damaged, {0, 1, 2, 3, 4, 5}, "kein gültiges JSON"},
    {"CutOffAfterTheLastRun",
     [](std::string text) { return text.substr(0, text.rfind('}') + 1); },
     util::FileCondition::Damaged, ALL, "kein gültiges JSON"},
    {"OneBadByteInAText",
     [](std::string text) {
         // Replaces the h in "Sicherung" with a byte that occurs in no UTF-8 text. The JSON around
         // it stays intact, so the loss must be limited to run 4 and reported as a matter of
         // encoding.
         text[offset_in_run(text, 4, "Sicherung") + 3] = '\xFF';
         return text;
     },
     util::FileCondition::Damaged, ALL_BUT_4, "kein gültiger UTF-8-Text"},
    {"OneBadByteInTheSyntax",
     [](std::string text) {
         // The quoted name is 11 characters long, which puts the colon at offset 11; offset 12 is
         // the character right after it. The semicolon there breaks the syntax within run 4, and
         // the runs after it must still be found.
         text[offset_in_run(text, 4, "\"task_name\":") + 12] = ';';
         return text;
     },
     util::FileCondition::Damaged, ALL_BUT_4, "kein gültiges JSON (Zeile"},
    {"ANulByteInTheMiddle",
     [](std::string text) {
         // The needle includes the closing quote so that it cannot match "result_code". The NUL
         // byte replaces the opening quote of the key, and the runs behind it must be read, so it
         // may not pass for the end of the file.
         text[offset_in_run(text, 4, "\"result\"")] = '\0';
         return text;
     },
     util::FileCondition::Damaged, ALL_BUT_4, "kein gültiges JSON"},
    {"ADurationBeyondTheRangeOfADouble",
     [](std::string text) {
         const std::size_t at = offset_in_run(text, 4, "64.0");
         // The text 64.0 is the duration of run 4, 60.0 + 4. Here the run itself is kept and loses
         // just this value, while the file still counts as damaged.
         return text.replace(at, 4, "1e400");
     },
     util::FileCondition::Damaged, ALL, "1 Zahl außerhalb des Wertebereichs"},
    {"AStartThatIsNoDate",
     [](std::string text) {
         // Turns the start of run 4 into 202X-05-16. The text remains valid JSON, so the damage
         // can be noticed only through the element whose time cannot be read.
         text[offset_in_run(text, 4, "2024-05-16") + 3] = 'X';
         return text;
     },
     util::FileCondition::Damaged, ALL_BUT_4, "1 Eintrag ohne lesbare Zeiten"},
    {"NoArray", [](std::string) { return std::string("{}\n"); }, util::FileCondition::Damaged, {},
     "kein JSON-Array"},
    {"Empty", [](std::string) { return std::string(); }, util::FileCondition::Damaged, {},
     "kein gültiges JSON"},
};

class DamagedArchiveCases : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedArchiveCases, KeepsEveryRunThatCanBeRead) {
    const DamageCase& damage_case = GetParam();
    const auto runs = ten_runs();
    const std::string text = damage_case.damage(format_history_archive(runs));
    test_support::TempDir dir;
    test_support::write_text_file(dir / "history.json", text);
    const ArchiveReading reading = read_history_archive(dir / "history.json");
    EXPECT_EQ(reading.condition, damage_case.condition);
    // Looks for a part of the message, so the rest of its wording may change. The empty text of
    // the Whole case is found in any message and therefore checks nothing.
    EXPECT_NE(reading.problem.find(damage_case.problem), std::string::npos) << reading.problem;
    std::vector<std::string> expected;
    for (const int index : damage_case.kept) {
        HistoryRecord run = runs[static_cast<std::size_t>(index)];
        // One case changes a value and not the list of runs, and it is recognised by its name.
        // Renaming it in the table means renaming it here as well, or the lost duration would be
        // expected back.
        if (std::string(damage_case.name) == "ADurationBeyondTheRangeOfADouble" && index == 4) {
            run.duration_seconds.reset();  // the one value that is lost
        }
        expected.push_back(describe(run));
    }
    EXPECT_EQ(describe(reading.runs), expected);
    // Reading the same bytes from memory must save the same runs as reading them from the file.
    EXPECT_EQ(describe(read_history_archive_text(text).runs), expected) << "from the text";
}

INSTANTIATE_TEST_SUITE_P(HistoryArchive, DamagedArchiveCases, testing::ValuesIn(DAMAGE_CASES),
                         [](const testing::TestParamInfo<DamageCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// The file is written in pieces of runs formatted on several threads: the
// pieces join in their order into exactly the text of the whole archive, for
// a piece count below, at and above the threads' count, and for no runs.
TEST(HistoryArchive, SavesTheSameTextAsTheWholeArchiveFormatted) {
    test_support::TempDir dir;
    // The counts lie directly below, at and above 1024, so a run lost, repeated or wrongly
    // separated at such a border would change the text. 9000 gives a much longer archive, and 0
    // checks that an empty list still makes a valid one.
    for (const std::size_t count : {0, 1, 1023, 1024, 1025, 9000}) {
        SCOPED_TRACE(count);
        std::vector<HistoryRecord> runs;
        for (std::size_t i = 0; i < count; ++i) {
            HistoryRecord run;
            run.start = *util::make_datetime(2024, 5, 1 + static_cast<int>(i % 28), 7, 30, 0);
            run.duration_seconds = i % 3 == 0 ? std::nullopt : std::optional<double>(0.5 * static_cast<double>(i));
            run.task_id = "zcron:" + std::to_string(i);
            // Every fifth run has a line break and quotes in its details. These must be escaped in
            // the file, and the length of the runs varies with them.
            run.details = i % 5 == 0 ? "Zeile\n\"" + std::to_string(i) + "\"" : std::string("ok");
            runs.push_back(std::move(run));
        }
        save_history_archive(dir / "history.json", runs);
        // The comparison byte by byte covers the order of the pieces and the separators between
        // them; reading the file back afterwards shows that it counts as whole and gives the same
        // runs. No run here has an end, so that absence must survive the round trip too.
        EXPECT_EQ(test_support::read_text_file(dir / "history.json"), format_history_archive(runs));
        const ArchiveReading reading = read_history_archive(dir / "history.json");
        EXPECT_EQ(reading.condition, util::FileCondition::Whole);
        EXPECT_EQ(describe(reading.runs), describe(runs));
    }
}

TEST(HistoryArchive, TellsAMissingFileFromOneThatCannotBeOpened) {
    test_support::TempDir dir;
    EXPECT_EQ(read_history_archive(dir / "history.json").condition, util::FileCondition::Absent);
    // A folder under the file's name exists but cannot be read as a file, which brings about this
    // condition without changing any access rights. It must not pass for a missing archive, and
    // the problem text must say something.
    std::filesystem::create_directories(dir / "history.json");
    const ArchiveReading folder = read_history_archive(dir / "history.json");
    EXPECT_EQ(folder.condition, util::FileCondition::Unopenable);
    EXPECT_FALSE(folder.problem.empty());
}

}  // namespace
}  // namespace planwarte::archive
