// The BMP encoder: round trips at every depth, our files read by stb_image and
// ImageMagick, header facts, run-length codes and the encoder's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

#include "../common/testutil.h"
#include "bmptestutil.h"
#include "codecs/bmp/bmpencoder.h"

using namespace lx;
using namespace lx::bmptest;

namespace {
// A bitmap of the format filled with random bytes (patterned rows with runs every
// other row); the bits beyond the last pixel of 1- and 4-bit rows stay 0.
std::unique_ptr<TLxBitmap> MakeImage(TPixelFormat format, int width, int height, uint32_t seed) {
    // Builds the test picture: even rows get a fresh random byte at every position, odd rows keep
    // one value and change it about once in 23 bytes to 0, 1 or 2, so the run-length coders meet
    // both noise and runs.
    auto image = std::make_unique<TLxBitmap>();
    // The format is set before the size so that SetSize lays out rows for this depth.
    image->SetPixelFormat(format);
    image->SetSize(width, height);
    std::mt19937 rng(seed);
    const int bits = image->BitmapData->BitsPerPixel;
    // LineLength is the stored row in bytes, so the fill covers the whole row, including the bytes
    // past the last pixel.
    const int line = image->BitmapData->LineLength;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image->GetScanLine(y);
        const bool runs = y % 2 == 1;
        uint8_t value = static_cast<uint8_t>(rng());
        for (int k = 0; k < line; ++k) {
            if (!runs || rng() % 23 == 0) value = static_cast<uint8_t>(runs ? rng() % 3 : rng());
            // On run rows of 15 bits and up, only the first byte of each pixel takes the value and
            // the rest are 7. The stride is bits / 8 plus 1 for 15 bits, giving 2, 2, 3 and 4
            // bytes for 15, 16, 24 and 32 bits.
            row[k] = runs && bits >= 15 ? static_cast<uint8_t>(k % (bits / 8 + (bits == 15)) == 0 ? value : 7) : value;
            // Odd bytes are the high byte of each little-endian 15-bit word; clearing their top
            // bit keeps bit 15 at 0.
            if (bits == 15 && k % 2) row[k] &= 0x7F;
        }
        // For example, a width of 10 keeps only the low 2 bits of the last byte, so the unused
        // bits are 0 and SameBits can compare whole rows.
        if (bits == 1 && width % 8) row[line - 1] &= static_cast<uint8_t>((1u << (width % 8)) - 1);
        // An odd 4-bit width leaves its last pixel in the low nibble, the place Index4 in the
        // decoder tests reads even columns from, and the high nibble is cleared.
        if (bits == 4 && width % 2) row[line - 1] &= 0x0F;
    }
    // Relies on pf1bit, pf4bit and pf8bit ordering before the direct formats. The full table has
    // 2, 16 or 256 entries, and the uint8_t casts let i * 7 and i * 13 wrap.
    if (format <= pf8bit) {
        image->PaletteCount = 1 << bits;
        for (int i = 0; i < image->PaletteCount; ++i) image->Palette[i] = MakeColor(uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13));
    }
    return image;
}

std::vector<uint8_t> Encode(TLxBitmap& image, bool rle) {
    TBmpEncoder encoder;
    // BitsPerPixel is passed unchanged, so a 15-bit store asks for 15 bits. HeaderFacts shows that
    // this is written as 16 bits with BI_RGB.
    encoder.SetBitCount(image.BitmapData->BitsPerPixel);
    encoder.UseRLE = rle;
    TMemoryStream out;
    encoder.WriteImage(out, &image);
    return out.Bytes();
}

// Compares size, format and the raw bytes only. Callers check the palette on their own.
bool SameBits(TLxBitmap& a, TLxBitmap& b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetPixelFormat() != b.GetPixelFormat()) return false;
    const size_t n = static_cast<size_t>(a.BitmapData->ImageBytes());
    // When ImageBytes is 0 the result is equal without reading Bits at all.
    return n == 0 || std::memcmp(a.BitmapData->Bits, b.BitmapData->Bits, n) == 0;
}

struct TDepth {
    TPixelFormat Format;
    bool Rle;
};
// RLE is paired only with 4 and 8 bits, the depths that have RLE4 and RLE8 codes. Refusals shows
// that 24 bits with RLE is rejected.
const TDepth kDepths[] = {{pf1bit, false}, {pf4bit, false}, {pf4bit, true}, {pf8bit, false}, {pf8bit, true},
                          {pf15bit, false}, {pf16bit, false}, {pf24bit, false}, {pf32bit, false}};
// The widths straddle byte boundaries (7 to 9), the 4-byte row padding (31 to 33) and the
// 255-pixel limit of one run (255 to 257).
const int kWidths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 33, 255, 256, 257};
}  // namespace

