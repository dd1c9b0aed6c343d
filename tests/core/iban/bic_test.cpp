#include <gtest/gtest.h>

#include <zelvora/iban/bic.hpp>

#include "expect_error.hpp"

namespace zelvora::iban {
namespace {

TEST(CheckBic, FormCountryAndLocation) {
    struct Case {
        std::string_view bic, country;
        bool expected;
    };
    const Case cases[] = {
        {"", "", false},
        {"BANKDEFF", "", true},
        {"bankdeff", "", true},
        {"BANKDEFF500", "", true},
        {"BANKDEFFXXX", "", true},
        {"BANKDEFFXAB", "", false},  // a branch beginning with "X" must be "XXX"
        {"BANKDEFFAXB", "", true},
        {"BANKDEF", "", false},
        {"BANKDEFF5", "", false},
        {"BANKDEFF50", "", false},
        {"BANKDEFF5000", "", false},
        {"BANK DEFF", "", false},
        {"BANKDEFF\n", "", false},
        {"BANKDEFFXXX\n", "", false},
        {"BAN1DEFF", "", false},
        {"BANKD1FF", "", false},
        {"BANKDE1F", "", false},
        {"BANKDE0F", "", false},
        {"BANKDEF0", "", false},
        {"BANKDEFO", "", false},
        {"BANKDE2F", "", true},
        {"BANKDEF1", "", true},
        {"BANKDEFF", "de", true},
        {"BANKDEFF", "DE", true},
        {"BANKDEFF", "AT", false},
        {"BANKDEFF", "DEU", false},
        {"BANKDEFF\xc3\xa4", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_bic(c.bic, c.country), c.expected) << c.bic << " country=" << c.country;
}

TEST(CheckBic, DirectoryCheckNeedsTheLibrary) {
    ASSERT_EQ(bank_data(), nullptr);
    // An empty BIC is refused before the directory is asked for.
    EXPECT_FALSE(check_bic("", "", true));
    EXPECT_FALSE(check_bic("", "", Scheme::SDD));
    for (ClearingCheck scl : {ClearingCheck(true), ClearingCheck(Scheme::B2B)}) {
        test::expect_error<core::RuntimeError>([&] { check_bic("XYZ", "", scl); },
                                               "kontocheck library not loaded");
    }
    EXPECT_TRUE(check_bic("BANKDEFF", "", false));
}

}  // namespace
}  // namespace zelvora::iban
