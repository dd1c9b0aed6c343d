// IBAN and BIC checks as an account form or a payment import runs them: one
// call per value, mostly valid values of several countries.
#include <benchmark/benchmark.h>

#include <string_view>
#include <zelvora/iban/bic.hpp>
#include <zelvora/iban/iban.hpp>

namespace {

constexpr std::string_view ibans[] = {
    "DE89370400440532013000",
    "de89370400440532013000",
    "DE89370400440532013001",
    "FR1420041010050500013M02606",
    "GB29NWBK60161331926819",
    "IT60X0542811101000000123456",
    "NL91ABNA0417164300",
    "AT611904300234573201",
    "CH9300762011623852957",
    "ES9121000418450200051332",
    "PL61109010140000071219812874",
    "MT84MALT011000012345MTLCAST001S",
    "DE89 3704 0044 0532 0130 00",
    "JE81NWBK60161331926819",
    "DE8937040044053201300",
    "BE68539007547035",
    "NO9386011117947",
    "SE4550000000058398257466",
    "PT50000201231234567890154",
    "HR1210010051863000160",
    "LT121000011101001000",
    "SK3112000000198742637541",
    "IE29AIBK93115212345678",
    "GR1601101250000000012300695",
};

constexpr std::string_view bics[] = {
    "COBADEFFXXX", "cobadeff", "BNPAFRPP", "NWBKGB2L",
    "BANKDEFFXAB", "BANKDE0F", "BANKDEF",  "DEUTDEFF500",
};

void BM_CheckIban(benchmark::State& state) {
    for (auto _ : state) {
        for (auto iban : ibans) benchmark::DoNotOptimize(zelvora::iban::check_iban(iban));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(ibans)));
}
BENCHMARK(BM_CheckIban);

void BM_CheckIbanWithBicAndSepa(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            zelvora::iban::check_iban("FR1420041010050500013M02606", "BNPAGPGP", "", true));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckIbanWithBicAndSepa);

void BM_ParseIban(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(zelvora::iban::parse_iban("IT60X0542811101000000123456"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseIban);

void BM_CheckBic(benchmark::State& state) {
    for (auto _ : state) {
        for (auto bic : bics) benchmark::DoNotOptimize(zelvora::iban::check_bic(bic));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(bics)));
}
BENCHMARK(BM_CheckBic);

}  // namespace
