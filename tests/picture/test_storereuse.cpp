// Decoding one picture after another into the same bitmap: a picture of the geometry the
// bitmap already has reuses its pixel store, and a damaged file shows exactly what it shows
// in a new bitmap (zeros where nothing arrived), never the pixels of the picture before.
// This holds through the image classes too, which clear the bitmap before a load: the store
// is kept aside for the load. The first tests use files written by our own writers and cut
// short; the table at the end runs every reader over the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "base/format.h"
#include "base/streams.h"
#include "codecs/bmp/bmpdecoder.h"
#include "codecs/gif/gifdecoder.h"
#include "codecs/jpeg/jpegdecoder.h"
#include "codecs/png/pngdecoder.h"
#include "formats/autodeskgraphic.h"
#include "formats/cutgraphic.h"
#include "formats/epsgraphic.h"
#include "formats/gifgraphic.h"
#include "formats/pcdgraphic.h"
#include "formats/pcxgraphic.h"
#include "formats/pnggraphic.h"
#include "formats/ppmgraphic.h"
#include "formats/psdgraphic.h"
#include "formats/pspgraphic.h"
#include "formats/rlagraphic.h"
#include "formats/sgigraphic.h"
#include "formats/targagraphic.h"
#include "formats/tiffgraphic.h"
#include "picture/bmpimage.h"
#include "picture/gifimage.h"
#include "picture/jpegimage.h"
#include "picture/lxpicture.h"
#include "picture/pngimage.h"
#include "tests/common/decoderharness.h"
#include "tests/common/testutil.h"

