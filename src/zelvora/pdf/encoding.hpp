// Text encodings of the PDF writer: UTF-8 input, WinAnsi (cp1252) for the
// core fonts, PDF literal strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvora::pdf {

// The cp1252 byte of a code point, or -1 when cp1252 has none.
int winansi_code(char32_t cp);

// UTF-8 text as WinAnsi bytes for the core fonts. A character that WinAnsi
// lacks, and a byte that is not valid UTF-8, becomes "?".
std::string to_winansi(std::string_view utf8);

// The body of a PDF literal string: backslash, parentheses and carriage
// return escaped.
std::string escape_pdf_string(std::string_view bytes);

// The bytes of a text string of the document information: Latin-1 when every
// character is in Latin-1 (as the title reader expects), UTF-16BE with a byte
// order mark otherwise and for a text that begins with "þÿ".
std::string info_text_bytes(std::string_view utf8);

// "(...)": a document information text as a PDF literal string.
std::string text_string(std::string_view utf8);

}  // namespace zelvora::pdf
