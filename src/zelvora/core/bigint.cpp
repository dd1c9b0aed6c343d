#include <zelvora/core/bigint.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <optional>

#include <zelvora/core/error.hpp>
#include <zelvora/core/repr.hpp>
#include <zelvora/core/text.hpp>

#include <openssl/bn.h>
#include <utf8proc.h>

namespace zelvora::core {

void BigInt::Free::operator()(bignum_st* bn) const { BN_free(bn); }

namespace {

constexpr char digit_chars[] = "0123456789abcdefghijklmnopqrstuvwxyz";

constexpr std::array<unsigned char, 256> make_digit_values() {
    std::array<unsigned char, 256> table{};
    for (auto& v : table) v = 0xFF;
    for (int i = 0; i < 36; ++i) {
        table[static_cast<unsigned char>(digit_chars[i])] = static_cast<unsigned char>(i);
        if (i >= 10)
            table[static_cast<unsigned char>(digit_chars[i] - 32)] = static_cast<unsigned char>(i);
    }
    return table;
}
constexpr auto digit_values = make_digit_values();

BIGNUM* checked(BIGNUM* bn) {
    if (!bn) throw std::bad_alloc();
    return bn;
}

void check_base(int base) {
    if (base < 2 || base > 36) throw ValueError("int() base must be >= 2 and <= 36, or 0");
}

// The largest power of base that fits into one BIGNUM word, and its exponent.
struct WordPower {
    BN_ULONG power;
    int digits;
};
WordPower word_power(int base) {
    auto b = static_cast<BN_ULONG>(base);
    WordPower wp{b, 1};
    while (wp.power <= std::numeric_limits<BN_ULONG>::max() / b) {
        wp.power *= b;
        ++wp.digits;
    }
    return wp;
}

struct Literal {
    bool negative = false;
    std::string_view digits;  // at least one, each below the base
};

// Sign and digits of a literal; with host_syntax also surrounding white
// space and the prefix of base 2, 8 or 16, as int() admits them.
std::optional<Literal> scan(std::string_view text, int base, bool host_syntax) {
    std::string_view s = host_syntax ? strip_int_space(text) : text;
    Literal lit;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        lit.negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (host_syntax && s.size() >= 2 && s[0] == '0') {
        char p = static_cast<char>(s[1] | 0x20);
        if ((base == 16 && p == 'x') || (base == 8 && p == 'o') || (base == 2 && p == 'b'))
            s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (digit_values[static_cast<unsigned char>(c)] >= base) return std::nullopt;
    lit.digits = s;
    return lit;
}

[[noreturn]] void invalid_literal(std::string_view text, int base) {
    // The host shows at most 200 characters of the representation.
    Text shown = repr(text);
    std::size_t chars = 0, cut = 0;
    while (cut < shown.size() && chars < 200) {
        ++cut;
        while (cut < shown.size() && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) ++cut;
        ++chars;
    }
    shown.resize(cut);
    throw ValueError("invalid literal for int() with base " + std::to_string(base) + ": " + shown);
}

BigInt from_literal(const Literal& lit, int base) {
    BigInt n;
    auto wp = word_power(base);
    std::string_view rest = lit.digits;
    while (!rest.empty()) {
        auto take = std::min<std::size_t>(rest.size(), static_cast<std::size_t>(wp.digits));
        BN_ULONG chunk = 0, scale = 1;
        for (std::size_t i = 0; i < take; ++i) {
            chunk = chunk * static_cast<BN_ULONG>(base) +
                    digit_values[static_cast<unsigned char>(rest[i])];
            scale *= static_cast<BN_ULONG>(base);
        }
        if (!BN_mul_word(n.get(), scale) || !BN_add_word(n.get(), chunk)) throw std::bad_alloc();
        rest.remove_prefix(take);
    }
    BN_set_negative(n.get(), lit.negative ? 1 : 0);
    return n;
}

}  // namespace

BigInt::BigInt() : bn_(checked(BN_new())) {}

BigInt::BigInt(std::int64_t value) : BigInt() {
    auto magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (!BN_set_word(bn_.get(), magnitude)) throw std::bad_alloc();
    BN_set_negative(bn_.get(), value < 0 ? 1 : 0);
}

BigInt::BigInt(const BigInt& other) : bn_(checked(BN_dup(other.get()))) {}

BigInt& BigInt::operator=(const BigInt& other) {
    if (this == &other) return *this;
    if (!bn_)
        bn_.reset(checked(BN_dup(other.get())));
    else if (!BN_copy(bn_.get(), other.get()))
        throw std::bad_alloc();
    return *this;
}

BigInt BigInt::from_bytes(std::string_view bytes) {
    BigInt n;
    if (!BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                   static_cast<int>(bytes.size()), n.get()))
        throw std::bad_alloc();
    return n;
}

BigInt BigInt::from_string(std::string_view digits, int base) {
    check_base(base);
    auto lit = scan(digits, base, false);
    if (!lit) invalid_literal(digits, base);
    return from_literal(*lit, base);
}

std::string BigInt::to_bytes() const {
    std::string out(static_cast<std::size_t>(BN_num_bytes(get())), '\0');
    BN_bn2bin(get(), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

std::string BigInt::to_string(int base) const {
    check_base(base);
    if (is_zero()) return "0";
    auto wp = word_power(base);
    BigInt rest(*this);
    BN_set_negative(rest.get(), 0);
    std::string reversed;
    while (!rest.is_zero()) {
        BN_ULONG chunk = BN_div_word(rest.get(), wp.power);
        if (chunk == static_cast<BN_ULONG>(-1)) throw std::bad_alloc();
        for (int i = 0; i < wp.digits; ++i) {
            reversed += digit_chars[chunk % static_cast<BN_ULONG>(base)];
            chunk /= static_cast<BN_ULONG>(base);
        }
    }
    while (reversed.size() > 1 && reversed.back() == '0') reversed.pop_back();
    if (is_negative()) reversed += '-';
    return {reversed.rbegin(), reversed.rend()};
}

bool BigInt::is_negative() const { return BN_is_negative(get()) != 0; }

bool BigInt::is_zero() const { return BN_is_zero(get()) != 0; }

bool BigInt::fits_int64() const {
    int bits = BN_num_bits(get());
    if (bits <= 63) return true;
    // -2**63 is the one 64-bit magnitude that fits.
    return bits == 64 && is_negative() && BN_get_word(get()) == (std::uint64_t{1} << 63) &&
           BN_num_bytes(get()) == 8;
}

std::int64_t BigInt::to_int64() const {
    if (!fits_int64()) throw ValueError("int too large to convert");
    std::uint64_t magnitude = BN_get_word(get());
    return is_negative() ? static_cast<std::int64_t>(0 - magnitude)
                         : static_cast<std::int64_t>(magnitude);
}

bool operator==(const BigInt& a, const BigInt& b) { return BN_cmp(a.get(), b.get()) == 0; }

std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) {
    return BN_cmp(a.get(), b.get()) <=> 0;
}

BigInt parse_int(std::string_view text, int base) {
    check_base(base);
    auto lit = scan(text, base, true);
    if (!lit) invalid_literal(text, base);
    return from_literal(*lit, base);
}

std::optional<std::int64_t> parse_int64_if_fits(std::string_view text, int base) {
    check_base(base);
    auto lit = scan(text, base, true);
    if (!lit) invalid_literal(text, base);
    std::uint64_t magnitude = 0;
    for (char c : lit->digits) {
        if (__builtin_mul_overflow(magnitude, static_cast<std::uint64_t>(base), &magnitude) ||
            __builtin_add_overflow(magnitude, digit_values[static_cast<unsigned char>(c)],
                                   &magnitude))
            return std::nullopt;
    }
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    if (magnitude > limit || (magnitude == limit && !lit->negative)) return std::nullopt;
    return lit->negative ? static_cast<std::int64_t>(0 - magnitude)
                         : static_cast<std::int64_t>(magnitude);
}

std::int64_t parse_int64(std::string_view text, int base) {
    auto value = parse_int64_if_fits(text, base);
    if (!value) throw ValueError("int too large to convert");
    return *value;
}

}  // namespace zelvora::core
