#include "planwarte/util/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace planwarte::util {
namespace {

using test_support::read_text_file;
using test_support::TempDir;
using test_support::write_text_file;

// Names of the files in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string own_pid() { return std::to_string(getpid()); }

TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    TempDir dir;
    for (const auto mode : {TempName::AppendTmp, TempName::ReplaceExtension}) {
        const auto target = dir / "neu" / "ordner" / "history.json";
        ASSERT_TRUE(write_file_atomic(target, "alt", mode).ok());
        ASSERT_TRUE(write_file_atomic(target, "neu – ä\n", mode).ok());
        EXPECT_EQ(read_text_file(target), "neu – ä\n");
        EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"history.json"});
    }
}

TEST(WriteFileAtomic, KeepsTheOldFileWhenTheTemporaryCannotBeWritten) {
    TempDir dir;
    const auto target = dir / "settings.json";
    write_text_file(target, "bisher");
    // Without write permission on the folder no temporary file can be made;
    // root ignores permissions, so a file in the folder's place serves there.
    const auto blocked = dir / "gesperrt";
    write_text_file(blocked, "kein Ordner");
    const auto result = write_file_atomic(blocked / "settings.json", "neu");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("gesperrt"), std::string::npos) << result.error().message;
    EXPECT_EQ(read_text_file(blocked), "kein Ordner");
    // A folder in the target's place refuses the rename; the temporary file goes.
    std::filesystem::create_directories(dir / "ziel.json" / "inhalt");
    ASSERT_FALSE(write_file_atomic(dir / "ziel.json", "neu").ok());
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"gesperrt", "settings.json", "ziel.json"}));
    EXPECT_EQ(read_text_file(target), "bisher");
}

TEST(AtomicFileWriter, EachWriterHasATemporaryFileOfItsOwn) {
    TempDir dir;
    const auto target = dir / "archive" / "history.json";
    write_text_file(target, "alt");
    const struct {
        TempName mode;
        std::string prefix;
    } cases[] = {{TempName::AppendTmp, "history.json." + own_pid() + "-"},
                 {TempName::ReplaceExtension, "history." + own_pid() + "-"}};
    for (const auto& c : cases) {
        // Two writers of the same target at once: with one shared temporary
        // name the second would truncate the first one's file, and the first
        // rename would publish half a file or leave the second nothing to
        // rename.
        AtomicFileWriter first(target, c.mode);
        AtomicFileWriter second(target, c.mode);
        first.write("[1, ");
        second.write("[2, 2]\n");
        first.write("1]\n");
        std::vector<std::string> names = names_in(target.parent_path());
        std::erase(names, "history.json");
        ASSERT_EQ(names.size(), 2u);
        for (const std::string& name : names) {
            EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
            EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
        }
        ASSERT_TRUE(second.commit().ok());
        EXPECT_EQ(read_text_file(target), "[2, 2]\n");
        ASSERT_TRUE(first.commit().ok());
        EXPECT_EQ(read_text_file(target), "[1, 1]\n");
        EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"history.json"});
    }
}

TEST(AtomicFileWriter, ReplacesTheTargetOnlyOnCommit) {
    TempDir dir;
    const auto target = dir / "archive" / "history.json";
    write_text_file(target, "alt");
    {
        AtomicFileWriter abandoned(target, TempName::ReplaceExtension);
        abandoned.write("halb");
        EXPECT_EQ(names_in(dir / "archive").size(), 2u);
    }
    EXPECT_EQ(read_text_file(target), "alt");
    EXPECT_EQ(names_in(dir / "archive"), std::vector<std::string>{"history.json"});

    AtomicFileWriter writer(target, TempName::ReplaceExtension);
    for (const char* piece : {"[", "1, ", "2", "]\n"}) writer.write(piece);
    ASSERT_TRUE(writer.commit().ok());
    EXPECT_EQ(read_text_file(target), "[1, 2]\n");
}

TEST(WriteFileAtomic, RemovesTemporaryFilesOfWritersThatWereKilled) {
    TempDir dir;
    // A process that has ended: a child that exits at once, reaped.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(0);
    }
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const std::vector<std::string> left = {
        "ui-settings.json." + dead + "-3.tmp",       // a killed writer of this file: goes
        "ui-settings.json." + own_pid() + "-999.tmp",  // may still be written here: stays
        "ui-settings.json.1-1.tmp",                    // process 1 runs: stays
        "view-presets.json." + dead + "-1.tmp",      // another file's: stays
        "ui-settings.json.tmp",                        // no writer id: stays
        "ui-settings.json.beschaedigt-2026-12-15T21-30-05",
    };
    for (const auto& name : left) {
        write_text_file(dir / name, "halb");
    }
    ASSERT_TRUE(write_file_atomic(dir / "ui-settings.json", "{}\n").ok());
    std::vector<std::string> expected(left.begin() + 1, left.end());
    expected.push_back("ui-settings.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(KeepDamagedFile, KeepsTheContentUnderATimedNameThatIsNeverReused) {
    TempDir dir;
    const auto file = dir / "archive" / "history.json";
    write_text_file(file, "[{\"start\": ");
    const LocalDateTime now = *make_datetime(2026, 12, 15, 21, 30, 5, 250000);
    EXPECT_EQ(damaged_file_suffix(now), ".beschaedigt-2026-12-15T21-30-05");

    std::vector<std::string> kept;
    for (const char* content : {"[{\"start\": ", "zweiter Schaden", "dritter"}) {
        write_text_file(file, content);
        const auto result = keep_damaged_file(file, now);
        ASSERT_TRUE(result.ok()) << result.error().message;
        kept.push_back(result->filename().string());
        EXPECT_EQ(read_text_file(*result), content);
        // The kept file does not follow later changes of the original: an
        // atomic write gives the original name a new file.
        ASSERT_TRUE(write_file_atomic(file, "[]\n").ok());
        EXPECT_EQ(read_text_file(*result), content);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"history.json.beschaedigt-2026-12-15T21-30-05",
                                              "history.json.beschaedigt-2026-12-15T21-30-05-2",
                                              "history.json.beschaedigt-2026-12-15T21-30-05-3"}));
    for (const auto& name : kept) {
        EXPECT_EQ(name.find(':'), std::string::npos) << "not a valid Windows file name: " << name;
    }

    const auto missing = keep_damaged_file(dir / "fehlt.json", now);
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("Beschädigte Datei kann nicht aufbewahrt werden"),
              std::string::npos);
}

TEST(ReadFile, ReturnsBytesOrAGermanError) {
    TempDir dir;
    write_text_file(dir / "bytes.bin", std::string("a\0b\xff", 4));
    const auto bytes = read_file(dir / "bytes.bin");
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, std::string("a\0b\xff", 4));

    const auto missing = read_file(dir / "fehlt.txt");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("Datei kann nicht gelesen werden"), std::string::npos);
}

}  // namespace
}  // namespace planwarte::util
