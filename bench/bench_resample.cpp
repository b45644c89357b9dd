// Resampling a 12-megapixel photo-like image to half and to double size with the
// Mitchell and Hermite filters, side by side with ImageMagick's resize of the same
// image in this process (MagickCore's ResizeImage, one thread).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#ifdef LX_HAVE_MAGICKWAND
#include <magick/MagickCore.h>
#endif

#include "core/lxbitmap.h"
#include "core/resample.h"
#include "sidebyside.h"

using namespace lx;

namespace {
constexpr int kW = 4000, kH = 3000;

// Smooth colour fields, a few hard-edged shapes and a little grain.
std::unique_ptr<TLxBitmap> MakePhoto() {
    auto b = std::make_unique<TLxBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(kW, kH);
    uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y) {
        uint8_t* p = b->GetScanLine(y);
        for (int x = 0; x < kW; ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 28) - 8;
            double r = 120 + 90 * std::sin(x / 310.0) * std::cos(y / 170.0);
            double g = 110 + 80 * std::cos((x + y) / 420.0);
            double bl = 100 + 70 * std::sin(y / 230.0 + x / 900.0);
            const int dx = x - 2600, dy = y - 1200;
            if (dx * dx + dy * dy < 500 * 500) r = 230, g = 200, bl = 40;
            if (x > 600 && x < 1400 && y > 1800 && y < 2600) r = 30, g = 60, bl = 160;
            auto clamp = [](double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            p[0] = clamp(bl + grain);
            p[1] = clamp(g + grain);
            p[2] = clamp(r + grain);
        }
    }
    return b;
}

const TLxBitmap& Photo() {
    static std::unique_ptr<TLxBitmap> photo = MakePhoto();
    return *photo;
}

#ifdef LX_HAVE_MAGICKWAND
// ImageMagick in this process (MagickCore), one thread, its pixel cache in memory:
// Debian's policy caps memory at 256 MiB and would push the 48-megapixel result
// onto disk, which would measure the disk, not the resize. MagickCore reads its
// policy from MAGICK_CONFIGURE_PATH, set to a scratch folder before it starts.
char gScratch[64];

void RemoveScratch() {
    std::string dir = gScratch;
    std::remove((dir + "/policy.xml").c_str());
    rmdir(dir.c_str());
}

bool StartMagick() {
    static const bool started = [] {
        std::snprintf(gScratch, sizeof gScratch, "/tmp/lxbench_resample_XXXXXX");
        if (!mkdtemp(gScratch)) return false;
        std::atexit(RemoveScratch);
        const std::string d = gScratch;
        FILE* f = std::fopen((d + "/policy.xml").c_str(), "w");
        if (!f) return false;
        std::fputs("<policymap>\n"
                   "  <policy domain=\"resource\" name=\"memory\" value=\"8GiB\"/>\n"
                   "  <policy domain=\"resource\" name=\"map\" value=\"8GiB\"/>\n"
                   "  <policy domain=\"resource\" name=\"area\" value=\"2GP\"/>\n"
                   "</policymap>\n",
                   f);
        if (std::fclose(f) != 0) return false;
        setenv("MAGICK_CONFIGURE_PATH", gScratch, 1);
        MagickCoreGenesis(nullptr, MagickFalse);
        SetMagickResourceLimit(ThreadResource, 1);
        return true;
    }();
    return started;
}

// The photo as an ImageMagick image (its own 16-bit-per-channel pixels), made once.
Image* MagickPhoto() {
    static Image* photo = [] {
        const TLxBitmap& b = Photo();
        ExceptionInfo* e = AcquireExceptionInfo();
        Image* image = ConstituteImage(kW, kH, "BGR", CharPixel, b.BitmapData->Bits, e);
        DestroyExceptionInfo(e);
        return image;
    }();
    return photo;
}
#endif

const TResamplingFilter kFilter[] = {sfMitchell, sfHermite};
const char* const kFilterName[] = {"Mitchell", "Hermite"};
// range(0): filter; range(1): target size in percent.

