#include <zelvora/ebics/crypto/der.hpp>

#include <zelvora/core/error.hpp>

#include <openssl/bn.h>

namespace zelvora::ebics::crypto {

namespace {

constexpr unsigned char integer_tag = 0x02;
constexpr unsigned char sequence_tag = 0x30;

struct Tlv {
    unsigned char tag;
    std::string_view content;
    std::string_view encoding;  // tag, length and content
};

// The element at the start of data (single-byte tags, definite lengths).
Tlv read_tlv(std::string_view data) {
    if (data.size() < 2) throw core::ValueError("Not enough data for DER decoding");
    auto tag = static_cast<unsigned char>(data[0]);
    if ((tag & 0x1F) == 0x1F) throw core::ValueError("Unsupported DER tag");
    std::size_t pos = 2;
    std::size_t length = static_cast<unsigned char>(data[1]);
    if (length & 0x80) {
        std::size_t count = length & 0x7F;
        if (count == 0 || count > sizeof(std::size_t)) throw core::ValueError("Invalid DER length");
        if (data.size() < pos + count) throw core::ValueError("Not enough data for DER decoding");
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = length << 8 | static_cast<unsigned char>(data[pos + i]);
        pos += count;
    }
    if (data.size() - pos < length) throw core::ValueError("Not enough data for DER decoding");
    return {tag, data.substr(pos, length), data.substr(0, pos + length)};
}

core::BigInt integer_value(std::string_view content) {
    if (content.empty()) throw core::ValueError("Invalid DER INTEGER");
    auto value = core::BigInt::from_bytes(content);
    if (static_cast<unsigned char>(content[0]) & 0x80) {
        // Two's complement: subtract 2^(8 * length).
        core::BigInt power;
        BN_set_bit(power.get(), static_cast<int>(content.size() * 8));
        BN_sub(value.get(), value.get(), power.get());
    }
    return value;
}

}  // namespace

std::vector<DerElement> der_sequence(std::string_view data) {
    auto sequence = read_tlv(data);
    if (sequence.tag != sequence_tag) throw core::ValueError("Unexpected DER tag");
    std::vector<DerElement> elements;
    auto rest = sequence.content;
    while (!rest.empty()) {
        auto element = read_tlv(rest);
        if (element.tag == integer_tag)
            elements.emplace_back(integer_value(element.content));
        else
            elements.emplace_back(core::Bytes(element.encoding));
        rest.remove_prefix(element.encoding.size());
    }
    return elements;
}

core::BigInt der_integer(std::string_view data) {
    auto element = read_tlv(data);
    if (element.tag != integer_tag) throw core::ValueError("Unexpected DER tag");
    return integer_value(element.content);
}

}  // namespace zelvora::ebics::crypto
