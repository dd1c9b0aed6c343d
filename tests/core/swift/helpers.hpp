// Shared by the MT940 tests.
#pragma once

#include <string>
#include <zelvora/swift/records.hpp>

namespace zelvora::swift::testing {

// The host's text form of an amount ("-12.34").
inline std::string shown(const Decimal& amount) { return amount.to_string(); }

}  // namespace zelvora::swift::testing
