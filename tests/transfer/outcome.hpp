// An upload's result as one text for the tests to compare: the phone's answer after "ok:", the
// upload's own verdict by name, or the system's text after "error:".
#pragma once

#include <string>

#include "transfer/upload.hpp"

namespace envio::testing {

inline std::string outcome(const Upload& r) {
    if (r) return "ok:" + *r;
    const UploadError& e = r.error();
    switch (e.why) {
    case UploadError::Why::format: return "format";
    case UploadError::Why::size: return "size";
    case UploadError::Why::interrupted: return "interrupted";
    case UploadError::Why::refused: return "refused " + std::to_string(e.status) + ": " + e.text;
    case UploadError::Why::noRemoteEnd: return "no remote end";
    case UploadError::Why::other: return "error:" + e.text;
    }
    return "unknown verdict";
}

}  // namespace envio::testing
