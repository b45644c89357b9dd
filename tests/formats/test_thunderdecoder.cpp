// The ThunderScan decoder: the documented packets, rows of the published layout (each
// row starting on a byte, runs cut at the row's end), the output room, and the
// corpus's ThunderScan file against libtiff.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "formats/thunderdecoder.h"
#include "tests/common/testutil.h"
#include "tests/formats/tifforacle.h"

using namespace lx;
using namespace lx::test;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Thunder(uint32_t width, const Bytes& packed, size_t room) {
    auto in = std::make_unique<uint8_t[]>(packed.size() + 1);
    std::copy(packed.begin(), packed.end(), in.get());
    Bytes out(room, 0xEE);
    const uint8_t* src = in.get();
    uint8_t* dst = out.data();
    TThunderDecoder(width).Decode(src, dst, static_cast<int32_t>(packed.size()), static_cast<int32_t>(room));
    EXPECT_EQ(src, in.get());
    EXPECT_EQ(dst, out.data());
    return out;
}

}  // namespace

TEST(ThunderDecoder, Packets) {
    struct {
        const char* name;
        uint32_t width;
        Bytes packed;
        Bytes expected;
    } const cases[] = {
        {"two raw pixels", 4, {0xC5, 0xC7}, {0x57, 0xEE}},
        {"a run of one more", 4, {0xC5, 0xC7, 0x01}, {0x57, 0x70}},
        {"two-bit deltas 0, -1, none", 3, {0xC5, 0x4E}, {0x55, 0x40}},
        {"three-bit deltas +3, -3, 0, none", 4, {0xC5, 0x9D, 0x84}, {0x58, 0x55}},
        {"deltas wrap in four bits", 2, {0xC0, 0x7F}, {0x0F}},
        // Width 5: rows of 3 bytes; the last run of each row reaches its end.
        {"rows",
         5,
         {0xC5, 0xC7, 0x02, 0xC1, 0xC1, 0x83, 0xCF, 0x01, 0xCA, 0x04},
         {0x57, 0x77, 0x10, 0x11, 0x4F, 0xF0, 0xAA, 0xAA, 0xA0}},
        // A run longer than the row is cut; the next row starts from the next packet.
        {"run cut at the row", 3, {0xC9, 0x3F, 0xC2, 0x01}, {0x99, 0x90, 0x22, 0xEE}},
        {"every row starts from 0", 2, {0xC7, 0xC7, 0x51}, {0x77, 0x11}},
    };
    for (const auto& c : cases) EXPECT_EQ(Thunder(c.width, c.packed, c.expected.size()), c.expected) << c.name;
}

TEST(ThunderDecoder, Bounds) {
    // The output ends inside a row: odd room, half a byte pair.
    EXPECT_EQ(Thunder(6, {0x3F, 0x3F, 0x3F}, 2), (Bytes{0x00, 0x00}));
    EXPECT_EQ(Thunder(5, {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8}, 4), (Bytes{0x12, 0x34, 0x50, 0x67}));
    // Packed data that end early leave the rest as it was.
    EXPECT_EQ(Thunder(4, {0xC3}, 4), (Bytes{0x30, 0xEE, 0xEE, 0xEE}));
    // Width 0 decodes nothing.
    EXPECT_EQ(Thunder(0, {0xC3, 0x3F}, 2), (Bytes{0xEE, 0xEE}));
}

// The corpus's ThunderScan image against libtiff, whose decoder drops a run that ends at
// or past a row's end (those pixels stay 0 there): every row agrees, or libtiff's row is
// ours with such a final run left out.
TEST(ThunderDecoder, CorpusFile) {
    if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
    int files = 0;
    for (const std::string& path : CorpusTiffFiles()) {
        TTiffStrips strips;
        if (!TiffReadStrips(path, strips) || strips.Compression != 32809) continue;
        ++files;
        size_t rows = 0, runsDropped = 0;
        for (size_t s = 0; s < strips.Raw.size(); ++s) {
            const Bytes out = Thunder(strips.Width, strips.Raw[s], strips.Decoded[s].size());
            const Bytes& ref = strips.Decoded[s];
            const size_t line = strips.ScanlineSize;
            for (size_t r = 0; r + line <= out.size(); r += line, ++rows) {
                auto pixel = [&](const Bytes& b, size_t x) { return (b[r + x / 2] >> (x % 2 ? 0 : 4)) & 0xF; };
                size_t first = strips.Width;
                for (size_t x = 0; x < strips.Width; ++x)
                    if (pixel(out, x) != pixel(ref, x)) {
                        first = x;
                        break;
                    }
                if (first == strips.Width) continue;
                ++runsDropped;
                // From the first difference on, ours is one run of a value and libtiff's is 0.
                for (size_t x = first; x < strips.Width; ++x) {
                    ASSERT_EQ(pixel(ref, x), 0) << path << " row " << rows << " pixel " << x;
                    ASSERT_EQ(pixel(out, x), pixel(out, first)) << path << " row " << rows << " pixel " << x;
                }
            }
        }
        EXPECT_GT(rows, 0u);
        EXPECT_LT(runsDropped, rows);
    }
    EXPECT_GE(files, 1);
}
