#include "planwarte/util/shared_read.hpp"

#include <algorithm>

namespace planwarte::util {

Result<std::string> read_shared_bytes(const std::filesystem::path& path) {
    return read_shared_bytes(path, std::string());
}

Result<std::string> read_shared_bytes(const std::filesystem::path& path, std::string buffer) {
    Result<SharedFileReader> file = SharedFileReader::open(path);
    if (!file) {
        return file.error();
    }
    // Room for the whole file at once, and one byte more so that the read
    // that finds the end needs no further room. The size is only a hint: the
    // writer may grow or cut the file meanwhile, and some files report none.
    buffer.resize(
        std::max<std::size_t>(static_cast<std::size_t>(file->size_hint()) + 1, 64 * 1024));
    std::size_t filled = 0;
    for (;;) {
        if (filled == buffer.size()) {
            buffer.resize(buffer.size() * 2);
        }
        const Result<std::size_t> got = file->read(buffer.data() + filled, buffer.size() - filled);
        if (!got) {
            return got.error();
        }
        if (*got == 0) {
            break;
        }
        filled += *got;
    }
    buffer.resize(filled);
    return buffer;
}

}  // namespace planwarte::util
