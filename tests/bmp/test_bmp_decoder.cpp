// The BMP decoder on hand-made files: headers, colour tables, gaps, masks, RLE
// opcodes, hostile sizes, progress and cancelling (cuts of files, real files and
// the reference decoder: test_bmp_corpus.cpp).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "../common/testutil.h"
#include "base/bytes.h"
#include "../common/bytewriter.h"
#include "bmptestutil.h"
#include "codecs/bmp/bmpencoder.h"
#include "picture/bmpimage.h"

using namespace lx;
using namespace lx::bmptest;

namespace {
// The message of the decoder's exception, "" when the file decoded.
std::string DecodeError(const std::vector<uint8_t>& bytes, TLxBitmap& image) {
    try {
        DecodeBytes(bytes, image);
    } catch (const EBmpError& e) {
        return e.what();
    }
    return "";
}
std::string DecodeError(const std::vector<uint8_t>& bytes) {
    TLxBitmap image;
    return DecodeError(bytes, image);
}

std::vector<uint8_t> Le32(uint32_t v) {
    std::vector<uint8_t> b;
    test::PutLE32(b, v);
    return b;
}
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An 8-bit 4 x 2 image, bottom row first in the file.
TBmpBuilder Pal8() {
    TBmpBuilder b;
    b.GreyTable(256);
    b.Data = {10, 11, 12, 13, 20, 21, 22, 23};
    return b;
}

uint8_t Index8(TLxBitmap& image, int x, int y) { return image.GetScanLine(y)[x]; }
uint8_t Index4(TLxBitmap& image, int x, int y) { return (image.GetScanLine(y)[x / 2] >> (x % 2 ? 4 : 0)) & 0x0F; }
}  // namespace

// The module's records keep the file's sizes (the later headers' mask fields sit at 40..55).
static_assert(sizeof(RLEOPCODE) == 2 && sizeof(TColorRGB) == 3 && sizeof(TColorRGBA) == 4, "pixel records");
static_assert(sizeof(TBITMAPINFOHEADER) == 40 && sizeof(TBITMAPV4HEADER) == 108, "header records");
static_assert(offsetof(TBITMAPV4HEADER, bV4RedMask) == 40 && offsetof(TBITMAPV4HEADER, bV4AlphaMask) == 52, "mask fields");

TEST(BmpDecoder, HeaderSizeIsCheckedBeforeTheHeaderIsRead) {
    // Sizes below 12 would read a negative count; 13 to 39 are no known header.
    for (uint32_t size : {0u, 3u, 4u, 11u, 13u, 39u}) {
        SCOPED_TRACE(size);
        auto bytes = Pal8().Build();
        StoreLE32(&bytes[14], size);
        EXPECT_EQ(DecodeError(bytes), "Invalid header size");
    }
    // A header longer than the 513-byte record: the excess is skipped.
    TBmpBuilder big = Pal8();
    big.HeaderSize = 40 + 600;
    big.HeaderTail.assign(600, 0xEE);
    TLxBitmap image;
    EXPECT_EQ(DecodeError(big.Build(), image), "");
    EXPECT_EQ(Index8(image, 3, 0), 23);
    EXPECT_EQ(Index8(image, 0, 1), 10);
    // ... and a file that ends inside it is short.
    auto cut = big.Build();
    cut.resize(14 + 560);
    EXPECT_EQ(DecodeError(cut), "Premature End of Stream");
}

