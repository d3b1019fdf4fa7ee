/*
 * Unpacks one gzip stream in memory with zlib, collecting the output in chunks and accepting it
 * only when the stream ended exactly at the last input byte.
 */
#include "support/gunzip.hpp"

#include <zlib.h>

namespace planwarte::test_support {

std::optional<std::string> gunzip(const std::string& packed) {
    z_stream stream{};
    // 15 is the largest window; adding 16 makes zlib accept only the gzip wrapper.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return std::nullopt;
    }
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    int result = Z_OK;
    // Cut-off input also ends the loop: without progress inflate returns Z_BUF_ERROR.
    while (result == Z_OK) {
        char chunk[65536];
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? std::optional<std::string>(std::move(out)) : std::nullopt;
}

}  // namespace planwarte::test_support
