// The wide paths of the inflate and the checksums: CRC-32 by carry-less
// multiplication and Adler-32 by vector sums against zlib and the portable
// forms for every short length and alignment; the inflate's fast loop on every
// match distance and length, on codes longer than its tables, and with errors
// raised by the call that reaches them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>

#include "codecs/io/adler32.h"
#include "codecs/io/crc32.h"
#include "codecs/io/inflatedecoder.h"
#include "tests/png/pngtestutil.h"

using namespace lx;
using namespace lx::pngtest;

namespace {

// An inflate stream over memory that refills in pieces of a given size.
class Pieces : public TInflateInputStream {
public:
    Pieces(const Bytes& data, size_t piece) : FData(data), FPiece(piece) {}
    void FillBuffer() override {
        const size_t n = std::min(FPiece, FData.size() - FPos);
        FBuf.assign(FData.begin() + long(FPos), FData.begin() + long(FPos + n));
        FPos += n;
        Current = n ? FBuf.data() : nullptr;
        BufferLimit = n ? FBuf.data() + n : nullptr;
    }
    bool EndReached() override { return FPos >= FData.size(); }

private:
    const Bytes& FData;
    Bytes FBuf;
    size_t FPiece, FPos = 0;
};

// Inflates a whole zlib stream, asking for output in pieces of the given size.
Bytes InflateAll(const Bytes& z, size_t inPiece, uint32_t outPiece) {
    Pieces s(z, inPiece);
    TInflateDecoder d;
    d.ReadZlibHeader(s);
    Bytes out, piece(outPiece);
    while (!d.EndOfStream) {
        const uint32_t got = d.Decode(s, outPiece, piece.data());
        out.insert(out.end(), piece.begin(), piece.begin() + got);
        if (got < outPiece) break;
    }
    return out;
}

TEST(WideChecksums, Crc32EveryShortLengthAndAlignment) {
    std::mt19937 rng(11);
    Bytes data(70000);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t n = 0; n <= 300; ++n) {
            const uint8_t* p = data.data() + offset;
            const uint32_t want = uint32_t(crc32(0, p, uInt(n)));
            ASSERT_EQ(Crc32(p, n), want) << offset << " " << n;
            ASSERT_EQ(Crc32UpdateRegisterPortable(0xFFFFFFFFu, p, n) ^ 0xFFFFFFFFu, want) << offset << " " << n;
        }
    // Long runs, continued across odd splits.
    for (size_t n : {size_t{1000}, size_t{65536 + 7}, data.size()}) {
        TCrc32 c;
        size_t at = 0;
        for (size_t split : {size_t{3}, size_t{64}, size_t{100}, size_t{4097}}) {
            const size_t k = std::min(split, n - at);
            c.Update(data.data() + at, k);
            at += k;
        }
        c.Update(data.data() + at, n - at);
        EXPECT_EQ(c.Value(), uint32_t(crc32(0, data.data(), uInt(n)))) << n;
    }
}

TEST(WideChecksums, Adler32EveryShortLengthAndLongRuns) {
    std::mt19937 rng(12);
    Bytes noise(40000), ones(40000, 0xFF);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    for (const Bytes* data : {&noise, &ones}) {
        for (size_t offset = 0; offset < 16; offset += 5)
            for (size_t n = 0; n <= 300; ++n) {
                const uint8_t* p = data->data() + offset;
                ASSERT_EQ(Adler32UpdateBlock(1, p, n), uint32_t(adler32(1, p, uInt(n)))) << offset << " " << n;
            }
        // Runs past the deferred modulo's limit, continued from a running value.
        for (size_t n : {size_t{5552}, size_t{5553}, size_t{5568}, size_t{11104 + 15}, data->size()}) {
            const size_t half = n / 3;
            const uint32_t first = Adler32UpdateBlock(1, data->data(), half);
            EXPECT_EQ(Adler32UpdateBlock(first, data->data() + half, n - half), uint32_t(adler32(1, data->data(), uInt(n)))) << n;
        }
    }
}

