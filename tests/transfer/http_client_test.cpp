/*
 * Drives AnswerReader and the request builder from memory, without a socket. The reader pulls its
 * bytes through Source::read, so a test supplies its own source: one serves a fixed text in small
 * pieces and then ends, the other never ends and counts what was taken. readHead has to come
 * first, because readBody takes the head it returns. Answers and errors are flattened to one
 * string, so that a table row can state either outcome. The last test checks the exact text of a
 * request head and the inputs for which no request is made.
 */
#include "transfer/http_client.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "transfer/gzip.hpp"

namespace envio::http {
namespace {

// Raw wire text, handed out in pieces of at most `piece` bytes.
class TextSource : public Source {
public:
    TextSource(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece) {}
    // Once the text is used up this returns 0, a successful read of nothing, which the reader has
    // to take as the end of the stream.
    Result<std::size_t> read(std::span<char> buffer) override {
        const std::size_t n = std::min({buffer.size(), piece_, text_.size() - at_});
        text_.copy(buffer.data(), n, at_);
        at_ += n;
        return n;
    }
    std::size_t consumed() const { return at_; }

private:
    std::string text_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

// A fixed prefix, then bytes made on demand for as long as anyone reads: a server that never
// stops sending. Counts what was taken.
class EndlessSource : public Source {
public:
    EndlessSource(std::string prefix, std::function<std::string()> more)
        : pending_(std::move(prefix)), more_(std::move(more)) {}
    Result<std::size_t> read(std::span<char> buffer) override {
        // Refilling before the copy means that a buffer with room never gets 0 bytes, so this
        // source never looks closed. more_ must sooner or later give a non-empty string, or the
        // loop does not end.
        while (pending_.size() - at_ == 0) {
            pending_ = more_();
            at_ = 0;
        }
        const std::size_t n = std::min(buffer.size(), pending_.size() - at_);
        pending_.copy(buffer.data(), n, at_);
        at_ += n;
        // at_ restarts with each refill, so the total needs its own counter.
        consumed_ += n;
        return n;
    }
    std::size_t consumed() const { return consumed_; }

private:
    std::string pending_;
    std::size_t at_ = 0;
    std::function<std::string()> more_;
    std::size_t consumed_ = 0;
};

using testing::gzipped;

// Status and body (or the error) of one answer, as "200 body" or "error: text".
std::string parse(const std::string& wire, std::size_t piece, std::size_t limit = 4096) {
    TextSource source(wire, piece);
    AnswerReader reader(source);
    auto head = reader.readHead();
    if (!head) return "head error: " + head.error().text;
    auto body = reader.readBody(*head, limit);
    // The status stays in front of a body error, which shows that the head was read and only the
    // body failed.
    if (!body) return std::to_string(head->status) + " body error: " + body.error().text;
    return std::to_string(head->status) + " " + *body;
}

TEST(AnswerReader, WireTable) {
    const std::string text = "Livro recebido.";
    const std::string zipped = gzipped(text);
    struct Case {
        const char* why;
        std::string wire, expected;
    };
    // Chunk sizes are hexadecimal: "A " announces the ten bytes 0123456789, and the blank after it
    // is ignored. The size ffffffffffffffff fits in 64 bits and is refused all the same. Bytes
    // beyond the announced length stay out of the body, so a length of 3 turns abcdef into abc.
    // The gzip row that is cut short keeps 12 bytes, a 10-byte header and 2 bytes of compressed
    // data, so it fails inside the data.
    const std::vector<Case> cases = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "200 hello"},
        {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello", "200 hello"},
        {"no reason phrase", "HTTP/1.1 404\r\nContent-Length: 1\r\n\r\nx", "404 x"},
        {"empty reason phrase", "HTTP/1.1 404 \r\nContent-Length: 1\r\n\r\nx", "404 x"},
        {"names without regard to case", "HTTP/1.1 200 OK\r\ncontent-length:  3 \r\n\r\nabcdef", "200 abc"},
        {"repeated equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", "200 abc"},
        {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", "204 "},
        {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\nhello", "304 "},
        {"until close", "HTTP/1.1 200 OK\r\n\r\nall of it", "200 all of it"},
        {"chunked beats length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 "3\r\nabc\r\n0\r\n\r\n", "200 abc"},
        {"chunk extensions and trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                          "3;name=value\r\nabc\r\nA \r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
         "200 abc0123456789"},
        {"chunks with LF only", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\nab\n0\n\n", "200 ab"},
        {"folded header", "HTTP/1.1 200 OK\r\nX-A: one\r\n two\r\nContent-Length: 2\r\n\r\nok", "200 ok"},
        {"interim answers", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                            "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", "201 ok"},
        {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + zipped, "200 " + text},
        {"gzip, two members", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + zipped + zipped,
         "200 " + text + text},
        {"gzip, empty body", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 0\r\n\r\n", "200 "},
        {"identity encoding", "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\n\r\nplain", "200 plain"},
        {"limit", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", "200 0123"},

        {"empty", "", "head error: unexpected EOF"},
        {"not HTTP", "ICY 200 OK\r\n\r\n", "head error: malformed HTTP status line: ICY 200 OK"},
        {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", "head error: malformed HTTP status line: HTTP/2 200"},
        {"two-digit status", "HTTP/1.1 99 Low\r\n\r\n", "head error: malformed HTTP status line: HTTP/1.1 99 Low"},
        {"letters in status", "HTTP/1.1 2x0 OK\r\n\r\n", "head error: malformed HTTP status line: HTTP/1.1 2x0 OK"},
        {"header without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", "head error: malformed header line: broken"},
        {"space in a name", "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", "head error: malformed header line: Bad Name: x"},
        {"fold before any header", "HTTP/1.1 200 OK\r\n x\r\n\r\n", "head error: malformed header line"},
        {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
         "head error: conflicting Content-Length values"},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "head error: bad Content-Length -1"},
        {"length beyond 63 bits", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n",
         "head error: bad Content-Length 9223372036854775808"},
        {"unknown transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
         "head error: unsupported transfer encoding: gzip, chunked"},
        {"head cut short", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", "head error: unexpected EOF"},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\nabc", "200 body error: unexpected EOF"},
        {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc",
         "200 body error: unexpected EOF"},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "200 body error: malformed chunk size: zz"},
        {"chunk size of 2^64", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
         "200 body error: malformed chunk size: 10000000000000000"},
        {"chunk size of 2^64 - 1", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nab",
         "200 body error: malformed chunk size: ffffffffffffffff"},
        {"chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n",
         "200 body error: malformed chunked encoding"},
        {"not gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\nplain text",
         "200 body error: gzip: incorrect header check"},
        {"gzip cut short", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + zipped.substr(0, 12),
         "200 body error: gzip: unexpected EOF"},
    };
    for (const auto& c : cases) {
        // Going over the limit is no error: ten bytes with a limit of 4 give 0123. The row is
        // found by its label, so renaming it would bring back 4096 and fail the row.
        const std::size_t limit = std::string_view(c.why) == "limit" ? 4 : 4096;
        // Pieces of 1 byte split each token and each CR LF pair across reads, while 1 MiB leaves
        // the cut to the reader's own buffer. The result must not depend on where the cuts fall.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20})
            EXPECT_EQ(parse(c.wire, piece, limit), c.expected) << c.why << ", pieces of " << piece;
    }
}

// field() ignores case and gives the first of several equal names, while the list keeps them all:
// Location, two cookies and Content-Length make 4.
TEST(AnswerReader, FieldsAndFraming) {
    TextSource source("HTTP/1.1 302 Found\r\nLocation: /x\r\nSet-Cookie: a\r\nset-cookie: b\r\n"
                      "Content-Length: 0\r\n\r\n", 1 << 20);
    AnswerReader reader(source);
    auto head = reader.readHead();
    ASSERT_TRUE(head) << head.error().text;
    EXPECT_EQ(head->status, 302);
    EXPECT_EQ(head->field("location"), "/x");
    EXPECT_EQ(head->field("SET-COOKIE"), "a");
    EXPECT_EQ(head->fields.size(), 4u);
    EXPECT_EQ(head->framing, Framing::length);
    EXPECT_FALSE(head->field("Content-Encoding"));
}

// Whatever a hostile server sends, the reader stops with a bounded error or result, having read
// a bounded number of bytes.
TEST(AnswerReader, HostileServers) {
    // Deflate-compressed zeros, made as they are read: a gzip answer of 1 GiB inflated.
    auto bomb = [] {
        // A std::function must be copyable, but a z_stream must not be copied while zlib's state
        // points back to it. Copies of the generator therefore share one stream and one counter,
        // and the deleter frees zlib's state before the struct.
        std::shared_ptr<z_stream> z(new z_stream{}, [](z_stream* s) {
            deflateEnd(s);
            delete s;
        });
        deflateInit2(z.get(), 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        auto left = std::make_shared<std::size_t>(std::size_t{1} << 30);
        return [z, left]() {
            static const std::string zeros(1 << 20, '\0');
            std::string out(1 << 16, '\0');
            z->next_out = reinterpret_cast<Bytef*>(out.data());
            z->avail_out = static_cast<uInt>(out.size());
            // deflate may take input and hold it back without writing anything, so feeding goes on
            // until at least one byte is out. A pass feeds up to 1 MiB of zeros, so 1 GiB lasts
            // for 1024 passes.
            while (z->avail_out == out.size()) {
                const std::size_t n = std::min(*left, zeros.size());
                *left -= n;
                z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
                z->avail_in = static_cast<uInt>(n);
                deflate(z.get(), *left == 0 ? Z_FINISH : Z_NO_FLUSH);
            }
            out.resize(out.size() - z->avail_out);
            return out;
        };
    };
    struct Case {
        const char* why;
        std::string prefix;
        std::function<std::string()> more;
        std::string expected;
        // Upper bound for the bytes taken from the source. Where it builds on one of the client's
        // constants, it leaves 64 KiB for what is read ahead.
        std::size_t maxConsumed;
    };
    // The five-byte string is a stored deflate block of length 0. It inflates to nothing, so the
    // body limit is never reached and the limit on compressed input has to stop the reader. These
    // strings contain NUL bytes, hence the explicit lengths 10 and 5. An interim answer here has
    // 25 bytes, so a bound of 4096 makes the reader give up within 163 of them. The bomb and the
    // endless body are no errors: they yield their first 4096 bytes.
    const std::vector<Case> cases = {
        {"gzip bomb", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n", bomb(),
         "200 " + std::string(4096, '\0'), 1 << 17},
        {"10 MB of headers and more", "HTTP/1.1 200 OK\r\n", [] { return std::string("X-Filler: yyyyyyyy\r\n"); },
         "head error: answer head too large", kMaxHead + 64 * 1024},
        {"status line without end", "HTTP/1.1 200 ", [] { return std::string(4096, 'A'); },
         "head error: answer head too large", kMaxHead + 64 * 1024},
        {"endless interim answers", "", [] { return std::string("HTTP/1.1 100 Continue\r\n\r\n"); },
         "head error: too many interim answers", 4096},
        {"endless chunk line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1",
         [] { return std::string(4096, '0'); }, "200 body error: chunk line too long", kMaxChunkLine + 64 * 1024},
        {"endless empty deflate blocks", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" +
                                             std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10),
         [] { return std::string("\0\0\0\xff\xff", 5); }, "200 body error: gzip: answer too large",
         kMaxCompressed + 64 * 1024},
        {"endless body", "HTTP/1.1 200 OK\r\n\r\n", [] { return std::string(1 << 16, 'b'); },
         "200 " + std::string(4096, 'b'), 1 << 17},
    };
    for (const auto& c : cases) {
        EndlessSource source(c.prefix, c.more);
        AnswerReader reader(source);
        std::string got;
        auto head = reader.readHead();
        if (!head) {
            got = "head error: " + head.error().text;
        } else {
            auto body = reader.readBody(*head, 4096);
            got = std::to_string(head->status) + (body ? " " + *body : " body error: " + body.error().text);
        }
        EXPECT_EQ(got, c.expected) << c.why;
        // The right text alone does not prove the bound: a reader could take far more before
        // giving up and still report the same error.
        EXPECT_LE(source.consumed(), c.maxConsumed) << c.why;
    }
}

TEST(Request, BuildAndRefuse) {
    struct Nothing : Reader {
        ReadOutcome read(std::span<char>) override { return {0, true, std::nullopt}; }
    } body;
    auto r = newRequest("http://10.0.0.7:8080/abc/upload", 12, body, {{"X-A", "1"}});
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->host, "10.0.0.7");
    EXPECT_EQ(r->port, 8080);
    // The whole head is compared, so the order of the fields counts too: the caller's X-A stands
    // between Content-Length and Accept-Encoding. Content-Length is the 12 given to newRequest.
    EXPECT_EQ(requestHead(*r), "POST /abc/upload HTTP/1.1\r\nHost: 10.0.0.7:8080\r\n"
                               "User-Agent: KelvaroEnvio/1.0\r\nContent-Length: 12\r\nX-A: 1\r\n"
                               "Accept-Encoding: gzip\r\nConnection: close\r\n\r\n");
    // Each row has one defect: another scheme, a missing port (no default is assumed), port 0, a
    // port one above the 16-bit range, an empty host, a blank in the path, a line break in a
    // header value, a blank in a header name. Sent as it is, the line break would end the X-A line
    // and start a header of its own.
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> bad = {
        {"https://10.0.0.7:8080/x", {}},
        {"http://10.0.0.7/x", {}},
        {"http://10.0.0.7:0/x", {}},
        {"http://10.0.0.7:65536/x", {}},
        {"http://:80/x", {}},
        {"http://10.0.0.7:80/a b", {}},
        {"http://10.0.0.7:80/x", {{"X-A", "line\r\nInjected: 1"}}},
        {"http://10.0.0.7:80/x", {{"Bad Name", "v"}}},
    };
    for (const auto& [url, headers] : bad) EXPECT_FALSE(newRequest(url, 1, body, headers)) << url;
}

}  // namespace
}  // namespace envio::http
