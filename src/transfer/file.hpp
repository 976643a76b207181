// Local files for reading, opened by UTF-8 path on every system. Errors carry the platform's own
// words and name the operation and the path: "open <path>: <reason>".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "transfer/reader.hpp"

namespace envio {

struct FileStatus {
    bool regular = false;  // not a folder, a device, a pipe
    std::int64_t size = 0;
};

class File : public Reader {
public:
    static Result<std::unique_ptr<File>> open(std::string_view path);
    ~File() override;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    Result<FileStatus> status();
    // Reads what is there, up to the buffer's size; end is set when nothing is left.
    ReadOutcome read(std::span<char> buffer) override;
#ifndef _WIN32  // Windows copies through the program: see net/send_file.hpp
    bool sends() const override { return true; }
    Result<ReadOutcome> sendTo(net::Conn& conn, std::size_t count) override;
#endif

private:
    struct Handle;
    File(std::unique_ptr<Handle> handle, std::string path);
    std::unique_ptr<Handle> handle_;
    std::string path_;
};

}  // namespace envio
