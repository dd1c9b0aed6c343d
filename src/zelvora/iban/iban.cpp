#include <zelvora/core/codec.hpp>
#include <zelvora/iban/bic.hpp>
#include <zelvora/iban/formats.hpp>
#include <zelvora/iban/iban.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <zelvora/core/text.hpp>

namespace zelvora::iban {

namespace {

BankData& required_bank_data() {
    auto* library = bank_data();
    if (!library) throw core::RuntimeError("kontocheck library not loaded");
    return *library;
}

// What each character of an IBAN is, in either case: its class in a
// pattern, and in the digit string of the check its value and length (a
// digit stands for itself, a letter for its two digits 10 to 35).
struct IbanChars {
    std::array<std::uint8_t, 256> kind{}, value{}, digits{};
    std::array<std::uint8_t, 2 * max_iban_length> power{};  // 10^k mod 97
};
constexpr IbanChars iban_chars = [] {
    IbanChars t;
    auto set = [&t](int c, IbanPattern::Class kind, int value, int digits) {
        auto i = static_cast<std::size_t>(c);
        t.kind[i] = kind, t.value[i] = static_cast<std::uint8_t>(value);
        t.digits[i] = static_cast<std::uint8_t>(digits);
    };
    for (int c = '0'; c <= '9'; ++c) set(c, IbanPattern::digit, c - '0', 1);
    for (int c = 'A'; c <= 'Z'; ++c) set(c, IbanPattern::alpha, c - 'A' + 10, 2);
    for (int c = 'a'; c <= 'z'; ++c) set(c, IbanPattern::alpha, c - 'a' + 10, 2);
    unsigned p = 1;
    for (auto& power : t.power) power = static_cast<std::uint8_t>(p), p = p * 10 % 97;
    return t;
}();

// Whether iban (ASCII of any case, as if upper-cased) has pattern's form and
// the ISO 7064 mod 97-10 remainder 1 with the country code and check digits
// moved to the end. One pass: the remainder is the sum of each character's
// value times the power of ten of its place, so no multiplication waits for
// another.
bool matches_with_check_digits(std::string_view iban, const IbanPattern& pattern) {
    if (iban.size() != pattern.length) return false;
    std::uint32_t sum = 0;
    std::size_t place = 0;
    bool wrong = false;
    auto add = [&](std::size_t i) {
        auto c = static_cast<unsigned char>(iban[i]);
        wrong |= (iban_chars.kind[c] & pattern.classes[i]) == 0;
        sum += std::uint32_t{iban_chars.value[c]} * iban_chars.power[place];
        place += iban_chars.digits[c];
    };
    for (std::size_t i = 4; i-- > 0;) add(i);
    for (std::size_t i = iban.size(); i-- > 4;) add(i);
    return !wrong && sum % 97 == 1;
}

// The form and check digits of ASCII text of any case, as if upper-cased
// first, without a copy; nothing for text with other characters, whose full
// upper-casing may still give an IBAN ("ı" gives "I").
std::optional<bool> check_iban_form(std::string_view iban) {
    if (iban.size() >= 2) {
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        const char country[2] = {upper(iban[0]), upper(iban[1])};
        const auto* pattern = iban_pattern({country, 2});
        // Only ASCII passes.
        if (pattern && matches_with_check_digits(iban, *pattern)) return true;
    }
    for (char c : iban)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    return false;
}

core::Text german_iban(std::string_view iban) {
    auto code = core::upper(iban);
    if (!code.starts_with("DE")) throw core::ValueError("german iban required");
    return code;
}

// The library's BIC of a German IBAN against the given one, which may leave
// out the branch code "XXX" of a bank's primary office. An IBAN whose bank
// the library knows no BIC for fails.
bool library_bic_matches(BankData& library, std::string_view iban, std::string_view bic) {
    core::Text padded(bic);
    if (auto n = core::char_count(bic); n < 11) padded.append(11 - n, 'X');
    return library.known_bic(iban) == padded;
}

// Every other question, on the upper-cased values. Kept apart so that the
// common question does not pay for its frame.
[[gnu::noinline]] bool check_iban_fully(BankData* library, std::string_view iban,
                                        std::string_view bic, std::string_view country, bool sepa) {
    // Blanks and other separators stay and fail the format.
    const core::UpperCode code(iban);
    const core::UpperCode given_country(country);
    std::string_view country_code = given_country;
    const core::UpperCode bic_code(bic);
    if (!bic.empty()) {
        if (library && code.view().starts_with("DE")) {
            if (!library_bic_matches(*library, code, bic_code)) return false;
        } else if (!check_bic(bic_code, country)) {
            return false;
        }
        // A BIC that passed is ASCII: its country is characters 5 and 6.
        if (country_code.empty()) country_code = bic_code.view().substr(4, 2);
    }
    if (!country_code.empty()) {
        if (!iban_serves_country(code, country_code)) return false;
        if (sepa && !is_sepa_country(country_code)) return false;
    } else if (sepa) {
        throw core::ValueError("bic or country required to check for sepa");
    }
    // Two bytes that are no ASCII letters have no pattern, whatever character they start.
    const auto* pattern = iban_pattern(code.view().substr(0, 2));
    if (!pattern || !pattern->matches(code)) return false;
    if (library) return library->check_iban(code);
    return matches_with_check_digits(code, *pattern);
}

}  // namespace

bool check_iban(std::string_view iban, std::string_view bic, std::string_view country, bool sepa) {
    if (iban.empty()) return false;
    auto* library = bank_data();
    // The common question, answered on the text as given.
    if (!library && bic.empty() && country.empty() && !sepa)
        if (auto verdict = check_iban_form(iban)) return *verdict;
    return check_iban_fully(library, iban, bic, country, sepa);
}

ParsedIban parse_iban(std::string_view iban) {
    auto code = core::upper(iban);
    const auto* pattern = iban_pattern(core::char_slice(code, 0, 2));
    if (!pattern) throw core::ValueError("invalid country code in iban");
    if (!pattern->matches(code)) throw core::ValueError("invalid iban");
    auto part = [&](std::size_t begin, std::size_t end) { return code.substr(begin, end - begin); };
    return {part(0, 2), part(2, 4), part(pattern->bank_code_begin, pattern->bank_code_end),
            part(pattern->account_begin, pattern->account_end)};
}

CreatedIban create_iban(std::string_view bankcode, std::string_view account) {
    return required_bank_data().create_iban(bankcode, account);
}

core::Text get_bic(std::string_view iban) {
    auto& library = required_bank_data();
    return library.get_bic(german_iban(iban));
}

core::Text get_bankname(std::string_view iban_or_bic) {
    auto& library = required_bank_data();
    if (core::char_count(iban_or_bic) <= 11) return library.scl_get_bankname(iban_or_bic);
    return library.get_name(parse_iban(german_iban(iban_or_bic)).bank_code);
}

}  // namespace zelvora::iban
