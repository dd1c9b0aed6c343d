#include <zelvora/core/error.hpp>
#include <zelvora/pdf/sepa_info.hpp>
#include <zelvora/sepa/account.hpp>
#include <zelvora/sepa/mandates/manager.hpp>

#include <gtest/gtest.h>

#include <expect_error.hpp>
#include <files.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zelvora::sepa;
using namespace zelvora::sepa::mandates;
using zelvora::core::DateTime;
using zelvora::test::expect_error;
using zelvora::test::slurp;

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

struct Args {
    const char* mref = nullptr;
    const char* signature = nullptr;
    const char* lang = nullptr;
};

NewMandate mandate(const Args& args) {
    NewMandate m;
    if (args.mref) m.mref = args.mref;
    if (args.signature) m.signature = args.signature;
    if (args.lang) m.lang = args.lang;
    return m;
}

Timestamp fixed_time() { return {DateTime::make(2026, 12, 27, 12, 30, 5), 123456}; }

std::shared_ptr<Account> creditor(const char* cid = "DE98ZZZ09999999999") {
    auto account = std::make_shared<Account>(std::string("DE89370400440532013000"), "Muster GmbH",
                                             std::string("DE"), std::string("Berlin"),
                                             std::string("10115"), std::string("Hauptstr. 1"));
    account->set_creditor_id(std::string_view(cid));
    return account;
}

Account debtor(const char* iban = "DE02120300000000202051") {
    return Account(std::string(iban), "Erika Mustermann", std::string("DE"), std::string("Koeln"),
                   std::string("50667"), std::string("Domplatz 2"));
}

class MandateStore : public ::testing::Test {
  protected:
    fs::path root, dir;
    std::unique_ptr<MandateManager> store;
    void SetUp() override {
        char pattern[] = "/tmp/zelvora-mandates-XXXXXX";
        root = ::mkdtemp(pattern);
        dir = root / "store";
        store = std::make_unique<MandateManager>(dir.string(), creditor());
    }
    void TearDown() override { fs::remove_all(root); }

    std::string add(const Args& args = {}, const Account& account = debtor()) {
        return store->add_mandate(account, mandate(args), builtin_form_texts(), fixed_time);
    }
    std::string pdf(const std::string& mref) const { return get_pdf_path(mref, dir.string()); }
    std::string counter() const { return slurp(dir / ".sepa"); }
};

}  // namespace

TEST_F(MandateStore, CreatesFormsWithRecordAndBarCode) {
    EXPECT_EQ(add(), "M000001");
    EXPECT_EQ(add({.signature = "Erika Mustermann", .lang = "EN"}), "M000002");
    EXPECT_EQ(counter(), "DE98ZZZ09999999999\nM\n000002\n");

    const auto record = zelvora::pdf::get_sepa_info(pdf("M000001"));
    EXPECT_EQ(record["mref"], "M000001");
    EXPECT_TRUE(record["signed"].is_null());
    EXPECT_EQ(record["created"], "2026-12-27T12:30:05.123456");
    EXPECT_EQ(record["modified"], record["created"]);
    EXPECT_EQ(record["cid"], "DE98ZZZ09999999999");
    EXPECT_EQ(record["debtor"]["iban"], "DE02120300000000202051");
    EXPECT_TRUE(record["debtor"]["ultimate_name"].is_null());
    EXPECT_EQ(zelvora::pdf::get_sepa_info(pdf("M000002"))["signed"], "2026-12-27");

    for (const char* mref : {"M000001", "M000002"})
        EXPECT_NE(run("qpdf --check '" + pdf(mref) + "' 2>&1").find("No syntax or stream encoding errors"),
                  std::string::npos);
    const std::string german = run("pdftotext -layout '" + pdf("M000001") + "' -");
    EXPECT_NE(german.find("SEPA-Lastschriftmandat"), std::string::npos) << german;
    EXPECT_NE(german.find("M000001"), std::string::npos);
    const std::string english = run("pdftotext -layout '" + pdf("M000002") + "' -");
    // The layout mode widens the three blanks of the Courier line.
    EXPECT_TRUE(std::regex_search(english, std::regex("Koeln, 27\\.12\\.2026 {3,}Erika Mustermann"))) << english;
    EXPECT_NE(run("pdfinfo '" + pdf("M000002") + "'").find("Subject:         M000002"), std::string::npos);
}

