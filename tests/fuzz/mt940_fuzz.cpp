// Fuzz target of the MT940 reader: any octets, read as bytes and, where they
// are UTF-8, as text. Only the core's own errors may come out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/swift/parser.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        zelvora::swift::parse_mt940(input, true);
    } catch (const zelvora::core::Error&) {
    }
    if (zelvora::core::is_valid_utf8(input)) {
        try {
            zelvora::swift::parse_mt940(input, false);
        } catch (const zelvora::core::Error&) {
        }
    }
    return 0;
}
