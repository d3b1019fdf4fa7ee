#pragma once

#include <string>
#include <utility>
#include <variant>

namespace planwarte::util {

// A failure that comes back as a value: a German text for the user and, where
// the operating system gave one, its error code (errno or GetLastError()).
struct Error {
    std::string message;
    int code = 0;
};

// Either a value or an Error. Recoverable I/O and parse problems travel this
// way; callers decide whether to show the text, retry or carry on.
template <typename T>
class Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<T>(state_); }
    const T& value() const& { return std::get<T>(state_); }
    T&& value() && { return std::get<T>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The value, or `fallback` when this holds an error.
    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

    const Error& error() const { return std::get<Error>(state_); }

private:
    std::variant<T, Error> state_;
};

}  // namespace planwarte::util
