#include "planwarte/platform/registry.hpp"

namespace planwarte::platform {

// Systems other than Windows have no registry, so no key can be opened and
// callers fall back to their "key missing" behaviour.
util::Result<std::vector<RegistryValue>> read_registry_values(RegistryRoot /*root*/,
                                                              const std::string& /*key_path*/,
                                                              RegistryView /*view*/) {
    return util::Error{"Auf diesem System gibt es keine Registry.", 0};
}

}  // namespace planwarte::platform
