// BIC checks: form, country and reachability in the SEPA clearing directory.
#pragma once

#include <string_view>
#include <variant>
#include <zelvora/iban/bankdata.hpp>

namespace zelvora::iban {

// false: no directory check; true: the BIC must be listed in the clearing
// directory; a scheme: listed and reachable in that scheme.
using ClearingCheck = std::variant<bool, Scheme>;

// Whether bic (any case) is a well-formed BIC of 8 or 11 characters, of
// country when that is not empty, and passes the directory check scl. The
// directory check runs first, before the form tests, and raises RuntimeError
// "kontocheck library not loaded" without the bank-data library.
bool check_bic(std::string_view bic, std::string_view country = {}, ClearingCheck scl = false);

// Whether the upper-case bic has the form of a BIC: 4 letters (bank), 2
// letters (country), 2 letters or digits (location), optionally 3 letters or
// digits (branch).
bool matches_bic_pattern(std::string_view bic);

}  // namespace zelvora::iban
