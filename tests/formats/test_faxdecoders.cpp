// The CCITT fax decoders: the documented rows, the faults of the plain algorithm
// (codes in the last byte, word-aligned rows, runs past the row, the row after an
// end-of-line inside a row), the bounds, and pages coded by libtiff (Group 3 in one
// and two dimensions, Group 4, modified Huffman, both fill orders) and the corpus's fax
// files decoded to the rows libtiff gives.
#include <gtest/gtest.h>
#ifdef __linux__
#include <sys/resource.h>
#endif

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/faxcodes.h"
#include "formats/faxdecoders.h"
#include "tests/common/testutil.h"
#include "tests/formats/codewriter.h"
#include "tests/formats/tifforacle.h"

using namespace lx;
using namespace lx::test;

namespace {

using Bytes = std::vector<uint8_t>;

enum TKind { kG3, kG3_2D, kMH, kMHW, kG4 };

std::unique_ptr<TDecoder> MakeFax(TKind kind, uint32_t width, bool swapBits) {
    switch (kind) {
        case kG3:
            return std::make_unique<TCCITTFax3Decoder>(0, swapBits, false, width);
        case kG3_2D:
            return std::make_unique<TCCITTFax3Decoder>(1, swapBits, false, width);
        case kMH:
            return std::make_unique<TCCITTMHDecoder>(0, swapBits, false, width);
        case kMHW:
            return std::make_unique<TCCITTMHDecoder>(0, swapBits, true, width);
        default:
            return std::make_unique<TCCITTFax4Decoder>(0, swapBits, false, width);
    }
}

// Decodes from an exact-size copy into exactly room bytes, prefilled with $EE.
Bytes Fax(TKind kind, uint32_t width, const Bytes& packed, size_t room, bool swapBits = false) {
    auto in = std::make_unique<uint8_t[]>(packed.size() + 1);
    std::copy(packed.begin(), packed.end(), in.get());
    Bytes out(room, 0xEE);
    const uint8_t* src = in.get();
    uint8_t* dst = out.data();
    MakeFax(kind, width, swapBits)->Decode(src, dst, static_cast<int32_t>(packed.size()), static_cast<int32_t>(room));
    EXPECT_EQ(src, in.get());
    EXPECT_EQ(dst, out.data());
    EXPECT_TRUE(std::equal(packed.begin(), packed.end(), in.get())) << "packed bytes changed";
    return out;
}

Bytes BitReversed(Bytes data) {
    for (uint8_t& b : data) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) r |= static_cast<uint8_t>(((b >> i) & 1) << (7 - i));
        b = r;
    }
    return data;
}

// Hand-made code streams: runs through the code tables, most significant bit first.
class TFaxWriter {
public:
    TFaxWriter& EOL() {
        W.Put(fax::EOLCode.Code, fax::EOLCode.Length);
        return *this;
    }
    TFaxWriter& Run(bool black, int run) {
        const fax::TFaxCode* codes = black ? fax::BlackCodes : fax::BlackCodes;
        codes = black ? fax::BlackCodes : fax::WhiteCodes;
        while (run >= 2560) Put(codes[103]), run -= 2560;
        if (run >= 64) Put(codes[63 + run / 64]), run %= 64;
        Put(codes[run]);
        return *this;
    }
    TFaxWriter& Bits(const std::string& bits) {
        W.PutBits(bits);
        return *this;
    }
    TFaxWriter& Pad() {
        W.PadToByte();
        return *this;
    }
    Bytes Done() {
        W.PadToByte();
        return W.Bytes();
    }

private:
    void Put(fax::TFaxCode c) { W.Put(c.Code, c.Length); }
    TCodeWriter W{true};
};

}  // namespace

