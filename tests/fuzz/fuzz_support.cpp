// What every fuzz target shares.

#include <cstdio>
#include <cstdlib>

#include "fuzz_targets.hpp"

namespace planwarte::fuzz {

void fail(const char* rule, std::string_view detail) {
    std::fprintf(stderr, "Regel verletzt: %s\n%.*s\n", rule, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

}  // namespace planwarte::fuzz
