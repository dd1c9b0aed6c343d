#include <zelvora/ebics/crypto/aes.hpp>

#include <zelvora/core/error.hpp>

#include "openssl.hpp"

namespace zelvora::ebics::crypto {

namespace {

constexpr std::size_t block = 16;
constexpr std::string_view zero_iv("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", block);

core::Bytes aes_cbc(std::string_view key, std::string_view iv, std::string_view data,
                    bool encrypt) {
    const char* name = key.size() == 16   ? "AES-128-CBC"
                       : key.size() == 24 ? "AES-192-CBC"
                       : key.size() == 32 ? "AES-256-CBC"
                                          : nullptr;
    if (!name) throw core::ValueError("AES key must be either 16, 24, or 32 bytes long");
    if (iv.size() != block) throw core::ValueError("IV must be 16 bytes long");
    if (data.size() % block)
        throw core::ValueError("Input strings must be a multiple of 16 in length");
    ossl::Cipher cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx) ossl::fail("AES");
    auto k = reinterpret_cast<const unsigned char*>(key.data());
    auto v = reinterpret_cast<const unsigned char*>(iv.data());
    if (!EVP_CipherInit_ex2(ctx.get(), cipher.get(), k, v, encrypt ? 1 : 0, nullptr))
        ossl::fail("AES");
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    core::Bytes out(data.size(), '\0');
    int written = 0;
    if (!data.empty() &&
        !EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size())))
        ossl::fail("AES");
    return out;
}

}  // namespace

core::Bytes aes_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view data) {
    return aes_cbc(key, iv, data, true);
}

core::Bytes aes_cbc_decrypt(std::string_view key, std::string_view iv, std::string_view data) {
    return aes_cbc(key, iv, data, false);
}

core::Bytes aes_encrypt(std::string_view data, std::string_view key, std::string_view iv) {
    std::size_t pad = block - data.size() % block;
    core::Bytes padded(data);
    padded.append(pad - 1, '\0');
    padded.push_back(static_cast<char>(pad));
    return aes_cbc_encrypt(key, iv.empty() ? zero_iv : iv, padded);
}

core::Bytes aes_decrypt(std::string_view data, std::string_view key, std::string_view iv) {
    auto plain = aes_cbc_decrypt(key, iv.empty() ? zero_iv : iv, data);
    if (plain.empty())
        throw core::TypeError("ord() expected a character, but string of length 0 found");
    auto pad = static_cast<unsigned char>(plain.back());
    if (pad < 1 || pad > block || pad > plain.size()) throw core::ValueError("invalid padding");
    plain.resize(plain.size() - pad);
    return plain;
}

}  // namespace zelvora::ebics::crypto
