// Decoding one picture after another into the same bitmap: a picture of the geometry the
// bitmap already has reuses its pixel store, and a damaged file shows exactly what it shows
// in a new bitmap (zeros where nothing arrived), never the pixels of the picture before.
// The files are written by our own writers and cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/streams.h"
#include "codecs/bmp/bmpdecoder.h"
#include "codecs/gif/gifdecoder.h"
#include "codecs/png/pngdecoder.h"
#include "formats/targagraphic.h"
#include "picture/bmpimage.h"
#include "picture/gifimage.h"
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

struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TLxBitmap>()> Writer;
    TLoad Decode;
};

TEST(StoreReuse, DamagedFileAfterAnotherPictureShowsWhatAFreshBitmapShows) {
    const TCase cases[] = {
        {"bmp", [] { return std::make_unique<TBMPImage>(); },
         [](TLxBitmap& b, const std::string& path) {
             TFileStream stream(path, fmOpenRead);
             TBmpDecoder decoder;
             decoder.ReadImage(stream, &b);
         }},
        {"png", [] { return std::make_unique<TPNGImage>(); }, FromFile<TPngDecoder>()},
        {"gif", [] { return std::make_unique<TGIFImage>(); }, FromFile<TGifDecoder>()},
        {"tga", [] { return std::make_unique<TTargaGraphic>(); }, [](TLxBitmap& b, const std::string& path) { b.LoadFromFile(path); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string whole = test::TempPath(std::string("whole.") + c.Name);
        SavePicture(*c.Writer(), whole);
        std::vector<uint8_t> bytes = test::ReadBytes(whole);
        bytes.resize(bytes.size() * 3 / 5);
        const std::string damaged = test::TempPath(std::string("damaged.") + c.Name);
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
