#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <zelvora/pdf/sepa_info.hpp>
#include <zelvora/pdf/writer.hpp>

namespace {

using zelvora::pdf::FPDF;
using zelvora::pdf::SepaInfo;

// A filled-in English CORE mandate form, as the mandate store lays it out.
constexpr std::string_view mandate_form = R"(
SEPA Direct Debit Mandate
=========================

Creditor:

Muster GmbH
Hauptstrasse 1
DE - 10115 Berlin

Creditor identifier: DE98ZZZ09999999999
Mandate reference: M000001


By signing this mandate form, I authorise the creditor to send instructions
to my bank to debit my account and my bank to debit my account in accordance
with the instructions from the creditor.

Note: As part of my rights, I am entitled to a refund from my bank under the
terms and conditions of my agreement with my bank. A refund must be claimed
within 8 weeks starting from the date on which my account was debited.


This mandate applies to the agreement or contract with:
Jane Doe

Debtor:

Jane Doe
1 High Street
GB - EC1A 1BB London

IBAN: GB29NWBK60161331926819
BIC: NWBKGB2L



London, 27.12.2026   Jane Doe
_________________________________________________________
Place, date and signature of the account holder
)";

SepaInfo account(const char* name, const char* iban, const char* bic) {
    return {{"iban", iban},
            {"bic", bic},
            {"name", name},
            {"country", "DE"},
            {"city", "Berlin"},
            {"postcode", "10115"},
            {"street", "Hauptstrasse 1"},
            {"ultimate_name", nullptr}};
}

SepaInfo mandate_record() {
    return {{"mref", "M000001"},
            {"signed", "2026-12-27"},
            {"recurrent", true},
            {"b2b", false},
            {"cid", "DE98ZZZ09999999999"},
            {"created", "2026-12-27T13:05:00.123456"},
            {"modified", "2026-12-27T13:05:00.123456"},
            {"executed", nullptr},
            {"closed", false},
            {"creditor", account("Muster GmbH", "DE89370400440532013000", "COBADEFFXXX")},
            {"debtor", account("Jane Doe", "GB29NWBK60161331926819", "NWBKGB2L")}};
}

std::string mandate_pdf() {
    FPDF pdf;
    const auto lines = pdf.append_text(mandate_form);
    pdf.code39("M000001", 20, pdf.y() + 20, 1.5, 12.0, true);
    pdf.set_title(lines.front());
    pdf.set_subject("M000001");
    pdf.set_creator("PyZelvora 4.4.1");
    pdf.set_author("Muster GmbH");
    pdf.set_sepa_info(mandate_record());
    return pdf.output();
}

// The whole mandate form in memory: layout, bar code, data line, output.
void BM_MandateFormToMemory(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string pdf = mandate_pdf();
        bytes += pdf.size();
        benchmark::DoNotOptimize(pdf.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_MandateFormToMemory);

// A stored mandate PDF, removed after the benchmark.
class StoredMandate {
  public:
    StoredMandate() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zelvora-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
        path_ = (dir_ / "M000001.pdf").string();
        const std::string pdf = mandate_pdf();
        if (std::FILE* f = std::fopen(path_.c_str(), "wb")) {
            std::fwrite(pdf.data(), 1, pdf.size(), f);
            std::fclose(f);
        }
    }
    ~StoredMandate() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::filesystem::path dir_;
    std::string path_;
};

// Reading the record back: lock directory, open, the last 64 KiB, decoding.
void BM_GetSepaInfoStored(benchmark::State& state) {
    const StoredMandate stored;
    for (auto _ : state) benchmark::DoNotOptimize(zelvora::pdf::get_sepa_info(stored.path()));
}
BENCHMARK(BM_GetSepaInfoStored);

// Reading with the title, as signing does.
void BM_GetSepaInfoWithTitleStored(benchmark::State& state) {
    const StoredMandate stored;
    for (auto _ : state)
        benchmark::DoNotOptimize(zelvora::pdf::get_sepa_info_with_title(stored.path()));
}
BENCHMARK(BM_GetSepaInfoWithTitleStored);

}  // namespace
