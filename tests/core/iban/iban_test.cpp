#include <gtest/gtest.h>

#include <set>
#include <string>
#include <zelvora/core/error.hpp>
#include <zelvora/iban/formats.hpp>
#include <zelvora/iban/iban.hpp>

#include "examples.hpp"
#include "expect_error.hpp"

namespace zelvora::iban {
namespace {

using test::expect_error;
using testing::example_ibans;

std::string with_other_check_digits(std::string_view iban) {
    int digits = std::stoi(std::string(iban.substr(2, 2)));
    digits = digits < 99 ? digits + 1 : digits - 1;
    std::string out(iban);
    out[2] = static_cast<char>('0' + digits / 10);
    out[3] = static_cast<char>('0' + digits % 10);
    return out;
}

TEST(IbanFormats, EveryCountryHasARegistryExample) {
    std::set<std::string_view> covered;
    for (auto iban : example_ibans) covered.insert(iban.substr(0, 2));
    for (const auto& f : country_formats) EXPECT_TRUE(covered.count(f.country)) << f.country;
    EXPECT_EQ(std::size(country_formats), 75u);
}

TEST(CheckIban, RegistryExamplesAndTheirCorruptions) {
    for (auto iban : example_ibans) {
        EXPECT_TRUE(check_iban(iban)) << iban;
        std::string lower;
        for (char c : iban) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(check_iban(lower)) << lower;
        EXPECT_FALSE(check_iban(with_other_check_digits(iban))) << iban;
        EXPECT_FALSE(check_iban(std::string(iban) + "\n")) << iban;
        EXPECT_FALSE(check_iban(std::string(iban) + "0")) << iban;
        EXPECT_FALSE(check_iban(iban.substr(0, iban.size() - 1))) << iban;
    }
}

TEST(CheckIban, Cases) {
    struct Case {
        std::string_view iban, bic, country;
        bool sepa, expected;
    };
    const Case cases[] = {
        {"", "", "", false, false},
        {"DE89 3704 0044 0532 0130 00", "", "", false, false},  // separators stay
        {"DE89370400440532013000 ", "", "", false, false},
        {"DE89370400440532013001", "", "", false, false},
        {"JE81NWBK60161331926819", "", "", false, false},  // no format of its own
        {"XX89370400440532013000", "", "", false, false},
        {"DE8937040044053201300A", "", "", false, false},
        {"D", "", "", false, false},
        // The costa rican IBAN of the current registry: 4-digit bank code.
        {"CR05015202001026284066", "", "", false, true},
        {"CR0501520200102628406", "", "", false, false},
        // Country given: the IBAN's own or a territory it serves.
        {"DE89370400440532013000", "", "de", false, true},
        {"DE89370400440532013000", "", "AT", false, false},
        {"DE89370400440532013000", "", "D", false, true},  // a prefix of the IBAN
        {"FR1420041010050500013M02606", "", "gp", true, true},
        {"FR1420041010050500013M02606", "", "NC", false, true},
        {"FR1420041010050500013M02606", "", "NC", true, false},
        {"FR1420041010050500013M02606", "", "DE", false, false},
        {"GB29NWBK60161331926819", "", "JE", false, true},
        {"GB29NWBK60161331926819", "", "JE", true, false},
        {"GB29NWBK60161331926819", "", "FR", false, false},
        {"FI2112345600000785", "", "AX", true, true},
        {"CH9300762011623852957", "", "CH", true, true},
        {"AE070331234567890123456", "", "AE", true, false},
        // BIC given: checked, and the country taken from it.
        {"DE89370400440532013000", "COBADEFFXXX", "", false, true},
        {"DE89370400440532013000", "cobadeff", "", true, true},
        {"DE89370400440532013000", "BANKATWW", "", false, false},
        {"DE89370400440532013000", "COBADEFF", "AT", false, false},
        {"DE89370400440532013000", "COBADE1F", "", false, false},
        {"DE89370400440532013000", "COBADEFFXAB", "", false, false},
        {"FR1420041010050500013M02606", "BANKMQMQ", "", true, true},
        {"FR1420041010050500013M02606", "BANKFRPP", "NC", true, false},
        {"GB29NWBK60161331926819", "NWBKGB2L", "", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_iban(c.iban, c.bic, c.country, c.sepa), c.expected)
            << c.iban << " bic=" << c.bic << " country=" << c.country << " sepa=" << c.sepa;
    }
}

TEST(CheckIban, SepaNeedsBicOrCountry) {
    for (std::string_view iban : {"DE89370400440532013000", "DE00", "XX"}) {
        expect_error<core::ValueError>([&] { check_iban(iban, "", "", true); },
                                       "bic or country required to check for sepa", iban);
    }
    // An empty IBAN is refused before the question arises.
    EXPECT_FALSE(check_iban("", "", "", true));
}

TEST(CheckIban, UpperCasingIsTheHostsFull) {
    // "ı" upper-cases to "I"; "ß" to "SS" (one character more).
    EXPECT_TRUE(check_iban("ıt60x0542811101000000123456"));
    EXPECT_FALSE(check_iban("DE89370400440532013000\xc3\x9f"));
    EXPECT_FALSE(check_iban("DE89370400440532013000\xc3\xa4"));
}

TEST(ParseIban, Parts) {
    struct Case {
        std::string_view iban;
        ParsedIban expected;
    };
    const Case cases[] = {
        {"DE89370400440532013000", {"DE", "89", "37040044", "0532013000"}},
        {"de00370400440532013000", {"DE", "00", "37040044", "0532013000"}},  // not tested
        {"IT60X0542811101000000123456", {"IT", "60", "0542811101", "000000123456"}},
        {"SM86U0322509800000000270100", {"SM", "86", "0322509800", "000000270100"}},
        {"SC18SSCB11010000000000001497USD", {"SC", "18", "SSCB1101", "0000000000001497"}},
        {"CR05015202001026284066", {"CR", "05", "0152", "02001026284066"}},
        {"BR1800360305000010009795493C1", {"BR", "18", "0036030500001", "0009795493C1"}},
        {"NO9386011117947", {"NO", "93", "8601", "1117947"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_iban(c.iban), c.expected) << c.iban;
}

TEST(ParseIban, EveryExampleSplitsIntoItsFormat) {
    for (auto iban : example_ibans) {
        auto parts = parse_iban(iban);
        auto joined = parts.country_code + parts.check_digits + parts.bank_code + parts.account;
        std::string_view country = parts.country_code;
        // Only IT, SM and SC hold characters outside the two groups.
        if (country == "IT" || country == "SM" || country == "SC")
            EXPECT_EQ(joined.size() + (country == "SC" ? 3 : 1), iban.size()) << iban;
        else
            EXPECT_EQ(joined, iban);
    }
}

TEST(ParseIban, Refusals) {
    struct Case {
        std::string_view iban, message;
    };
    const Case cases[] = {
        {"", "invalid country code in iban"},
        {"D", "invalid country code in iban"},
        {"JE81NWBK60161331926819", "invalid country code in iban"},
        {"\xc3\xa4\xc3\xa4", "invalid country code in iban"},
        {"DE89 3704 0044 0532 0130 00", "invalid iban"},
        {"DE89370400440532013000\n", "invalid iban"},
        {"DE8937040044053201300", "invalid iban"},
        {"DE8937040044053201300X", "invalid iban"},
        {"IT6000542811101000000123456", "invalid iban"},  // the letter before the bank code
        {"DEXX370400440532013000", "invalid iban"},
    };
    for (const auto& c : cases)
        expect_error<core::ValueError>([&] { parse_iban(c.iban); }, c.message, c.iban);
}

TEST(BankDataFunctions, RefuseWithoutLibrary) {
    auto expect_refusal = [](auto&& call) {
        expect_error<core::RuntimeError>(call, "kontocheck library not loaded");
    };
    ASSERT_EQ(bank_data(), nullptr);
    EXPECT_FALSE(kontocheck_version());
    expect_refusal([] { create_iban("37040044", "532013000"); });
    // The library test comes before the German-IBAN test.
    expect_refusal([] { get_bic("AT611904300234573201"); });
    expect_refusal([] { get_bankname(""); });
    expect_refusal([] { get_bankname("AT611904300234573201"); });
}

}  // namespace
}  // namespace zelvora::iban
