// BMP decoding and encoding from memory, side by side with stb_image /
// stb_image_write and (for RLE8, which stb_image does not read) ImageMagick's
// MagickWand; the decoders through sidebyside.h (turns interleaved, both allocation
// policies). Inputs: 12-megapixel 24-bit and 8-bit files and a screenshot-like
// RLE8 file, all made by our encoder.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>
#ifdef LX_HAVE_MAGICKWAND
#include <wand/MagickWand.h>
#endif

#include "codecs/bmp/bmpdecoder.h"
#include "codecs/bmp/bmpencoder.h"
#include "sidebyside.h"

using namespace lx;

namespace {
constexpr int kW = 4000, kH = 3000;

// A photo-like 24-bit image: smooth gradients with noise.
std::unique_ptr<TLxBitmap> Photo24() {
    auto b = std::make_unique<TLxBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(kW, kH);
    std::mt19937 rng(1);
    for (int y = 0; y < kH; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int x = 0; x < kW; ++x) {
            row[3 * x] = static_cast<uint8_t>(x / 16 + rng() % 8);
            row[3 * x + 1] = static_cast<uint8_t>(y / 12 + rng() % 8);
            row[3 * x + 2] = static_cast<uint8_t>((x + y) / 28 + rng() % 8);
        }
    }
    return b;
}

// An 8-bit image; with screen true it has long runs (bands, boxes and short text-like noise).
std::unique_ptr<TLxBitmap> Indexed8(bool screen) {
    auto b = std::make_unique<TLxBitmap>();
    b->SetPixelFormat(pf8bit);
    std::array<TColor, 256> pal{};
    for (int i = 0; i < 256; ++i) pal[i] = MakeColor(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7));
    b->SetPalette(pal.data(), 256, false, 256);
    b->SetSize(kW, kH);
    std::mt19937 rng(2);
    for (int y = 0; y < kH; ++y) {
        uint8_t* row = b->GetScanLine(y);
        for (int x = 0; x < kW; ++x) {
            if (!screen) row[x] = static_cast<uint8_t>((x / 8 + y / 6) + rng() % 16);
            else if ((y / 20) % 5 == 2 && (x / 7) % 9 < 6) row[x] = static_cast<uint8_t>(rng() % 3 == 0 ? 1 : 200);
            else row[x] = static_cast<uint8_t>(y / 150 + (x / 400) * 20);
        }
    }
    return b;
}

std::vector<uint8_t> Encode(TLxBitmap& image, bool rle) {
    TBmpEncoder encoder;
    encoder.SetBitCount(image.BitmapData->BitsPerPixel);
    encoder.UseRLE = rle;
    TMemoryStream out;
    encoder.WriteImage(out, &image);
    return out.Bytes();
}

const std::vector<uint8_t>& File(int which) {
    static const std::vector<uint8_t> files[3] = {Encode(*Photo24(), false), Encode(*Indexed8(false), false), Encode(*Indexed8(true), true)};
    return files[which];
}
const char* const kNames[3] = {"24 bit", "8 bit", "RLE8"};

void Report(benchmark::State& state, int which) {
    state.SetItemsProcessed(state.iterations() * kW * kH);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(File(which).size()));
    state.SetLabel(kNames[which]);
}

// Side by side with stb_image. stb_image gives RGB for both files: it expands the palette
// of the 8-bit file, where ours keeps the indices (a third of the output).
void BmpSideBySide(benchmark::State& state, int which, lxbench::TAllocation allocation) {
    const auto& file = File(which);
    lxbench::TOutput<TLxBitmap> ours(allocation);
    try {
        lxbench::RunSideBySide(
            state, allocation,
            [&] {
                TReadOnlyMemoryStream stream(file.data(), file.size());
                TLxBitmap& image = ours.Next();
                TBmpDecoder decoder;
                decoder.ReadImage(stream, &image);
                benchmark::DoNotOptimize(image.GetScanLine(0));
            },
            [&] { lxbench::StbDecodeRgb(file.data(), file.size()); });
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    Report(state, which);
}

// Names: BM_BmpDecode_vs_stb/<0 24 bit, 1 8 bit>/<reuse or fresh>.
const bool kRegistered = [] {
    for (int which = 0; which < 2; ++which)
        lxbench::RegisterSideBySide("BM_BmpDecode_vs_stb/" + std::to_string(which),
                                    [which](benchmark::State& st, lxbench::TAllocation a) { BmpSideBySide(st, which, a); });
    return true;
}();

#ifdef LX_HAVE_MAGICKWAND
// The RLE8 file side by side with ImageMagick, which reads it into a new image of its
// own 16-bit-per-channel pixels every time (it cannot read into an existing one).
void BmpRleSideBySide(benchmark::State& state, lxbench::TAllocation allocation) {
    const auto& file = File(2);
    MagickWandGenesis();
    lxbench::TOutput<TLxBitmap> ours(allocation);
    bool failed = false;
    lxbench::RunSideBySide(
        state, allocation,
        [&] {
            TReadOnlyMemoryStream stream(file.data(), file.size());
            TLxBitmap& image = ours.Next();
            TBmpDecoder decoder;
            decoder.ReadImage(stream, &image);
            benchmark::DoNotOptimize(image.GetScanLine(0));
        },
        [&] {
            MagickWand* wand = NewMagickWand();
            if (MagickReadImageBlob(wand, file.data(), file.size()) != MagickTrue) failed = true;
            DestroyMagickWand(wand);
        });
    if (failed) state.SkipWithError("MagickReadImageBlob failed");
    Report(state, 2);
}
const bool kRegisteredMagick = [] {
    lxbench::RegisterSideBySide("BM_BmpDecode_vs_magick/2", BmpRleSideBySide);
    return true;
}();
#endif

void BM_BmpEncode24_Lx(benchmark::State& state) {
    auto image = Photo24();
    for (auto _ : state) {
        TMemoryStream out;
        TBmpEncoder encoder;
        encoder.WriteImage(out, image.get());
        benchmark::DoNotOptimize(out.Memory());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

// stb_image_write takes RGB rows top-down and writes them into a growing buffer, as ours does.
void BM_BmpEncode24_Stb(benchmark::State& state) {
    auto image = Photo24();
    std::vector<uint8_t> rgb(static_cast<size_t>(kW) * kH * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = image->BitmapData->Bits[i + 2];
        rgb[i + 1] = image->BitmapData->Bits[i + 1];
        rgb[i + 2] = image->BitmapData->Bits[i];
    }
    for (auto _ : state) {
        std::vector<uint8_t> out;
        stbi_write_bmp_to_func(
            [](void* context, void* data, int size) {
                auto* v = static_cast<std::vector<uint8_t>*>(context);
                v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
            },
            &out, kW, kH, 3, rgb.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_BmpEncodeRle8_Lx(benchmark::State& state) {
    auto image = Indexed8(true);
    for (auto _ : state) {
        TMemoryStream out;
        TBmpEncoder encoder;
        encoder.SetBitCount(8);
        encoder.UseRLE = true;
        encoder.WriteImage(out, image.get());
        benchmark::DoNotOptimize(out.Memory());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
}  // namespace

BENCHMARK(BM_BmpEncode24_Lx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpEncode24_Stb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpEncodeRle8_Lx)->Unit(benchmark::kMillisecond);
