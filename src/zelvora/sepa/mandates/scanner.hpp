// Reads a mandate reference back from the Code 39 symbol of a scanned form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zelvora::sepa::mandates {

// A bilevel page, row by row from the top left corner: one byte per pixel, or
// packed eight pixels a byte (most significant bit first, each row starting on
// a byte), as image libraries hand out one-bit images. Pixels are only compared
// with each other, so which value is black does not matter.
struct BilevelImage {
    std::size_t width = 0;
    std::size_t height = 0;
    std::span<const std::uint8_t> pixels;
    bool packed = false;
};

struct ScanResult {
    std::string value;  // the characters between start and stop, check character removed
    bool rotated = false;  // read from a reversed row: the page is upside down
};

// The first symbol whose check character matches, rows taken on a 10 mm grid from the
// bottom up before the grid is refined; nullopt when the page holds none. A page less
// than 297 pixels high has no millimetre to step by: ValueError.
std::optional<ScanResult> scan_image(const BilevelImage& image);

}  // namespace zelvora::sepa::mandates
