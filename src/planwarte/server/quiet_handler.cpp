/*
 * Builds the answers of the report server and makes its decisions, without touching a socket: the
 * functions take a parsed request head or body and return a response, a verdict or an outcome for
 * the connection templates to act on. A GET or HEAD first has its host checked by the caller, then
 * goes to static_response, which does not check it again. A POST passes check_post on its head
 * alone, before the body is read; run_change then turns the body into an outcome that becomes a
 * JSON answer, a plain error page or no answer. Nothing is kept here between requests; changes are
 * serialized by the lock from change_lock().
 */
#include "planwarte/server/quiet_handler.hpp"

#include <fstream>
#include <mutex>
#include <system_error>

#include "planwarte/analysis/settings_files.hpp"
#include "planwarte/server/static_files.hpp"
#include "planwarte/task_changes/task_rename_error.hpp"
#include "planwarte/util/text.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::server {

using util::Json;

namespace {

// The German explanation on an error page.
std::string_view explanation(http::status status) {
    // The views returned point into string literals, so they stay valid however long a caller
    // keeps them.
    switch (status) {
    case http::status::bad_request:
        return "Die Anfrage ist ungültig.";
    case http::status::forbidden:
        return "Dieser Server antwortet nur seiner eigenen Planwarte-Seite unter 127.0.0.1 oder "
               "localhost mit seinem Port.";
    case http::status::not_found:
        return "Unter dieser Adresse gibt es nichts.";
    case http::status::request_timeout:
        return "Die Anfrage kam nicht rechtzeitig vollständig an.";
    case http::status::unsupported_media_type:
        return "Änderungen müssen als JSON (application/json) gesendet werden.";
    case http::status::not_implemented:
        return "Diese Anfragemethode wird nicht unterstützt.";
    case http::status::service_unavailable:
        return "Der Server ist gerade ausgelastet. Bitte gleich noch einmal versuchen.";
    default:
        return "Die Anfrage konnte nicht beantwortet werden.";
    }
}

// Folds only the ASCII letters A to Z, independent of the locale; every other byte must match
// exactly.
bool equals_ignoring_case(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(left[i]) != lower(right[i])) {
            return false;
        }
    }
    return true;
}

// Compares the text of a Host value, or of an Origin after its scheme, with this server. For port
// 8080, "LOCALHOST:8080" passes, while "localhost" and "localhost:80" fail. For port 80, both
// "localhost" and "localhost:80" pass.
bool names_this_server(std::string_view authority, std::uint16_t port) {
    // The colon belongs to the suffix: with port 80, a bare "80" would also match the end of
    // "localhost:8080".
    std::string suffix(1, ':');
    suffix += std::to_string(port);
    std::string_view host = authority;
    if (authority.ends_with(suffix)) {
        host.remove_suffix(suffix.size());
    } else if (port != 80) {
        // Only the default port may be left out.
        return false;
    }
    return host == "127.0.0.1" || equals_ignoring_case(host, "localhost");
}

// Says in the header whether the connection stays open, before the guard
// headers so that those stay last.
void set_connection(http::fields& fields, unsigned version, bool keep_alive) {
    // HTTP/1.1 keeps connections open by default and HTTP/1.0 closes them, so the header is
    // written only where the answer departs from that default. Versions are major times ten plus
    // minor: 11 is HTTP/1.1.
    if (version >= 11 && !keep_alive) {
        fields.set(http::field::connection, "close");
    } else if (version < 11 && keep_alive) {
        fields.set(http::field::connection, "keep-alive");
    }
}

// False when the file cannot be opened or yields fewer than `size` bytes, for instance because it
// shrank after its size was taken. Bytes beyond `size` are ignored, so the body always fits the
// announced length. An empty file succeeds with an empty buffer.
bool read_whole_file(const std::filesystem::path& file, std::uintmax_t size, std::string& buffer) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return false;
    }
    buffer.resize(static_cast<std::size_t>(size));
    stream.read(buffer.data(), static_cast<std::streamsize>(size));
    return static_cast<std::uintmax_t>(stream.gcount()) == size;
}

}  // namespace

