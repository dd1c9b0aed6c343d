#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <zelvora/core/codec.hpp>
#include <zelvora/core/time.hpp>

namespace {

using zelvora::core::mod97_check_digit;
using zelvora::core::parse_iso8601;

// German IBANs in check order (the country code and check digits moved to
// the end): 22 characters each, as the IBAN check hands them over.
const std::vector<std::string> rearranged_ibans = {
    "370400440532013000DE89", "500105175407324931DE44", "100100100123456789DE60",
    "200400600200000000DE35", "760700120750007000DE65", "120300000012345678DE18",
};

void BM_Mod97RearrangedIban(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mod97_check_digit(rearranged_ibans[i]));
        i = (i + 1) % rearranged_ibans.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Mod97RearrangedIban);

void BM_ParseIso8601Date(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parse_iso8601("2021-02-28"));
}
BENCHMARK(BM_ParseIso8601Date);

void BM_ParseIso8601DateTime(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parse_iso8601("2021-02-28T10:15:30.123+01:00"));
}
BENCHMARK(BM_ParseIso8601DateTime);

}  // namespace
