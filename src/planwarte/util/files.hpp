#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>

#include "planwarte/util/datetime.hpp"
#include "planwarte/util/result.hpp"

namespace planwarte::util {

// How the temporary file beside the target is named. Either way the name
// carries the writer's process id and a number unique within the process,
// so that two writers of one file (a scan and a server, two servers) never
// share a temporary file.
enum class TempName {
    AppendTmp,         // "settings.json" -> "settings.json.<pid>-<n>.tmp"
    ReplaceExtension,  // "history.json"  -> "history.<pid>-<n>.tmp"
};

// Writes `content` to a temporary file beside `target` that belongs to this
// call alone, then renames it over the target in one step
// (platform::replace_file), so readers see either the old or the new file,
// never half of one, and of two writers at once the later complete write
// wins. The temporary file is removed again when anything fails; temporary
// files of the same target left by writers that were killed are removed
// after a successful write. Missing parent folders are created.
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
    std::string temporary_prefix_;
    std::FILE* file_ = nullptr;
    Error failure_;
    bool failed_ = false;
    bool committed_ = false;
};

// Writes `content` directly (report data files, which are rebuilt each scan).
Result<bool> write_file(const std::filesystem::path& target, std::string_view content);

// Reads a whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

// Keeps the present content of a damaged `file` under the name
// "<name>.beschaedigt-<local time>" in the same folder, the time written as
// 2026-12-15T21-30-05 (no colons, so the name is valid on Windows too). An
// existing name is never replaced: "-2", "-3", ... is appended instead. The
// kept file is a second link to the same content where the file system
// allows it (nothing is copied, and the original name can then be replaced
// by an atomic write as usual), otherwise a copy. Returns the kept file's
// path, or an error with a German text.
Result<std::filesystem::path> keep_damaged_file(const std::filesystem::path& file,
                                                LocalDateTime now);

// The name part that keep_damaged_file puts after the file's name, without
// the counter: ".beschaedigt-2026-12-15T21-30-05".
std::string damaged_file_suffix(LocalDateTime now);

}  // namespace planwarte::util
