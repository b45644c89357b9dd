// The extended readers' decompressors against libtiff's own codecs, strip by strip on
// the same 12-megapixel images: LZW, PackBits and deflate on RGB strips (a photo-like
// and a flat image), Group 3 (one- and two-dimensional) and Group 4 on a 1-bit text page.
// Each iteration decodes every strip with both, in turn, so that both see the same
// machine load; the counters give ours, libtiff's (processor time of the thread, per
// decoding of all strips) and the ratio (ours / libtiff's, below 1 is faster). libtiff inflates with libdeflate;
// for deflate a third counter gives zlib's own uncompress() on the same strips, the
// speed our zlib-based decoder can reach.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <ctime>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/faxdecoders.h"
#include "formats/lz77decoder.h"
#include "formats/lzwdecoders.h"
#include "formats/rledecoders.h"

using namespace lx;

namespace {

// Every sample is 4000 × 3000; the 1-bit page has (4000 + 7) / 8 = 500 bytes per row.
constexpr uint32_t kW = 4000, kH = 3000;
using Bytes = std::vector<uint8_t>;

// The values index the names in Label, the compression codes in Sample and the samples table, so
// their order must match all three.
enum TCoding { cdLZW, cdPackBits, cdDeflate, cdG3, cdG3_2D, cdG4 };

Bytes MakeRGB(bool photo) {
    Bytes px(size_t(kW) * kH * 3);
    std::mt19937 rng(7);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            uint8_t* p = &px[(size_t(y) * kW + x) * 3];
            if (photo) {
                // Photo: smooth waves plus noise of -3 to 3 in each channel.
                const double v = std::sin(x * 0.004) * std::cos(y * 0.003) + std::sin((x + y) * 0.0011);
                const int n = int(rng() % 7) - 3;
                p[0] = uint8_t(std::clamp(int(128 + 60 * v) + n, 0, 255));
                p[1] = uint8_t(std::clamp(int(100 + 50 * std::sin(y * 0.002 + v)) + n, 0, 255));
                p[2] = uint8_t(std::clamp(int(90 + 70 * std::cos(x * 0.0017)) + n, 0, 255));
            } else {
                // Flat: 400 × 300 cells in five colours with 2-pixel borders; x = 850, y = 700
                // gives 2 + 2 * 3 = 8, cell 3, so p[0] is 230.
                const int cell = int((x / 400) + (y / 300) * 3) % 5;
                const bool border = x % 400 < 2 || y % 300 < 2;
                p[0] = border ? 40 : uint8_t(200 + cell * 10);
                p[1] = border ? 40 : uint8_t(210 - cell * 7);
                p[2] = border ? 50 : uint8_t(230 - cell * 3);
            }
        }
    return px;
}

// A page of text: lines of words made of glyph-sized strokes, margins, a few rules.
Bytes MakePage() {
    const size_t rowBytes = (kW + 7) / 8;
    Bytes page(rowBytes * kH, 0);
    std::mt19937 rng(3);
    // Bits are most significant first: x = 9 sets mask 0x40 in byte 1 of the row.
    auto set = [&](uint32_t x, uint32_t y) { page[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8)); };
    // Text lines start every 60 rows from row 200 while line + 40 < 2800; glyphs are 20 × 36 on a
    // 24-pixel pitch, words 3 to 10 glyphs, with 30 more pixels between words.
    for (uint32_t line = 200; line + 40 < kH - 200; line += 60) {
        uint32_t x = 250;
        while (x < kW - 300) {
            const uint32_t word = 3 + rng() % 8;
            for (uint32_t g = 0; g < word && x < kW - 300; ++g, x += 24) {
                // Bits 0 to 3 of shape switch on the stem, the bar, the ring-shaped bowl and the
                // top stroke.
                const uint32_t shape = rng();
                for (uint32_t dy = 0; dy < 36; ++dy)
                    for (uint32_t dx = 0; dx < 20; ++dx) {
                        const bool stem = (shape & 1) && dx < 4;
                        const bool bar = (shape & 2) && dy >= 16 && dy < 20;
                        // dx and dy are unsigned, so dx - 10 wraps when dx < 10, but its square
                        // modulo 2^32 is still the true square, e.g. dx = 7 gives 9.
                        const bool bowl = (shape & 4) && ((dx - 10) * (dx - 10) + (dy - 24) * (dy - 24) < 90) &&
                                          ((dx - 10) * (dx - 10) + (dy - 24) * (dy - 24) > 40);
                        const bool top = (shape & 8) && dy < 4;
                        if (stem || bar || bowl || top) set(x + dx, line + dy);
                    }
            }
            x += 30;
        }
    }
    // A horizontal rule four rows thick across rows 120 to 123.
    for (uint32_t x = 200; x < kW - 200; ++x)
        for (uint32_t y = 120; y < 124; ++y) set(x, y);
    return page;
}

