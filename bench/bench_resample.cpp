// Resampling a 12-megapixel photo-like image to half and to double size with the
// Mitchell and Hermite filters, side by side with ImageMagick's resize of the same
// image (the convert program, one thread). ImageMagick runs as a process on a
// binary PPM and writes to null:, so its time includes starting up and reading the
// 36 MB input; BM_MagickReadOnly measures that overhead alone, to subtract.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/lxbitmap.h"
#include "core/resample.h"

using namespace lx;

namespace {
constexpr int kW = 4000, kH = 3000;
const char* const kMagick = "/usr/bin/convert";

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

// Scratch files in /tmp: the photo as a binary PPM and a policy that lets
// ImageMagick keep its pixel cache in memory (Debian's default policy caps memory
// at 256 MiB and pushes the 48-megapixel result onto disk, which would measure
// the disk, not the resize). Written once, removed at exit.
char gScratch[64];

void RemoveScratch() {
    std::string dir = gScratch;
    std::remove((dir + "/photo.ppm").c_str());
    std::remove((dir + "/policy.xml").c_str());
    rmdir(dir.c_str());
}

const std::string& ScratchDir() {
    static std::string dir = [] {
        std::snprintf(gScratch, sizeof gScratch, "/tmp/lxbench_resample_XXXXXX");
        if (!mkdtemp(gScratch)) return std::string();
        std::atexit(RemoveScratch);
        std::string d = gScratch;
        FILE* f = std::fopen((d + "/photo.ppm").c_str(), "wb");
        if (!f) return std::string();
        std::fprintf(f, "P6\n%d %d\n255\n", kW, kH);
        const TLxBitmap& b = Photo();
        std::string row(static_cast<size_t>(kW) * 3, '\0');
        for (int y = 0; y < kH; ++y) {
            const uint8_t* s = b.GetScanLine(y);
            for (int x = 0; x < kW; ++x) {
                row[x * 3] = static_cast<char>(s[x * 3 + 2]);
                row[x * 3 + 1] = static_cast<char>(s[x * 3 + 1]);
                row[x * 3 + 2] = static_cast<char>(s[x * 3]);
            }
            std::fwrite(row.data(), 1, row.size(), f);
        }
        if (std::fclose(f) != 0) return std::string();
        f = std::fopen((d + "/policy.xml").c_str(), "w");
        if (!f) return std::string();
        std::fputs("<policymap>\n"
                   "  <policy domain=\"resource\" name=\"memory\" value=\"8GiB\"/>\n"
                   "  <policy domain=\"resource\" name=\"map\" value=\"8GiB\"/>\n"
                   "  <policy domain=\"resource\" name=\"area\" value=\"2GP\"/>\n"
                   "</policymap>\n",
                   f);
        if (std::fclose(f) != 0) return std::string();
        return d;
    }();
    return dir;
}

std::string PhotoPpm() { return ScratchDir() + "/photo.ppm"; }

const TResamplingFilter kFilter[] = {sfMitchell, sfHermite};
const char* const kMagickFilter[] = {"Mitchell", "Hermite"};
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

bool RunMagick(const std::string& args) {
    std::string cmd = "MAGICK_CONFIGURE_PATH=" + ScratchDir() + " MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 " + kMagick + " " + args + " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

bool MagickReady(benchmark::State& state) {
    if (access(kMagick, X_OK) != 0) {
        state.SkipWithError("ImageMagick's convert is not installed");
        return false;
    }
    if (ScratchDir().empty()) {
        state.SkipWithError("cannot write the scratch files");
        return false;
    }
    return true;
}

void BM_MagickResize(benchmark::State& state) {
    if (!MagickReady(state)) return;
    const int pct = static_cast<int>(state.range(1));
    const std::string args = PhotoPpm() + " -filter " + kMagickFilter[state.range(0)] + " -resize " + std::to_string(pct) + "% null:";
    for (auto _ : state)
        if (!RunMagick(args)) {
            state.SkipWithError("convert failed");
            break;
        }
    state.SetLabel(std::string(kFilterName[state.range(0)]) + " " + std::to_string(pct) + "%, read included");
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

// ImageMagick reading the PPM and writing nothing: the overhead in BM_MagickResize.
void BM_MagickReadOnly(benchmark::State& state) {
    if (!MagickReady(state)) return;
    for (auto _ : state)
        if (!RunMagick(PhotoPpm() + " null:")) {
            state.SkipWithError("convert failed");
            break;
        }
    state.SetLabel("process start and PPM read");
}

void Args(benchmark::internal::Benchmark* b) {
    for (int f = 0; f < 2; ++f)
        for (int pct : {50, 200}) b->Args({f, pct});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
}

}  // namespace

BENCHMARK(BM_DoStretch)->Apply(Args);
BENCHMARK(BM_Stretch)->Apply(Args);
BENCHMARK(BM_MagickResize)->Apply(Args);
BENCHMARK(BM_MagickReadOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
