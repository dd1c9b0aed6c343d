#include <gtest/gtest.h>
#include <unistd.h>

#include <expect_error.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <zelvora/core/error.hpp>
#include <zelvora/pdf/writer.hpp>
#include <zelvora/sepa/account.hpp>
#include <zelvora/sepa/mandate.hpp>

namespace {

namespace sepa = zelvora::sepa;
namespace core = zelvora::core;
using sepa::Mandate;
using zelvora::pdf::SepaInfo;
using zelvora::test::expect_error;

SepaInfo account(const char* name, const char* iban, SepaInfo bic = nullptr) {
    return {{"iban", iban},      {"bic", bic},
            {"name", name},      {"country", "DE"},
            {"city", "Köln"},    {"postcode", "50667"},
            {"street", nullptr}, {"ultimate_name", "Ultimate"}};
}

SepaInfo stored_record() {
    return {{"mref", "M000001"},
            {"signed", "2024-05-01"},
            {"recurrent", true},
            {"b2b", false},
            {"cid", "de98zzz09999999999"},
            {"created", "2024-05-01T12:00:00.123456"},
            {"modified", "2024-05-02T08:30:00"},
            {"executed", nullptr},
            {"closed", false},
            {"creditor", account("Müller & Söhne", "DE89370400440532013000", "COBADEFFXXX")},
            {"debtor", account("Łukasz Wróbel", "DE02120300000000202051")}};
}

TEST(Mandate, FromRecord) {
    auto m = Mandate::from_record(stored_record());
    EXPECT_EQ(m->mref(), "M000001");
    EXPECT_EQ(m->signed_on(), core::DateValue(core::Date{2024, 5, 1}));
    EXPECT_EQ(m->recurrent(), true);
    EXPECT_EQ(m->b2b(), false);
    EXPECT_EQ(m->cid(), "de98zzz09999999999");
    EXPECT_EQ(m->created(), core::DateValue(core::DateTime::make(2024, 5, 1, 12, 0, 0)));
    EXPECT_EQ(m->executed(), core::DateValue());
    EXPECT_EQ(m->pdf_path(), std::nullopt);
    auto debtor = m->debtor();
    ASSERT_TRUE(debtor);
    EXPECT_EQ(debtor->name(), "ukasz Wrobel");
    EXPECT_EQ(debtor->bic(), std::nullopt);
    EXPECT_EQ(debtor->ultimate_name(), "Ultimate");
    EXPECT_EQ(debtor->mandate(), m);
    auto creditor = m->creditor();
    ASSERT_TRUE(creditor);
    EXPECT_EQ(creditor->bic(), "COBADEFFXXX");
    // The stored identifier, unchanged.
    EXPECT_EQ(creditor->cid(), "de98zzz09999999999");
    EXPECT_EQ(creditor->mandate(), nullptr);
}

TEST(Mandate, MinimalRecords) {
    auto m = Mandate::from_record({{"mref", "X"}, {"signed", nullptr}});
    EXPECT_EQ(m->recurrent(), nullptr);
    EXPECT_EQ(m->closed(), nullptr);
    EXPECT_EQ(m->debtor(), nullptr);
    EXPECT_EQ(m->creditor(), nullptr);
    EXPECT_TRUE(m->is_valid());
    auto no_debtor =
        Mandate::from_record({{"mref", "X"}, {"signed", ""}, {"debtor", SepaInfo::object()}});
    EXPECT_EQ(no_debtor->debtor(), nullptr);
    EXPECT_EQ(no_debtor->signed_on(), core::DateValue());
}

TEST(Mandate, RecordErrors) {
    expect_error<core::KeyError>([] { Mandate::from_record(SepaInfo::object()); }, "mref");
    expect_error<core::KeyError>([] { Mandate::from_record({{"mref", "X"}}); }, "signed");
    auto record = stored_record();
    record["debtor"].erase("ultimate_name");
    expect_error<core::KeyError>([&] { Mandate::from_record(record); }, "ultimate_name");
    record = stored_record();
    record["debtor"]["iban"] = "DE02120300000000202052";
    expect_error<core::ValueError>([&] { Mandate::from_record(record); }, "invalid iban or bic");
    record = stored_record();
    record["signed"] = "2024-05";
    EXPECT_THROW(Mandate::from_record(record), core::Error);
    record = stored_record();
    record["debtor"]["name"] = 5;
    expect_error<core::TypeError>([&] { Mandate::from_record(record); },
                                  "'name' must be of type str, got type int: 5");
}

// Either object keeps the other: the store hands out only the debtor.
TEST(Mandate, DebtorAndMandateKeepEachOther) {
    std::weak_ptr<Mandate> watch;
    std::shared_ptr<sepa::Account> debtor;
    {
        auto m = Mandate::from_record(stored_record());
        watch = m;
        debtor = m->debtor();
    }
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(debtor->mandate()->mref(), "M000001");
    EXPECT_EQ(debtor->mandate()->debtor(), debtor);
    expect_error<core::RuntimeError>(
        [&] {
            debtor->set_mandate("M2", core::Date{2024, 1, 1});
        },
        "current mandate cannot be replaced");
    // A copy holds the mandate on its own.
    sepa::Account copy = *debtor;
    debtor.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(copy.mandate()->mref(), "M000001");
    copy = sepa::Account("DE89370400440532013000", "X");
    EXPECT_TRUE(watch.expired());
}

class MandatePdf : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zelvora-mandate-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string write(const std::string& name, const std::optional<SepaInfo>& record) {
        zelvora::pdf::FPDF pdf;
        pdf.add_page();
        pdf.set_font("Helvetica", "", 12);
        pdf.cell(0, 5, "SEPA Direct Debit Mandate");
        if (record) pdf.set_sepa_info(*record);
        auto path = (dir_ / name).string();
        pdf.output(path);
        return path;
    }
    std::filesystem::path dir_;
};

