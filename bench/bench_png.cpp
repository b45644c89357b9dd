// Decoding 12-megapixel RGB PNG files from memory: our decoder side by side with
// libpng, spng, stb_image, and zlib's inflate of the same image data.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>
#include <stb_image.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/png/pngdecoder.h"
#include "codecs/png/pnginputfilestream.h"

using namespace lx;

namespace {
constexpr int kW = 4000, kH = 3000;
using Bytes = std::vector<uint8_t>;

// Smooth shapes with a little sensor-like noise, or flat areas like a user interface.
Bytes MakePixels(bool photo) {
    Bytes px(size_t(kW) * kH * 3);
    std::mt19937 rng(7);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = &px[(size_t(y) * kW + x) * 3];
            if (photo) {
                double v = std::sin(x * 0.004) * std::cos(y * 0.003) + std::sin((x + y) * 0.0011);
                int n = int(rng() % 7) - 3;
                p[0] = uint8_t(std::clamp(int(128 + 60 * v) + n, 0, 255));
                p[1] = uint8_t(std::clamp(int(100 + 50 * std::sin(y * 0.002 + v)) + n, 0, 255));
                p[2] = uint8_t(std::clamp(int(90 + 70 * std::cos(x * 0.0017)) + n, 0, 255));
            } else {
                int cell = ((x / 400) + (y / 300) * 3) % 5;
                bool border = x % 400 < 2 || y % 300 < 2;
                p[0] = border ? 40 : uint8_t(200 + cell * 10);
                p[1] = border ? 40 : uint8_t(210 - cell * 7);
                p[2] = border ? 50 : uint8_t(230 - cell * 3);
            }
        }
    return px;
}

void WriteFn(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void FlushFn(png_structp) {}

// libpng's writer at zlib level 6 with its adaptive filter choice.
Bytes EncodePng(const Bytes& px) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, WriteFn, FlushFn);
    png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    png_write_info(png, info);
    for (int y = 0; y < kH; ++y) png_write_row(png, const_cast<png_bytep>(&px[size_t(y) * kW * 3]));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct Sample {
    Bytes file, zlibData;
};

const Sample& GetSample(bool photo) {
    static Sample samples[2];
    Sample& s = samples[photo];
    if (s.file.empty()) {
        s.file = EncodePng(MakePixels(photo));
        // The concatenated IDAT data: one zlib stream.
        for (size_t pos = 8; pos + 12 <= s.file.size();) {
            uint32_t len = uint32_t(s.file[pos]) << 24 | s.file[pos + 1] << 16 | s.file[pos + 2] << 8 | s.file[pos + 3];
            if (std::memcmp(&s.file[pos + 4], "IDAT", 4) == 0)
                s.zlibData.insert(s.zlibData.end(), s.file.begin() + long(pos + 8), s.file.begin() + long(pos + 8 + len));
            pos += 12 + len;
        }
    }
    return s;
}

void Finish(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}

void BM_PngDecode_Lx(benchmark::State& state) {
    const Sample& s = GetSample(state.range(0));
    TPngDecoder decoder;
    TLxBitmap image;
    for (auto _ : state) {
        TPngInputMemoryStream stream(s.file.data(), s.file.size());
        decoder.ReadImage(stream, &image);
        benchmark::DoNotOptimize(image.GetScanLine(0));
    }
    Finish(state);
}

struct MemReader {
    const Bytes* data;
    size_t pos;
};
void ReadFn(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
    std::memcpy(out, r->data->data() + r->pos, n);
    r->pos += n;
}

void BM_PngDecode_Libpng(benchmark::State& state) {
    const Sample& s = GetSample(state.range(0));
    Bytes px(size_t(kW) * kH * 3);
    std::vector<png_bytep> rows(kH);
    for (int y = 0; y < kH; ++y) rows[y] = &px[size_t(y) * kW * 3];
    for (auto _ : state) {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        MemReader r{&s.file, 0};
        png_set_read_fn(png, &r, ReadFn);
        png_read_info(png, info);
        png_set_bgr(png);  // the same output as ours
        png_read_update_info(png, info);
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(px.data());
    }
    Finish(state);
}

void BM_PngDecode_Spng(benchmark::State& state) {
    const Sample& s = GetSample(state.range(0));
    Bytes px(size_t(kW) * kH * 3);
    for (auto _ : state) {
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, s.file.data(), s.file.size());
        int rc = spng_decode_image(ctx, px.data(), px.size(), SPNG_FMT_PNG, 0);
        spng_ctx_free(ctx);
        if (rc != 0) {
            state.SkipWithError("spng failed");
            break;
        }
        benchmark::DoNotOptimize(px.data());
    }
    Finish(state);
}

void BM_PngDecode_Stb(benchmark::State& state) {
    const Sample& s = GetSample(state.range(0));
    for (auto _ : state) {
        int w, h, n;
        stbi_uc* px = stbi_load_from_memory(s.file.data(), int(s.file.size()), &w, &h, &n, 0);
        if (!px) {
            // Another benchmark of this program may build stb_image for JPEG only.
            state.SkipWithError("stb_image cannot read PNG in this program");
            break;
        }
        benchmark::DoNotOptimize(px);
        stbi_image_free(px);
    }
    Finish(state);
}

void BM_PngDecode_ZlibInflateOnly(benchmark::State& state) {
    const Sample& s = GetSample(state.range(0));
    Bytes out(size_t(kW) * kH * 3 + kH);
    for (auto _ : state) {
        uLongf n = out.size();
        uncompress(out.data(), &n, s.zlibData.data(), uLong(s.zlibData.size()));
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state);
}
}  // namespace

// Argument 1: photo-like; 0: flat, highly compressible.
BENCHMARK(BM_PngDecode_Lx)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecode_Libpng)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecode_Spng)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecode_Stb)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecode_ZlibInflateOnly)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
