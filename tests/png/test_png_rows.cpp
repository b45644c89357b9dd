// Rows unfiltered straight from the inflate's buffer, and in place when a row is
// too long for that: every filter type for every pixel size, at a common width and
// at one whose rows pass the in-place limit, against libpng.
#include <gtest/gtest.h>

#include <random>

#include "codecs/io/inflatedecoder.h"
#include "tests/png/pngtestutil.h"

using namespace lx;
using namespace lx::pngtest;

namespace {

TEST(PngRows, EveryFilterAndPixelSizeAgainstLibpng) {
    struct Kind {
        int colorType, depth, bytesPerPixel;
    };
    const Kind kinds[] = {{0, 8, 1}, {4, 8, 2}, {2, 8, 3}, {6, 8, 4}, {2, 16, 6}, {6, 16, 8}, {3, 4, 1}};
    std::mt19937 rng(21);
    for (const Kind& k : kinds) {
        const int bitsPerPixel = k.colorType == 3 ? k.depth : k.bytesPerPixel * 8;
        // Rows of 12 KB and rows past the limit for unfiltering from the inflate's buffer.
        const uint32_t longWidth = static_cast<uint32_t>((uint64_t{TInflateDecoder::kInPlaceLimit} * 8 + 8 * 1000) / bitsPerPixel);
        for (uint32_t width : {4001u, longWidth}) {
            SCOPED_TRACE(testing::Message() << "colour type " << k.colorType << ", depth " << k.depth << ", width " << width);
            const uint32_t height = 10;
            const size_t rowBytes = (size_t{width} * bitsPerPixel + 7) / 8;
            // Smooth rows with noise, so that every predictor has work to do.
            std::vector<Bytes> rows(height, Bytes(rowBytes));
            for (uint32_t y = 0; y < height; ++y)
                for (size_t i = 0; i < rowBytes; ++i) rows[y][i] = static_cast<uint8_t>(i / 7 + y * 3 + rng() % 5);
            const Bytes raw = FilterRows(rows, k.bytesPerPixel, {0, 1, 2, 3, 4, 4, 3, 2, 1, 0});
            Bytes extra;
            if (k.colorType == 3) extra = Chunk("PLTE", Bytes(16 * 3, 0x40));
            const Bytes file = MakePng(Ihdr(width, height, k.depth, k.colorType), Zlib(raw, 6), 8192, extra);
            const Reference ref = LibpngDecode(file);
            ASSERT_TRUE(ref.ok) << ref.error;
            TLxBitmap image;
            DecodePng(file, image);
            EXPECT_EQ(CompareWithReference(image, ref), "");
        }
    }
}

}  // namespace
