#pragma once

// The request handler of the report server. It reads requests from one
// connection and answers them until the client closes it or an answer ends
// it: files of the website folder to GET and HEAD, the change API to POST,
// 501 to everything else. It logs nothing.
//
// The connection loop is a template over the stream so that the same code
// serves TCP sockets and, in the fuzz target, in-memory streams.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "planwarte/server/change_api.hpp"
#include "planwarte/server/gzip_encoder.hpp"
#include "planwarte/util/json_style.hpp"

namespace planwarte::server {

namespace http = boost::beast::http;

struct HandlerContext {
    std::filesystem::path website_dir;  // absolute, links resolved
    std::filesystem::path data_dir;     // the website folder's parent
    std::uint16_t port = 0;             // the port the server listens on
};

// Largest request header block accepted.
inline constexpr std::uint32_t MAX_HEADER_BYTES = 16384;

// Deepest nesting of arrays and objects a request body may have; deeper
// documents are refused before they are parsed.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

using TextResponse = http::response<http::string_body>;
using FileResponse = http::response<http::span_body<const char>>;

// Files above this size are sent in blocks of this size as they are read,
// so the first bytes leave before the whole file is in memory.
inline constexpr std::uintmax_t STREAM_BLOCK_BYTES = 1U << 20U;

// A large file: the header is complete, the body follows from `file`, which
// is already open and `size` bytes long. With `gzip` the body is compressed
// on the way and sent in chunks; otherwise the header names its length.
struct StreamedFile {
    http::response<http::empty_body> header;
    std::ifstream file;
    std::uintmax_t size = 0;
    bool gzip = false;
};

// The three headers that end every header block: no caching (the page must
// always see the latest scan), no type sniffing, no referrer.
void add_guard_headers(http::fields& fields);

// A plain error answer: status line, a short German HTML page and
// "Connection: close". `head` leaves the body out.
TextResponse error_response(http::status status, unsigned version, bool head = false);

// A JSON answer in the API form.
TextResponse json_response(http::status status, const util::Json& value, unsigned version,
                           bool keep_alive);

// The answer to a GET or HEAD. A small file is read into `buffer`, which the
// returned response points into; reusing one buffer per connection spares a
// fresh allocation for every file. A file of more than STREAM_BLOCK_BYTES
// comes back open, to be streamed. Error answers always close the connection.
std::variant<TextResponse, FileResponse, StreamedFile> static_response(
    const HandlerContext& context, const http::request_header<>& header, std::string& buffer,
    bool keep_alive);

// The media type of a Content-Type value is "application/json" (any case,
// parameters ignored).
bool is_json_media_type(std::string_view content_type);

// A change may only come from the server's own page: the Host must name the
// server as 127.0.0.1 or localhost with its port, and an Origin, when sent,
// must be that page's origin. Anything else could be another web site
// reaching the loopback address through the user's browser.
bool is_own_origin(const http::fields& fields, std::uint16_t port);

// An HTTP/1.1 request that waits for "100 Continue" before sending its body.
bool expects_continue(const http::request_header<>& header);

// Depth of the deepest nesting of arrays and objects in JSON text, counted
// without parsing (brackets inside strings do not count).
std::size_t json_nesting_depth(std::string_view text);

// Checks of a POST before its body is read, in the order route, origin,
// media type, length. `route` is set when all pass, else `refusal` says the
// plain error to answer.
struct PostCheck {
    const ApiRoute* route = nullptr;
    http::status refusal = http::status::ok;
};
PostCheck check_post(const HandlerContext& context, const http::request_header<>& header,
                     std::optional<std::uint64_t> content_length);

// What a change came to.
struct ChangeOutcome {
    enum class Kind { Json, PlainError, Drop };
    Kind kind = Kind::Drop;
    http::status status = http::status::ok;
    util::Json body;
};

// Decodes and parses the body, runs the route's handler under the change
// lock and translates every failure into its answer, in this one place.
ChangeOutcome run_change(const HandlerContext& context, const ApiRoute& route,
                         std::string_view body);

namespace detail {

// True for a read error that means the request itself is malformed (as
// opposed to the client going away).
bool is_malformed_request(const boost::beast::error_code& error);

template <class Stream, class Response>
bool write_response(Stream& stream, Response& response) {
    boost::beast::error_code error;
    http::write(stream, response, error);
    return !error;
}

// Sends the header, then the file block by block through `buffer`. A file
// that turns out shorter than announced (rewritten by a scan meanwhile)
// ends the connection without a last chunk, so the client sees it incomplete.
template <class Stream>
bool write_response(Stream& stream, StreamedFile& response, std::string& buffer) {
    boost::beast::error_code error;
    http::response_serializer<http::empty_body> serializer{response.header};
    http::write_header(stream, serializer, error);
    if (error) {
        return false;
    }
    std::optional<GzipEncoder> encoder;
    if (response.gzip) {
        encoder.emplace();
    }
    buffer.resize(static_cast<std::size_t>(STREAM_BLOCK_BYTES));
    std::uintmax_t left = response.size;
    while (left > 0) {
        const auto wanted = static_cast<std::streamsize>(std::min(left, STREAM_BLOCK_BYTES));
        response.file.read(buffer.data(), wanted);
        if (response.file.gcount() != wanted) {
            return false;
        }
        left -= static_cast<std::uintmax_t>(wanted);
        const std::string_view block(buffer.data(), static_cast<std::size_t>(wanted));
        if (encoder) {
            const std::string_view packed = encoder->add(block, left == 0);
            if (!packed.empty()) {
                boost::asio::write(stream, http::make_chunk(boost::asio::buffer(packed.data(), packed.size())),
                                   error);
            }
        } else {
            boost::asio::write(stream, boost::asio::buffer(block.data(), block.size()), error);
        }
        if (error) {
            return false;
        }
    }
    if (encoder) {
        boost::asio::write(stream, http::make_chunk_last(), error);
    }
    return !error;
}

}  // namespace detail

// Serves one connection to its end.
template <class Stream>
void serve_connection(Stream& stream, const HandlerContext& context) {
    boost::beast::flat_buffer buffer;
    std::string file_buffer;
    for (;;) {
        http::request_parser<http::empty_body> parser;
        parser.header_limit(MAX_HEADER_BYTES);
        // Lengths are judged per route below, after the route check.
        parser.body_limit((std::numeric_limits<std::uint64_t>::max)());
        boost::beast::error_code error;
        http::read_header(stream, buffer, parser, error);
        if (error) {
            if (detail::is_malformed_request(error)) {
                auto answer = error_response(http::status::bad_request, 11);
                detail::write_response(stream, answer);
            }
            return;
        }
        const http::request_header<>& header = parser.get();
        const unsigned version = header.version();
        const bool head = header.method() == http::verb::head;

        if (header.method() == http::verb::get || head) {
            // A body on a GET is never read; the connection ends after the answer.
            const bool keep_alive = parser.keep_alive() && parser.is_done();
            auto answer = static_response(context, header, file_buffer, keep_alive);
            const bool written = std::visit(
                [&](auto& response) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(response)>, StreamedFile>) {
                        return detail::write_response(stream, response, file_buffer) &&
                               response.header.keep_alive();
                    } else {
                        return detail::write_response(stream, response) && response.keep_alive();
                    }
                },
                answer);
            if (!written) {
                return;
            }
            continue;
        }

