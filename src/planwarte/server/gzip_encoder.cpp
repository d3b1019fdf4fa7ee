/*
 * Compresses data piece by piece into one gzip stream, and judges from a request header and a
 * content type whether compression applies. The constructor prepares a zlib stream that successive
 * add calls push their input through, so pieces must come in order and the one with finish set
 * comes last: nothing here resets the stream. Each add call reuses the same output buffer.
 */
#include "planwarte/server/gzip_encoder.hpp"

#include <stdexcept>

#include <zlib.h>

#include "planwarte/util/text.hpp"

namespace planwarte::server {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// "q=0", "q=0.0", "q=0.000" refuse an encoding; any other q accepts it.
bool is_zero_quality(std::string_view parameters) {
    // Cuts off one parameter per round and skips those that are not q. With "level=1; q=0.0" the
    // second round finds "0.0" and returns true; "q=0.5" stops at the 5 and returns false.
    while (!parameters.empty()) {
        const std::size_t end = parameters.find(';');
        const std::string_view parameter = util::trim(parameters.substr(0, end));
        parameters = end == std::string_view::npos ? std::string_view() : parameters.substr(end + 1);
        if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=') {
            continue;
        }
        const std::string_view value = util::trim(parameter.substr(2));
        if (value.empty() || value[0] != '0') {
            return false;
        }
        for (const char c : value.substr(1)) {
            if (c != '.' && c != '0') {
                return false;
            }
        }
        return true;
    }
    return false;
}

}  // namespace

struct GzipEncoder::State {
    // The braces zero the struct: deflateInit2 reads zalloc, zfree and opaque, and null there
    // selects zlib's own allocator.
    z_stream stream{};
};

GzipEncoder::GzipEncoder() : state_(std::make_unique<State>()) {
    // 15 window bits plus 16: a gzip header and trailer around the deflate data.
    if (deflateInit2(&state_->stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("Die Komprimierung konnte nicht vorbereitet werden.");
    }
}

GzipEncoder::~GzipEncoder() {
    deflateEnd(&state_->stream);
}

std::string_view GzipEncoder::add(std::string_view input, bool finish) {
    z_stream& stream = state_->stream;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    // The bound covers this input, but zlib may still hold output from earlier pieces, so this is
    // a first guess that the loop doubles when full.
    output_.resize(deflateBound(&stream, static_cast<uLong>(input.size())) + 64);
    std::size_t produced = 0;
    for (;;) {
        if (produced == output_.size()) {
            output_.resize(output_.size() * 2);
        }
        stream.next_out = reinterpret_cast<Bytef*>(output_.data() + produced);
        stream.avail_out = static_cast<uInt>(output_.size() - produced);
        const int result = deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
        produced = output_.size() - stream.avail_out;
        // Z_BUF_ERROR passes: it means no progress was possible, as with empty input and no
        // finish, where the test below ends the loop.
        if (result == Z_STREAM_ERROR) {
            throw std::runtime_error("Die Komprimierung ist fehlgeschlagen.");
        }
        // When finishing, Z_STREAM_END shows that the trailer is out. Otherwise the input must be
        // used up with space left over, since a full buffer may leave output pending.
        const bool done = finish ? result == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out != 0;
        if (done) {
            break;
        }
    }
    return std::string_view(output_.data(), produced);
}

bool accepts_gzip(std::string_view accept_encoding) {
    while (!accept_encoding.empty()) {
        const std::size_t end = accept_encoding.find(',');
        const std::string_view entry = accept_encoding.substr(0, end);
        accept_encoding = end == std::string_view::npos ? std::string_view() : accept_encoding.substr(end + 1);
        const std::size_t semicolon = entry.find(';');
        const std::string_view name = util::trim(entry.substr(0, semicolon));
        // The first gzip entry decides: "br, gzip;q=0" passes over br and returns false at gzip. A
        // "*" entry does not count.
        if (equals_ignoring_case(name, "gzip") || equals_ignoring_case(name, "x-gzip")) {
            return semicolon == std::string_view::npos || !is_zero_quality(entry.substr(semicolon + 1));
        }
    }
    return false;
}

bool is_compressible_type(std::string_view content_type) {
    // Matching prefixes lets parameters follow, as in "application/json; charset=utf-8".
    return starts_with_ignoring_case(content_type, "text/") ||
           starts_with_ignoring_case(content_type, "application/json") ||
           starts_with_ignoring_case(content_type, "application/xml") ||
           starts_with_ignoring_case(content_type, "application/vnd.ms-excel") ||
           starts_with_ignoring_case(content_type, "image/svg+xml");
}

}  // namespace planwarte::server
