#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "planwarte/util/result.hpp"

namespace planwarte::util {

// How the temporary file beside the target is named.
enum class TempName {
    AppendTmp,         // "settings.json" -> "settings.json.tmp"
    ReplaceExtension,  // "history.json"  -> "history.tmp"
};

// Writes `content` to a temporary file beside `target`, flushes it to disk
// and renames it over the target in one step, so readers see either the old
// or the new file, never half of one. The temporary file is removed again
// when anything fails. Missing parent folders are created.
Result<bool> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                               TempName temp_name = TempName::AppendTmp);

// Writes `content` directly (report data files, which are rebuilt each scan).
Result<bool> write_file(const std::filesystem::path& target, std::string_view content);

// Reads a whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace planwarte::util
