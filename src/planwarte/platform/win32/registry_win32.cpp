#include "planwarte/platform/registry.hpp"

#include "planwarte/platform/win32/win32_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace planwarte::platform {
namespace {

// The longest value name the registry allows, plus the terminating NUL.
constexpr DWORD MAX_VALUE_NAME_CHARS = 16384;
// How often one value is read again when its data grew between two calls.
constexpr int MAX_GROW_RETRIES = 8;

using win32::to_utf8;
using win32::to_wide;

// Copies the bytes into wide characters; the registry buffer carries no
// alignment promise and may end in half a character, which is dropped.
std::wstring wide_from_bytes(const std::vector<BYTE>& bytes, DWORD size) {
    std::wstring wide(size / sizeof(wchar_t), L'\0');
    if (!wide.empty()) {
        std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
    }
    return wide;
}

// String data need not be NUL-terminated, and may hold more after a NUL;
// like Windows itself, the text ends at the first NUL.
std::string string_data(const std::vector<BYTE>& bytes, DWORD size) {
    std::wstring wide = wide_from_bytes(bytes, size);
    const auto end = wide.find(L'\0');
    if (end != std::wstring::npos) {
        wide.resize(end);
    }
    return to_utf8(wide);
}

// REG_MULTI_SZ: NUL-separated strings, ended by an empty one.
std::string multi_string_data(const std::vector<BYTE>& bytes, DWORD size) {
    const std::wstring wide = wide_from_bytes(bytes, size);
    std::string text;
    std::size_t start = 0;
    while (start < wide.size()) {
        const std::size_t end = std::min(wide.find(L'\0', start), wide.size());
        if (end == start) {
            break;
        }
        if (!text.empty()) {
            text += ", ";
        }
        text += to_utf8(wide.substr(start, end - start));
        start = end + 1;
    }
    return text;
}

std::uint64_t little_endian_number(const std::vector<BYTE>& bytes, DWORD size, DWORD width) {
    std::uint64_t number = 0;
    for (DWORD i = 0; i < width && i < size; ++i) {
        number |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    return number;
}

std::string hex_data(const std::vector<BYTE>& bytes, DWORD size) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (DWORD i = 0; i < size; ++i) {
        if (i > 0) {
            text += ' ';
        }
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 0x0F];
    }
    return text;
}

std::string data_text(DWORD type, const std::vector<BYTE>& bytes, DWORD size) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            return string_data(bytes, size);
        case REG_MULTI_SZ:
            return multi_string_data(bytes, size);
        case REG_DWORD:
            return std::to_string(little_endian_number(bytes, size, 4));
        case REG_QWORD:
            return std::to_string(little_endian_number(bytes, size, 8));
        default:
            return hex_data(bytes, size);
    }
}

class KeyHandle {
public:
    explicit KeyHandle(HKEY key) : key_(key) {}
    ~KeyHandle() { RegCloseKey(key_); }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

}  // namespace

util::Result<std::vector<RegistryValue>> read_registry_values(RegistryRoot root,
                                                              const std::string& key_path,
                                                              RegistryView view) {
    const HKEY root_key =
        root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const REGSAM access =
        KEY_READ | (view == RegistryView::Bits64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
    HKEY opened = nullptr;
    const LONG open_status = RegOpenKeyExW(root_key, to_wide(key_path).c_str(), 0, access, &opened);
    if (open_status != ERROR_SUCCESS) {
        return util::Error{"Der Registry-Schlüssel kann nicht geöffnet werden.",
                           static_cast<int>(open_status)};
    }
    const KeyHandle key(opened);

    DWORD max_data_size = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &max_data_size, nullptr, nullptr) != ERROR_SUCCESS) {
        max_data_size = 0;
    }
    std::vector<wchar_t> name(MAX_VALUE_NAME_CHARS);
    // Room for a terminator the data may lack, and never a zero-sized buffer.
    std::vector<BYTE> data(static_cast<std::size_t>(max_data_size) + 2 * sizeof(wchar_t));

    std::vector<RegistryValue> values;
    DWORD index = 0;
    int retries = 0;
    for (;;) {
        DWORD name_length = static_cast<DWORD>(name.size());
        DWORD data_size = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        const LONG status = RegEnumValueW(key.get(), index, name.data(), &name_length, nullptr,
                                          &type, data.data(), &data_size);
        if (status == ERROR_MORE_DATA && retries < MAX_GROW_RETRIES) {
            // The value grew after the key was measured: read the same index
            // again with the size the registry just reported.
            data.resize(
                std::max<std::size_t>(data.size() * 2, static_cast<std::size_t>(data_size) + 4));
            ++retries;
            continue;
        }
        // ERROR_NO_MORE_ITEMS ends the list; any other failure ends it too,
        // keeping what was read so far.
        if (status != ERROR_SUCCESS) {
            break;
        }
        values.push_back(
            {to_utf8(std::wstring(name.data(), name_length)), data_text(type, data, data_size)});
        ++index;
        retries = 0;
    }
    return values;
}

}  // namespace planwarte::platform
