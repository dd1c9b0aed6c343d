// Inside the MT940 reader: the storage behind the views of one statement and
// the taking apart of field 86 into it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <zelvora/swift/records.hpp>
#include <zelvora/swift/views.hpp>

namespace zelvora::swift::reading {

// A key of up to seven octets as one number, for lookups without text compares.
constexpr std::uint64_t packed(std::string_view key) {
    std::uint64_t value = key.size();
    for (std::size_t i = 0; i < key.size(); ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(key[i])) << (8 * (i + 1));
    return value;
}

// Bytes of the UTF-8 sequence that starts at s[i] (text here is always valid).
inline std::size_t char_length(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return std::min(n, s.size() - i);
}

// The first count characters of s.
inline std::string_view first_chars(std::string_view s, std::size_t count) {
    // Codes, keys and field values are nearly always ASCII: then the first
    // count octets.
    if (s.size() >= count) {
        unsigned char high = 0;
        for (std::size_t k = 0; k < count; ++k) high |= static_cast<unsigned char>(s[k]);
        if (high < 0x80) return s.substr(0, count);
    }
    std::size_t i = 0;
    for (; i < s.size() && count > 0; --count) i += char_length(s, i);
    return s.substr(0, i);
}

// Texts made while a statement is read (joined lines, amounts as decimal
// texts). They stay where they are until clear(), which keeps the memory for
// the next statement.
class TextStore {
  public:
    std::string_view join(std::span<const std::string_view> parts);
    std::string_view join(std::string_view first, std::span<const std::string_view> rest);
    std::string_view copy(std::string_view text) { return join(text, {}); }
    // Room for a text of size octets, to be written by the caller.
    char* write(std::size_t size);
    // A text that grows piece by piece (a description, a purpose line that
    // invalid sub-fields are appended to); it stays until clear().
    std::string& growing();
    void clear() {
        block_ = used_ = 0;
        growing_used_ = 0;
    }

  private:
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size;
    };
    std::vector<Block> blocks_;
    std::size_t block_ = 0, used_ = 0;
    std::deque<std::string> growing_;
    std::size_t growing_used_ = 0;
};

// The lists of the booking details of all lines of a statement, one after
// the other; each line's views point into them once the statement is read.
struct Details {
    std::vector<std::string_view> names, purposes;
    std::vector<NumberedFieldView> numbered;
    std::vector<SepaFieldView> sepa;
    void clear() {
        names.clear();
        purposes.clear();
        numbered.clear();
        sepa.clear();
    }
};

// Where one line's lists start and end in Details.
struct DetailsRange {
    std::uint32_t names = 0, names_end = 0, purposes = 0, purposes_end = 0;
    std::uint32_t numbered = 0, numbered_end = 0, sepa = 0, sepa_end = 0;
};

// Completes a line from the lines of its field 86 (its value and continuation
// lines); nothing for a line without one.
void take_details(LineView& line, DetailsRange& range, std::span<const std::string_view> lines,
                  Details& details, TextStore& texts);

// Points the line's lists into details.
void point_details(LineView& line, const DetailsRange& range, const Details& details);

// Sets the record's booking details from the line's: those the details set.
void fill_details(MT940Transaction& t, const LineView& line);

// An amount text (decimal comma) as parse_float reads it, with its errors.
AmountView amount(std::string_view text, bool debit, TextStore& texts);

// The text key as the host's int() reads it, with its errors.
std::optional<std::int64_t> textkey_value(std::string_view text);

}  // namespace zelvora::swift::reading
