// GIF decoding side by side with giflib (indices, frame by frame), stb_image (RGBA,
// composited) and wuffs (indices on one canvas), each pair in one benchmark with
// times, ratio ours / peer and peak memory (sidebyside.h: turns interleaved, both
// allocation policies): a 12-megapixel 256-colour image and a 100-frame animation,
// every side reading the same file on a memory-backed file system, since our decoder
// reads named files. Encoding side by side with giflib.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stb_image.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/streams.h"
#include "codecs/gif/gifdecoder.h"
#include "codecs/gif/gifwrite.h"
#include "sidebyside.h"
#include "wuffspeer.h"

using namespace lx;

namespace {

struct MemWriter {
    std::vector<uint8_t> data;
};
int WriteMem(GifFileType* gif, const GifByteType* buf, int n) {
    auto* w = static_cast<MemWriter*>(gif->UserData);
    w->data.insert(w->data.end(), buf, buf + n);
    return n;
}

// Photo-like content: smooth waves with some dither, 256 colours.
uint8_t PhotoPixel(int x, int y, int frame) {
    double v = 127.5 + 60 * std::sin((x + frame * 3) * 0.013) * std::cos(y * 0.011) + 50 * std::sin((x + y) * 0.004 + frame * 0.1);
    int noise = static_cast<int>(((x * 1103515245u + y * 12345u + static_cast<unsigned>(frame) * 977u) >> 7) % 9) - 4;
    int i = static_cast<int>(v) + noise;
    return static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

// A GIF made with giflib's encoder.
std::vector<uint8_t> MakeGif(int w, int h, int frames) {
    MemWriter mw;
    int err = 0;
    GifFileType* gif = EGifOpen(&mw, WriteMem, &err);
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i) colors[i] = GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), static_cast<GifByteType>(i * 3)};
    ColorMapObject* map = GifMakeMapObject(256, colors);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 8, 0, map);
    std::vector<GifByteType> row(static_cast<size_t>(w));
    for (int f = 0; f < frames; ++f) {
        GraphicsControlBlock gcb{0, false, 4, NO_TRANSPARENT_COLOR};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) row[static_cast<size_t>(x)] = PhotoPixel(x, y, f);
            EGifPutLine(gif, row.data(), w);
        }
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return mw.data;
}

struct Input {
    std::vector<uint8_t> data;
    std::string path;
    int64_t pixels;
};

Input gInputs[2];

// The files written for our decoder go away with the program.
void RemoveInputFiles() {
    for (const Input& in : gInputs)
        if (!in.path.empty()) std::remove(in.path.c_str());
}

const Input& GetInput(int which) {
    Input& in = gInputs[which];
    if (in.data.empty()) {
        static const bool registered = std::atexit(RemoveInputFiles) == 0;
        (void)registered;
        int w = which == 0 ? 4000 : 480, h = which == 0 ? 3000 : 270, frames = which == 0 ? 1 : 100;
        in.data = MakeGif(w, h, frames);
        in.pixels = static_cast<int64_t>(w) * h * frames;
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        in.path = std::string(dir) + "/lxbench_gif_" + std::to_string(getpid()) + "_" + std::to_string(which) + ".gif";
        WriteFileBytes(in.path, in.data.data(), in.data.size());
    }
    return in;
}

void Finish(benchmark::State& state, const Input& in) {
    state.SetItemsProcessed(state.iterations() * in.pixels);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.data.size()));
}

// Ours: every frame, each into the bitmap.
void DecodeLx(const Input& in, TLxBitmap& bmp) {
    TGifDecoder dec;
    dec.SetMultiImage(true);
    dec.ReadImageFile(in.path, &bmp);
    while (dec.ImageAvailable) dec.ReadNextImage(&bmp);
    benchmark::DoNotOptimize(bmp.BitmapData->Bits);
}

// Our decoder reads GIF files only (it has no stream input), so every peer reads the
// same file, which lies in memory (/dev/shm where there is one), as ours does.
std::vector<uint8_t> ReadInputFile(const Input& in) {
    std::vector<uint8_t> bytes(in.data.size());
    FILE* f = std::fopen(in.path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + in.path);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (n != bytes.size()) throw std::runtime_error("cannot read " + in.path);
    return bytes;
}

// giflib record by record from the file, DGifGetLine into one frame buffer per frame.
void DecodeGiflib(const Input& in, lxbench::TBuffer& frame) {
    int err = 0;
    GifFileType* gif = DGifOpenFileName(in.path.c_str(), &err);
    if (!gif) throw std::runtime_error("giflib cannot open the file");
    GifRecordType type;
    do {
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            DGifGetImageDesc(gif);
            int w = gif->Image.Width, h = gif->Image.Height;
            frame.resize(static_cast<size_t>(w) * h);
            if (!frame.data()) break;
            for (int y = 0; y < h; ++y) DGifGetLine(gif, frame.data() + static_cast<size_t>(y) * w, w);
        } else if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* ext;
            DGifGetExtension(gif, &code, &ext);
            while (ext) DGifGetExtensionNext(gif, &ext);
        }
    } while (type != TERMINATE_RECORD_TYPE);
    DGifCloseFile(gif, &err);
    benchmark::DoNotOptimize(frame.data());
}

