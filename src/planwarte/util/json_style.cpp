/*
 * Turns JSON values into text in two layouts, an indented one and a single-line one, and turns
 * text back into values with parse failures returned as an Error. Both layouts are recursive
 * writers that append to one string supplied by the caller and pass everything except objects and
 * arrays to append_scalar, so strings and numbers look the same in both. The plain text form of a
 * value reuses the number helpers but spells booleans and null in its own way. Nothing is kept
 * between calls.
 */
#include "planwarte/util/json_style.hpp"

#include <charconv>
#include <cmath>

#include "planwarte/util/plain_bytes.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::util {

namespace {

// Appends the escaped form of `text`; false (with `out` unchanged) when the
// text is not well-formed UTF-8. One pass: plain ASCII is copied in runs,
// and only bytes that need a look of their own leave the fast path.
bool append_escaped_if_valid(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    // Runs and escapes may already have been appended when a bad byte turns up, so the old length
    // is needed to take them back.
    const std::size_t original_size = out.size();
    std::size_t run_start = 0;
    for (std::size_t i = skip_plain_words<true, '"', '\\'>(text, 0); i < text.size();
         i = skip_plain_words<true, '"', '\\'>(text, i + 1)) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The word skip stops at the start of a word that has a special byte somewhere in it, so
        // the byte at i is often plain. It stays in the current run.
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence_length(text, i);
            if (length == 0) {
                out.resize(original_size);
                return false;
            }
            // The loop header adds one itself. A three-byte character at i = 5 moves i to 7, and
            // the search goes on at 8. run_start stays put, so the character is copied with its
            // run.
            i += length - 1;
            continue;
        }
        // Pending plain bytes must go out before the escape. For ab"c the quote at i = 2 first
        // appends ab, run_start becomes 3, and the append after the loop adds the c.
        out.append(text, run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0x0F];
        }
    }
    out.append(text, run_start, text.size() - run_start);
    return true;
}

// Whole numbers without a temporary string each.
template <class Number>
void append_number(std::string& out, Number value) {
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars
    // cannot run out of room and its error code is not looked at.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// Callers must deal with objects and arrays first; one passed in here would come out as null.
void append_scalar(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: append_number(out, value.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: append_number(out, value.get<std::uint64_t>()); break;
        case Json::value_t::number_float: {
            const double number = value.get<double>();
            if (std::isfinite(number)) {
                append_float(out, number);
            } else {
                out += "null";  // JSON has no spelling for these; null keeps the file readable
            }
            break;
        }
        case Json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); break;
        default: out += "null"; break;  // binary values never occur in our documents
    }
}

// The separator goes before each item except the first, so empty containers need no case of their
// own and come out as {} and [].
void append_compact(std::string& out, const Json& value) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            append_json_string(out, key);
            out += ": ";
            append_compact(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            append_compact(out, element);
        }
        out += ']';
    } else {
        append_scalar(out, value);
    }
}

void append_newline_indent(std::string& out, int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    if (!append_escaped_if_valid(out, text)) {
        // The failed first attempt left only the opening quote in the output, so the repaired text
        // can simply be appended. Well-formed text, the usual case, is never decoded or copied
        // beforehand.
        append_escaped_if_valid(out, decode_utf8_replace(text));
    }
    out += '"';
}

// indent_level is the depth of the line the value starts on: members go one level deeper and the
// closing bracket returns to that level. The opening bracket gets no indentation here because it
// follows its key or the caller's own indent. Empty containers fail the first two tests and stay
// on one line.
void append_json_indented(std::string& out, const Json& value, int indent_level) {
    if (value.is_object() && !value.empty()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
            if (!first) out += ',';
            first = false;
            append_newline_indent(out, indent_level + 1);
            append_json_string(out, key);
            out += ": ";
            append_json_indented(out, member, indent_level + 1);
        }
        append_newline_indent(out, indent_level);
        out += '}';
    } else if (value.is_array() && !value.empty()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            append_newline_indent(out, indent_level + 1);
            append_json_indented(out, element, indent_level + 1);
        }
        append_newline_indent(out, indent_level);
        out += ']';
    } else if (value.is_object()) {
        out += "{}";
    } else if (value.is_array()) {
        out += "[]";
    } else {
        append_scalar(out, value);
    }
}