// Raw holds each compressed strip, Sizes its decoded byte count, Total their sum; Ok is set once
// Total covers the whole image.
struct TSample {
    std::string Path;
    TIFF* Tif = nullptr;
    std::vector<Bytes> Raw;
    std::vector<size_t> Sizes;
    size_t Total = 0;
    bool Ok = false;
};

std::string Label(TCoding coding, bool photo) {
    static const char* names[] = {"lzw", "packbits", "deflate", "g3", "g3-2d", "g4"};
    return std::string(names[coding]) + (coding >= cdG3 ? "" : photo ? "-photo" : "-flat");
}

TSample& Sample(TCoding coding, bool photo) {
    static TSample samples[6][2];
    TSample& s = samples[coding][photo];
    // Path is set before the file is written, so a sample is built at most once per process, and a
    // failed one is returned again with Ok false instead of rebuilt.
    if (s.Tif || !s.Path.empty()) return s;
    TIFFSetWarningHandler(nullptr);
    const bool bilevel = coding >= cdG3;
    // The process id in the name keeps concurrent runs from writing the same file.
    s.Path = "/tmp/lxbench-decoders-" + std::to_string(getpid()) + "-" + Label(coding, photo) + ".tif";
    TIFF* out = TIFFOpen(s.Path.c_str(), "w");
    const Bytes px = bilevel ? MakePage() : MakeRGB(photo);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, bilevel ? 1 : 3);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
    const uint16_t compression[] = {COMPRESSION_LZW,       COMPRESSION_PACKBITS,  COMPRESSION_ADOBE_DEFLATE,
                                    COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4};
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression[coding]);
    // The one-dimensional and two-dimensional Group 3 samples differ only in this option.
    if (coding == cdG3_2D) TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out, 0));
    // 500 bytes per row for the page, 12,000 for RGB; rows are read from px at this stride.
    const tmsize_t line = TIFFScanlineSize(out);
    for (uint32_t y = 0; y < kH; ++y) TIFFWriteScanline(out, const_cast<uint8_t*>(&px[y * size_t(line)]), y, 0);
    TIFFClose(out);

    s.Tif = TIFFOpen(s.Path.c_str(), "r");  // memory-mapped
    if (!s.Tif) return s;
    const uint32_t strips = TIFFNumberOfStrips(s.Tif);
    for (uint32_t i = 0; i < strips; ++i) {
        Bytes raw(size_t(TIFFRawStripSize(s.Tif, i)));
        TIFFReadRawStrip(s.Tif, i, raw.data(), tmsize_t(raw.size()));
        s.Raw.push_back(std::move(raw));
        uint32_t rps = 0;
        // Rows per strip is fetched, with libtiff's default if the tag is absent.
        TIFFGetFieldDefaulted(s.Tif, TIFFTAG_ROWSPERSTRIP, &rps);
        // Only the last strip can be short: with 7 rows per strip, strip 428 starts at row 2996
        // and holds 4; the inner min keeps kH - i * rps from wrapping.
        const uint32_t rows = std::min(rps, kH - std::min(kH, i * rps));
        s.Sizes.push_back(size_t(TIFFVStripSize(s.Tif, rows)));
        s.Total += s.Sizes.back();
    }
    unlink(s.Path.c_str());  // the open mapping keeps the data
    // A mismatch means the strips do not add up to the image, and the benchmark then skips this
    // sample.
    s.Ok = s.Total == size_t(line) * kH;
    return s;
}

std::unique_ptr<TDecoder> MakeDecoder(TCoding coding) {
    switch (coding) {
        case cdLZW:
            return std::make_unique<TTIFFLZWDecoder>();
        case cdPackBits:
            return std::make_unique<TPackbitsRLEDecoder>();
        case cdDeflate:
            return std::make_unique<TLZ77Decoder>(Z_PARTIAL_FLUSH, true);
        case cdG3:
            return std::make_unique<TCCITTFax3Decoder>(0, false, false, kW);
        case cdG3_2D:
            return std::make_unique<TCCITTFax3Decoder>(GROUP3OPT_2DENCODING, false, false, kW);
        default:
            return std::make_unique<TCCITTFax4Decoder>(0, false, false, kW);
    }
}

