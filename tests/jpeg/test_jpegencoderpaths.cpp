// JPEG encoder: the vector and table-driven paths give exactly the results of
// the one-value-at-a-time arithmetic they replace.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/jpeg/jpegcolor.h"
#include "codecs/jpeg/jpegencoder.h"
#include "codecs/jpeg/jpegencoderdataunit.h"
#include "codecs/jpeg/jpegoutputstream.h"
#include "base/streams.h"

namespace lx {
namespace {

// Sample blocks that reach the transform's extremes and its rounding
// boundaries: flat, saturated, alternating, ramps and pseudo-random noise.
std::vector<std::vector<uint8_t>> TestBlocks() {
    std::vector<std::vector<uint8_t>> blocks;
    for (int v : {0, 1, 127, 128, 129, 254, 255}) blocks.emplace_back(64, static_cast<uint8_t>(v));
    std::vector<uint8_t> b(64);
    for (int i = 0; i < 64; ++i) b[i] = ((i / 8 + i % 8) & 1) ? 255 : 0;
    blocks.push_back(b);
    for (int i = 0; i < 64; ++i) b[i] = static_cast<uint8_t>(i * 4);
    blocks.push_back(b);
    for (int i = 0; i < 64; ++i) b[i] = static_cast<uint8_t>((i % 8) * 36);
    blocks.push_back(b);
    uint32_t seed = 7;
    for (int n = 0; n < 4000; ++n) {
        // Noise of several amplitudes around several levels.
        const int level = static_cast<int>(seed >> 24), amplitude = 1 << (n % 9);
        for (auto& v : b) {
            seed = seed * 1664525u + 1013904223u;
            int x = level + static_cast<int>(seed >> 16) % amplitude - amplitude / 2;
            v = static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
        }
        blocks.push_back(b);
    }
    return blocks;
}

TEST(JpegEncoderPaths, ForwardDctMatchesTheOneValuePass) {
    if (!jpegencoder::ForwardDctVectorised()) GTEST_SKIP() << "no vector transform on this processor";
    const auto blocks = TestBlocks();
    TJpegEncoder encoder;
    for (int level : {0, 3, 5, 9}) {
        encoder.SetQuality(level);
        for (int t = 0; t < 2; ++t) {
            TJpegEncoderQuantizationTable& table = *encoder.QuantizationTables[t];
            table.BuildScaledTable();
            for (size_t n = 0; n < blocks.size(); ++n) {
                // Rows in a wider picture: the stride must be honoured.
                std::vector<uint8_t> wide(8 * 24, 0xA5);
                for (int y = 0; y < 8; ++y) std::memcpy(&wide[24 * y + 5], &blocks[n][8 * y], 8);
                int16_t expected[64], got[64], gotWide[64];
                jpegencoder::ForwardDctPortable(blocks[n].data(), 8, table, expected);
                ForwardDct(blocks[n].data(), table, got);
                ForwardDct(&wide[5], 24, table, gotWide);
                ASSERT_EQ(0, std::memcmp(expected, got, sizeof got)) << "level " << level << " table " << t << " block " << n;
                ASSERT_EQ(0, std::memcmp(expected, gotWide, sizeof got)) << "level " << level << " table " << t << " block " << n;
            }
        }
    }
}

// The register bit writer against a model that places one bit at a time:
// codes of every length, runs of 1-bits that make 0xFF bytes to stuff, and
// the buffer's end met at every offset of a four-byte store.
TEST(JpegEncoderPaths, BitWriterMatchesOneBitAtATime) {
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (int32_t lead = TJpegOutputFileStream::BufferSize - 9; lead < TJpegOutputFileStream::BufferSize; ++lead) {
        std::vector<uint8_t> expected(static_cast<size_t>(lead), 0x5A);
        std::vector<std::pair<uint32_t, int32_t>> codes;
        for (int i = 0; i < 3000; ++i) {
            const int32_t count = static_cast<int32_t>(next() % 33);
            // Mostly 1-bits in places, so that 0xFF bytes are common.
            const uint32_t bits = (i / 50) % 2 ? ~0u : next();
            codes.emplace_back(bits, count);
        }
        uint32_t byte = 0;
        int32_t filled = 0;
        for (auto& [bits, count] : codes)
            for (int32_t k = count - 1; k >= 0; --k) {
                byte = byte << 1 | ((bits >> k) & 1);
                if (++filled == 8) {
                    expected.push_back(static_cast<uint8_t>(byte));
                    if (byte == 0xFF) expected.push_back(0);
                    byte = 0;
                    filled = 0;
                }
            }
        if (filled) expected.push_back(static_cast<uint8_t>(byte << (8 - filled)));
        expected.push_back(0xD9);

        TMemoryStream memory;
        {
            TJpegOutputFileStream out;
            out.Attach(&memory);
            out.WriteBytes(expected.data(), lead);
            out.EnterBitMode(8);
            for (auto& [bits, count] : codes) out.OutputBits(bits, count);
            out.ExitBitMode();
            out.WriteByte(0xD9);
            out.Close();
        }
        ASSERT_EQ(memory.Bytes(), expected) << "lead " << lead;
    }
}

// Every RGB triple, in rows of every red value, and short rows that end
// inside a vector group.
TEST(JpegEncoderPaths, RgbRowConversionMatchesTheColourFunctions) {
    std::vector<uint8_t> bgr(65536 * 3 + 1), y(65536), cb(65536), cr(65536);
    size_t bad = 0;
    for (int r = 0; r < 256; ++r) {
        for (int i = 0; i < 65536; ++i) {
            bgr[3 * i] = static_cast<uint8_t>(i & 255);
            bgr[3 * i + 1] = static_cast<uint8_t>(i >> 8);
            bgr[3 * i + 2] = static_cast<uint8_t>(r);
        }
        for (uint32_t count : {65536u, 1u, 7u, 9u, 10u, 17u, 31u}) {
            // Starting at an odd pixel moves the half-way cases among the groups.
            const uint32_t start = count == 65536 ? 0 : 257 * count + 3;
            jpegencoder::ConvertRgbRow(&bgr[3 * start], y.data(), cb.data(), cr.data(), count);
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* p = &bgr[3 * (start + i)];
                bad += y[i] != jpegcolor::FastRgbToY(p[2], p[1], p[0]);
                bad += cb[i] != jpegcolor::FastRgbToCb(p[2], p[1], p[0]);
                bad += cr[i] != jpegcolor::FastRgbToCr(p[2], p[1], p[0]);
            }
        }
    }
    EXPECT_EQ(bad, 0u);
}

}  // namespace
}  // namespace lx
