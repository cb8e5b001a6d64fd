// Cost of finding a wallpaper's seed colour: the image quantiser plus the ranking on a 128x128
// photo-like image (smooth gradients with noise, so most pixels are distinct colours).
#include "app/core/theme/color/quantizer_celebi.h"
#include "app/core/theme/color/score.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using ostrel::color::Argb;

std::vector<Argb> photoLike(int size) {
    std::vector<Argb> pixels;
    pixels.reserve(size_t(size) * size_t(size));
    quint32 state = 7;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            state = state * 69069u + 1u;
            const int noise = int(state >> 28) - 8;
            const int r = std::clamp(int(120 + 100 * std::sin(x / 19.0)) + noise, 0, 255);
            const int g = std::clamp(int(110 + 80 * std::cos(y / 23.0)) + noise, 0, 255);
            const int b = std::clamp(int(90 + 60 * std::sin((x + y) / 31.0)) + noise, 0, 255);
            pixels.push_back(ostrel::color::argbFromRgb(r, g, b));
        }
    }
    return pixels;
}

void BM_QuantizeAndScore128(benchmark::State& state) {
    const std::vector<Argb> pixels = photoLike(128);
    for (auto _ : state) {
        const auto ranked = ostrel::color::Score::score(ostrel::color::quantizeCelebi(pixels, 128));
        benchmark::DoNotOptimize(ranked);
    }
    state.SetItemsProcessed(state.iterations() * qint64(pixels.size()));
}
BENCHMARK(BM_QuantizeAndScore128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
