#include <zelvora/ebics/crypto/x509.hpp>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <ctime>

#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>

#include <openssl/bn.h>

#include "openssl.hpp"

namespace zelvora::ebics::crypto {

namespace {

ossl::X509Cert read_certificate(std::string_view der) {
    auto in = reinterpret_cast<const unsigned char*>(der.data());
    ossl::X509Cert cert(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
    if (!cert) {
        ossl::clear_errors();
        throw core::ValueError("Unable to load certificate");
    }
    return cert;
}

core::DateTime date_time(const ASN1_TIME* time) {
    std::tm tm{};
    if (ASN1_TIME_to_tm(time, &tm) != 1) throw core::ValueError("invalid certificate time");
    return core::DateTime::make(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                tm.tm_sec);
}

// The value of a name attribute; ValueError naming the attribute for one that
// is no string (a SEQUENCE, for example).
core::Text utf8(const ASN1_STRING* value, const core::Text& attribute) {
    unsigned char* out = nullptr;
    int size = ASN1_STRING_to_UTF8(&out, value);
    if (size < 0) {
        ossl::clear_errors();
        throw core::ValueError("invalid value of name attribute '" + attribute + "'");
    }
    core::Text text(reinterpret_cast<char*>(out), static_cast<std::size_t>(size));
    OPENSSL_free(out);
    return text;
}

ossl::X509Name make_name(const DistinguishedName& name) {
    ossl::X509Name out(X509_NAME_new());
    if (!out) ossl::fail("X509_NAME_new");
    for (const auto& attribute : name) {
        ASN1_OBJECT* oid = OBJ_txt2obj(attribute.oid.c_str(), 1);
        if (!oid) throw core::ValueError("invalid OID '" + attribute.oid + "'");
        int ok = X509_NAME_add_entry_by_OBJ(
            out.get(), oid, MBSTRING_UTF8,
            reinterpret_cast<const unsigned char*>(attribute.value.data()),
            static_cast<int>(attribute.value.size()), -1, 0);
        ASN1_OBJECT_free(oid);
        if (!ok)
            throw core::ValueError("invalid name attribute: " + ossl::error_text(attribute.oid));
    }
    return out;
}

// SHA-1 over the subjectPublicKey bits (RFC 5280, 4.2.1.2, method 1).
ASN1_OCTET_STRING* key_identifier(const RsaKey& key) {
    X509_PUBKEY* pub = nullptr;
    if (X509_PUBKEY_set(&pub, key.get()) != 1) ossl::fail("public key");
    const unsigned char* bits = nullptr;
    int size = 0;
    X509_PUBKEY_get0_param(nullptr, &bits, &size, nullptr, pub);
    unsigned char digest[20];
    bool ok =
        EVP_Digest(bits, static_cast<std::size_t>(size), digest, nullptr, EVP_sha1(), nullptr) == 1;
    X509_PUBKEY_free(pub);
    ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
    if (!ok || !id || !ASN1_OCTET_STRING_set(id, digest, sizeof digest))
        ossl::fail("key identifier");
    return id;
}

void add(X509* cert, int nid, void* value, bool critical) {
    if (X509_add1_ext_i2d(cert, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT) != 1)
        ossl::fail("certificate extension");
}

void add_extensions(X509* cert, const Extensions& extensions) {
    if (const auto& bc = extensions.basic_constraints) {
        BASIC_CONSTRAINTS* value = BASIC_CONSTRAINTS_new();
        value->ca = bc->ca ? 0xFF : 0;
        if (bc->path_length) {
            value->pathlen = ASN1_INTEGER_new();
            ASN1_INTEGER_set(value->pathlen, *bc->path_length);
        }
        add(cert, NID_basic_constraints, value, bc->critical);
        BASIC_CONSTRAINTS_free(value);
    }
    if (const auto& ski = extensions.subject_key_identifier) {
        ASN1_OCTET_STRING* id = key_identifier(ski->key);
        add(cert, NID_subject_key_identifier, id, ski->critical);
        ASN1_OCTET_STRING_free(id);
    }
    if (const auto& aki = extensions.authority_key_identifier) {
        AUTHORITY_KEYID* value = AUTHORITY_KEYID_new();
        value->keyid = key_identifier(aki->key);
        add(cert, NID_authority_key_identifier, value, aki->critical);
        AUTHORITY_KEYID_free(value);
    }
    if (const auto& ku = extensions.key_usage) {
        const bool flags[] = {ku->digital_signature, ku->content_commitment, ku->key_encipherment,
                              ku->data_encipherment, ku->key_agreement,      ku->key_cert_sign,
                              ku->crl_sign,          ku->encipher_only,      ku->decipher_only};
        ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
        for (int i = 0; i < 9; ++i)
            if (flags[i]) ASN1_BIT_STRING_set_bit(bits, i, 1);
        add(cert, NID_key_usage, bits, ku->critical);
        ASN1_BIT_STRING_free(bits);
    }
}

void set_time(ASN1_TIME* field, const core::DateTime& value) {
    std::tm tm{};
    tm.tm_year = value.date.year - 1900;
    tm.tm_mon = value.date.month - 1;
    tm.tm_mday = value.date.day;
    tm.tm_hour = value.hour;
    tm.tm_min = value.minute;
    tm.tm_sec = value.second;
    // UTCTime up to 2049, GeneralizedTime from 2050 (RFC 5280, 4.1.2.5).
    if (!ASN1_TIME_set(field, timegm(&tm))) ossl::fail("certificate validity");
}

}  // namespace

CertificateFields certificate_from_der(std::string_view der) {
    auto cert = read_certificate(der);
    EVP_PKEY* pkey = X509_get_pubkey(cert.get());
    if (!pkey || !EVP_PKEY_is_a(pkey, "RSA")) {
        EVP_PKEY_free(pkey);
        ossl::clear_errors();
        throw core::ValueError("certificate key is not an RSA key");
    }
    RsaKey key(std::shared_ptr<EVP_PKEY>(pkey, EVP_PKEY_free), false);
    core::BigInt serial;
    if (!ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), serial.get()))
        ossl::fail("serial number");
    // OpenSSL reads any number here; X.509 knows the versions 1 to 3 only.
    const long version = X509_get_version(cert.get());
    ossl::clear_errors();
    if (version < X509_VERSION_1 || version > X509_VERSION_3)
        throw core::ValueError("invalid certificate version");
    return {static_cast<int>(version) + 1, std::move(serial),
            date_time(X509_get0_notBefore(cert.get())), date_time(X509_get0_notAfter(cert.get())),
            std::move(key)};
}

