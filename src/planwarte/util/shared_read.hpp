#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "planwarte/util/result.hpp"

namespace planwarte::util {

// Reads the whole file as bytes while another program may hold it open for
// writing (Z-Cron keeps its log open). On Windows the file is opened with
// read, write and delete sharing, so the writer is never locked out.
//
// Errors carry the system error code (errno or GetLastError()) and the
// German texts "Datei kann nicht gemeinsam gelesen werden: {path}" (open)
// and "Datei nicht lesbar: {path}" (read). Bytes the writer adds while the
// file is read are read too.
Result<std::string> read_shared_bytes(const std::filesystem::path& path);

// The same, reading into the storage of `buffer` (its content is dropped).
// A caller reading many large files passes the previous result back in, so
// the memory is reused instead of being requested afresh for every file.
Result<std::string> read_shared_bytes(const std::filesystem::path& path, std::string buffer);

// A file opened as read_shared_bytes opens it, read piece by piece: a reader
// of large files passes them through one small buffer that stays in the
// processor's cache, instead of asking for fresh memory as large as a file.
class SharedFileReader {
public:
    // Opens the file. The error is that of read_shared_bytes for the open.
    static Result<SharedFileReader> open(const std::filesystem::path& path);

    SharedFileReader(SharedFileReader&& other) noexcept
        : handle_(std::exchange(other.handle_, -1)),
          path_(std::move(other.path_)),
          size_(other.size_) {}
    SharedFileReader& operator=(SharedFileReader&& other) noexcept {
        if (this != &other) {
            close_handle(handle_);
            handle_ = std::exchange(other.handle_, -1);
            path_ = std::move(other.path_);
            size_ = other.size_;
        }
        return *this;
    }
    SharedFileReader(const SharedFileReader&) = delete;
    SharedFileReader& operator=(const SharedFileReader&) = delete;
    ~SharedFileReader() { close_handle(handle_); }

    // The file's size when it was opened, 0 when the system tells none. Only
    // a hint: the writer may grow or cut the file meanwhile.
    std::uint64_t size_hint() const { return size_; }

    // Reads up to `size` bytes into `into`, from where the previous read
    // ended: how many it read, 0 at the end of the file. The error carries
    // "Datei nicht lesbar: {path}" and the system code.
    Result<std::size_t> read(char* into, std::size_t size);

private:
    SharedFileReader(std::intptr_t handle, std::filesystem::path path, std::uint64_t size)
        : handle_(handle), path_(std::move(path)), size_(size) {}

    // Closes the system's descriptor or handle; nothing for -1.
    static void close_handle(std::intptr_t handle) noexcept;

    std::intptr_t handle_;  // the system's file descriptor or handle; -1 for none
    std::filesystem::path path_;
    std::uint64_t size_;
};

}  // namespace planwarte::util
