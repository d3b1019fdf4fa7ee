/*
 * Checks which folders are chosen for resources and for data, given the location of an executable
 * and a few environment variables. The fixture builds a small tree in a temporary folder, points
 * HOME into it and takes PLANWARTE_HOME and XDG_DATA_HOME away, so that settings of the machine do
 * not change the results. Tests then add folders or set variables and compare the paths returned.
 * The tests at the end need no fixture and cover the conversion between UTF-8 text and paths, and
 * the mapping of Windows paths into a Wine prefix.
 */
#include "planwarte/util/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace planwarte::util {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

// Changes the working folder for one test and goes back afterwards.
class ScopedWorkingDirectory {
public:
    // The old folder is recorded in the initialiser, before the body changes it. The working
    // folder belongs to the whole process, so no other thread may depend on it meanwhile.
    explicit ScopedWorkingDirectory(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    // As a local of the test body this runs before the fixture removes its temporary folder, so
    // the process does not stay in a deleted one.
    ~ScopedWorkingDirectory() { fs::current_path(previous_); }
    // A copy would go back a second time, possibly undoing a later change.
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    fs::path previous_;
};

class PathsTest : public ::testing::Test {
protected:
    // The temporary folder may itself lie behind a link. The code under test resolves links and
    // paths are compared by their text, so the expected paths must start from the resolved root.
    PathsTest() : root(fs::canonical(temp.path())) {
        fs::create_directories(root / "home");
        fs::create_directories(root / "arbeit");
    }

    // A program file in `folder`; only its location matters.
    fs::path fake_executable(const fs::path& folder) {
        test_support::write_executable_script(folder / "planwarte", "#!/bin/sh\n");
        return folder / "planwarte";
    }

