#pragma once

#include <cstdio>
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

// The same atomic replacement for content that is produced piece by piece:
// pieces go straight to the temporary file, so a large file never needs one
// buffer of its own size. Nothing replaces the target until commit()
// succeeds; a writer destroyed without a successful commit removes its
// temporary file.
class AtomicFileWriter {
public:
    AtomicFileWriter(const std::filesystem::path& target, TempName temp_name = TempName::AppendTmp);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Appends a piece; a failure is remembered and reported by commit().
    void write(std::string_view piece);
    // Closes the temporary file and renames it over the target.
    Result<bool> commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::FILE* file_ = nullptr;
    Error failure_;
    bool failed_ = false;
    bool committed_ = false;
};

// Writes `content` directly (report data files, which are rebuilt each scan).
Result<bool> write_file(const std::filesystem::path& target, std::string_view content);

// Reads a whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace planwarte::util
