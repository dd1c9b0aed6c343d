// A KNE delivery as an accounting export builds it: 100,000 postings added to
// a collector and rendered with their volume file.
#include <benchmark/benchmark.h>

#include <string>
#include <zelvora/datev/kne.hpp>

namespace {

using namespace zelvora::datev;

constexpr int postings = 100000;

void add_postings(DatevKNE& kne) {
    for (int i = 0; i < postings; ++i) {
        kne.add("", std::nullopt,
                {{"amount", 19.99 + i % 1000},
                 {"debitaccount", Integer(10000 + i % 5000)},
                 {"creditaccount", Integer(8400)},
                 {"date", zelvora::core::Date::make(2024, 1 + i % 12, 1 + i % 28)},
                 {"voucherfield1", zelvora::core::Text("RE-" + std::to_string(i))},
                 {"postingtext", zelvora::core::Text("Müller & Söhne GmbH")}});
    }
}

void BM_DatevAddAndRender(benchmark::State& state) {
    for (auto _ : state) {
        DatevKNE kne("12345", "Muster", "99", "AB");
        add_postings(kne);
        benchmark::DoNotOptimize(kne.as_dict());
    }
    state.SetItemsProcessed(state.iterations() * postings);
}
BENCHMARK(BM_DatevAddAndRender)->Unit(benchmark::kMillisecond);

void BM_DatevRender(benchmark::State& state) {
    DatevKNE kne("12345", "Muster", "99", "AB");
    add_postings(kne);
    for (auto _ : state) benchmark::DoNotOptimize(kne.as_dict());
    state.SetItemsProcessed(state.iterations() * postings);
}
BENCHMARK(BM_DatevRender)->Unit(benchmark::kMillisecond);

}  // namespace
