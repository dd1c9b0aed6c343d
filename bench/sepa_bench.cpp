// SEPA text encoding as a payment import runs it over names, addresses and
// purposes, and the due dates of transactions added with lead days.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>
#include <zelvora/sepa/calendar.hpp>
#include <zelvora/sepa/text.hpp>

namespace {

// 1,000 texts: plain ASCII, German names, accented Latin, line feeds and
// slashes, symbols that are dropped, and some other scripts.
std::vector<std::string> mixed_texts() {
    const char* samples[] = {
        "Rechnung 2024-0815 Kundennummer 4711", "Müller & Söhne GmbH, Hauptstraße 12",
        "Crème brûlée Société Générale S.A.",   "Łódź Spółka z o.o. ul. Piotrkowska 104",
        "Invoice 123\nPO 456\nThank you!",      " /ref//2024/0001/ ",
        "50 % Rabatt auf € 100,00 @ shop_de",   "Ærøskøbing Færgeterminal ½ pris",
        "Zürich Überweisung für März",          "Δοκιμή Ελληνικά 東京 Тест",
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 1000; ++i) texts.push_back(samples[i % 10] + std::to_string(i));
    return texts;
}

void BM_EncodeSepa1000MixedTexts(benchmark::State& state) {
    auto texts = mixed_texts();
    for (auto _ : state) {
        for (std::size_t i = 0; i < texts.size(); ++i)
            benchmark::DoNotOptimize(zelvora::sepa::encode_sepa(texts[i], i % 2 == 1));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_EncodeSepa1000MixedTexts);

// A fixed Friday morning: five lead days cross a weekend; the holiday lists
// are cached after the first call.
void BM_GetDueDate(benchmark::State& state) {
    zelvora::sepa::Clock clock = [] { return zelvora::core::DateTime::make(2024, 5, 31, 9, 30); };
    for (auto _ : state)
        benchmark::DoNotOptimize(zelvora::sepa::get_due_date(state.range(0), 10, clock));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetDueDate)->Arg(2)->Arg(5)->Arg(30);

void BM_GetDueDateLocalClock(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(zelvora::sepa::get_due_date(5, 10));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetDueDateLocalClock);

}  // namespace
