// Pixel-format conversion and LXB streams on a 12-megapixel photo-like image, each
// beside a plain copy of the bytes it produces (the memory limit) and, for LXB, beside
// zlib's own deflate and inflate of the same body.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "base/streams.h"
#include "core/lxbitmap.h"

using namespace lx;

namespace {
// Every image here is 4000 × 3000 = 12,000,000 pixels.
constexpr int kW = 4000, kH = 3000;

// Smooth shapes, gradients and sensor-like noise: hundreds of thousands of colours.
const TLxBitmap& Photo24() {
    // Built once on the first call and never freed; every benchmark that needs the photo shares
    // this one bitmap.
    static TLxBitmap* photo = [] {
        auto* b = new TLxBitmap;
        b->SetPixelFormat(pf24bit);
        b->SetSize(kW, kH);
        std::mt19937 rng(7);
        for (int y = 0; y < kH; ++y) {
            uint8_t* row = b->GetScanLine(y);
            for (int x = 0; x < kW; ++x) {
                const double fx = x / double(kW), fy = y / double(kH);
                // The top 40% of rows are sky and the rest hill; for y = 1000, fy is about 0.33,
                // so the row is sky.
                const double sky = fy < 0.4 ? 1.0 : 0.0;
                const double hill = 0.5 + 0.5 * std::sin(fx * 9.0 + std::cos(fy * 7.0) * 2.0);
                const int noise = static_cast<int>(rng() % 7) - 3;
                // Adds the noise (-3 to 3) and clamps to 0..255 before narrowing to a byte.
                auto c = [&](double v) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v + noise))); };
                row[3 * x + 0] = c(sky * (200 + 50 * fy) + (1 - sky) * (40 + 60 * hill * fx));    // blue
                row[3 * x + 1] = c(sky * (150 + 40 * fx) + (1 - sky) * (90 + 100 * hill));         // green
                row[3 * x + 2] = c(sky * (110 + 30 * fx) + (1 - sky) * (60 + 120 * hill * fy));    // red
            }
        }
        return b;
    }();
    return *photo;
}

const TLxBitmap& Source(TPixelFormat pf) {
    // Indexed by pixel format, so every format passed must be at most pfCustom; each entry is
    // built on first use and kept.
    static TLxBitmap* cache[pfCustom + 1] = {};
    // The 24-bit source is the photo itself; other formats are a copy of it converted once,
    // outside any timed loop since Source runs before the loop.
    if (pf == pf24bit) return Photo24();
    if (!cache[pf]) {
        cache[pf] = new TLxBitmap;
        cache[pf]->Assign(&Photo24());
        cache[pf]->SetPixelFormat(pf);
    }
    return *cache[pf];
}

// Sizes an empty bitmap of the target format and reads its image size, so a conversion and the
// copy of the same format report throughput over the same byte count.
int64_t OutputBytes(TPixelFormat pf) {
    TLxBitmap b;
    b.SetPixelFormat(pf);
    b.SetSize(kW, kH);
    return b.GetImageSize();
}

void Convert(benchmark::State& state, TPixelFormat from, TPixelFormat to, TReductionMode mode) {
    const TLxBitmap& src = Source(from);
    TLxBitmap b;
    for (auto _ : state) {
        // Restoring the source with Assign is excluded from timing, so only SetPixelFormat is
        // measured.
        state.PauseTiming();
        b.Assign(&src);
        // Set after Assign each time, so the conversion runs with the requested mode whatever
        // Assign copies.
        b.ReductionMode = mode;
        state.ResumeTiming();
        b.SetPixelFormat(to);
        benchmark::DoNotOptimize(b.BitmapData->Bits);
    }
    state.SetBytesProcessed(state.iterations() * OutputBytes(to));
    // Records the palette size the last conversion produced.
    state.counters["palette"] = b.PaletteCount;
}

