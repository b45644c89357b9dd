// What every caller of the pixel store pays for the store's memory: the processor time of one
// call (the time shown; the page faults' own cost is the kernel's time, so the process's time
// counts it, and a busy machine's turns do not) and, beside it, the minor page faults it takes
// (counter "faults", a mean over the iterations). Where a fault is dear (a virtual machine) a store made present page by page
// costs several times one made present in a few calls, and the faults, which repeat almost
// exactly from run to run, show which of the two a caller got.
//   sizing        SetSize of a 12 MP 24-bit bitmap, every row then written
//   conversion    SetPixelFormat(pf32bit) of it
//   copy          Assign of it to a new bitmap; the display copy of the test program
//   resampling    Stretch from 2000 x 1500 to 4000 x 3000
//   decode        a 12 MP JPEG, PNG and LXB into a new object, the JPEG into the same one
//   reload        a 4000 x 3000 RGB PNG and a 6000 x 6000 run-length BMP painted whole,
//                 loaded again and again into the same image object (the third load on)
//   save          TLxPicture::SaveToFile of a 12 MP picture as BMP (the copy it saves)
// The pictures are made once, in memory and in a temporary folder.
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/streams.h"
#include "core/lxbitmap.h"
#include "core/resample.h"
#include "picture/bmpimage.h"
#include "picture/jpegimage.h"
#include "picture/lxpicture.h"
#include "picture/pngimage.h"
#ifdef LX_BENCH_APP
#include "app/lazbridge.h"
#endif

using namespace lx;

