// JPEG decoder building blocks: the bit reader, Huffman tables, the
// dequantisation and inverse DCT, and the colour functions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "base/streams.h"
#include "codecs/jpeg/jpegcolor.h"
#include "codecs/jpeg/jpegdecoderdataunit.h"
#include "codecs/jpeg/jpeghuffmandecoder.h"
#include "codecs/jpeg/jpeginputfile.h"
#include "codecs/jpeg/jpegtypes.h"

namespace lx {
namespace {

// A JPEG input stream over bytes in memory, refilled in pieces of bufferSize.
struct TBytes {
    explicit TBytes(std::vector<uint8_t> bytes, int32_t bufferSize = 2048)
        : Data(std::move(bytes)), Memory(Data.data(), Data.size()), Stream(bufferSize) {
        Stream.Stream = &Memory;
    }
    std::vector<uint8_t> Data;
    TReadOnlyMemoryStream Memory;
    TJpegInputTStream Stream;
};

std::string Error(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

TEST(JpegBitReader, StuffedZeroIsSkippedAndMarkersStopTheReader) {
    for (int32_t buffer : {1, 2, 3, 2048}) {
        SCOPED_TRACE(buffer);
        TBytes b({0xFF, 0x00, 0x80}, buffer);
        b.Stream.EnterBitMode(8);
        EXPECT_EQ(b.Stream.ReadBits(8), 0xFFu);
        EXPECT_EQ(b.Stream.ReadBit(), 1u);
        EXPECT_EQ(b.Stream.ReadBit(), 0u);

        TBytes m({0xFF, 0xD0}, buffer);
        m.Stream.EnterBitMode(8);
        EXPECT_EQ(m.Stream.ReadBits(8), 0xFFu);
        EXPECT_EQ(Error([&] { m.Stream.ReadBit(); }), "Invalid Marker in Compressed Data");
        TBytes m2({0xFF, 0xD0}, buffer);
        m2.Stream.EnterBitMode(8);
        EXPECT_EQ(m2.Stream.ReadBits(4), 0xFu);
        EXPECT_EQ(Error([&] { m2.Stream.ReadBits(5); }), "Invalid Marker in Compressed Stream");
    }
}

TEST(JpegBitReader, EndOfDataMessages) {
    TBytes a({0x12});
    a.Stream.EnterBitMode(8);
    a.Stream.ReadBits(8);
    EXPECT_EQ(Error([&] { a.Stream.ReadBit(); }), "Premature end of stream");
    TBytes b({0x12});
    b.Stream.EnterBitMode(8);
    EXPECT_EQ(Error([&] { b.Stream.ReadBits(9); }), "Premature end of file");
    TBytes c({0xFF});
    c.Stream.EnterBitMode(8);
    c.Stream.ReadBits(8);
    EXPECT_EQ(Error([&] { c.Stream.ReadBit(); }), "Premature end of file");
    // Entering bit mode on an exhausted source never reads outside the buffer.
    TBytes d({});
    d.Stream.EnterBitMode(8);
    EXPECT_EQ(Error([&] { d.Stream.ReadBit(); }), "Premature end of stream");
    d.Stream.ExitBitMode();
    EXPECT_FALSE(d.Stream.BitMode);
}

TEST(JpegBitReader, ReadBitsAcrossBytesAndExitPositions) {
    TBytes b({0xA5, 0x3C, 0xF0, 0x11});
    b.Stream.EnterBitMode(8);
    EXPECT_EQ(b.Stream.ReadBits(5), 0x14u);   // 10100
    EXPECT_EQ(b.Stream.ReadBits(12), 0xA79u);  // 101 00111100 1
    b.Stream.ExitBitMode();                     // drops the rest of 0xF0
    EXPECT_EQ(b.Stream.ReadByte(), 0x11);

    // A fully read byte is still "the current byte": exit moves one past it.
    TBytes c({0xAB, 0xCD, 0xEF});
    c.Stream.EnterBitMode(8);
    c.Stream.ReadBits(8);
    c.Stream.ExitBitMode();
    EXPECT_EQ(c.Stream.ReadByte(), 0xCD);
    // A current 0xFF takes its stuffed 0x00 along.
    TBytes d({0xFF, 0x00, 0x42});
    d.Stream.EnterBitMode(8);
    d.Stream.ReadBits(3);
    d.Stream.ExitBitMode();
    EXPECT_EQ(d.Stream.ReadByte(), 0x42);
    // Nothing read: the first byte is dropped all the same.
    TBytes e({0x01, 0x02});
    e.Stream.EnterBitMode(8);
    e.Stream.ExitBitMode();
    EXPECT_EQ(e.Stream.ReadByte(), 0x02);
    // Exit after a byte boundary with bytes already loaded ahead.
    TBytes f({0x11, 0xFF, 0x00, 0x22, 0x33, 0x44, 0xFF, 0xD9});
    f.Stream.EnterBitMode(8);
    f.Stream.ReadBits(2);
    f.Stream.ExitBitMode();
    EXPECT_EQ(f.Stream.ReadByte(), 0xFF);
    EXPECT_EQ(f.Stream.ReadByte(), 0x00);
}

TEST(JpegInputFile, TellAndSeek) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    TBytes b(data);
    EXPECT_EQ(b.Stream.Tell(), 0);
    uint8_t buf[10];
    EXPECT_EQ(b.Stream.ReadBytes(buf, 10), 10);
    EXPECT_EQ(b.Stream.Tell(), 10);
    std::vector<uint8_t> rest(6000);
    EXPECT_EQ(b.Stream.ReadBytes(rest.data(), 6000), 4990);
    EXPECT_FALSE(b.Stream.MoreData());
    b.Stream.Seek(10);
    EXPECT_EQ(b.Stream.ReadByte(), data[10]);
    EXPECT_EQ(b.Stream.ReadBytes(rest.data(), 6000), 4989);

    // Exactly one buffer: the first fill leaves EndOfData unset, the next sets it.
    TBytes full(std::vector<uint8_t>(2048, 1));
    full.Stream.FillBuffer();
    EXPECT_FALSE(full.Stream.EndOfData);
    full.Stream.Current = full.Stream.BufferLimit;
    full.Stream.FillBuffer();
    EXPECT_TRUE(full.Stream.EndOfData);
    EXPECT_FALSE(full.Stream.MoreData());
}

// The luminance DC table of ITU T.81 K.3.
std::vector<uint8_t> LuminanceDc() {
    std::vector<uint8_t> t = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i) t.push_back(static_cast<uint8_t>(i));
    return t;
}

TEST(JpegHuffmanDecoder, DecodesShortestAndLongestCodes) {
    for (int32_t buffer : {1, 2048}) {
        std::vector<uint8_t> bytes = LuminanceDc();
        // 00 | 111111110 | 1111111111111111 (no such code)
        bytes.insert(bytes.end(), {0x3F, 0xDF, 0xFF, 0x00, 0xE0});
        TBytes b(bytes, buffer);
        TJpegHuffmanDecoder table;
        EXPECT_EQ(table.ReadTable(b.Stream), 28);
        b.Stream.EnterBitMode(8);
        EXPECT_EQ(table.Decode(b.Stream), 0);
        EXPECT_EQ(table.Decode(b.Stream), 11);
        EXPECT_EQ(Error([&] { table.Decode(b.Stream); }), "Bad Huffman Code Length");
    }
}

TEST(JpegHuffmanDecoder, RefusesOverfullAndEmptyTables) {
    std::vector<uint8_t> counts(16, 0);
    counts[15] = 255;
    counts[14] = 2;
    TBytes over(counts);
    TJpegHuffmanDecoder t1;
    EXPECT_EQ(Error([&] { t1.ReadTable(over.Stream); }), "Huffman count > 256");

    TBytes empty(std::vector<uint8_t>(16 + 8, 0));
    TJpegHuffmanDecoder t2;
    t2.ReadTable(empty.Stream);
    empty.Stream.EnterBitMode(8);
    EXPECT_EQ(Error([&] { t2.Decode(empty.Stream); }), "Bad Huffman Code Length");

    // 256 codes of length 1: the codes run far past 16 bits, no index leaves the table.
    std::vector<uint8_t> wide(16, 0);
    wide[0] = 255;
    wide[1] = 1;
    for (int i = 0; i < 256; ++i) wide.push_back(static_cast<uint8_t>(i));
    for (int i = 0; i < 8; ++i) wide.push_back(0xFF);
    for (int32_t buffer : {3, 2048}) {
        TBytes b(wide, buffer);
        TJpegHuffmanDecoder t3;
        t3.ReadTable(b.Stream);
        b.Stream.EnterBitMode(8);
        for (int i = 0; i < 8; ++i) {
            try {
                t3.Decode(b.Stream);
            } catch (const Exception&) {
            }
        }
    }
}

TEST(JpegDataUnit, MultipliersAndInverseDctExamples) {
    EXPECT_EQ(IdctC4, 45);
    EXPECT_EQ(IdctC2, 35);
    EXPECT_EQ(IdctC6, 84);
    uint16_t values[64];
    for (int i = 0; i < 64; ++i) values[i] = static_cast<uint16_t>(i + 1);
    values[0] = 16;
    TJpegDecoderQuantizationTable table;
    table.SetValues(values);
    EXPECT_EQ(table.Multipliers[0], 8192);
    // Position 41 comes from zig-zag index 22, position 48 from 21.
    TJpegDecoderQuantizationTable single;
    uint16_t ones[64];
    for (auto& v : ones) v = 1;
    ones[22] = 100;
    single.SetValues(ones);
    TJpegDecoderQuantizationTable base;
    for (auto& v : ones) v = 1;
    base.SetValues(ones);
    EXPECT_NEAR(single.Multipliers[41], base.Multipliers[41] * 100, 100);
    EXPECT_EQ(single.Multipliers[48], base.Multipliers[48]);

    int16_t block[64] = {};
    uint8_t samples[64];
    InverseDct(block, base, samples);
    for (uint8_t s : samples) EXPECT_EQ(s, 128);
    block[0] = 80;
    InverseDct(block, base, samples);
    for (uint8_t s : samples) EXPECT_EQ(s, 138);
    block[0] = -2000;
    InverseDct(block, base, samples);
    for (uint8_t s : samples) EXPECT_EQ(s, 0);
    // Extreme coefficients: the products wrap in 32 bits without an overflow trap
    // (the sanitizer build would catch signed overflow here).
    for (auto& c : block) c = 32767;
    TJpegDecoderQuantizationTable big;
    for (auto& v : ones) v = 255;
    big.SetValues(ones);
    InverseDct(block, big, samples);
}

// The vector transforms (of blocks in natural order and transposed) give the
// bytes of the scalar one: blocks of a few
// small coefficients as in photographs, dense blocks, and extreme values whose
// products wrap in 32 bits, with strong and weak tables and a row stride.
TEST(JpegDataUnit, VectorInverseDctEqualsScalar) {
#if defined(__x86_64__)
    uint32_t seed = 99;
    auto rnd = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::vector<TJpegDecoderQuantizationTable> tables(3);
    for (size_t t = 0; t < tables.size(); ++t) {
        uint16_t values[64];
        for (auto& v : values) v = static_cast<uint16_t>(t == 0 ? 1 : t == 1 ? 1 + rnd() % 40 : 255);
        tables[t].SetValues(values);
    }
    const bool wide = jpegdecoderdataunit::HasWideVectors();
    const ptrdiff_t stride = 19;
    for (int n = 0; n < 30000; ++n) {
        alignas(16) int16_t block[64] = {};
        const int kind = n % 4;
        for (int k = 0; k < 64; ++k) {
            if (kind == 0 && k > 0 && rnd() % 8) continue;
            uint32_t r = rnd();
            block[k] = kind == 3 ? static_cast<int16_t>(r) : kind == 2 ? static_cast<int16_t>(r % 4096) - 2048
                                                                       : static_cast<int16_t>(r % 64) - 32;
        }
        const TJpegDecoderQuantizationTable& table = tables[static_cast<size_t>(n) % tables.size()];
        uint8_t expect[8 * stride] = {}, sse[8 * stride] = {}, avx[8 * stride] = {};
        jpegdecoderdataunit::InverseDctScalar(block, table, expect, stride);
        jpegdecoderdataunit::InverseDctVector(block, table, sse, stride, false);
        ASSERT_EQ(std::memcmp(expect, sse, sizeof expect), 0) << "block " << n;
        if (wide) {
            jpegdecoderdataunit::InverseDctVector(block, table, avx, stride, true);
            ASSERT_EQ(std::memcmp(expect, avx, sizeof expect), 0) << "block " << n;
        }
        // The block stored transposed, as the sequential decoder gathers it.
        alignas(16) int16_t transposed[64];
        for (int i = 0; i < 64; ++i) transposed[(i & 7) * 8 + (i >> 3)] = block[i];
        for (bool w : {false, wide}) {
            uint8_t out[8 * stride] = {};
            jpegdecoderdataunit::InverseDctTransposedVector(transposed, table, out, stride, w);
            ASSERT_EQ(std::memcmp(expect, out, sizeof expect), 0) << "transposed block " << n << (w ? " (wide)" : "");
        }
    }
#else
    GTEST_SKIP() << "no vector forms on this processor";
#endif
}

TEST(JpegDataUnit, ZeroValueAndSixteenBitTables) {
    std::vector<uint8_t> bytes(64, 1);
    bytes[10] = 0;
    TBytes b(bytes);
    TJpegDecoderQuantizationTable t;
    EXPECT_EQ(Error([&] { t.ReadTable(b.Stream, 0); }), "Zero value in quantization table");
    EXPECT_EQ(Error([&] { t.ReadTable(b.Stream, 1); }), "Only 8-bit data is supported");
}

TEST(JpegColor, WorkedValues) {
    EXPECT_EQ(YCbCrToRed(100, 128, 200), 201);
    EXPECT_EQ(YCbCrToGreen(100, 128, 200), 49);
    EXPECT_EQ(YCbCrToBlue(100, 128, 200), 100);
    EXPECT_EQ(YCbCrToRed(0, 0, 0), 0);
    EXPECT_EQ(YCbCrToGreen(0, 0, 0), 135);
    EXPECT_EQ(YCbCrToBlue(0, 0, 0), 0);
    EXPECT_EQ(RgbToCb(0, 0, 1), 128);
    EXPECT_EQ(RgbToCr(255, 0, 0), 255);
}

// The fast colour paths give the extended-precision results on every input.
TEST(JpegColor, FastPathsEqualExtendedPrecisionEverywhere) {
    const jpegcolor::TYCbCrTables& t = jpegcolor::YCbCrTables();
    size_t bad = 0;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            uint8_t y = static_cast<uint8_t>(a), c = static_cast<uint8_t>(b);
            bad += t.Red[a * 256 + b] != YCbCrToRed(y, 0, c);
            bad += t.Blue[a * 256 + b] != YCbCrToBlue(y, c, 0);
            for (int d = 0; d < 256; ++d) {
                uint8_t e = static_cast<uint8_t>(d);
                bad += jpegcolor::FastGreen(t, y, c, e) != YCbCrToGreen(y, c, e);
                bad += jpegcolor::FastRgbToY(y, c, e) != RgbToY(y, c, e);
                bad += jpegcolor::FastRgbToCb(y, c, e) != RgbToCb(y, c, e);
                bad += jpegcolor::FastRgbToCr(y, c, e) != RgbToCr(y, c, e);
            }
        }
    EXPECT_EQ(bad, 0u);
    // The row converter, which works with per-chroma offsets.
    std::vector<uint8_t> ys(256), cbs(256), crs(256), bgr(256 * 3);
    size_t rowBad = 0;
    for (int cb = 0; cb < 256; ++cb)
        for (int cr = 0; cr < 256; ++cr) {
            for (int y = 0; y < 256; ++y) {
                ys[y] = static_cast<uint8_t>(y);
                cbs[y] = static_cast<uint8_t>(cb);
                crs[y] = static_cast<uint8_t>(cr);
            }
            jpegcolor::ConvertYCbCrRow(ys.data(), cbs.data(), crs.data(), bgr.data(), 256);
            for (int y = 0; y < 256; ++y) {
                uint8_t Y = static_cast<uint8_t>(y), B = static_cast<uint8_t>(cb), R = static_cast<uint8_t>(cr);
                rowBad += bgr[y * 3] != YCbCrToBlue(Y, B, R);
                rowBad += bgr[y * 3 + 1] != YCbCrToGreen(Y, B, R);
                rowBad += bgr[y * 3 + 2] != YCbCrToRed(Y, B, R);
            }
        }
    EXPECT_EQ(rowBad, 0u);
    // The vector row converters against the portable ones (checked above) on rows
    // whose chroma changes from pixel to pixel: every chroma pair once per row,
    // luma shifted each time so that every Y meets every pair; on the first
    // shift also against the functions.
    {
        const int n = 256 * 256;
        std::vector<uint8_t> y(2 * n), cb(n), cr(n), fast(6 * n), portable(6 * n);
        for (int i = 0; i < n; ++i) {
            cb[i] = static_cast<uint8_t>(i & 255);
            cr[i] = static_cast<uint8_t>(i >> 8);
        }
        size_t bad = 0, differ = 0;
        for (int shift = 0; shift < 256; ++shift) {
            for (int i = 0; i < 2 * n; ++i) y[i] = static_cast<uint8_t>(i * 37 + shift);
            jpegcolor::ConvertYCbCrRow(y.data(), cb.data(), cr.data(), fast.data(), n - 3);
            jpegcolor::ConvertYCbCrRowPortable(y.data(), cb.data(), cr.data(), portable.data(), n - 3);
            differ += std::memcmp(fast.data(), portable.data(), 3 * (n - 3)) != 0;
            if (shift == 0)
                for (int i = 0; i < n - 3; ++i) {
                    const uint8_t* p = &fast[3 * i];
                    bad += p[0] != YCbCrToBlue(y[i], cb[i], cr[i]) || p[1] != YCbCrToGreen(y[i], cb[i], cr[i]) ||
                           p[2] != YCbCrToRed(y[i], cb[i], cr[i]);
                }
            jpegcolor::ConvertYCbCrRowHalf(y.data(), cb.data(), cr.data(), fast.data(), 2 * n - 5);
            jpegcolor::ConvertYCbCrRowHalfPortable(y.data(), cb.data(), cr.data(), portable.data(), 2 * n - 5);
            differ += std::memcmp(fast.data(), portable.data(), 3 * (2 * n - 5)) != 0;
            // Two rows sharing the chroma rows: the second row is the first one
            // from its 5th pixel on.
            {
                const int m = 2 * n - 16;
                std::vector<uint8_t> second(3 * m);
                jpegcolor::ConvertYCbCrRowPairHalf(y.data(), y.data() + 5, cb.data(), cr.data(), fast.data(), second.data(), m);
                jpegcolor::ConvertYCbCrRowHalfPortable(y.data(), cb.data(), cr.data(), portable.data(), m);
                differ += std::memcmp(fast.data(), portable.data(), 3 * m) != 0;
                jpegcolor::ConvertYCbCrRowHalfPortable(y.data() + 5, cb.data(), cr.data(), portable.data(), m);
                differ += std::memcmp(second.data(), portable.data(), 3 * m) != 0;
            }
            if (shift == 0)
                for (int i = 0; i < 2 * n - 5; ++i) {
                    const uint8_t* p = &fast[3 * i];
                    const uint8_t b = cb[i / 2], r = cr[i / 2];
                    bad += p[0] != YCbCrToBlue(y[i], b, r) || p[1] != YCbCrToGreen(y[i], b, r) || p[2] != YCbCrToRed(y[i], b, r);
                }
        }
        EXPECT_EQ(bad, 0u);
        EXPECT_EQ(differ, 0u);
    }
    // Red and blue ignore the other chroma component.
    EXPECT_EQ(YCbCrToRed(10, 0, 200), YCbCrToRed(10, 255, 200));
    EXPECT_EQ(YCbCrToBlue(10, 200, 0), YCbCrToBlue(10, 200, 255));
}

}  // namespace
}  // namespace lx