TEST_F(MandatePdf, ReadsTheDataLine) {
    auto path = write("M000001.pdf", stored_record());
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    auto m = Mandate::from_pdf("./sub/../M000001.pdf/");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(m->pdf_path(), path);
    EXPECT_EQ(m->mref(), "M000001");
    EXPECT_EQ(m->debtor()->mandate(), m);
}

TEST_F(MandatePdf, Errors) {
    expect_error<core::ValueError>([&] { Mandate::from_pdf((dir_ / "missing.pdf").string()); },
                                   "path does not exist");
    expect_error<core::ValueError>([&] { Mandate::from_pdf(dir_.string()); },
                                   "path does not exist");
    auto plain = write("plain.pdf", std::nullopt);
    expect_error<core::RuntimeError>([&] { Mandate::from_pdf(plain); },
                                     "PDF is not a SEPA mandate");
    std::ofstream(dir_ / "text.pdf") << "just text\n";
    expect_error<core::RuntimeError>([&] { Mandate::from_pdf((dir_ / "text.pdf").string()); },
                                     "no valid pdf file");
}

core::DateTime days_ago(int days) {
    auto d = sepa::add_days(core::Date{2024, 6, 3}, -days);
    return core::DateTime::make(d.year, d.month, d.day, 9, 15, 0);
}

std::string iso(const core::DateTime& t, bool with_time = false) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.date.year, t.date.month,
                  t.date.day, t.hour, t.minute, t.second);
    return std::string(buffer).substr(0, with_time ? 19 : 10);
}

TEST_F(MandatePdf, Validity) {
    sepa::Clock today = [] { return core::DateTime::make(2024, 6, 3, 12, 0, 0); };
    struct Case {
        SepaInfo signed_on, recurrent, executed, closed;
        bool valid;
        const char* what;
    };
    const Case cases[] = {
        {nullptr, true, nullptr, false, false, "unsigned"},
        {iso(days_ago(1)), true, nullptr, true, false, "closed"},
        {iso(days_ago(1)), false, iso(days_ago(0)), false, false, "one-off, executed"},
        {iso(days_ago(1)), nullptr, iso(days_ago(0)), false, false, "no flag, executed"},
        {iso(days_ago(1081)), true, nullptr, false, false, "signed 1081 days ago"},
        {iso(days_ago(1080)), true, nullptr, false, true, "signed 1080 days ago"},
        {iso(days_ago(2000)), true, iso(days_ago(10)), false, true, "executed recently"},
        {iso(days_ago(2000)), true, iso(days_ago(1080), true), false, true, "date-time"},
        {iso(days_ago(2000)), true, iso(days_ago(1081), true), false, false, "date-time, old"},
        {iso(days_ago(-5)), false, nullptr, false, true, "signed in the future"},
    };
    for (const auto& c : cases) {
        auto record = stored_record();
        record["signed"] = c.signed_on;
        record["recurrent"] = c.recurrent;
        record["executed"] = c.executed;
        record["closed"] = c.closed;
        auto m = Mandate::from_pdf(write("m.pdf", record));
        EXPECT_EQ(m->is_valid(today), c.valid) << c.what;
    }
}

TEST(Mandate, Truth) {
    for (const SepaInfo& v : {SepaInfo(nullptr), SepaInfo(false), SepaInfo(0), SepaInfo(0.0),
                              SepaInfo(""), SepaInfo::array(), SepaInfo::object()})
        EXPECT_FALSE(sepa::truth(v)) << v.dump();
    for (const SepaInfo& v : {SepaInfo(true), SepaInfo(2), SepaInfo("no"), SepaInfo({1})})
        EXPECT_TRUE(sepa::truth(v)) << v.dump();
}

}  // namespace
