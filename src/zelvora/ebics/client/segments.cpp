#include <zelvora/ebics/client/segments.hpp>

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <zelvora/core/text.hpp>
#include <zelvora/ebics/client/transactions.hpp>
#include <zelvora/ebics/crypto/codecs.hpp>
#include <zelvora/ebics/errors.hpp>

namespace zelvora::ebics::client {

namespace {

// The Base64 characters the order data may have in all.
std::uint64_t max_characters() {
    const std::uint64_t packed = compressBound(crypto::inflation_limit()) + 16;
    return (packed + 2) / 3 * 4;
}

}  // namespace

std::size_t max_download_segments() {
    return static_cast<std::size_t>((max_characters() + segment_size - 1) / segment_size);
}

std::size_t segment_number(std::string_view name, std::string_view text) {
    std::string_view digits = core::strip_host_space(text);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    const core::Text quoted = "'" + core::Text(text) + "'";
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        throw VerificationError("invalid " + core::Text(name) + " " + quoted);
    const std::size_t most = max_download_segments();
    if (value < 1 || value > most)
        throw VerificationError(core::Text(name) + " " + quoted + " is not between 1 and " +
                                std::to_string(most));
    return static_cast<std::size_t>(value);
}

bool last_segment(std::string_view text) {
    const std::string_view value = core::strip_host_space(text);
    if (value == "true" || value == "1") return true;
    if (value == "false" || value == "0") return false;
    throw VerificationError("invalid lastSegment '" + core::Text(text) + "'");
}

void DownloadSegments::add(std::size_t number, std::string_view segment) {
    // Line breaks between Base64 lines do not count.
    const auto size =
        static_cast<std::size_t>(std::count_if(segment.begin(), segment.end(), [](char c) {
            return c != ' ' && c != '\t' && c != '\r' && c != '\n';
        }));
    if (size > segment_size)
        throw VerificationError("segment " + std::to_string(number) + " carries " +
                                std::to_string(size) + " characters of order data, more than " +
                                std::to_string(segment_size));
    characters_ += size;
    if (characters_ > max_characters())
        throw VerificationError("order data of more than " + std::to_string(max_characters()) +
                                " characters");
    data_ += segment;
}

}  // namespace zelvora::ebics::client