core::Bytes certificate_pem_to_der(std::string_view pem) {
    auto bio = ossl::read_bio(pem);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long size = 0;
    // Blocks of other kinds before the certificate are skipped.
    while (PEM_read_bio(bio.get(), &name, &header, &data, &size) == 1) {
        bool certificate = std::string_view(name) == "CERTIFICATE";
        core::Bytes der;
        if (certificate) der.assign(reinterpret_cast<char*>(data), static_cast<std::size_t>(size));
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (certificate) {
            ossl::clear_errors();
            return der;
        }
    }
    ossl::clear_errors();
    throw core::ValueError("Invalid PEM encoding; must start with -----BEGIN CERTIFICATE-----");
}

core::Text certificate_der_to_pem(std::string_view der) {
    core::Text body = core::b64encode(der);
    core::Text out = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t i = 0; i < body.size(); i += 64) {
        out.append(body, i, 64);
        out += '\n';
    }
    out += "-----END CERTIFICATE-----\n";
    return out;
}

bool certificate_algorithms_match(std::string_view der) {
    auto cert = read_certificate(der);
    const X509_ALGOR* outer = nullptr;
    X509_get0_signature(nullptr, &outer, cert.get());
    const X509_ALGOR* inner = X509_get0_tbs_sigalg(cert.get());
    return X509_ALGOR_cmp(outer, inner) == 0;
}

std::vector<std::pair<core::Text, core::Text>> certificate_subject(std::string_view der) {
    auto cert = read_certificate(der);
    const X509_NAME* name = X509_get_subject_name(cert.get());
    std::vector<std::pair<core::Text, core::Text>> out;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* oid = X509_NAME_ENTRY_get_object(entry);
        int nid = OBJ_obj2nid(oid);
        const char* long_name = nid == NID_undef ? nullptr : OBJ_nid2ln(nid);
        core::Text type;
        if (long_name) {
            type = long_name;
        } else {
            char text[128];
            OBJ_obj2txt(text, sizeof text, oid, 1);
            type = text;
        }
        core::Text value = utf8(X509_NAME_ENTRY_get_data(entry), type);
        out.emplace_back(std::move(type), std::move(value));
    }
    return out;
}

core::Bytes build_certificate(const DistinguishedName& subject, const DistinguishedName& issuer,
                              const core::DateTime& not_before, const core::DateTime& not_after,
                              const core::BigInt& serial, const RsaKey& subject_key,
                              const Extensions& extensions, const RsaKey& signing_key) {
    ossl::X509Cert cert(X509_new());
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) ossl::fail("X509_new");
    ASN1_INTEGER* number = BN_to_ASN1_INTEGER(serial.get(), nullptr);
    if (!number || X509_set_serialNumber(cert.get(), number) != 1) ossl::fail("serial number");
    ASN1_INTEGER_free(number);
    auto subject_name = make_name(subject);
    auto issuer_name = make_name(issuer);
    X509_set_subject_name(cert.get(), subject_name.get());
    X509_set_issuer_name(cert.get(), issuer_name.get());
    set_time(X509_getm_notBefore(cert.get()), not_before);
    set_time(X509_getm_notAfter(cert.get()), not_after);
    if (X509_set_pubkey(cert.get(), subject_key.get()) != 1) ossl::fail("public key");
    add_extensions(cert.get(), extensions);
    if (X509_sign(cert.get(), signing_key.get(), EVP_sha256()) <= 0)
        ossl::fail("certificate signature");
    unsigned char* der = nullptr;
    int size = i2d_X509(cert.get(), &der);
    if (size <= 0) ossl::fail("certificate");
    core::Bytes out(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return out;
}

core::Bytes build_csr(const DistinguishedName& subject, const RsaKey& signing_key) {
    ossl::X509Req req(X509_REQ_new());
    if (!req || X509_REQ_set_version(req.get(), X509_REQ_VERSION_1) != 1)
        ossl::fail("X509_REQ_new");
    auto name = make_name(subject);
    X509_REQ_set_subject_name(req.get(), name.get());
    if (X509_REQ_set_pubkey(req.get(), signing_key.get()) != 1) ossl::fail("public key");
    if (X509_REQ_sign(req.get(), signing_key.get(), EVP_sha256()) <= 0)
        ossl::fail("request signature");
    auto bio = ossl::write_bio();
    if (PEM_write_bio_X509_REQ(bio.get(), req.get()) != 1) ossl::fail("request");
    return ossl::bio_contents(bio.get());
}

}  // namespace zelvora::ebics::crypto
