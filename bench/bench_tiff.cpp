// Reading 12-megapixel RGB TIFF files from memory with the TIFF reader side by side with
// libtiff (TIFFReadEncodedStrip, then the samples turned into blue, green, red order in a
// buffer laid out like our bitmap): LZW and deflate with the horizontal predictor, and
// PackBits, each in strips of libtiff's default size, written by libtiff, through
// sidebyside.h (turns interleaved, both allocation policies); for deflate a further
// counter gives zlib's own inflate of the same strips.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/streams.h"
#include "formats/tiffgraphic.h"
#include "sidebyside.h"

using namespace lx;

namespace {

constexpr uint32_t kW = 4000, kH = 3000;
using Bytes = std::vector<uint8_t>;

Bytes MakePhoto() {
    Bytes px(size_t(kW) * kH * 3);
    std::mt19937 rng(7);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            uint8_t* p = &px[(size_t(y) * kW + x) * 3];
            const double v = std::sin(x * 0.004) * std::cos(y * 0.003) + std::sin((x + y) * 0.0011);
            const int n = int(rng() % 7) - 3;
            p[0] = uint8_t(std::clamp(int(128 + 60 * v) + n, 0, 255));
            p[1] = uint8_t(std::clamp(int(100 + 50 * std::sin(y * 0.002 + v)) + n, 0, 255));
            p[2] = uint8_t(std::clamp(int(90 + 70 * std::cos(x * 0.0017)) + n, 0, 255));
        }
    return px;
}

// libtiff's I/O over a growable block of memory, or (read-only) the file as it is.
struct TMemFile {
    Bytes* Data;
    toff_t Pos = 0;
};
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<TMemFile*>(h);
    const tmsize_t left = f->Pos < f->Data->size() ? tmsize_t(f->Data->size() - f->Pos) : 0;
    n = std::min(n, left);
    std::memcpy(buf, f->Data->data() + f->Pos, size_t(n));
    f->Pos += toff_t(n);
    return n;
}
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<TMemFile*>(h);
    if (f->Pos + size_t(n) > f->Data->size()) f->Data->resize(f->Pos + size_t(n));
    std::memcpy(f->Data->data() + f->Pos, buf, size_t(n));
    f->Pos += toff_t(n);
    return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<TMemFile*>(h);
    f->Pos = (whence == SEEK_CUR ? f->Pos : whence == SEEK_END ? f->Data->size() : 0) + off;
    return f->Pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<TMemFile*>(h)->Data->size(); }
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

TIFF* OpenMem(TMemFile& f, const char* mode) {
    return TIFFClientOpen("memory", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

Bytes Encode(const Bytes& px, uint16_t compression, uint16_t predictor) {
    Bytes out;
    TMemFile f{&out};
    TIFF* t = OpenMem(f, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
    const uint32_t rows = TIFFDefaultStripSize(t, 0);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    for (uint32_t y = 0, s = 0; y < kH; y += rows, ++s) {
        const uint32_t n = std::min(rows, kH - y);
        TIFFWriteEncodedStrip(t, s, const_cast<uint8_t*>(&px[size_t(y) * kW * 3]), tmsize_t(n) * kW * 3);
    }
    TIFFClose(t);
    return out;
}

const Bytes& Sample(int coding) {
    static Bytes files[3];
    if (files[coding].empty()) {
        static const Bytes px = MakePhoto();
        const uint16_t compression[] = {COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS};
        const uint16_t predictor[] = {2, 2, 1};
        files[coding] = Encode(px, compression[coding], predictor[coding]);
    }
    return files[coding];
}

// libtiff: every strip decoded, then each pixel's samples put in blue, green, red order.
void ReadWithLibtiff(const Bytes& file, uint8_t* bgr) {
    TMemFile f{const_cast<Bytes*>(&file)};
    TIFF* t = OpenMem(f, "r");
    const tmsize_t stripSize = TIFFStripSize(t);
    Bytes strip(static_cast<size_t>(stripSize));
    uint32_t rps = kH;
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps);
    for (uint32_t s = 0, y = 0; y < kH; ++s, y += rps) {
        const tmsize_t n = TIFFReadEncodedStrip(t, s, strip.data(), stripSize);
        const uint8_t* in = strip.data();
        uint8_t* out = bgr + size_t(y) * kW * 3;
        for (tmsize_t i = 0; i + 2 < n; i += 3) {
            out[i] = in[i + 2];
            out[i + 1] = in[i + 1];
            out[i + 2] = in[i];
        }
    }
    TIFFClose(t);
}

// The stored strips of a file, as libtiff reads them raw.
std::vector<Bytes> RawStrips(const Bytes& file) {
    Bytes copy = file;
    TMemFile f{&copy};
    TIFF* t = OpenMem(f, "r");
    std::vector<Bytes> strips(TIFFNumberOfStrips(t));
    for (uint32_t s = 0; s < strips.size(); ++s) {
        strips[s].resize(size_t(TIFFRawStripSize(t, s)));
        TIFFReadRawStrip(t, s, strips[s].data(), tmsize_t(strips[s].size()));
    }
    TIFFClose(t);
    return strips;
}

// Ours into its 24-bit store, libtiff into a buffer of the same layout, both from the
// file in memory.
void TiffSideBySide(benchmark::State& state, int coding, lxbench::TAllocation allocation) {
    const Bytes& file = Sample(coding);
    lxbench::TOutput<TTIFFGraphic> ours(allocation);
    lxbench::TOutput<lxbench::TBuffer> bgr(allocation);
    // The two give the same pixels.
    {
        TReadOnlyMemoryStream stream(file.data(), file.size());
        TTIFFGraphic image;
        image.LoadFromStream(stream);
        lxbench::TBuffer check;
        ReadWithLibtiff(file, check.resize(size_t(kW) * kH * 3));
        if (std::memcmp(image.GetScanLine(0), check.data(), check.size()) != 0) {
            state.SkipWithError("the readers disagree");
            return;
        }
    }
    lxbench::RunSideBySide(
        state, allocation,
        [&] {
            TReadOnlyMemoryStream stream(file.data(), file.size());
            TTIFFGraphic& image = ours.Next();
            image.LoadFromStream(stream);
            benchmark::DoNotOptimize(image.GetScanLine(0));
        },
        [&] {
            lxbench::TBuffer& out = bgr.Next();
            ReadWithLibtiff(file, out.resize(size_t(kW) * kH * 3));
            benchmark::DoNotOptimize(out.data());
        });
    // For deflate: zlib's own inflate of the same strips, the speed our zlib-based decoder
    // can reach (libtiff inflates with libdeflate); the best of three.
    if (coding == 1) {
        const std::vector<Bytes> strips = RawStrips(file);
        Bytes out(size_t(kW) * kH * 3);
        double best = 0;
        for (int run = 0; run < 3; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            size_t at = 0;
            for (const Bytes& strip : strips) {
                uLongf n = uLongf(out.size() - at);
                uncompress(&out[at], &n, strip.data(), uLong(strip.size()));
                at += n;
            }
            benchmark::DoNotOptimize(out.data());
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (run == 0 || ms < best) best = ms;
        }
        state.counters["zlib_inflate_ms"] = best;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}

// Names: BM_TiffRead/<0 LZW with predictor 2, 1 deflate with predictor 2, 2 PackBits>/<policy>.
const bool kRegistered = [] {
    for (int coding = 0; coding < 3; ++coding)
        lxbench::RegisterSideBySide("BM_TiffRead/" + std::to_string(coding),
                                    [coding](benchmark::State& st, lxbench::TAllocation a) { TiffSideBySide(st, coding, a); });
    return true;
}();

}  // namespace

