// The encoding named in an XML declaration, and text encoded in it.
#pragma once

#include <string_view>
#include <zelvora/core/types.hpp>

namespace zelvora::xml {

// Whether a document is given as text (UTF-8 in this library) or as bytes.
enum class Input { bytes, text };

// The name in the first declaration "<?xml ... encoding='name' ... ?>" of the
// first 1024 characters (text) or bytes: stripped and lower-cased, otherwise
// as written (no alias resolved); "utf-8" when there is none. Bytes whose
// name is not ASCII raise a UnicodeError.
core::Text get_xml_encoding(std::string_view xml, Input input = Input::bytes);

// Text encoded with a named encoding, as the host's codecs spell the names
// ("latin-1", "cp1252", "utf-16", ...). LookupError for an unknown encoding,
// UnicodeError for a character the encoding cannot represent.
core::Bytes encode_text(std::string_view text, std::string_view encoding);

}  // namespace zelvora::xml
