/*
 * Folders and environment variables are handled by objects that make a change in the constructor
 * and undo it in the destructor, while the file functions work on raw bytes and throw on failure.
 * Environment changes affect the whole process, so overlapping ScopedEnv objects for one variable
 * have to end in reverse order to bring back the first value.
 */
#include "support/test_support.hpp"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#include "planwarte/analysis/settings_files.hpp"

namespace planwarte::test_support {

namespace fs = std::filesystem;

namespace {

void set_variable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // _putenv_s() removes the variable when given an empty string, so on Windows an empty value
    // and nullopt have the same effect.
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
#endif
}

}  // namespace

TempDir::TempDir() {
    // Random names rather than mkdtemp() so that this also builds for Windows;
    // create_directory() tells us when a name was already taken.
    std::random_device seed;
    std::mt19937_64 random{(static_cast<std::uint64_t>(seed()) << 32) ^ seed()};
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("planwarte-test-" + std::to_string(random()));
        // Only a folder created by this call is taken over, since the destructor deletes path_
        // with all its contents.
        if (fs::create_directory(candidate)) {
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder below " + base.string());
}

TempDir::~TempDir() {
    // The error_code overload keeps a file system error from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void write_text_file(const fs::path& path, std::string_view text) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so the check below also catches a write that fails only at this
    // point.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void write_executable_script(const fs::path& path, std::string_view text) {
    write_text_file(path, text);
    fs::permissions(path,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
}

std::string read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The value is copied at once, because changing the environment can invalidate the pointer
    // from getenv().
    if (const char* current = std::getenv(name_.c_str()); current != nullptr) {
        previous_ = current;
    }
    set_variable(name_, value);
}

ScopedEnv::~ScopedEnv() { set_variable(name_, previous_); }

ScopedEnv prepend_to_path(const fs::path& folder) {
#ifdef _WIN32
    constexpr char separator = ';';
#else
    constexpr char separator = ':';
#endif
    std::string value = folder.string();
    // A missing or empty PATH gets no separator, as an empty entry would mean the current folder
    // on POSIX systems.
    if (const char* current = std::getenv("PATH"); current != nullptr && *current != '\0') {
        value += separator;
        value += current;
    }
    return ScopedEnv{"PATH", value};
}

// Built in place because ScopedEnv can be neither copied nor moved; TZ is set before tzset() reads
// it.
ScopedTimeZone::ScopedTimeZone(const char* zone) : env_(std::in_place, "TZ", zone) { tzset(); }

ScopedTimeZone::~ScopedTimeZone() {
    env_.reset();  // the earlier TZ first, then let the C library read it
    tzset();
}

// Exceptions of other types pass through to the caller.
std::string validation_message(const std::function<void()>& action) {
    try {
        action();
    } catch (const analysis::ValidationError& error) {
        return error.what();
    }
    return {};
}

}  // namespace planwarte::test_support
