#pragma once

// Read access to the Windows registry. Only Windows has one; elsewhere every
// key reports that it cannot be opened.

#include <functional>
#include <string>
#include <vector>

#include "planwarte/util/result.hpp"

namespace planwarte::platform {

// The registry roots the program reads.
enum class RegistryRoot { CurrentUser, LocalMachine };

// The registry view of a 64-bit Windows: the native one or the one that
// 32-bit programs see (WOW64 redirection).
enum class RegistryView { Bits64, Bits32 };

// One value of a key: its name and its data as text. String data comes
// unchanged (environment variables not expanded), numbers in decimal, lists
// of strings and binary data in a readable text form.
struct RegistryValue {
    std::string name;
    std::string data;
};

// The values of the key `key_path` (backslash-separated, UTF-8) below `root`
// in `view`, in the order the registry enumerates them. An Error when the key
// cannot be opened (missing, access denied, no registry on this system).
util::Result<std::vector<RegistryValue>> read_registry_values(RegistryRoot root,
                                                              const std::string& key_path,
                                                              RegistryView view);

// The same operation as a replaceable collaborator, so that callers can be
// tested with a table of keys instead of the real registry.
using RegistryReader = std::function<util::Result<std::vector<RegistryValue>>(
    RegistryRoot root, const std::string& key_path, RegistryView view)>;

// A reader that calls read_registry_values.
inline RegistryReader default_registry_reader() { return &read_registry_values; }

}  // namespace planwarte::platform