// The response builders here call this after setting their other fields, which keeps these three
// at the end of the header block.
void add_guard_headers(http::fields& fields) {
    fields.set(http::field::cache_control, "no-store");
    fields.set("X-Content-Type-Options", "nosniff");
    fields.set("Referrer-Policy", "no-referrer");
}

TextResponse error_response(http::status status, unsigned version, bool head) {
    TextResponse response{status, version};
    const std::string code = std::to_string(static_cast<unsigned>(status));
    const std::string reason(http::obsolete_reason(status));
    std::string page = "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n";
    page.append("<title>Fehler ").append(code).append("</title>\n</head>\n<body>\n<h1>");
    page.append(code).append(" ").append(reason).append("</h1>\n<p>");
    page.append(explanation(status)).append("</p>\n</body>\n</html>\n");
    response.set(http::field::content_type, "text/html; charset=utf-8");
    // Set from the page before it is moved away, and for HEAD too, so that HEAD announces the
    // length GET would send.
    response.content_length(page.size());
    // Whatever else the client sent is not read; the connection ends here.
    set_connection(response, version, false);
    add_guard_headers(response);
    if (!head) {
        response.body() = std::move(page);
    }
    return response;
}

TextResponse json_response(http::status status, const Json& value, unsigned version,
                           bool keep_alive) {
    TextResponse response{status, version};
    std::string body = util::to_json_answer_text(value);
    response.set(http::field::content_type, "application/json; charset=utf-8");
    // The length must be taken before the body is moved into the response below.
    response.content_length(body.size());
    set_connection(response, version, keep_alive);
    add_guard_headers(response);
    response.body() = std::move(body);
    return response;
}

std::variant<TextResponse, FileResponse, StreamedFile> static_response(
    const HandlerContext& context, const http::request_header<>& header, std::string& buffer,
    bool keep_alive) {
    const bool head = header.method() == http::verb::head;
    const unsigned version = header.version();
    // The lookup alone decides which path a target leads to; the code below opens nothing but
    // lookup.file.
    const StaticLookup lookup = lookup_static_file(context.website_dir, header.target());
    if (lookup.kind == StaticLookup::Kind::RedirectSlash) {
        TextResponse response{http::status::moved_permanently, version};
        response.set(http::field::location, lookup.location);
        response.content_length(0);
        set_connection(response, version, keep_alive);
        add_guard_headers(response);
        return response;
    }
    std::error_code error;
    // The error_code overload reports a file that vanished since the lookup through `error`
    // instead of throwing; it ends as 404 below.
    const std::uintmax_t size = lookup.kind == StaticLookup::Kind::File
                                    ? std::filesystem::file_size(lookup.file, error)
                                    : 0;
    if (lookup.kind != StaticLookup::Kind::File || error) {
        return error_response(http::status::not_found, version, head);
    }
    // A file of exactly 1048576 bytes still takes the buffered path below; one byte more is
    // streamed.
    if (size > STREAM_BLOCK_BYTES) {
        StreamedFile streamed{http::response<http::empty_body>{http::status::ok, version},
                              std::ifstream(lookup.file, std::ios::binary), size};
        // Opened before any header is sent, because a 404 is no longer possible once the 200 has
        // gone out.
        if (!streamed.file) {
            return error_response(http::status::not_found, version, head);
        }
        streamed.head_only = head;
        const std::string_view type = content_type_for(lookup.file);
        streamed.header.set(http::field::content_type, type);
        // Vary is set even when this client gets the plain file, since the answer for the same
        // address depends on Accept-Encoding.
        if (is_compressible_type(type)) {
            streamed.header.set(http::field::vary, "Accept-Encoding");
            // Chunks need HTTP/1.1; older clients get the file as it is.
            streamed.gzip = version >= 11 && accepts_gzip(header[http::field::accept_encoding]);
        }
        // The compressed size is unknown until the whole file has been packed, so chunks mark the
        // end of the body instead of a length.
        if (streamed.gzip) {
            streamed.header.set(http::field::content_encoding, "gzip");
            streamed.header.chunked(true);
        } else {
            streamed.header.content_length(size);
        }
        set_connection(streamed.header, version, keep_alive);
        add_guard_headers(streamed.header);
        return streamed;
    }
    // HEAD opens the file as GET would, so that both agree on a file that
    // cannot be read.
    if (head ? !std::ifstream(lookup.file, std::ios::binary)
             : !read_whole_file(lookup.file, size, buffer)) {
        return error_response(http::status::not_found, version, head);
    }
    FileResponse response{http::status::ok, version};
    response.set(http::field::content_type, content_type_for(lookup.file));
    response.content_length(size);
    set_connection(response, version, keep_alive);
    add_guard_headers(response);
    if (!head) {
        // The span refers to `buffer` without copying it, so the caller must leave the buffer
        // unchanged until the response is written.
        response.body() = http::span_body<const char>::value_type(buffer.data(), buffer.size());
    }
    return response;
}

