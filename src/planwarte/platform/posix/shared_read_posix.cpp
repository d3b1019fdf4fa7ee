// On POSIX systems no lock keeps a reader out, so reading a file that another
// program is writing is an ordinary read.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "planwarte/util/shared_read.hpp"

namespace planwarte::util {

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

}  // namespace

Result<std::string> read_shared_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;  // building the message may overwrite errno
        return Error{"Datei kann nicht gemeinsam gelesen werden: " + path.string(), error};
    }
    const FdCloser closer{fd};
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (const int error = errno; error != EINTR) {
            return Error{"Datei nicht lesbar: " + path.string(), error};
        }
    }
    return bytes;
}

}  // namespace planwarte::util
