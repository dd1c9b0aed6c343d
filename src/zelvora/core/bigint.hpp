// Integers of any size (RSA numbers, key derivation), over OpenSSL's BIGNUM.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// OpenSSL's BIGNUM, without its headers: users of the core need none.
struct bignum_st;

namespace zelvora::core {

class BigInt {
  public:
    BigInt();                    // zero
    BigInt(std::int64_t value);  // NOLINT: implicit from machine integers on purpose
    BigInt(const BigInt& other);
    BigInt(BigInt&&) noexcept = default;
    BigInt& operator=(const BigInt& other);
    BigInt& operator=(BigInt&&) noexcept = default;
    ~BigInt() = default;

    // Unsigned big-endian magnitude.
    static BigInt from_bytes(std::string_view bytes);
    // Digits in the given base (2 to 36) in either case, with optional sign;
    // ValueError otherwise. For the host's int() tolerance see parse_int.
    static BigInt from_string(std::string_view digits, int base = 10);

    // Big-endian magnitude without leading zero bytes (empty for zero).
    std::string to_bytes() const;
    // Lower-case digits in base 2 to 36, with "-" for negative numbers.
    std::string to_string(int base = 10) const;

    bool is_negative() const;
    bool is_zero() const;
    // The value, when it fits into 64 bits.
    bool fits_int64() const;
    std::int64_t to_int64() const;

    friend bool operator==(const BigInt& a, const BigInt& b);
    friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b);

    // The BIGNUM, for code that includes <openssl/bn.h> itself.
    const bignum_st* get() const { return bn_.get(); }
    bignum_st* get() { return bn_.get(); }

  private:
    struct Free {
        void operator()(bignum_st* bn) const;
    };
    std::unique_ptr<bignum_st, Free> bn_;
};

// Reads text (UTF-8) as the host's int(text, base) does: surrounding white
// space, one sign, a 0x/0o/0b prefix matching base 16/8/2, digits of base (2 to
// 36) in either case. ValueError "invalid literal for int() with base N: '...'"
// otherwise.
BigInt parse_int(std::string_view text, int base = 10);
// The same for literals whose value fits into 64 bits, without allocating;
// a larger value is a ValueError.
std::int64_t parse_int64(std::string_view text, int base = 10);
// The same with none for a larger value, in time linear in its digits.
std::optional<std::int64_t> parse_int64_if_fits(std::string_view text, int base = 10);

}  // namespace zelvora::core
