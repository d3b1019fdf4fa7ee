#include "planwarte/util/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/test_support.hpp"

namespace planwarte::util {
namespace {

using test_support::read_text_file;
using test_support::TempDir;
using test_support::write_text_file;

TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    TempDir dir;
    const struct {
        const char* name;
        TempName mode;
        const char* temporary;
    } cases[] = {
        {"settings.json", TempName::AppendTmp, "settings.json.tmp"},
        {"history.json", TempName::ReplaceExtension, "history.tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = dir / "neu" / "ordner" / c.name;
        ASSERT_TRUE(write_file_atomic(target, "alt", c.mode).ok());
        ASSERT_TRUE(write_file_atomic(target, "neu – ä\n", c.mode).ok());
        EXPECT_EQ(read_text_file(target), "neu – ä\n");
        EXPECT_FALSE(std::filesystem::exists(target.parent_path() / c.temporary));
    }
}

TEST(WriteFileAtomic, KeepsTheOldFileWhenTheTemporaryCannotBeWritten) {
    TempDir dir;
    const auto target = dir / "settings.json";
    write_text_file(target, "bisher");
    // A folder in the temporary file's place makes the write fail before the
    // rename, which must then leave the old content alone.
    std::filesystem::create_directory(dir / "settings.json.tmp");
    const auto result = write_file_atomic(target, "neu");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("settings.json.tmp"), std::string::npos);
    EXPECT_EQ(read_text_file(target), "bisher");
}

TEST(AtomicFileWriter, ReplacesTheTargetOnlyOnCommit) {
    TempDir dir;
    const auto target = dir / "archive" / "history.json";
    write_text_file(target, "alt");
    {
        AtomicFileWriter abandoned(target, TempName::ReplaceExtension);
        abandoned.write("halb");
        EXPECT_TRUE(std::filesystem::exists(dir / "archive" / "history.tmp"));
    }
    EXPECT_EQ(read_text_file(target), "alt");
    EXPECT_FALSE(std::filesystem::exists(dir / "archive" / "history.tmp"));

    AtomicFileWriter writer(target, TempName::ReplaceExtension);
    for (const char* piece : {"[", "1, ", "2", "]\n"}) writer.write(piece);
    ASSERT_TRUE(writer.commit().ok());
    EXPECT_EQ(read_text_file(target), "[1, 2]\n");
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
