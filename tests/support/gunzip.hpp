#pragma once

// Unpacking of gzip data for the tests of compressed answers.

#include <optional>
#include <string>

namespace planwarte::test_support {

// The content of one whole gzip stream; nothing when the data is not a
// complete, valid stream or has bytes after its end.
std::optional<std::string> gunzip(const std::string& packed);

}  // namespace planwarte::test_support
