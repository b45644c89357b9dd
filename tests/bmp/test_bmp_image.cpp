// TBMPImage and the ".bmp" rows of the picture front end.
#include <gtest/gtest.h>

#include "../common/testutil.h"
#include "bmptestutil.h"
#include "picture/bmpimage.h"
#include "picture/lxpicture.h"

using namespace lx;
using namespace lx::bmptest;

namespace {
std::unique_ptr<TLxBitmap> Gradient(TPixelFormat format, int width, int height) {
    auto image = std::make_unique<TLxBitmap>();
    image->SetPixelFormat(format);
    if (format <= pf8bit) {
        const int n = format == pf1bit ? 2 : format == pf4bit ? 16 : 256;
        for (int i = 0; i < n; ++i) image->Palette[i] = MakeColor(uint8_t(i * 255 / (n - 1)), uint8_t(i), 40);
        image->PaletteCount = n;
    }
    image->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image->SetPixel(x, y, MakeColor(uint8_t(x * 8), uint8_t(y * 8), 40));
    return image;
}
TBITMAPINFOHEADER InfoOf(const std::string& path) {
    const auto bytes = test::ReadBytes(path);
    return bmp::ParseInfoHeader(bytes.data() + 14);
}
}  // namespace

// Each depth in turn is saved through the picture front end under an upper-case ".BMP" name and
// loaded back, and the reload must come back as a TBMPImage of the same format with the same RGB
// pixels.
TEST(BmpImage, PictureSavesAndLoadsEveryDepth) {
    for (TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
        SCOPED_TRACE(format);
        TLxPicture picture;
        picture.Bitmap = Gradient(format, 21, 7);
        const std::string path = test::TempPath("picture.BMP");
        picture.SaveToFile(path);
        // The RGB copy is taken before LoadFromFile, because the load replaces picture.Bitmap and
        // the saved image would be gone.
        const TRgbaImage saved = ToRgba(*picture.Bitmap);
        picture.LoadFromFile(path);
        ASSERT_NE(dynamic_cast<TBMPImage*>(picture.Bitmap.get()), nullptr);
        EXPECT_EQ(picture.Bitmap->GetPixelFormat(), format);
        EXPECT_FALSE(picture.Bitmap->Transparent);
        EXPECT_EQ(CompareRgb(saved, ToRgba(*picture.Bitmap)), "");
        // RLE only for 4 and 8 bits; 15 bits written as 16 without masks.
        const TBITMAPINFOHEADER ih = InfoOf(path);
        // Expected header compression per depth: pf4bit gives BI_RLE4, pf8bit gives BI_RLE8,
        // pf16bit and pf32bit give BI_BITFIELDS, and pf1bit, pf15bit and pf24bit give BI_RGB.
        const uint32_t compression = format == pf4bit ? BI_RLE4 : format == pf8bit ? BI_RLE8 : format == pf16bit || format == pf32bit ? BI_BITFIELDS : BI_RGB;
        EXPECT_EQ(ih.biCompression, compression);
        EXPECT_EQ(ih.biBitCount, picture.Bitmap->GetBitsPerPixel());
    }
}

// On an 8-bit image, turning UseRLE off must give a BI_RGB header instead of the BI_RLE8 the
// previous test expects, and the image must still read back unchanged.
TEST(BmpImage, UseRleOffWritesPlainRows) {
    auto source = Gradient(pf8bit, 9, 3);
    TBMPImage image;
    image.Assign(source.get());
    image.UseRLE = false;
    const std::string path = test::TempPath("plain.bmp");
    image.SaveToFile(path);
    EXPECT_EQ(InfoOf(path).biCompression, BI_RGB);
    TBMPImage back;
    back.LoadFromFile(path);
    EXPECT_EQ(CompareRgb(ToRgba(image), ToRgba(back)), "");
}

// A TBMPImage with no size refuses to save and leaves no file behind, and a 48-bit bitmap saved
// through the picture is refused by depth.
TEST(BmpImage, Refusals) {
    TBMPImage empty;
    try {
        empty.SaveToFile(test::TempPath("empty.bmp"));
        FAIL();
    } catch (const EZelBitMapError& e) {
        EXPECT_STREQ(e.what(), "LxBitmap empty");
    }
    EXPECT_FALSE(test::FileExists(test::TempPath("empty.bmp")));
    TLxPicture picture;
    picture.Bitmap = Gradient(pf48bit, 3, 3);
    try {
        picture.SaveToFile(test::TempPath("deep.bmp"));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid color depth");
    }
}

// Truncating the stream must raise an error, yet leave the rows read before the end in the
// picture.
TEST(BmpImage, FailedLoadKeepsThePartlyReadImage) {
    auto source = Gradient(pf24bit, 6, 6);
    TBMPImage image;
    image.Assign(source.get());
    TMemoryStream stream;
    image.SaveToStream(stream);
    const std::string path = test::TempPath("short.bmp");
    // A 6-pixel 24-bit row takes 20 bytes (18 padded to a multiple of 4), so dropping the last 30
    // bytes loses only the rows stored last, which are the image's top rows.
    test::WriteBytes(path, std::vector<uint8_t>(stream.Bytes().begin(), stream.Bytes().end() - 30));
    TLxPicture picture;
    try {
        picture.LoadFromFile(path);
        FAIL();
    } catch (const EBmpError& e) {
        EXPECT_STREQ(e.what(), "Premature EOF in image data");
    }
    ASSERT_NE(picture.Bitmap, nullptr);
    EXPECT_EQ(picture.Bitmap->GetWidth(), 6);
    // Bottom rows arrived before the file ended.
    EXPECT_EQ(picture.Bitmap->GetPixel(2, 5), source->GetPixel(2, 5));
}
