// What a PNG file may make the decoder allocate: image data the header claims must be
// something the rest of the file can inflate to, and the bitmap and row buffers are
// charged against the thread's decode limit before they are taken.
#include <gtest/gtest.h>
#include <zlib.h>

#include "core/imagegeometry.h"
#include "picture/lxpicture.h"
#include "tests/common/testutil.h"
#include "tests/png/pngtestutil.h"

using namespace lx;
using namespace lx::pngtest;

namespace {
std::vector<std::string> HostileFiles() {
    std::vector<std::string> files;
    for (const std::string& path : test::ListFiles(test::DataPath("png/hostile"), ".png")) files.push_back(path);
    return files;
}

// An image whose rows are all zeros, compressed as tightly as zlib can: close to the most
// that deflate can expand.
Bytes ZeroImage(uint32_t width, uint32_t height, int depth, int colorType, int interlace, uint64_t rawBytes) {
    Bytes extra = colorType == 3 ? Chunk("PLTE", {0, 0, 0, 255, 255, 255}) : Bytes{};
    return MakePng(Ihdr(width, height, depth, colorType, interlace), Zlib(Bytes(rawBytes, 0), 9), 0, extra);
}
}  // namespace

TEST(PngLimits, HostileFilesAreRefusedBeforeTheBitmapIsSized) {
    const std::vector<std::string> files = HostileFiles();
    ASSERT_GE(files.size(), 7u);
    for (const std::string& path : files) {
        const Bytes file = test::ReadBytes(path);
        EXPECT_LT(file.size(), 4096u) << path;
        // Through the front end, as the test program opens them.
        TLxPicture picture;
        try {
            picture.LoadFromFile(path);
            ADD_FAILURE() << path << " loaded";
        } catch (const EBadPngStream& e) {
            EXPECT_EQ(e.Message(), "Premature end of image data") << path;
        }
        // The decoder gives up at the header: the bitmap keeps its old size and format.
        TLxBitmap image;
        image.BeginImage(pf24bit, 3, 2);
        EXPECT_EQ(DecodeError(file), "Premature end of image data") << path;
        try {
            DecodePng(file, image);
        } catch (const EBadPngStream&) {
        }
        EXPECT_EQ(image.GetWidth(), 3) << path;
        EXPECT_EQ(image.GetHeight(), 2) << path;
        EXPECT_EQ(image.GetPixelFormat(), pf24bit) << path;
        // With a low decode limit the size alone is refused.
        TDecodeMemoryLimit limit(16 << 20);
        EXPECT_EQ(DecodeError(file), "Image Too Large") << path;
    }
}

TEST(PngLimits, TightlyCompressedHonestImagesStillDecode) {
    // About 1028 : 1, just below what deflate can do at most, in every layout and in both
    // interlace methods (the claim of an interlaced image is the sum of its passes).
    struct Case {
        uint32_t width, height;
        int depth, colorType, interlace;
        uint64_t raw;
    } cases[] = {
        {4000, 3000, 8, 0, 0, 3000ull * 4001},
        {4000, 3000, 8, 0, 1, 0},
        {32000, 1000, 1, 0, 0, 1000ull * 4001},
        {2000, 1500, 8, 6, 1, 0},
        {1000, 1000, 16, 2, 0, 1000ull * 6001},
        {3001, 1999, 4, 3, 1, 0},
    };
    for (const Case& c : cases) {
        uint64_t raw = c.raw;
        if (c.interlace) {
            // The seven passes' filtered rows, from the table of the format.
            static const uint32_t kPass[7][4] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                                 {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};
            static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
            const uint64_t bits = uint64_t(kChannels[c.colorType]) * c.depth;
            for (const auto& p : kPass) {
                if (p[0] >= c.height || p[1] >= c.width) continue;
                const uint64_t rows = (c.height - p[0] + p[2] - 1) / p[2], pixels = (c.width - p[1] + p[3] - 1) / p[3];
                raw += rows * (1 + (pixels * bits + 7) / 8);
            }
        }
        const Bytes file = ZeroImage(c.width, c.height, c.depth, c.colorType, c.interlace, raw);
        EXPECT_GT(double(raw) / double(file.size()), 990.0) << c.width << "x" << c.height;
        TLxBitmap image;
        ASSERT_EQ(DecodeError(file), "") << c.width << "x" << c.height << " type " << c.colorType << " interlace " << c.interlace;
        DecodePng(file, image);
        EXPECT_EQ(CompareWithReference(image, LibpngDecode(file)), "") << c.width << "x" << c.height;
    }
}

