#pragma once

// Skipping the plain stretches of a text eight bytes at a time. The text
// writers (JSON strings, XML character data, CSV fields, Windows-1252 cells)
// look at every byte of hundreds of megabytes of mostly plain ASCII; testing
// a whole 64-bit word for the few bytes that need attention leaves the
// byte-by-byte work to the places where something happens.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace planwarte::util {

namespace plain_bytes_detail {

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// Nonzero when some byte of `word` is below `limit` (limit at most 128).
constexpr std::uint64_t any_below(std::uint64_t word, unsigned char limit) {
    return (word - ONES * limit) & ~word & HIGHS;
}

// Nonzero when some byte of `word` equals `byte`.
constexpr std::uint64_t any_equal(std::uint64_t word, unsigned char byte) {
    const std::uint64_t x = word ^ (ONES * byte);
    return (x - ONES) & ~x & HIGHS;
}

}  // namespace plain_bytes_detail

// The first position from `pos` on that starts an eight-byte word holding
// a byte that may need attention: a control character (below 0x20), one of
// `Specials`, or, with `HIGH_BYTES`, a byte from 0x80 on. Every byte before
// the answer is plain; the byte at the answer need not be special (the
// caller looks at it as before), and fewer than eight bytes at the end are
// never skipped.
template <bool HIGH_BYTES, char... Specials>
inline std::size_t skip_plain_words(std::string_view text, std::size_t pos) {
    using namespace plain_bytes_detail;
    while (pos + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + pos, sizeof word);
        std::uint64_t attention = any_below(word, 0x20);
        if constexpr (HIGH_BYTES) {
            attention |= word & HIGHS;
        }
        ((attention |= any_equal(word, static_cast<unsigned char>(Specials))), ...);
        if (attention != 0) {
            break;
        }
        pos += 8;
    }
    return pos;
}

}  // namespace planwarte::util
