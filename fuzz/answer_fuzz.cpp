// Feeds arbitrary bytes to the answer parser, handed out in pieces of a size the input chooses.
// The first byte also chooses whether the rest is a whole answer from its status line, or the
// body of a gzip answer under one of the three framings, so the inflating path is reached often.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transfer/http_client.hpp"

namespace {

class Pieces : public envio::http::Source {
public:
    Pieces(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece) {}
    envio::Result<std::size_t> read(std::span<char> buffer) override {
        const std::size_t n = std::min({buffer.size(), piece_, text_.size() - at_});
        text_.copy(buffer.data(), n, at_);
        at_ += n;
        return n;
    }

private:
    std::string text_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t mode = data[0] & 3;
    const std::size_t piece = 1 + data[1];
    std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::string wire;
    switch (mode) {
        case 0: wire = rest; break;
        case 1: wire = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + rest; break;
        case 2:
            wire = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                   std::to_string(rest.size()) + "\r\n\r\n" + rest;
            break;
        default:
            wire = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + rest;
            break;
    }
    Pieces source(std::move(wire), piece);
    envio::http::AnswerReader reader(source);
    auto head = reader.readHead();
    if (!head) return 0;
    if (head->status < 100 || head->status > 999) std::abort();
    const std::size_t limit = 1 + (data[1] & 0x3f) * 64;
    auto body = reader.readBody(*head, limit);
    if (body && body->size() > limit) std::abort();
    return 0;
}
