// Pixel access on a 12-megapixel bitmap in every pixel format: the virtual
// per-pixel operations against direct row access.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/lxbitmap.h"

using namespace lx;

namespace {
// One pass covers 4000 × 3000 = 12,000,000 pixels, the count each benchmark reports as items per
// iteration.
constexpr int kW = 4000, kH = 3000;

// The benchmark argument indexes this array; the DenseRange(0, 8) registrations below cover its
// nine entries, so a new format needs a wider range.
const TPixelFormat kFormats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pf48bit, pf64bit};

std::unique_ptr<TLxBitmap> MakeBitmap(TPixelFormat pf) {
    auto b = std::make_unique<TLxBitmap>();
    b->SetPixelFormat(pf);
    b->SetSize(kW, kH);
    // Formats up to pf8bit get a grey-ramp palette (entry i is i * 0x010101, so 0x80 gives
    // 0x808080), with 2, 16 or 256 entries in use to match the format's depth.
    if (pf <= pf8bit) {
        std::array<TColor, 256> pal{};
        for (int i = 0; i < 256; ++i) pal[i] = i * 0x010101;
        b->SetPalette(pal.data(), 256, false, pf == pf1bit ? 2 : pf == pf4bit ? 16 : 256);
    }
    return b;
}

void BM_SetPixel(benchmark::State& state) {
    auto b = MakeBitmap(kFormats[state.range(0)]);
    for (auto _ : state) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) b->SetPixel(x, y, (x & 0xFF) * 0x010101);
        // Makes the stores count as observed, so the compiler cannot drop the pixel loop.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
    state.SetLabel(std::to_string(b->GetBitsPerPixel()) + " bpp");
}

void BM_GetPixel(benchmark::State& state) {
    auto b = MakeBitmap(kFormats[state.range(0)]);
    for (auto _ : state) {
        uint32_t sum = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) sum += static_cast<uint32_t>(b->GetPixel(x, y));
        // The sum keeps every GetPixel result in use; wrapping of uint32_t is harmless here.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
    state.SetLabel(std::to_string(b->GetBitsPerPixel()) + " bpp");
}

void BM_RowAccess(benchmark::State& state) {
    auto b = MakeBitmap(kFormats[state.range(0)]);
    const int lineLength = b->BitmapData->LineLength;
    for (auto _ : state) {
        for (int y = 0; y < kH; ++y) {
            uint8_t* row = b->GetScanLine(y);
            // Touches every byte of the row, not each pixel, so throughput is reported in bytes
            // (LineLength × kH per pass).
            for (int i = 0; i < lineLength; ++i) row[i] = static_cast<uint8_t>(row[i] + 1);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(lineLength) * kH);
    state.SetLabel(std::to_string(b->GetBitsPerPixel()) + " bpp");
}
}  // namespace

BENCHMARK(BM_SetPixel)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetPixel)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowAccess)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