namespace {

constexpr int kW = 4000, kH = 3000;
constexpr int kRleSide = 6000;

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Processor time of the process so far (user and system), in seconds.
double ProcessorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs setup (not timed), then work (timed, its faults counted) in every iteration.
void Measure(benchmark::State& state, const std::function<void()>& setup, const std::function<void()>& work) {
    long faults = 0;
    for (auto _ : state) {
        setup();
        const long before = MinorFaults();
        const double start = ProcessorSeconds();
        work();
        const double end = ProcessorSeconds();
        faults += MinorFaults() - before;
        state.SetIterationTime(end - start);
    }
    state.counters["faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
}

// A photo-like colour of a pixel: smooth shapes and a little noise.
TColor PhotoColour(int x, int y) {
    const double v = std::sin(x * 0.004) * std::cos(y * 0.003) + std::sin((x + y) * 0.0011);
    const int n = static_cast<int>((static_cast<unsigned>(x) * 1103515245u + static_cast<unsigned>(y) * 12345u) >> 9 & 7) - 3;
    auto c = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    return MakeColor(c(static_cast<int>(128 + 60 * v) + n), c(static_cast<int>(100 + 50 * std::sin(y * 0.002 + v)) + n),
                     c(static_cast<int>(90 + 70 * std::cos(x * 0.0017)) + n));
}

// A 24-bit photo-like bitmap of width x height, every row written.
void FillPhoto(TLxBitmap& b, int width, int height) {
    b.SetPixelFormat(pf24bit);
    b.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        Pixel24* row = reinterpret_cast<Pixel24*>(b.GetScanLine(y));
        for (int x = 0; x < width; ++x) {
            const TColor c = PhotoColour(x, y);
            row[x] = Pixel24{GetBValue(c), GetGValue(c), GetRValue(c)};
        }
    }
}

const TLxBitmap& Photo() {
    static const std::unique_ptr<TLxBitmap> photo = [] {
        auto b = std::make_unique<TLxBitmap>();
        FillPhoto(*b, kW, kH);
        return b;
    }();
    return *photo;
}

void WritePng(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void FlushPng(png_structp) {}

// The photo as an RGB PNG written by libpng at zlib level 6 with its adaptive filters.
std::vector<uint8_t> EncodePng(const TLxBitmap& b) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, WritePng, FlushPng);
    png_set_IHDR(png, info, static_cast<png_uint_32>(b.GetWidth()), static_cast<png_uint_32>(b.GetHeight()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    png_set_bgr(png);
    png_write_info(png, info);
    for (int y = 0; y < b.GetHeight(); ++y) png_write_row(png, b.GetScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The pictures as files of a temporary folder, made at first use and removed at exit.
struct TFiles {
    std::string Folder, Jpeg, Png, Rle, Save;
    std::vector<uint8_t> Lxb;
    TFiles() {
        char name[] = "/tmp/lxbench-store-XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("no temporary folder");
        Folder = name;
        Jpeg = Folder + "/photo.jpg";
        Png = Folder + "/photo.png";
        Rle = Folder + "/painted.bmp";
        Save = Folder + "/saved.bmp";
        TJPEGImage jpeg;
        jpeg.Assign(&Photo());
        jpeg.Quality = 80;
        jpeg.SaveToFile(Jpeg);
        const std::vector<uint8_t> png = EncodePng(Photo());
        if (std::FILE* f = std::fopen(Png.c_str(), "wb")) {
            std::fwrite(png.data(), 1, png.size(), f);
            std::fclose(f);
        }
        // 8 bits, every pixel painted in runs of 50: the run-length file writes every row.
        TBMPImage rle;
        rle.SetPixelFormat(pf8bit);
        rle.SetSize(kRleSide, kRleSide);
        TColorTableArray palette{};
        for (int i = 0; i < 256; ++i) palette[i] = i * 0x010203;
        rle.SetPalette(palette.data(), 256, false, 256);
        for (int y = 0; y < kRleSide; ++y) {
            uint8_t* row = rle.GetScanLine(y);
            for (int x = 0; x < kRleSide; ++x) row[x] = static_cast<uint8_t>(x / 50 + y / 40);
        }
        rle.UseRLE = true;
        rle.SaveToFile(Rle);
        TLxBitmap lxb;
        lxb.Assign(&Photo());
        TMemoryStream stream;
        lxb.SaveToStream(stream);
        Lxb = stream.Bytes();
    }
    ~TFiles() {
        for (const std::string* f : {&Jpeg, &Png, &Rle, &Save}) std::remove(f->c_str());
        rmdir(Folder.c_str());
    }
};

const TFiles& Files() {
    static const TFiles files;
    return files;
}

void BM_StoreSetSize(benchmark::State& state) {
    std::unique_ptr<TLxBitmap> b;
    Measure(
        state, [&] { b = std::make_unique<TLxBitmap>(); },
        [&] {
            b->SetPixelFormat(pf24bit);
            b->SetSize(kW, kH);
            for (int y = 0; y < kH; ++y) std::memset(b->GetScanLine(y), y & 0xFF, static_cast<size_t>(b->BitmapData->LineLength));
            benchmark::ClobberMemory();
        });
}

void BM_StoreSetPixelFormat(benchmark::State& state) {
    std::unique_ptr<TLxBitmap> b;
    Measure(
        state,
        [&] {
            b = std::make_unique<TLxBitmap>();
            b->Assign(&Photo());
        },
        [&] { b->SetPixelFormat(pf32bit); });
}

void BM_StoreAssign(benchmark::State& state) {
    const TLxBitmap& photo = Photo();
    std::unique_ptr<TLxBitmap> b;
    Measure(
        state, [&] { b.reset(); },
        [&] {
            b = std::make_unique<TLxBitmap>();
            b->Assign(&photo);
        });
}

void BM_StoreStretch(benchmark::State& state) {
    std::unique_ptr<TLxBitmap> b;
    Measure(
        state,
        [&] {
            b = std::make_unique<TLxBitmap>();
            FillPhoto(*b, kW / 2, kH / 2);
        },
        [&] { Stretch(kW, kH, sfBox, 0, b.get()); });
}

void BM_StoreDecodeJpeg(benchmark::State& state) {
    const bool reuse = state.range(0) != 0;
    const std::string& file = Files().Jpeg;
    std::unique_ptr<TJPEGImage> image;
    Measure(
        state, [&] { if (!reuse || !image) image = std::make_unique<TJPEGImage>(); },
        [&] { image->LoadFromFile(file); });
    state.SetLabel(reuse ? "into the same object" : "into a new object");
}

void BM_StoreDecodePng(benchmark::State& state) {
    const bool reuse = state.range(0) != 0;
    const std::string& file = Files().Png;
    std::unique_ptr<TPNGImage> image;
    Measure(
        state,
        [&] {
            if (!reuse || !image) {
                image = std::make_unique<TPNGImage>();
                // Reloads are measured from the third load on.
                if (reuse)
                    for (int i = 0; i < 2; ++i) image->LoadFromFile(file);
            }
        },
        [&] { image->LoadFromFile(file); });
    state.SetLabel(reuse ? "into the same object, third load on" : "into a new object");
}

void BM_StoreReloadRle8(benchmark::State& state) {
    const std::string& file = Files().Rle;
    TBMPImage image;
    for (int i = 0; i < 2; ++i) image.LoadFromFile(file);
    Measure(
        state, [] {}, [&] { image.LoadFromFile(file); });
    state.SetLabel("6000 x 6000 painted whole, into the same object, third load on");
}

void BM_StoreDecodeLxb(benchmark::State& state) {
    const std::vector<uint8_t>& lxb = Files().Lxb;
    std::unique_ptr<TLxBitmap> b;
    Measure(
        state, [&] { b = std::make_unique<TLxBitmap>(); },
        [&] {
            TReadOnlyMemoryStream stream(lxb.data(), lxb.size());
            b->LoadFromStream(stream);
        });
}

void BM_StoreSave(benchmark::State& state) {
    const std::string& file = Files().Save;
    TLxPicture picture;
    picture.Bitmap = std::make_unique<TLxBitmap>();
    picture.Bitmap->Assign(&Photo());
    Measure(
        state, [] {}, [&] { picture.SaveToFile(file); });
    state.SetLabel("12 MP, 24 bits, as BMP");
}

#ifdef LX_BENCH_APP
void BM_StoreDisplayCopy(benchmark::State& state) {
    const TLxBitmap& photo = Photo();
    std::unique_ptr<widgets::TBitmap> shown;
    Measure(
        state, [&] { shown = std::make_unique<widgets::TBitmap>(); },
        [&] { CopyBitmapToLcl(const_cast<TLxBitmap*>(&photo), *shown, true); });
    state.SetLabel("12 MP, 24 bits, to a 32-bit screen");
}
#endif

}  // namespace

#define LX_STORE_BENCHMARK(fn) BENCHMARK(fn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)
LX_STORE_BENCHMARK(BM_StoreSetSize);
LX_STORE_BENCHMARK(BM_StoreSetPixelFormat);
LX_STORE_BENCHMARK(BM_StoreAssign);
LX_STORE_BENCHMARK(BM_StoreStretch);
LX_STORE_BENCHMARK(BM_StoreDecodeJpeg)->Arg(0)->Arg(1);
LX_STORE_BENCHMARK(BM_StoreDecodePng)->Arg(0)->Arg(1);
LX_STORE_BENCHMARK(BM_StoreReloadRle8);
LX_STORE_BENCHMARK(BM_StoreDecodeLxb);
LX_STORE_BENCHMARK(BM_StoreSave);
#ifdef LX_BENCH_APP
LX_STORE_BENCHMARK(BM_StoreDisplayCopy);
#endif
