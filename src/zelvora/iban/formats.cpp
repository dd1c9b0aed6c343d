#include <algorithm>
#include <span>
#include <stdexcept>
#include <zelvora/iban/formats.hpp>

namespace zelvora::iban {

namespace {

constexpr std::size_t country_count = std::size(country_formats);

// Reads a format at compile time; a malformed format stops the build.
constexpr IbanPattern compile(const CountryFormat& entry) {
    IbanPattern p;
    p.classes[0] = p.classes[1] = IbanPattern::alpha;
    p.classes[2] = p.classes[3] = IbanPattern::digit;
    std::size_t pos = 4;
    int group = 0;
    bool open = false;
    std::string_view f = entry.format;
    for (std::size_t i = 0; i < f.size();) {
        char c = f[i];
        if (c == '(') {
            if (open || group == 2) throw std::logic_error("bad group");
            open = true;
            (group == 0 ? p.bank_code_begin : p.account_begin) = pos;
            ++i;
            continue;
        }
        if (c == ')') {
            if (!open) throw std::logic_error("bad group");
            open = false;
            (group == 0 ? p.bank_code_end : p.account_end) = pos;
            ++group;
            ++i;
            continue;
        }
        IbanPattern::Class cls = c == 'a'   ? IbanPattern::alpha
                                 : c == 'c' ? IbanPattern::alnum
                                 : c == 'n' ? IbanPattern::digit
                                            : throw std::logic_error("bad format letter");
        if (i + 1 >= f.size() || f[i + 1] != '{') throw std::logic_error("count expected");
        std::size_t count = 0;
        for (i += 2; i < f.size() && f[i] != '}'; ++i) {
            if (f[i] < '0' || f[i] > '9') throw std::logic_error("bad count");
            count = count * 10 + static_cast<std::size_t>(f[i] - '0');
        }
        if (i == f.size() || count == 0) throw std::logic_error("bad count");
        ++i;
        if (pos + count > max_iban_length) throw std::logic_error("too long");
        for (std::size_t k = 0; k < count; ++k) p.classes[pos++] = cls;
    }
    if (open || group != 2) throw std::logic_error("two groups expected");
    p.length = pos;
    return p;
}

constexpr std::array<IbanPattern, country_count> patterns = [] {
    std::array<IbanPattern, country_count> out{};
    for (std::size_t i = 0; i < country_count; ++i) {
        out[i] = compile(country_formats[i]);
        if (out[i].length != country_formats[i].length)
            throw std::logic_error("format and length disagree");
    }
    return out;
}();

// Index of each country's pattern by its two letters (-1: none).
constexpr std::array<std::int8_t, 26 * 26> pattern_index = [] {
    std::array<std::int8_t, 26 * 26> out{};
    out.fill(-1);
    for (std::size_t i = 0; i < country_count; ++i) {
        auto code = country_formats[i].country;
        auto& slot = out[static_cast<std::size_t>((code[0] - 'A') * 26 + (code[1] - 'A'))];
        if (slot != -1) throw std::logic_error("country twice");
        slot = static_cast<std::int8_t>(i);
    }
    return out;
}();

constexpr std::array<std::uint8_t, 256> char_classes = [] {
    std::array<std::uint8_t, 256> out{};
    for (int c = 'A'; c <= 'Z'; ++c) out[static_cast<std::size_t>(c)] = IbanPattern::alpha;
    for (int c = '0'; c <= '9'; ++c) out[static_cast<std::size_t>(c)] = IbanPattern::digit;
    return out;
}();

constexpr std::string_view sepa_countries[] = {
    "AT", "BE", "BG", "CH", "CY", "CZ", "DE", "DK", "EE", "ES", "FI", "AX", "FR", "GF", "GP",
    "MQ", "RE", "YT", "BL", "MF", "PM", "GB", "GI", "GR", "HR", "HU", "IE", "IS", "IT", "LI",
    "LT", "LU", "LV", "MC", "MT", "NL", "NO", "PL", "PT", "RO", "SE", "SI", "SK", "SM",
};
static_assert(std::size(sepa_countries) == 44);

// The IBAN prefixes whose IBANs also serve other country codes. JE and GG
// bank under both the French and the British IBAN.
constexpr std::string_view fr_territories[] = {"FR", "GF", "GP", "MQ", "RE", "PF", "TF", "YT",
                                               "NC", "BL", "MF", "PM", "WF", "JE", "GG"};
constexpr std::string_view gb_territories[] = {"GB", "JE", "GG"};
constexpr std::string_view fi_territories[] = {"FI", "AX"};

struct Territories {
    std::string_view prefix;
    std::span<const std::string_view> countries;
};
constexpr Territories territories[] = {
    {"FR", fr_territories},
    {"GB", gb_territories},
    {"FI", fi_territories},
};

bool contains(std::span<const std::string_view> list, std::string_view code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

}  // namespace

bool IbanPattern::matches(std::string_view iban) const {
    if (iban.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if ((char_classes[static_cast<unsigned char>(iban[i])] & classes[i]) == 0) return false;
    }
    return true;
}

const IbanPattern* iban_pattern(std::string_view country) {
    if (country.size() != 2) return nullptr;
    auto a = static_cast<unsigned>(country[0] - 'A'), b = static_cast<unsigned>(country[1] - 'A');
    if (a >= 26 || b >= 26) return nullptr;
    auto index = pattern_index[a * 26 + b];
    return index < 0 ? nullptr : &patterns[static_cast<std::size_t>(index)];
}

bool is_sepa_country(std::string_view country) { return contains(sepa_countries, country); }

bool iban_serves_country(std::string_view iban, std::string_view country) {
    for (const auto& t : territories) {
        if (iban.starts_with(t.prefix)) return contains(t.countries, country);
    }
    return iban.starts_with(country);
}

}  // namespace zelvora::iban