namespace lx {
namespace {

constexpr int kW = 40, kH = 30;

struct TDecoded {
    int Format = -1, Width = 0, Height = 0;
    std::vector<uint8_t> Bytes;
    bool operator==(const TDecoded& o) const { return Format == o.Format && Width == o.Width && Height == o.Height && Bytes == o.Bytes; }
};

TDecoded Pixels(const TLxBitmap& b) {
    TDecoded d{b.GetPixelFormat(), b.GetWidth(), b.GetHeight(), {}};
    if (b.BitmapData && b.BitmapData->Bits) d.Bytes.assign(b.BitmapData->Bits, b.BitmapData->Bits + b.BitmapData->ImageBytes());
    return d;
}

// A noisy 24-bit picture with a different colour in every pixel, saved by the class.
void SavePicture(TLxBitmap& b, const std::string& path) {
    b.SetPixelFormat(pf24bit);
    b.SetSize(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) b.SetPixel(x, y, static_cast<TColor>((x * 6 + 7) | (y * 8 + 3) << 8 | ((x * y * 37) & 0xFF) << 16));
    b.SaveToFile(path);
}

// Decodes a file into the bitmap; a damaged one may raise, and what the bitmap holds
// then is what counts.
using TLoad = std::function<void(TLxBitmap&, const std::string&)>;
void Load(const TLoad& load, TLxBitmap& b, const std::string& path) {
    try {
        load(b, path);
    } catch (const std::exception&) {
    }
}

template <class D>
TLoad FromFile() {
    return [](TLxBitmap& b, const std::string& path) {
        D decoder;
        decoder.ReadImageFile(path, &b);
    };
}

// The JPEG decoder reads into 24-bit bitmaps only.
TLoad JpegDecoder() {
    return [](TLxBitmap& b, const std::string& path) {
        b.SetPixelFormat(pf24bit);
        TJpegDecoder decoder;
        decoder.ReadImageFile(path, &b);
    };
}

// The class's own load (the image classes clear the bitmap first).
TLoad ByClass() {
    return [](TLxBitmap& b, const std::string& path) { b.LoadFromFile(path); };
}

std::unique_ptr<TLxBitmap> ProgressiveJpeg() {
    auto j = std::make_unique<TJPEGImage>();
    j->Progressive = true;
    return j;
}

struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TLxBitmap>()> Writer;
    TLoad Decode;
    const char* Extension;
};

TEST(StoreReuse, DamagedFileAfterAnotherPictureShowsWhatAFreshBitmapShows) {
    const TCase cases[] = {
        {"bmp decoder", [] { return std::make_unique<TBMPImage>(); },
         [](TLxBitmap& b, const std::string& path) {
             TFileStream stream(path, fmOpenRead);
             TBmpDecoder decoder;
             decoder.ReadImage(stream, &b);
         },
         "bmp"},
        {"png decoder", [] { return std::make_unique<TPNGImage>(); }, FromFile<TPngDecoder>(), "png"},
        {"gif decoder", [] { return std::make_unique<TGIFImage>(); }, FromFile<TGifDecoder>(), "gif"},
        {"jpeg decoder", [] { return std::make_unique<TJPEGImage>(); }, JpegDecoder(), "jpg"},
        {"progressive jpeg decoder", ProgressiveJpeg, JpegDecoder(), "jpg"},
        {"tga", [] { return std::make_unique<TTargaGraphic>(); }, ByClass(), "tga"},
        {"TBMPImage", [] { return std::make_unique<TBMPImage>(); }, ByClass(), "bmp"},
        {"TPNGImage", [] { return std::make_unique<TPNGImage>(); }, ByClass(), "png"},
        {"TGIFImage", [] { return std::make_unique<TGIFImage>(); }, ByClass(), "gif"},
        {"TJPEGImage", [] { return std::make_unique<TJPEGImage>(); }, ByClass(), "jpg"},
        {"progressive TJPEGImage", ProgressiveJpeg, ByClass(), "jpg"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string whole = test::TempPath(std::string("whole.") + c.Extension);
        SavePicture(*c.Writer(), whole);
        std::vector<uint8_t> bytes = test::ReadBytes(whole);
        bytes.resize(bytes.size() * 3 / 5);
        const std::string damaged = test::TempPath(std::string("damaged.") + c.Extension);
        test::WriteBytes(damaged, bytes);

        // The bitmaps are the readers' own class where the reader is one (Targa).
        auto fresh = c.Writer();
        Load(c.Decode, *fresh, damaged);
        const TDecoded expected = Pixels(*fresh);
        ASSERT_EQ(expected.Width, kW);
        ASSERT_EQ(expected.Height, kH);

        // The picture before: the whole file, every byte then set apart from anything
        // a decoder writes for the damaged one.
        auto reused = c.Writer();
        c.Decode(*reused, whole);
        ASSERT_EQ(reused->GetPixelFormat(), expected.Format);
        std::memset(reused->BitmapData->Bits, 0x5A, static_cast<size_t>(reused->BitmapData->ImageBytes()));
        const uint8_t* store = reused->BitmapData->Bits;
        Load(c.Decode, *reused, damaged);
        EXPECT_EQ(reused->BitmapData->Bits, store) << "the store of the same geometry is kept";
        EXPECT_TRUE(Pixels(*reused) == expected);
    }
}

// A file stream whose reads stop early, as when the file is cut while it is read: its size
// still counts the bytes that never come.
class TCutStream : public TStream {
public:
    TCutStream(std::vector<uint8_t> bytes, size_t readable) : FBytes(std::move(bytes)), FReadable(readable) {}
    int64_t Read(void* buffer, int64_t count) override {
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(FReadable) - FPosition));
        if (n > 0) std::memcpy(buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { throw EWriteError("read-only"); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        FPosition = origin == soFromBeginning ? offset : origin == soFromCurrent ? FPosition + offset : static_cast<int64_t>(FBytes.size()) + offset;
        return FPosition;
    }
    int64_t GetSize() override { return static_cast<int64_t>(FBytes.size()); }

private:
    std::vector<uint8_t> FBytes;
    size_t FReadable;
    int64_t FPosition = 0;
};

// A raw PPM is checked for all its rows before its image begins, so its reader writes every
// row without clearing a reused store first; a source that still runs dry half-way has the
// rows not reached cleared.
TEST(StoreReuse, RawPpmCutWhileReadShowsZerosBelowTheCut) {
    // Larger than the reader's first window, so that the cut is met while rows are read.
    constexpr int w = 400, h = 100;
    const size_t rowBytes = w * 3;
    std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> file(header.begin(), header.end());
    for (size_t i = 0; i < rowBytes * h; ++i) file.push_back(static_cast<uint8_t>(i * 13 + 1));
    TPPMGraphic image;
    TReadOnlyMemoryStream whole(file.data(), file.size());
    image.LoadFromStream(whole);
    const TDecoded full = Pixels(image);
    std::memset(image.BitmapData->Bits, 0x5A, static_cast<size_t>(image.BitmapData->ImageBytes()));
    const uint8_t* store = image.BitmapData->Bits;
    const size_t rowsThere = 80;
    TCutStream cut(file, header.size() + rowBytes * rowsThere + 5);
    EXPECT_ANY_THROW(image.LoadFromStream(cut));
    ASSERT_EQ(image.BitmapData->Bits, store);
    const TDecoded shown = Pixels(image);
    for (size_t i = 0; i < shown.Bytes.size(); ++i)
        ASSERT_EQ(shown.Bytes[i], i < rowBytes * rowsThere ? full.Bytes[i] : 0) << "byte " << i;
}

// A load that ends without a picture of the kept store's geometry frees the store: a file
// of another size gets a store of its own, and a file refused before its image begins leaves
// the bitmap empty (the kept store is not left behind for a later load to find).
TEST(StoreReuse, TheKeptStoreGoesWithTheLoadThatDidNotTakeIt) {
    const std::string path = test::TempPath("kept.jpg");
    TJPEGImage writer;
    SavePicture(writer, path);
    const std::string junk = test::TempPath("junk.jpg");
    test::WriteBytes(junk, std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9});

    TJPEGImage image;
    image.LoadFromFile(path);
    std::memset(image.BitmapData->Bits, 0x5A, static_cast<size_t>(image.BitmapData->ImageBytes()));
    EXPECT_ANY_THROW(image.LoadFromFile(junk));
    EXPECT_TRUE(image.GetEmpty());
    EXPECT_EQ(image.BitmapData->Bits, nullptr);
    // Nothing of the picture before comes back with the next load of its size.
    image.LoadFromFile(path);
    TJPEGImage fresh;
    fresh.LoadFromFile(path);
    EXPECT_TRUE(Pixels(image) == Pixels(fresh));

    // A cancelled JPEG read shows nothing, also in a store that held a picture.
    TJpegDecoder decoder;
    decoder.SetProgressFunction(
        [](TBitmapImageCoder*, void*, int32_t, int32_t, const std::string&, uint32_t percent, bool& cancel) { cancel = percent >= 50; },
        nullptr);
    std::memset(image.BitmapData->Bits, 0x5A, static_cast<size_t>(image.BitmapData->ImageBytes()));
    EXPECT_ANY_THROW(decoder.ReadImageFile(path, &image));
    ASSERT_EQ(image.GetWidth(), kW);
    for (int64_t i = 0; i < image.BitmapData->ImageBytes(); ++i) ASSERT_EQ(image.BitmapData->Bits[i], 0) << i;
}

// The store is kept for the same pixel format and size, cleared; a picture of another
// size or pixel format gets a store of its own, zero-filled.
TEST(StoreReuse, SameGeometryKeepsTheStoreOtherGeometryGetsANewOne) {
    TLxBitmap b;
    b.BeginImage(pf24bit, 5, 4);
    const uint8_t* store = b.BitmapData->Bits;
    std::memset(b.BitmapData->Bits, 0xA5, static_cast<size_t>(b.BitmapData->ImageBytes()));
    b.BeginImage(pf24bit, 5, 4);
    EXPECT_EQ(b.BitmapData->Bits, store);
    for (int64_t i = 0; i < b.BitmapData->ImageBytes(); ++i) ASSERT_EQ(b.BitmapData->Bits[i], 0);
    {
        // A load clears the bitmap as Clear does and still finds the store for its picture.
        std::memset(b.BitmapData->Bits, 0xA5, static_cast<size_t>(b.BitmapData->ImageBytes()));
        TLoadTarget load(b);
        EXPECT_TRUE(b.GetEmpty());
        EXPECT_EQ(b.GetPixelFormat(), pf24bit);
        EXPECT_EQ(b.BitmapData->Bits, nullptr);
        b.BeginImage(pf24bit, 5, 4);
        EXPECT_EQ(b.BitmapData->Bits, store);
        for (int64_t i = 0; i < b.BitmapData->ImageBytes(); ++i) ASSERT_EQ(b.BitmapData->Bits[i], 0);
    }
    // 8 bits at 15 x 4 has the byte count of 24 bits at 5 x 4.
    for (auto g : {std::make_tuple(pf24bit, 4, 5), std::make_tuple(pf32bit, 5, 4), std::make_tuple(pf8bit, 15, 4)}) {
        std::memset(b.BitmapData->Bits, 0xA5, static_cast<size_t>(b.BitmapData->ImageBytes()));
        b.BeginImage(std::get<0>(g), std::get<1>(g), std::get<2>(g));
        EXPECT_EQ(b.GetPixelFormat(), std::get<0>(g));
        EXPECT_EQ(b.GetWidth(), std::get<1>(g));
        for (int64_t i = 0; i < b.BitmapData->ImageBytes(); ++i) ASSERT_EQ(b.BitmapData->Bits[i], 0);
    }
}

// ---------------------------------------------------------------- the reuse table
//
// Every file of the corpus and of the fixtures, whole and cut at 30, 60 and 90 %, through
// every decoder and reader that takes its format, three times:
//   - into a new object (what the file shows);
//   - into an object that held another picture of that format and size, its pixels and all
//     256 palette entries set to a pattern (the store is reused);
//   - into one object that loaded the files before it in turn (files of one kind follow each
//     other, so that a reader's settings from a file like it are there to be kept).
// The outcome (exception class and message) and what the bitmap shows (pixel format, size,
// the pixels of every row, the palette count and all 256 entries) must be the same (see Judge
// for loads that make no picture).

#if defined(__SANITIZE_ADDRESS__)
#define LX_REUSE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LX_REUSE_SANITIZED 1
#endif
#endif

struct TShown {
    std::string Outcome;  // empty, or the exception's class and message
    int Format = -1, Width = 0, Height = 0, PaletteCount = 0;
    std::vector<uint8_t> Pixels;  // the pixel bytes of every row (the padding at its end left out)
    TColorTableArray Palette{};
};

TShown Show(std::string outcome, TLxBitmap* b) {
    TShown s;
    s.Outcome = std::move(outcome);
    if (!b) return s;
    s.Format = b->GetPixelFormat();
    s.Width = b->GetWidth();
    s.Height = b->GetHeight();
    s.PaletteCount = b->PaletteCount;
    s.Palette = *b->GetPalette();
    if (b->BitmapData && b->BitmapData->Bits && s.Width > 0 && s.Height > 0) {
        const size_t rowBytes = (static_cast<size_t>(s.Width) * b->BitmapData->BitsPerPixel + 7) / 8;
        s.Pixels.reserve(rowBytes * static_cast<size_t>(s.Height));
        for (int32_t y = 0; y < s.Height; ++y) {
            const uint8_t* row = b->GetScanLine(y);
            s.Pixels.insert(s.Pixels.end(), row, row + rowBytes);
        }
    }
    return s;
}

uint64_t Digest(const TShown& s) {
    uint64_t h = 1469598103934665603ull;
    auto add = [&h](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    add(s.Outcome.data(), s.Outcome.size());
    const int fields[] = {s.Format, s.Width, s.Height, s.PaletteCount};
    add(fields, sizeof fields);
    add(s.Palette.data(), sizeof s.Palette);
    add(s.Pixels.data(), s.Pixels.size());
    return h;
}

// "" when the two show the same, else how they differ.
std::string Difference(const TShown& want, const TShown& got) {
    if (want.Outcome != got.Outcome) return "outcome \"" + want.Outcome + "\" became \"" + got.Outcome + "\"";
    if (want.Format != got.Format || want.Width != got.Width || want.Height != got.Height)
        return Format("pixel format %d, %d x %d became %d, %d x %d", want.Format, want.Width, want.Height, got.Format, got.Width,
                      got.Height);
    if (want.PaletteCount != got.PaletteCount) return Format("palette count %d became %d", want.PaletteCount, got.PaletteCount);
    int entries = 0, first = -1;
    for (int i = 0; i < 256; ++i)
        if (want.Palette[i] != got.Palette[i]) {
            if (first < 0) first = i;
            ++entries;
        }
    std::string d;
    if (entries > 0)
        d = Format("%d palette entries differ (first %d: %06X became %06X)", entries, first, want.Palette[first] & 0xFFFFFF,
                   got.Palette[first] & 0xFFFFFF);
    size_t bytes = 0;
    for (size_t i = 0; i < want.Pixels.size(); ++i) bytes += want.Pixels[i] != got.Pixels[i];
    if (bytes > 0) d += std::string(d.empty() ? "" : "; ") + Format("%zu of %zu pixel bytes differ", bytes, want.Pixels.size());
    return d;
}

bool Empty(const TShown& s) { return s.Width <= 0 || s.Height <= 0; }

// "" when a used object shows what a new one shows. A load that succeeds without a picture
// (a tiled TIFF, a file whose header another reader's) leaves the object exactly as a new
// one ends: nothing of the picture before. A load refused before its picture begins may
// also leave the object as it was: the extended readers and the decoders keep the picture
// they held, the image classes are empty with the pixel format they had (as Clear leaves
// it).
std::string Judge(const TShown& fresh, const TShown& before, const TShown& got) {
    const std::string d = Difference(fresh, got);
    if (d.empty() || !Empty(fresh) || fresh.Outcome.empty()) return d;
    TShown kept = before;
    kept.Outcome = fresh.Outcome;
    if (Difference(kept, got).empty()) return "";
    TShown cleared = fresh;
    cleared.Format = got.Format;
    return Empty(got) && Difference(cleared, got).empty() ? "" : d;
}

// One object that loads file after file: a decoder with its bitmap, or an image class.
class TReader {
public:
    virtual ~TReader() = default;
    virtual TLxBitmap* Target() = 0;  // the bitmap the loads fill (none: nothing loaded yet)
    virtual void Load(const std::string& path) = 0;
};

template <class T>
class TImageReader : public TReader {
public:
    TLxBitmap* Target() override { return &Image; }
    void Load(const std::string& path) override { Image.LoadFromFile(path); }
    T Image;
};

template <class T>
class TImageStreamReader : public TImageReader<T> {
public:
    void Load(const std::string& path) override {
        TFileStream stream(path, fmOpenRead);
        this->Image.LoadFromStream(stream);
    }
};

template <class D>
class TDecoderReader : public TReader {
public:
    TLxBitmap* Target() override { return &Bitmap; }
    void Load(const std::string& path) override { Decoder.ReadImageFile(path, &Bitmap); }
    TLxBitmap Bitmap;
    D Decoder;
};

class TBmpDecoderReader : public TDecoderReader<TBmpDecoder> {
public:
    void Load(const std::string& path) override {
        TFileStream stream(path, fmOpenRead);
        Decoder.ReadImage(stream, &Bitmap);
    }
};

// The JPEG decoder reads into 24-bit bitmaps only.
class TJpegDecoderReader : public TDecoderReader<TJpegDecoder> {
public:
    void Load(const std::string& path) override {
        Bitmap.SetPixelFormat(pf24bit);
        Decoder.ReadImageFile(path, &Bitmap);
    }
};

// The picture makes a new image object for every load.
class TPictureReader : public TReader {
public:
    TLxBitmap* Target() override { return Picture.Bitmap.get(); }
    void Load(const std::string& path) override { Picture.LoadFromFile(path); }
    TLxPicture Picture;
};

struct TLoadPath {
    std::string Name;
    std::function<std::unique_ptr<TReader>()> Make;
    bool TakesAPicture = true;  // false: the object is made anew by every load
};

template <class R>
TLoadPath PathOf(std::string name, bool takesAPicture = true) {
    return TLoadPath{std::move(name), [] { return std::unique_ptr<TReader>(std::make_unique<R>()); }, takesAPicture};
}

struct TFormatRow {
    std::string Name;
    std::vector<std::string> CorpusFormats;
    std::vector<std::pair<std::string, std::string>> DataFiles;  // folder, extension
    std::vector<TLoadPath> Paths;
    // Files made for the row (LXB: written from fixtures of other formats); none by default,
    // so that the rows without them need not name it.
    std::function<std::vector<std::string>()> MadeFiles = {};
};

// LXB files of every pixel format: fixtures of other formats saved by the bitmap's own writer.
std::vector<std::string> MadeLxbFiles() {
    std::vector<std::string> files = {test::DataPath("app/smoke.lxb")};
    const std::string dir = test::TempDir() + "/lxb";
    test::FreshDir(dir);
    auto add = [&](TLxBitmap& image, const std::string& path) {
        try {
            image.LoadFromFile(path);
        } catch (const std::exception&) {
            return;
        }
        if (image.GetEmpty()) return;
        TLxBitmap copy;
        copy.Assign(&image);
        const std::string name = dir + "/" + std::to_string(files.size()) + ".lxb";
        copy.SaveToFile(name);
        files.push_back(name);
    };
    for (const std::string& path : test::ListFiles(test::DataPath("tga"), ".tga")) {
        TTargaGraphic image;
        add(image, path);
    }
    for (const std::string& path : test::ListFiles(test::DataPath("pcx"), ".pcx")) {
        TPCXGraphic image;
        add(image, path);
    }
    return files;
}

const std::vector<TFormatRow>& FormatRows() {
    static const std::vector<TFormatRow> rows = {
        {"BMP", {"bmp"}, {{"bmp", ".bmp"}},
         {PathOf<TBmpDecoderReader>("TBmpDecoder"), PathOf<TImageReader<TBMPImage>>("TBMPImage"),
          PathOf<TPictureReader>("TLxPicture", false)}},
        {"GIF", {"gif"}, {{"gif", ".gif"}, {"gifgraphic", ".gif"}},
         {PathOf<TDecoderReader<TGifDecoder>>("TGifDecoder"), PathOf<TImageReader<TGIFImage>>("TGIFImage"),
          PathOf<TImageReader<TGIFGraphic>>("TGIFGraphic"), PathOf<TPictureReader>("TLxPicture", false)}},
        {"JPEG", {"jpeg"}, {{"jpeg", ".jpg"}},
         {PathOf<TJpegDecoderReader>("TJpegDecoder"), PathOf<TImageReader<TJPEGImage>>("TJPEGImage"),
          PathOf<TImageStreamReader<TJPEGImage>>("TJPEGImage stream"), PathOf<TPictureReader>("TLxPicture", false)}},
        {"PNG", {"png"}, {{"png", ".png"}, {"pnggraphic", ".png"}, {"formats", ".png"}},
         {PathOf<TDecoderReader<TPngDecoder>>("TPngDecoder"), PathOf<TImageReader<TPNGImage>>("TPNGImage"),
          PathOf<TImageReader<TPNGGraphic>>("TPNGGraphic"), PathOf<TPictureReader>("TLxPicture", false)}},
        {"TIFF", {"tiff"}, {{"tiff", ".tif"}, {"formats", ".tif"}},
         {PathOf<TImageReader<TTIFFGraphic>>("TTIFFGraphic"), PathOf<TPictureReader>("TLxPicture", false)}},
        {"EPS", {"eps"}, {{"eps", ".eps"}}, {PathOf<TImageReader<TEPSGraphic>>("TEPSGraphic")}},
        {"PSD", {"psd"}, {{"psd", ".psd"}},
         {PathOf<TImageReader<TPSDGraphic>>("TPSDGraphic"), PathOf<TPictureReader>("TLxPicture", false)}},
        {"PSP", {"psp"}, {{"psp", ""}},
         {PathOf<TImageReader<TPSPGraphic>>("TPSPGraphic"), PathOf<TPictureReader>("TLxPicture", false)}},
        {"PCD", {"pcd"}, {{"pcd", ".pcd"}},
         {PathOf<TImageReader<TPCDGraphic>>("TPCDGraphic"), PathOf<TPictureReader>("TLxPicture", false)}},
        {"Targa", {"tga"}, {{"tga", ".tga"}, {"formats", ".tga"}}, {PathOf<TImageReader<TTargaGraphic>>("TTargaGraphic")}},
        {"PCX", {"pcx"}, {{"pcx", ".pcx"}, {"formats", ".pcx"}}, {PathOf<TImageReader<TPCXGraphic>>("TPCXGraphic")}},
        {"SGI", {"sgi"}, {{"sgi", ".sgi"}}, {PathOf<TImageReader<TSGIGraphic>>("TSGIGraphic")}},
        {"Autodesk", {"autodesk"}, {{"autodesk", ".cel"}, {"autodesk", ".pic"}},
         {PathOf<TImageReader<TAutodeskGraphic>>("TAutodeskGraphic")}},
        {"PPM", {"ppm"}, {{"ppm", ".pbm"}, {"ppm", ".pgm"}, {"ppm", ".ppm"}, {"formats", ".pbm"}},
         {PathOf<TImageReader<TPPMGraphic>>("TPPMGraphic")}},
        {"CUT", {}, {{"cut", ".cut"}}, {PathOf<TImageReader<TCUTGraphic>>("TCUTGraphic")}},
        // The Autodesk files are of another format: the RLA reader loads nothing from those
        // long enough for its header (A4.pic) and refuses the others.
        {"RLA", {"rla", "autodesk"}, {{"rla", ".rla"}}, {PathOf<TImageReader<TRLAGraphic>>("TRLAGraphic")}},
        {"LXB", {}, {}, {PathOf<TImageReader<TLxBitmap>>("TLxBitmap"), PathOf<TPictureReader>("TLxPicture", false)},
         MadeLxbFiles},
    };
    return rows;
}

// The kind of picture a reader's last load made: readers of one kind follow each other in
// the chain of a used reader.
std::string KindOf(TLxBitmap* b) {
    if (!b) return "";
    std::string kind = Format("%02d", static_cast<int>(b->GetPixelFormat()));
    if (auto* v = dynamic_cast<TVantixGraphic*>(b))
        kind += Format(" %02d %02d %d", static_cast<int>(v->ImageProperties.ColorScheme), v->ImageProperties.BitsPerSample,
                       v->ImageProperties.SamplesPerPixel);
    return kind;
}

TShown LoadInto(TReader& reader, const std::string& path) {
    std::string outcome;
    try {
        reader.Load(path);
    } catch (const std::exception& e) {
        outcome = std::string(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        outcome = "(not a std::exception)";
    }
    return Show(std::move(outcome), reader.Target());
}

// Another picture of the same pixel format and size, every byte and palette entry of it
// apart from what a load writes.
void HoldPattern(TLxBitmap& b, const TShown& like) {
    const TPixelFormat format = like.Format >= 0 ? static_cast<TPixelFormat>(like.Format) : pf24bit;
    b.BeginImage(format, like.Width, like.Height);
    if (b.BitmapData && b.BitmapData->Bits) {
        uint8_t* bits = b.BitmapData->Bits;
        const int64_t n = b.BitmapData->ImageBytes();
        for (int64_t i = 0; i < n; ++i) bits[i] = static_cast<uint8_t>(i * 151 + 89);
    }
    std::array<TColor, 256> colors;
    for (int i = 0; i < 256; ++i) colors[i] = static_cast<TColor>(0x3C5A78 ^ (i * 0x010307));
    b.SetPalette(colors, false, 256);
}

constexpr int kCuts[] = {100, 30, 60, 90};

// The file and its cuts: the whole file where it is, each cut in the folder with the file's
// name after a number of its own (a CUT image's palette file beside it).
std::array<std::string, 4> CutFiles(const std::string& dir, size_t number, const std::string& path) {
    std::array<std::string, 4> files;
    const std::vector<uint8_t> bytes = test::ReadBytes(path);
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > slash;
    const std::string stem = path.substr(slash + 1, hasExtension ? dot - slash - 1 : std::string::npos);
    const std::string extension = hasExtension ? path.substr(dot) : "";
    const std::string palette = hasExtension ? path.substr(0, dot) + ".pal" : "";
    const bool hasPalette = hasExtension && test::FileExists(palette);
    for (size_t c = 0; c < files.size(); ++c) {
        if (kCuts[c] == 100) {
            files[c] = path;
            continue;
        }
        const std::string name = dir + "/" + std::to_string(number) + "_" + std::to_string(kCuts[c]) + "_" + stem;
        files[c] = name + extension;
        test::WriteBytes(files[c], std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(bytes.size() * kCuts[c] / 100)));
        if (hasPalette) test::WriteBytes(name + ".pal", test::ReadBytes(palette));
    }
    return files;
}

TEST(StoreReuse, EveryReaderShowsWhatANewOneShowsWhenUsed) {
    const std::string cutDir = test::TempDir() + "/cuts";
#if defined(LX_REUSE_SANITIZED) || defined(_WIN32)
    // Under the sanitizer and under wine every third file of each row (the optimised native
    // build takes them all).
    constexpr size_t kEvery = 3;
#else
    constexpr size_t kEvery = 1;
#endif
    const auto start = std::chrono::steady_clock::now();
    size_t inputs = 0, loads = 0, fileCount = 0;
    std::vector<std::string> failures;
    std::map<std::string, size_t> failuresByPath;
    auto fail = [&](const std::string& path, const std::string& source, int percent, const char* how, const std::string& difference) {
        failures.push_back(Format("%s, %s at %d %%, %s: %s", path.c_str(), source.c_str(), percent, how, difference.c_str()));
        ++failuresByPath[path];
    };

    for (const TFormatRow& row : FormatRows()) {
        std::vector<std::pair<std::string, std::string>> files;  // source, path
        for (const std::string& format : row.CorpusFormats)
            for (const test::TFixture& f : test::CorpusFiles(format).List()) files.emplace_back(f.Source, f.Path);
        for (const auto& [folder, ext] : row.DataFiles)
            for (const std::string& path : test::ListFiles(test::DataPath(folder), ext))
                files.emplace_back(folder + path.substr(path.find_last_of('/')), path);
        if (row.MadeFiles)
            for (const std::string& path : row.MadeFiles()) files.emplace_back(path.substr(path.find_last_of('/') + 1), path);
        std::vector<std::pair<std::string, std::string>> taken;
        for (size_t i = 0; i < files.size(); ++i)
            if (i % kEvery == 0) taken.push_back(files[i]);
        fileCount += taken.size();

        struct TEntry {
            std::string Source;
            std::array<std::string, 4> Files;                         // per cut
            std::map<std::string, std::string> Kind;                  // by path name
            std::map<std::string, std::array<uint64_t, 4>> Digests;  // by path name, per cut
            std::map<std::string, std::array<bool, 4>> NoPicture;     // by path name, per cut
        };
        test::FreshDir(cutDir);
        std::vector<TEntry> entries;
        for (const auto& [source, path] : taken) {
            TEntry entry{source, CutFiles(cutDir, entries.size(), path), {}, {}, {}};
            for (size_t c = 0; c < std::size(kCuts); ++c) {
                const std::string& file = entry.Files[c];
                ++inputs;
                for (const TLoadPath& p : row.Paths) {
                    auto fresh = p.Make();
                    const TShown shown = LoadInto(*fresh, file);
                    ++loads;
                    entry.Digests[p.Name][c] = Digest(shown);
                    entry.NoPicture[p.Name][c] = Empty(shown);
                    if (c == 0) entry.Kind[p.Name] = KindOf(fresh->Target());
                    if (!p.TakesAPicture) continue;
                    auto used = p.Make();
                    HoldPattern(*used->Target(), shown);
                    const TShown before = Show("", used->Target());
                    const std::string d = Judge(shown, before, LoadInto(*used, file));
                    ++loads;
                    if (!d.empty()) fail(p.Name, source, kCuts[c], "after another picture", d);
                }
            }
            entries.push_back(std::move(entry));
        }

        // One reader for the row's files in turn, those of a kind after each other.
        for (const TLoadPath& p : row.Paths) {
            std::vector<const TEntry*> chain;
            for (const TEntry& e : entries) chain.push_back(&e);
            std::stable_sort(chain.begin(), chain.end(),
                             [&p](const TEntry* a, const TEntry* b) { return a->Kind.at(p.Name) < b->Kind.at(p.Name); });
            auto reader = p.Make();
            std::string before = "(nothing)";
            for (const TEntry* e : chain) {
                for (size_t c = 0; c < std::size(kCuts); ++c) {
                    const std::string& file = e->Files[c];
                    // What it held counts where the load makes no picture.
                    const TShown held = e->NoPicture.at(p.Name)[c] ? Show("", reader->Target()) : TShown{};
                    const TShown shown = LoadInto(*reader, file);
                    ++loads;
                    if (Digest(shown) != e->Digests.at(p.Name)[c]) {
                        auto fresh = p.Make();
                        const std::string d = Judge(LoadInto(*fresh, file), held, shown);
                        if (!d.empty()) fail(p.Name, e->Source, kCuts[c], ("after " + before).c_str(), d);
                    }
                    before = e->Source + Format(" at %d %%", kCuts[c]);
                }
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("reuse table: %zu files, %zu inputs, %zu loads, %.1f s\n", fileCount, inputs, loads, seconds);
    // The first differences, or all of them with LX_REUSE_ALL set; then the count per path.
    const size_t shownAtMost = std::getenv("LX_REUSE_ALL") ? failures.size() : 60;
    std::string report;
    for (size_t i = 0; i < failures.size() && i < shownAtMost; ++i) report += "\n  " + failures[i];
    if (failures.size() > shownAtMost) report += Format("\n  ... and %zu more", failures.size() - shownAtMost);
    for (const auto& [path, count] : failuresByPath) report += Format("\n  %s: %zu", path.c_str(), count);
    EXPECT_TRUE(failures.empty()) << failures.size() << " loads differ from a new object's:" << report;
}

}  // namespace
}  // namespace lx
