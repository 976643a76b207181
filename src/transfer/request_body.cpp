#include "transfer/request_body.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/thread.hpp"
#include "net/socket.hpp"

namespace envio::http {

namespace {

// Pieces in which the body goes from the file to the connection, and so the most that is held
// back at its end. Measured with 1 GiB: copied through the program with the next piece read
// ahead, under Wine (batch_bench), 512 KiB gave 0.8 of the rate of 1 MiB and 2 MiB no more than
// 1 MiB for 2 MiB more memory; sent from the file natively (upload_bench), 64 KiB to 4 MiB all
// gave about twice curl's rate.
constexpr std::size_t kBodyPiece = 1024 * 1024;

Error lengthMismatch(std::int64_t declared, std::int64_t had) {
    return {ErrorKind::local, "declared body length " + std::to_string(declared) +
                                  " but the body had " + std::to_string(had)};
}

// The part of the body that goes through the program, read in pieces: each fills a buffer, or
// ends the body with the error that closes the connection. The last piece is held back until
// the file shows its end: a file that grew is cut off before the server has the whole declared
// length, which it would keep although the upload fails.
class BodyPieces {
public:
    BodyPieces(Reader& body, std::int64_t length, std::int64_t left)
        : body_(body), length_(length), left_(left) {}

    std::size_t next() const {
        return static_cast<std::size_t>(std::min<std::int64_t>(left_, kBodyPiece));
    }
    bool done() const { return left_ == 0; }

    // Fills the first next() bytes of `buffer`.
    Result<> read(char* buffer) {
        const std::size_t want = next();
        std::size_t have = 0;
        while (have < want) {
            ReadOutcome r = body_.read(std::span(buffer + have, want - have));
            have += r.n;
            if (r.error) return *r.error;
            if (r.end && have < want)
                return mismatch(length_ - left_ + static_cast<std::int64_t>(have));
        }
        left_ -= static_cast<std::int64_t>(want);
        if (left_ == 0) {
            char extra[1];
            ReadOutcome r = body_.read(extra);
            if (r.error) return *r.error;
            if (r.n > 0) return mismatch(length_ + 1);
        }
        return {};
    }

private:
    Error mismatch(std::int64_t had) const { return lengthMismatch(length_, had); }

    Reader& body_;
    std::int64_t length_;
    std::int64_t left_;
};

// Reads the next piece into one buffer on a thread of its own while the other goes to the
// connection: under Wine the two, one after the other, took about as long each. So the body
// taken from the file, and the progress, run up to one piece beyond the piece being written.
class ReadAhead {
public:
    explicit ReadAhead(BodyPieces& pieces) : pieces_(pieces) {
        for (auto& slot : slots_) slot.data.reset(new char[kBodyPiece]);
    }

    Result<> start() {
        Result<std::thread> t = startThread([this] { run(); });
        if (!t) return t.error();
        thread_ = std::move(*t);
        return {};
    }

    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    struct Piece {
        std::string_view bytes;
        bool last = false;
    };

    // The next piece read, valid until the next call, or the error that ended the body.
    Result<Piece> take() {
        std::unique_lock lock(mutex_);
        if (taken_) {
            --ready_;
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return ready_ > 0; });
        Slot& slot = slots_[next_];
        next_ ^= 1;
        taken_ = true;
        if (!slot.n) return slot.n.error();
        return Piece{std::string_view(slot.data.get(), *slot.n), slot.last};
    }

private:
    struct Slot {
        std::unique_ptr<char[]> data;
        Result<std::size_t> n = std::size_t{0};  // the bytes in `data`
        bool last = false;
    };

    void run() {
        for (int i = 0;; i ^= 1) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopped_ || ready_ < 2; });
                if (stopped_) return;
            }
            Slot& slot = slots_[i];
            const std::size_t n = pieces_.next();
            Result<> read = pieces_.read(slot.data.get());
            slot.n = read ? Result<std::size_t>(n) : Result<std::size_t>(read.error());
            slot.last = !read || pieces_.done();
            {
                std::lock_guard lock(mutex_);
                ++ready_;
            }
            changed_.notify_all();
            if (slot.last) return;
        }
    }

    BodyPieces& pieces_;
    Slot slots_[2];
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int ready_ = 0;  // pieces read and not yet given back
    int next_ = 0;
    bool taken_ = false;
    bool stopped_ = false;
};

}  // namespace

Result<std::optional<std::string>> wholeRequest(const Request& request) {
    if (request.length > static_cast<std::int64_t>(kBodyPiece)) return std::optional<std::string>();
    std::string whole = requestHead(request);
    BodyPieces pieces(*request.body, request.length, request.length);
    const std::size_t headSize = whole.size();
    whole.resize(headSize + pieces.next());
    if (auto read = pieces.read(whole.data() + headSize); !read) return read.error();
    return std::optional<std::string>(std::move(whole));
}

Result<> writeRequest(net::Conn& conn, const Request& request) {
    Reader& body = *request.body;
    std::int64_t left = request.length;
    const auto fail = [&](Error error) {
        conn.close();
        return error;
    };
    const std::string head = requestHead(request);
    if (!conn.writeAll(head)) return {};
    // All but the last piece straight from the file, where the system can.
    while (body.sends() && left > static_cast<std::int64_t>(kBodyPiece)) {
        auto sent = body.sendTo(conn, kBodyPiece);
        if (!sent) return {};
        left -= static_cast<std::int64_t>(sent->n);
        if (sent->error) return fail(*sent->error);
        if (sent->end) return fail(lengthMismatch(request.length, request.length - left));
    }
    BodyPieces pieces(body, request.length, left);
    if (left <= static_cast<std::int64_t>(kBodyPiece)) {  // nothing to read ahead
        const std::size_t n = pieces.next();
        std::unique_ptr<char[]> buffer(new char[n]);
        if (auto read = pieces.read(buffer.get()); !read) return fail(read.error());
        (void)conn.writeAll(std::string_view(buffer.get(), n));
        return {};
    }
    ReadAhead ahead(pieces);
    if (auto started = ahead.start(); !started) return fail(started.error());
    for (;;) {
        Result<ReadAhead::Piece> piece = ahead.take();
        if (!piece) return fail(piece.error());
        if (!conn.writeAll(piece->bytes) || piece->last) return {};
    }
}

}  // namespace envio::http
