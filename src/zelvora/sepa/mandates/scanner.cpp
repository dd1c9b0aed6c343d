#include <zelvora/core/error.hpp>
#include <zelvora/pdf/code39.hpp>
#include <zelvora/sepa/mandates/scanner.hpp>

#include <algorithm>
#include <array>
#include <numeric>
#include <string_view>
#include <vector>

namespace zelvora::sepa::mandates {
namespace {

constexpr std::string_view START = "nwnnwnwnn";
constexpr std::array<int, 10> OFFSETS = {0, 5, 3, 8, 1, 6, 2, 7, 4, 9};

// Patterns read as 9-bit masks (1 = wide) for a table look-up without strings.
struct SymbolTable {
    std::array<char, 512> by_mask{};
    SymbolTable() {
        for (const auto& symbol : pdf::CODE39_BARCODES) {
            unsigned mask = 0;
            for (char element : symbol.pattern) mask = (mask << 1) | (element == 'w' ? 1u : 0u);
            by_mask[mask] = symbol.character;
        }
    }
    // The character of nine elements, or 0 when they are no symbol.
    char lookup(std::string_view elements) const {
        if (elements.size() != 9) return 0;
        unsigned mask = 0;
        for (char element : elements) mask = (mask << 1) | (element == 'w' ? 1u : 0u);
        return by_mask[mask];
    }
};

const SymbolTable& symbols() {
    static const SymbolTable table;
    return table;
}

// Run lengths of one row. With suppression a lone pixel of the other colour is
// counted into the current run; the last pixel serves only as look-ahead.
void run_list(const std::uint8_t* row, std::size_t width, bool suppress, std::vector<std::size_t>& runs) {
    runs.clear();
    int previous = -1;
    for (std::size_t i = 0; i + 1 < width; ++i) {
        const int pixel = row[i];
        const int ahead = suppress ? row[i + 1] : pixel;
        if (pixel != previous && ahead != previous) {
            runs.push_back(1);
            previous = pixel;
        } else {
            ++runs.back();
        }
    }
}

// 1.2 times the mean of the runs left after dropping the two longest, then the
// 2 * crop shortest and the crop longest; nullopt for fewer than seven runs.
std::optional<double> threshold(const std::vector<std::size_t>& runs, std::vector<std::size_t>& sorted) {
    if (runs.size() < 2) return std::nullopt;
    sorted.assign(runs.begin(), runs.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t count = sorted.size() - 2;
    const std::size_t crop = static_cast<std::size_t>(static_cast<double>(count) * 0.2);
    if (crop == 0) return std::nullopt;
    const std::size_t first = 2 * crop, last = count - crop;
    const double sum = static_cast<double>(std::accumulate(sorted.begin() + first, sorted.begin() + last, std::size_t{0}));
    return sum / (static_cast<double>(last - first) / 1.2);
}

std::optional<std::string> decode(std::string_view text) {
    const auto& table = symbols();
    std::size_t position = 0;
    while (true) {
        const std::size_t start = text.find(START, position);
        if (start == std::string_view::npos) return std::nullopt;
        position = start + 1;
        std::string value;
        bool stopped = false;
        std::size_t end = start + 10;
        while (end < text.size() && text[end - 1] == 'n') {
            const char c = table.lookup(text.substr(end, 9));
            if (c == 0) break;
            if (c == '*') {
                stopped = true;
                break;
            }
            value.push_back(c);
            end += 10;
        }
        // Start followed at once by stop holds no check character: no symbol.
        if (!stopped || value.empty()) continue;
        std::size_t sum = 0;
        for (std::size_t i = 0; i + 1 < value.size(); ++i) sum += pdf::CODE39_CHARS.find(value[i]);
        if (pdf::CODE39_CHARS[sum % 43] == value.back()) {
            value.pop_back();
            return value;
        }
    }
}

}  // namespace

std::optional<ScanResult> scan_image(const BilevelImage& image) {
    const std::size_t stride = image.packed ? (image.width + 7) / 8 : image.width;
    if (image.pixels.size() < stride * image.height) throw core::ValueError("pixel buffer smaller than the image");
    const std::size_t mm = static_cast<std::size_t>(static_cast<double>(image.height) / 297.0);
    if (mm == 0) throw core::ValueError("image less than 297 pixels high");

    std::vector<std::size_t> runs, sorted;
    std::vector<std::uint8_t> unpacked(image.packed ? image.width : 0);
    std::string forward, reversed;
    for (int offset : OFFSETS) {
        const std::size_t first = offset * mm;
        if (first + 1 >= image.height) continue;
        // Rows at whole millimetres above the bottom row, going up, never row 0.
        const std::size_t step = 10 * mm;
        for (std::size_t y = image.height - 1 - first;; y -= step) {
            const std::uint8_t* row = image.pixels.data() + y * stride;
            if (image.packed) {
                // Only the rows read are unpacked.
                for (std::size_t x = 0; x < image.width; ++x) unpacked[x] = (row[x / 8] >> (7 - x % 8)) & 1;
                row = unpacked.data();
            }
            for (bool suppress : {true, false}) {
                run_list(row, image.width, suppress, runs);
                const auto limit = threshold(runs, sorted);
                if (!limit) continue;
                forward.clear();
                for (std::size_t run : runs) forward.push_back(static_cast<double>(run) < *limit ? 'n' : 'w');
                if (auto value = decode(forward)) return ScanResult{std::move(*value), false};
                reversed.assign(forward.rbegin(), forward.rend());
                if (auto value = decode(reversed)) return ScanResult{std::move(*value), true};
            }
            if (y <= step) break;
        }
    }
    return std::nullopt;
}

}  // namespace zelvora::sepa::mandates