TEST(BmpEncoder, RoundTripsAtEveryDepthAndWidth) {
    for (const TDepth& d : kDepths)
        for (int width : kWidths) {
            SCOPED_TRACE(testing::Message() << "format " << d.Format << (d.Rle ? " RLE" : "") << " width " << width);
            // The seed differs for each format and width, so every case gets its own pixels.
            // Height 4 gives two noisy rows and two run rows.
            auto image = MakeImage(d.Format, width, 4, static_cast<uint32_t>(width * 31 + d.Format));
            TLxBitmap back;
            DecodeBytes(Encode(*image, d.Rle), back);
            EXPECT_TRUE(SameBits(*image, back));
            // Indexed images must also return the same palette size and entries.
            if (d.Format <= pf8bit) {
                ASSERT_EQ(back.PaletteCount, image->PaletteCount);
                EXPECT_EQ(back.Palette, image->Palette);
            }
        }
}

TEST(BmpEncoder, RunLengthCodersAreLosslessOnRandomRows) {
    // Small alphabets make runs, alternations and their breaks at every place.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const int width = 1 + static_cast<int>(rng() % 600);
        // Every third round the alphabet has 1 or 2 symbols, otherwise 1 to 5. An alphabet of 1
        // gives uniform rows.
        const uint32_t alphabet = 1 + rng() % (round % 3 == 0 ? 2 : 5);
        for (TPixelFormat format : {pf4bit, pf8bit}) {
            TLxBitmap image;
            image.SetPixelFormat(format);
            image.SetSize(width, 2);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < width; ++x) {
                    uint8_t v = static_cast<uint8_t>(rng() % alphabet);
                    if (format == pf8bit) image.GetScanLine(y)[x] = v;
                    else image.GetScanLine(y)[x / 2] |= static_cast<uint8_t>(v << (x % 2 ? 4 : 0));
                }
            // Sixteen entries is nonzero, which the encoder requires, and not above the 16 that a
            // 4-bit image allows, so one count serves both formats. The entries themselves are not
            // compared.
            image.PaletteCount = 16;
            TLxBitmap back;
            DecodeBytes(Encode(image, true), back);
            ASSERT_TRUE(SameBits(image, back)) << "width " << width << " format " << format;
        }
    }
}

TEST(BmpEncoder, Rle4UniformRowOf256StaysInsideItsBuffer) {
    // The first run takes 255 pixels; the scanner then looks one entry past the row.
    TLxBitmap image;
    image.SetPixelFormat(pf4bit);
    image.SetSize(256, 1);
    // 128 bytes of 0x55 put palette index 5 in all 256 pixels.
    std::memset(image.GetScanLine(0), 0x55, 128);
    image.PaletteCount = 16;
    const auto bytes = Encode(image, true);
    // The pixels start after the 54 header bytes and a 16-entry table of 4 bytes each.
    const std::vector<uint8_t> pixels(bytes.begin() + 54 + 64, bytes.end());
    // One run of 255 pixels, then a run of 1 whose single pixel sits in the high nibble of 0x50,
    // then end of bitmap (0, 1).
    EXPECT_EQ(pixels, (std::vector<uint8_t>{255, 0x55, 1, 0x50, 0, 1}));
    TLxBitmap back;
    DecodeBytes(bytes, back);
    EXPECT_TRUE(SameBits(image, back));
}

TEST(BmpEncoder, Rle8Codes) {
    struct Case {
        std::vector<uint8_t> row;
        std::vector<uint8_t> codes;
    };
    const std::vector<Case> cases = {
        {{9, 9, 9, 9}, {4, 9, 0, 1}},
        {{1, 2, 3, 4, 5}, {0, 5, 1, 2, 3, 4, 5, 0, 0, 1}},
        {{1, 2, 3, 4}, {0, 4, 1, 2, 3, 4, 0, 1}},
        {{7}, {1, 7, 0, 1}},
        {{7, 7}, {2, 7, 0, 1}},
        {{7, 8}, {1, 7, 1, 8, 0, 1}},
        {{1, 2, 2, 2, 2}, {1, 1, 4, 2, 0, 1}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        EncodeRle8Row(c.row.data(), static_cast<int32_t>(c.row.size()), false, out);
        EXPECT_EQ(out, c.codes);
    }
    std::vector<uint8_t> out;
    const uint8_t two[2] = {5, 5};
    // With true the row ends with end of line (0, 0) instead of end of bitmap.
    EncodeRle8Row(two, 2, true, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{2, 5, 0, 0}));
    // Long runs split at 255.
    std::vector<uint8_t> row(600, 3);
    out.clear();
    EncodeRle8Row(row.data(), 600, false, out);
    // 600 = 255 + 255 + 90.
    EXPECT_EQ(out, (std::vector<uint8_t>{255, 3, 255, 3, 90, 3, 0, 1}));
}

