// Small files that claim huge images (tests/data/bmp/hostile, made by make_hostile.py):
// refused before the bitmap is sized, or, for run-length data that legitimately skips
// rows, decoded without backing the untouched rows; and the same files under a lowered
// decode memory limit.
#include <gtest/gtest.h>

#include "../common/testutil.h"
#include "base/bytes.h"
#include "bmptestutil.h"
#include "core/imagegeometry.h"
#include "picture/lxpicture.h"

using namespace lx;
using namespace lx::bmptest;

namespace {
// The message of the exception a load through the picture raises, "" when it decodes.
std::string LoadError(const std::string& path, TLxPicture& picture) {
    try {
        picture.LoadFromFile(path);
    } catch (const EBmpError& e) {
        return e.what();
    } catch (const Exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "";
}

struct THostile {
    const char* file;
    const char* message;  // "" when the file decodes
    bool sized;           // the bitmap was sized before the end of the data was found
    int width, height;    // of the decoded or partly decoded image
};

const THostile kHostile[] = {
    {"bitfields32_huge.bmp", "Premature End of Stream", false, 0, 0},
    {"bitfields32_widest_row.bmp", "Premature End of Stream", false, 0, 0},
    {"rgb24_huge.bmp", "Premature EOF in image data", false, 0, 0},
    {"pal1_widest_row.bmp", "Premature End of Stream", false, 0, 0},
    {"pal8_topdown_huge.bmp", "Premature End of Stream", false, 0, 0},
    // One whole row: it is kept, as the rows of any file cut short are.
    {"pal8_one_row_tall.bmp", "Premature End of Stream", true, 3000, 700000},
    {"rgb24_one_row_tall.bmp", "Premature EOF in image data", true, 10000, 30000},
    // Run-length data whose escapes skip rows, or end the bitmap at once: honest files.
    {"rle8_sparse.bmp", "", true, 10000, 149760},
    {"rle4_sparse.bmp", "", true, 20000, 149760},
    {"rle8_end_only.bmp", "", true, 46000, 46000},
    {"rle8_runs_every_row.bmp", "", true, 40000, 40000},
};

std::string HostilePath(const char* file) { return test::DataPath(std::string("bmp/hostile/") + file); }
}  // namespace

TEST(BmpLimits, SmallFilesClaimingHugeImages) {
    for (const THostile& h : kHostile) {
        SCOPED_TRACE(h.file);
        TLxPicture picture;
        EXPECT_EQ(LoadError(HostilePath(h.file), picture), h.message);
        ASSERT_NE(picture.Bitmap, nullptr);
        TLxBitmap& image = *picture.Bitmap;
        if (!h.sized) {
            EXPECT_EQ(image.GetWidth(), 0);
            EXPECT_EQ(image.BitmapData->Bits, nullptr);
            continue;
        }
        EXPECT_EQ(image.GetWidth(), h.width);
        EXPECT_EQ(image.GetHeight(), h.height);
    }
}

TEST(BmpLimits, SparseRunLengthFilesDecodeTheirRuns) {
    // rle8_sparse: one-pixel runs of index 1, each a column right of and 234 rows above the last.
    TLxPicture picture;
    ASSERT_EQ(LoadError(HostilePath("rle8_sparse.bmp"), picture), "");
    TLxBitmap& image = *picture.Bitmap;
    const int bottom = image.GetHeight() - 1;
    for (int k : {0, 1, 639}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(image.GetScanLine(bottom - 234 * k)[k], 1);
        EXPECT_EQ(image.GetScanLine(bottom - 234 * k)[k + 1], 0);
        EXPECT_EQ(image.GetScanLine(bottom - 234 * k - 1)[k], 0);
    }
    // rle4_sparse: the same with the high nibble 1 (the store keeps pixel 0 in the low nibble).
    ASSERT_EQ(LoadError(HostilePath("rle4_sparse.bmp"), picture), "");
    TLxBitmap& four = *picture.Bitmap;
    EXPECT_EQ(four.GetScanLine(four.GetHeight() - 1 - 234 * 638)[319], 0x01);
    // pal8_one_row_tall: the bottom row arrived.
    EXPECT_EQ(LoadError(HostilePath("pal8_one_row_tall.bmp"), picture), "Premature End of Stream");
    TLxBitmap& tall = *picture.Bitmap;
    EXPECT_EQ(tall.GetScanLine(tall.GetHeight() - 1)[255], 255);
    EXPECT_EQ(tall.GetScanLine(tall.GetHeight() - 2)[255], 0);
}

TEST(BmpLimits, LoweredMemoryLimitRefusesTheClaimsFirst) {
    TDecodeMemoryLimit limit(64 << 20);
    for (const THostile& h : kHostile) {
        SCOPED_TRACE(h.file);
        TLxPicture picture;
        EXPECT_EQ(LoadError(HostilePath(h.file), picture), "Image too large");
        EXPECT_EQ(picture.Bitmap->BitmapData->Bits, nullptr);
    }
    // A file within the limit still decodes.
    TBmpBuilder b;
    b.Width = 1024;
    b.Height = 1024;
    b.GreyTable(256);
    b.Data.assign(1024 * 1024, 7);
    TLxBitmap image;
    ASSERT_NO_THROW(DecodeBytes(b.Build(), image));
    EXPECT_EQ(image.GetScanLine(1023)[1023], 7);
    // The limit counts the row a bit-field image is converted from as well as the bitmap.
    TDecodeMemoryLimit tighter(1024 * 1024 * 4);
    TBmpBuilder masks;
    masks.BitCount = 32;
    masks.Compression = BI_BITFIELDS;
    masks.Width = 1024;
    masks.Height = 1024;
    masks.BeforeData.resize(12);
    StoreLE32(&masks.BeforeData[0], 0xFF000000u);  // R-G-B-x: converted row by row
    StoreLE32(&masks.BeforeData[4], 0x00FF0000u);
    StoreLE32(&masks.BeforeData[8], 0x0000FF00u);
    masks.Data.assign(size_t{1024} * 1024 * 4, 1);
    try {
        DecodeBytes(masks.Build(), image);
        FAIL() << "decoded past the limit";
    } catch (const EBmpError& e) {
        EXPECT_STREQ(e.what(), "Image too large");
    }
    masks.Compression = BI_RGB;  // default masks: rows go straight into the bitmap
    masks.BeforeData.clear();
    ASSERT_NO_THROW(DecodeBytes(masks.Build(), image));
}

TEST(BmpLimits, UncompressedClaimMustFillARow) {
    // Without a whole row the image is refused unsized; with one the rows that arrived are kept.
    struct Case {
        uint16_t bitCount;
        size_t dataBytes;
        const char* message;
        bool sized;
    };
    const Case cases[] = {
        {8, 7, "Premature End of Stream", false},
        {8, 8, "Premature End of Stream", true},
        {24, 23, "Premature EOF in image data", false},
        {24, 24, "Premature EOF in image data", true},
        {32, 31, "Premature End of Stream", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitCount * 1000 + c.dataBytes);
        TBmpBuilder b;
        b.BitCount = c.bitCount;
        b.Width = 8;
        b.Height = 1000;
        if (c.bitCount == 8) b.GreyTable(256);
        b.Data.assign(c.dataBytes, 9);
        TLxBitmap image;
        try {
            DecodeBytes(b.Build(), image);
            FAIL() << "decoded";
        } catch (const EBmpError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(image.GetWidth(), c.sized ? 8 : 0);
        if (c.sized) EXPECT_EQ(image.GetScanLine(999)[0], 9);
    }
}
