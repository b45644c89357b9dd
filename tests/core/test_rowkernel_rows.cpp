// The 8-bit colour row kernels on whole rows, long enough for their vector forms, against the
// per-pixel rule, also run in place.
#include <gtest/gtest.h>

#include <vector>

#include "core/rowkernels.h"

using namespace lx;

// Each layout runs with an empty row, one pixel, 15, 16 and 17 pixels, and a long 203-pixel row,
// first into a separate buffer and then in place.
TEST(RowKernelRows, EightBitColourRowsAndInPlace) {
    // A layout with its target depth, its bytes per pixel, and whether bytes 0 and 2 of each pixel
    // change places.
    struct Case {
        TRowLayout layout;
        int targetBits;
        int channels;
        bool swap;
    };
    const Case cases[] = {
        {TRowLayout::RGB8, 24, 3, true},
        {TRowLayout::BGR8, 24, 3, false},
        {TRowLayout::RGBA8, 32, 4, true},
        {TRowLayout::BGRA8, 32, 4, false},
    };
    for (const Case& c : cases)
        for (uint32_t count : {0u, 1u, 15u, 16u, 17u, 203u}) {
            SCOPED_TRACE(testing::Message() << int(c.layout) << " count " << count);
            // The three bytes past the row are never written by the rule, so any kernel write
            // beyond the row shows up as a difference.
            std::vector<uint8_t> src(count * c.channels + 3);
            uint32_t seed = 7;
            // A fixed linear congruential sequence, each byte taken from bit 16 up of the state,
            // so every run sees the same data.
            for (auto& b : src) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
            std::vector<uint8_t> want(src.size(), 0xA5), dst(src.size(), 0xA5);
            for (uint32_t k = 0; k < count; ++k)
                for (int i = 0; i < c.channels; ++i) {
                    // With swap, byte 0 takes source byte 2 and byte 2 takes byte 0; green (1) and
                    // alpha (3) stay where they are.
                    const int from = c.swap && i != 1 && i != 3 ? 2 - i : i;
                    want[k * c.channels + i] = src[k * c.channels + from];
                }
            const TRowKernel kernel = SelectRowKernel(c.layout, c.targetBits);
            kernel(src.data(), dst.data(), count, 1);
            EXPECT_EQ(dst, want);
            std::vector<uint8_t> inPlace = src;
            kernel(inPlace.data(), inPlace.data(), count, 1);
            // In place, the bytes past the row are the source's own, so the expectation's tail
            // becomes them.
            for (size_t i = count * c.channels; i < inPlace.size(); ++i) want[i] = src[i];
            EXPECT_EQ(inPlace, want);
        }
}

// The scaled 16-bit kernels: every word becomes w * 255 / 65535 truncated, in either byte order,
// on whole rows (vector form) and with a destination step.
TEST(RowKernelRows, ScaledSixteenBitKernels) {
    EXPECT_EQ(SelectScaledRowKernel(TRowLayout::RGBA16BE, 32), nullptr);
    EXPECT_EQ(SelectScaledRowKernel(TRowLayout::RGB16LE, 48), nullptr);
    EXPECT_EQ(SelectScaledRowKernel(TRowLayout::RGB8, 24), nullptr);
    for (bool be : {true, false}) {
        std::vector<uint8_t> words(2 * 65536 + 2);
        for (uint32_t w = 0; w < 65536; ++w) {
            words[2 * w] = static_cast<uint8_t>(be ? w >> 8 : w);
            words[2 * w + 1] = static_cast<uint8_t>(be ? w : w >> 8);
        }
        const TRowKernel grey = SelectScaledRowKernel(be ? TRowLayout::Grey16BE : TRowLayout::Grey16LE, 8);
        std::vector<uint8_t> out(65536 * 2, 0xA5);
        grey(words.data(), out.data(), 65536, 1);
        // Every 16-bit value is checked: 65535 gives 255, 257 gives 1 and 256 gives 0.
        for (uint32_t w = 0; w < 65536; ++w) ASSERT_EQ(out[w], w * 255 / 65535) << w;
        grey(words.data(), out.data(), 300, 2);
        for (uint32_t w = 0; w < 300; ++w) ASSERT_EQ(out[2 * w], w * 255 / 65535) << w;

        // RGB: 21845 pixels of consecutive words, to blue, green, red.
        const TRowKernel rgb = SelectScaledRowKernel(be ? TRowLayout::RGB16BE : TRowLayout::RGB16LE, 24);
        const uint32_t pixels = 65536 / 3;
        std::vector<uint8_t> bgr(pixels * 6, 0xA5);
        rgb(words.data(), bgr.data(), pixels, 1);
        for (uint32_t k = 0; k < pixels; ++k)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(bgr[3 * k + 2 - c], (3 * k + c) * 255 / 65535) << k;
        EXPECT_EQ(bgr[pixels * 3], 0xA5);
        rgb(words.data(), bgr.data(), 40, 2);
        // With step 2, pixel k starts at byte 6k, which holds the pixel's third word, 3k + 2.
        for (uint32_t k = 0; k < 40; ++k) ASSERT_EQ(bgr[6 * k], (3 * k + 2) * 255 / 65535) << k;
    }
}
