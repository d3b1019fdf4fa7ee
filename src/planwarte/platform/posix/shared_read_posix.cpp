// On POSIX systems no lock keeps a reader out, so reading a file that another
// program is writing is an ordinary read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "planwarte/util/shared_read.hpp"

namespace planwarte::util {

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
