#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace planwarte::scan {

// Keeps one element per key in `items`: when a key comes again, `replace`
// (by default a move assignment) puts the later element into the earlier
// one's place. Works in place with an open-addressing table of indices, so
// millions of elements cost neither a second vector nor a heap node per key;
// `hash` and `equal` look at the elements themselves.
template <typename T, typename Hash, typename Equal, typename Replace>
void deduplicate_in_place(std::vector<T>& items, Hash hash, Equal equal, Replace replace) {
    constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();
    std::size_t capacity = 16;
    while (capacity < items.size() * 2) {
        capacity *= 2;
    }
    const std::size_t mask = capacity - 1;
    std::vector<std::uint32_t> table(capacity, EMPTY);
    std::vector<std::size_t> hashes;
    hashes.reserve(items.size());

    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::size_t h = hash(items[i]);
        std::size_t slot = h & mask;
        while (table[slot] != EMPTY) {
            const std::uint32_t other = table[slot];
            if (hashes[other] == h && equal(items[other], items[i])) {
                break;
            }
            slot = (slot + 1) & mask;
        }
        if (table[slot] == EMPTY) {
            // Elements before `kept` are settled; a new key moves down to it.
            table[slot] = static_cast<std::uint32_t>(kept);
            hashes.push_back(h);
            if (kept != i) {
                items[kept] = std::move(items[i]);
            }
            ++kept;
        } else {
            replace(items[table[slot]], std::move(items[i]));
        }
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
}

template <typename T, typename Hash, typename Equal>
void deduplicate_in_place(std::vector<T>& items, Hash hash, Equal equal) {
    deduplicate_in_place(items, hash, equal, [](T& earlier, T&& later) { earlier = std::move(later); });
}

inline std::size_t hash_combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace planwarte::scan
