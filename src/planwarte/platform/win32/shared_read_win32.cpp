// Z-Cron keeps its log open for writing while it runs. Opening the file with
// read, write and delete sharing lets us read it without locking Z-Cron out
// (and without failing because Z-Cron holds it).

#include "planwarte/util/shared_read.hpp"

#include "planwarte/platform/win32/win32_text.hpp"
#include "planwarte/util/paths.hpp"

namespace planwarte::util {

namespace {

constexpr DWORD SHARE_READ_WRITE_DELETE = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
static_assert(SHARE_READ_WRITE_DELETE == 7);

Error system_error(const char* message, const std::filesystem::path& path, DWORD code) {
    return Error{message + path_to_utf8(path), static_cast<int>(code)};
}

}  // namespace

Result<std::string> read_shared_bytes(const std::filesystem::path& path) {
    return read_shared_bytes(path, std::string());
}

Result<std::string> read_shared_bytes(const std::filesystem::path& path, std::string bytes) {
    platform::win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                                   SHARE_READ_WRITE_DELETE, nullptr, OPEN_EXISTING,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return system_error("Datei kann nicht gemeinsam gelesen werden: ", path, GetLastError());
    }
    // 0xFFFFFFFF is also a valid low half of a size, so only the last error
    // tells a failure apart.
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetFileSize(file.get(), nullptr);
    if (size == INVALID_FILE_SIZE) {
        if (const DWORD error = GetLastError(); error != ERROR_SUCCESS) {
            return system_error("Dateigröße nicht lesbar: ", path, error);
        }
    }
    bytes.resize(size);
    DWORD read = 0;
    if (size > 0 && ReadFile(file.get(), bytes.data(), size, &read, nullptr) == 0) {
        return system_error("Datei nicht lesbar: ", path, GetLastError());
    }
    // The writer may have cut the file between the size query and the read.
    bytes.resize(read);
    return bytes;
}

}  // namespace planwarte::util
