// The host's wording of a failed file operation: "[Errno 2] No such file or
// directory: 'name'".
#pragma once

#include <cstring>
#include <string>
#include <zelvora/core/error.hpp>

namespace zelvora::pdf {

inline core::IOError os_error(int errnum, const std::string& filename) {
    return core::IOError("[Errno " + std::to_string(errnum) + "] " + std::strerror(errnum) + ": '" +
                         filename + "'");
}

}  // namespace zelvora::pdf
