// The byte-reader contract shared by the file, the progress wrapper and the request body.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "base/result.hpp"

namespace envio {

// One read: the bytes placed in the buffer, and what came with them. Bytes may come together
// with the end of the data or with an error.
struct ReadOutcome {
    std::size_t n = 0;
    bool end = false;
    std::optional<Error> error;
};

class Reader {
public:
    virtual ~Reader() = default;
    virtual ReadOutcome read(std::span<char> buffer) = 0;
};

}  // namespace envio