// Every distance from 1 to 70 with lengths from 3 to 258: random bytes repeated
// with that period, so that zlib codes them as matches at that distance.
TEST(WideInflate, EveryShortDistanceAndLength) {
    std::mt19937 rng(13);
    Bytes data;
    for (int distance = 1; distance <= 70; ++distance)
        for (int length : {3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 100, 257, 258}) {
            Bytes period(static_cast<size_t>(distance));
            for (uint8_t& b : period) b = static_cast<uint8_t>(rng());
            for (int i = 0; i < distance + length; ++i) data.push_back(period[static_cast<size_t>(i % distance)]);
            data.push_back(static_cast<uint8_t>(rng()));
        }
    for (int level : {1, 9}) {
        const Bytes z = Zlib(data, level);
        for (size_t inPiece : {size_t{7}, z.size()})
            for (uint32_t outPiece : {97u, 1u << 20}) EXPECT_EQ(InflateAll(z, inPiece, outPiece), data) << level << " " << inPiece << " " << outPiece;
    }
}

// Skewed symbols give literal/length codes up to 15 bits and distance codes longer
// than the fast tables resolve; such codes go through the careful step in the
// middle of the data.
TEST(WideInflate, CodesLongerThanTheTables) {
    std::mt19937 rng(14);
    Bytes data;
    std::geometric_distribution<int> skew(0.45);
    while (data.size() < 400000) {
        const uint32_t pick = rng() % 100;
        if (pick < 70) {
            data.push_back(static_cast<uint8_t>(std::min(skew(rng), 255)));
        } else if (pick < 97 || data.size() < 40000) {
            // Short runs: matches at distance 1.
            data.insert(data.end(), 3 + rng() % 5, data.empty() ? 0 : data.back());
        } else {
            // Now and then a match from far back, at a rarely used distance.
            const size_t back = 1 + (size_t(1) << (8 + rng() % 7)) + rng() % 300;
            const size_t from = data.size() - back;
            for (size_t i = 0; i < 20; ++i) data.push_back(data[from + i]);
        }
    }
    const Bytes z = Zlib(data, 9);
    EXPECT_EQ(InflateAll(z, z.size(), 65536), data);
    EXPECT_EQ(InflateAll(z, 5, 12001), data);
}

// A block of literals followed by a block of the invalid type 3: asked one byte at
// a time, every literal is handed out before the call that reaches the bad block
// raises; the literals decoded ahead of the calls do not bring the error forward.
TEST(WideInflate, ErrorComesWithTheCallThatReachesIt) {
    for (int literals : {1, 2, 3, 4, 5, 40}) {
        Bytes deflate;
        uint32_t acc = 0;
        int count = 0;
        auto bits = [&](uint32_t v, int n) {  // least significant bit first
            for (int i = 0; i < n; ++i) {
                acc |= ((v >> i) & 1u) << count;
                if (++count == 8) {
                    deflate.push_back(static_cast<uint8_t>(acc));
                    acc = 0;
                    count = 0;
                }
            }
        };
        auto code = [&](uint32_t c, int n) {  // Huffman codes most significant bit first
            for (int i = n - 1; i >= 0; --i) bits((c >> i) & 1u, 1);
        };
        bits(0, 1);  // not final
        bits(1, 2);  // fixed codes
        for (int i = 0; i < literals; ++i) code(0x30 + 'a' + static_cast<uint32_t>(i % 26), 8);
        code(0, 7);  // end of block
        bits(1, 1);
        bits(3, 2);  // the invalid block type
        if (count) deflate.push_back(static_cast<uint8_t>(acc));
        deflate.resize(deflate.size() + 8, 0);  // bytes enough for the fast loop's refills
        Bytes z(2 + deflate.size());
        z[0] = 0x78;
        z[1] = 0x01;
        std::copy(deflate.begin(), deflate.end(), z.begin() + 2);
        Pieces s(z, z.size());
        TInflateDecoder d;
        d.ReadZlibHeader(s);
        int handedOut = 0;
        std::string error;
        try {
            uint8_t b;
            while (d.Decode(s, 1, &b) == 1) ++handedOut;
        } catch (const Exception& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, "Invalid Compression Type") << literals;
        EXPECT_EQ(handedOut, literals);
    }
}

}  // namespace