        if (header.method() != http::verb::post) {
            auto answer = error_response(http::status::not_implemented, version);
            detail::write_response(stream, answer);
            return;
        }

        const auto length = parser.content_length();
        const PostCheck check =
            check_post(context, header, length ? std::optional<std::uint64_t>(*length) : std::nullopt);
        if (check.route == nullptr) {
            auto answer = error_response(check.refusal, version);
            detail::write_response(stream, answer);
            return;
        }
        const bool keep_alive = parser.keep_alive();
        if (expects_continue(header)) {
            // Clients such as curl hold larger bodies back until told to go on.
            http::response<http::empty_body> go_on{http::status::continue_, version};
            add_guard_headers(go_on);
            if (!detail::write_response(stream, go_on)) {
                return;
            }
        }
        http::request_parser<http::string_body> body_parser(std::move(parser));
        body_parser.body_limit(check.route->body_limit);
        http::read(stream, buffer, body_parser, error);
        if (error) {
            return;
        }
        const ChangeOutcome outcome = run_change(context, *check.route, body_parser.get().body());
        if (outcome.kind == ChangeOutcome::Kind::Drop) {
            return;
        }
        if (outcome.kind == ChangeOutcome::Kind::PlainError) {
            auto answer = error_response(outcome.status, version);
            detail::write_response(stream, answer);
            return;
        }
        auto answer = json_response(outcome.status, outcome.body, version, keep_alive);
        if (!detail::write_response(stream, answer) || !keep_alive) {
            return;
        }
    }
}

}  // namespace planwarte::server