// One decoder is reused for every strip; src and dst are locals, so each strip starts at its own
// offset of out, advanced by that strip's decoded size.
void DecodeOurs(TDecoder& decoder, const TSample& s, uint8_t* out) {
    for (size_t i = 0; i < s.Raw.size(); ++i) {
        const uint8_t* src = s.Raw[i].data();
        uint8_t* dst = out;
        decoder.Decode(src, dst, int32_t(s.Raw[i].size()), int32_t(s.Sizes[i]));
        out += s.Sizes[i];
    }
}

void DecodeLibtiff(const TSample& s, uint8_t* out) {
    for (size_t i = 0; i < s.Raw.size(); ++i) {
        // libtiff decodes strip i with its own codec from the open file.
        TIFFReadEncodedStrip(s.Tif, uint32_t(i), out, tmsize_t(s.Sizes[i]));
        out += s.Sizes[i];
    }
}

void DecodeZlib(const TSample& s, uint8_t* out) {
    for (size_t i = 0; i < s.Raw.size(); ++i) {
        // uncompress overwrites n with the produced length, so it is set to the strip's size each
        // time.
        uLongf n = uLongf(s.Sizes[i]);
        uncompress(out, &n, s.Raw[i].data(), uLong(s.Raw[i].size()));
        out += s.Sizes[i];
    }
}

// The thread's processor time: the machine may be busy with other work, which wall time
// would count against whichever decoder it happens to interrupt.
double Now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void BM_TiffStrips(benchmark::State& state, TCoding coding, bool photo) {
    TSample& s = Sample(coding, photo);
    if (!s.Ok) {
        state.SkipWithError("libtiff could not write or read the sample");
        return;
    }
    std::unique_ptr<TDecoder> decoder = MakeDecoder(coding);
    // DecodeInit runs once here and DecodeEnd once after the loop, so all iterations share one
    // decoder state.
    decoder->DecodeInit();
    Bytes ours(s.Total), theirs(s.Total);
    // An untimed first pass that both warms up and requires byte-for-byte equal output before
    // anything is timed.
    DecodeOurs(*decoder, s, ours.data());
    DecodeLibtiff(s, theirs.data());
    if (ours != theirs) {
        state.SkipWithError("the decodings differ");
        return;
    }
    double lxTime = 0, libtiffTime = 0, zlibTime = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        if (coding == cdDeflate) {
            const double t0 = Now();
            // zlib writes into libtiff's buffer, which libtiff overwrites later in the same
            // iteration.
            DecodeZlib(s, theirs.data());
            zlibTime += Now() - t0;
        }
        for (int k = 0; k < 2; ++k) {
            const double t0 = Now();
            // The order alternates each iteration: ours then libtiff, then libtiff then ours, so
            // neither always runs right after the other.
            if (oursFirst == (k == 0))
                DecodeOurs(*decoder, s, ours.data());
            else
                DecodeLibtiff(s, theirs.data());
            (oursFirst == (k == 0) ? lxTime : libtiffTime) += Now() - t0;
        }
        oursFirst = !oursFirst;
        benchmark::DoNotOptimize(ours.data());
        benchmark::DoNotOptimize(theirs.data());
    }
    decoder->DecodeEnd();
    const double n = double(state.iterations());
    state.counters["lx_ms"] = 1000 * lxTime / n;
    state.counters["libtiff_ms"] = 1000 * libtiffTime / n;
    // Below 1 means ours is faster: 12 ms against 15 ms gives 0.8.
    state.counters["ratio"] = lxTime / libtiffTime;
    state.counters["strips"] = double(s.Raw.size());
    if (coding == cdDeflate) state.counters["zlib_ms"] = 1000 * zlibTime / n;
    // Throughput counts decoded bytes, not compressed ones.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.Total));
}

}  // namespace

// MinTime(1.0) keeps each case running for at least one second of measurement.
BENCHMARK_CAPTURE(BM_TiffStrips, lzw_photo, cdLZW, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_TiffStrips, lzw_flat, cdLZW, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_TiffStrips, packbits_photo, cdPackBits, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_TiffStrips, packbits_flat, cdPackBits, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_TiffStrips, deflate_photo, cdDeflate, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_TiffStrips, deflate_flat, cdDeflate, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_TiffStrips, g3_page, cdG3, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_TiffStrips, g3_2d_page, cdG3_2D, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_TiffStrips, g4_page, cdG4, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
