// JPEG decoding of a 12-megapixel photo-like picture (quality 90: baseline
// 4:2:0, baseline 4:4:4 and progressive 4:2:0) from memory: ours against
// libjpeg-turbo (TurboJPEG, one thread, accurate integer DCT) and stb_image.
// Every contender writes 24-bit interleaved BGR pixels. JpegDecode_vs_turbo
// runs ours and TurboJPEG side by side, the order alternating, and prints both
// times, the ratio and the peak memory: /reuse with each side keeping its
// decoder and output between runs, /fresh with each side starting every run
// from new memory. Ours replicates subsampled chroma while TurboJPEG filters it
// by default: JpegDecode_vs_turbo_fastupsample gives TurboJPEG the replicating
// upsampler, the same work as ours. JpegDecode_vs_wuffs does the same against
// wuffs (which allocates its output per call).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdio>

#include <jpeglib.h>

#include "base/streams.h"
#include "base/zeroedbuffer.h"
#include "codecs/jpeg/jpegdecoder.h"
#include "codecs/jpeg/jpegencoder.h"
#include "sidebyside.h"
#include "wuffspeer.h"

using namespace lx;

namespace {
constexpr int kW = 4000, kH = 3000;

// A smooth fractal landscape with fine grain, roughly like a photograph.
std::vector<uint8_t> PhotoLike() {
    std::vector<uint8_t> rgb(static_cast<size_t>(kW) * kH * 3);
    uint32_t seed = 12345;
    auto rnd = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>(seed >> 24);
    };
    // Value noise on a few octaves.
    auto lattice = [](int x, int y, int o) {
        uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + static_cast<uint32_t>(o) * 2246822519u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return static_cast<double>((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
    };
    auto noise = [&](double x, double y, int o) {
        int xi = static_cast<int>(x), yi = static_cast<int>(y);
        double fx = x - xi, fy = y - yi;
        fx = fx * fx * (3 - 2 * fx);
        fy = fy * fy * (3 - 2 * fy);
        double a = lattice(xi, yi, o), b = lattice(xi + 1, yi, o), c = lattice(xi, yi + 1, o), d = lattice(xi + 1, yi + 1, o);
        return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
    };
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            double v = 0, amp = 1, freq = 1.0 / 400;
            for (int o = 0; o < 6; ++o, amp *= 0.5, freq *= 2.3) v += amp * noise(x * freq, y * freq, o);
            double u = noise(x / 700.0, y / 700.0, 9);
            int grain = (rnd() & 15) - 8;
            uint8_t* p = &rgb[(static_cast<size_t>(y) * kW + x) * 3];
            p[0] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, 140 * v * (0.6 + u) + grain)));
            p[1] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, 120 * v + 40 * u + grain)));
            p[2] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, 160 * v * (1.3 - u) + grain)));
        }
    return rgb;
}

const std::vector<uint8_t>& Rgb() {
    static const std::vector<uint8_t> rgb = PhotoLike();
    return rgb;
}

std::vector<uint8_t> Compress(bool progressive, int subsampling = TJSAMP_420) {
    const std::vector<uint8_t>& rgb = Rgb();
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(h, rgb.data(), kW, 0, kH, TJPF_RGB, &out, &size, subsampling, 90,
                TJFLAG_ACCURATEDCT | (progressive ? TJFLAG_PROGRESSIVE : 0));
    std::vector<uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(h);
    return jpeg;
}

const std::vector<uint8_t>& File(bool progressive) {
    static const std::vector<uint8_t> baseline = Compress(false), prog = Compress(true);
    return progressive ? prog : baseline;
}

void SetCounters(benchmark::State& state, size_t bytes) {
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kW) * kH, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_KB"] = static_cast<double>(bytes) / 1024;
}

void BM_JpegDecode_Lx(benchmark::State& state) {
    const auto& file = File(state.range(0) != 0);
    TJpegDecoder decoder;
    TLxBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    for (auto _ : state) {
        TReadOnlyMemoryStream stream(file.data(), file.size());
        decoder.ReadImageStream(stream, &bitmap);
        benchmark::DoNotOptimize(bitmap.GetScanLine(0));
    }
    SetCounters(state, file.size());
}

void BM_JpegDecode_Turbo(benchmark::State& state) {
    const auto& file = File(state.range(0) != 0);
    tjhandle h = tjInitDecompress();
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 3);
    for (auto _ : state) {
        tjDecompress2(h, file.data(), file.size(), out.data(), kW, 0, kH, TJPF_BGR, TJFLAG_ACCURATEDCT);
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(h);
    SetCounters(state, file.size());
}

// The pictures of the side-by-side benchmark.
enum TDecodeCase { kBaseline420, kBaseline444, kProgressive420, kDecodeCaseCount };
const char* const kDecodeCaseNames[kDecodeCaseCount] = {"baseline420", "baseline444", "progressive420"};

const std::vector<uint8_t>& CaseFile(int c) {
    static const std::vector<uint8_t> s444 = Compress(false, TJSAMP_444);
    return c == kBaseline444 ? s444 : File(c == kProgressive420);
}

