// IBAN checks and parsing, and the German IBAN and bank lookups of the
// bank-data library.
#pragma once

#include <string_view>
#include <zelvora/core/types.hpp>
#include <zelvora/iban/bankdata.hpp>

namespace zelvora::iban {

// An IBAN split by its country's format; the check digits are not tested.
struct ParsedIban {
    core::Text country_code;
    core::Text check_digits;
    core::Text bank_code;
    core::Text account;

    bool operator==(const ParsedIban&) const = default;
};

// Whether iban (any case, no separators) is a valid IBAN. A non-empty bic
// must belong to it (by the bank-data library for German IBANs, else by
// check_bic) and gives the country when none is given; a non-empty country
// must be the IBAN's (or one of the territories served by the FR, GB and FI
// IBANs); with sepa, that country must take part in SEPA. An empty bic or
// country counts as none. Raises ValueError "bic or country required to check
// for sepa" when sepa is asked with neither. With the bank-data library, its
// verdict replaces the mod-97 test.
bool check_iban(std::string_view iban, std::string_view bic = {}, std::string_view country = {},
                bool sepa = false);

// Country code, check digits, bank code and account number of iban (any
// case). ValueError "invalid country code in iban" or "invalid iban".
ParsedIban parse_iban(std::string_view iban);

// The IBAN and BIC of a German bank code and account number.
CreatedIban create_iban(std::string_view bankcode, std::string_view account);

// The BIC of a German IBAN, as the library gives it.
core::Text get_bic(std::string_view iban);

// The name of a bank: a text of at most 11 characters is taken as a BIC
// (looked up unchanged in the clearing directory), a longer one as a German
// IBAN (looked up by its bank code).
core::Text get_bankname(std::string_view iban_or_bic);

}  // namespace zelvora::iban
