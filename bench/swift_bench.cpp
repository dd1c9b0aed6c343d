// The MT940 reader over a statement file of several megabytes.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <zelvora/swift/parser.hpp>
#include <zelvora/swift/views.hpp>

namespace {

// Statements of 100 bookings each, with structured field-86 details spread
// over several lines, as German banks send them.
std::string statement_file(std::size_t min_size) {
    std::string out;
    for (int sheet = 0; out.size() < min_size; ++sheet) {
        out += ":20:STARTUMSE\n:25:37040044/0532013000\n:28C:" + std::to_string(sheet) +
               "/001\n:60F:C240301EUR10000,00\n";
        for (int i = 0; i < 100; ++i) {
            std::string n = std::to_string(i);
            out += ":61:2403010301" + std::string(i % 3 ? "CR" : "DR") + n + ",50NTRFNONREF//" +
                   n + "\n";
            out += ":86:166?00SEPA-UEBERWEISUNG?109310?20EREF+E2E-" + n +
                   "?21KREF+PMT-2024-03?22SVWZ+Rechnung " + n + " vom 01.03.2\n"
                   "?23024 Kundennummer 4711?30COBADEFFXXX?31DE89370400440532013000\n"
                   "?32Muster Handels GmbH?33Niederlassung Nord?34997\n";
        }
        out += ":62F:C240301EUR10000,00\n-\n";
    }
    return out;
}

void BM_ParseMt940(benchmark::State& state) {
    const std::string data = statement_file(6 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(zelvora::swift::parse_mt940(data, true));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ParseMt940)->Unit(benchmark::kMillisecond);

// The same with the records freed outside the timing: the reading alone.
void BM_ParseMt940Reading(benchmark::State& state) {
    const std::string data = statement_file(6 << 20);
    for (auto _ : state) {
        auto statements = zelvora::swift::parse_mt940(data, true);
        state.PauseTiming();
        statements = {};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ParseMt940Reading)->Unit(benchmark::kMillisecond);

// Short statements in the styles of several banks (bench/data/mt940_banks.sta),
// repeated with each {n} and {a} a new reference or amount, as
// bench/python_calls.py makes them.
std::string bank_corpus(std::size_t min_size) {
    std::ifstream in(ZELVORA_BENCH_DATA "/mt940_banks.sta", std::ios::binary);
    const std::string pattern((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out;
    int counter = 0;
    while (out.size() < min_size && !pattern.empty()) {
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern.compare(i, 3, "{n}") == 0) {
                std::string n = std::to_string(++counter);
                out.append(6 - std::min<std::size_t>(6, n.size()), '0') += n;
            } else if (pattern.compare(i, 3, "{a}") == 0) {
                ++counter;
                std::string cents = std::to_string(counter % 100);
                out += std::to_string(counter * 37 % 5000) + "," + (cents.size() < 2 ? "0" : "") + cents;
            } else {
                out += pattern[i];
                continue;
            }
            i += 2;
        }
    }
    return out;
}

// The records of the bank corpus made and freed, both inside the timing.
void BM_ParseMt940Banks(benchmark::State& state) {
    const std::string data = bank_corpus(5 << 20);
    for (auto _ : state) {
        auto statements = zelvora::swift::parse_mt940(data, true);
        benchmark::DoNotOptimize(statements.data());
        statements = {};
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ParseMt940Banks)->Unit(benchmark::kMillisecond);

// The reader that the host binding uses, its views looked at: what a caller
// that makes its own records starts from (target: 200 MB/s).
void BM_ReadMt940Banks(benchmark::State& state) {
    struct Count : zelvora::swift::StatementHandler {
        std::size_t lines = 0;
        void statement(const zelvora::swift::StatementView& s) override {
            for (const auto& line : s.transactions) lines += line.purpose.size() + line.sepa.size();
        }
    };
    const std::string data = bank_corpus(5 << 20);
    for (auto _ : state) {
        Count count;
        zelvora::swift::read_mt940(data, true, count);
        benchmark::DoNotOptimize(count.lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ReadMt940Banks)->Unit(benchmark::kMillisecond);

}  // namespace