TEST(PngLimits, AClaimBeyondTheFileFailsAtTheHeader) {
    // The same tightly packed data under a header that claims 20 times as many rows.
    const Bytes data = Zlib(Bytes(3000ull * 4001, 0), 9);
    const Bytes honest = MakePng(Ihdr(4000, 3000, 8, 0), data);
    const Bytes greedy = MakePng(Ihdr(4000, 60000, 8, 0), data);
    TLxBitmap image;
    ASSERT_EQ(DecodeError(honest), "");
    EXPECT_EQ(DecodeError(greedy), "Premature end of image data");
    try {
        DecodePng(greedy, image);
    } catch (const EBadPngStream&) {
    }
    EXPECT_EQ(image.GetWidth(), 0);
    // Split into many IDAT chunks with ancillary chunks between header and data it is the same.
    const Bytes text = Chunk("tEXt", Bytes(1000, 'a'));
    Bytes padded = MakePng(Ihdr(4000, 60000, 8, 0), data, 100, text);
    EXPECT_EQ(DecodeError(padded), "Premature end of image data");
}

TEST(PngLimits, RowBuffersAreChargedWithTheBitmap) {
    // One row of 100000 16-bit RGBA pixels: a 400000-byte bitmap and two rows of 800000 bytes.
    const uint32_t width = 100000;
    Bytes row(1 + 8 * width, 7);
    row[0] = 0;  // no filter
    const Bytes file = MakePng(Ihdr(width, 1, 16, 6), Zlib(row, 6));
    {
        TDecodeMemoryLimit limit(1 << 20);  // the bitmap fits, the rows do not
        EXPECT_EQ(DecodeError(file), "Image Too Large");
    }
    {
        TDecodeMemoryLimit limit(300000);  // not even the bitmap
        EXPECT_EQ(DecodeError(file), "Image Too Large");
    }
    {
        TDecodeMemoryLimit limit(2 << 20);
        EXPECT_EQ(DecodeError(file), "");
    }
    // The budget belongs to one read: a decoder reading the file again starts afresh.
    TDecodeMemoryLimit limit(2 << 20);
    TPngDecoder decoder;
    for (int i = 0; i < 3; ++i) {
        TLxBitmap image;
        ASSERT_NO_THROW(DecodePng(file, image, &decoder)) << i;
    }
}

TEST(PngLimits, TwelveMegapixelImagesFromImageMagickDecode) {
    if (!test::FileExists("/usr/bin/convert")) GTEST_SKIP() << "no ImageMagick";
    // A 16-bit interlaced gradient: 72 MB of samples in under 100 KB, about 900 : 1.
    const std::string path = test::TempPath("gradient.png");
    ASSERT_EQ(test::Run("/usr/bin/convert -size 4000x3000 gradient:red-navy -interlace PNG '" + path + "'"), 0);
    const Bytes file = test::ReadBytes(path);
    ASSERT_LT(file.size(), 120000u);
    TLxPicture picture;
    ASSERT_NO_THROW(picture.LoadFromFile(path));
    ASSERT_EQ(picture.Bitmap->GetWidth(), 4000);
    ASSERT_EQ(picture.Bitmap->GetHeight(), 3000);
    EXPECT_EQ(CompareWithReference(*picture.Bitmap, LibpngDecode(file)), "");
}
