/*
 * Turns the target of a web request into a file on disk, a redirect or a not-found answer, and
 * picks the content type of a file. The path is cut from its query, percent-decoded as a whole and
 * only then split and checked, so an escaped ".." or separator is judged like a plain one. A
 * second check on the resolved path covers symbolic links. A refusal at either stage returns the
 * untouched default result, NotFound.
 */
#include "planwarte/server/static_files.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "planwarte/util/paths.hpp"
#include "planwarte/util/text.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::server {

namespace fs = std::filesystem;

namespace {

// Gives 0 to 15 for a hex digit and -1 for anything else, so callers test for a negative value;
// 'F' gives 'F' - 'A' + 10 = 15.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// One step of the decoded path is acceptable when it cannot leave the folder
// or name something other than a plain entry of it, on either system: no
// "..", no backslash (a separator on Windows), no colon (drive letters and
// alternate data streams on Windows).
bool is_plain_segment(std::string_view segment) {
    return segment != ".." && segment.find_first_of("\\:") == std::string_view::npos;
}

// Compares whole path parts, not text: with the root /srv/web, the path /srv/website is outside
// although it begins with the same characters. The root itself counts as inside. Both paths must
// be resolved beforehand, because parts are compared by name only.
bool is_inside(const fs::path& root, const fs::path& candidate) {
    auto root_part = root.begin();
    auto candidate_part = candidate.begin();
    for (; root_part != root.end(); ++root_part, ++candidate_part) {
        if (candidate_part == candidate.end() || *root_part != *candidate_part) {
            // A root that ends in a separator has an empty last part.
            return root_part->empty() && std::next(root_part) == root.end();
        }
    }
    return true;
}

}  // namespace

std::string_view target_path(std::string_view target) {
    return target.substr(0, target.find_first_of("?#"));
}

// `text` must not view into `decoded`, which is cleared first. After a false result `decoded` may
// hold a partial or invalid text.
bool percent_decode(std::string_view text, std::string& decoded) {
    decoded.clear();
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // Two characters must follow the sign: for "%4", i + 2 and the size are both 2, so it is
        // refused before a read past the end.
        if (i + 2 >= text.size()) {
            return false;
        }
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked only on the finished text, since one character can span several escapes, as in
    // "%C3%BC".
    return decoded.find('\0') == std::string::npos && util::is_valid_utf8(decoded);
}

StaticLookup lookup_static_file(const fs::path& canonical_root, std::string_view target) {
    StaticLookup lookup;
    const std::string_view raw_path = target_path(target);
    std::string decoded;
    if (raw_path.empty() || raw_path.front() != '/' || !percent_decode(raw_path, decoded)) {
        return lookup;
    }
    fs::path candidate = canonical_root;
    std::string_view rest = decoded;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // Skipped steps add nothing to the candidate, so "/a//./b" names the same entry as "/a/b",
        // and "/" names the root.
        if (segment.empty() || segment == ".") {
            continue;
        }
        if (!is_plain_segment(segment)) {
            return lookup;
        }
        candidate /= util::path_from_utf8(segment);
    }

    std::error_code error;
    // Fails for a path that does not exist, so missing files end here as well. The inside check
    // needs this result, not the candidate, because a link shows its real place only once
    // resolved.
    fs::path resolved = fs::canonical(candidate, error);
    if (error || !is_inside(canonical_root, resolved)) {
        return lookup;
    }
    const fs::file_status status = fs::status(resolved, error);
    if (error) {
        return lookup;
    }
    // The decoded text starts with "/", so back() has a character to read. An escaped final slash
    // counts too.
    const bool names_folder = decoded.back() == '/';
    if (fs::is_directory(status)) {
        if (!names_folder) {
            // Relative links inside the folder's page only work below "name/".
            lookup.kind = StaticLookup::Kind::RedirectSlash;
            // Leading slashes collapse to one: "//host/" would send the
            // browser to another server.
            lookup.location = "/" + std::string(raw_path.substr(raw_path.find_first_not_of('/'))) + "/";
            return lookup;
        }
        // The index page can itself be a link, so it is resolved and checked against the root
        // separately.
        fs::path index = fs::canonical(resolved / "index.html", error);
        if (error || !is_inside(canonical_root, index) || !fs::is_regular_file(index, error)) {
            return lookup;
        }
        resolved = std::move(index);
    } else if (!fs::is_regular_file(status) || names_folder) {
        // A regular file named with a final slash is not found, just like an entry that is neither
        // file nor folder.
        return lookup;
    }
    lookup.kind = StaticLookup::Kind::File;
    lookup.file = std::move(resolved);
    return lookup;
}

std::string_view content_type_for(const fs::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> TYPES{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".map", "application/json; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/vnd.microsoft.icon"},
        {".gif", "image/gif"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".csv", "text/csv; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".xml", "application/xml"},
        {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {".xls", "application/vnd.ms-excel"},
    }};
    const std::string extension = util::to_lower(util::path_to_utf8(file.extension()));
    const auto found = std::find_if(TYPES.begin(), TYPES.end(),
                                    [&](const auto& entry) { return entry.first == extension; });
    // Both results view string literals, so they stay valid after the call.
    return found == TYPES.end() ? std::string_view("application/octet-stream") : found->second;
}

}  // namespace planwarte::server