// Rows from hand-made codes and from libtiff's codings of the 8 × 3 rows 03 81 03,
// whose last codes lie in the last byte: every decoder reaches them.
TEST(FaxDecoders, DocumentedRows) {
    struct {
        const char* name;
        TKind kind;
        uint32_t width;
        Bytes packed;
        Bytes expected;
    } const cases[] = {
        {"MH row ends, rest of byte dropped",
         kMH,
         8,
         TFaxWriter().Run(false, 8).Pad().Run(false, 0).Run(true, 8).Done(),
         {0x00, 0xFF}},
        {"G3 white 0 black 3 white 5",
         kG3,
         8,
         TFaxWriter().EOL().Run(false, 0).Run(true, 3).Run(false, 5).Done(),
         {0xE0}},
        {"G3 short runs share a byte",
         kG3,
         8,
         TFaxWriter().EOL().Run(false, 0).Run(true, 3).Run(false, 2).Run(true, 3).Done(),
         {0xE7}},
        {"G3 two rows, two bytes",
         kG3,
         8,
         TFaxWriter().EOL().Run(false, 0).Run(true, 3).Run(false, 5).EOL().Run(false, 0).Run(true, 8).Done(),
         {0xE0, 0xFF}},
        {"G3 fill bits before the EOL",
         kG3,
         8,
         TFaxWriter().Bits("0000").EOL().Run(false, 4).Run(true, 4).Pad().Bits("0000").EOL().Run(false, 8).Done(),
         {0x0F, 0x00}},
        {"G3 long runs", kG3, 3000, TFaxWriter().EOL().Run(false, 2600).Run(true, 400).Done(),
         [] {
             Bytes r(375, 0);
             for (int x = 2600; x < 3000; ++x) r[x / 8] |= 0x80 >> (x % 8);
             return r;
         }()},
        {"libtiff MH", kMH, 8, {0xEC, 0x35, 0x5C, 0x80, 0xEC}, {0x03, 0x81, 0x03}},
        {"libtiff MH-W", kMHW, 8, {0xEC, 0x00, 0x35, 0x5C, 0x80, 0x00, 0xEC, 0x00}, {0x03, 0x81, 0x03}},
        {"libtiff G3", kG3, 8, {0x00, 0x1E, 0xC0, 0x04, 0xD5, 0x72, 0x00, 0x1E, 0xC0}, {0x03, 0x81, 0x03}},
        {"libtiff G4", kG4, 8, {0x0A, 0x4D, 0x53, 0x8A, 0x80, 0x08, 0x00, 0x80}, {0x03, 0x81, 0x03}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fax(c.kind, c.width, c.packed, c.expected.size()), c.expected) << c.name;
        // The same codes stored first bit least significant (fill order 2).
        EXPECT_EQ(Fax(c.kind, c.width, BitReversed(c.packed), c.expected.size(), true), c.expected)
            << c.name << " swapped";
    }
}

// Damaged codes: each row stays in its own bytes, and the next row starts where its
// codes do.
TEST(FaxDecoders, DamagedRowsStayInTheirRows) {
    struct {
        const char* name;
        TKind kind;
        uint32_t width;
        Bytes packed;
        size_t room;
        Bytes expected;
    } const cases[] = {
        {"G3 run past the row's end is cut",
         kG3,
         8,
         TFaxWriter().EOL().Run(false, 0).Run(true, 20).EOL().Run(false, 3).Run(true, 5).Done(),
         2,
         {0xFF, 0x1F}},
        {"MH run past the row's end is cut",
         kMH,
         12,
         TFaxWriter().Run(false, 4).Run(true, 30).Pad().Run(false, 12).Done(),
         4,
         {0x0F, 0xF0, 0x00, 0x00}},
        {"G3 row ended by an EOL: the next row follows at once",
         kG3,
         8,
         TFaxWriter().EOL().Run(false, 2).Run(true, 2).EOL().Run(false, 0).Run(true, 8).Done(),
         2,
         {0x30, 0xFF}},
        {"G3 invalid code ends its row, the next EOL resumes",
         kG3,
         8,
         TFaxWriter()
             .EOL()
             .Run(false, 2)
             .Run(true, 3)
             .Bits("000000001")
             .Bits("0110")
             .EOL()
             .Run(false, 0)
             .Run(true, 8)
             .Done(),
         2,
         {0x38, 0xFF}},
        {"G3 empty rows of an RTC write nothing",
         kG3,
         8,
         TFaxWriter().EOL().Run(false, 1).Run(true, 7).EOL().EOL().EOL().EOL().EOL().EOL().Done(),
         2,
         {0x7F, 0x00}},
        {"MH invalid code only turns the colour",
         kMH,
         8,
         TFaxWriter().Run(false, 2).Bits("000000001").Run(false, 6).Done(),
         1,
         {0x00}},
        {"G3 code cut by the end of the data",
         kG3,
         8,
         TFaxWriter().EOL().Run(false, 2).Bits("0000001").Done(),
         1,
         {0x00}},
        {"G4 invalid code ends the data", kG4, 8, TCodeWriter(true).Bytes(), 1, {0x00}},
    };
    for (const auto& c : cases) EXPECT_EQ(Fax(c.kind, c.width, c.packed, c.room), c.expected) << c.name;
}

