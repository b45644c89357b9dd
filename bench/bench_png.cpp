// Decoding 12-megapixel PNG files from memory, our decoder side by side with
// libpng, spng, stb_image and wuffs (each pair in one benchmark: times, ratio
// ours / peer and peak memory), and zlib's inflate of the same image data alone.
// Pictures: photo-like RGB and flat user-interface-like RGB, both written by
// libpng at zlib level 6 with its adaptive filter choice, and a photo-like
// 256-colour palette image with libpng's default filtering.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>
#include <stb_image.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/png/pngdecoder.h"
#include "codecs/png/pnginputfilestream.h"
#include "sidebyside.h"
#include "wuffspeer.h"

using namespace lx;

namespace {
constexpr int kW = 4000, kH = 3000;
using Bytes = std::vector<uint8_t>;

enum TPicture { kPhoto, kFlat, kPalette, kPictureCount };
const char* const kPictureNames[kPictureCount] = {"photo", "flat", "palette"};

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

// Photo-like indices with some dither, the way a 256-colour reduction leaves them.
Bytes MakeIndices() {
    Bytes px(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            double v = 127.5 + 60 * std::sin(x * 0.013) * std::cos(y * 0.011) + 50 * std::sin((x + y) * 0.004);
            int noise = int(((x * 1103515245u + y * 12345u) >> 7) % 9) - 4;
            px[size_t(y) * kW + x] = uint8_t(std::clamp(int(v) + noise, 0, 255));
        }
    return px;
}

void WriteFn(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void FlushFn(png_structp) {}

// libpng's writer at zlib level 6: RGB with its adaptive filter choice, or a
// palette image with its default filtering.
Bytes EncodePng(const Bytes& px, bool palette) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, WriteFn, FlushFn);
    png_set_IHDR(png, info, kW, kH, 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colors[256];
    if (palette) {
        for (int i = 0; i < 256; ++i) colors[i] = png_color{png_byte(i), png_byte(255 - i), png_byte(i * 3)};
        png_set_PLTE(png, info, colors, 256);
    }
    png_set_compression_level(png, 6);
    if (!palette) png_set_filter(png, 0, PNG_ALL_FILTERS);
    png_write_info(png, info);
    const size_t rowBytes = size_t(kW) * (palette ? 1 : 3);
    for (int y = 0; y < kH; ++y) png_write_row(png, const_cast<png_bytep>(&px[size_t(y) * rowBytes]));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct Sample {
    Bytes file, zlibData;
    size_t outputBytes = 0;
};

const Sample& GetSample(int picture) {
    static Sample samples[kPictureCount];
    Sample& s = samples[picture];
    if (s.file.empty()) {
        const bool palette = picture == kPalette;
        s.file = EncodePng(palette ? MakeIndices() : MakePixels(picture == kPhoto), palette);
        s.outputBytes = size_t(kW) * kH * (palette ? 1 : 3);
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

void Finish(benchmark::State& state, const Sample& s) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.outputBytes));
    state.counters["file_MB"] = double(s.file.size()) / 1e6;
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

// libpng into rows of one buffer, blue-green-red like ours (indices stay indices).
void DecodeLibpng(const Sample& s, lxbench::TBuffer& px) {
    px.resize(s.outputBytes);
    std::vector<png_bytep> rows(kH);
    const size_t rowBytes = s.outputBytes / kH;
    for (int y = 0; y < kH; ++y) rows[y] = px.data() + size_t(y) * rowBytes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemReader r{&s.file, 0};
    png_set_read_fn(png, &r, ReadFn);
    png_read_info(png, info);
    png_set_bgr(png);
    png_read_update_info(png, info);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(px.data());
}

void DecodeSpng(const Sample& s, lxbench::TBuffer& px) {
    px.resize(s.outputBytes);
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, s.file.data(), s.file.size());
    int rc = spng_decode_image(ctx, px.data(), px.size(), SPNG_FMT_PNG, 0);
    spng_ctx_free(ctx);
    if (rc != 0) throw std::runtime_error("spng failed");
    benchmark::DoNotOptimize(px.data());
}

void DecodeStb(const Sample& s) {
    int w, h, n;
    stbi_uc* px = stbi_load_from_memory(s.file.data(), int(s.file.size()), &w, &h, &n, 0);
    if (!px) throw std::runtime_error("stb_image failed");
    benchmark::DoNotOptimize(px);
    stbi_image_free(px);
}

void DecodeWuffs(const Sample& s, bool verifyChecksums) {
    if (!wuffspeer::DecodePng(s.file.data(), s.file.size(), verifyChecksums)) throw std::runtime_error("wuffs failed");
}

enum TPeer { kLibpng, kSpng, kStb, kWuffs, kWuffsNoChecksum, kPeerCount };
const char* const kPeerNames[kPeerCount] = {"libpng", "spng", "stb", "wuffs", "wuffs_nochecksum"};

void DecodeLx(const Sample& s, TLxBitmap& image) {
    TPngDecoder decoder;
    TPngInputMemoryStream stream(s.file.data(), s.file.size());
    decoder.ReadImage(stream, &image);
    benchmark::DoNotOptimize(image.GetScanLine(0));
}

// One decode of the peer's into px (where the library writes into the caller's buffer;
// stb_image and wuffs take theirs from the side-by-side allocator).
void DecodePeer(int peer, const Sample& s, lxbench::TBuffer& px) {
    switch (peer) {
        case kLibpng: DecodeLibpng(s, px); break;
        case kSpng: DecodeSpng(s, px); break;
        case kStb: DecodeStb(s); break;
        case kWuffs: DecodeWuffs(s, true); break;
        default: DecodeWuffs(s, false); break;
    }
}

void SideBySide(benchmark::State& state, int picture, int peer, lxbench::TAllocation allocation) {
    const Sample& s = GetSample(picture);
    lxbench::TOutput<TLxBitmap> image(allocation);
    lxbench::TOutput<lxbench::TBuffer> px(allocation);
    try {
        lxbench::RunSideBySide(state, allocation, [&] { DecodeLx(s, image.Next()); }, [&] { DecodePeer(peer, s, px.Next()); });
        lxbench::ReportPeakMemory(
            state,
            [&] {
                TLxBitmap fresh;
                DecodeLx(s, fresh);
            },
            [&] {
                lxbench::TBuffer fresh;
                DecodePeer(peer, s, fresh);
            });
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    Finish(state, s);
}

// zlib's inflate of the image data alone: a floor for any decoder on zlib.
void BM_PngDecode_ZlibInflateOnly(benchmark::State& state) {
    const Sample& s = GetSample(int(state.range(0)));
    Bytes out(s.outputBytes + kH);
    for (auto _ : state) {
        uLongf n = out.size();
        uncompress(out.data(), &n, s.zlibData.data(), uLong(s.zlibData.size()));
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, s);
}

// Names: PngDecode_vs_<peer>/<picture>/<reuse or fresh>. wuffs checks the chunk CRCs
// and the Adler-32 as ours does; wuffs_nochecksum shows it without (its image API's default).
const bool kRegistered = [] {
    for (int peer = 0; peer < kPeerCount; ++peer) {
        if ((peer == kWuffs || peer == kWuffsNoChecksum) && !wuffspeer::Available()) continue;
        for (int picture = 0; picture < kPictureCount; ++picture) {
            std::string name = std::string("PngDecode_vs_") + kPeerNames[peer] + "/" + kPictureNames[picture];
            lxbench::RegisterSideBySide(name, [picture, peer](benchmark::State& st, lxbench::TAllocation a) { SideBySide(st, picture, peer, a); });
        }
    }
    return true;
}();
}  // namespace

// Argument: 0 photo-like, 1 flat, 2 palette.
BENCHMARK(BM_PngDecode_ZlibInflateOnly)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
