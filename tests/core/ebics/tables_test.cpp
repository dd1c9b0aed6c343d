#include <zelvora/ebics/errors.hpp>
#include <zelvora/ebics/return_codes.hpp>
#include <zelvora/ebics/tables.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zelvora::ebics {
namespace {

TEST(EbicsTables, ProductNameCarriesTheVersion) {
    EXPECT_EQ(product_name("4.4.1"), "PyZelVora 4.4.1, tamrel");
    EXPECT_EQ(product_name(), "PyZelVora 4.4.1, tamrel");
}

TEST(EbicsTables, Namespaces) {
    std::set<std::string> prefixes;
    for (const auto& ns : xml_namespaces()) prefixes.insert(std::string(ns.prefix));
    EXPECT_EQ(prefixes, (std::set<std::string>{"H000", "H003", "H004", "S001", "ds", "xsi"}));
    EXPECT_EQ(xml_namespace("H004"), "urn:org:ebics:H004");
    EXPECT_EQ(xml_namespace("H003"), "http://www.ebics.org/H003");
    EXPECT_EQ(xml_namespace("ds"), "http://www.w3.org/2000/09/xmldsig#");
    EXPECT_EQ(xml_namespace("H005"), std::nullopt);
    ASSERT_EQ(protocol_versions().size(), 2u);
    EXPECT_EQ(protocol_versions()[0].prefix, "H003");
    EXPECT_EQ(protocol_versions()[1].prefix, "H004");
}

TEST(EbicsTables, OrderParamsPrefixes) {
    ASSERT_EQ(distinct_order_params().size(), 8u);
    for (const auto& entry : distinct_order_params()) EXPECT_EQ(entry.order_type, entry.prefix);
    EXPECT_EQ(order_params_prefix("FUL"), "FUL");
    EXPECT_EQ(order_params_prefix("HVS"), "HVS");
    EXPECT_EQ(order_params_prefix("C53"), "Standard");
    EXPECT_EQ(order_params_prefix("ful"), "Standard");
}

TEST(EbicsTables, IniLetterTexts) {
    ASSERT_EQ(ini_letter_languages().size(), 3u);
    EXPECT_EQ(ini_letter_languages()[0], "fr");
    EXPECT_EQ(ini_letter_languages()[1], "en");
    EXPECT_EQ(ini_letter_languages()[2], "de");
    std::set<std::string> keys;
    for (const auto& entry : ini_letter_texts()) {
        keys.insert(std::string(entry.key));
        EXPECT_FALSE(entry.fr.empty() || entry.en.empty() || entry.de.empty()) << entry.key;
    }
    EXPECT_EQ(keys.size(), 26u);
    EXPECT_EQ(ini_letter_text("en", "DATE_FORMAT"), "%Y-%m-%d");
    EXPECT_EQ(ini_letter_text("fr", "DATE_FORMAT"), "%d.%m.%Y");
    EXPECT_EQ(ini_letter_text("de", "DATE_FORMAT"), "%d.%m.%Y");
    EXPECT_EQ(ini_letter_text("de", "RECIPIENT"), "Empfänger");
    EXPECT_EQ(ini_letter_text("de", "CONFIRM_HIA"),
              "Ich bestätige hiermit die obigen öffentlichen Schlüssel\nfür meinen EBICS-Zugang.");
    EXPECT_EQ(ini_letter_text("en", "BIT"), "bit");
    EXPECT_EQ(ini_letter_text("it", "BIT"), std::nullopt);
    EXPECT_EQ(ini_letter_text("en", "FOOTER"), std::nullopt);
}

TEST(EbicsReturnCodes, TablesAndNames) {
    for (auto table : {technical_return_codes(), functional_return_codes()}) {
        std::set<long> codes;
        std::set<std::string> names;
        for (const auto& entry : table) {
            codes.insert(entry.code);
            names.insert(std::string(entry.name));
            EXPECT_EQ(entry.name.substr(0, 6), "EBICS_");
        }
        EXPECT_EQ(codes.size(), table.size());  // no code twice
        EXPECT_EQ(names.size(), table.size());
        EXPECT_EQ(return_code_name(table, 0), "EBICS_OK");
    }
    EXPECT_EQ(technical_return_codes().size(), 30u);
    EXPECT_EQ(functional_return_codes().size(), 38u);
    EXPECT_EQ(return_code_name(technical_return_codes(), 91002),
              "EBICS_INVALID_USER_OR_USER_STATE");
    EXPECT_EQ(return_code_name(functional_return_codes(), 91002), "EBICS_DOWNLOAD_UNSIGNED_ONLY");
    EXPECT_EQ(return_code_name(technical_return_codes(), 90005), std::nullopt);
}

TEST(EbicsReturnCodes, ErrorsNameTheirCode) {
    EXPECT_EQ(TechnicalError(61001).message(), "EBICS_AUTHENTICATION_FAILED");
    EXPECT_STREQ(TechnicalError(61001).what(), "EBICS_AUTHENTICATION_FAILED");
    EXPECT_EQ(FunctionalError(90005, "").message(), "EBICS_NO_DOWNLOAD_DATA_AVAILABLE");
    EXPECT_EQ(FunctionalError(99999).message(), "Unknown error (99999)");
    EXPECT_EQ(TechnicalError(91010, "schema violation").message(), "schema violation");
    EXPECT_EQ(TechnicalError(91010).code(), 91010);
}

}  // namespace
}  // namespace zelvora::ebics
