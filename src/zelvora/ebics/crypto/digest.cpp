#include <zelvora/ebics/crypto/digest.hpp>

#include <openssl/evp.h>

#include "openssl.hpp"

namespace zelvora::ebics::crypto {

core::Bytes sha256(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        ossl::fail("SHA-256");
    return core::Bytes(reinterpret_cast<char*>(digest), size);
}

}  // namespace zelvora::ebics::crypto
