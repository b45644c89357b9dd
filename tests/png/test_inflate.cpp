// The library's own inflate, CRC-32 and Adler-32, against zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "codecs/io/adler32.h"
#include "codecs/io/crc32.h"
#include "codecs/io/inflatedecoder.h"
#include "tests/png/pngtestutil.h"

using namespace lx;
using namespace lx::pngtest;

namespace {
// An inflate stream over memory that refills in pieces of a given size.
class PieceStream : public TInflateInputStream {
public:
    PieceStream(Bytes data, size_t piece) : FData(std::move(data)), FPiece(piece) {}
    void FillBuffer() override {
        size_t n = std::min(FPiece, FData.size() - FPos);
        FBuf.assign(FData.begin() + long(FPos), FData.begin() + long(FPos + n));
        FPos += n;
        Current = n ? FBuf.data() : nullptr;
        BufferLimit = n ? FBuf.data() + n : nullptr;
    }
    bool EndReached() override { return FPos >= FData.size(); }
    size_t Unread() const { return FData.size() - FPos + size_t(BufferLimit - Current); }

private:
    Bytes FData, FBuf;
    size_t FPiece, FPos = 0;
};

// Inflates all of a zlib stream, asking for pieces of the given size.
Bytes Inflate(const Bytes& z, size_t inPiece, uint32_t outPiece, size_t expect) {
    PieceStream s(z, inPiece);
    TInflateDecoder d;
    d.ReadZlibHeader(s);
    Bytes out(expect + 1000);
    size_t total = 0;
    while (!d.EndOfStream) {
        uint32_t want = std::min<uint32_t>(outPiece, uint32_t(out.size() - total));
        uint32_t got = d.Decode(s, want, out.data() + total);
        total += got;
        if (got < want) break;
    }
    out.resize(total);
    return out;
}

std::string InflateError(const Bytes& z, size_t expect = 4096) {
    try {
        Inflate(z, 3, 100, expect);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

Bytes Sample(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // Runs, repeats and noise mixed, so every kind of block and distance appears.
        switch ((i / 997) % 4) {
            case 0: b[i] = uint8_t(rng() & 0xFF); break;
            case 1: b[i] = uint8_t(i / 50); break;
            case 2: b[i] = i >= 300 ? b[i - 300 + (rng() % 3 == 0)] : 7; break;
            default: b[i] = "deflate window copies "[i % 22]; break;
        }
    }
    return b;
}

// Writes deflate bits: values least significant bit first, Huffman codes most significant first.
class BitWriter {
public:
    void Bits(uint32_t v, int n) {
        for (int i = 0; i < n; ++i) Bit((v >> i) & 1);
    }
    void Code(uint32_t code, int len) {
        for (int i = len - 1; i >= 0; --i) Bit((code >> i) & 1);
    }
    Bytes Finish() {
        if (FCount) FOut.push_back(FCur);
        FCur = 0;
        FCount = 0;
        return FOut;
    }

private:
    void Bit(uint32_t b) {
        FCur |= uint8_t(b << FCount);
        if (++FCount == 8) {
            FOut.push_back(FCur);
            FCur = 0;
            FCount = 0;
        }
    }
    Bytes FOut;
    uint8_t FCur = 0;
    int FCount = 0;
};

Bytes Wrap(const Bytes& deflate, const Bytes& output) {
    Bytes z(2 + deflate.size());
    z[0] = 0x78;
    z[1] = 0x01;
    std::copy(deflate.begin(), deflate.end(), z.begin() + 2);
    PutBE32(z, uint32_t(adler32(1, output.data(), uInt(output.size()))));
    return z;
}

// A dynamic block header with a complete code-length code (symbols 0..12 of
// length 4, 13..18 of length 5), then the given code-length symbols (symbol,
// extra value, extra bits).
struct ClSym {
    int sym, extra, bits;
};
void DynamicHeader(BitWriter& w, bool final, int hlit, int hdist, const std::vector<ClSym>& seq) {
    w.Bits(final, 1);
    w.Bits(2, 2);
    w.Bits(uint32_t(hlit), 5);
    w.Bits(uint32_t(hdist), 5);
    w.Bits(15, 4);
    const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < 19; ++i) w.Bits(order[i] < 13 ? 4 : 5, 3);
    for (const ClSym& c : seq) {
        if (c.sym < 13)
            w.Code(uint32_t(c.sym), 4);
        else
            w.Code(uint32_t(26 + c.sym - 13), 5);
        if (c.bits) w.Bits(uint32_t(c.extra), c.bits);
    }
}
// Literal/length lengths: symbol 0 and 256 get length 1 ('0' = literal 0, '1' = end).
std::vector<ClSym> TwoSymbolLiterals() { return {{1, 0, 0}, {18, 127, 7}, {18, 106, 7}, {1, 0, 0}}; }
}  // namespace

