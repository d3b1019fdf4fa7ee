/*
 * Packs text with GzipEncoder, unpacks it with the gunzip helper and compares the two. Input is
 * added piece by piece, with true marking the last piece, and the joined outputs form one stream.
 * Two tables of examples settle when a client and a content type qualify for compression.
 */
#include "planwarte/server/gzip_encoder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/gunzip.hpp"

namespace planwarte::server {
namespace {

using test_support::gunzip;

TEST(GzipEncoder, PiecesMakeOneStreamOfTheWholeInput) {
    std::string input;
    // Stops at 3,000,000 bytes or just above, so the input always reaches past the last fixed cut
    // at 2,000,000.
    for (int i = 0; input.size() < 3'000'000; ++i) {
        input += "{\n  \"task_name\": \"Aufgabe Größe " + std::to_string(i % 997) + "\",\n  \"n\": " +
                 std::to_string(i * 7919 % 100003) + "\n},\n";
    }
    GzipEncoder encoder;
    std::string packed;
    // Uneven pieces, one of them empty, the last one ending the stream.
    const std::size_t cuts[] = {0, 1, 1, 65536, 1'048'576, 2'000'000, input.size()};
    for (std::size_t i = 1; i < std::size(cuts); ++i) {
        const bool last = i + 1 == std::size(cuts);
        packed += encoder.add(std::string_view(input).substr(cuts[i - 1], cuts[i] - cuts[i - 1]), last);
    }
    EXPECT_LT(packed.size(), input.size() / 4);
    // EXPECT_EQ would print megabytes of text on a mismatch.
    EXPECT_TRUE(gunzip(packed) == input);
}

TEST(GzipEncoder, AnEmptyInputIsAnEmptyStream) {
    GzipEncoder encoder;
    EXPECT_EQ(gunzip(std::string(encoder.add("", true))), std::optional<std::string>(""));
}

TEST(GzipEncoder, AcceptEncodingNamesGzip) {
    struct Case {
        std::string_view header;
        bool gzip;
    };
    // Names match whole and in any case. A weight of zero refuses gzip, while 0.001 still accepts
    // it.
    const Case cases[] = {
        {"gzip, deflate, br, zstd", true},
        {"GZIP", true},
        {"br;q=1.0, x-gzip;q=0.5", true},
        {"gzip;q=0.001", true},
        {"", false},
        {"identity", false},
        {"deflate, br", false},
        {"gzip;q=0", false},
        {"gzip; q=0.000, deflate", false},
        {"gzipped", false},
        {"*", false},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(accepts_gzip(item.header), item.gzip) << item.header;
    }
}

TEST(GzipEncoder, OnlyTextLikeTypesAreCompressed) {
    EXPECT_TRUE(is_compressible_type("application/json; charset=utf-8"));
    EXPECT_TRUE(is_compressible_type("text/csv; charset=utf-8"));
    EXPECT_TRUE(is_compressible_type("application/xml"));
    EXPECT_TRUE(is_compressible_type("application/vnd.ms-excel"));
    EXPECT_FALSE(is_compressible_type("application/vnd.oasis.opendocument.spreadsheet"));
    EXPECT_FALSE(is_compressible_type("image/png"));
    EXPECT_FALSE(is_compressible_type("application/octet-stream"));
}

}  // namespace
}  // namespace planwarte::server
