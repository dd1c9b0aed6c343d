#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <vector>
#include <zelvora/core/error.hpp>
#include <zelvora/pdf/image.hpp>
#include <zelvora/pdf/zlib.hpp>

namespace zelvora::pdf {

namespace {

constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";

[[noreturn]] void fail(std::string_view what, std::string_view name) {
    throw core::RuntimeError(std::string(what) + ": " + std::string(name));
}

unsigned byte_at(std::string_view data, std::size_t pos) {
    return static_cast<unsigned char>(data[pos]);
}

unsigned read_uint16(std::string_view data, std::size_t pos) {
    return (byte_at(data, pos) << 8) | byte_at(data, pos + 1);
}

std::string predictor_parms(int colors, int bits, std::uint32_t columns) {
    return "<</Predictor 15 /Colors " + std::to_string(colors) + " /BitsPerComponent " +
           std::to_string(bits) + " /Columns " + std::to_string(columns) + ">>";
}

unsigned paeth(unsigned a, unsigned b, unsigned c) {
    const int p = static_cast<int>(a + b) - static_cast<int>(c);
    const int pa = std::abs(p - static_cast<int>(a));
    const int pb = std::abs(p - static_cast<int>(b));
    const int pc = std::abs(p - static_cast<int>(c));
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes the PNG row filters in place; rows are 1 + row_bytes long and keep
// their (now meaningless) filter byte.
void unfilter(std::string& rows, std::size_t row_bytes, std::size_t bpp, std::uint32_t height,
              std::string_view name) {
    auto* data = reinterpret_cast<unsigned char*>(rows.data());
    const std::size_t stride = row_bytes + 1;
    for (std::uint32_t r = 0; r < height; ++r) {
        unsigned char* row = data + r * stride + 1;
        const unsigned char* prior = r > 0 ? data + (r - 1) * stride + 1 : nullptr;
        const unsigned filter = row[-1];
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const unsigned a = i >= bpp ? row[i - bpp] : 0;
            const unsigned b = prior != nullptr ? prior[i] : 0;
            const unsigned c = prior != nullptr && i >= bpp ? prior[i - bpp] : 0;
            unsigned predicted = 0;
            switch (filter) {
                case 0:
                    break;
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    predicted = (a + b) / 2;
                    break;
                case 4:
                    predicted = paeth(a, b, c);
                    break;
                default:
                    fail("incorrect PNG file", name);
            }
            row[i] = static_cast<unsigned char>(row[i] + predicted);
        }
    }
}

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int color_type = 0;
};

PngHeader read_header(std::string_view chunk, std::string_view name) {
    if (chunk.size() != 13) fail("incorrect PNG file", name);
    PngHeader header;
    std::size_t pos = 0;
    header.width = read_uint32(chunk, pos, name);
    header.height = read_uint32(chunk, pos, name);
    header.bit_depth = static_cast<int>(byte_at(chunk, 8));
    header.color_type = static_cast<int>(byte_at(chunk, 9));
    if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFF ||
        header.height > 0x7FFFFFFF)
        fail("incorrect PNG file", name);
    if (header.bit_depth == 16) fail("16-bit depth not supported", name);
    const int depth = header.bit_depth;
    const bool low_depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8;
    switch (header.color_type) {
        case 0:
        case 3:
            if (!low_depth_ok) fail("incorrect PNG file", name);
            break;
        case 2:
        case 4:
        case 6:
            if (depth != 8) fail("incorrect PNG file", name);
            break;
        default:
            fail("unknown color type", name);
    }
    if (byte_at(chunk, 10) != 0) fail("unknown compression method", name);
    if (byte_at(chunk, 11) != 0) fail("unknown filter method", name);
    if (byte_at(chunk, 12) != 0) fail("interlacing not supported", name);
    return header;
}

