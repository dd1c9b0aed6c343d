#include <gtest/gtest.h>

#include <zelvora/core/log.hpp>
#include <zelvora/iban/bankdata.hpp>
#include <zelvora/iban/bic.hpp>
#include <zelvora/iban/iban.hpp>

#include "expect_error.hpp"
#include "fake_bankdata.hpp"

namespace zelvora::iban {
namespace {

using testing::FakeBankData;
using testing::WithBankData;

struct RecordingSink : core::LogSink {
    std::vector<core::LogRecord> records;
    bool is_enabled_for(const std::string&, core::LogLevel) override { return true; }
    void emit(const core::LogRecord& record) override { records.push_back(record); }
};

struct Logged {
    std::string logger;
    core::LogLevel level;
    std::string message;
    bool operator==(const Logged&) const = default;
};

std::vector<Logged> load_and_record(std::shared_ptr<BankData> library) {
    auto sink = std::make_shared<RecordingSink>();
    auto previous = core::set_log_sink(sink);
    try {
        load_bank_data(std::move(library));
    } catch (...) {
        core::set_log_sink(previous);
        throw;
    }
    core::set_log_sink(previous);
    std::vector<Logged> out;
    for (const auto& r : sink->records) out.push_back({r.logger, r.level, r.message()});
    return out;
}

TEST(LoadBankData, WithoutLibrary) {
    auto logged = load_and_record(nullptr);
    EXPECT_EQ(
        logged,
        (std::vector<Logged>{{"zelvora.iban", core::LogLevel::info, "kontocheck not available"}}));
    EXPECT_EQ(bank_data(), nullptr);
    EXPECT_FALSE(kontocheck_version());
}

TEST(LoadBankData, ValidAndExpiredTable) {
    for (bool valid : {true, false}) {
        auto library = std::make_shared<FakeBankData>();
        library->table_valid = valid;
        auto logged = load_and_record(library);
        std::vector<Logged> expected{{"zelvora.iban", core::LogLevel::info, "5.2 (fake)"}};
        if (!valid)
            expected.push_back({"zelvora.iban", core::LogLevel::warning,
                                "LUT file expired. The kontocheck package should be updated."});
        EXPECT_EQ(logged, expected);
        EXPECT_EQ(library->calls,
                  (std::vector<std::string>{"get_version", "lut_load 2", "lut_is_valid"}));
        EXPECT_EQ(bank_data(), library.get());
        EXPECT_EQ(kontocheck_version(), "5.2 (fake)");
        load_bank_data(nullptr);
    }
}

TEST(LoadBankData, LibraryFailureLeavesNoLibrary) {
    struct Failing : FakeBankData {
        void load_table(int) override { throw BankDataError("no LUT file found"); }
    };
    EXPECT_THROW(load_and_record(std::make_shared<Failing>()), BankDataError);
    EXPECT_EQ(bank_data(), nullptr);
    EXPECT_FALSE(kontocheck_version());
}

class WithLibrary : public ::testing::Test, protected WithBankData {
  protected:
    FakeBankData& lib = *library;

