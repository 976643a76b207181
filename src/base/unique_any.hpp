// One owner for every kind of handle: a move-only value released once by `Close` unless it is
// `Invalid`. Each kind is one line where its platform header is included, for example
//     using unique_fd = unique_any<int, &::close, -1>;            (base/unique_fd.hpp)
//     using unique_socket = unique_any<SOCKET, &::closesocket, INVALID_SOCKET>;
#pragma once

#include <utility>

namespace envio {

template <class T, auto Close, auto Invalid = T{}>
class unique_any {
public:
    // `Invalid` may be an integer standing for a pointer value (INVALID_HANDLE_VALUE is -1).
    static T invalid() { return (T)(Invalid); }

    unique_any() : value_(invalid()) {}
    explicit unique_any(T value) : value_(value) {}
    ~unique_any() { reset(); }
    unique_any(unique_any&& other) noexcept : value_(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;

    T get() const { return value_; }
    explicit operator bool() const { return value_ != invalid(); }

    // Releases what is held and takes `value`.
    void reset(T value = invalid()) {
        const T old = std::exchange(value_, value);
        if (old != invalid()) Close(old);
    }
    // Gives up ownership without releasing.
    [[nodiscard]] T release() { return std::exchange(value_, invalid()); }

private:
    T value_;
};

}  // namespace envio
