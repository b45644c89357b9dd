// The PSD reader from memory, side by side with stb_image's PSD loader on the same file
// (sidebyside.h: turns interleaved, both allocation policies): 12-megapixel 8-bit RGB
// files, PackBits-coded, one photo-like (noise makes literal packets) and one graphic
// (long runs), and the photo uncompressed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <stb_image.h>

#include "base/streams.h"
#include "formats/psdgraphic.h"
#include "sidebyside.h"

using namespace lx;

namespace {
constexpr int kW = 4000, kH = 3000;

void PutBE16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void PutBE32(std::vector<uint8_t>& b, uint32_t v) {
    PutBE16(b, v >> 16);
    PutBE16(b, v & 0xFFFF);
}

// One PackBits row: runs of three or more as run packets, the rest as literals.
void PackRow(const uint8_t* p, size_t n, std::vector<uint8_t>& out) {
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && p[i + run] == p[i]) ++run;
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(p[i]);
            i += run;
            continue;
        }
        size_t literal = 0;
        while (i + literal < n && literal < 128 &&
               !(i + literal + 2 < n && p[i + literal] == p[i + literal + 1] && p[i + literal] == p[i + literal + 2]))
            ++literal;
        out.push_back(static_cast<uint8_t>(literal - 1));
        out.insert(out.end(), p + i, p + i + literal);
        i += literal;
    }
}

// A 3-channel 8-bit RGB PSD of the image in planes (red, green, blue, kW × kH each).
std::vector<uint8_t> MakePsd(const std::vector<uint8_t>& planes, bool packBits) {
    std::vector<uint8_t> f = {'8', 'B', 'P', 'S'};
    PutBE16(f, 1);
    f.insert(f.end(), 6, 0);
    PutBE16(f, 3);
    PutBE32(f, kH);
    PutBE32(f, kW);
    PutBE16(f, 8);
    PutBE16(f, 3);
    for (int section = 0; section < 3; ++section) PutBE32(f, 0);
    PutBE16(f, packBits ? 1 : 0);
    if (!packBits) {
        f.insert(f.end(), planes.begin(), planes.end());
        return f;
    }
    std::vector<uint8_t> data, row;
    std::vector<uint16_t> counts;
    for (size_t r = 0; r < size_t{3} * kH; ++r) {
        row.clear();
        PackRow(planes.data() + r * kW, kW, row);
        counts.push_back(static_cast<uint16_t>(row.size()));
        data.insert(data.end(), row.begin(), row.end());
    }
    for (uint16_t c : counts) PutBE16(f, c);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

std::vector<uint8_t> Planes(bool photo) {
    std::vector<uint8_t> p(size_t{3} * kW * kH);
    std::mt19937 rng(7);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kH; ++y) {
            uint8_t* row = &p[(size_t{static_cast<size_t>(c)} * kH + y) * kW];
            for (int x = 0; x < kW; ++x)
                row[x] = photo ? static_cast<uint8_t>((x * (c + 1) / 16 + y / 12) + rng() % 8)
                               : static_cast<uint8_t>(((x / 300 + y / 200) * (c + 3) * 17) + ((y / 40) % 7 == 3 && x % 97 < 40 ? 90 : 0));
        }
    return p;
}

const std::vector<uint8_t>& File(int which) {
    static const std::vector<uint8_t> files[3] = {MakePsd(Planes(true), true), MakePsd(Planes(false), true),
                                                  MakePsd(Planes(true), false)};
    return files[which];
}
const char* const kNames[3] = {"photo, PackBits", "graphic, PackBits", "photo, raw"};

// Ours into its 24-bit store, stb_image asked for three channels: it decodes PSD to four
// and drops the fourth, a pass ours does not make (its design, not the benchmark's).
void PsdSideBySide(benchmark::State& state, int which, lxbench::TAllocation allocation) {
    const std::vector<uint8_t>& file = File(which);
    lxbench::TOutput<TPSDGraphic> ours(allocation);
    try {
        lxbench::RunSideBySide(
            state, allocation,
            [&] {
                TReadOnlyMemoryStream stream(file.data(), file.size());
                TPSDGraphic& image = ours.Next();
                image.LoadFromStream(stream);
                benchmark::DoNotOptimize(image.GetScanLine(kH - 1));
            },
            [&] { lxbench::StbDecodeRgb(file.data(), file.size()); });
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.SetLabel(kNames[which]);
}

// Names: BM_PsdDecode/<file>/<reuse or fresh>, file 0 photo PackBits, 1 graphic PackBits, 2 photo raw.
const bool kRegistered = [] {
    for (int which = 0; which < 3; ++which)
        lxbench::RegisterSideBySide("BM_PsdDecode/" + std::to_string(which),
                                    [which](benchmark::State& st, lxbench::TAllocation a) { PsdSideBySide(st, which, a); });
    return true;
}();
}  // namespace
