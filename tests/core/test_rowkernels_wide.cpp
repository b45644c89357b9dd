// The row kernels that move many pixels at a time (red and blue exchanged for
// 24- and 32-bit targets) give the bytes of a pixel-by-pixel reference for every
// row length, write nothing past the row, and keep their step for interlace passes.
#include <gtest/gtest.h>

#include <random>

#include "core/rowkernels.h"

namespace lx {
namespace {

TEST(RowKernels, WideRedBlueExchangeEveryLength) {
    std::mt19937 rng(5);
    for (int bytesPerPixel : {3, 4}) {
        const TRowLayout layout = bytesPerPixel == 3 ? TRowLayout::RGB8 : TRowLayout::RGBA8;
        const TRowKernel kernel = SelectRowKernel(layout, 8 * bytesPerPixel);
        ASSERT_NE(kernel, nullptr);
        for (uint32_t count = 0; count <= 70; ++count) {
            for (uint32_t step : {1u, 2u}) {
                SCOPED_TRACE(testing::Message() << bytesPerPixel << " bytes, " << count << " pixels, step " << step);
                std::vector<uint8_t> src(static_cast<size_t>(count) * bytesPerPixel);
                for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
                std::vector<uint8_t> want(static_cast<size_t>(count) * step * bytesPerPixel + 16, 0xEE);
                for (uint32_t k = 0; k < count; ++k) {
                    uint8_t* d = &want[static_cast<size_t>(k) * step * bytesPerPixel];
                    const uint8_t* s = &src[static_cast<size_t>(k) * bytesPerPixel];
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                    if (bytesPerPixel == 4) d[3] = s[3];
                }
                std::vector<uint8_t> got(want.size(), 0xEE);
                kernel(src.data(), got.data(), count, step);
                EXPECT_EQ(got, want);
            }
        }
    }
}

}  // namespace
}  // namespace lx