bool is_json_media_type(std::string_view content_type) {
    // Without a semicolon, find gives npos and substr keeps the whole value. "Application/JSON;
    // charset=utf-8" is cut to "Application/JSON" and accepted.
    const std::string_view media_type =
        util::trim(content_type.substr(0, content_type.find(';')));
    return equals_ignoring_case(media_type, "application/json");
}

bool is_own_host(const http::fields& fields, std::uint16_t port) {
    // Two Host lines leave open which one counts; that is refused.
    return fields.count(http::field::host) == 1 &&
           names_this_server(fields[http::field::host], port);
}

bool is_own_origin(const http::fields& fields, std::uint16_t port) {
    if (!is_own_host(fields, port) || fields.count(http::field::origin) > 1) {
        return false;
    }
    const auto origin = fields.find(http::field::origin);
    // A missing Origin is accepted on the strength of the Host check above; only an Origin that
    // was sent has to match.
    if (origin == fields.end()) {
        return true;
    }
    const std::string_view value = origin->value();
    constexpr std::string_view SCHEME = "http://";
    return value.size() > SCHEME.size() &&
           equals_ignoring_case(value.substr(0, SCHEME.size()), SCHEME) &&
           names_this_server(value.substr(SCHEME.size()), port);
}

// A list such as "gzip, chunked" is refused, and so are two separate lines, even if both say
// "chunked".
bool has_known_transfer_encoding(const http::fields& fields) {
    const std::size_t lines = fields.count(http::field::transfer_encoding);
    return lines == 0 ||
           (lines == 1 &&
            equals_ignoring_case(util::trim(fields[http::field::transfer_encoding]), "chunked"));
}

bool has_folded_header_line(std::string_view head) {
    const std::size_t end = head.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        return false;
    }
    // Every line break up to the blank line, and what starts the next line.
    for (std::size_t at = head.find("\r\n"); at < end; at = head.find("\r\n", at + 2)) {
        // Always within `head`: `at` lies before `end`, and four bytes follow from `end` on. The
        // search cannot run past the blank line either, as the line break at `end` is found at the
        // latest.
        const char next = head[at + 2];
        if (next == ' ' || next == '\t') {
            return true;
        }
    }
    return false;
}

// Without an Expect field the lookup gives an empty text, which does not match.
bool expects_continue(const http::request_header<>& header) {
    return header.version() >= 11 &&
           equals_ignoring_case(util::trim(header[http::field::expect]), "100-continue");
}

// Tracks strings and escapes only as far as needed to tell which brackets count: [{"a":"]["}]
// gives 2. Kinds of brackets are not matched, and unclosed ones still count, so the result says
// nothing about whether the text is valid JSON.
std::size_t json_nesting_depth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and an escaped backslash does not escape the quote behind it.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Reached only with depth above 0; a surplus closing bracket would otherwise wrap the
            // unsigned counter.
            --depth;
        }
    }
    return deepest;
}

