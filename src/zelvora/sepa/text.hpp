// Text in the SEPA character set.
#pragma once

#include <string_view>
#include <zelvora/core/types.hpp>

namespace zelvora::sepa {

// The 73 characters a SEPA text may hold.
inline constexpr std::string_view SEPA_CHARS =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz':?,-(+.)/ ";

// Whether c is one of SEPA_CHARS.
bool is_sepa_char(char32_t c) noexcept;

// The text brought into the SEPA character set: trimmed; with no_slashes
// also without slashes at either end and without "//"; German umlauts and
// sharp s written as two letters, a line feed as ", "; decomposed (NFKD) and
// every character outside SEPA_CHARS dropped; trimmed again. Never fails and
// never shortens to a length limit. Bytes that are not UTF-8 are dropped.
core::Text encode_sepa(std::string_view text, bool no_slashes = false);

// The text itself, unless it holds a control character (C0, DEL or C1),
// which no bank reads: ValueError "text contains a control character: %r".
std::string_view checked_text(std::string_view text);

// checked_text, then the XML writer's own test: a text it refuses (U+FFFE,
// U+FFFF, bytes of no UTF-8) is a ValueError "text contains a character XML
// cannot carry: %r". For what a payment adds, which every later rendering
// must be able to write.
std::string_view carried_text(std::string_view text);

}  // namespace zelvora::sepa
