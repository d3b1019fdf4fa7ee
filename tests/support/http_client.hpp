#pragma once

// A small blocking HTTP/1.1 client for tests that talk to a real server on
// the loopback address.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "planwarte/util/json_style.hpp"

namespace planwarte::test_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
    int status = 0;
    HeaderList headers;  // in the order the server sent them
    std::string body;

    // The first header of that name (any case); empty when missing.
    std::string header(std::string_view name) const;
};

// Sends one request on a fresh connection and reads the answer. Host is
// "127.0.0.1:<port>" unless `headers` names one; Content-Length is set for a
// non-empty body. A HEAD answer is read without a body.
HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const HeaderList& headers = {}, const std::string& body = "");

// A POST with Content-Type application/json and the value in API form.
HttpReply post_json(std::uint16_t port, const std::string& target,
                    const util::Json& value, const HeaderList& extra_headers = {});

// Writes the bytes as they are, ends the sending side and returns everything
// the server sends until it closes the connection.
std::string raw_exchange(std::uint16_t port, std::string_view bytes);

// The status code of the first status line in raw answer bytes; 0 if none.
int raw_status(std::string_view answer);

}  // namespace planwarte::test_support
