// A reader of rendered KNE data files, written apart from the writer: it
// walks the file block by block and reports the first broken block rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::datev::testing {

struct ReadFile {
    std::string error;   // empty when every rule holds
    std::string header;  // the header data set and the version record
    std::vector<std::string> data_sets;
    std::string closing;  // the closing data set of a posting file, without "z"
};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the data set at s[0], parsed by its fields; 0 when none is.
inline std::size_t data_set_length(std::string_view s, bool core_data) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        return i > start;
    };
    auto text = [&] {
        while (i < s.size() && s[i] != '\x1C') {
            auto c = static_cast<unsigned char>(s[i]);
            if (c == 0 || (c >= 0x1C && c <= 0x1F)) return false;
            ++i;
        }
        return i++ < s.size();
    };
    if (core_data) {
        if (s.size() < 5 || s[0] != 't' || !is_digit(s[1]) || !is_digit(s[2]) || !is_digit(s[3]) ||
            s[4] != '\x1E')
            return 0;
        i = 5;
        if (!text() || i >= s.size() || s[i] != 'y') return 0;
        return i + 1;
    }
    if (s.empty() || (s[0] != '+' && s[0] != '-')) return 0;
    i = 1;
    if (!digits()) return 0;
    const std::string_view numeric = "ladehjn", textual = "\xBD\xBE\xBB\xBC\x1E\xBA\xB3";
    while (i < s.size()) {
        char tag = s[i++];
        if (tag == 'y') return i;
        if (numeric.find(tag) != std::string_view::npos) {
            if (!digits()) return 0;
        } else if (textual.find(tag) != std::string_view::npos) {
            if (!text()) return 0;
        } else {
            return 0;
        }
    }
    return 0;
}

inline ReadFile read_data_file(std::string_view file, bool core_data) {
    ReadFile r;
    auto fail = [&](std::string what, std::size_t block) {
        r.error = what + " in block " + std::to_string(block);
        return r;
    };
    if (file.empty() || file.size() % 256 != 0) return fail("size not a multiple of 256", 0);
    const std::size_t blocks = file.size() / 256;
    if (blocks < 3) return fail("fewer than three blocks", 0);
    for (std::size_t b = 0; b < blocks; ++b) {
        std::string_view block = file.substr(b * 256, 256);
        std::size_t used = block.find_last_not_of('\0') + 1;
        if (used > 250) return fail("more than 250 data bytes", b);
        std::string_view data = block.substr(0, used);
        if (b == 0) {
            std::size_t header = core_data ? 65 : 80;
            if (used != header + 13 ||
                data.substr(0, 3) !=
                    "\x1D\x18"
                    "1" ||
                data[header - 1] != 'y' || data.back() != 'y')
                return fail("malformed header", b);
            r.header = std::string(data);
            continue;
        }
        if (b + 1 == blocks) {
            if (data.empty() || data.back() != 'z') return fail("no end mark", b);
            data.remove_suffix(1);
            if (!core_data) {
                if (data.size() < 3 || (data[0] != 'x' && data[0] != 'w') || data.back() != 'y')
                    return fail("no closing data set", b);
                for (char c : data.substr(1, data.size() - 2))
                    if (!is_digit(c)) return fail("closing data set not numeric", b);
                r.closing = std::string(data);
            } else if (!data.empty()) {
                return fail("data before the end mark", b);
            }
            continue;
        }
        if (data.empty()) return fail("empty data block", b);
        while (!data.empty()) {
            std::size_t n = data_set_length(data, core_data);
            if (n == 0) return fail("data set cut or malformed", b);
            r.data_sets.emplace_back(data.substr(0, n));
            data.remove_prefix(n);
        }
    }
    return r;
}

}  // namespace zelvora::datev::testing
