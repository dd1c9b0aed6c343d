// The forms EBICS order data travels in, and small values for requests:
// nonces, packing (zlib, AES-CBC, Base64), ZIP containers and date ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/core/time.hpp>
#include <zelvora/core/types.hpp>

namespace zelvora::ebics::crypto {

// How many bytes unpack and extract_zipfile inflate at most, in all, per
// call: the data comes from the network. 1 GiB unless set otherwise.
std::uint64_t inflation_limit();
void set_inflation_limit(std::uint64_t bytes);

// Data that does not inflate: its message as the host's zlib words it.
class DecompressionError : public core::Error {
  public:
    using core::Error::Error;
};

// Bytes that are no readable ZIP archive, or a member that cannot be read.
class ZipError : public core::Error {
  public:
    using core::Error::Error;
};

// size random bytes as upper-case hex text.
core::Text nonce(std::size_t size = 16);

// zlib at the default level, AES-CBC (zero IV) when a key is given, Base64 on one line.
core::Text pack(std::string_view data, std::string_view aes_key = {});
// The reverse; characters outside the Base64 alphabet are skipped (is_text:
// data is text, which must be ASCII).
core::Bytes unpack(std::string_view data, std::string_view aes_key = {}, bool is_text = false);

// zlib decompression that stops at the end of the stream and at the limit.
core::Bytes inflate(std::string_view data, std::uint64_t limit);

// The members of a ZIP archive in the archive's order, a name that occurs
// twice once, at its first place with the last member's content.
struct ZipMember {
    core::Text name;
    core::Bytes content;
};
std::vector<ZipMember> extract_zipfile(std::string_view data);
// The same with each member parsed as XML and turned into a mapping.
std::vector<std::pair<core::Text, nlohmann::ordered_json>> extract_zipfile_xml(
    std::string_view data);

// One argument of create_date_params: nothing, a date or date-time, or ISO
// 8601 text or bytes.
struct DateArgument {
    core::DateValue value;
    std::optional<std::string> iso;
    bool is_bytes = false;

    static DateArgument none() { return {}; }
    static DateArgument of(core::DateValue v) { return {std::move(v), std::nullopt, false}; }
    static DateArgument text(std::string t) { return {{}, std::move(t), false}; }
    static DateArgument bytes(std::string b) { return {{}, std::move(b), true}; }
};

// The DateRange order parameters as YYYY-MM-DD: start defaults to 2000-01-01,
// end to today's local date; none when neither is given.
struct DateRange {
    core::Text start, end;
};
std::optional<DateRange> create_date_params(const DateArgument& start, const DateArgument& end);

}  // namespace zelvora::ebics::crypto
