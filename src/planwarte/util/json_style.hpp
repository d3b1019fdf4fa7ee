#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "planwarte/util/result.hpp"

namespace planwarte::util {

// Every row, settings file and answer keeps its members in insertion order.
using Json = nlohmann::ordered_json;

// The program's file form: two-space indentation, members in insertion order,
// non-ASCII characters as they are, floats in their shortest round-trip form
// ("300.0", "0.1", "1e-05", "1e+16"), one final line feed.
std::string to_json_file_text(const Json& value);

// The API answer form: one line, ", " between items and ": " after keys,
// non-ASCII as it is, one final line feed.
std::string to_json_answer_text(const Json& value);

// Appends the file form (without the final line feed) to `out`; for writers
// that stream large documents into one buffer.
void append_json_indented(std::string& out, const Json& value, int indent_level = 0);

// The shortest decimal text that reads back to the same double, with ".0" for
// whole values and exponent form below 1e-4 and from 1e16 in magnitude
// ("1e-05", "1.5e+16"). Not-a-number and infinities give "nan", "inf", "-inf".
std::string format_float(double value);
// Appends format_float(value) to `out`, without a text of its own.
void append_float(std::string& out, double value);

// The text form of any value: a text stays as it is, integers in decimal,
// floats as format_float, true/false as "True"/"False", null as "None",
// arrays and objects in the API answer form without line feed.
std::string value_text(const Json& value);
// Appends the text of value_text to `out`; for writers that format many
// cells into one buffer.
void append_value_text(std::string& out, const Json& value);

// Appends a JSON string literal for `text`: quotes, backslash and control
// characters escaped, everything else (including non-ASCII) as it is. Invalid
// UTF-8 becomes U+FFFD so that the output always stays valid JSON.
void append_json_string(std::string& out, std::string_view text);

// Parses UTF-8 JSON text into an ordered value; nullopt-like Error (German
// message) when the text is not valid JSON.
Result<Json> parse_json(std::string_view text);

}  // namespace planwarte::util
