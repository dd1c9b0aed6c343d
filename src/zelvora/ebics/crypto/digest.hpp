// Message digests the key and certificate code needs.
#pragma once

#include <string_view>

#include <zelvora/core/types.hpp>

namespace zelvora::ebics::crypto {

core::Bytes sha256(std::string_view data);
core::Bytes sha1(std::string_view data);

}  // namespace zelvora::ebics::crypto
