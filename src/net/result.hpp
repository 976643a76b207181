// Errors as values: every operation that can fail returns a Result<T> (a value or an Error) or a
// Status (nothing or an Error). The Error's text is what the user reads, unchanged.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace envio {

struct Error {
    std::string text;
};

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    explicit operator bool() const { return v_.index() == 0; }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// Empty on success.
using Status = std::optional<Error>;

}  // namespace envio
