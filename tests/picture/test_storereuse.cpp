// Decoding one picture after another into the same bitmap: a picture of the geometry the
// bitmap already has reuses its pixel store, and a damaged file shows exactly what it shows
// in a new bitmap (zeros where nothing arrived), never the pixels of the picture before.
// This holds through the image classes too, which clear the bitmap before a load: the store
// is kept aside for the load. The files are written by our own writers and cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/streams.h"
#include "codecs/bmp/bmpdecoder.h"
#include "codecs/gif/gifdecoder.h"
#include "codecs/jpeg/jpegdecoder.h"
#include "codecs/png/pngdecoder.h"
#include "formats/ppmgraphic.h"
#include "formats/targagraphic.h"
#include "picture/bmpimage.h"
#include "picture/gifimage.h"
#include "picture/jpegimage.h"
#include "picture/pngimage.h"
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

}  // namespace
}  // namespace lx
