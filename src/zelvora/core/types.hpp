// Plain aliases that say what a string holds.
#pragma once

#include <string>

namespace zelvora::core {

// Unicode text, always UTF-8 encoded.
using Text = std::string;
// Raw octets (file contents, digests, encoded documents).
using Bytes = std::string;

}  // namespace zelvora::core