void DecodeLx(TJpegDecoder& decoder, const std::vector<uint8_t>& file, TLxBitmap& bitmap) {
    TReadOnlyMemoryStream stream(file.data(), file.size());
    bitmap.SetPixelFormat(pf24bit);
    decoder.ReadImageStream(stream, &bitmap);
    benchmark::DoNotOptimize(bitmap.GetScanLine(0));
}

// TurboJPEG into a caller's buffer of 24-bit BGR rows, the layout of ours.
// Its fast upsampling replicates chroma as ours does; without it, it filters.
void DecodeTurbo(tjhandle h, const std::vector<uint8_t>& file, uint8_t* out, int flags) {
    if (tjDecompress2(h, file.data(), file.size(), out, kW, 0, kH, TJPF_BGR, TJFLAG_ACCURATEDCT | flags) != 0)
        throw std::runtime_error(tjGetErrorStr2(h));
    benchmark::DoNotOptimize(out);
}

// Memory policies: each side keeps its decoder and output between runs (ours
// its bitmap, TurboJPEG its handle and buffer), or each side starts every run
// from nothing (a new decoder and bitmap; a new handle and a new buffer). New
// output memory is taken alike for both: zeroed by calloc and prepared for
// writing (huge pages while there are free ones, the pages made present at
// once), as a new bitmap takes it (fresh pages cost a fault each on first
// touch, which is dear on a virtual machine).
enum TMemoryPolicy { kReuse, kFresh };

void SideBySideTurbo(benchmark::State& state, int c, int flags, TMemoryPolicy policy) {
    const std::vector<uint8_t>& file = CaseFile(c);
    const size_t outBytes = static_cast<size_t>(kW) * kH * 3;
    TJpegDecoder decoder;
    TLxBitmap bitmap;
    tjhandle h = tjInitDecompress();
    auto newOutput = [outBytes] {
        TZeroedBuffer b(outBytes);
        PrepareForWriting(b.data(), b.size());
        return b;
    };
    TZeroedBuffer out = newOutput();
    auto oursFresh = [&] {
        TJpegDecoder fresh;
        TLxBitmap image;
        DecodeLx(fresh, file, image);
    };
    auto peerFresh = [&] {
        tjhandle fresh = tjInitDecompress();
        TZeroedBuffer px = newOutput();
        try {
            DecodeTurbo(fresh, file, px.data(), flags);
        } catch (...) {
            tjDestroy(fresh);
            throw;
        }
        tjDestroy(fresh);
    };
    try {
        if (policy == kReuse)
            lxbench::RunSideBySide(state, [&] { DecodeLx(decoder, file, bitmap); }, [&] { DecodeTurbo(h, file, out.data(), flags); });
        else
            lxbench::RunSideBySide(state, oursFresh, peerFresh);
        lxbench::ReportPeakMemory(state, oursFresh, peerFresh);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    tjDestroy(h);
    SetCounters(state, file.size());
}
// wuffs allocates its output per call, so ours starts from a fresh bitmap too.
void SideBySideWuffs(benchmark::State& state, int c) {
    const std::vector<uint8_t>& file = CaseFile(c);
    TJpegDecoder decoder;
    auto ours = [&] {
        TLxBitmap image;
        DecodeLx(decoder, file, image);
    };
    auto peer = [&] {
        if (!wuffspeer::DecodeJpeg(file.data(), file.size())) throw std::runtime_error("wuffs refused the file");
    };
    try {
        lxbench::RunSideBySide(state, ours, peer);
        lxbench::ReportPeakMemory(
            state,
            [&] {
                TJpegDecoder fresh;
                TLxBitmap image;
                DecodeLx(fresh, file, image);
            },
            peer);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    SetCounters(state, file.size());
}

const bool kRegistered = [] {
    for (int c = 0; c < kDecodeCaseCount; ++c) {
        // TurboJPEG's fast upsampling only changes subsampled pictures.
        for (int fast = 0; fast < (c == kBaseline444 ? 1 : 2); ++fast)
            for (TMemoryPolicy policy : {kReuse, kFresh}) {
                const std::string name = std::string("JpegDecode_vs_turbo") + (fast ? "_fastupsample/" : "/") + kDecodeCaseNames[c] +
                                         (policy == kReuse ? "/reuse" : "/fresh");
                const int flags = fast ? TJFLAG_FASTUPSAMPLE : 0;
                benchmark::RegisterBenchmark(name.c_str(), [c, flags, policy](benchmark::State& st) { SideBySideTurbo(st, c, flags, policy); })
                    ->UseManualTime()
                    ->Iterations(lxbench::kSideBySideRuns)
                    ->Unit(benchmark::kMillisecond);
            }
        if (!wuffspeer::Available()) continue;
        std::string name = std::string("JpegDecode_vs_wuffs/") + kDecodeCaseNames[c];
        benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& st) { SideBySideWuffs(st, c); })
            ->UseManualTime()
            ->Iterations(lxbench::kSideBySideRuns)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

void BM_JpegDecode_Stb(benchmark::State& state) {
    const auto& file = File(state.range(0) != 0);
    for (auto _ : state) {
        int w, h, n;
        unsigned char* px = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 3);
        benchmark::DoNotOptimize(px);
        stbi_image_free(px);
    }
    SetCounters(state, file.size());
}

// Encoding: our default level (the Annex K tables, libjpeg's quality 50),
// Huffman tables optimised per scan, against libjpeg through its own API at the
// same settings (floating-point DCT, optimised tables; 4:4:4 or 4:2:0,
// sequential or progressive with our four scans) and stb_image_write (quality 50, which
// it writes 4:2:0 with fixed tables). Each side encodes into fresh memory.
const TLxBitmap& EncodeBitmap() {
    static const TLxBitmap* bitmap = [] {
        auto* b = new TLxBitmap;
        b->SetPixelFormat(pf24bit);
        b->SetSize(kW, kH);
        const auto& rgb = Rgb();
        for (int y = 0; y < kH; ++y) {
            uint8_t* d = b->GetScanLine(y);
            const uint8_t* s = &rgb[static_cast<size_t>(y) * kW * 3];
            for (int x = 0; x < kW; ++x) {
                d[3 * x] = s[3 * x + 2];
                d[3 * x + 1] = s[3 * x + 1];
                d[3 * x + 2] = s[3 * x];
            }
        }
        return b;
    }();
    return *bitmap;
}

int64_t EncodeLx(TJpegEncoder& encoder) {
    TMemoryStream out;
    encoder.WriteImageStream(out, const_cast<TLxBitmap*>(&EncodeBitmap()));
    return out.GetSize();
}

int64_t EncodeLibjpeg(bool subsampled, bool progressive) {
    const auto& rgb = Rgb();
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = kW;
    cinfo.image_height = kH;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 50, TRUE);
    // libjpeg's defaults are 4:2:0 (luminance 2 x 2).
    if (!subsampled)
        for (int c = 0; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    cinfo.optimize_coding = TRUE;
    cinfo.dct_method = JDCT_FLOAT;
    // Progressive: our encoder's default script of four scans (the DC of all
    // components, then the whole AC band of Y, Cb and Cr, without successive
    // approximation), not libjpeg's ten-scan simple progression.
    static const jpeg_scan_info ourScans[4] = {
        {3, {0, 1, 2, 0}, 0, 0, 0, 0}, {1, {0, 0, 0, 0}, 1, 63, 0, 0}, {1, {1, 0, 0, 0}, 1, 63, 0, 0}, {1, {2, 0, 0, 0}, 1, 63, 0, 0}};
    if (progressive) {
        cinfo.scan_info = ourScans;
        cinfo.num_scans = 4;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(cinfo.next_scanline) * kW * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    free(mem);
    return static_cast<int64_t>(memSize);
}

int64_t EncodeStb() {
    std::vector<uint8_t> file;
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int n) {
            auto* f = static_cast<std::vector<uint8_t>*>(ctx);
            f->insert(f->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
        },
        &file, kW, kH, 3, Rgb().data(), 50);
    return static_cast<int64_t>(file.size());
}

void SetEncodeCounters(benchmark::State& state, int64_t ours, int64_t peer) {
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kW) * kH, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ours_KB"] = static_cast<double>(ours) / 1024;
    state.counters["peer_KB"] = static_cast<double>(peer) / 1024;
}