TEST(Checksums, Crc32MatchesZlibAndKnownValue) {
    EXPECT_EQ(Crc32("IEND", 4), 0xAE426082u);
    EXPECT_EQ(Crc32("", 0), 0u);
    Bytes b = Sample(10007, 1);
    for (size_t n : {0, 1, 7, 8, 9, 63, 1000, 10007}) {
        EXPECT_EQ(Crc32(b.data(), n), crc32(0, b.data(), uInt(n))) << n;
        TCrc32 c;
        c.Update(b.data(), n / 3);
        c.Update(b.data() + n / 3, n - n / 3);
        EXPECT_EQ(c.Value(), crc32(0, b.data(), uInt(n))) << n;
    }
    EXPECT_EQ(Crc32Table[1], 0x77073096u);
}

TEST(Checksums, Adler32MatchesZlib) {
    EXPECT_EQ(Adler32UpdateBlock(1, nullptr, 0), 1u);
    Bytes b(20000, 0xFF);  // all 0xFF stresses the deferred modulo
    Bytes s = Sample(20000, 2);
    for (const Bytes* data : {&b, &s}) {
        uint32_t bytewise = 1;
        for (uint8_t v : *data) bytewise = Adler32Update(bytewise, v);
        uint32_t ref = uint32_t(adler32(1, data->data(), uInt(data->size())));
        EXPECT_EQ(bytewise, ref);
        EXPECT_EQ(Adler32UpdateBlock(1, data->data(), data->size()), ref);
    }
}

TEST(Inflate, ZlibLevelsStrategiesAndWindows) {
    Bytes data = Sample(70000, 3);
    struct Variant {
        int level, wbits, strategy, memLevel;
    };
    std::vector<Variant> variants;
    for (int level = 0; level <= 9; ++level) variants.push_back({level, 15, Z_DEFAULT_STRATEGY, 8});
    for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED})
        for (int level : {1, 6, 9}) variants.push_back({level, 15, strategy, 8});
    for (int wbits = 9; wbits <= 14; ++wbits) variants.push_back({9, wbits, Z_DEFAULT_STRATEGY, wbits - 5});
    for (const Variant& v : variants) {
        Bytes z = Zlib(data, v.level, v.wbits, v.strategy, v.memLevel);
        for (auto pieces : {std::pair<size_t, uint32_t>{1 << 20, 1 << 20}, {1, 7}, {13, 4096}, {8192, 1}}) {
            if (pieces.second == 1 && v.level % 3 != 0) continue;  // byte-wise output is slow; a few variants suffice
            Bytes out = Inflate(z, pieces.first, pieces.second, data.size());
            ASSERT_EQ(out, data) << "level " << v.level << " wbits " << v.wbits << " strategy " << v.strategy << " pieces "
                                 << pieces.first << "/" << pieces.second;
        }
    }
}

TEST(Inflate, StoredFinalBlockKeepsTheTrailerWhole) {
    // Level 0 ends with a final stored block; the Adler-32 trailer follows at once.
    for (size_t n : {0, 1, 5, 65535, 65536, 100000}) {
        Bytes data = Sample(n, 4);
        Bytes z = Zlib(data, 0);
        for (size_t piece : {1, 3, 1 << 20}) {
            PieceStream s(z, piece);
            TInflateDecoder d;
            d.ReadZlibHeader(s);
            Bytes out(n + 10);
            uint32_t got = d.Decode(s, uint32_t(n + 10), out.data());
            EXPECT_EQ(got, n);
            EXPECT_TRUE(d.EndOfStream);
            EXPECT_EQ(s.Unread(), 0u) << "trailer not read whole, n=" << n;
            out.resize(got);
            EXPECT_EQ(out, data);
            // Asking again after the end reads nothing.
            EXPECT_EQ(d.Decode(s, 10, out.data()), 0u);
        }
    }
}

