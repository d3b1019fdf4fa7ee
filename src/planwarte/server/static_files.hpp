#pragma once

// Mapping request targets to the files of the website folder. Everything the
// browser asks for passes through here, so this is where a request is kept
// inside the folder: no ".." step, no backslash, no drive or absolute path,
// no symbolic link leading out.

#include <filesystem>
#include <string>
#include <string_view>

namespace planwarte::server {

// The path of a request target: everything before the first "?" or "#".
std::string_view target_path(std::string_view target);

// Decodes %XX escapes. False when an escape is malformed or the result is not
// valid UTF-8 or holds a NUL byte.
bool percent_decode(std::string_view text, std::string& decoded);

// What a GET or HEAD of a target comes to.
struct StaticLookup {
    enum class Kind {
        File,          // `file` is the regular file to send
        RedirectSlash, // a folder named without its final "/"; `location` has it
        NotFound,      // missing, refused or outside the folder: all the same to the client
    };
    Kind kind = Kind::NotFound;
    std::filesystem::path file;
    std::string location;
};

// Finds the file for a request target below `canonical_root` (which must be
// absolute with its links resolved). A folder stands for its index.html.
StaticLookup lookup_static_file(const std::filesystem::path& canonical_root,
                                std::string_view target);

// The Content-Type for a file name by its extension (any letter case);
// "application/octet-stream" for an unknown one. Text types name UTF-8,
// which is how every text the report writes is encoded.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace planwarte::server