// Arguments: 4:2:0 (0 = 4:4:4), progressive.
void BM_JpegEncode_vs_libjpeg(benchmark::State& state) {
    const bool subsampled = state.range(0) != 0, progressive = state.range(1) != 0;
    EncodeBitmap();
    TJpegEncoder encoder;
    if (subsampled) encoder.SetSamplingFrequency(YCOMPONENT, 2, 2);
    encoder.SetProgressive(progressive);
    int64_t ours = 0, peer = 0;
    lxbench::RunSideBySide(state, [&] { ours = EncodeLx(encoder); }, [&] { peer = EncodeLibjpeg(subsampled, progressive); });
    SetEncodeCounters(state, ours, peer);
}

// 4:2:0 sequential; stb_image_write's tables are fixed, ours optimised.
void BM_JpegEncode_vs_stb(benchmark::State& state) {
    EncodeBitmap();
    TJpegEncoder encoder;
    encoder.SetSamplingFrequency(YCOMPONENT, 2, 2);
    int64_t ours = 0, peer = 0;
    lxbench::RunSideBySide(state, [&] { ours = EncodeLx(encoder); }, [&] { peer = EncodeStb(); });
    SetEncodeCounters(state, ours, peer);
}

}  // namespace

BENCHMARK(BM_JpegEncode_vs_libjpeg)
    ->ArgNames({"420", "progressive"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Iterations(lxbench::kSideBySideRuns)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncode_vs_stb)->UseManualTime()->Iterations(lxbench::kSideBySideRuns)->Unit(benchmark::kMillisecond);

// Argument: 0 = baseline, 1 = progressive.
BENCHMARK(BM_JpegDecode_Lx)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JpegDecode_Turbo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JpegDecode_Stb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
