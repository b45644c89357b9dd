// Targa and PPM decoding from memory, side by side with stb_image in the same iterations:
// 12-megapixel 24-bit run-length coded Targa files (rows top-down, and bottom-up, which both
// readers turn over) made by our writer from a photo-like picture with runs, and a raw PPM
// (sidebyside.h: turns interleaved, both allocation policies).
#include <benchmark/benchmark.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <stb_image.h>

#include "formats/ppmgraphic.h"
#include "formats/targagraphic.h"
#include "sidebyside.h"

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

// Ours into its 24-bit store, stb_image into three channels.
template <class R>
void Decode(benchmark::State& state, int which, lxbench::TAllocation allocation) {
    const std::vector<uint8_t>& file = File(which);
    lxbench::TOutput<R> ours(allocation);
    try {
        lxbench::RunSideBySide(
            state, allocation,
            [&] {
                TReadOnlyMemoryStream stream(file.data(), file.size());
                R& image = ours.Next();
                image.LoadFromStream(stream);
                benchmark::DoNotOptimize(image.GetScanLine(0));
            },
            [&] { lxbench::StbDecodeRgb(file.data(), file.size()); });
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
    state.SetLabel(kNames[which]);
}

// Names: BM_TargaDecode/<0 top-down, 1 bottom-up>/<policy>, BM_PpmDecode/2/<policy>.
const bool kRegistered = [] {
    for (int which = 0; which < 2; ++which)
        lxbench::RegisterSideBySide("BM_TargaDecode/" + std::to_string(which),
                                    [which](benchmark::State& st, lxbench::TAllocation a) { Decode<TTargaGraphic>(st, which, a); });
    lxbench::RegisterSideBySide("BM_PpmDecode/2", [](benchmark::State& st, lxbench::TAllocation a) { Decode<TPPMGraphic>(st, 2, a); });
    return true;
}();

}  // namespace
