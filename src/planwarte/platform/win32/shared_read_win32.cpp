// Z-Cron keeps its log open for writing while it runs. Opening the file with
// read, write and delete sharing lets us read it without locking Z-Cron out
// (and without failing because Z-Cron holds it).

#include "planwarte/util/shared_read.hpp"

#include <algorithm>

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

Result<SharedFileReader> SharedFileReader::open(const std::filesystem::path& path) {
    platform::win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                                   SHARE_READ_WRITE_DELETE, nullptr, OPEN_EXISTING,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return system_error("Datei kann nicht gemeinsam gelesen werden: ", path, GetLastError());
    }
    LARGE_INTEGER size{};
    const std::uint64_t hint = GetFileSizeEx(file.get(), &size) != 0 && size.QuadPart > 0
                                   ? static_cast<std::uint64_t>(size.QuadPart)
                                   : 0;
    return SharedFileReader(reinterpret_cast<std::intptr_t>(file.release()), path, hint);
}

void SharedFileReader::close_handle(std::intptr_t handle) noexcept {
    if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

Result<std::size_t> SharedFileReader::read(char* into, std::size_t size) {
    // One ReadFile call takes a 32-bit count, so larger requests are cut;
    // the caller reads on until it gets 0.
    const auto asked = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
    DWORD read = 0;
    if (ReadFile(reinterpret_cast<HANDLE>(handle_), into, asked, &read, nullptr) == 0) {
        return system_error("Datei nicht lesbar: ", path_, GetLastError());
    }
    return static_cast<std::size_t>(read);
}

}  // namespace planwarte::util
