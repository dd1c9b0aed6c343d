// Payment documents as a payroll or a direct-debit run fills them: 10,000
// and 100,000 payments added one by one, then rendered.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>
#include <zelvora/sepa/document.hpp>

namespace {

using namespace zelvora;

std::vector<std::shared_ptr<sepa::Account>> counterparties(bool mandates) {
    const char* ibans[] = {"AT611904300234573201", "FR1420041010050500013M02606",
                           "NL91ABNA0417164300", "DE89370400440532013000"};
    std::vector<std::shared_ptr<sepa::Account>> out;
    for (int i = 0; i < 4; ++i) {
        auto a = std::make_shared<sepa::Account>(ibans[i], "Payee " + std::to_string(i));
        if (mandates) a->set_mandate("MANDATE-" + std::to_string(i), core::Date{2026, 1, 1}, true);
        out.push_back(a);
    }
    return out;
}

template <class Doc>
std::unique_ptr<Doc> filled(std::int64_t n, const std::vector<std::shared_ptr<sepa::Account>>& to) {
    auto local = std::make_shared<sepa::Account>(
        std::vector<std::string>{"DE89370400440532013000", "COBADEFFXXX"}, "Zelvora GmbH");
    if constexpr (std::is_same_v<Doc, sepa::DirectDebit>)
        local->set_creditor_id("DE98ZZZ09999999999");
    auto doc = std::make_unique<Doc>(local);
    for (std::int64_t i = 0; i < n; ++i)
        doc->add_transaction(to[static_cast<std::size_t>(i % 4)],
                             10.0 + static_cast<double>(i % 1000), "Invoice " + std::to_string(i),
                             "E2E-" + std::to_string(i), std::nullopt, core::Date{2027, 1, 4});
    return doc;
}

template <class Doc>
void BM_AddTransactions(benchmark::State& state) {
    auto to = counterparties(std::is_same_v<Doc, sepa::DirectDebit>);
    for (auto _ : state) benchmark::DoNotOptimize(filled<Doc>(state.range(0), to));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddTransactions<sepa::CreditTransfer>)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddTransactions<sepa::DirectDebit>)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

template <class Doc>
void BM_Render(benchmark::State& state) {
    auto doc = filled<Doc>(state.range(0), counterparties(std::is_same_v<Doc, sepa::DirectDebit>));
    std::size_t bytes = 0;
    for (auto _ : state) bytes = doc->render().size();
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Render<sepa::CreditTransfer>)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render<sepa::DirectDebit>)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
