#include "openssl.hpp"

#include <openssl/err.h>

#include <zelvora/core/error.hpp>

namespace zelvora::ebics::crypto::ossl {

Bio read_bio(std::string_view data) {
    Bio bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    if (!bio) fail("BIO_new_mem_buf");
    return bio;
}

Bio write_bio() {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio) fail("BIO_new");
    return bio;
}

std::string bio_contents(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string error_text(std::string_view fallback) {
    unsigned long code = ERR_get_error();
    std::string text;
    if (code) {
        const char* reason = ERR_reason_error_string(code);
        text = reason ? reason : "";
    }
    ERR_clear_error();
    return text.empty() ? std::string(fallback) : text;
}

void fail(std::string_view what) {
    auto reason = error_text("failed");
    throw core::RuntimeError(std::string(what) + ": " + reason);
}

void clear_errors() { ERR_clear_error(); }

}  // namespace zelvora::ebics::crypto::ossl
