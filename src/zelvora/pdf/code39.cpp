#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/pdf/code39.hpp>

namespace zelvora::pdf {

const std::array<Code39Symbol, 44> CODE39_BARCODES = {{
    {'0', "nnnwwnwnn"}, {'1', "wnnwnnnnw"}, {'2', "nnwwnnnnw"}, {'3', "wnwwnnnnn"},
    {'4', "nnnwwnnnw"}, {'5', "wnnwwnnnn"}, {'6', "nnwwwnnnn"}, {'7', "nnnwnnwnw"},
    {'8', "wnnwnnwnn"}, {'9', "nnwwnnwnn"}, {'A', "wnnnnwnnw"}, {'B', "nnwnnwnnw"},
    {'C', "wnwnnwnnn"}, {'D', "nnnnwwnnw"}, {'E', "wnnnwwnnn"}, {'F', "nnwnwwnnn"},
    {'G', "nnnnnwwnw"}, {'H', "wnnnnwwnn"}, {'I', "nnwnnwwnn"}, {'J', "nnnnwwwnn"},
    {'K', "wnnnnnnww"}, {'L', "nnwnnnnww"}, {'M', "wnwnnnnwn"}, {'N', "nnnnwnnww"},
    {'O', "wnnnwnnwn"}, {'P', "nnwnwnnwn"}, {'Q', "nnnnnnwww"}, {'R', "wnnnnnwwn"},
    {'S', "nnwnnnwwn"}, {'T', "nnnnwnwwn"}, {'U', "wwnnnnnnw"}, {'V', "nwwnnnnnw"},
    {'W', "wwwnnnnnn"}, {'X', "nwnnwnnnw"}, {'Y', "wwnnwnnnn"}, {'Z', "nwwnwnnnn"},
    {'-', "nwnnnnwnw"}, {'.', "wwnnnnwnn"}, {' ', "nwwnnnwnn"}, {'$', "nwnwnwnnn"},
    {'/', "nwnwnnnwn"}, {'+', "nwnnnwnwn"}, {'%', "nnnwnwnwn"}, {'*', "nwnnwnwnn"},
}};

std::string_view code39_pattern(char c) {
    for (const auto& symbol : CODE39_BARCODES)
        if (symbol.character == c) return symbol.pattern;
    return {};
}

std::string code39_with_check(std::string_view text) {
    const std::string upper = core::upper(text);
    std::size_t sum = 0;
    for (char c : upper) {
        const auto value = CODE39_CHARS.find(c);
        if (value == std::string_view::npos) throw core::ValueError("substring not found");
        sum += value;
    }
    return "*" + upper + CODE39_CHARS[sum % 43] + "*";
}

}  // namespace zelvora::pdf
