#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <zelvora/core/text.hpp>
#include <zelvora/sepa/tables.hpp>

namespace {

namespace sepa = zelvora::sepa;

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return lines;
}

TEST(CodeTables, CodesAreFourUpperCaseCharactersOnOneLine) {
    for (auto table :
         {sepa::return_codes(), sepa::category_purpose_codes(), sepa::external_purpose_codes()}) {
        std::set<std::string_view> seen;
        for (const auto& entry : table) {
            EXPECT_EQ(entry.code.size(), 4u);
            for (char c : entry.code) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
            EXPECT_TRUE(seen.insert(entry.code).second) << entry.code;
            EXPECT_FALSE(entry.description.empty()) << entry.code;
            EXPECT_EQ(entry.description.find('\n'), std::string_view::npos) << entry.code;
        }
    }
    for (const auto& entry : sepa::return_codes()) EXPECT_NE(entry.description.back(), '.');
}

const sepa::MandateTemplate* find(std::string_view scheme, std::string_view language) {
    for (const auto& t : sepa::mandate_templates())
        if (t.scheme == scheme && t.language == language) return &t;
    return nullptr;
}

// The layout every text shares; the mandate store and banks' readers of the
// printed form rely on it.
TEST(MandateTemplates, Layout) {
    const char* placeholders[] = {
        "{CREDITOR_NAME}", "{CREDITOR_STREET}", "{CREDITOR_COUNTRY}", "{CREDITOR_POSTCODE}",
        "{CREDITOR_CITY}", "{CREDITOR_ID}",     "{MANDATE_REF}",      "{DEBTOR_ULTIMATE_NAME}",
        "{DEBTOR_NAME}",   "{DEBTOR_STREET}",   "{DEBTOR_COUNTRY}",   "{DEBTOR_POSTCODE}",
        "{DEBTOR_CITY}",   "{DEBTOR_IBAN}",     "{DEBTOR_BIC}",       "{SIGNATURE}"};
    ASSERT_EQ(sepa::mandate_templates().size(), 12u);
    for (const auto& t : sepa::mandate_templates()) {
        SCOPED_TRACE(std::string(t.scheme) + " " + std::string(t.language));
        ASSERT_TRUE(t.text.starts_with('\n') && t.text.ends_with('\n'));
        EXPECT_EQ(t.text.find('\t'), std::string_view::npos);
        std::size_t at = 0;
        for (const char* p : placeholders) {
            auto found = t.text.find(p);
            ASSERT_NE(found, std::string_view::npos) << p;
            EXPECT_EQ(t.text.find(p, found + 1), std::string_view::npos) << p;
            EXPECT_GE(found, at) << p;
            at = found;
        }
        auto lines = lines_of(t.text.substr(1, t.text.size() - 2));
        for (auto line : lines) EXPECT_LE(zelvora::core::char_count(line), 80u) << line;
        EXPECT_EQ(lines[1], std::string(zelvora::core::char_count(lines[0]), '='));
        auto n = lines.size();
        EXPECT_EQ(lines[n - 2], std::string(57, '_'));
        EXPECT_EQ(lines[n - 3], "{SIGNATURE}");
        for (std::size_t i = 4; i <= 6; ++i) EXPECT_EQ(lines[n - i], "");
        EXPECT_EQ(lines[n - 8], "IBAN: {DEBTOR_IBAN}");
        EXPECT_EQ(lines[n - 7], "BIC: {DEBTOR_BIC}");
        EXPECT_EQ(lines[7], "{CREDITOR_COUNTRY} - {CREDITOR_POSTCODE} {CREDITOR_CITY}");
    }
}

TEST(MandateTemplates, EnglishB2BDiffersFromCoreInTitleAndNoteOnly) {
    auto core = lines_of(find("CORE", "en")->text);
    auto b2b = lines_of(find("B2B", "en")->text);
    ASSERT_EQ(b2b.size(), core.size() + 1);
    EXPECT_EQ(b2b[1], "SEPA Business-to-Business Direct Debit Mandate");
    EXPECT_EQ(b2b[2], std::string(46, '='));
    EXPECT_EQ(b2b[18],
              "Note: This mandate is only intended for business-to-business transactions.");
    for (std::size_t i = 3; i < 18; ++i) EXPECT_EQ(b2b[i], core[i]) << i;
    for (std::size_t i = 22; i < b2b.size(); ++i) EXPECT_EQ(b2b[i], core[i - 1]) << i;
}

TEST(MandateTemplates, AliasesNameStoredLanguages) {
    for (const auto& alias : sepa::mandate_language_aliases()) {
        EXPECT_NE(find("CORE", alias.language), nullptr);
        EXPECT_NE(find("B2B", alias.language), nullptr);
        EXPECT_EQ(find("CORE", alias.alias), nullptr);
    }
}

}  // namespace
