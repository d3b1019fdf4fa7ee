// On POSIX systems no lock keeps a reader out, so reading a file that another
// program is writing is an ordinary read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "planwarte/util/shared_read.hpp"

namespace planwarte::util {

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

}  // namespace

Result<std::string> read_shared_bytes(const std::filesystem::path& path) {
    return read_shared_bytes(path, std::string());
}

Result<std::string> read_shared_bytes(const std::filesystem::path& path, std::string buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;  // building the message may overwrite errno
        return Error{"Datei kann nicht gemeinsam gelesen werden: " + path.string(), error};
    }
    const FdCloser closer{fd};
    // Room for the whole file at once, and one byte more so that the read
    // that finds the end needs no further room. The size is only a hint: the
    // writer may grow or cut the file meanwhile, and some files report none.
    struct stat info {};
    const std::size_t expected =
        ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    buffer.resize(std::max<std::size_t>(expected + 1, 64 * 1024));
    std::size_t filled = 0;
    for (;;) {
        if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
        const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (const int error = errno; error != EINTR) {
            return Error{"Datei nicht lesbar: " + path.string(), error};
        }
    }
    buffer.resize(filled);
    return buffer;
}

Result<SharedFileReader> SharedFileReader::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return Error{"Datei kann nicht gemeinsam gelesen werden: " + path.string(), error};
    }
    struct stat info {};
    const std::uint64_t size =
        ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return SharedFileReader(fd, path, size);
}

void SharedFileReader::close_handle(std::intptr_t handle) noexcept {
    if (handle >= 0) ::close(static_cast<int>(handle));
}

Result<std::size_t> SharedFileReader::read(char* into, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), into, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (const int error = errno; error != EINTR) {
            return Error{"Datei nicht lesbar: " + path_.string(), error};
        }
    }
}

}  // namespace planwarte::util
