#pragma once

// Streaming gzip compression for large text files of the website: the data
// files of a big machine are tens of megabytes of indented JSON, which the
// browser receives several times faster when they travel compressed.

#include <memory>
#include <string>
#include <string_view>

namespace planwarte::server {

class GzipEncoder {
public:
    // Fast compression (level 1): the server compresses while it sends.
    GzipEncoder();
    ~GzipEncoder();
    GzipEncoder(const GzipEncoder&) = delete;
    GzipEncoder& operator=(const GzipEncoder&) = delete;

    // Compresses the next piece of input. `finish` ends the gzip stream
    // after it. The returned bytes stay valid until the next call; they may
    // be empty while the compressor collects input.
    std::string_view add(std::string_view input, bool finish);

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string output_;
};

// The request's Accept-Encoding allows gzip (a "gzip" or "x-gzip" entry
// whose q value is not 0, in any letter case).
bool accepts_gzip(std::string_view accept_encoding);

// A content type that is worth compressing: text, JSON, XML, JavaScript, SVG.
bool is_compressible_type(std::string_view content_type);

}  // namespace planwarte::server
