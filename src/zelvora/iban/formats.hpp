// The IBAN formats of the countries the module knows, the SEPA country list
// and the territories that bank under another country's IBAN.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelvora::iban {

// One country's IBAN format. The format describes the BBAN (what follows the
// country code and the check digits) as items of a format letter and a count:
// "a" an upper-case letter, "c" a letter or digit, "n" a digit. The first
// parenthesised group is the bank code, the second the account number; items
// outside both (the CIN letter of IT and SM, the currency of SC) belong to neither.
struct CountryFormat {
    std::string_view country;
    std::string_view format;
    std::size_t length;  // of the whole IBAN
};

inline constexpr CountryFormat country_formats[] = {
    {"AD", "(n{4}n{4})(c{12})", 24},
    {"AE", "(n{3})(n{16})", 23},
    {"AL", "(n{8})(c{16})", 28},
    {"AT", "(n{5})(n{11})", 20},
    {"AZ", "(a{4})(n{20})", 28},
    {"BA", "(n{3}n{3})(n{8}n{2})", 20},
    {"BE", "(n{3})(n{7}n{2})", 16},
    {"BG", "(a{4}n{4})(n{2}c{8})", 22},
    {"BH", "(a{4})(c{14})", 22},
    {"BR", "(n{8}n{5})(n{10}a{1}c{1})", 29},
    {"BY", "(c{4})(n{4}c{16})", 28},
    {"CH", "(n{5})(c{12})", 21},
    {"CR", "(n{4})(n{14})", 22},
    {"CY", "(n{3}n{5})(c{16})", 28},
    {"CZ", "(n{4})(n{6}n{10})", 24},
    {"DE", "(n{8})(n{10})", 22},
    {"DK", "(n{4})(n{9}n{1})", 18},
    {"DO", "(a{4})(n{20})", 28},
    {"EE", "(n{2})(n{2}n{11}n{1})", 20},
    {"ES", "(n{4}n{4})(n{1}n{1}n{10})", 24},
    {"FI", "(n{6})(n{7}n{1})", 18},
    {"FO", "(n{4})(n{9}n{1})", 18},
    {"FR", "(n{5}n{5})(c{11}n{2})", 27},
    {"GB", "(a{4}n{6})(n{8})", 22},
    {"GE", "(a{2})(n{16})", 22},
    {"GI", "(a{4})(c{15})", 23},
    {"GL", "(n{4})(n{9}n{1})", 18},
    {"GR", "(n{3}n{4})(c{16})", 27},
    {"GT", "(c{4})(c{20})", 28},
    {"HR", "(n{7})(n{10})", 21},
    {"HU", "(n{3}n{4})(n{1}n{15}n{1})", 28},
    {"IE", "(a{4}n{6})(n{8})", 22},
    {"IL", "(n{3}n{3})(n{13})", 23},
    {"IQ", "(a{4}n{3})(n{12})", 23},
    {"IS", "(n{4}n{2})(n{6}n{10})", 26},
    {"IT", "a{1}(n{5}n{5})(c{12})", 27},
    {"JO", "(a{4}n{4})(c{18})", 30},
    {"KW", "(a{4})(c{22})", 30},
    {"KZ", "(n{3})(c{13})", 20},
    {"LB", "(n{4})(c{20})", 28},
    {"LC", "(a{4})(c{24})", 32},
    {"LI", "(n{5})(c{12})", 21},
    {"LT", "(n{5})(n{11})", 20},
    {"LU", "(n{3})(c{13})", 20},
    {"LV", "(a{4})(c{13})", 21},
    {"MC", "(n{5}n{5})(c{11}n{2})", 27},
    {"MD", "(c{2})(c{18})", 24},
    {"ME", "(n{3})(n{13}n{2})", 22},
    {"MK", "(n{3})(c{10}n{2})", 19},
    {"MR", "(n{5}n{5})(n{11}n{2})", 27},
    {"MT", "(a{4}n{5})(c{18})", 31},
    {"MU", "(a{4}n{2}n{2})(n{12}n{3}a{3})", 30},
    {"NL", "(a{4})(n{10})", 18},
    {"NO", "(n{4})(n{6}n{1})", 15},
    {"PK", "(a{4})(c{16})", 24},
    {"PL", "(n{8})(n{16})", 28},
    {"PS", "(a{4})(c{21})", 29},
    {"PT", "(n{4}n{4})(n{11}n{2})", 25},
    {"QA", "(a{4})(c{21})", 29},
    {"RO", "(a{4})(c{16})", 24},
    {"RS", "(n{3})(n{13}n{2})", 22},
    {"SA", "(n{2})(c{18})", 24},
    {"SC", "(a{4}n{2}n{2})(n{16})a{3}", 31},
    {"SE", "(n{3})(n{16}n{1})", 24},
    {"SI", "(n{5})(n{8}n{2})", 19},
    {"SK", "(n{4})(n{6}n{10})", 24},
    {"SM", "a{1}(n{5}n{5})(c{12})", 27},
    {"ST", "(n{4}n{4})(n{11}n{2})", 25},
    {"SV", "(a{4})(n{20})", 28},
    {"TL", "(n{3})(n{14}n{2})", 23},
    {"TN", "(n{2}n{3})(n{13}n{2})", 24},
    {"TR", "(n{5})(c{1}c{16})", 26},
    {"UA", "(n{6})(c{19})", 29},
    {"VG", "(a{4})(n{16})", 24},
    {"XK", "(n{4})(n{10}n{2})", 20},
};

inline constexpr std::size_t max_iban_length = 34;

// A format compiled into one character class per position of the IBAN (the
// country code and the check digits included) and the bounds of its groups.
struct IbanPattern {
    enum Class : std::uint8_t { none = 0, alpha = 1, digit = 2, alnum = alpha | digit };

    std::size_t length = 0;
    std::array<Class, max_iban_length> classes{};
    std::size_t bank_code_begin = 0, bank_code_end = 0;
    std::size_t account_begin = 0, account_end = 0;

    // Full match: exactly length characters, each of its position's class
    // (so a trailing line feed or blank never passes).
    bool matches(std::string_view iban) const;
};

// The compiled pattern for the IBANs of country (two upper-case letters), or
// null for a country without an IBAN format of its own.
const IbanPattern* iban_pattern(std::string_view country);

// Whether country (upper case) takes part in SEPA. Nine of these (AX, GF, GP,
// MQ, RE, YT, BL, MF, PM) bank under the French or Finnish IBAN.
bool is_sepa_country(std::string_view country);

// Whether iban may belong to country (both upper
// case): the FR, GB and FI IBANs also serve their territories and
// dependencies; any other IBAN must begin with the country's own code.
bool iban_serves_country(std::string_view iban, std::string_view country);

}  // namespace zelvora::iban
