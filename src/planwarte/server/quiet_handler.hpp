#pragma once

// The request handler of the report server. It reads requests from one
// connection and answers them until the client closes it or an answer ends
// it: files of the website folder to GET and HEAD, the change API to POST,
// 501 to everything else. It logs nothing.
//
// The connection loop is a template over the stream so that the same code
// serves TCP sockets (through TimedSocket, which puts time limits on every
// step) and, in the fuzz target, in-memory streams.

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
#include "planwarte/server/timed_socket.hpp"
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
// `head_only`: the answer to HEAD, the same header without the body.
struct StreamedFile {
    http::response<http::empty_body> header;
    std::ifstream file;
    std::uintmax_t size = 0;
    bool gzip = false;
    bool head_only = false;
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
// comes back open, to be streamed. HEAD gets exactly the header GET would
// get. Error answers always close the connection.
std::variant<TextResponse, FileResponse, StreamedFile> static_response(
    const HandlerContext& context, const http::request_header<>& header, std::string& buffer,
    bool keep_alive);

// The media type of a Content-Type value is "application/json" (any case,
// parameters ignored).
bool is_json_media_type(std::string_view content_type);

// The request names this server: exactly one Host, 127.0.0.1 or localhost
// with the server's port (without it only for port 80, as browsers leave the
// default port out). Any other name may be a foreign domain that resolves to
// 127.0.0.1 (DNS rebinding): its pages must not read the report either.
bool is_own_host(const http::fields& fields, std::uint16_t port);

// A change may only come from the server's own page: the Host must name the
// server (is_own_host), and an Origin, when sent, must be that page's origin.
// Anything else could be another web site reaching the loopback address
// through the user's browser.
bool is_own_origin(const http::fields& fields, std::uint16_t port);

// The request's Transfer-Encoding is one the server can frame: none, or
// exactly "chunked". With any other coding the end of the body is unknown,
// and guessing it lets one request hide another.
bool has_known_transfer_encoding(const http::fields& fields);

// A header line in the complete request head `head` starts with a blank or
// tab (obsolete line folding): refused, since proxies and servers disagree on
// where such a header ends. False while the head is still incomplete.
bool has_folded_header_line(std::string_view head);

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

// Tells a stream that times its steps which phase the connection is in;
// other streams (the fuzz target's) have no time limits.
template <class Stream>
void enter_phase(Stream& stream, ConnectionPhase phase) {
    if constexpr (requires { stream.enter_phase(phase); }) {
        stream.enter_phase(phase);
    }
}

// How reading a request head ended.
enum class HeadRead {
    Complete,   // the parser holds the head
    Malformed,  // answered 400
    TimedOut,   // part of a head came, not all of it in time: answered 408
    Ended,      // the client closed or went silent before sending anything
};

// Reads one request head into `parser`, starting with what `buffer` already
// holds. The first request of a connection has been in the Head phase since
// the server took the connection on. A kept-alive connection waiting for a
// further request is idle until its first byte arrives; from then on its
// head has the head time limit.
template <class Stream>
HeadRead read_request_head(Stream& stream, boost::beast::flat_buffer& buffer,
                           http::request_parser<http::empty_body>& parser, bool kept_alive) {
    constexpr std::size_t READ_BLOCK = 16384;
    bool idle = kept_alive && buffer.size() == 0;
    if (kept_alive) {
        enter_phase(stream, idle ? ConnectionPhase::Idle : ConnectionPhase::Head);
    }
    for (;;) {
        if (buffer.size() > 0) {
            const std::string_view pending(static_cast<const char*>(buffer.data().data()),
                                           buffer.size());
            // Checked on the raw bytes: the parser would join folded lines.
            if (has_folded_header_line(pending)) {
                return HeadRead::Malformed;
            }
            boost::beast::error_code error;
            buffer.consume(parser.put(buffer.data(), error));
            if (!error && parser.is_header_done()) {
                return HeadRead::Complete;
            }
            if (error && error != http::error::need_more) {
                return HeadRead::Malformed;
            }
        }
        boost::beast::error_code error;
        const std::size_t read = stream.read_some(buffer.prepare(READ_BLOCK), error);
        buffer.commit(read);
        if (error) {
            const bool started = buffer.size() > 0 || parser.got_some();
            return started && error == boost::asio::error::timed_out ? HeadRead::TimedOut
                                                                     : HeadRead::Ended;
        }
        if (idle && read > 0) {
            idle = false;
            enter_phase(stream, ConnectionPhase::Head);
        }
    }
}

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
    if (error || response.head_only) {
        return !error;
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

// Sends an error answer; the connection ends after it.
template <class Stream>
void refuse(Stream& stream, http::status status, unsigned version, bool head = false) {
    auto answer = error_response(status, version, head);
    write_response(stream, answer);
}

// Answers a GET or HEAD with a file of the website folder. True when the
// connection stays open for the next request.
template <class Stream>
bool answer_get(Stream& stream, const HandlerContext& context,
                const http::request_parser<http::empty_body>& parser, bool head,
                std::string& file_buffer) {
    const http::request_header<>& header = parser.get();
    if (!is_own_host(header, context.port)) {
        refuse(stream, http::status::forbidden, header.version(), head);
        return false;
    }
    // A body on a GET is never read; the connection ends after the answer.
    const bool keep_alive = parser.keep_alive() && parser.is_done();
    auto answer = static_response(context, header, file_buffer, keep_alive);
    return std::visit(
        [&](auto& response) {
            if constexpr (std::is_same_v<std::decay_t<decltype(response)>, StreamedFile>) {
                return write_response(stream, response, file_buffer) &&
                       response.header.keep_alive();
            } else {
                return write_response(stream, response) && response.keep_alive();
            }
        },
        answer);
}

// Answers a POST through the change API: the route and its length limit are
// checked before the body is read. True when the connection stays open for
// the next request.
template <class Stream>
bool answer_post(Stream& stream, const HandlerContext& context, boost::beast::flat_buffer& buffer,
                 http::request_parser<http::empty_body>&& parser) {
    const http::request_header<>& header = parser.get();
    const unsigned version = header.version();
    const auto length = parser.content_length();
    const PostCheck check =
        check_post(context, header, length ? std::optional<std::uint64_t>(*length) : std::nullopt);
    if (check.route == nullptr) {
        refuse(stream, check.refusal, version);
        return false;
    }
    const bool keep_alive = parser.keep_alive();
    if (expects_continue(header)) {
        // Clients such as curl hold larger bodies back until told to go on.
        http::response<http::empty_body> go_on{http::status::continue_, version};
        add_guard_headers(go_on);
        if (!write_response(stream, go_on)) {
            return false;
        }
    }
    http::request_parser<http::string_body> body_parser(std::move(parser));
    body_parser.body_limit(check.route->body_limit);
    boost::beast::error_code error;
    http::read(stream, buffer, body_parser, error);
    if (error) {
        if (error == boost::asio::error::timed_out) {
            refuse(stream, http::status::request_timeout, version);
        }
        return false;
    }
    const ChangeOutcome outcome = run_change(context, *check.route, body_parser.get().body());
    if (outcome.kind == ChangeOutcome::Kind::Drop) {
        return false;
    }
    if (outcome.kind == ChangeOutcome::Kind::PlainError) {
        refuse(stream, outcome.status, version);
        return false;
    }
    auto answer = json_response(outcome.status, outcome.body, version, keep_alive);
    return write_response(stream, answer) && keep_alive;
}

}  // namespace detail

// Serves one connection to its end.
template <class Stream>
void serve_connection(Stream& stream, const HandlerContext& context) {
    boost::beast::flat_buffer buffer;
    std::string file_buffer;
    for (bool kept_alive = false;; kept_alive = true) {
        http::request_parser<http::empty_body> parser;
        parser.header_limit(MAX_HEADER_BYTES);
        // Lengths are judged per route, after the route check.
        parser.body_limit((std::numeric_limits<std::uint64_t>::max)());
        const detail::HeadRead read = detail::read_request_head(stream, buffer, parser, kept_alive);
        detail::enter_phase(stream, ConnectionPhase::Transfer);
        if (read != detail::HeadRead::Complete) {
            if (read != detail::HeadRead::Ended) {
                detail::refuse(stream,
                               read == detail::HeadRead::TimedOut ? http::status::request_timeout
                                                                  : http::status::bad_request,
                               11);
            }
            return;
        }
        const http::request_header<>& header = parser.get();
        const bool head = header.method() == http::verb::head;
        if (!has_known_transfer_encoding(header)) {
            detail::refuse(stream, http::status::bad_request, header.version(), head);
            return;
        }
        bool go_on = false;
        if (header.method() == http::verb::get || head) {
            go_on = detail::answer_get(stream, context, parser, head, file_buffer);
        } else if (header.method() == http::verb::post) {
            go_on = detail::answer_post(stream, context, buffer, std::move(parser));
        } else {
            detail::refuse(stream, http::status::not_implemented, header.version());
        }
        if (!go_on) {
            return;
        }
    }
}

}  // namespace planwarte::server