    // The order of these members matters: root is computed from temp, and home from root.
    // Destruction runs backwards, so the variables are restored before the folder goes.
    TempDir temp;
    fs::path root;
    ScopedEnv home{"HOME", root.string() + "/home"};
    ScopedEnv planwarte_home{"PLANWARTE_HOME", std::nullopt};
    ScopedEnv xdg{"XDG_DATA_HOME", std::nullopt};
};

TEST_F(PathsTest, PlanwarteHomeIsMadeAbsoluteWithLinksResolved) {
    fs::create_directories(root / "echt");
    fs::create_directory_symlink(root / "echt", root / "verweis");
    const ScopedWorkingDirectory cwd(root / "arbeit");
    // The folders named here mostly do not exist, so resolving must cope with missing parts:
    // "verweis/unter" follows the link to "echt" and appends "unter". Only "~" alone or before a
    // slash means HOME; "~fremd" is an ordinary relative name.
    const struct {
        std::string value;
        fs::path expected;
    } cases[] = {
        {"daten", root / "arbeit" / "daten"},
        {"./a/../b", root / "arbeit" / "b"},
        {"~", root / "home"},
        {"~/Planwarte Daten", root / "home" / "Planwarte Daten"},
        {"~fremd", root / "arbeit" / "~fremd"},
        {(root / "verweis" / "unter").string(), root / "echt" / "unter"},
        {(root / "Bericht-Ä").string(), root / "Bericht-Ä"},
    };
    const fs::path executable = fake_executable(root / "bin");
    for (const auto& example : cases) {
        const ScopedEnv value("PLANWARTE_HOME", example.value);
        EXPECT_EQ(default_data_dir(executable), example.expected) << example.value;
    }
}

TEST_F(PathsTest, PackagedProgramUsesTheXdgDataFolder) {
    const fs::path executable = fake_executable(root / "paket");
    // A "resources" folder beside the program is what marks it as packaged; the source-tree test
    // below has none and gets another data folder.
    fs::create_directories(root / "paket" / "resources");
    // PLANWARTE_HOME wins over XDG_DATA_HOME, which wins over the folder in HOME. An empty
    // variable counts like an absent one.
    const struct {
        std::optional<std::string> planwarte_home;
        std::optional<std::string> xdg_data_home;
        fs::path expected;
    } cases[] = {
        {std::nullopt, std::nullopt,
         root / "home" / ".local" / "share" / "Nordkaiwerk" / "Planwarte"},
        {"", "", root / "home" / ".local" / "share" / "Nordkaiwerk" / "Planwarte"},
        {std::nullopt, (root / "xdg").string(), root / "xdg" / "Nordkaiwerk" / "Planwarte"},
        {(root / "eigen").string(), (root / "xdg").string(), root / "eigen"},
    };
    for (const auto& example : cases) {
        const ScopedEnv planwarte("PLANWARTE_HOME", example.planwarte_home);
        const ScopedEnv data("XDG_DATA_HOME", example.xdg_data_home);
        EXPECT_EQ(default_data_dir(executable), example.expected);
    }
    EXPECT_FALSE(fs::exists(root / "home" / ".local")) << "the folder is not created here";
}

TEST_F(PathsTest, SourceTreeBuildUsesRuntimeInTheSourceRoot) {
    // The path only looks like a build tree and has no resources near it, so both answers come
    // from the source folder fixed at compile time.
    const fs::path executable = fake_executable(root / "build" / "src" / "cli");
    EXPECT_EQ(resource_root(executable), fs::path(PLANWARTE_SOURCE_DIR) / "resources");
    EXPECT_EQ(default_data_dir(executable), fs::path(PLANWARTE_SOURCE_DIR) / "runtime");
}

TEST_F(PathsTest, ResourceRootCandidatesAreTriedInOrder) {
    // The folders are created from the lowest rank to the highest, so each new one has to take
    // over from the one found before: source tree, then share/planwarte, then resources beside the
    // program.
    const fs::path executable = fake_executable(root / "prefix" / "bin");
    EXPECT_EQ(resource_root(executable), source_resource_root());

    fs::create_directories(root / "prefix" / "share" / "planwarte");
    EXPECT_EQ(resource_root(executable), root / "prefix" / "share" / "planwarte");

    fs::create_directories(root / "prefix" / "bin" / "resources");
    EXPECT_EQ(resource_root(executable), root / "prefix" / "bin" / "resources");

    // A file of that name is no resource folder.
    fs::remove(root / "prefix" / "bin" / "resources");
    test_support::write_text_file(root / "prefix" / "bin" / "resources", "");
    EXPECT_EQ(resource_root(executable), root / "prefix" / "share" / "planwarte");
}

TEST_F(PathsTest, ResourcePathJoinsOntoTheRootOfThisBuild) {
    // The test program runs from the build tree, beside no packaged resources.
    EXPECT_EQ(resource_root(), source_resource_root());
    EXPECT_EQ(resource_path("web", "index.html"), source_resource_root() / "web" / "index.html");
    EXPECT_EQ(resource_path(std::string("versionen.txt")),
              source_resource_root() / "versionen.txt");
}

TEST(Paths, Utf8TextRoundTrips) {
    const std::string text = "/tmp/Aufgabenbericht-\xC3\x84/\xE2\x80\xA6";
    EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text);
    EXPECT_EQ(path_from_utf8(text), fs::path(u8"/tmp/Aufgabenbericht-Ä/…"));
}

}  // namespace
}  // namespace planwarte::util

namespace planwarte::util {
namespace {

TEST(WindowsPath, MapsDrivesIntoTheWinePrefix) {
    test_support::ScopedEnv prefix("WINEPREFIX", std::string("/opt/wein"));
    // Drive C is the folder drive_c, whichever case its letter has, while other drives go through
    // dosdevices with a lower-case letter. A relative path only has its separators turned, and a
    // POSIX path is left alone.
    const struct {
        const char* windows;
        const char* here;
    } cases[] = {
        {"C:\\ProgramData\\Z-Manufaktur\\Z-Cron", "/opt/wein/drive_c/ProgramData/Z-Manufaktur/Z-Cron"},
        {"c:\\Users\\anna\\AppData\\Local", "/opt/wein/drive_c/Users/anna/AppData/Local"},
        {"C:\\", "/opt/wein/drive_c"},
        {"D:\\Sicherung\\Bericht", "/opt/wein/dosdevices/d:/Sicherung/Bericht"},
        {"relativ\\ordner", "relativ/ordner"},
        {"/schon/posix", "/schon/posix"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windows);
        EXPECT_EQ(windows_path(c.windows), std::filesystem::path(c.here));
    }
}

TEST(WindowsPath, DefaultsToTheWineFolderInHome) {
    test_support::ScopedEnv prefix("WINEPREFIX", std::nullopt);
    test_support::ScopedEnv home("HOME", std::string("/home/anna"));
    EXPECT_EQ(windows_path("C:\\ProgramData"), std::filesystem::path("/home/anna/.wine/drive_c/ProgramData"));
}

}  // namespace
}  // namespace planwarte::util
