// The colour manager's row converters on a 12-megapixel row set (4000 rows of 3000 pixels),
// each beside a plain copy of the bytes it produces, measured in the same iterations:
// the time shown is the conversion's, "copy_ms" the copy's and "ratio" conversion / copy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "formats/graphiccolor.h"

using namespace lx;

namespace {

// The row set is kWidth × kRows = 12,000,000 pixels; the row byte counts in the cases below are
// derived from kWidth.
constexpr uint32_t kWidth = 3000, kRows = 4000;

// SourceRowBytes and TargetRowBytes are the strides used to step through the buffers;
// TargetOptions comes last with a default so most cases can leave it out.
struct TCase {
    TColorScheme Source, Target;
    uint8_t SourceBits, TargetBits;
    TConvertOptions SourceOptions;
    uint32_t SourceRowBytes, TargetRowBytes;
    TConvertOptions TargetOptions = {};
};

void ColorManagerRows(benchmark::State& state, TCase c) {
    std::vector<uint8_t> source(static_cast<size_t>(c.SourceRowBytes) * kRows);
    std::mt19937 rng(11);
    // A fixed seed gives the same source bytes on every run.
    for (auto& b : source) b = static_cast<uint8_t>(rng());
    // The copy moves exactly as many bytes as the conversion writes, so the two times are
    // comparable.
    const size_t outBytes = static_cast<size_t>(c.TargetRowBytes) * kRows;
    // Both targets written once before timing, so neither pays for first touches.
    std::vector<uint8_t> target(outBytes, 1), copyTarget(outBytes, 2), copySource(outBytes, 3);

    TColorManager m;
    m.SetSourceColorScheme(c.Source);
    m.SetTargetColorScheme(c.Target);
    m.SetSourceBitsPerSample(c.SourceBits);
    m.SetTargetBitsPerSample(c.TargetBits);
    m.SourceOptions = c.SourceOptions;
    m.TargetOptions = c.TargetOptions;

    using Clock = std::chrono::steady_clock;
    double copySeconds = 0, convertSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (uint32_t y = 0; y < kRows; ++y)
            m.ConvertRow({source.data() + static_cast<size_t>(y) * c.SourceRowBytes},
                         target.data() + static_cast<size_t>(y) * c.TargetRowBytes, kWidth, 0xFF);
        // Placed before t1 so the conversion's stores are charged to the conversion, not to the
        // copy.
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        std::memcpy(copyTarget.data(), copySource.data(), outBytes);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        const double convert = std::chrono::duration<double>(t1 - t0).count();
        convertSeconds += convert;
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
        // With UseManualTime this is the time the framework reports, so the copy never enters the
        // headline figure.
        state.SetIterationTime(convert);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["copy_ms"] = copySeconds / n * 1e3;
    // Both sums cover the same iterations; for example 30 ms of conversion against 10 ms of copy
    // gives 3.
    state.counters["ratio"] = convertSeconds / copySeconds;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(outBytes));
}

}  // namespace

// Rows of 9000 bytes on both sides: the case closest to a plain copy.
BENCHMARK_CAPTURE(ColorManagerRows, rgb8_to_24, TCase{csRGB, csBGR, 8, 8, {}, kWidth * 3, kWidth * 3})
    ->Unit(benchmark::kMillisecond)->UseManualTime();
// A 16-bit source takes 6 bytes per pixel (18,000 per row) and is reduced to 3; only the
// big-endian case sets coNeedByteSwap.
BENCHMARK_CAPTURE(ColorManagerRows, rgb16be_to_24, TCase{csRGB, csBGR, 16, 8, {coNeedByteSwap}, kWidth * 6, kWidth * 3})
    ->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(ColorManagerRows, rgb16le_to_24, TCase{csRGB, csBGR, 16, 8, {}, kWidth * 6, kWidth * 3})
    ->Unit(benchmark::kMillisecond)->UseManualTime();
// Per-pixel paths: colours through the gamma table, 16-bit samples kept at 16 bits.
BENCHMARK_CAPTURE(ColorManagerRows, rgb8_gamma_to_24, TCase{csRGB, csBGR, 8, 8, {}, kWidth * 3, kWidth * 3, {coApplyGamma}})
    ->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(ColorManagerRows, rgb16be_to_48, TCase{csRGB, csBGR, 16, 16, {coNeedByteSwap}, kWidth * 6, kWidth * 6})
    ->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(ColorManagerRows, cmyk8_to_24, TCase{csCMYK, csBGR, 8, 8, {}, kWidth * 4, kWidth * 3})
    ->Unit(benchmark::kMillisecond)->UseManualTime();
// Two 4-bit indices per byte: 1500 source bytes per row widen to 3000.
BENCHMARK_CAPTURE(ColorManagerRows, indexed4_to_8, TCase{csIndexed, csIndexed, 4, 8, {}, kWidth / 2, kWidth})
    ->Unit(benchmark::kMillisecond)->UseManualTime();
