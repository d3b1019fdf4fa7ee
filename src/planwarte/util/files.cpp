#include "planwarte/util/files.hpp"

#include <cerrno>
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

}  // namespace

AtomicFileWriter::AtomicFileWriter(const fs::path& target, TempName temp_name)
    : target_(target), temporary_(target) {
    if (temp_name == TempName::AppendTmp) {
        temporary_ += ".tmp";
    } else {
        temporary_.replace_extension(".tmp");
    }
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
    std::error_code error;
    fs::rename(temporary_, target_, error);
    if (error) {
        return io_error("Datei kann nicht ersetzt werden: ", target_, error.value());
    }
    committed_ = true;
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

}  // namespace planwarte::util
