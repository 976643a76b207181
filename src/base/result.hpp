// Errors as values: every operation that can fail returns a Result<T>, a value or an Error, and
// Result<void> when there is no value. A result tests true on success. An operation whose
// failures its callers word for themselves gives its own error type instead of Error.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace envio {

// What callers branch on; the text says the rest.
enum class ErrorKind {
    closed,    // closed on this side (close from another thread, a cancelled transfer)
    timeout,   // a deadline passed
    reset,     // the peer broke the connection or ended it too early
    refused,   // the peer said no: a refused connection, a refusing answer
    protocol,  // the peer's bytes break the protocol
    local,     // this side's input cannot be used: a file, a name, an argument
    system,    // the system failed a call for its own reasons
};

// The text is what the user reads, unchanged.
struct Error {
    ErrorKind kind;
    std::string text;
};

template <class T = void, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(E error) : v_(std::move(error)) {}

    explicit operator bool() const { return v_.index() == 0; }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const E& error() const { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    explicit operator bool() const { return !error_; }
    const E& error() const { return *error_; }

private:
    std::optional<E> error_;
};

}  // namespace envio
