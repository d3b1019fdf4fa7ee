#pragma once

// Small helpers shared by the test suites: real temporary folders, files and
// environment variables that are put back when a test ends.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace planwarte::test_support {

// A fresh, uniquely named folder below the system's temporary folder; it is
// removed with everything in it when the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // path() / relative, for brevity in tests.
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }

private:
    std::filesystem::path path_;
};

// Writes `text` to `path` byte for byte (no line-ending translation),
// creating missing parent folders. Throws std::runtime_error on failure.
void write_text_file(const std::filesystem::path& path, std::string_view text);

// Like write_text_file, then makes the file executable (mode 755); for
// stand-in programs such as a shell script named "powershell.exe".
void write_executable_script(const std::filesystem::path& path, std::string_view text);

// Reads a whole file as bytes. Throws std::runtime_error on failure.
std::string read_text_file(const std::filesystem::path& path);

// Sets an environment variable (or removes it for nullopt) and restores the
// earlier state when the object goes out of scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Sets the time zone (TZ) for the lifetime of the object and makes the C
// library read it; afterwards the earlier zone is back in force.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<ScopedEnv> env_;
};

// Puts `folder` in front of PATH for the lifetime of the returned object, so
// that stand-in programs in it win over real ones of the same name.
[[nodiscard]] ScopedEnv prepend_to_path(const std::filesystem::path& folder);

// The message of the ValidationError that `action` throws, or "" when it
// throws none.
std::string validation_message(const std::function<void()>& action);

}  // namespace planwarte::test_support