// The resampling proper: DoStretch into a target of the new size.
void BM_DoStretch(benchmark::State& state) {
    const TResamplingFilter f = kFilter[state.range(0)];
    const int pct = static_cast<int>(state.range(1));
    TLxBitmap& src = const_cast<TLxBitmap&>(Photo());
    TLxBitmap target;
    target.SetPixelFormat(pf24bit);
    target.SetSize(kW * pct / 100, kH * pct / 100);
    for (auto _ : state) {
        DoStretch(FilterFunctions[f], &src, &target, FilterSupports[f]);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(kFilterName[state.range(0)]) + " " + std::to_string(pct) + "%");
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

// Stretch as a caller sees it: target allocation and the copy back included.
void BM_Stretch(benchmark::State& state) {
    const TResamplingFilter f = kFilter[state.range(0)];
    const int pct = static_cast<int>(state.range(1));
    TLxBitmap work;
    for (auto _ : state) {
        state.PauseTiming();
        work.Assign(&Photo());
        state.ResumeTiming();
        Stretch(kW * pct / 100, kH * pct / 100, f, 0.0f, &work);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(kFilterName[state.range(0)]) + " " + std::to_string(pct) + "%");
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

#ifdef LX_HAVE_MAGICKWAND
// Side by side with ImageMagick's ResizeImage on the same photo. Ours: DoStretch into
// a 24-bit target (kept between runs under reuse, made anew under fresh). ImageMagick
// makes a new image for every result (no resize into an existing image), which is
// freed after each run; it works at 16 bits per channel and in floating point, ours
// at 8 bits per channel in fixed point.
const FilterTypes kMagickFilter[] = {::MitchellFilter, ::HermiteFilter};

void MagickSideBySide(benchmark::State& state, int filter, int pct, lxbench::TAllocation allocation) {
    if (!StartMagick() || !MagickPhoto()) {
        state.SkipWithError("ImageMagick could not start");
        return;
    }
    const TResamplingFilter f = kFilter[filter];
    const int w = kW * pct / 100, h = kH * pct / 100;
    TLxBitmap& src = const_cast<TLxBitmap&>(Photo());
    lxbench::TOutput<TLxBitmap> ours(allocation);
    bool failed = false;
    lxbench::RunSideBySide(
        state, allocation,
        [&] {
            TLxBitmap& target = ours.Next();
            if (target.GetEmpty()) {
                target.SetPixelFormat(pf24bit);
                target.SetSize(w, h);
            }
            DoStretch(FilterFunctions[f], &src, &target, FilterSupports[f]);
            benchmark::DoNotOptimize(target.GetScanLine(h - 1));
        },
        [&] {
            ExceptionInfo* e = AcquireExceptionInfo();
            Image* resized = ResizeImage(MagickPhoto(), static_cast<size_t>(w), static_cast<size_t>(h), kMagickFilter[filter], 1.0, e);
            if (!resized) failed = true;
            else DestroyImage(resized);
            DestroyExceptionInfo(e);
        });
    if (failed) state.SkipWithError("ResizeImage failed");
    state.SetLabel(std::string(kFilterName[filter]) + " " + std::to_string(pct) + "%");
}

const bool kRegistered = [] {
    for (int filter = 0; filter < 2; ++filter)
        for (int pct : {50, 200})
            lxbench::RegisterSideBySide("BM_MagickResize/" + std::to_string(filter) + "/" + std::to_string(pct),
                                        [filter, pct](benchmark::State& st, lxbench::TAllocation a) { MagickSideBySide(st, filter, pct, a); }, 3);
    return true;
}();
#endif

void Args(benchmark::internal::Benchmark* b) {
    for (int f = 0; f < 2; ++f)
        for (int pct : {50, 200}) b->Args({f, pct});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
}

}  // namespace

BENCHMARK(BM_DoStretch)->Apply(Args);
BENCHMARK(BM_Stretch)->Apply(Args);