std::string to_json_file_text(const Json& value) {
    std::string out;
    append_json_indented(out, value, 0);
    out += '\n';
    return out;
}

std::string to_json_answer_text(const Json& value) {
    std::string out;
    append_compact(out, value);
    out += '\n';
    return out;
}

std::string format_float(double value) {
    std::string out;
    append_float(out, value);
    return out;
}

void append_float(std::string& out, double value) {
    // These two must leave early: their text from to_chars has no exponent, and the backward
    // search for the 'e' below would run past the front of the text.
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "inf" : "-inf";
        return;
    }

    // The shortest round-trip digits come from to_chars in scientific form
    // ("d.ddde±XX"); the layout rule then decides between fixed and exponent
    // form the way the rest of the world's JSON tools print floats.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));

    // With the sign written first, the rest handles magnitudes only. Negative zero keeps its sign
    // and ends as -0.0.
    if (!text.empty() && text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    // The scientific form always ends in an exponent of a few characters.
    std::size_t e_pos = text.size() - 1;
    while (text[e_pos] != 'e') --e_pos;
    const std::string_view mantissa = text.substr(0, e_pos);
    int exponent = 0;
    {
        std::string_view exponent_text = text.substr(e_pos + 1);
        // from_chars accepts a minus sign but not a plus, so +02 would otherwise fail and leave
        // the exponent at 0.
        if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
        std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    }
    // At most 17 significant digits for a double.
    char digit_buffer[32];
    // Without the point, the digits and the exponent describe the number completely: 12.5 arrives
    // as 1.25e+01 and becomes digits 125 with exponent 1.
    std::size_t digit_count = 0;
    for (const char c : mantissa) {
        if (c != '.') digit_buffer[digit_count++] = c;
    }
    const std::string_view digits(digit_buffer, digit_count);

    // The point returns after the first digit only when more digits follow: 1.5e+16 has digits 15,
    // while 1e-05 has the single digit 1 and gets no point.
    if (exponent < -4 || exponent >= 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string_view::npos);
        }
        const int magnitude = exponent < 0 ? -exponent : exponent;
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        // The exponent has at least two digits, as in 1e-05; three-digit ones such as 1e+100 are
        // left as they are.
        if (magnitude < 10) out += '0';
        char exponent_digits[8];
        const auto written = std::to_chars(exponent_digits, exponent_digits + sizeof exponent_digits, magnitude);
        out.append(exponent_digits, written.ptr);
        return;
    }

    // Exponents -1 to -4 remain here. 0.00123 has digits 123 and exponent -3, so two zeros follow
    // the point before the digits.
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    const auto whole_digits = static_cast<std::size_t>(exponent) + 1;
    // The exponent plus one is the number of digits before the point. 300.0 has the digit 3 and
    // exponent 2, so two zeros fill the three places and .0 marks it as a float. 12.5 has three
    // digits for two places and is split into 12 and 5.
    if (digits.size() <= whole_digits) {
        out += digits;
        out.append(whole_digits - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, whole_digits);
        out += '.';
        out.append(digits, whole_digits, std::string_view::npos);
    }
}

std::string value_text(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    std::string out;
    append_value_text(out, value);
    return out;
}

// The special spellings apply to the outermost value only. Inside an array or object the JSON
// forms are used: true alone gives True, but an array holding it gives [true], and a text in it is
// quoted and escaped.
void append_value_text(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::string: out += value.get_ref<const std::string&>(); break;
        case Json::value_t::boolean: out += value.get<bool>() ? "True" : "False"; break;
        case Json::value_t::null: out += "None"; break;
        case Json::value_t::number_integer: append_number(out, value.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: append_number(out, value.get<std::uint64_t>()); break;
        case Json::value_t::number_float: append_float(out, value.get<double>()); break;
        default: append_compact(out, value); break;
    }
}

Result<Json> parse_json(std::string_view text) {
    try {
        // parse either returns a complete document or throws, so no half-read value gets out.
        // Exceptions from outside the library, such as std::bad_alloc, pass through to the caller.
        return Json::parse(text);
    } catch (const Json::exception& error) {
        // Not only syntax errors: a number beyond the double range ("1e400")
        // raises out_of_range, and it is just as much unusable input.
        return Error{std::string("Ungültiges JSON: ") + error.what(), 0};
    }
}

}  // namespace planwarte::util
