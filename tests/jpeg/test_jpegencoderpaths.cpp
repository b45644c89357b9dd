// JPEG encoder: the vector and table-driven paths give exactly the results of
// the one-value-at-a-time arithmetic they replace, and the scan coders keep
// the bytes of the files they wrote before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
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

// A picture from integer arithmetic only (the same on every platform): smooth
// ramps, grain of several strengths, hard edges that give large coefficients
// for every approximation level, and flat stretches for long end-of-band runs.
std::unique_ptr<TLxBitmap> IntegerPicture(int32_t w, int32_t h, uint32_t seed) {
    auto b = std::make_unique<TLxBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(w, h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = b->GetScanLine(y);
        for (int32_t x = 0; x < w; ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            const int band = (x / 16 + y / 12) % 4;
            const int grain = band == 0 ? 0 : static_cast<int>(seed >> 24) % (8 << band) - (4 << band);
            const int edge = ((x / 11) ^ (y / 7)) & 1 ? 90 : -90;
            int v[3] = {40 + 3 * x / 2 + grain, 200 - y + grain / 2 + (band == 3 ? edge : 0), (x * y) % 256 + (band == 2 ? edge : 0)};
            if (x > 3 * w / 4 && y > h / 2) v[0] = v[1] = v[2] = 77;  // flat corner
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(v[c], 0, 255));
        }
    }
    return b;
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t v : bytes) h = (h ^ v) * 1099511628211ull;
    return h;
}

// Progressive files keep their exact bytes: first AC scans with and without a
// point transform, refinement scans with correction bits in the zero runs and
// in end-of-band runs, narrow bands, greyscale, 4:2:0, every quality level
// kind, and end-of-band runs that reach their limit (blank greyscale of more
// than 32767 blocks).
TEST(JpegEncoderPaths, ProgressiveScansKeepTheirBytes) {
    struct TCase {
        const char* Name;
        std::function<void(TJpegEncoder&)> Setup;
        int32_t Width, Height;
        uint64_t Hash;
    };
    auto refinement = [](TJpegEncoder& e) {
        e.SetProgressive(true);
        e.SetScanAttributes(1, AllComponents, 0, 2);
        e.SetScanAttributes(2, ComponentBit(YCOMPONENT), 5, 2);
        e.SetScanAttributes(3, ComponentBit(CBCOMPONENT), 63, 1);
        e.SetScanAttributes(4, ComponentBit(CRCOMPONENT), 63, 3);
        e.SetScanAttributes(5, ComponentBit(YCOMPONENT), 63, 2);
    };
    const std::vector<TCase> cases = {
        {"default four scans", [](TJpegEncoder& e) { e.SetProgressive(true); }, 203, 157, 0xfefaae46f15b5cef},
        {"default four scans 4:2:0 level 9",
         [](TJpegEncoder& e) {
             e.SetProgressive(true);
             e.SetSamplingFrequency(YCOMPONENT, 2, 2);
             e.SetQuality(9);
         },
         203, 157, 0xc5af4292cd4f1109},
        {"refinement level 0", [&](TJpegEncoder& e) { refinement(e); e.SetQuality(0); }, 203, 157, 0x67cbc64395d02275},
        {"refinement level 3", [&](TJpegEncoder& e) { refinement(e); }, 203, 157, 0x4fb8ebd16ccef68c},
        {"refinement level 9 4:2:0",
         [&](TJpegEncoder& e) {
             refinement(e);
             e.SetSamplingFrequency(YCOMPONENT, 2, 2);
             e.SetQuality(9);
         },
         203, 157, 0x33cc7346665edcf0},
        {"refinement 17x9", [&](TJpegEncoder& e) { refinement(e); }, 17, 9, 0x1bea283681159d75},
        {"greyscale refinement",
         [&](TJpegEncoder& e) {
             refinement(e);
             e.Grayscale = true;
         },
         203, 157, 0x9c897c3800abd1d8},
        {"deep refinement",
         [](TJpegEncoder& e) {
             e.SetProgressive(true);
             e.SetQuality(0);
             e.SetScanAttributes(2, ComponentBit(YCOMPONENT), 63, 6);
             e.SetScanAttributes(3, ComponentBit(CBCOMPONENT), 1, 4);
             e.SetScanAttributes(4, ComponentBit(CRCOMPONENT), 63, 5);
             e.SetScanAttributes(5, ComponentBit(CBCOMPONENT), 63, 2);
         },
         203, 157, 0x2403d7e3f4814b69},
        {"blank greyscale, long end-of-band runs",
         [](TJpegEncoder& e) {
             e.Grayscale = true;
             e.SetProgressive(true);
             e.SetScanAttributes(2, ComponentBit(YCOMPONENT), 63, 1);
         },
         2048, 1032, 0x3d363d70a9234ec8},
    };
    for (const TCase& c : cases) {
        auto image = IntegerPicture(c.Width, c.Height, 3);
        if (c.Width == 2048) {
            for (int32_t y = 0; y < image->GetHeight(); ++y) std::memset(image->GetScanLine(y), 90, static_cast<size_t>(c.Width) * 3);
            image->GetScanLine(1000)[3 * 700] = 255;
            image->GetScanLine(500)[3 * 30] = 0;
        }
        TJpegEncoder e;
        c.Setup(e);
        TMemoryStream memory;
        e.WriteImageStream(memory, image.get());
        const uint64_t hash = Fnv1a(memory.Bytes());
        EXPECT_EQ(hash, c.Hash) << c.Name << ": 0x" << std::hex << hash;
    }
}

}  // namespace
}  // namespace lx
