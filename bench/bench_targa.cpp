// Targa and PPM decoding from memory, side by side with stb_image in the same iterations:
// 12-megapixel 24-bit run-length coded Targa files (rows top-down, and bottom-up, which both
// readers turn over) made by our writer from a photo-like picture with runs, and a raw PPM.
// The time shown is ours, "stb_ms" stb_image's, "ratio" ours / stb_image's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <stb_image.h>

#include "formats/ppmgraphic.h"
#include "formats/targagraphic.h"

using namespace lx;

namespace {
constexpr int kW = 4000, kH = 3000;

// Smooth gradients with noise, and bands of one colour every few rows (runs for the coder).
std::vector<uint8_t> PictureRgb() {
    std::vector<uint8_t> rgb(size_t{kW} * kH * 3);
    std::mt19937 rng(1);
    for (int y = 0; y < kH; ++y) {
        uint8_t* row = &rgb[static_cast<size_t>(y) * kW * 3];
        for (int x = 0; x < kW; ++x) {
            const bool band = (y / 8) % 4 == 0 && (x / 64) % 3 != 0;
            row[3 * x] = band ? 40 : static_cast<uint8_t>(x / 16 + rng() % 4);
            row[3 * x + 1] = band ? 90 : static_cast<uint8_t>(y / 12 + rng() % 4);
            row[3 * x + 2] = band ? 140 : static_cast<uint8_t>((x + y) / 28 + rng() % 4);
        }
    }
    return rgb;
}

std::vector<uint8_t> Targa(bool bottomUp) {
    const std::vector<uint8_t> rgb = PictureRgb();
    TTargaGraphic image;
    image.BeginImage(pf24bit, kW, kH);
    for (int y = 0; y < kH; ++y) {
        uint8_t* line = image.GetScanLine(y);
        const uint8_t* src = &rgb[static_cast<size_t>(y) * kW * 3];
        for (int x = 0; x < kW; ++x) line[3 * x] = src[3 * x + 2], line[3 * x + 1] = src[3 * x + 1], line[3 * x + 2] = src[3 * x];
    }
    TMemoryStream out;
    image.SaveToStream(out);
    std::vector<uint8_t> file = out.Bytes();
    if (bottomUp) file[17] = 0;  // the same rows read as bottom-up: the picture upside down
    return file;
}

std::vector<uint8_t> Ppm() {
    const std::string header = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
    std::vector<uint8_t> file(header.begin(), header.end());
    const std::vector<uint8_t> rgb = PictureRgb();
    file.insert(file.end(), rgb.begin(), rgb.end());
    return file;
}

const std::vector<uint8_t>& File(int which) {
    static const std::vector<uint8_t> files[3] = {Targa(false), Targa(true), Ppm()};
    return files[which];
}
const char* const kNames[3] = {"Targa 24-bit RLE, top-down", "Targa 24-bit RLE, bottom-up", "PPM raw"};

template <class R>
void Decode(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const int which = static_cast<int>(state.range(0));
    const std::vector<uint8_t>& file = File(which);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        {
            TReadOnlyMemoryStream stream(file.data(), file.size());
            R image;
            image.LoadFromStream(stream);
            benchmark::DoNotOptimize(image.GetScanLine(0));
        }
        const auto t1 = Clock::now();
        int w, h, n;
        stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 0);
        if (!pixels) state.SkipWithError(stbi_failure_reason());
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
        const auto t2 = Clock::now();
        const double our = std::chrono::duration<double>(t1 - t0).count();
        ours += our;
        theirs += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(our);
    }
    state.counters["stb_ms"] = theirs / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ratio"] = ours / theirs;
    state.SetItemsProcessed(state.iterations() * kW * kH);
    state.SetLabel(kNames[which]);
}

void BM_TargaDecode(benchmark::State& state) { Decode<TTargaGraphic>(state); }
void BM_PpmDecode(benchmark::State& state) { Decode<TPPMGraphic>(state); }

}  // namespace

BENCHMARK(BM_TargaDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PpmDecode)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();