TEST(BmpDecoder, ImmediateRefusals) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    auto withField = [](TBmpBuilder b, size_t at, std::vector<uint8_t> v) {
        auto bytes = b.Build();
        std::copy(v.begin(), v.end(), bytes.begin() + static_cast<long>(at));
        return bytes;
    };
    TBmpBuilder rle4at8 = Pal8();
    rle4at8.Compression = BI_RLE4;
    TBmpBuilder bpp2 = Pal8();
    bpp2.BitCount = 2;
    TBmpBuilder core2;
    core2.HeaderSize = 12;
    core2.BitCount = 2;
    core2.Table.assign(12, 0);
    core2.Data.assign(8, 0);
    std::vector<Case> cases = {
        {"empty", {}, "Premature End of Stream"},
        {"file header only", Cat({Pal8().Build()}), "Premature End of Stream"},
        {"not BM", withField(Pal8(), 0, {'B', 'A'}), "Not a BMP Image"},
        {"offset inside the table", withField(Pal8(), 10, Le32(54 + 100)), "Corrupt File"},
        {"RLE4 at 8 bits", rle4at8.Build(), "Unsupported Compression"},
        {"2 bits", bpp2.Build(), "Unsupported bit count"},
        {"core header at 2 bits", core2.Build(), "BPP 2 not supported"},
        {"negative width", withField(Pal8(), 18, Le32(uint32_t(-4))), "Corrupt File"},
        {"height -2^31", withField(Pal8(), 22, Le32(0x80000000u)), "Corrupt File"},
        {"absurd size", withField(Pal8(), 18, Le32(0x7FFFFFFF)), "Image too large"},
    };
    cases[1].bytes.resize(14);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeError(c.bytes), c.message);
    }
}

TEST(BmpDecoder, AbsurdSizeIsRefusedBeforeAllocating) {
    TBmpBuilder b = Pal8();
    b.Width = 60000;
    b.Height = -60000;
    TLxBitmap image;
    EXPECT_EQ(DecodeError(b.Build(), image), "Image too large");
    EXPECT_EQ(image.BitmapData->Bits, nullptr);
}

TEST(BmpDecoder, CoreHeaderAt24BitsHasNoColourTable) {
    // As ImageMagick's BMP2: and ppmtobmp -os2 write them: pixels right after the header.
    TBmpBuilder b;
    b.HeaderSize = 12;
    b.BitCount = 24;
    b.Width = 2;
    b.Height = 2;
    b.Data = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    TLxBitmap image;
    ASSERT_EQ(DecodeError(b.Build(), image), "");
    EXPECT_EQ(image.GetPixelFormat(), pf24bit);
    EXPECT_EQ(image.PaletteCount, 0);
    EXPECT_EQ(image.GetPixel(0, 1), MakeColor(3, 2, 1));
    EXPECT_EQ(image.GetPixel(1, 0), MakeColor(12, 11, 10));
    // The 8-bit core header keeps its RGB triples.
    TBmpBuilder c;
    c.HeaderSize = 12;
    c.BitCount = 8;
    c.Width = 1;
    c.Height = 1;
    for (int i = 0; i < 256; ++i) c.Table.insert(c.Table.end(), {uint8_t(i), 0, uint8_t(255 - i)});
    c.Data = {7, 0, 0, 0};
    ASSERT_EQ(DecodeError(c.Build(), image), "");
    EXPECT_EQ(image.PaletteCount, 256);
    EXPECT_EQ(image.GetPixel(0, 0), MakeColor(248, 0, 7));
}

TEST(BmpDecoder, ColourCountAbove256KeepsTheFirst256) {
    TBmpBuilder b = Pal8();
    b.ClrUsed = 300;
    b.GreyTable(256);
    b.Table.insert(b.Table.end(), 44 * 4, 0xAB);
    TLxBitmap image;
    ASSERT_EQ(DecodeError(b.Build(), image), "");
    EXPECT_EQ(image.PaletteCount, 256);
    EXPECT_EQ(image.Palette[255], MakeColor(255, 255, 255));
    EXPECT_EQ(Index8(image, 1, 1), 11);
    // A count the file cannot hold.
    b.ClrUsed = 0x40000000;
    EXPECT_EQ(DecodeError(b.Build()), "Premature end of file in color table");
}

TEST(BmpDecoder, TableOfATrueColourImageNeverSwallowsThePixels) {
    // A 24-bit file whose colours-used field is far too large but whose pixel offset is right.
    TBmpBuilder b;
    b.BitCount = 24;
    b.Width = 1;
    b.Height = 1;
    b.ClrUsed = 0x01000000;
    b.Data = {1, 2, 3, 0};
    TLxBitmap image;
    ASSERT_EQ(DecodeError(b.Build(), image), "");
    EXPECT_EQ(image.GetPixel(0, 0), MakeColor(3, 2, 1));
}