TEST(Inflate, HeaderChecks) {
    struct Case {
        Bytes z;
        const char* message;
    } cases[] = {
        {{0x78, 0x9D, 0x03, 0x00, 0, 0, 0, 1}, "Corrupt Compression Header flags"},
        {{0x88, 0x1C, 0x03, 0x00, 0, 0, 0, 1}, "Invalid Compression Window"},
        {{0x77, 0x85, 0x03, 0x00, 0, 0, 0, 1}, "Invalid Compression Method - Not (8) Deflate"},
        {{0x78, 0xBB, 0x03, 0x00, 0, 0, 0, 1}, "Preset dictionary flag set"},
        {{0x78, 0x9C, 0x03, 0x00, 0, 0, 0, 1}, ""},
        {{0x78, 0x9C, 0x07, 0x00, 0, 0, 0, 1}, "Invalid Compression Type"},
        {{0x78, 0x9C, 0x01, 0x01, 0x00, 0xFF, 0xFE, 0x41}, "Invalid Literal Count"},
        {{0x78, 0x9C, 0x03, 0x00, 0, 0, 0, 2}, "Stream Adler 32 Checksum error"},
    };
    for (const Case& c : cases) EXPECT_EQ(InflateError(c.z), c.message) << c.message;
}

TEST(Inflate, EmptyStoredBlocksAndLongCopies) {
    // Two empty stored blocks, then a fixed block with literal 'a' and a copy of
    // length 258 at distance 1 (symbol 285, distance code 0), then the end code.
    BitWriter w;
    w.Bits(0, 1);
    w.Bits(0, 2);
    Bytes z = {0x78, 0x01};
    Bytes head = w.Finish();
    z.insert(z.end(), head.begin(), head.end());
    for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) z.push_back(b);
    z.insert(z.end(), head.begin(), head.end());
    for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) z.push_back(b);
    BitWriter f;
    f.Bits(1, 1);
    f.Bits(1, 2);
    f.Code(0x30 + 'a', 8);
    f.Code(0xC5, 8);  // 285: codes 280..287 are 8 bits from 0xC0
    f.Code(0, 5);
    f.Code(0, 7);  // 256
    Bytes fixed = f.Finish();
    Bytes expect(259, 'a');
    Bytes full = z;
    full.insert(full.end(), fixed.begin(), fixed.end());
    PutBE32(full, uint32_t(adler32(1, expect.data(), uInt(expect.size()))));
    EXPECT_EQ(Inflate(full, 1, 100, 259), expect);
    EXPECT_EQ(Inflate(full, 1000, 1, 259), expect);
}

TEST(Inflate, CodeLengthRunsMayCrossIntoTheDistanceLengths) {
    // 258 literal/length codes, 3 distance codes: a run of three zeros covers
    // literal/length 257 and distance codes 0 and 1, as RFC 1951 allows.
    BitWriter w;
    auto seq = TwoSymbolLiterals();
    seq.push_back({17, 0, 3});  // zeros for 257, distance 0, distance 1
    seq.push_back({1, 0, 0});   // distance 2: length 1
    DynamicHeader(w, true, 1, 2, seq);
    w.Code(0, 1);  // literal 0
    w.Code(1, 1);  // end
    Bytes z = Wrap(w.Finish(), Bytes{0});
    Bytes zref(16);
    uLongf n = zref.size();
    ASSERT_EQ(uncompress(zref.data(), &n, z.data(), uLong(z.size())), Z_OK);  // zlib reads it too
    EXPECT_EQ(Inflate(z, 1, 10, 1), Bytes{0});
}