TEST_F(MandateStore, RefusedCreations) {
    expect_error<zelvora::core::ValueError>([&] { add({.signature = "Erik"}); }, "invalid signature");
    expect_error<zelvora::core::ValueError>([&] { add({.signature = ""}); }, "invalid signature");
    EXPECT_EQ(counter(), "DE98ZZZ09999999999\nM\n000000\n");

    // Failures after the counter step use the number up.
    expect_error<zelvora::core::ValueError>([&] { add({.lang = "pl"}); }, "language \"pl\" not available");
    EXPECT_EQ(counter(), "DE98ZZZ09999999999\nM\n000001\n");

    expect_error<zelvora::core::ValueError>([&] { add({.mref = " M1"}); }, "mref contains invalid characters");
    expect_error<zelvora::core::ValueError>([&] { add({.mref = "M_1"}); }, "mref contains invalid characters");
    EXPECT_EQ(add({.mref = "M000003"}), "M000003");
    EXPECT_EQ(add(), "M000002");
    expect_error<zelvora::core::ValueError>([&] { add(); }, "mandate 'M000003' already exists");
    expect_error<zelvora::core::ValueError>([&] { add({.mref = "m000003"}); }, "mandate 'm000003' already exists");
    EXPECT_EQ(add(), "M000004");

    // A SEPA character Code 39 cannot draw: nothing is created.
    EXPECT_THROW(add({.mref = "AB:1"}), zelvora::core::ValueError);
    EXPECT_FALSE(fs::exists(fs::path(pdf("AB:1")).parent_path()));
    expect_error<zelvora::core::ValueError>([&] { add({.mref = "../../x"}); },
                                            "invalid mandate reference '../../x'");
}

TEST_F(MandateStore, LookupExportUpdate) {
    const std::string mref = add();
    EXPECT_EQ(store->get_mandate("m000001")->mref(), mref);
    EXPECT_EQ(store->get_account(mref)->iban(), "DE02120300000000202051");
    expect_error<zelvora::core::ValueError>([&] { store->get_mandate("m000009"); }, "mandate 'm000009' does not exist");

    const std::string stored = slurp(pdf(mref));
    const std::string exported = store->get_pdf(mref, std::string((root / "out.pdf").string()));
    EXPECT_EQ(exported.find("%%SEPA"), std::string::npos);
    EXPECT_EQ(exported.size(), stored.size() - (stored.find("startxref") - stored.rfind("%%SEPA")));
    EXPECT_EQ(slurp(root / "out.pdf"), exported);
    EXPECT_NE(run("qpdf --check '" + (root / "out.pdf").string() + "' 2>&1").find("No syntax"), std::string::npos);
    // Saving the export over the stored file would erase its record.
    EXPECT_THROW(store->get_pdf(mref, pdf(mref)), zelvora::core::ValueError);
    EXPECT_EQ(slurp(pdf(mref)), stored);

    store->update_mandate(mref, std::string("2027-01-15"), true,
                          [] { return Timestamp{DateTime::make(2027, 1, 15, 8, 0, 0), 0}; });
    auto record = zelvora::pdf::get_sepa_info(pdf(mref));
    EXPECT_EQ(record["executed"], "2027-01-15");
    EXPECT_EQ(record["closed"], true);
    EXPECT_EQ(record["modified"], "2027-01-15T08:00:00");
    store->update_mandate(mref, std::nullopt, false, fixed_time);
    record = zelvora::pdf::get_sepa_info(pdf(mref));
    EXPECT_EQ(record["executed"], "2027-01-15");
    EXPECT_EQ(record["closed"], false);

    // A mandate of another creditor copied into this store.
    MandateManager other((root / "other").string(), creditor("DE51ZZZ12345678901"));
    fs::create_directories(fs::path(get_pdf_path("M000001", other.path())).parent_path());
    fs::copy_file(pdf(mref), get_pdf_path("M000001", other.path()));
    expect_error<zelvora::core::RuntimeError>([&] { other.get_mandate("M000001"); }, "creditor-id mismatch");
    EXPECT_FALSE(other.get_pdf("M000001", std::nullopt).empty());

    fs::create_directory(root / "archive.zip");
    expect_error<zelvora::core::ValueError>([&] { store->archive_mandates((root / "archive.zip").string()); },
                                            "file '" + (root / "archive.zip").string() + "' already exists");
    EXPECT_THROW(store->archive_mandates((root / "new.zip").string()), zelvora::core::NotImplementedError);
    EXPECT_FALSE(fs::exists(root / "new.zip"));
}