// The memory limit: copying the converted image's bytes into a buffer already mapped.
void Copy(benchmark::State& state, TPixelFormat to) {
    const size_t n = static_cast<size_t>(OutputBytes(to));
    // Both buffers are written at construction, so the timed copy never pays for first touches of
    // pages.
    std::vector<uint8_t> src(n, 1), dst(n, 2);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

// The same copy into a freshly allocated buffer, as a conversion into a new store must do.
void CopyToNewBuffer(benchmark::State& state, TPixelFormat to) {
    const size_t n = static_cast<size_t>(OutputBytes(to));
    std::vector<uint8_t> src(n, 1);
    for (auto _ : state) {
        // The bitmap is created, sized and destroyed inside the timed loop, so allocation and
        // release are measured with the copy.
        TLxBitmap b;
        b.SetPixelFormat(to);
        b.SetSize(kW, kH);
        std::memcpy(b.BitmapData->Bits, src.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

const std::vector<uint8_t>& LxbBytes() {
    static std::vector<uint8_t> bytes = [] {
        TMemoryStream s;
        // Photo24 returns a const reference, while SaveToStream is called on a non-const bitmap.
        const_cast<TLxBitmap&>(Photo24()).SaveToStream(s);
        return s.Bytes();
    }();
    return bytes;
}

void LxbSave(benchmark::State& state) {
    TLxBitmap& b = const_cast<TLxBitmap&>(Photo24());
    TMemoryStream s;
    for (auto _ : state) {
        // Clearing keeps the stream from growing across iterations and leaves exactly one save in
        // s for the ratio below.
        s.Clear();
        b.SaveToStream(s);
    }
    state.SetBytesProcessed(state.iterations() * b.GetImageSize());
    // Saved size over pixel bytes: for example 14,400,000 saved bytes of a 36,000,000-byte image
    // give 0.4.
    state.counters["ratio"] = double(s.Size()) / b.GetImageSize();
}

// zlib's own deflate of the same body at the same level.
void ZlibDeflate(benchmark::State& state) {
    const TLxBitmap& b = Photo24();
    const size_t n = static_cast<size_t>(b.GetImageSize());
    // compressBound is the largest output compress2 can produce for n bytes, so the buffer never
    // runs short.
    std::vector<uint8_t> out(compressBound(n));
    for (auto _ : state) {
        // compress2 overwrites len with the compressed length, so it is reset to the capacity
        // every iteration.
        uLongf len = out.size();
        compress2(out.data(), &len, b.BitmapData->Bits, n, Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

void LxbLoad(benchmark::State& state) {
    const auto& bytes = LxbBytes();
    TLxBitmap b;
    for (auto _ : state) {
        TReadOnlyMemoryStream s(bytes.data(), bytes.size());
        b.LoadFromStream(s);
        benchmark::DoNotOptimize(b.BitmapData->Bits);
    }
    state.SetBytesProcessed(state.iterations() * b.GetImageSize());
}

// zlib's own inflate of the same body, followed by a copy of the pixels into a bitmap buffer.
void ZlibInflatePlusCopy(benchmark::State& state) {
    const auto& bytes = LxbBytes();
    const size_t n = static_cast<size_t>(Photo24().GetImageSize());
    // The code treats everything from byte 23 of the saved file as one zlib stream whose output
    // holds 4 bytes before the pixels, hence n + 4.
    std::vector<uint8_t> body(n + 4), pixels(n);
    for (auto _ : state) {
        // uncompress also overwrites len with the output length, so it is reset each time.
        uLongf len = body.size();
        uncompress(body.data(), &len, bytes.data() + 23, bytes.size() - 23);
        std::memcpy(pixels.data(), body.data() + 4, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}
}  // namespace

// Each conversion is listed beside the copy of its target format's bytes, with wall time used for
// all.
BENCHMARK_CAPTURE(Convert, 24_to_8_octree, pf24bit, pf8bit, rmOptimized)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, 24_to_8_fixed, pf24bit, pf8bit, rmFixed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Copy, 8bit_bytes, pf8bit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(CopyToNewBuffer, 8bit_bytes, pf8bit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, 24_to_4_octree, pf24bit, pf4bit, rmOptimized)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, 24_to_4_fixed, pf24bit, pf4bit, rmFixed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Copy, 4bit_bytes, pf4bit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, 24_to_1, pf24bit, pf1bit, rmOptimized)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Copy, 1bit_bytes, pf1bit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, 8_to_24, pf8bit, pf24bit, rmOptimized)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, 32_to_24, pf32bit, pf24bit, rmOptimized)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Copy, 24bit_bytes, pf24bit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(CopyToNewBuffer, 24bit_bytes, pf24bit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Convert, 24_to_32, pf24bit, pf32bit, rmOptimized)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Copy, 32bit_bytes, pf32bit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(CopyToNewBuffer, 32bit_bytes, pf32bit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LxbSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ZlibDeflate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LxbLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ZlibInflatePlusCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
