// The mandate scanner on a 300 dpi A4 page (2480 x 3508 pixels): a form whose
// bar code lies where the form prints it, and a blank page read row by row
// to the end. The look-up of references of any length in a store.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <zelvora/core/error.hpp>
#include <zelvora/pdf/code39.hpp>
#include <zelvora/sepa/account.hpp>
#include <zelvora/sepa/mandates/manager.hpp>
#include <zelvora/sepa/mandates/scanner.hpp>

namespace {

constexpr std::size_t WIDTH = 2480, HEIGHT = 3508;

std::vector<std::uint8_t> form_page(bool with_symbol) {
    std::vector<std::uint8_t> pixels(WIDTH * HEIGHT, 0);
    if (!with_symbol) return pixels;
    // 1.5 mm wide and 0.5 mm narrow elements, 12 mm tall, about 110 mm from the top.
    const std::size_t narrow = 6, wide = 18, top = 1300, bottom = 1442;
    std::size_t x = 236;
    for (char c : zelvora::pdf::code39_with_check("M000042")) {
        const auto pattern = zelvora::pdf::code39_pattern(c);
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            const std::size_t w = pattern[i] == 'w' ? wide : narrow;
            if (i % 2 == 0)
                for (std::size_t y = top; y < bottom; ++y)
                    for (std::size_t k = 0; k < w; ++k) pixels[y * WIDTH + x + k] = 1;
            x += w;
        }
        x += narrow;
    }
    return pixels;
}

void BM_ScanForm(benchmark::State& state) {
    const auto pixels = form_page(state.range(0) != 0);
    const zelvora::sepa::mandates::BilevelImage page{WIDTH, HEIGHT, pixels};
    for (auto _ : state) benchmark::DoNotOptimize(zelvora::sepa::mandates::scan_image(page));
}
BENCHMARK(BM_ScanForm)->Arg(1)->Arg(0)->ArgNames({"symbol"})->Unit(benchmark::kMillisecond);

// A reference that names no mandate, of 16 characters up to 1 MB: a caller's
// input, answered without deriving the path of a reference the store cannot hold.
void BM_LookUpReference(benchmark::State& state) {
    char pattern[] = "/tmp/zelvora-bench-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(pattern);
    auto creditor = std::make_shared<zelvora::sepa::Account>(std::string("DE89370400440532013000"), "Muster GmbH");
    creditor->set_creditor_id(std::string_view("DE98ZZZ09999999999"));
    const zelvora::sepa::mandates::MandateManager store((root / "store").string(), creditor);
    const std::string mref(static_cast<std::size_t>(state.range(0)), 'M');
    for (auto _ : state) {
        try {
            store.get_mandate(mref);
        } catch (const zelvora::core::ValueError&) {
        }
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_LookUpReference)->Arg(16)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