// The output ends where the room does, also inside a row; odd widths and no data.
TEST(FaxDecoders, OutputRoomAndOddSizes) {
    const Bytes twoRows = TFaxWriter().EOL().Run(false, 0).Run(true, 16).EOL().Run(false, 0).Run(true, 16).Done();
    EXPECT_EQ(Fax(kG3, 16, twoRows, 3), (Bytes{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Fax(kG3, 16, twoRows, 1), (Bytes{0xFF}));
    EXPECT_EQ(Fax(kG3, 16, twoRows, 0), Bytes{});
    EXPECT_EQ(Fax(kG3, 16, {}, 2), (Bytes{0, 0}));
    // Width 0 decodes nothing; an absurd width with little room allocates nothing large.
    EXPECT_EQ(Fax(kG3, 0, twoRows, 2), (Bytes{0, 0}));
    EXPECT_EQ(Fax(kG4, 0xFFFFFFFFu, twoRows, 4).size(), 4u);
    EXPECT_EQ(Fax(kMH, 0xFFFFFFFFu, Bytes(100, 0x35), 4).size(), 4u);
    EXPECT_EQ(Fax(kG3, 0xFFFFFFFFu, twoRows, 4), (Bytes{0xFF, 0xFF, 0x00, 0x00}));
    // Width 1: one byte per row.
    EXPECT_EQ(
        Fax(kMH, 1, TFaxWriter().Run(false, 0).Run(true, 1).Pad().Run(false, 1).Pad().Run(false, 0).Run(true, 1).Done(),
            3),
        (Bytes{0x80, 0x00, 0x80}));
}

namespace {

// The peak resident memory of the process so far in KB, -1 where it cannot be read.
long PeakResidentKB() {
#ifdef __linux__
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) return usage.ru_maxrss;
#endif
    return -1;
}

}  // namespace

// A row wider than the output room is decoded as the same row cut at the room: what the
// decoder makes and writes is bounded by the room, not by the width. A row of these
// widths would take 512 MB.
TEST(FaxDecoders, AbsurdWidthCostsOnlyTheRoom) {
    const size_t room = 380163;
    const Bytes blocks[] = {
        {0x72, 0x00, 0x16, 0xC0},
        TFaxWriter().EOL().Run(false, 0).Run(true, 16).EOL().Run(false, 5000).Run(true, 3).Done(),
        TFaxWriter().Run(false, 2600).Run(true, 400).Pad().Run(false, 7).Done(),
    };
    // A fuzz case: modified Huffman, 4,294,901,768 pixels wide. Its row: white 2, black 6,
    // then an end-of-line code, which in modified Huffman data only turns the colour, and
    // black 4 before the data ends.
    long before = PeakResidentKB();
    Bytes want(room, 0);
    want[0] = 0x3F;
    want[1] = 0xF0;
    EXPECT_EQ(Fax(kMH, 0xFFFF0008u, blocks[0], room), want);
    if (before >= 0) EXPECT_LT(PeakResidentKB() - before, 16 * 1024) << "KB of peak memory for a room of 380,163 bytes";

    // Every coding: the sanitizers keep freed blocks for a while, so here the bound only
    // tells rows of the room from rows of the width.
    before = PeakResidentKB();
    for (TKind kind : {kG3, kG3_2D, kMH, kMHW, kG4})
        for (const Bytes& packed : blocks) {
            // No block here codes a row as far as the room's end: the rows cut at the room
            // decode alike.
            const Bytes cut = Fax(kind, static_cast<uint32_t>(room * 8), packed, room);
            for (uint32_t width : {0xFFFF0008u, 0xFFFFFFFFu}) {
                EXPECT_EQ(Fax(kind, width, packed, room), cut) << "coding " << kind << " width " << width;
                EXPECT_EQ(Fax(kind, width, BitReversed(packed), room, true), cut) << "coding " << kind << " width " << width;
            }
        }
    if (before >= 0) EXPECT_LT(PeakResidentKB() - before, 256 * 1024) << "KB of peak memory for rows of 380,163 bytes";
}

namespace {

// A page of 1-bit rows: text-like strokes, long runs, rows that repeat the row above with
// small shifts (the vertical modes), and noise.
Bytes MakePage(uint32_t width, uint32_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    const size_t rowBytes = (width + 7) / 8;
    Bytes page(rowBytes * height, 0);
    std::vector<int> row(width, 0), prev(width, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t style = rng() % 4;
        if (style == 0) {
            for (uint32_t x = 0; x < width; ++x) row[x] = prev[x];
            for (int k = 0; k < 3; ++k) {
                const uint32_t x = rng() % width;
                row[x] ^= 1;
            }
        } else if (style == 1) {
            int colour = static_cast<int>(rng() % 2);
            for (uint32_t x = 0; x < width;) {
                const uint32_t run = 1 + rng() % (rng() % 8 == 0 ? 6000u : 40u);
                for (uint32_t i = 0; i < run && x < width; ++i, ++x) row[x] = colour;
                colour ^= 1;
            }
        } else if (style == 2) {
            for (uint32_t x = 0; x < width; ++x) row[x] = rng() % 7 == 0;
        } else {
            for (uint32_t x = 0; x < width; ++x) row[x] = 0;
        }
        for (uint32_t x = 0; x < width; ++x)
            if (row[x]) page[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        prev = row;
    }
    return page;
}

TKind KindOf(const TTiffStrips& s) {
    switch (s.Compression) {
        case 2:
            return kMH;
        case 32771:
            return kMHW;
        case 3:
            return (s.FaxOptions & 1) ? kG3_2D : kG3;
        default:
            return kG4;
    }
}

}  // namespace

// Pages coded by libtiff's encoders decode to the rows libtiff reads back, which are the
// page's rows (libtiff cannot read its own word-aligned coding: there the page is the
// reference).
TEST(FaxDecoders, LibtiffPages) {
    struct {
        uint16_t compression;
        uint32_t options;
    } const codings[] = {{3, 0}, {3, 4}, {3, 1}, {3, 5}, {4, 0}, {2, 0}, {32771, 0}};
    int n = 0;
    for (const auto& coding : codings)
        for (uint16_t fillOrder : {1, 2})
            for (auto [w, h, rps] : {std::tuple<uint32_t, uint32_t, uint32_t>{1, 5, 0},
                                     {7, 9, 4},
                                     {9, 30, 0},
                                     {1727, 40, 16},
                                     {1728, 60, 0},
                                     {2560, 20, 7},
                                     {5003, 12, 0}}) {
                const Bytes page = MakePage(w, h, 1000 + n);
                TTiffWriteOptions options;
                options.Compression = coding.compression;
                options.FaxOptions = coding.options;
                options.FillOrder = fillOrder;
                options.RowsPerStrip = rps;
                options.Photometric = 0;
                TTiffStrips strips;
                const std::string name = "fax" + std::to_string(n++) + ".tif";
                ASSERT_TRUE(TiffRoundTrip(TempPath(name), w, h, 1, 1, page, options, strips))
                    << name << " " << coding.compression << "/" << coding.options << " fill " << fillOrder << " " << w
                    << "x" << h;
                size_t offset = 0;
                for (size_t s = 0; s < strips.Raw.size(); ++s) {
                    const size_t size = strips.Decoded[s].size();
                    const Bytes want(page.begin() + static_cast<long>(offset),
                                     page.begin() + static_cast<long>(offset + size));
                    if (coding.compression != 32771) ASSERT_EQ(strips.Decoded[s], want) << "libtiff " << name;
                    EXPECT_EQ(Fax(KindOf(strips), w, strips.Raw[s], size, fillOrder == 2), want)
                        << "coding " << coding.compression << "/" << coding.options << " fill " << fillOrder << " " << w
                        << "x" << h << " strip " << s;
                    offset += size;
                }
            }
}

// The fax files of the corpus, strip by strip, against libtiff.
TEST(FaxDecoders, CorpusFaxFiles) {
    if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
    int files = 0;
    for (const std::string& path : CorpusTiffFiles()) {
        TTiffStrips strips;
        if (!TiffReadStrips(path, strips) || strips.BitsPerSample != 1) continue;
        if (strips.Compression != 2 && strips.Compression != 3 && strips.Compression != 4) continue;
        if ((strips.Compression == 3 && (strips.FaxOptions & 2)) ||
            (strips.Compression == 4 && (strips.FaxOptions & 2)))
            continue;  // uncompressed mode
        ++files;
        for (size_t s = 0; s < strips.Raw.size(); ++s)
            if (strips.DecodedOK[s])
                EXPECT_EQ(
                    Fax(KindOf(strips), strips.Width, strips.Raw[s], strips.Decoded[s].size(), strips.FillOrder == 2),
                    strips.Decoded[s])
                    << path << " strip " << s;
    }
    EXPECT_GE(files, 5);
}