TEST(BmpEncoder, HeaderFacts) {
    struct Case {
        TPixelFormat format;
        bool rle;
        uint16_t bitCount;
        uint32_t compression;
        uint32_t offBits;
        uint32_t clrUsed;
    };
    const Case cases[] = {
        {pf1bit, false, 1, BI_RGB, 54 + 8, 2},       {pf4bit, true, 4, BI_RLE4, 54 + 64, 16}, {pf8bit, true, 8, BI_RLE8, 54 + 1024, 256},
        {pf15bit, false, 16, BI_RGB, 54, 0},         {pf16bit, false, 16, BI_BITFIELDS, 66, 0},
        {pf24bit, false, 24, BI_RGB, 54, 0},         {pf32bit, false, 32, BI_BITFIELDS, 70, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        auto image = MakeImage(c.format, 5, 3, 1);
        const auto bytes = Encode(*image, c.rle);
        const TBITMAPFILEHEADER fh = bmp::ParseFileHeader(bytes.data());
        const TBITMAPINFOHEADER ih = bmp::ParseInfoHeader(bytes.data() + 14);
        // 19778 is 0x4D42, the bytes 'B', 'M' read as a little-endian 16-bit value.
        EXPECT_EQ(fh.bfType, 19778);
        EXPECT_EQ(fh.bfOffBits, c.offBits);
        EXPECT_EQ(fh.bfSize, bytes.size());
        EXPECT_EQ(ih.biSize, 40u);
        EXPECT_EQ(ih.biWidth, 5);
        EXPECT_EQ(ih.biHeight, 3);
        EXPECT_EQ(ih.biPlanes, 1);
        EXPECT_EQ(ih.biBitCount, c.bitCount);
        EXPECT_EQ(ih.biCompression, c.compression);
        // The image size field counts only the pixel bytes after the offset.
        EXPECT_EQ(ih.biSizeImage, bytes.size() - c.offBits);
        EXPECT_EQ(ih.biXPelsPerMeter, 100);
        EXPECT_EQ(ih.biClrUsed, c.clrUsed);
        // Five 24-bit pixels take 15 bytes, padded to 16, over 3 rows.
        if (c.format == pf24bit) EXPECT_EQ(ih.biSizeImage, 16u * 3);
        // The 565 masks 0xF800, 0x07E0 and 0x001F stored little-endian.
        if (c.format == pf16bit) EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 54, bytes.begin() + 66),
                                           (std::vector<uint8_t>{0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}));
    }
}

TEST(BmpEncoder, OneBitRowInFileOrder) {
    // Leftmost pixel in the highest bit; palette entry 0 is a 0 bit.
    TLxBitmap image;
    image.SetPixelFormat(pf1bit);
    image.SetSize(10, 1);
    image.PaletteCount = 2;
    image.Palette[0] = 0;
    image.Palette[1] = MakeColor(255, 255, 255);
    auto* store = static_cast<TBitmapData1*>(image.BitmapData.get());
    // A set raw bit is written as a 0 bit, which selects entry 0. Only pixels 1 and 9 become 1
    // bits, at 0x40 of each byte, and the 2 bytes pad to 4 after the 62-byte start (54 + 8).
    for (int x = 0; x < 10; ++x) store->SetRawPixel(x, 0, x != 1 && x != 9);  // set bit: entry 0
    const auto bytes = Encode(image, false);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 62, bytes.end()), (std::vector<uint8_t>{0x40, 0x40, 0, 0}));
}

