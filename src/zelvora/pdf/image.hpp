// PNG and JPEG images as PDF image XObjects. JPEG data is embedded as it is
// (DCTDecode); PNG image data keeps its zlib stream and row filters
// (FlateDecode with the PNG predictor), and an alpha channel or a palette
// with transparency becomes a separate soft mask.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora::pdf {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string color_space;  // "/DeviceRGB", "/DeviceGray", "/DeviceCMYK", "[/Indexed ...]"
    int bits_per_component = 8;
    std::string filter;        // "/FlateDecode" or "/DCTDecode"
    std::string decode_parms;  // "<</Predictor 15 ...>>" or empty
    std::string decode;        // "[1 0 1 0 1 0 1 0]" for inverted CMYK, or empty
    std::string mask;          // colour-key mask "[a b ...]", or empty
    std::string data;
    // The soft mask: 8-bit grey, FlateDecode, PNG predictor.
    std::optional<std::string> smask;
};

// One 4-byte big-endian unsigned integer at data[pos], advancing pos; a
// RuntimeError naming the image when fewer than 4 bytes are left.
std::uint32_t read_uint32(std::string_view data, std::size_t& pos, std::string_view name);

// name only names the image in error messages.
Image parse_png(std::string_view data, std::string_view name);
Image parse_jpeg(std::string_view data, std::string_view name);

// type "png", "jpg" or "jpeg" (any case); empty: taken from the extension of
// name. RuntimeError for other types.
Image parse_image(std::string_view data, std::string_view name, std::string_view type);

}  // namespace zelvora::pdf