TEST(Inflate, BrokenCodeSetsAreRefused) {
    {  // a repeat of the previous length with no previous length
        BitWriter w;
        DynamicHeader(w, true, 0, 0, {{16, 0, 2}});
        EXPECT_EQ(InflateError(Wrap(w.Finish(), {})), "Bad Length Code");
    }
    {  // a run past all the lengths
        BitWriter w;
        auto seq = TwoSymbolLiterals();
        seq.push_back({17, 0, 3});
        DynamicHeader(w, true, 0, 0, seq);
        EXPECT_EQ(InflateError(Wrap(w.Finish(), {})), "Length Command Out of Range");
    }
    {  // an incomplete literal code: symbols 0 and 256 of length 2 leave codes 10 and 11 unused
        BitWriter w;
        DynamicHeader(w, true, 0, 0, {{2, 0, 0}, {18, 127, 7}, {18, 106, 7}, {2, 0, 0}, {1, 0, 0}});
        w.Code(3, 2);
        for (int i = 0; i < 4; ++i) w.Code(0, 8);
        EXPECT_EQ(InflateError(Wrap(w.Finish(), {})), "Invalid Huffman Code");
    }
    {  // a length code with no distance code at all
        BitWriter w;
        DynamicHeader(w, true, 1, 0, {{2, 0, 0}, {18, 127, 7}, {18, 106, 7}, {2, 0, 0}, {2, 0, 0}, {0, 0, 0}});
        w.Code(0, 2);  // literal 0
        w.Code(2, 2);  // length 3
        for (int i = 0; i < 4; ++i) w.Code(0, 8);
        EXPECT_EQ(InflateError(Wrap(w.Finish(), {})), "Invalid Huffman Code");
    }
    {  // fixed codes: literal/length symbol 286 and distance symbol 30
        BitWriter w;
        w.Bits(1, 1);
        w.Bits(1, 2);
        w.Code(0xC6, 8);
        EXPECT_EQ(InflateError(Wrap(w.Finish(), {})), "Invalid Huffman Literal Value");
        BitWriter d;
        d.Bits(1, 1);
        d.Bits(1, 2);
        d.Code(0x30, 8);
        d.Code(0x01, 7);  // 257
        d.Code(30, 5);
        EXPECT_EQ(InflateError(Wrap(d.Finish(), {})), "Invalid Huffman Distance Value");
    }
}

TEST(Inflate, DistanceBeforeTheStartReadsZeros) {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    w.Code(0x30 + 9, 8);  // literal 9
    w.Code(0x02, 7);      // 258: length 4
    w.Code(4, 5);         // distance 5..6
    w.Bits(1, 1);         // distance 6
    w.Code(0, 7);
    Bytes expect = {9, 0, 0, 0, 0};
    EXPECT_EQ(Inflate(Wrap(w.Finish(), expect), 1, 100, 5), expect);
}

TEST(Inflate, TruncatedStreamsRaise) {
    Bytes data = Sample(5000, 5);
    for (int level : {0, 1, 9}) {
        Bytes z = Zlib(data, level);
        for (size_t cut = 0; cut < z.size(); cut += (cut < 40 || z.size() - cut < 40) ? 1 : 97) {
            Bytes part(z.begin(), z.begin() + long(cut));
            EXPECT_NE(InflateError(part, data.size()), "") << "level " << level << " cut " << cut;
        }
    }
}

TEST(InflateInputStream, BitsLeastSignificantFirstAcrossBuffers) {
    PieceStream s({0xB5, 0x3C, 0xFF, 0x12}, 1);
    s.EnterBitMode(0);
    EXPECT_EQ(s.ReadBit(), 1u);
    EXPECT_EQ(s.ReadBits(3), 0x2u);      // bits 1..3 of 0xB5
    EXPECT_EQ(s.ReadBits(12), 0x3CBu);   // 4 bits of 0xB5 below the 8 of 0x3C
    EXPECT_EQ(s.ReadBits(5), 0x1Fu);
    s.ExitBitMode();  // the partly read 0xFF counts as consumed
    EXPECT_FALSE(s.BitMode);
    s.ExitBitMode();  // not in bit mode: nothing more is skipped
    EXPECT_EQ(s.ReadByte(), 0x12);
    // A Huffman code read bit by bit: fixed literal 'a' is the 8-bit code 0x30 + 97.
    BitWriter w;
    w.Code(0x30 + 'a', 8);
    PieceStream h(w.Finish(), 1);
    h.EnterBitMode(0);
    uint8_t lengths[288];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    TInflateHuffmanDecoder code;
    code.MakeTable(15, 288, lengths);
    EXPECT_EQ(code.Decode(h), uint32_t('a'));
}
