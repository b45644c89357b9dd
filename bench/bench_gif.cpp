// GIF decoding and encoding side by side with giflib (indices, frame by frame) and stb_image
// (RGBA, composited): a 12-megapixel 256-colour image and a 100-frame animation,
// both held in memory (ours through a file on a memory-backed file system, since
// the decoder reads named files).
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stb_image.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/streams.h"
#include "codecs/gif/gifdecoder.h"
#include "codecs/gif/gifwrite.h"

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

struct MemReader {
    const uint8_t* p;
    size_t left;
};
int ReadMem(GifFileType* gif, GifByteType* buf, int n) {
    auto* r = static_cast<MemReader*>(gif->UserData);
    size_t k = std::min(static_cast<size_t>(n), r->left);
    std::memcpy(buf, r->p, k);
    r->p += k;
    r->left -= k;
    return static_cast<int>(k);
}

void Finish(benchmark::State& state, const Input& in) {
    state.SetItemsProcessed(state.iterations() * in.pixels);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.data.size()));
}

void BM_GifDecode_Lx(benchmark::State& state) {
    const Input& in = GetInput(static_cast<int>(state.range(0)));
    TLxBitmap bmp;
    for (auto _ : state) {
        TGifDecoder dec;
        dec.SetMultiImage(true);
        dec.ReadImageFile(in.path, &bmp);
        while (dec.ImageAvailable) dec.ReadNextImage(&bmp);
        benchmark::DoNotOptimize(bmp.BitmapData->Bits);
    }
    Finish(state, in);
}

// giflib record by record, DGifGetLine into one frame buffer per frame.
void BM_GifDecode_Giflib(benchmark::State& state) {
    const Input& in = GetInput(static_cast<int>(state.range(0)));
    std::vector<GifByteType> frame;
    for (auto _ : state) {
        MemReader r{in.data.data(), in.data.size()};
        int err = 0;
        GifFileType* gif = DGifOpen(&r, ReadMem, &err);
        GifRecordType type;
        do {
            if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
            if (type == IMAGE_DESC_RECORD_TYPE) {
                DGifGetImageDesc(gif);
                int w = gif->Image.Width, h = gif->Image.Height;
                frame.resize(static_cast<size_t>(w) * h);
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
    Finish(state, in);
}

// stb_image decodes to RGBA and composites the frames: more work per pixel.
void BM_GifDecode_Stb(benchmark::State& state) {
    const Input& in = GetInput(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int w, h, n, frames = 1;
        int* delays = nullptr;
        stbi_uc* px;
        if (state.range(0) == 0) {
            px = stbi_load_from_memory(in.data.data(), static_cast<int>(in.data.size()), &w, &h, &n, 4);
        } else {
            px = stbi_load_gif_from_memory(in.data.data(), static_cast<int>(in.data.size()), &delays, &w, &h, &frames, &n, 4);
        }
        benchmark::DoNotOptimize(px);
        stbi_image_free(px);
        stbi_image_free(delays);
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

void BM_GifEncode_Lx(benchmark::State& state) {
    auto& bmp = const_cast<TLxBitmap&>(EncodeSource());
    int64_t bytes = 0;
    for (auto _ : state) {
        TMemoryStream out;
        TGif gif;
        gif.AddImage(&bmp);
        gif.SaveToStream(out);
        bytes = out.GetSize();
        benchmark::DoNotOptimize(out.Memory());
    }
    state.SetItemsProcessed(state.iterations() * kEncW * kEncH);
    state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_GifEncode_Giflib(benchmark::State& state) {
    const TLxBitmap& bmp = EncodeSource();
    int64_t bytes = 0;
    for (auto _ : state) {
        MemWriter mw;
        int err = 0;
        GifFileType* gif = EGifOpen(&mw, WriteMem, &err);
        GifColorType colors[256];
        for (int i = 0; i < 256; ++i) colors[i] = GifColorType{GetRValue(bmp.Palette[i]), GetGValue(bmp.Palette[i]), GetBValue(bmp.Palette[i])};
        ColorMapObject* map = GifMakeMapObject(256, colors);
        EGifPutScreenDesc(gif, kEncW, kEncH, 8, 0, map);
        EGifPutImageDesc(gif, 0, 0, kEncW, kEncH, false, nullptr);
        for (int y = 0; y < kEncH; ++y) EGifPutLine(gif, bmp.GetScanLine(y), kEncW);
        EGifCloseFile(gif, &err);
        GifFreeMapObject(map);
        bytes = static_cast<int64_t>(mw.data.size());
        benchmark::DoNotOptimize(mw.data.data());
    }
    state.SetItemsProcessed(state.iterations() * kEncW * kEncH);
    state.counters["file_bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_GifEncode_Lx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifEncode_Giflib)->Unit(benchmark::kMillisecond);

// Argument 0: 4000 x 3000 single image; 1: 100 frames of 480 x 270.
BENCHMARK(BM_GifDecode_Lx)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifDecode_Giflib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifDecode_Stb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
