// The request kinds of both protocol versions against the EBICS schemas by
// xmllint, the authentication signature checked by the openssl command, and
// the debug text with order data and signature values hidden.
#include <gtest/gtest.h>

#include <zelvora/core/codec.hpp>
#include <zelvora/ebics/bank_user/key_set.hpp>
#include <zelvora/ebics/crypto/codecs.hpp>
#include <zelvora/ebics/requests/request.hpp>
#include <zelvora/xml/parser.hpp>

#include "workdir.hpp"

namespace zelvora::ebics {
namespace {

using bank_user::EbicsBank;
using bank_user::EbicsUser;
using client::EbicsClient;
namespace rq = requests;

struct Requests : ::testing::TestWithParam<const char*> {
    fixtures::WorkDir dir;
    std::shared_ptr<keyring::KeyRing> ring =
        std::make_shared<keyring::KeyRing>(dir.path("keys.json"), "a long passphrase");
    std::shared_ptr<EbicsBank> bank;
    std::shared_ptr<EbicsUser> user;

    void SetUp() override {
        ring->set_pbkdf_iterations(1000);
        keyring::KeySet bank_keys;
        for (const char* version : {"X002", "E002"}) {
            const auto full = keys::EbicsKey::generate(version, 1536);
            bank_user::put_key(bank_keys, std::string(1, version[0]),
                               std::make_shared<keys::EbicsKey>(keys::EbicsKey::from_numbers(
                                   version, {core::bytes_to_long(core::unhexlify(full.mod().hex)),
                                             core::bytes_to_long(core::unhexlify(full.exp().hex))})));
        }
        ring->set("@HOST01", bank_keys);
        bank = std::make_shared<EbicsBank>(ring, "HOST01", "https://ebics.example.com");
        user = std::make_shared<EbicsUser>(ring, "PARTNER", "USER1", "SYSTEM1");
        user->create_keys("A006", 1536);
    }

    std::string schema(std::string_view version, std::string_view name) const {
        return std::string(ZELVORA_TEST_DATA) + "/xsd/ebics/" + std::string(version) + "/" +
               std::string(name);
    }

