#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "base/text.hpp"
#include "base/unique_any.hpp"
#include "transfer/file.hpp"

namespace envio {

namespace {

Error fileError(std::string_view op, std::string_view path, DWORD code) {
    return Error{ErrorKind::local,
                 std::string(op) + " " + std::string(path) + ": " + systemErrorText(code)};
}

}  // namespace

// INVALID_HANDLE_VALUE, which CreateFileW returns on failure.
using unique_file = unique_any<HANDLE, &::CloseHandle, std::intptr_t{-1}>;

struct File::Handle {
    unique_file h;
};

File::File(std::unique_ptr<Handle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

File::~File() = default;

Result<std::unique_ptr<File>> File::open(std::string_view path) {
    const std::wstring wide = toUtf16(path);
    auto handle = std::make_unique<Handle>();
    // Backup semantics let a folder be opened too, so that the status query, not the open, is
    // what refuses it. Other programs may go on writing or deleting the file meanwhile.
    handle->h.reset(CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle->h) return fileError("open", path, GetLastError());
    return std::unique_ptr<File>(new File(std::move(handle), std::string(path)));
}

Result<FileStatus> File::status() {
    const DWORD type = GetFileType(handle_->h.get());
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
        return fileError("stat", path_, GetLastError());
    if (type != FILE_TYPE_DISK) return FileStatus{false, 0};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle_->h.get(), &info))
        return fileError("stat", path_, GetLastError());
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const auto size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                                info.nFileSizeLow);
    return FileStatus{!folder, size};
}

ReadOutcome File::read(std::span<char> buffer) {
    if (buffer.empty()) return {};
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handle_->h.get(), buffer.data(), want, &got, nullptr))
        return {0, false, fileError("read", path_, GetLastError())};
    if (got == 0) return {0, true, std::nullopt};
    return {got, false, std::nullopt};
}

}  // namespace envio
