// libFuzzer's entry point for one target, chosen when the binary is built:
// PLANWARTE_FUZZ_TARGET names one of the functions of fuzz_targets.hpp.

#include "fuzz_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return planwarte::fuzz::PLANWARTE_FUZZ_TARGET(data, size);
}
