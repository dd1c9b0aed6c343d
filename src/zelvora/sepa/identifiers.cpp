#include <openssl/evp.h>

#include <memory>
#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/sepa/identifiers.hpp>

namespace zelvora::sepa {

namespace {

struct DigestDeleter {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};

// RFC 4122 name-based UUID, version 5 (SHA-1).
Uuid uuid5(const Uuid& ns, std::string_view name) {
    // The digest and a context, made once per thread and reused: an implicit
    // fetch and a new context cost more than the digest of a short name.
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    thread_local std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ctx || !sha1 || EVP_DigestInit_ex(ctx.get(), sha1, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), ns.data(), ns.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), name.data(), name.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1)
        throw core::RuntimeError("SHA-1 digest failed");
    Uuid id;
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = digest[i];
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x50);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
    return id;
}

// The characters from start to the end, then the first four.
core::Text rearranged(std::string_view text, std::size_t start) {
    auto rest = core::char_slice(text, start, std::string_view::npos);
    core::Text out(rest);
    out += core::char_slice(text, 0, 4);
    return out;
}

}  // namespace

core::Text uid(const Uuid& ns, std::span<const std::string_view> texts) {
    core::Text joined;
    joined.reserve(128);
    for (auto text : texts) {
        for (std::size_t i = 0; i < text.size();) {
            auto byte = static_cast<unsigned char>(text[i]);
            if (byte < 0x80) {
                // ASCII white space as the host's str.split() counts it.
                bool space =
                    byte == ' ' || (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x1F);
                if (!space) joined.push_back(static_cast<char>(byte));
                ++i;
                continue;
            }
            std::size_t start = i;
            char32_t c;
            bool valid = core::next_code_point(text, i, c);
            if (valid && core::is_space(c)) continue;
            joined.append(text.substr(start, i - start));
        }
    }
    auto id = uuid5(ns, core::upper(joined));
    static constexpr char hex[] = "0123456789ABCDEF";
    core::Text out;
    out.reserve(32);
    for (auto b : id) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0F]);
    }
    return out;
}

core::Text uid(const Uuid& ns, std::initializer_list<std::string_view> texts) {
    return uid(ns, std::span<const std::string_view>(texts.begin(), texts.size()));
}

bool check_creditor_id(std::string_view cid, std::optional<std::string_view> country) {
    auto length = core::char_count(cid);
    if (length < 8 || length > 35) return false;
    auto upper = core::upper(cid);
    if (country && !country->empty() && !std::string_view(upper).starts_with(*country))
        return false;
    return core::mod97_check_digit(rearranged(upper, 7)) == "01";
}

bool check_structured_reference(std::string_view sref) {
    auto upper = core::upper(sref);
    if (core::char_count(upper) < 5) return false;
    return core::mod97_check_digit(rearranged(upper, 4)) == "01";
}

bool check_creditor_reference(std::string_view cref) {
    auto upper = core::upper(cref);
    if (!std::string_view(upper).starts_with("RF") || core::char_count(upper) > 25) return false;
    return check_structured_reference(upper);
}

}  // namespace zelvora::sepa
