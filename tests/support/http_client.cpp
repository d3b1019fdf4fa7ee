#include "support/http_client.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace planwarte::test_support {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The four-iterator form of std::equal also compares the lengths. The casts are needed because
// tolower is undefined for negative char values.
bool same_name(std::string_view left, std::string_view right) {
    return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

tcp::socket connect(asio::io_context& io, std::uint16_t port) {
    tcp::socket socket(io);
    // Throws when nothing listens on the port.
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    return socket;
}

}  // namespace

std::string HttpReply::header(std::string_view name) const {
    const auto found = std::find_if(headers.begin(), headers.end(),
                                    [&](const auto& entry) { return same_name(entry.first, name); });
    return found == headers.end() ? std::string() : found->second;
}

HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const HeaderList& headers, const std::string& body) {
    asio::io_context io;
    tcp::socket socket = connect(io, port);

    http::request<http::string_body> request;
    request.method_string(method);
    request.target(target);
    request.version(11);
    // The default Host is set only when the caller gives none, since the insert below would
    // otherwise add a second one.
    const bool has_host = std::any_of(headers.begin(), headers.end(),
                                      [](const auto& entry) { return same_name(entry.first, "Host"); });
    if (!has_host) {
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    }
    for (const auto& [name, value] : headers) {
        // insert keeps repeated names as separate fields, where set would replace the earlier one.
        request.insert(name, value);
    }
    if (!body.empty()) {
        request.body() = body;
        request.content_length(body.size());
    }
    http::write(socket, request);

    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raises Beast's default limit for large answers; a body above 64 MiB makes the read throw.
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD answer may announce a Content-Length without sending a body, and the parser would
    // wait for those bytes.
    parser.skip(method == "HEAD");
    http::read(socket, buffer, parser);

    HttpReply reply;
    const auto& response = parser.get();
    reply.status = static_cast<int>(response.result_int());
    for (const auto& field : response.base()) {
        reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    reply.body = response.body();
    // The answer is complete by now, so a failing shutdown does not matter.
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    return reply;
}

HttpReply post_json(std::uint16_t port, const std::string& target,
                    const util::Json& value, const HeaderList& extra_headers) {
    HeaderList headers{{"Content-Type", "application/json"}};
    // Extra headers are added, not merged: a second Content-Type goes out next to the first.
    headers.insert(headers.end(), extra_headers.begin(), extra_headers.end());
    return http_request(port, "POST", target, headers,
                        util::to_json_answer_text(value));
}

std::string raw_exchange(std::uint16_t port, std::string_view bytes) {
    asio::io_context io;
    tcp::socket socket = connect(io, port);
    boost::system::error_code error;
    // The server may close before it has taken all the bytes. The error is not thrown, so an
    // answer sent until then can still be read.
    asio::write(socket, asio::buffer(bytes.data(), bytes.size()), error);
    socket.shutdown(tcp::socket::shutdown_send, error);
    std::string answer;
    std::array<char, 65536> chunk{};
    for (;;) {
        const std::size_t read = socket.read_some(asio::buffer(chunk), error);
        // Appended before the error check, so bytes that arrive ahead of the end are kept.
        answer.append(chunk.data(), read);
        if (error) {
            break;
        }
    }
    return answer;
}

int raw_status(std::string_view answer) {
    constexpr std::string_view PREFIX = "HTTP/1.";
    // The shortest match is "HTTP/1.1 404" with 12 characters: 7 for the prefix, the minor
    // version, a space and three digits. The code therefore starts at index 9.
    if (answer.size() < PREFIX.size() + 5 || !answer.starts_with(PREFIX)) {
        return 0;
    }
    const std::string_view code = answer.substr(PREFIX.size() + 2, 3);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    return std::stoi(std::string(code));
}

}  // namespace planwarte::test_support
