#pragma once

#include <filesystem>
#include <string>

#include "planwarte/util/result.hpp"

namespace planwarte::util {

// Reads the whole file as bytes while another program may hold it open for
// writing (Z-Cron keeps its log open). On Windows the file is opened with
// read, write and delete sharing, so the writer is never locked out.
//
// Errors carry the system error code (errno or GetLastError()) and the
// German texts "Datei kann nicht gemeinsam gelesen werden: {path}" (open),
// "Dateigröße nicht lesbar: {path}" (size query, Windows only) and
// "Datei nicht lesbar: {path}" (read). Files of 4 GiB and more are not
// supported.
Result<std::string> read_shared_bytes(const std::filesystem::path& path);

// The same, reading into the storage of `buffer` (its content is dropped).
// A caller reading many large files passes the previous result back in, so
// the memory is reused instead of being requested afresh for every file.
Result<std::string> read_shared_bytes(const std::filesystem::path& path, std::string buffer);

}  // namespace planwarte::util