// The first failing check decides the answer: an unknown route gives 404 even from a foreign
// origin. A body of exactly body_limit bytes passes. The length is dereferenced only after
// value_or has shown it to be present and not 0.
PostCheck check_post(const HandlerContext& context, const http::request_header<>& header,
                     std::optional<std::uint64_t> content_length) {
    PostCheck check;
    const ApiRoute* route = find_api_route(target_path(header.target()));
    if (route == nullptr) {
        check.refusal = http::status::not_found;
    } else if (!is_own_origin(header, context.port)) {
        check.refusal = http::status::forbidden;
    } else if (!is_json_media_type(header[http::field::content_type])) {
        check.refusal = http::status::unsupported_media_type;
    } else if (content_length.value_or(0) == 0 || *content_length > route->body_limit) {
        // A missing length (chunked bodies too) counts as 0.
        check.refusal = http::status::bad_request;
    } else {
        check.route = route;
    }
    return check;
}

ChangeOutcome run_change(const HandlerContext& context, const ApiRoute& route,
                         std::string_view body) {
    ChangeOutcome outcome;
    // Fills the shared outcome and returns a copy, so each failure can leave run_change in a
    // single statement.
    const auto refuse = [&outcome](http::status status) {
        outcome.kind = ChangeOutcome::Kind::PlainError;
        outcome.status = status;
        return outcome;
    };
    // Strict UTF-8: a byte order mark is no part of a JSON text either.
    if (!util::is_valid_utf8(body) || body.starts_with("\xEF\xBB\xBF") ||
        json_nesting_depth(body) > MAX_JSON_DEPTH) {
        return refuse(http::status::bad_request);
    }
    // Parsed only after the depth check, so nesting beyond MAX_JSON_DEPTH never reaches the
    // parser; exactly 256 levels do. Valid JSON that is not an object, such as [] or 5, is refused
    // as well.
    auto request = util::parse_json(body);
    if (!request || !request->is_object()) {
        return refuse(http::status::bad_request);
    }
    const ChangeContext paths{context.website_dir, context.data_dir};
    try {
        // Declared outside the if so that a lock taken there is held until the handler has
        // returned; an exception releases it too. Routes with other locking run without it.
        std::unique_lock<std::mutex> hold(change_lock(), std::defer_lock);
        if (route.locking == RouteLocking::Change) {
            hold.lock();
            // Asked with the lock already held, so waiting for another change cannot make the
            // answer stale. The exception is caught below and becomes a JSON answer with status
            // 409.
            if (rescan_running()) {
                throw task_changes::TaskRenameError(
                    "scan_running",
                    "Gerade läuft eine neue Erfassung. Die Änderung wurde nicht gespeichert; "
                    "bitte nach dem Ende der Erfassung erneut versuchen.",
                    409);
            }
        }
        // If the handler throws, the body stays unset and the catch clauses decide kind and
        // status.
        outcome.body = route.handler(paths, *request);
        outcome.kind = ChangeOutcome::Kind::Json;
        outcome.status = http::status::ok;
    } catch (const task_changes::TaskRenameError& failure) {
        outcome.kind = ChangeOutcome::Kind::Json;
        outcome.status = static_cast<http::status>(failure.status());
        outcome.body = failure.as_payload();
    } catch (const analysis::ValidationError&) {
        return refuse(http::status::bad_request);
    } catch (const FileSystemError&) {
        return refuse(http::status::bad_request);
    } catch (const std::filesystem::filesystem_error&) {
        return refuse(http::status::bad_request);
    } catch (const util::Json::type_error&) {
        return refuse(http::status::bad_request);
    } catch (...) {
        // Anything else is a fault of ours: the request goes unanswered and
        // the server carries on.
        outcome.kind = ChangeOutcome::Kind::Drop;
    }
    return outcome;
}

}  // namespace planwarte::server
