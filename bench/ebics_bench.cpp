// EBICS crypto: key-blob derivations, order-data packing and RSA signatures.
#include <benchmark/benchmark.h>

#include <string>

#include <zelvora/ebics/crypto/codecs.hpp>
#include <zelvora/ebics/crypto/pbkdf2.hpp>
#include <zelvora/ebics/crypto/rsa.hpp>

namespace {

using namespace zelvora::ebics::crypto;

// One key-ring derivation: a 16-byte key at the default 10000 iterations.
void BM_Pbkdf2Derive(benchmark::State& state) {
    Pbkdf2 kdf("correct horse battery");
    const std::string salt(16, 's');
    for (auto _ : state) benchmark::DoNotOptimize(kdf(16, salt, state.range(0)));
    state.SetItemsProcessed(state.iterations() * state.range(0));  // HMACs
}
BENCHMARK(BM_Pbkdf2Derive)->Arg(10000)->Unit(benchmark::kMillisecond);

std::string order_data(std::size_t size) {
    std::string data;
    while (data.size() < size)
        data += "<Ntry><Amt Ccy=\"EUR\">" + std::to_string(data.size()) + "</Amt></Ntry>";
    data.resize(size);
    return data;
}

void BM_PackOrderData(benchmark::State& state) {
    auto data = order_data(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(pack(data, "0123456789abcdef"));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PackOrderData)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_UnpackOrderData(benchmark::State& state) {
    auto packed = pack(order_data(static_cast<std::size_t>(state.range(0))), "0123456789abcdef");
    for (auto _ : state) benchmark::DoNotOptimize(unpack(packed, "0123456789abcdef"));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnpackOrderData)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_RsaSign(benchmark::State& state) {
    static const RsaKey key = rsa_generate(2048);
    auto scheme = state.range(0) ? Scheme::pss : Scheme::pkcs1v15;
    const std::string message = order_data(4096);
    for (auto _ : state) benchmark::DoNotOptimize(rsa_sign(key, scheme, message));
}
BENCHMARK(BM_RsaSign)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
