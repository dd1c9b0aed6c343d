#include <zelvora/core/codec.hpp>
#include <zelvora/iban/bic.hpp>
#include <zelvora/iban/formats.hpp>
#include <zelvora/iban/iban.hpp>

#include <zelvora/core/text.hpp>

namespace zelvora::iban {

namespace {

BankData& required_bank_data() {
    auto* library = bank_data();
    if (!library) throw core::RuntimeError("kontocheck library not loaded");
    return *library;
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

}  // namespace

bool check_iban(std::string_view iban, std::string_view bic, std::string_view country, bool sepa) {
    if (iban.empty()) return false;
    // Blanks and other separators stay and fail the format.
    auto code = core::upper(iban);
    auto* library = bank_data();
    core::Text country_code = core::upper(country);
    if (!bic.empty()) {
        auto bic_code = core::upper(bic);
        if (library && code.starts_with("DE")) {
            if (!library_bic_matches(*library, code, bic_code)) return false;
        } else if (!check_bic(bic_code, country)) {
            return false;
        }
        if (country_code.empty()) country_code = core::char_slice(bic_code, 4, 2);
    }
    if (!country_code.empty()) {
        if (!iban_serves_country(code, country_code)) return false;
        if (sepa && !is_sepa_country(country_code)) return false;
    } else if (sepa) {
        throw core::ValueError("bic or country required to check for sepa");
    }
    const auto* pattern = iban_pattern(core::char_slice(code, 0, 2));
    if (!pattern || !pattern->matches(code)) return false;
    if (library) return library->check_iban(code);
    // ISO 13616: the country code and check digits moved to the end leave
    // the remainder 1.
    char rearranged[max_iban_length];
    auto tail = std::string_view(code).substr(4);
    tail.copy(rearranged, tail.size());
    code.copy(rearranged + tail.size(), 4);
    return core::mod97_check_digit({rearranged, code.size()}) == "01";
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