// stb_image decodes to RGBA and composites the frames: more work per pixel.
void DecodeStb(const Input& in, bool animation) {
    const std::vector<uint8_t> data = ReadInputFile(in);
    int w, h, n, frames = 1;
    int* delays = nullptr;
    stbi_uc* px;
    if (!animation) {
        px = stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &n, 4);
    } else {
        px = stbi_load_gif_from_memory(data.data(), static_cast<int>(data.size()), &delays, &w, &h, &frames, &n, 4);
    }
    if (!px) throw std::runtime_error("stb_image failed");
    benchmark::DoNotOptimize(px);
    stbi_image_free(px);
    stbi_image_free(delays);
}

// wuffs: every frame onto one canvas of indices.
void DecodeWuffs(const Input& in) {
    const std::vector<uint8_t> data = ReadInputFile(in);
    if (!wuffspeer::DecodeGif(data.data(), data.size())) throw std::runtime_error("wuffs failed");
}

enum TPeer { kGiflib, kStb, kWuffs, kPeerCount };
const char* const kPeerNames[kPeerCount] = {"giflib", "stb", "wuffs"};
const char* const kInputNames[2] = {"single", "animation"};

void DecodePeer(int peer, int which, const Input& in, lxbench::TBuffer& frame) {
    switch (peer) {
        case kGiflib: DecodeGiflib(in, frame); break;
        case kStb: DecodeStb(in, which == 1); break;
        default: DecodeWuffs(in); break;
    }
}

void DecodeSideBySide(benchmark::State& state, int which, int peer, lxbench::TAllocation allocation) {
    const Input& in = GetInput(which);
    lxbench::TOutput<TLxBitmap> bmp(allocation);
    lxbench::TOutput<lxbench::TBuffer> frame(allocation);
    try {
        lxbench::RunSideBySide(state, allocation, [&] { DecodeLx(in, bmp.Next()); }, [&] { DecodePeer(peer, which, in, frame.Next()); });
        lxbench::ReportPeakMemory(
            state,
            [&] {
                TLxBitmap fresh;
                DecodeLx(in, fresh);
            },
            [&] {
                lxbench::TBuffer fresh;
                DecodePeer(peer, which, in, fresh);
            });
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    Finish(state, in);
}

// Encoding a 12-megapixel 256-colour image: ours (whole file in memory) and
// giflib's encoder writing through a memory callback.
constexpr int kEncW = 4000, kEncH = 3000;

const TLxBitmap& EncodeSource() {
    static TLxBitmap bmp;
    if (bmp.GetEmpty()) {
        bmp.SetPixelFormat(pf8bit);
        bmp.SetSize(kEncW, kEncH);
        for (int y = 0; y < kEncH; ++y)
            for (int x = 0; x < kEncW; ++x) bmp.GetScanLine(y)[x] = PhotoPixel(x, y, 0);
        TColor pal[256];
        for (int i = 0; i < 256; ++i) pal[i] = MakeColor(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3));
        bmp.SetPalette(pal, 256, false, 256);
    }
    return bmp;
}

int64_t EncodeLx(TLxBitmap& bmp) {
    TMemoryStream out;
    TGif gif;
    gif.AddImage(&bmp);
    gif.SaveToStream(out);
    benchmark::DoNotOptimize(out.Memory());
    return out.GetSize();
}

int64_t EncodeGiflib(const TLxBitmap& bmp) {
    MemWriter mw;
    int err = 0;
    GifFileType* gif = EGifOpen(&mw, WriteMem, &err);
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i) colors[i] = GifColorType{GetRValue(bmp.Palette[i]), GetGValue(bmp.Palette[i]), GetBValue(bmp.Palette[i])};
    ColorMapObject* map = GifMakeMapObject(256, colors);
    EGifPutScreenDesc(gif, kEncW, kEncH, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, kEncW, kEncH, false, nullptr);
    for (int y = 0; y < kEncH; ++y) EGifPutLine(gif, const_cast<TLxBitmap&>(bmp).GetScanLine(y), kEncW);
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    benchmark::DoNotOptimize(mw.data.data());
    return static_cast<int64_t>(mw.data.size());
}

// Encoding side by side with giflib; file_KB and peer_file_KB are the two sizes.
void BM_GifEncode_vs_giflib(benchmark::State& state) {
    auto& bmp = const_cast<TLxBitmap&>(EncodeSource());
    int64_t ours = 0, theirs = 0;
    lxbench::RunSideBySide(state, [&] { ours = EncodeLx(bmp); }, [&] { theirs = EncodeGiflib(bmp); });
    lxbench::ReportPeakMemory(state, [&] { EncodeLx(bmp); }, [&] { EncodeGiflib(bmp); });
    state.SetItemsProcessed(state.iterations() * kEncW * kEncH);
    state.counters["file_KB"] = static_cast<double>(ours) / 1024;
    state.counters["peer_file_KB"] = static_cast<double>(theirs) / 1024;
}

// Names: GifDecode_vs_<peer>/<input>/<reuse or fresh>, input single (4000 x 3000) or animation
// (100 frames of 480 x 270).
const bool kRegistered = [] {
    for (int peer = 0; peer < kPeerCount; ++peer) {
        if (peer == kWuffs && !wuffspeer::Available()) continue;
        for (int which = 0; which < 2; ++which) {
            std::string name = std::string("GifDecode_vs_") + kPeerNames[peer] + "/" + kInputNames[which];
            lxbench::RegisterSideBySide(name, [which, peer](benchmark::State& st, lxbench::TAllocation a) { DecodeSideBySide(st, which, peer, a); });
        }
    }
    return true;
}();

}  // namespace

BENCHMARK(BM_GifEncode_vs_giflib)->UseManualTime()->Iterations(lxbench::kSideBySideRuns)->Unit(benchmark::kMillisecond);
