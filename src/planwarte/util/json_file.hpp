#pragma once

// Reading the program's JSON files so that a damaged one is noticed rather
// than taken for an empty one: the writers of the settings files and of the
// history archive must not replace a file they could not read whole without
// keeping it first, nor one they could not open at all.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "planwarte/util/json_style.hpp"

namespace planwarte::util {

// What a reader found where it expected its file.
enum class FileCondition {
    Absent,      // no file of that name: the normal state before the first write
    Whole,       // read and parsed completely
    Damaged,     // there, but not all of it could be read (see the problem text)
    Unopenable,  // there, but it cannot be opened or read (locked, no permission, a folder)
};

struct JsonFileReading {
    FileCondition condition = FileCondition::Absent;
    // The parsed document. With Damaged only when the text parsed once the
    // numbers beyond the range of a double were read as null.
    std::optional<Json> document;
    // Why the file is Damaged or Unopenable, in German ("kein gültiges JSON
    // (Zeile 3, Spalte 7)").
    std::string problem;
};

// Reads and parses a JSON file (strict UTF-8). Never throws.
JsonFileReading read_json_file(const std::filesystem::path& path);

// The same for a file's bytes already in memory: Whole or Damaged.
JsonFileReading read_json_bytes(std::string_view bytes);

// Parses JSON text like parse_json, except that a number beyond the range of
// a double ("1e400") costs only itself: it reads as null, and
// `lost_numbers` counts such numbers. Everything else must be valid JSON as
// before; the error text then says where the text stops being JSON.
Result<Json> parse_json_keeping_document(std::string_view text, std::size_t& lost_numbers);

// The text with every number beyond the range of a double replaced by
// null; strings are left alone. `lost_numbers` counts the replacements.
std::string replace_overflowing_numbers(std::string_view text, std::size_t& lost_numbers);

// Whether a well-formed JSON number text lies beyond the range of a double
// (too large, not too small: "1e400" and "-1e400", but not "1e-400").
bool number_text_overflows(std::string_view token);

// "1 Zahl außerhalb des Wertebereichs", "3 Zahlen außerhalb des Wertebereichs".
std::string lost_numbers_text(std::size_t lost_numbers);

}  // namespace planwarte::util