TEST(BmpDecoder, GapBeforeThePixelsIsSkipped) {
    TBmpBuilder b = Pal8();
    b.BeforeData.assign(5000, 0x55);
    TLxBitmap image;
    ASSERT_EQ(DecodeError(b.Build(), image), "");
    EXPECT_EQ(Index8(image, 0, 0), 20);
    // An offset past the end of the file: the skip stops there and the rows report it.
    auto bytes = Pal8().Build();
    StoreLE32(&bytes[10], 0x7FFFFFFF);
    EXPECT_EQ(DecodeError(bytes), "Premature End of Stream");
    // A 32-bit gap longer than the header record: masks from it, the rest skipped.
    TBmpBuilder c;
    c.BitCount = 32;
    c.Compression = BI_BITFIELDS;
    c.Width = 1;
    c.Height = 1;
    c.BeforeData = Cat({Le32(0x0000FF00), Le32(0x00FF0000), Le32(0xFF000000)});
    c.BeforeData.resize(2000, 0xFF);
    c.Data = {0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(DecodeError(c.Build(), image), "");
    EXPECT_EQ(image.GetPixel(0, 0), MakeColor(0x22, 0x33, 0x44));
}

TEST(BmpDecoder, BitFieldMasks) {
    struct Case {
        const char* name;
        uint16_t bitCount;
        uint32_t headerSize;
        std::vector<uint32_t> masks;  // empty: compression 0
        std::vector<uint8_t> pixel;   // one pixel, padded row
        TPixelFormat format;
        TColor color;
        int alpha;  // -1: not checked
    };
    std::vector<Case> cases = {
        {"16 bit default", 16, 40, {}, {0x1F, 0x7C, 0, 0}, pf15bit, MakeColor(255, 0, 255), -1},
        {"16 bit 565", 16, 40, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07, 0, 0}, pf16bit, MakeColor(0, 255, 0), -1},
        {"16 bit 555", 16, 40, {0x7C00, 0x03E0, 0x001F}, {0x00, 0x7C, 0, 0}, pf15bit, MakeColor(255, 0, 0), -1},
        {"32 bit default", 32, 40, {}, {1, 2, 3, 4}, pf32bit, MakeColor(3, 2, 1), 4},
        {"32 bit x-R-G-B", 32, 40, {0xFF000000, 0x00FF0000, 0x0000FF00}, {9, 1, 2, 3}, pf32bit, MakeColor(3, 2, 1), 0},
        // Four bits per component: 15 gives 255, 8 gives 136, 0 gives 0; the alpha mask of a V4 header.
        {"32 bit 4444", 32, 108, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0x8F, 0xF0, 0, 0}, pf32bit, MakeColor(0, 136, 255), 255},
        // A 1-bit and a 2-bit component.
        {"32 bit 1-2-1", 32, 40, {0x8, 0x6, 0x1}, {0x0D, 0, 0, 0}, pf32bit, MakeColor(255, 170, 255), -1},
        // A V4 header whose alpha mask is 0 gives alpha 0.
        {"V4 without alpha", 32, 108, {0xFF0000, 0xFF00, 0xFF, 0}, {1, 2, 3, 4}, pf32bit, MakeColor(3, 2, 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBmpBuilder b;
        b.BitCount = c.bitCount;
        b.Width = 1;
        b.Height = 1;
        b.HeaderSize = c.headerSize;
        std::vector<uint8_t> masks;
        for (uint32_t m : c.masks) masks = Cat({masks, Le32(m)});
        if (!c.masks.empty()) b.Compression = BI_BITFIELDS;
        if (c.headerSize > 40) {
            masks.resize(c.headerSize - 40, 0);
            b.HeaderTail = masks;
        } else {
            b.BeforeData = masks;
        }
        b.Data = c.pixel;
        TLxBitmap image;
        ASSERT_EQ(DecodeError(b.Build(), image), "");
        EXPECT_EQ(image.GetPixelFormat(), c.format);
        if (c.format == pf32bit) {
            const uint8_t* p = image.GetScanLine(0);
            EXPECT_EQ(MakeColor(p[2], p[1], p[0]), c.color);
            if (c.alpha >= 0) EXPECT_EQ(p[3], c.alpha);
        } else {
            EXPECT_EQ(image.GetPixel(0, 0), c.color);
        }
    }
}

TEST(BmpDecoder, MaskErrors) {
    TBmpBuilder b;
    b.BitCount = 32;
    b.Compression = BI_BITFIELDS;
    b.Width = 1;
    b.Height = 1;
    b.Data = {0, 0, 0, 0};
    b.BeforeData = Cat({Le32(0x00FF0000), Le32(0x0001FF00), Le32(0xFF)});
    EXPECT_EQ(DecodeError(b.Build()), "Overlapping component mask");
    b.BitCount = 16;
    b.BeforeData = Cat({Le32(0xFC00), Le32(0x03E0), Le32(0x1F)});
    TLxBitmap image;
    try {
        DecodeBytes(b.Build(), image);
        FAIL();
    } catch (const EZelBitMapError& e) {
        EXPECT_STREQ(e.what(), "Custom 16 bit mask not supported");
    }
}

TEST(BmpDecoder, MasksBeforeAColourTable) {
    // A 40-byte bit-field header keeps its masks ahead of the colour table (565 with table).
    TBmpBuilder b;
    b.BitCount = 16;
    b.Compression = BI_BITFIELDS;
    b.Width = 2;
    b.Height = 1;
    b.ClrUsed = 2;
    b.HeaderTail = {};
    b.Table = Cat({Le32(0xF800), Le32(0x07E0), Le32(0x001F), Le32(0x00FF0000), Le32(0x0000FF00)});
    b.Data = {0x00, 0xF8, 0xE0, 0x07};
    TLxBitmap image;
    ASSERT_EQ(DecodeError(b.Build(), image), "");
    EXPECT_EQ(image.GetPixelFormat(), pf16bit);
    EXPECT_EQ(image.GetPixel(0, 0), MakeColor(255, 0, 0));
    EXPECT_EQ(image.GetPixel(1, 0), MakeColor(0, 255, 0));
}

TEST(BmpDecoder, IndexedRowsAndRowOrder) {
    // 1 bit: white then black in the table, so index 0 shows white.
    TBmpBuilder one;
    one.BitCount = 1;
    one.Width = 10;
    one.Height = 1;
    one.Table = {255, 255, 255, 0, 0, 0, 0, 0};
    one.Data = {0xA0, 0x40, 0, 0};  // 1010 0000 01
    TLxBitmap image;
    ASSERT_EQ(DecodeError(one.Build(), image), "");
    const TColor white = MakeColor(255, 255, 255), black = 0;
    const TColor expect1[10] = {black, white, black, white, white, white, white, white, white, black};
    for (int x = 0; x < 10; ++x) EXPECT_EQ(image.GetPixel(x, 0), expect1[x]) << x;
    // 4 bits, odd width.
    TBmpBuilder four;
    four.BitCount = 4;
    four.Width = 3;
    four.Height = 1;
    four.GreyTable(16);
    four.Data = {0x12, 0x30, 0, 0};
    ASSERT_EQ(DecodeError(four.Build(), image), "");
    EXPECT_EQ(Index4(image, 0, 0), 1);
    EXPECT_EQ(Index4(image, 1, 0), 2);
    EXPECT_EQ(Index4(image, 2, 0), 3);
    // Top-down: the first file row is the top row, exactly |height| rows read.
    TBmpBuilder top = Pal8();
    top.Height = -2;
    ASSERT_EQ(DecodeError(top.Build(), image), "");
    EXPECT_EQ(Index8(image, 0, 0), 10);
    EXPECT_EQ(Index8(image, 0, 1), 20);
}

namespace {
TBmpBuilder Rle(uint32_t compression, int width, int height, std::vector<uint8_t> data) {
    TBmpBuilder b;
    b.BitCount = compression == BI_RLE8 ? 8 : 4;
    b.Compression = compression;
    b.Width = width;
    b.Height = height;
    b.GreyTable(compression == BI_RLE8 ? 256 : 16);
    b.Data = std::move(data);
    return b;
}
}  // namespace

TEST(BmpDecoder, Rle8Opcodes) {
    // Bottom row: run of 3, absolute 5 (odd: one pad byte); EOL; delta (1, 1); run of 2; EOB.
    auto b = Rle(BI_RLE8, 8, 3, {3, 9, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 0, 2, 1, 1, 2, 7, 0, 1});
    TLxBitmap image;
    ASSERT_EQ(DecodeError(b.Build(), image), "");
    const uint8_t bottom[8] = {9, 9, 9, 1, 2, 3, 4, 5};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Index8(image, x, 2), bottom[x]);
    // Row 1 was left by the delta; row 0 has the run at column 1, the rest never written (0).
    const uint8_t top[8] = {0, 7, 7, 0, 0, 0, 0, 0};
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(Index8(image, x, 1), 0);
        EXPECT_EQ(Index8(image, x, 0), top[x]);
    }
}