TEST(BmpEncoder, Refusals) {
    TBmpEncoder encoder;
    EXPECT_THROW(encoder.SetBitCount(7), Exception);
    try {
        encoder.SetBitCount(48);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid color depth");
    }
    // A refused SetBitCount leaves the earlier value, here 24.
    EXPECT_EQ(encoder.BitCount, 24);
    encoder.SetBytesPerPixel(4);
    EXPECT_EQ(encoder.BitCount, 32);
    encoder.SetBitCount(15);
    EXPECT_EQ(encoder.GetBytesPerPixel(), 2);

    struct Case {
        const char* name;
        TPixelFormat format;
        uint8_t bitCount;
        bool rle;
        int paletteCount;
        const char* message;
    };
    const Case cases[] = {
        {"RLE at 24 bits", pf24bit, 24, true, 0, "Can't use RLE compression with 24 bits per pixel"},
        {"no palette", pf8bit, 8, false, 0, "Image palette is too big or absent"},
        {"palette too big", pf4bit, 4, false, 17, "Image palette is too big or absent"},
        // The rows are read as the bit count says: a store of another depth is refused.
        {"32 bits from an 8-bit store", pf8bit, 32, false, 256, "Invalid color depth"},
        {"16 bits from a 15-bit store", pf15bit, 16, false, 0, "Invalid color depth"},
        {"8 bits from a 24-bit store", pf24bit, 8, false, 0, "Invalid color depth"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = MakeImage(c.format, 5, 2, 3);
        // Overrides the full table that MakeImage set, giving 0 for absent and 17 for too big at 4
        // bits.
        image->PaletteCount = c.paletteCount;
        TBmpEncoder e;
        e.SetBitCount(c.bitCount);
        e.UseRLE = c.rle;
        TMemoryStream out;
        try {
            e.WriteImage(out, image.get());
            ADD_FAILURE() << "no error";
        } catch (const Exception& ex) {
            EXPECT_STREQ(ex.what(), c.message);
        }
        // Each refusal comes before anything is written and before a colour table is built.
        EXPECT_EQ(out.Size(), 0);
        EXPECT_TRUE(e.ColorTable.empty());
    }
}

TEST(BmpEncoder, RleImageWithoutRowsStillEnds) {
    TLxBitmap image;
    image.SetPixelFormat(pf8bit);
    image.SetSize(5, 0);
    image.PaletteCount = 2;
    const auto bytes = Encode(image, true);
    // Even with no rows, the pixel data still ends with end of bitmap (0, 1).
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 2, bytes.end()), (std::vector<uint8_t>{0, 1}));
    TLxBitmap back;
    DecodeBytes(bytes, back);
    EXPECT_EQ(back.GetHeight(), 0);
}

namespace {
// Our pixels as the reference decoders give them: 15/16-bit in 5/6-bit steps.
TRgbaImage Expected(TLxBitmap& image) {
    TRgbaImage out = ToRgba(image);
    const TPixelFormat pf = image.GetPixelFormat();
    if (pf != pf15bit && pf != pf16bit) return out;
    for (int y = 0; y < out.Height; ++y)
        for (int x = 0; x < out.Width; ++x) {
            const uint8_t* p = image.GetScanLine(y) + 2 * x;
            const unsigned w = p[0] | p[1] << 8;
            // In 565 the 5 red bits are the top of the word and green has 6 bits. In 555, bit 15
            // is dropped.
            const unsigned r = pf == pf16bit ? w >> 11 : (w >> 10) & 31, g = pf == pf16bit ? (w >> 5) & 63 : (w >> 5) & 31, b = w & 31;
            const unsigned gTop = pf == pf16bit ? 63 : 31;
            uint8_t* q = &out.Rgba[(static_cast<size_t>(y) * out.Width + x) * 4];
            // Widening with rounding: r = 16 gives (4080 + 15) / 31 = 132.
            q[0] = static_cast<uint8_t>((r * 255 + 15) / 31);
            // For a 6-bit green of 32: (8160 + 31) / 63 = 130.
            q[1] = static_cast<uint8_t>((g * 255 + gTop / 2) / gTop);
            q[2] = static_cast<uint8_t>((b * 255 + 15) / 31);
        }
    return out;
}
}  // namespace

TEST(BmpEncoder, ReferenceDecodersReadOurFiles) {
    // ImageMagick is optional. Without it only stb_image is checked.
    const bool haveIm = HaveImageMagick();
    for (const TDepth& d : kDepths)
        for (int width : {1, 7, 33, 257}) {
            SCOPED_TRACE(testing::Message() << "format " << d.Format << (d.Rle ? " RLE" : "") << " width " << width);
            auto image = MakeImage(d.Format, width, 5, static_cast<uint32_t>(width + d.Format));
            const auto bytes = Encode(*image, d.Rle);
            const TRgbaImage expected = Expected(*image);
            // stb_image reads the uncompressed ones (not always the fourth mask that
            // follows a 40-byte header at 32 bits); 15/16 bits are widened its own way.
            const bool narrow = d.Format == pf15bit || d.Format == pf16bit;
            if (!d.Rle && d.Format != pf32bit) {
                int w = 0, h = 0, n = 0;
                stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
                ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
                TRgbaImage stb;
                stb.Width = w;
                stb.Height = h;
                stb.Rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
                stbi_image_free(pixels);
                // stb_image widens 15 and 16 bits its own way, so those depths get a tolerance of
                // 4 per channel, against 1 for ImageMagick and 0 otherwise.
                EXPECT_EQ(CompareRgb(expected, stb, narrow ? 4 : 0), "") << "stb_image";
            }
            if (!haveIm) continue;
            // One temporary path is overwritten by every case.
            const std::string path = test::TempPath("ours.bmp");
            test::WriteBytes(path, bytes);
            TRgbaImage im;
            ASSERT_TRUE(ImageMagickDecode(path, im));
            EXPECT_EQ(CompareRgb(expected, im, narrow ? 1 : 0), "") << "ImageMagick";
        }
}
