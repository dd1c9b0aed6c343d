// EBICS keys and key ring: generation, signing and verifying by key version
// (to compare with `openssl speed rsa2048`), and a key ring of 10 sets.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <zelvora/ebics/crypto/provider.hpp>
#include <zelvora/ebics/keyring/key_ring.hpp>
#include <zelvora/ebics/keys/ebics_key.hpp>

namespace {

using zelvora::ebics::keyring::KeyRing;
using zelvora::ebics::keys::EbicsKey;

const char* version_of(int index) {
    static const char* versions[] = {"A005", "A006", "E002", "X002"};
    return versions[index];
}

const EbicsKey& key_of(int index) {
    static std::unique_ptr<EbicsKey> keys[4];
    if (!keys[index]) keys[index] = std::make_unique<EbicsKey>(EbicsKey::generate(version_of(index)));
    return *keys[index];
}

void BM_GenerateKey2048(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(EbicsKey::generate("X002", 2048));
}
BENCHMARK(BM_GenerateKey2048)->Unit(benchmark::kMillisecond)->Iterations(20);

const std::string signed_info(500, 'x');

void BM_Sign(benchmark::State& state) {
    const auto& key = key_of(static_cast<int>(state.range(0)));
    state.SetLabel(key.version());
    for (auto _ : state) benchmark::DoNotOptimize(key.sign(signed_info));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sign)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_Verify(benchmark::State& state) {
    const auto& key = key_of(static_cast<int>(state.range(0)));
    EbicsKey pub(key.version(), key.key().public_key());
    auto signature = key.sign(signed_info);
    state.SetLabel(key.version());
    for (auto _ : state) benchmark::DoNotOptimize(pub.verify(signed_info, signature));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Verify)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// A key file of one subscriber set and 9 bank sets, at the default
// iteration count (about 50 ms per derivation on this machine).
struct RingFile {
    std::string path;
    RingFile() {
        char templ[] = "/tmp/zelvora_ring_bench_XXXXXX";
        path = std::string(mkdtemp(templ)) + "/keys.json";
        KeyRing ring(path, "correct horse battery");
        zelvora::ebics::keyring::KeySet user;
        for (int i : {0, 2, 3})
            user.emplace_back(std::string(1, version_of(i)[0]),
                              std::make_shared<EbicsKey>(key_of(i)));
        ring.set("#USER", user);
        for (int i = 0; i < 9; ++i) {
            zelvora::ebics::keyring::KeySet bank;
            for (int j : {2, 3})
                bank.emplace_back(std::string(1, version_of(j)[0]),
                                  std::make_shared<EbicsKey>(version_of(j),
                                                             key_of(j).key().public_key()));
            ring.set("@BANK" + std::to_string(i), bank);
        }
    }
    ~RingFile() { std::filesystem::remove_all(std::filesystem::path(path).parent_path()); }
};

void BM_KeyRingOpenAndReadAll(benchmark::State& state) {
    RingFile file;
    for (auto _ : state) {
        KeyRing ring(file.path, "correct horse battery");
        benchmark::DoNotOptimize(ring.get("#USER"));
        for (int i = 0; i < 9; ++i) benchmark::DoNotOptimize(ring.get("@BANK" + std::to_string(i)));
    }
}
BENCHMARK(BM_KeyRingOpenAndReadAll)->Unit(benchmark::kMillisecond);

void BM_KeyRingSave(benchmark::State& state) {
    RingFile file;
    KeyRing ring(file.path, "correct horse battery");
    for (auto _ : state) ring.save();
}
BENCHMARK(BM_KeyRingSave)->Unit(benchmark::kMillisecond);

}  // namespace
