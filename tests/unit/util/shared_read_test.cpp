/*
 * Writes files into a temporary folder and checks that read_shared_bytes returns their bytes
 * unaltered, or an error with message and system code. Further cases cover a buffer handed in by
 * the caller and a file that a writer still holds open. Each test checks ok() before it touches
 * the value or the error.
 */
#include "planwarte/util/shared_read.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "support/test_support.hpp"

namespace planwarte::util {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test_support::TempDir;
using test_support::write_text_file;

TEST(ReadSharedBytes, ReturnsEveryByteExactly) {
    TempDir temp;
    std::string every_byte;
    // Covers NUL, CR, LF and 0x1A, the values that a text-mode read could change or stop at.
    for (int i = 0; i < 256; ++i) {
        every_byte += static_cast<char>(i);
    }
    std::string large;  // larger than any single read buffer
    for (int i = 0; i < 1000; ++i) {
        large += every_byte;
    }
    // The explicit length and the s suffix keep the embedded NULs; a plain literal would end at
    // the first one.
    const std::string cases[] = {"", std::string("a\0b\0\0c", 6), every_byte, large,
                                 "\xFF\xFEU\0T\0F\0"s};
    for (const std::string& content : cases) {
        SCOPED_TRACE(content.size());
        // Every round overwrites the same file, and the last content, 8 bytes, follows one of
        // 256000.
        const fs::path path = temp / "daten.bin";
        write_text_file(path, content);
        const Result<std::string> result = read_shared_bytes(path);
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(*result, content);
    }
}

TEST(ReadSharedBytes, ReadsIntoAGivenBufferWhateverItHeld) {
    TempDir temp;
    const fs::path path = temp / "daten.bin";
    write_text_file(path, "kurz\n");
    // The file has 5 bytes, so the buffers are empty, shorter and far longer. No 'y' may remain
    // behind the new content.
    for (const std::string& held : {""s, "x"s, std::string(200000, 'y')}) {
        SCOPED_TRACE(held.size());
        const Result<std::string> result = read_shared_bytes(path, held);
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(*result, "kurz\n");
    }
}

TEST(ReadSharedBytes, ReadsAFileAnotherWriterHoldsOpen) {
    TempDir temp;
    const fs::path path = temp / "zcron.log";
    std::ofstream writer(path, std::ios::binary);
    writer << "erste Zeile\n";
    // Without the flush the line could still sit in the stream's buffer and the reader would find
    // an empty file. The writer stays open until the test ends.
    writer.flush();
    const Result<std::string> result = read_shared_bytes(path);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, "erste Zeile\n");
}

TEST(ReadSharedBytes, FailuresNameThePathAndCarryTheSystemCode) {
    TempDir temp;
    const fs::path missing = temp / "fehlt.ini";
    const fs::path folder = temp / "ordner";
    fs::create_directories(folder);

    const Result<std::string> not_there = read_shared_bytes(missing);
    ASSERT_FALSE(not_there.ok());
    // The two failures have different texts: this one arises when opening the file, the one for
    // the folder below when reading from it.
    EXPECT_EQ(not_there.error().message,
              "Datei kann nicht gemeinsam gelesen werden: " + missing.string());
    EXPECT_EQ(not_there.error().code, ENOENT);

    // A folder opens but cannot be read.
    const Result<std::string> not_a_file = read_shared_bytes(folder);
    ASSERT_FALSE(not_a_file.ok());
    EXPECT_EQ(not_a_file.error().message, "Datei nicht lesbar: " + folder.string());
    EXPECT_EQ(not_a_file.error().code, EISDIR);
}

}  // namespace
}  // namespace planwarte::util
