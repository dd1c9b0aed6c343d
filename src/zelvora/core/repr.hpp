// Printable representations of text and bytes, quoted as the Python host
// quotes them, for messages that show a value ("hostname 'a.b' doesn't ...").
#pragma once

#include <string_view>

#include <zelvora/core/types.hpp>

namespace zelvora::core {

// 'text' with escapes for quotes, backslashes and non-printable characters;
// double quotes when the text holds a single quote and no double quote.
Text repr(std::string_view text);

// b'...' with \xNN escapes for bytes outside printable ASCII.
Text repr_bytes(std::string_view bytes);

}  // namespace zelvora::core
