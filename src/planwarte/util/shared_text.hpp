#pragma once

// An immutable text that copies share instead of duplicating.
//
// A machine's past runs repeat the same few texts (task, source, result,
// details) hundreds of thousands of times; as std::string each run carried
// its own copies, most of them on the heap. A SharedText is one pointer:
// copying it counts a reference, and texts that readers hand out again (see
// TextPool) are stored once.

#include <atomic>
#include <compare>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json_fwd.hpp>

namespace planwarte::util {

class SharedText {
public:
    SharedText() noexcept = default;
    SharedText(std::string_view text) : block_(text.empty() ? nullptr : new Block(text)) {}
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
    SharedText(const char* text) : SharedText(std::string_view(text)) {}

    SharedText(const SharedText& other) noexcept : block_(other.block_) { retain(); }
    SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    SharedText& operator=(const SharedText& other) noexcept {
        SharedText copy(other);
        swap(copy);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        SharedText moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~SharedText() { release(); }

    void swap(SharedText& other) noexcept { std::swap(block_, other.block_); }

    const std::string& str() const noexcept { return block_ ? block_->text : empty_text(); }
    operator const std::string&() const noexcept { return str(); }
    operator std::string_view() const noexcept { return str(); }
    std::string_view view() const noexcept { return str(); }

    bool empty() const noexcept { return block_ == nullptr; }
    std::size_t size() const noexcept { return str().size(); }
    const char* data() const noexcept { return str().data(); }
    const char* c_str() const noexcept { return str().c_str(); }
    std::string::const_iterator begin() const noexcept { return str().begin(); }
    std::string::const_iterator end() const noexcept { return str().end(); }
    char operator[](std::size_t i) const noexcept { return str()[i]; }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.block_ == b.block_ || a.view() == b.view();
    }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const SharedText& a, const char* b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }
    friend std::strong_ordering operator<=>(const SharedText& a, const std::string& b) noexcept {
        return a.view() <=> std::string_view(b);
    }

    friend std::string operator+(const SharedText& a, std::string_view b) {
        std::string joined(a.view());
        joined += b;
        return joined;
    }
    friend std::string operator+(std::string_view a, const SharedText& b) {
        std::string joined(a);
        joined += b.view();
        return joined;
    }
    friend std::string operator+(const SharedText& a, const char* b) { return a + std::string_view(b); }
    friend std::string operator+(const char* a, const SharedText& b) { return std::string_view(a) + b; }
    friend std::string operator+(const SharedText& a, const std::string& b) {
        return a + std::string_view(b);
    }
    friend std::string operator+(const std::string& a, const SharedText& b) {
        return std::string_view(a) + b;
    }

    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
        return out << text.view();
    }

private:
    struct Block {
        explicit Block(std::string_view value) : text(value) {}
        std::atomic<std::size_t> references{1};
        std::string text;
    };

    static const std::string& empty_text() noexcept {
        static const std::string empty;
        return empty;
    }
    void retain() noexcept {
        if (block_) block_->references.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (block_ && block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete block_;
        }
        block_ = nullptr;
    }

    Block* block_ = nullptr;
};

void to_json(nlohmann::ordered_json& json, const SharedText& text);
void to_json(nlohmann::json& json, const SharedText& text);

// Hands out one SharedText per distinct text, so that a reader of many
// records stores each repeated text once. Not for use from two threads.
class TextPool {
public:
    SharedText get(std::string_view text) {
        if (text.empty()) return {};
        // Runs of one task tend to follow each other.
        if (last_ == text) return last_;
        const auto found = texts_.find(text);
        last_ = found != texts_.end() ? *found : *texts_.emplace(text).first;
        return last_;
    }

private:
    SharedText last_;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
        std::size_t operator()(const SharedText& text) const noexcept { return (*this)(text.view()); }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(const SharedText& a, const SharedText& b) const noexcept { return a == b; }
        bool operator()(const SharedText& a, std::string_view b) const noexcept { return a == b; }
        bool operator()(std::string_view a, const SharedText& b) const noexcept { return b == a; }
    };
    std::unordered_set<SharedText, Hash, Equal> texts_;
};

}  // namespace planwarte::util

template <>
struct std::hash<planwarte::util::SharedText> {
    std::size_t operator()(const planwarte::util::SharedText& text) const noexcept {
        return std::hash<std::string_view>{}(text.view());
    }
};
