#include <zelvora/iban/bic.hpp>

#include <zelvora/core/text.hpp>

namespace zelvora::iban {

namespace {

bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool is_letter_or_digit(char c) { return is_letter(c) || (c >= '0' && c <= '9'); }

bool passes_directory(std::string_view bic, const ClearingCheck& scl) {
    const auto* scheme = std::get_if<Scheme>(&scl);
    if (!scheme && !std::get<bool>(scl)) return true;
    auto* library = bank_data();
    if (!library) throw core::RuntimeError("kontocheck library not loaded");
    auto routing = library->scl_get_routing(bic);
    if (!routing) return false;
    return !scheme || routing->reachable(*scheme);
}

}  // namespace

bool matches_bic_pattern(std::string_view bic) {
    if (bic.size() != 8 && bic.size() != 11) return false;
    for (std::size_t i = 0; i < 6; ++i) {
        if (!is_letter(bic[i])) return false;
    }
    for (std::size_t i = 6; i < bic.size(); ++i) {
        if (!is_letter_or_digit(bic[i])) return false;
    }
    return true;
}

bool check_bic(std::string_view bic, std::string_view country, ClearingCheck scl) {
    if (bic.empty()) return false;
    const core::UpperCode upper_code(bic);
    std::string_view code = upper_code;
    // The directory is asked before the form is tested: it decides for any text.
    if (!passes_directory(code, scl)) return false;
    if (!matches_bic_pattern(code)) return false;
    // A branch code that begins with "X" is the primary office: only "XXX".
    if (code.size() == 11 && code[8] == 'X' && code.substr(8, 3) != "XXX") return false;
    // No location code begins with "0" or "1"; a second character "0" marks a
    // test BIC, and "O" is refused as its look-alike.
    if (code[6] == '0' || code[6] == '1' || code[7] == '0' || code[7] == 'O') return false;
    if (!country.empty() && code.substr(4, 2) != core::UpperCode(country).view()) return false;
    return true;
}

}  // namespace zelvora::iban
