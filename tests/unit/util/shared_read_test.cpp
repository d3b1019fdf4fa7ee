/*
 * Checks that a file's bytes come back unchanged, whole through read_shared_bytes or piece by
 * piece through SharedFileReader, and that a file still open for writing can be read whole. Both
 * ways report a failure as a Result whose message names the path and whose code is the system's. A
 * missing file fails on opening and a folder only on reading, and each stage has its own message.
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
    for (int i = 0; i < 256; ++i) {
        every_byte += static_cast<char>(i);
    }
    std::string large;  // larger than any single read buffer
    for (int i = 0; i < 1000; ++i) {
        large += every_byte;
    }
    // The explicit length and the s suffix keep the zero bytes in the literals. All cases use the
    // same path, so the 8-byte text after the 256,000 bytes of large would reveal leftovers.
    const std::string cases[] = {"", std::string("a\0b\0\0c", 6), every_byte, large,
                                 "\xFF\xFEU\0T\0F\0"s};
    for (const std::string& content : cases) {
        SCOPED_TRACE(content.size());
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
    // The file has 5 bytes; the buffers hold none, fewer and far more, so old content must neither
    // stay in front nor trail behind.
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
    // Without the flush the line could still sit in the stream's own buffer, and the read would
    // find an empty file. The writer stays open until the test ends.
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
    EXPECT_EQ(not_there.error().message,
              "Datei kann nicht gemeinsam gelesen werden: " + missing.string());
    EXPECT_EQ(not_there.error().code, ENOENT);

    // A folder opens but cannot be read.
    const Result<std::string> not_a_file = read_shared_bytes(folder);
    ASSERT_FALSE(not_a_file.ok());
    EXPECT_EQ(not_a_file.error().message, "Datei nicht lesbar: " + folder.string());
    EXPECT_EQ(not_a_file.error().code, EISDIR);
}

// A large file read through pieces of any size gives back every byte once,
// in order, and its size as a hint.
TEST(SharedFileReader, ReadsAFileInPiecesOfAnySize) {
    TempDir temp;
    const fs::path path = temp / "z-cron.log";
    std::string content;
    // 7919 is odd, so the values run through all 256 bytes before repeating, and neighbours differ
    // (0, 239, 222, ...).
    for (std::size_t i = 0; i < 300000; ++i) content += static_cast<char>(i * 7919 % 256);
    write_text_file(path, content);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{4095}, std::size_t{65536}, content.size() + 1}) {
        SCOPED_TRACE(piece);
        Result<SharedFileReader> file = SharedFileReader::open(path);
        ASSERT_TRUE(file.ok()) << file.error().message;
        EXPECT_EQ(file->size_hint(), content.size());
        std::string read;
        std::string buffer(piece, '\0');
        for (;;) {
            const Result<std::size_t> got = file->read(buffer.data(), buffer.size());
            ASSERT_TRUE(got.ok()) << got.error().message;
            // Only 0 marks the end; a short count does not. Even with a piece one byte larger than
            // the file, a further read has to return 0.
            if (*got == 0) break;
            ASSERT_LE(*got, piece);
            // Just the first *got bytes are new; the rest of the buffer may stem from an earlier
            // read.
            read.append(buffer, 0, *got);
        }
        EXPECT_EQ(read, content);
    }
}

TEST(SharedFileReader, FailuresNameThePathAndCarryTheSystemCode) {
    TempDir temp;
    const fs::path missing = temp / "fehlt.log";
    const Result<SharedFileReader> not_there = SharedFileReader::open(missing);
    ASSERT_FALSE(not_there.ok());
    EXPECT_EQ(not_there.error().message,
              "Datei kann nicht gemeinsam gelesen werden: " + missing.string());
    EXPECT_EQ(not_there.error().code, ENOENT);

    // A folder opens but cannot be read; a reader moved elsewhere reads on.
    const fs::path folder = temp / "ordner";
    fs::create_directories(folder);
    Result<SharedFileReader> opened = SharedFileReader::open(folder);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    // The move must carry the path along with the open file, since the message below still names
    // the folder.
    SharedFileReader moved = std::move(*opened);
    char byte = 0;
    const Result<std::size_t> got = moved.read(&byte, 1);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "Datei nicht lesbar: " + folder.string());
    EXPECT_EQ(got.error().code, EISDIR);
}

}  // namespace
}  // namespace planwarte::util
