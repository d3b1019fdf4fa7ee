#include "planwarte/util/files.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "planwarte/platform/platform.hpp"
#include "planwarte/util/paths.hpp"

namespace planwarte::util {

namespace fs = std::filesystem;

namespace {

Error io_error(const char* what, const fs::path& path, int code) {
    std::string message = what;
    message += path_to_utf8(path);
    if (code != 0) {
        message += " (";
        message += std::generic_category().message(code);
        message += ")";
    }
    return Error{message, code};
}

Result<bool> write_bytes(const fs::path& target, std::string_view content) {
    std::FILE* file = platform::open_file(target, "wb");
    if (file == nullptr) {
        return io_error("Datei kann nicht geschrieben werden: ", target, errno);
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    const int write_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        return io_error("Datei kann nicht geschrieben werden: ", target, written ? errno : write_errno);
    }
    return true;
}

Result<bool> ensure_parent(const fs::path& target) {
    const fs::path parent = target.parent_path();
    if (parent.empty()) {
        return true;
    }
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) {
        return io_error("Ordner kann nicht angelegt werden: ", parent, error.value());
    }
    return true;
}

// The part of a temporary file's name before ".<pid>-<n>.tmp".
std::string temporary_prefix(const fs::path& target, TempName temp_name) {
    return path_to_utf8(temp_name == TempName::AppendTmp ? target.filename() : target.stem());
}

// The writer's part of the name is ASCII and appended to the path as it is,
// so the target's own name never passes through a text conversion.
fs::path unique_temporary(const fs::path& target, TempName temp_name) {
    static std::atomic<std::uint64_t> counter{0};
    fs::path temporary = target;
    if (temp_name == TempName::ReplaceExtension) {
        temporary.replace_extension();
    }
    std::string suffix = ".";
    suffix += std::to_string(platform::current_process_id());
    suffix += '-';
    suffix += std::to_string(++counter);
    suffix += ".tmp";
    temporary += suffix;
    return temporary;
}

// The writer's process id in a name "<prefix>.<pid>-<n>.tmp"; nullopt for
// any other name.
std::optional<std::uint64_t> temporary_owner(std::string_view name, std::string_view prefix) {
    constexpr std::string_view SUFFIX = ".tmp";
    if (name.size() <= prefix.size() + 1 + SUFFIX.size() ||
        name.substr(0, prefix.size()) != prefix || name[prefix.size()] != '.' ||
        name.substr(name.size() - SUFFIX.size()) != SUFFIX) {
        return std::nullopt;
    }
    const std::string_view middle =
        name.substr(prefix.size() + 1, name.size() - prefix.size() - 1 - SUFFIX.size());
    const auto dash = middle.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size() ||
        middle.find_first_not_of("0123456789-") != std::string_view::npos ||
        middle.find('-', dash + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t owner = 0;
    const auto [end, error] = std::from_chars(middle.data(), middle.data() + dash, owner);
    if (error != std::errc{} || end != middle.data() + dash) {
        return std::nullopt;
    }
    return owner;
}

// A writer that is killed between creating its temporary file and the
// rename leaves the file behind; the next successful writer of the same
// target removes those whose process has ended. Files of running processes
// (this one included) may still be written and stay.
void remove_abandoned_temporaries(const fs::path& target, const std::string& prefix) {
    const std::uint64_t self = platform::current_process_id();
    std::error_code error;
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    fs::directory_iterator entries(folder, error);
    if (error) {
        return;
    }
    for (const auto& entry : entries) {
        const std::string name = path_to_utf8(entry.path().filename());
        const auto owner = temporary_owner(name, prefix);
        if (owner && *owner != self && !platform::process_is_running(*owner)) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const fs::path& target, TempName temp_name)
    : target_(target),
      temporary_(unique_temporary(target, temp_name)),
      temporary_prefix_(temporary_prefix(target, temp_name)) {
    if (auto parent = ensure_parent(target_); !parent) {
        failure_ = parent.error();
        failed_ = true;
        return;
    }
    file_ = platform::open_file(temporary_, "wb");
    if (file_ == nullptr) {
        failure_ = io_error("Datei kann nicht geschrieben werden: ", temporary_, errno);
        failed_ = true;
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    if (!committed_) {
        std::error_code ignored;
        fs::remove(temporary_, ignored);
    }
}

void AtomicFileWriter::write(std::string_view piece) {
    if (failed_ || piece.empty()) {
        return;
    }
    if (std::fwrite(piece.data(), 1, piece.size(), file_) != piece.size()) {
        failure_ = io_error("Datei kann nicht geschrieben werden: ", temporary_, errno);
        failed_ = true;
    }
}

Result<bool> AtomicFileWriter::commit() {
    if (file_ != nullptr) {
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!closed && !failed_) {
            failure_ = io_error("Datei kann nicht geschrieben werden: ", temporary_, errno);
            failed_ = true;
        }
    }
    if (failed_) {
        return failure_;
    }
    if (const std::error_code error = platform::replace_file(temporary_, target_)) {
        return Error{"Datei kann nicht ersetzt werden: " + path_to_utf8(target_) + " (" +
                         error.message() + ")",
                     error.value()};
    }
    committed_ = true;
    remove_abandoned_temporaries(target_, temporary_prefix_);
    return true;
}

Result<bool> write_file_atomic(const fs::path& target, std::string_view content, TempName temp_name) {
    AtomicFileWriter writer(target, temp_name);
    writer.write(content);
    return writer.commit();
}

Result<bool> write_file(const fs::path& target, std::string_view content) {
    if (auto parent = ensure_parent(target); !parent) {
        return parent;
    }
    return write_bytes(target, content);
}

Result<std::string> read_file(const fs::path& path) {
    // A folder opens as a stream on POSIX systems and reports an absurd size;
    // refuse it before anything is allocated for it.
    std::error_code status_error;
    if (fs::is_directory(path, status_error)) {
        return io_error("Datei kann nicht gelesen werden: ", path, EISDIR);
    }
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return io_error("Datei kann nicht gelesen werden: ", path, errno);
    }
    std::string content;
    stream.seekg(0, std::ios::end);
    const auto size = stream.tellg();
    if (size > 0) {
        content.resize(static_cast<std::size_t>(size));
        stream.seekg(0, std::ios::beg);
        stream.read(content.data(), size);
        content.resize(static_cast<std::size_t>(stream.gcount()));
    }
    if (stream.bad()) {
        return io_error("Datei kann nicht gelesen werden: ", path, errno);
    }
    return content;
}

std::string damaged_file_suffix(LocalDateTime now) {
    std::string stamp = format_iso(now);
    for (char& c : stamp) {
        if (c == ':') {
            c = '-';
        }
    }
    return ".beschaedigt-" + stamp;
}

Result<fs::path> keep_damaged_file(const fs::path& file, LocalDateTime now) {
    const std::string suffix = damaged_file_suffix(now);
    const auto taken = [](const fs::path& path) {
        std::error_code ignored;
        return fs::exists(fs::symlink_status(path, ignored));
    };
    // Both ways of keeping the file refuse an existing name, so a name taken
    // between two attempts (another process keeping the same file in the
    // same second) only moves this one on to the next counter.
    constexpr int MOST_ATTEMPTS = 1000;
    std::error_code error;
    for (int counter = 1; counter <= MOST_ATTEMPTS; ++counter) {
        fs::path kept = file;
        kept += counter == 1 ? suffix : suffix + "-" + std::to_string(counter);
        if (taken(kept)) {
            continue;
        }
        fs::create_hard_link(file, kept, error);
        if (!error) {
            return kept;
        }
        if (taken(kept)) {
            continue;
        }
        // No links on this file system (or not for this file): a copy.
        fs::copy_file(file, kept, fs::copy_options::none, error);
        if (!error) {
            return kept;
        }
        if (!taken(kept)) {
            break;
        }
    }
    return Error{"Beschädigte Datei kann nicht aufbewahrt werden: " + path_to_utf8(file) +
                     (error ? " (" + error.message() + ")" : std::string()),
                 error.value()};
}

}  // namespace planwarte::util