    void SetUp() override { lib.calls.clear(); }
};

TEST_F(WithLibrary, CheckIbanTakesTheLibrarysVerdictForEveryCountry) {
    for (std::string_view iban : {"de89370400440532013000", "AT611904300234573201"}) {
        for (bool verdict : {true, false}) {
            lib.iban_verdict = verdict;
            EXPECT_EQ(check_iban(iban), verdict) << iban;
        }
    }
    // Wrong check digits: the library decides, mod 97 is not asked.
    lib.iban_verdict = true;
    EXPECT_TRUE(check_iban("DE00370400440532013000"));
    // Only IBANs that match their format reach the library.
    lib.calls.clear();
    EXPECT_FALSE(check_iban("DE8937040044053201300"));
    EXPECT_FALSE(check_iban("JE81NWBK60161331926819"));
    EXPECT_TRUE(lib.calls.empty());
}

TEST_F(WithLibrary, CheckIbanComparesGermanBicsWithTheLibrarys) {
    lib.bics["DE89370400440532013000"] = "COBADEFFXXX";
    lib.bics["DE12500105170648489890"] = "INGDDEFFXXX";
    struct Case {
        std::string_view iban, bic;
        bool expected;
    };
    const Case cases[] = {
        {"DE89370400440532013000", "COBADEFFXXX", true},
        {"DE89370400440532013000", "cobadeff", true},  // padded with "XXX"
        {"DE89370400440532013000", "COBADEFF", true},
        {"DE89370400440532013000", "INGDDEFFXXX", false},
        {"DE89370400440532013000", "COBADEF", false},
        {"DE02120300000000202051", "BYLADEM1001", false},  // the library knows no BIC
        // The library's BIC stands in for check_bic: its country only is read.
        {"DE12500105170648489890", "INGDDEFFXXX", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_iban(c.iban, c.bic), c.expected) << c.iban << " " << c.bic;

    lib.calls.clear();
    EXPECT_TRUE(check_iban("de89370400440532013000", "cobadeff", "", true));
    EXPECT_EQ(lib.calls, (std::vector<std::string>{"get_bic DE89370400440532013000",
                                                   "check_iban DE89370400440532013000"}));
    // Outside Germany the BIC is checked by form and the library asked only
    // for its verdict.
    lib.calls.clear();
    EXPECT_TRUE(check_iban("AT611904300234573201", "BKAUATWW"));
    EXPECT_EQ(lib.calls, (std::vector<std::string>{"check_iban AT611904300234573201"}));
    EXPECT_FALSE(check_iban("AT611904300234573201", "BKAUATW0"));
}

TEST_F(WithLibrary, CheckBicAsksTheDirectoryFirst) {
    lib.directory["BANKDEFF"] = Routing{.sct = true, .sdd = true, .cor1 = false, .b2b = false};
    lib.directory["BANKDE0F"] = Routing{.sct = true};  // listed, but a test BIC
    lib.directory["XYZ"] = Routing{};
    struct Case {
        std::string_view bic;
        ClearingCheck scl;
        bool expected;
    };
    const Case cases[] = {
        {"bankdeff", true, true},
        {"BANKDEFF", Scheme::SCT, true},
        {"BANKDEFF", Scheme::SDD, true},
        {"BANKDEFF", Scheme::COR1, false},
        {"BANKDEFF", Scheme::B2B, false},
        {"BANKDEFF", false, true},
        {"BANKATWW", true, false},  // not listed: no form test
        {"BANKATWW", false, true},
        {"BANKDE0F", true, false},  // listed, refused by the form tests
        {"XYZ", true, false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_bic(c.bic, "", c.scl), c.expected) << c.bic;

    lib.calls.clear();
    EXPECT_FALSE(check_bic("bank deff", "", Scheme::SDD));
    EXPECT_EQ(lib.calls, (std::vector<std::string>{"scl_get_routing BANK DEFF"}));
}

TEST_F(WithLibrary, CreateIban) {
    auto created = create_iban(" 37040044", "532013000");
    EXPECT_EQ(created.iban, "DE89 37040044532013000");
    EXPECT_EQ(created.bic, "COBADEFFXXX");
    EXPECT_EQ(lib.calls, (std::vector<std::string>{"create_iban  37040044 532013000"}));
    EXPECT_THROW(create_iban("00000000", "1"), BankDataError);
}

TEST_F(WithLibrary, GetBic) {
    lib.bics["DE89370400440532013000"] = "COBADEFFXXX";
    EXPECT_EQ(get_bic("de89370400440532013000"), "COBADEFFXXX");
    // The library's error reaches the caller here.
    EXPECT_THROW(get_bic("DE02120300000000202051"), BankDataError);
    test::expect_error<core::ValueError>([] { get_bic("AT611904300234573201"); },
                                         "german iban required");
}

// A host library raises its own error kind, which must reach the caller of
// get_bic as it is, also through other modules; only check_iban reads it as
// "no BIC", through known_bic.
TEST(KnownBic, AHostLibrarysOwnErrorPassesGetBicUnchanged) {
    struct HostError : std::exception {};
    struct HostLibrary : FakeBankData {
        core::Text get_bic(std::string_view) override { throw HostError(); }
        std::optional<core::Text> known_bic(std::string_view iban) override {
            try {
                return get_bic(iban);
            } catch (const HostError&) {
                return std::nullopt;
            }
        }
    };
    auto library = std::make_shared<HostLibrary>();
    load_bank_data(library);
    EXPECT_FALSE(check_iban("DE89370400440532013000", "COBADEFF"));
    EXPECT_THROW(get_bic("DE89370400440532013000"), HostError);
    load_bank_data(nullptr);
}

TEST_F(WithLibrary, GetBankname) {
    lib.directory_names["cobadeff"] = "Commerzbank (lower)";
    lib.directory_names[""] = "(empty)";
    lib.directory_names["COBADEFFXXX"] = "Commerzbank";
    lib.bank_names["37040044"] = "Commerzbank Köln";
    struct Case {
        std::string_view argument, expected, call;
    };
    const Case cases[] = {
        {"cobadeff", "Commerzbank (lower)", "scl_get_bankname cobadeff"},
        {"", "(empty)", "scl_get_bankname "},
        {"COBADEFFXXX", "Commerzbank", "scl_get_bankname COBADEFFXXX"},
        {"de89370400440532013000", "Commerzbank Köln", "get_name 37040044"},
        {"DE00370400440532013000", "Commerzbank Köln", "get_name 37040044"},  // digits not tested
    };
    for (const auto& c : cases) {
        lib.calls.clear();
        EXPECT_EQ(get_bankname(c.argument), c.expected) << c.argument;
        EXPECT_EQ(lib.calls, std::vector<std::string>{std::string(c.call)});
    }
    struct Refusal {
        std::string_view argument, message;
    };
    const Refusal refusals[] = {
        {"AT611904300234573201", "german iban required"},
        {"DEUTDEFF500X", "invalid iban"},
        {"DE89 3704 0044 0532 0130 00", "invalid iban"},
    };
    for (const auto& r : refusals) {
        test::expect_error<core::ValueError>([&] { get_bankname(r.argument); }, r.message,
                                             r.argument);
    }
}

}  // namespace
}  // namespace zelvora::iban
