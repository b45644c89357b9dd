// The Photo CD residual decoder on hand-made Huffman streams: the clipped sums, rows
// and planes chosen by the sync headers, residuals of rows and samples outside the
// planes dropped, and its three ways of ending.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/streams.h"
#include "formats/pcddecoder.h"
#include "tests/formats/codewriter.h"

using namespace lx;
using namespace lx::test;

namespace {

using Bytes = std::vector<uint8_t>;

struct TCode {
    int length;
    uint32_t bits;  // right-aligned
    uint8_t key;
};

// A residual stream: the Huffman tables, then per row a sync, its plane and row number,
// and codes.
class TPCDWriter {
public:
    TPCDWriter& Table(const std::vector<TCode>& codes) {
        W.Put(static_cast<uint32_t>(codes.size() - 1), 8);
        for (const TCode& c : codes) {
            W.Put(static_cast<uint32_t>(c.length - 1), 8);
            W.Put(c.bits << (16 - std::min(c.length, 16)), 16);
            W.Put(c.key, 8);
        }
        return *this;
    }
    TPCDWriter& Row(int plane, int row) {
        W.PutBits("1111 1111 1111 1111 1111 1110");
        W.Put(static_cast<uint32_t>(plane), 2);
        W.Put(static_cast<uint32_t>(row), 13);
        W.Put(0, 1);
        return *this;
    }
    TPCDWriter& Code(const TCode& c, int times = 1) {
        for (int i = 0; i < times; ++i) W.Put(c.bits, c.length);
        return *this;
    }
    TPCDWriter& Bits(const std::string& bits) {
        W.PutBits(bits);
        return *this;
    }
    // The decoder looks 32 bits ahead: the stream goes on past the last sync.
    Bytes Done() {
        Bytes b = W.Bytes();
        b.resize(b.size() + 8, 0);
        return b;
    }

private:
    TCodeWriter W{true};
};

const TCode kPlus1{1, 0b0, 0x01}, kMinus1{2, 0b10, 0xFF}, kPlus5{3, 0b110, 0x05};

struct TPlanes {
    int32_t stride, rows;
    std::unique_ptr<uint8_t[]> luma, c1, c2;  // exact sizes
    size_t lumaSize, chromaSize;
    TPlanes(int32_t s, int32_t r, uint8_t fill) : stride(s), rows(r) {
        lumaSize = static_cast<size_t>(s) * r;
        chromaSize = static_cast<size_t>(s) * ((r + 1) / 2);
        luma = std::make_unique<uint8_t[]>(lumaSize);
        c1 = std::make_unique<uint8_t[]>(chromaSize);
        c2 = std::make_unique<uint8_t[]>(chromaSize);
        std::fill_n(luma.get(), lumaSize, fill);
        std::fill_n(c1.get(), chromaSize, fill);
        std::fill_n(c2.get(), chromaSize, fill);
    }
    void Decode(const Bytes& data) {
        TMemoryStream stream(data.data(), data.size());
        TPCDDecoder decoder(&stream);
        uint8_t* planes[3] = {luma.get(), c1.get(), c2.get()};
        const uint8_t* source = reinterpret_cast<const uint8_t*>(planes);
        uint8_t* dest = nullptr;
        decoder.Decode(source, dest, stride, rows);
    }
    Bytes Luma(int row) const { return Bytes(luma.get() + row * stride, luma.get() + (row + 1) * stride); }
    Bytes Chroma(int which, int row, int count) const {
        const uint8_t* p = (which == 1 ? c1.get() : c2.get()) + row * stride;
        return Bytes(p, p + count);
    }
};

}  // namespace

// Residuals add to the samples, clipped to 0..255: -1 on 0 stays 0, +5 on 253 gives 255.
TEST(PCDDecoder, ResidualsAreAddedAndClipped) {
    for (auto [fill, code, expected] : {std::tuple<uint8_t, TCode, uint8_t>{0, kMinus1, 0}, {253, kPlus5, 255},
                                        {100, kPlus1, 101}, {100, kMinus1, 99}}) {
        TPlanes p(8, 2, fill);
        p.Decode(TPCDWriter().Table({kPlus1, kMinus1, kPlus5}).Row(0, 1).Code(code, 3).Row(0, 2).Done());
        EXPECT_EQ(p.Luma(0), Bytes(8, fill));
        EXPECT_EQ(p.Luma(1), (Bytes{expected, expected, expected, fill, fill, fill, fill, fill}));
    }
}

