// The reader of SWIFT MT940 statements and MT942 interim reports.
#pragma once

#include <string_view>
#include <vector>

#include <zelvora/core/error.hpp>
#include <zelvora/swift/records.hpp>

namespace zelvora::swift {

using core::SWIFTParserError;

// Reads every statement of the text (UTF-8) or, with is_bytes, of the octets,
// whose lines are each UTF-8 or else Latin-1. One pass over the lines; a
// statement's booking details are taken apart when the statement ends.
std::vector<MT940Statement> parse_mt940(std::string_view data, bool is_bytes);

}  // namespace zelvora::swift
