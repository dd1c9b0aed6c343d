// The DER decoders the certificate reading of "pycrypto" builds on.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include <zelvora/core/bigint.hpp>
#include <zelvora/core/types.hpp>

namespace zelvora::ebics::crypto {

// An INTEGER element as its value; any other as its complete encoding.
using DerElement = std::variant<core::BigInt, core::Bytes>;

// The elements of the SEQUENCE that data begins with. ValueError for another
// tag or a truncated element.
std::vector<DerElement> der_sequence(std::string_view data);
// The value of the INTEGER that data begins with.
core::BigInt der_integer(std::string_view data);

}  // namespace zelvora::ebics::crypto