// Rows in any order; residuals of a row past the planes and samples past a row's end are
// read and dropped, and the decoding goes on with the next sync.
TEST(PCDDecoder, WritesOnlyInsideThePlanes) {
    TPlanes p(4, 3, 50);
    p.Decode(TPCDWriter()
                 .Table({kPlus1, kMinus1, kPlus5})
                 .Row(0, 2).Code(kPlus5, 9)                   // 9 residuals for a row of 4
                 .Row(0, 700).Code(kPlus1, 40)                // no such row
                 .Row(0, 0).Code(kMinus1).Code(kPlus1)
                 .Row(0, 3)                                   // the row that ends the decoding
                 .Done());
    EXPECT_EQ(p.Luma(0), (Bytes{49, 51, 50, 50}));
    EXPECT_EQ(p.Luma(1), (Bytes{50, 50, 50, 50}));
    EXPECT_EQ(p.Luma(2), (Bytes{55, 55, 55, 55}));
}

// Wide images have a table per plane; chroma rows are half rows of the half-height planes.
TEST(PCDDecoder, ChromaPlanes) {
    const int32_t stride = 1538;
    TPlanes p(stride, 4, 10);
    std::vector<TCode> luma = {kPlus1}, first = {{1, 0b0, 0x02}}, second = {{1, 0b0, 0x03}};
    p.Decode(TPCDWriter()
                 .Table(luma).Table(first).Table(second)
                 .Row(2, 3).Code(first[0], 2)
                 .Row(3, 1).Code(second[0], stride)          // a whole row: cut at half
                 .Row(0, 1).Code(luma[0])
                 .Row(0, 4)
                 .Done());
    EXPECT_EQ(p.Chroma(1, 1, 3), (Bytes{12, 12, 10}));
    EXPECT_EQ(p.Chroma(2, 0, 2), (Bytes{13, 13}));
    EXPECT_EQ(p.c2[stride / 2 - 1], 13);
    EXPECT_EQ(p.c2[stride / 2], 10);
    EXPECT_EQ(p.Luma(1)[0], 11);
    EXPECT_EQ(p.Chroma(1, 0, 1)[0], 10);
}

TEST(PCDDecoder, Endings) {
    // A code longer than 16 bits in a table ends the decoding quietly.
    {
        TPlanes p(4, 2, 7);
        EXPECT_NO_THROW(p.Decode(TPCDWriter().Table({kPlus1, {17, 0, 1}}).Row(0, 0).Code(kPlus1, 4).Row(0, 2).Done()));
        EXPECT_EQ(p.Luma(0), Bytes(4, 7));
    }
    // Plane 1 is the silent abort.
    {
        TPlanes p(4, 2, 7);
        EXPECT_THROW(p.Decode(TPCDWriter().Table({kPlus1}).Row(1, 0).Code(kPlus1).Row(0, 2).Done()), EAbort);
    }
    // A stream without its last sync runs out: the stream's read error (the zero bits
    // before the end are codes +1 too, dropped past the row's end).
    {
        TPlanes p(4, 2, 7);
        EXPECT_THROW(p.Decode(TPCDWriter().Table({kPlus1}).Row(0, 0).Code(kPlus1, 2).Done()), EReadError);
        EXPECT_EQ(p.Luma(0), (Bytes{8, 8, 8, 8}));
        EXPECT_EQ(p.Luma(1), (Bytes{7, 7, 7, 7}));
    }
    // A code no table knows resynchronises at the next row.
    {
        TPlanes p(4, 2, 7);
        p.Decode(TPCDWriter().Table({kPlus1}).Row(0, 0).Code(kPlus1).Bits("1").Bits("1011 0000").Row(0, 1).Code(kPlus1).Row(0, 2).Done());
        EXPECT_EQ(p.Luma(0), (Bytes{8, 7, 7, 7}));
        EXPECT_EQ(p.Luma(1), (Bytes{8, 7, 7, 7}));
    }
}