    void validate(rq::EbicsRequestBase& request, const std::string& xsd) {
        const std::string path = dir.write("request.xml", request.render());
        auto result = dir.run("xmllint --nonet --noout --schema " + xsd + " " + path + " 2>&1");
        EXPECT_EQ(result.status, 0) << result.output;
    }
};

TEST_P(Requests, EveryKindValidates) {
    const std::string version = GetParam();
    EbicsClient c(bank, user, version);
    const std::optional<core::Text> order_id =
        version == "H003" ? std::optional<core::Text>("A001") : std::nullopt;
    const std::string xsd = schema(version, "ebics_" + version + ".xsd");

    rq::EbicsHEVRequest hev(c);
    validate(hev, schema(version, "ebics_hev.xsd"));
    rq::EbicsUnsecuredRequest ini(c, "INI", "<x/>", order_id);
    validate(ini, xsd);
    rq::EbicsUnsignedRequest h3k(c, "H3K", "<x/>", "<s/>", order_id);
    validate(h3k, xsd);
    rq::EbicsNoPubKeyDigestsRequest hpb(c, "HPB");
    validate(hpb, xsd);

    const xml::Node dates =
        xml::Map{{"DateRange", xml::Map{{"Start", "2024-03-01"}, {"End", "2024-03-31"}}}};
    rq::EbicsRequestUploadInit upload(c, {"CCT", "OZHNN", order_id, xml::Map()}, "a2V5", "c2ln", 3);
    validate(upload, xsd);
    std::vector<std::pair<core::Text, xml::Node>> value{{"@Type", "string"}, {"#text", "TRUE"}};
    std::vector<std::pair<core::Text, xml::Node>> parameter{{"Name", "TEST"},
                                                            {"Value", xml::Map(std::move(value))}};
    std::vector<std::pair<core::Text, xml::Node>> format{{"#text", "pain.001.001.03"},
                                                         {"@CountryCode", "DE"}};
    xml::List ful_params{xml::Map({{"Parameter", xml::Map(std::move(parameter))}}),
                         xml::Map({{"FileFormat", xml::Map(std::move(format))}})};
    rq::EbicsRequestUploadInit ful(c, {"FUL", "OZHNN", order_id, ful_params}, "a2V5", "c2ln", 1);
    validate(ful, xsd);
    rq::EbicsRequestUploadTransfer segment(c, "0123456789ABCDEF0123456789ABCDEF", "ZGF0YQ==", 2, true);
    validate(segment, xsd);
    rq::EbicsRequestDownloadInit c53(c, {"C53", "DZHNN", std::nullopt, dates});
    validate(c53, xsd);
    rq::EbicsRequestDownloadInit sta(c, {"STA", "DZHNN", std::nullopt, xml::Map()});
    validate(sta, xsd);
    rq::EbicsRequestDownloadTransfer next(c, "0123456789ABCDEF0123456789ABCDEF", 2, false);
    validate(next, xsd);
    for (bool success : {true, false}) {
        rq::EbicsRequestDownloadConfirm receipt(c, "0123456789ABCDEF0123456789ABCDEF", success);
        validate(receipt, xsd);
    }
}

TEST_P(Requests, SignatureChecksOutWithOpenssl) {
    EbicsClient c(bank, user, GetParam());
    rq::EbicsRequestDownloadInit request(c, {"C53", "DZHNN", std::nullopt, xml::Map()});
    const xml::Element doc = request.document();
    // The digest: SHA-256 of the marked elements' c14n, by the openssl command.
    std::string marked;
    for (const auto& e : doc.findall("*/header")) marked += e.c14n();
    ASSERT_FALSE(marked.empty());
    const std::string data = dir.write("marked.xml", marked);
    auto digest = dir.run("openssl dgst -sha256 -binary " + data + " | base64 -w0");
    EXPECT_EQ(digest.output, *doc.find("*/DigestValue")->text());
    // The signature over the SignedInfo, by the user's public X002 key.
    const auto& x = bank_user::key_of_type(*user->keys(), "X");
    const std::string pub = dir.write("x.pem", x.export_key("PEM").data);
    const std::string info = dir.write("info.xml", doc.find("*/SignedInfo")->c14n());
    const std::string sig = dir.write(
        "sig.bin", core::b64decode(*doc.find("*/SignatureValue")->text()));
    auto verified = dir.run("openssl dgst -sha256 -prverify " + pub + " -signature " + sig + " " +
                            info + " 2>&1");
    EXPECT_EQ(verified.output, "Verified OK\n");
}

TEST_P(Requests, DebugTextHidesOrderDataAndSignatures) {
    EbicsClient c(bank, user, GetParam());
    rq::EbicsUnsecuredRequest ini(c, "INI", "<secret/>", "A001");
    rq::EbicsRequestDownloadInit c53(c, {"C53", "DZHNN", std::nullopt, xml::Map()});
    for (rq::EbicsRequestBase* request : {static_cast<rq::EbicsRequestBase*>(&ini),
                                          static_cast<rq::EbicsRequestBase*>(&c53)}) {
        const std::string text = rq::masked_text(request->document());
        const xml::Element masked = xml::XML(text);
        for (const auto& e : masked.findall("*/OrderData")) EXPECT_EQ(e.text(), "[...]");
        for (const auto& e : masked.findall("*/SignatureValue")) EXPECT_EQ(e.text(), "[...]");
        // The request itself keeps its values.
        for (const auto& e : request->document().findall("*/OrderData")) EXPECT_NE(e.text(), "[...]");
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, Requests, ::testing::Values("H003", "H004"));

}  // namespace
}  // namespace zelvora::ebics