TEST(BmpDecoder, Rle8RunsIntoThePaddedRow) {
    // Width 5 pads to 8: a run may end there, its excess is dropped (ImageMagick writes these).
    TLxBitmap image;
    ASSERT_EQ(DecodeError(Rle(BI_RLE8, 5, 1, {5, 1, 3, 0, 0, 1}).Build(), image), "");
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Index8(image, x, 0), 1);
    ASSERT_EQ(DecodeError(Rle(BI_RLE8, 5, 1, {3, 1, 0, 5, 2, 3, 4, 5, 6, 0, 0, 1}).Build(), image), "");
    EXPECT_EQ(Index8(image, 4, 0), 3);
    // One byte beyond the padded row is corrupt.
    EXPECT_EQ(DecodeError(Rle(BI_RLE8, 5, 1, {9, 1, 0, 1}).Build()), "Corrupt RLE-compressed Data");
    EXPECT_EQ(DecodeError(Rle(BI_RLE8, 5, 1, {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1}).Build()), "Corrupt RLE-compressed Data");
}

TEST(BmpDecoder, RleErrors) {
    struct Case {
        const char* name;
        uint32_t compression;
        int width, height;
        std::vector<uint8_t> data;
        const char* message;
    };
    std::vector<Case> cases = {
        {"RLE8 without end of bitmap", BI_RLE8, 4, 1, {4, 1, 0, 0}, "Premature EOF in RLE-compressed data"},
        {"RLE8 half an opcode", BI_RLE8, 4, 1, {4}, "Premature EOF in RLE-compressed data"},
        {"RLE8 short delta", BI_RLE8, 4, 1, {0, 2, 1}, "Premature EOF in RLE-compressed data"},
        {"RLE8 short absolute run", BI_RLE8, 4, 1, {0, 3, 1, 2}, "Premature EOF in RLE-compressed data"},
        {"RLE8 missing pad byte", BI_RLE8, 4, 1, {0, 3, 1, 2, 3}, "Premature EOF in RLE-compressed data"},
        {"RLE8 run above the image", BI_RLE8, 4, 1, {0, 2, 0, 1, 1, 1, 0, 1}, "Corrupt RLE-compressed Data"},
        {"RLE4 run of width + 2", BI_RLE4, 3, 1, {5, 0x12, 0, 1}, "Corrupt RLE-compressed Data"},
        {"RLE4 run above the image", BI_RLE4, 3, 1, {0, 2, 0, 1, 2, 0x12, 0, 1}, "Corrupt RLE-compressed Data"},
        {"RLE4 absolute past the row", BI_RLE4, 3, 1, {0, 4, 0x12, 0x34, 0, 1}, "Corrupt RLE-compressed Data"},
        {"RLE4 missing pad byte", BI_RLE4, 8, 1, {0, 3, 0x12, 0x30}, "Premature EOF in RLE-compressed data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeError(Rle(c.compression, c.width, c.height, c.data).Build()), c.message);
    }
    // Negative height: refused after the bitmap has been sized, before any pixel.
    TLxBitmap image;
    EXPECT_EQ(DecodeError(Rle(BI_RLE8, 4, -2, {4, 1, 0, 1}).Build(), image), "Negative height not allowed in an RLE image");
    EXPECT_EQ(image.GetWidth(), 4);
    EXPECT_EQ(image.GetHeight(), 2);
}

TEST(BmpDecoder, Rle4Runs) {
    // Width 3: a run of 4 nibbles is accepted, the fourth dropped.
    TLxBitmap image;
    ASSERT_EQ(DecodeError(Rle(BI_RLE4, 3, 1, {4, 0x5A, 0, 1}).Build(), image), "");
    EXPECT_EQ(Index4(image, 0, 0), 5);
    EXPECT_EQ(Index4(image, 1, 0), 10);
    EXPECT_EQ(Index4(image, 2, 0), 5);
    // Absolute runs of 3 to 6 (pad byte when count mod 4 is 1 or 2), a delta, an early end of line.
    auto b = Rle(BI_RLE4, 12, 2,
                 {0, 3, 0x12, 0x30, 0, 4, 0x45, 0x67, 0, 5, 0x89, 0xAB, 0xC0, 0, 0, 0,  // bottom row: 3 + 4 + 5
                  0, 2, 2, 0, 0, 6, 0x12, 0x34, 0x56, 0, 0, 1});                      // top row from column 2
    ASSERT_EQ(DecodeError(b.Build(), image), "");
    const int bottom[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const int top[12] = {0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0};
    for (int x = 0; x < 12; ++x) {
        EXPECT_EQ(Index4(image, x, 1), bottom[x]) << x;
        EXPECT_EQ(Index4(image, x, 0), top[x]) << x;
    }
}

TEST(BmpDecoder, StreamStopsAfterThePixels) {
    auto bytes = Pal8().Build();
    const size_t end = bytes.size();
    bytes.resize(end + 100, 0xCC);
    TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
    TBmpDecoder decoder;
    TLxBitmap image;
    decoder.ReadImage(stream, &image);
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(end));
}

namespace {
struct ProgressLog {
    std::vector<uint32_t> Percents;
    int CancelAt = -1;
};
void Record(TBitmapImageCoder*, void* data, int32_t pass, int32_t passCount, const std::string& text, uint32_t percent, bool& cancel) {
    auto* log = static_cast<ProgressLog*>(data);
    EXPECT_EQ(pass, 1);
    EXPECT_EQ(passCount, 1);
    EXPECT_EQ(text, "BMP Decode");
    if (static_cast<int>(log->Percents.size()) == log->CancelAt) cancel = true;
    log->Percents.push_back(percent);
}
}  // namespace

TEST(BmpDecoder, ProgressFallsForBottomUpRowsThenReaches100) {
    TBmpBuilder b = Pal8();
    b.Width = 4;
    b.Height = 4;
    b.Data.assign(16, 1);
    TReadOnlyMemoryStream stream(nullptr, 0);
    auto bytes = b.Build();
    TReadOnlyMemoryStream in(bytes.data(), bytes.size());
    TBmpDecoder decoder;
    ProgressLog log;
    decoder.SetProgressFunction(Record, &log);
    TLxBitmap image;
    decoder.ReadImage(in, &image);
    EXPECT_EQ(log.Percents, (std::vector<uint32_t>{75, 50, 25, 0, 100}));
}

TEST(BmpDecoder, CancelRaisesAbortAndClosesTheFile) {
    const std::string path = test::TempPath("cancel.bmp");
    TBmpBuilder b = Pal8();
    test::WriteBytes(path, b.Build());
    TBMPImage image;
    ProgressLog log;
    log.CancelAt = 0;
    image.Decoder->SetProgressFunction(Record, &log);
    try {
        image.LoadFromFile(path);
        FAIL() << "no abort";
    } catch (const EGraphicsAbort& e) {
        EXPECT_STREQ(e.what(), "");
    }
    EXPECT_EQ(log.Percents.size(), 1u);
    EXPECT_EQ(test::OpenDescriptors(path), 0);
    // The size was set before the first row.
    EXPECT_EQ(image.GetWidth(), 4);
}

TEST(BmpDecoder, ZeroWidthImageReadsNoRows) {
    // A billion empty rows: nothing to read, done at once.
    TBmpBuilder b;
    b.BitCount = 24;
    b.Width = 0;
    b.Height = 1000000000;
    TLxBitmap image;
    ASSERT_EQ(DecodeError(b.Build(), image), "");
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetHeight(), 1000000000);
}
