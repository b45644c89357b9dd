// Encoding a 12-megapixel photo-like picture as PNG: our writer against libpng in
// turn in one benchmark (times, ratio ours / peer, peak memory), both unfiltered
// at zlib level 9 (the picture front end's choice); and both with their smallest
// filtering, ours "best" and libpng's adaptive choice.
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <random>
#include <vector>

#include "codecs/png/pngwriter.h"
#include "sidebyside.h"

using namespace lx;

namespace {
constexpr int kW = 4000, kH = 3000;

// 0xAARRGGBB pixels, opaque: smooth shapes with a little noise.
const std::vector<uint32_t>& Picture() {
    static std::vector<uint32_t> px = [] {
        std::vector<uint32_t> p(size_t(kW) * kH);
        std::mt19937 rng(3);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                double v = std::sin(x * 0.004) * std::cos(y * 0.003) + std::sin((x + y) * 0.0011);
                int n = int(rng() % 5) - 2;
                uint32_t r = uint32_t(std::clamp(int(128 + 60 * v) + n, 0, 255));
                uint32_t g = uint32_t(std::clamp(int(100 + 50 * std::sin(y * 0.002 + v)) + n, 0, 255));
                uint32_t b = uint32_t(std::clamp(int(90 + 70 * std::cos(x * 0.0017)) + n, 0, 255));
                p[size_t(y) * kW + x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
        return p;
    }();
    return px;
}

// The picture in a 32-bit bitmap, as the picture front end hands it to the writer.
TLxBitmap& Source() {
    static TLxBitmap image;
    if (image.GetEmpty()) {
        image.SetPixelFormat(pf32bit);
        image.SetSize(kW, kH);
        const auto& px = Picture();
        for (int y = 0; y < kH; ++y) std::memcpy(image.GetScanLine(y), &px[size_t(y) * kW], size_t(kW) * 4);
    }
    return image;
}

size_t EncodeLx(TFilter filter = fiNone) {
    TMemoryStream out;
    SavePngStream(&Source(), out, filter, true);
    return size_t(out.Size());
}

void WriteFn(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void FlushFn(png_structp) {}

size_t EncodeLibpng(int filters = PNG_FILTER_NONE) {
    const auto& px = Picture();
    std::vector<uint8_t> row(size_t(kW) * 3);
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, WriteFn, FlushFn);
    png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_set_filter(png, 0, filters);
    png_write_info(png, info);
    // The same work as ours: the 32-bit pixels turned into RGB rows.
    for (int y = 0; y < kH; ++y) {
        const uint32_t* s = &px[size_t(y) * kW];
        for (int x = 0; x < kW; ++x) {
            row[3 * x] = uint8_t(s[x] >> 16);
            row[3 * x + 1] = uint8_t(s[x] >> 8);
            row[3 * x + 2] = uint8_t(s[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

// Both in turn; file_MB and peer_file_MB are the two sizes.
void BM_PngEncode_vs_libpng(benchmark::State& state) {
    Source();
    Picture();
    size_t ours = 0, theirs = 0;
    lxbench::RunSideBySide(state, [&] { ours = EncodeLx(); }, [&] { theirs = EncodeLibpng(); });
    lxbench::ReportPeakMemory(state, [] { EncodeLx(); }, [] { EncodeLibpng(); });
    state.counters["file_MB"] = double(ours) / 1e6;
    state.counters["peer_file_MB"] = double(theirs) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}

// The smallest file each can make: ours with the "best" filter chosen per row, libpng
// with its adaptive choice among all five filters, both at level 9.
void BM_PngEncodeBest_vs_libpng(benchmark::State& state) {
    Source();
    Picture();
    size_t ours = 0, theirs = 0;
    lxbench::RunSideBySide(state, [&] { ours = EncodeLx(fiBest); }, [&] { theirs = EncodeLibpng(PNG_ALL_FILTERS); });
    state.counters["file_MB"] = double(ours) / 1e6;
    state.counters["peer_file_MB"] = double(theirs) / 1e6;
    state.counters["size_ratio"] = theirs ? double(ours) / double(theirs) : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
}  // namespace

BENCHMARK(BM_PngEncode_vs_libpng)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncodeBest_vs_libpng)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