TEST_F(MandateStore, SigningWithASignedPdf) {
    const std::string mref = add();
    // The signed document as a scanner program might produce it: another PDF.
    const std::string signed_pdf = (root / "signed.pdf").string();
    store->get_pdf(mref, signed_pdf);
    ::chmod(pdf(mref).c_str(), 0640);
    const auto before = zelvora::pdf::get_sepa_info(pdf(mref));

    EXPECT_EQ(store->sign_mandate("m000001", {2026, 12, 20}, signed_pdf), "M000001");
    auto record = zelvora::pdf::get_sepa_info(pdf(mref));
    EXPECT_EQ(record["signed"], "2026-12-20");
    record["signed"] = nullptr;
    EXPECT_EQ(record, before);
    struct stat st;
    ::stat(pdf(mref).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    expect_error<zelvora::core::ValueError>([&] { store->sign_mandate(mref, {2026, 12, 21}, signed_pdf); },
                                            "mandate 'M000001' already signed");
}

TEST_F(MandateStore, SigningThatCannotPlaceTheRecordKeepsTheMandate) {
    const std::string mref = add();
    const std::string stored = slurp(pdf(mref));
    const std::string broken = (root / "broken.pdf").string();
    std::ofstream(broken, std::ios::binary) << "%PDF-1.4\nno trailer here\n";
    expect_error<zelvora::core::RuntimeError>([&] { store->sign_mandate(mref, {2026, 12, 20}, broken); },
                                              "no valid pdf file");
    EXPECT_EQ(slurp(pdf(mref)), stored);
    expect_error<zelvora::core::ValueError>([&] { store->sign_mandate("", {2026, 12, 20}, broken); },
                                            "missing mref, could not find barcode");
    expect_error<zelvora::core::ValueError>([&] { store->sign_mandate("M9", {2026, 12, 20}, broken); },
                                            "mandate 'M9' does not exist");
    // No temporary file stays in the mandate's directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(pdf(mref)).parent_path()), fs::directory_iterator()), 1);
}

TEST(MandateStoreLimits, WhatTheStoreTakesItCanReadUpdateAndSign) {
    // A store so deep that a reference of some ninety characters reaches the longest path.
    char pattern[] = "/tmp/zelvora-deep-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    fs::path dir = root;
    while (dir.string().size() < 3600) dir /= std::string(200, 'd');
    MandateManager store(dir.string(), creditor());
    const Store paths(dir.string(), "DE98ZZZ09999999999");
    std::size_t longest = 0;
    while (paths.find_pdf_path(std::string(longest + 1, 'M'))) ++longest;
    ASSERT_GT(longest, 10u);

    const std::string mref(longest, 'M');
    EXPECT_EQ(store.add_mandate(debtor(), mandate({.mref = mref.c_str()}), builtin_form_texts(), fixed_time), mref);
    EXPECT_EQ(store.get_mandate(mref)->mref(), mref);
    store.update_mandate(mref, std::string("2027-01-15"), true, fixed_time);
    const std::string signed_pdf = (root / "signed.pdf").string();
    store.get_pdf(mref, signed_pdf);
    EXPECT_EQ(store.sign_mandate(mref, {2026, 12, 20}, signed_pdf), mref);
    EXPECT_EQ(zelvora::pdf::get_sepa_info(get_pdf_path(mref, dir.string()))["signed"], "2026-12-20");

    // One character more: refused before anything is made.
    const auto entries = [&] {
        return std::distance(fs::recursive_directory_iterator(dir), fs::recursive_directory_iterator());
    };
    const auto before = entries();
    const std::string longer(longest + 1, 'M');
    expect_error<zelvora::core::ValueError>(
        [&] { store.add_mandate(debtor(), mandate({.mref = longer.c_str()}), builtin_form_texts(), fixed_time); },
        "mandate reference too long (" + std::to_string(longest + 1) + " characters)");
    expect_error<zelvora::core::ValueError>([&] { store.get_mandate(longer); },
                                            "mandate '" + longer + "' does not exist");
    EXPECT_EQ(entries(), before);
    fs::remove_all(root);
}

TEST(SigningDate, TodayAtTheLatest) {
    const zelvora::core::Date today{2026, 12, 27};
    EXPECT_EQ(signing_date({}, today), today);
    EXPECT_EQ(signing_date(DateTime::make(2026, 12, 27, 23, 59, 59), today), today);
    expect_error<zelvora::core::ValueError>([&] { signing_date(zelvora::core::Date{2026, 12, 28}, today); },
                                            "invalid date of signature");
}