std::string hex_string(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "<";
    for (char c : bytes) {
        out += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
        out += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return out + ">";
}

std::string lower(std::string_view text) {
    std::string out;
    for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::uint32_t read_uint32(std::string_view data, std::size_t& pos, std::string_view name) {
    if (pos > data.size() || data.size() - pos < 4) fail("truncated PNG file", name);
    const std::uint32_t value =
        (std::uint32_t{byte_at(data, pos)} << 24) | (std::uint32_t{byte_at(data, pos + 1)} << 16) |
        (std::uint32_t{byte_at(data, pos + 2)} << 8) | std::uint32_t{byte_at(data, pos + 3)};
    pos += 4;
    return value;
}

Image parse_png(std::string_view data, std::string_view name) {
    if (data.substr(0, png_signature.size()) != png_signature) fail("not a PNG file", name);
    std::size_t pos = png_signature.size();
    PngHeader header;
    std::string palette;
    std::string transparency;
    std::string idat;
    bool first = true;
    for (;;) {
        const std::uint32_t length = read_uint32(data, pos, name);
        if (data.size() - pos < std::size_t{length} + 8) fail("truncated PNG file", name);
        const std::string_view type = data.substr(pos, 4);
        const std::string_view chunk = data.substr(pos + 4, length);
        std::size_t crc_pos = pos + 4 + length;
        const std::uint32_t crc = read_uint32(data, crc_pos, name);
        const auto actual = crc32(0, reinterpret_cast<const Bytef*>(data.data() + pos), length + 4);
        if (actual != crc) fail("corrupt PNG file", name);
        pos = crc_pos;
        if (first != (type == "IHDR")) fail("incorrect PNG file", name);
        first = false;
        if (type == "IHDR") {
            header = read_header(chunk, name);
        } else if (type == "PLTE") {
            palette = chunk;
        } else if (type == "tRNS") {
            transparency = chunk;
        } else if (type == "IDAT") {
            idat += chunk;
        } else if (type == "IEND") {
            break;
        }
    }

    Image image;
    image.width = header.width;
    image.height = header.height;
    image.bits_per_component = header.bit_depth;
    image.filter = "/FlateDecode";
    const bool has_alpha = header.color_type == 4 || header.color_type == 6;
    const int colors = header.color_type == 2 || header.color_type == 6 ? 3 : 1;
    const int channels = colors + (has_alpha ? 1 : 0);
    image.color_space = colors == 3 ? "/DeviceRGB" : "/DeviceGray";
    if (header.color_type == 3) {
        if (palette.empty() || palette.size() % 3 != 0 || palette.size() > 768)
            fail("missing palette", name);
        image.color_space = "[/Indexed /DeviceRGB " + std::to_string(palette.size() / 3 - 1) + " " +
                            hex_string(palette) + "]";
    }
    image.decode_parms = predictor_parms(colors, header.bit_depth, header.width);

    const std::uint32_t value_mask = (1u << header.bit_depth) - 1;
    if (header.color_type == 0 && transparency.size() >= 2) {
        const auto grey = std::to_string(read_uint16(transparency, 0) & value_mask);
        image.mask = "[" + grey + " " + grey + "]";
    } else if (header.color_type == 2 && transparency.size() >= 6) {
        image.mask = "[";
        for (std::size_t k = 0; k < 3; ++k) {
            const auto v = std::to_string(read_uint16(transparency, 2 * k) & value_mask);
            image.mask += (k > 0 ? " " : "") + v + " " + v;
        }
        image.mask += "]";
    }
    const bool palette_alpha =
        header.color_type == 3 && transparency.find_first_not_of('\xFF') != std::string::npos;
    if (!has_alpha && !palette_alpha) {
        image.data = std::move(idat);
        return image;
    }

    // Alpha has to leave the image data for a soft mask: decode the rows,
    // split them and store both parts unfiltered (filter byte 0 per row).
    const std::size_t bits_per_pixel = static_cast<std::size_t>(channels) * header.bit_depth;
    const std::size_t row_bytes = (header.width * bits_per_pixel + 7) / 8;
    const std::size_t bpp = bits_per_pixel < 8 ? 1 : bits_per_pixel / 8;
    std::string rows = inflate_bytes(idat, (row_bytes + 1) * header.height,
                                     "incorrect PNG file: " + std::string(name));
    unfilter(rows, row_bytes, bpp, header.height, name);

    std::string color;
    std::string alpha;
    alpha.reserve((header.width + 1) * std::size_t{header.height});
    for (std::uint32_t r = 0; r < header.height; ++r) {
        const std::string_view row =
            std::string_view(rows).substr(r * (row_bytes + 1) + 1, row_bytes);
        alpha += '\0';
        if (palette_alpha) {
            const unsigned per_byte = 8 / header.bit_depth;
            for (std::uint32_t x = 0; x < header.width; ++x) {
                const unsigned shift = 8 - header.bit_depth * (x % per_byte + 1);
                const unsigned index = (byte_at(row, x / per_byte) >> shift) & value_mask;
                alpha += index < transparency.size() ? transparency[index] : '\xFF';
            }
            continue;
        }
        color += '\0';
        for (std::uint32_t x = 0; x < header.width; ++x) {
            color += row.substr(x * channels, colors);
            alpha += row[x * channels + colors];
        }
    }
    image.data = palette_alpha ? std::move(idat) : deflate_bytes(color);
    image.smask = deflate_bytes(alpha);
    return image;
}

Image parse_jpeg(std::string_view data, std::string_view name) {
    if (data.size() < 4 || byte_at(data, 0) != 0xFF || byte_at(data, 1) != 0xD8)
        fail("missing or incorrect image file", name);
    std::size_t pos = 2;
    bool adobe = false;
    while (pos + 4 <= data.size()) {
        if (byte_at(data, pos) != 0xFF) break;
        const unsigned marker = byte_at(data, pos + 1);
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        pos += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) break;
        const std::size_t length = read_uint16(data, pos);
        if (length < 2 || pos + length > data.size()) break;
        const std::string_view segment = data.substr(pos + 2, length - 2);
        if (marker == 0xEE && segment.substr(0, 5) == "Adobe") adobe = true;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && segment.size() >= 6) {
            Image image;
            image.bits_per_component = static_cast<int>(byte_at(segment, 0));
            image.height = read_uint16(segment, 1);
            image.width = read_uint16(segment, 3);
            const unsigned components = byte_at(segment, 5);
            if (image.bits_per_component != 8 || image.width == 0 || image.height == 0)
                fail("unsupported JPEG image", name);
            if (components == 1) {
                image.color_space = "/DeviceGray";
            } else if (components == 3) {
                image.color_space = "/DeviceRGB";
            } else if (components == 4) {
                image.color_space = "/DeviceCMYK";
                // Adobe's CMYK JPEGs store inverted values.
                if (adobe) image.decode = "[1 0 1 0 1 0 1 0]";
            } else {
                fail("unsupported JPEG image", name);
            }
            image.filter = "/DCTDecode";
            image.data = data;
            return image;
        }
        pos += length;
    }
    fail("missing or incorrect image file", name);
}

Image parse_image(std::string_view data, std::string_view name, std::string_view type) {
    std::string kind = lower(type);
    if (kind.empty()) {
        const auto dot = name.rfind('.');
        if (dot == std::string_view::npos)
            fail("image file has no extension and no type was specified", name);
        kind = lower(name.substr(dot + 1));
    }
    if (kind == "png") return parse_png(data, name);
    if (kind == "jpg" || kind == "jpeg") return parse_jpeg(data, name);
    fail("unsupported image type", kind);
}

}  // namespace zelvora::pdf
