// The field encodings of KNE data files. Their results are byte strings:
// code page 850 text, tags and separators as their bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <zelvora/core/types.hpp>
#include <zelvora/datev/record.hpp>

namespace zelvora::datev {

// Text (UTF-8) into code page 850: white space removed at both ends, every
// run of it inside made one blank, a character the code page lacks made "?",
// then cut to length bytes (0: not cut). NUL, the block fill, also becomes "?".
core::Bytes prepare_text(std::string_view text, std::size_t length = 0);
void append_prepared(core::Bytes& out, std::string_view text, std::size_t length = 0);

// tag, the prepared text form of value and 0x1C; empty for None.
core::Bytes text_field(std::string_view tag, const Value& value, std::size_t length = 0);
// A core-data field as one data set: "t", tag, 0x1E, the prepared text, 0x1C,
// "y"; empty for None.
core::Bytes field(std::string_view tag, const Value& value, std::size_t length = 0);
// tag and the absolute value times factor, rounded to a whole number (an exact
// half to even); empty for None. ValueError "invalid data set" when the
// product is not finite.
core::Bytes numeric_field(std::string_view tag, const Value& value, double factor = 100);
void append_numeric(core::Bytes& out, std::string_view tag, double value, double factor = 100);

// Text without the white space at both ends.
core::Text strip(std::string_view text);

// Decimal text padded with "0" on the left to n characters, then its last n.
core::Bytes zero_filled(std::string_view digits, std::size_t n);
// Text prepared and cut to n bytes, then padded with blanks to n.
core::Bytes blank_padded(std::string_view text, std::size_t n);

}  // namespace zelvora::datev
