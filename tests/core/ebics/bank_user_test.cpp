// The bank, the subscriber and the client settings through the C++ API: the
// H003 order-id hook, the settings' checks, and a complete subscriber's
// order data and letters, checked by xmllint and qpdf.
#include <gtest/gtest.h>

#include <zelvora/core/error.hpp>
#include <zelvora/ebics/bank_user/order_data.hpp>
#include <zelvora/ebics/bank_user/signature.hpp>
#include <zelvora/ebics/client/settings.hpp>
#include <zelvora/ebics/crypto/provider.hpp>

#include "workdir.hpp"

namespace zelvora::ebics {
namespace {

using bank_user::EbicsBank;
using bank_user::EbicsUser;
using client::EbicsClient;

struct Subscriber : ::testing::Test {
    fixtures::WorkDir dir;
    std::shared_ptr<keyring::KeyRing> ring =
        std::make_shared<keyring::KeyRing>(dir.path("keys.json"), "a long passphrase");
    std::shared_ptr<EbicsBank> bank =
        std::make_shared<EbicsBank>(ring, "host", "https://ebics.example.com");
    std::shared_ptr<EbicsUser> user = std::make_shared<EbicsUser>(ring, "PARTNER", "USER");

    void SetUp() override {
        ring->set_pbkdf_iterations(1000);
        user->create_keys("A005", 1536);
    }
};

TEST_F(Subscriber, OrderIdsUnderH003ComeFromTheHook) {
    EXPECT_EQ(EbicsClient(bank, user).get_order_id(), std::nullopt);
    EbicsClient h003(bank, user, "H003");
    EXPECT_THROW(h003.get_order_id(), core::NotImplementedError);
    std::string asked;
    for (auto [given, expected] : {std::pair{"x9z1", "X9Z1"}, {"AB12", "AB12"}}) {
        bank->set_order_id_generator([&, given = std::string(given)](std::string_view partnerid) {
            asked = partnerid;
            return given;
        });
        EXPECT_EQ(h003.get_order_id(), expected);
        EXPECT_EQ(asked, "PARTNER");
    }
    for (const char* wrong : {"9ABC", "ABC", "ABCDE", "AB-1"}) {
        bank->set_order_id_generator([wrong](std::string_view) { return std::string(wrong); });
        EXPECT_THROW(h003.get_order_id(), core::ValueError) << wrong;
    }
}

TEST_F(Subscriber, AnOrderKeepsTheKeysItStartedWith) {
    crypto::use_provider(crypto::Variant::cryptography);
    EbicsClient c(bank, user), other(bank, user);
    const auto before = user->keys();
    const auto in_use = bank_user::find_key(*before, "A");
    {
        const client::OrderKeys order(c);
        const auto held = c.user_keys();
        EXPECT_EQ(bank_user::find_key(*held, "A")->mod().hex, in_use->mod().hex);
        // A chain set on the key in use, then a new set of keys: the order
        // reads neither.
        in_use->set_certificates({std::make_shared<const keys::X509>(
            in_use->create_certificate({{"CN", "Subscriber"}}))});
        user->replace_keys(bank_user::copy_keys(*before));
        EXPECT_EQ(c.user_keys(), held);
        EXPECT_TRUE(bank_user::find_key(*held, "A")->cert_chain().empty());
        {
            const client::OrderKeys inner(c);  // an order within the order
            EXPECT_EQ(c.user_keys(), held);
        }
        EXPECT_EQ(c.user_keys(), held);
        EXPECT_EQ(other.user_keys(), user->keys());  // another client's next order
    }
    EXPECT_EQ(c.user_keys(), user->keys());
    EXPECT_EQ(bank_user::find_key(*c.user_keys(), "A")->cert_chain().size(), 1u);
    crypto::use_provider(crypto::Variant::pycrypto);
}

TEST_F(Subscriber, ClientRefusals) {
    EXPECT_THROW(EbicsClient(bank, user, "H005"), core::ValueError);
    auto partial = std::make_shared<EbicsUser>(
        std::make_shared<keyring::KeyRing>(dir.path("other.json"), std::nullopt), "P", "U");
    EXPECT_THROW(EbicsClient(bank, partial), core::RuntimeError);
    EbicsClient settings(bank, nullptr);
    EXPECT_TRUE(settings.check_ssl_certificates());
    EXPECT_EQ(settings.timeout(), 30);
    EXPECT_FALSE(settings.suppress_no_data_error());
    EXPECT_TRUE(settings.trans_ids().empty());
}

TEST_F(Subscriber, OrderDataValidate) {
    EbicsClient c(bank, user);
    const std::string xsd = std::string(ZELVORA_TEST_DATA) + "/xsd/ebics/H004/";
    const std::pair<std::string, xml::Element> documents[] = {
        {"ebics_signature.xsd", bank_user::UserSignatureData(c, "data\r\n")},
        {"ebics_signature.xsd", bank_user::SignaturePubKeyOrderData(c, *user->keys())},
        {"ebics_orders_H004.xsd", bank_user::HIARequestOrderData(c)},
        {"ebics_orders_H004.xsd", bank_user::HCSRequestOrderData(c, *user->keys())},
    };
    for (const auto& [schema, root] : documents) {
        const std::string path = dir.write("doc.xml", root.render());
        auto result = dir.run("xmllint --nonet --noout --schema " + xsd + schema + " " + path + " 2>&1");
        EXPECT_EQ(result.status, 0) << result.output;
    }
}

TEST_F(Subscriber, LetterHasThreePages) {
    const auto pdf = user->create_ini_letter("Bank", std::nullopt, "de");
    ASSERT_TRUE(pdf);
    const std::string path = dir.write("letter.pdf", *pdf);
    auto check = dir.run("qpdf --check " + path + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    auto info = dir.run("pdfinfo " + path + " | grep '^Pages:'");
    EXPECT_NE(info.output.find(" 3\n"), std::string::npos) << info.output;
    EXPECT_THROW(user->create_ini_letter("Bank", std::nullopt, "es"), core::ValueError);
}

}  // namespace
}  // namespace zelvora::ebics
