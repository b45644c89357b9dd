// The run-length decoders: packet rules as byte tables, and every decoder held to its
// packed bytes and its output room on malformed runs (exact-size heap buffers, so the
// sanitizer build sees any step outside them).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "formats/rledecoders.h"
#include "tests/common/testutil.h"
#include "tests/formats/tifforacle.h"

using namespace lx;

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes packed into exactly `room` output units of `unit` bytes, prefilled with $EE so
// that untouched bytes show; returns the output and how far Source moved.
struct TResult {
    Bytes Out;
    size_t Consumed;
};
// Fills a buffer of room × unit bytes with $EE, gives the decoder exactly the packed bytes on the
// heap, and reports the output and how far Source moved. A negative packedSize passes
// packed.size() as the count; otherwise the given count goes to Decode while the buffer stays
// packed.size() long. With unit 3 and room 3 the output is 9 bytes.
TResult RunDecoder(TDecoder& decoder, const Bytes& packed, int32_t room, size_t unit = 1, int32_t packedSize = -1) {
    // Exactly packed.size() bytes (one when packed is empty), so a read one byte past the packed
    // data leaves the allocation and the sanitizer build reports it.
    auto in = std::make_unique<uint8_t[]>(packed.size() ? packed.size() : 1);  // exact size
    std::copy(packed.begin(), packed.end(), in.get());
    // The output is sized to the room exactly, so any write past the last unit also leaves the
    // allocation.
    Bytes out(static_cast<size_t>(room) * unit, 0xEE);
    const uint8_t* src = in.get();
    uint8_t* dst = out.data();
    // Decode takes the destination by reference but must hand it back unmoved; the check below
    // fails the case if it moved.
    uint8_t* const dstBefore = dst;
    // The last argument is the room in output units, not bytes: pixels for Targa, samples for SGI.
    decoder.Decode(src, dst, packedSize < 0 ? static_cast<int32_t>(packed.size()) : packedSize, room);
    EXPECT_EQ(dst, dstBefore) << "Dest moved";
    // Consumed is in bytes; it is 0 for a decoder that leaves Source where it was.
    return {out, static_cast<size_t>(src - in.get())};
}

// One decoder run: expected is the whole output buffer, untouched $EE bytes included, so its size
// is always room × unit.
struct TCase {
    const char* name;
    std::function<std::unique_ptr<TDecoder>()> make;
    Bytes packed;
    int32_t room;
    Bytes expected;
    size_t unit;
    long consumed;  // -1: Source does not move
};

// Each case calls its factory, so every run gets a fresh decoder and no state carries from one
// case to the next.
std::unique_ptr<TDecoder> Targa(int depth) { return std::make_unique<TTargaRLEDecoder>(depth); }
std::unique_ptr<TDecoder> PackBits() { return std::make_unique<TPackbitsRLEDecoder>(); }
std::unique_ptr<TDecoder> Pcx() { return std::make_unique<TPCXRLEDecoder>(); }
std::unique_ptr<TDecoder> Sgi(int size) { return std::make_unique<TSGIRLEDecoder>(static_cast<uint8_t>(size)); }
std::unique_ptr<TDecoder> Cut() { return std::make_unique<TCUTRLEDecoder>(); }
std::unique_ptr<TDecoder> Psp() { return std::make_unique<TPSPRLEDecoder>(); }
std::unique_ptr<TDecoder> Rla() { return std::make_unique<TRLADecoder>(); }

const Bytes E{};

}  // namespace

// The packet rules of each coding, with the documented byte examples.
TEST(RLEDecoders, PacketRules) {
    // Worked packets read off the cases: PackBits 0xFE repeats the next byte 3 times and 0x02
    // copies 3; Targa 0x82 is a run of 3 pixels and 0x01 two raw pixels; PCX 0xC3 repeats 3 times;
    // SGI 0x83 copies 3, 0x05 repeats 5 and 0x00 ends the row; RLA 0xFE copies 2 and 0x02 repeats
    // 3; PSP 0x83 repeats 3 and 0x02 copies 2. A Targa raw packet cut at the room is still read
    // through (Source moves 5), a run is read to its one pixel, and depth 12 reads and writes
    // nothing.
    const TCase cases[] = {
        {"packbits run+literal", PackBits, {0xFE, 0xAA, 0x02, 0x01, 0x02, 0x03}, 6, {0xAA, 0xAA, 0xAA, 1, 2, 3}, 1, -1},
        {"packbits -128 is nothing", PackBits, {0x80, 0x00, 0x07}, 2, {0x07, 0xEE}, 1, -1},
        {"packbits cut at room", PackBits, {0xFE, 0xAA, 0x02, 0x01, 0x02, 0x03}, 2, {0xAA, 0xAA}, 1, -1},
        {"pcx run", Pcx, {0xC3, 0x55}, 3, {0x55, 0x55, 0x55}, 1, -1},
        {"pcx zero run consumes both", Pcx, {0xC0, 0x55, 0x3F}, 2, {0x3F, 0xEE}, 1, -1},
        {"pcx literal below C0", Pcx, {0x3F, 0xBF}, 2, {0x3F, 0xBF}, 1, -1},
        {"targa 24 run", [] { return Targa(24); }, {0x82, 1, 2, 3}, 3, {1, 2, 3, 1, 2, 3, 1, 2, 3}, 3, 4},
        {"targa 16 raw then run",
         [] { return Targa(16); },
         {0x01, 1, 2, 3, 4, 0x80, 9, 8},
         3,
         {1, 2, 3, 4, 9, 8},
         2,
         8},
        {"targa 8 raw packet cut", [] { return Targa(8); }, {0x03, 1, 2, 3, 4, 0x00, 5}, 2, {1, 2}, 1, 5},
        {"targa 32 run cut",
         [] { return Targa(32); },
         {0xFF, 1, 2, 3, 4, 0x00, 7, 7, 7, 7},
         2,
         {1, 2, 3, 4, 1, 2, 3, 4},
         4,
         5},
        {"targa other depth", [] { return Targa(12); }, {0x82, 1}, 2, {0xEE, 0xEE}, 1, 0},
        {"sgi 8", [] { return Sgi(8); }, {0x83, 1, 2, 3, 0x05, 9, 0x00}, 8, {1, 2, 3, 9, 9, 9, 9, 9}, 1, -1},
        {"sgi 8 ends at zero count", [] { return Sgi(8); }, {0x01, 4, 0x00, 0x02, 5}, 3, {4, 0xEE, 0xEE}, 1, -1},
        {"sgi 16",
         [] { return Sgi(16); },
         {0x00, 0x82, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x03, 9, 9},
         4,
         {0x12, 0x34, 0x56, 0x78, 0xEE, 0xEE, 0xEE, 0xEE},
         2,
         -1},
        {"sgi 16 run",
         [] { return Sgi(16); },
         {0x00, 0x02, 0xAB, 0xCD, 0x00, 0x00},
         2,
         {0xAB, 0xCD, 0xAB, 0xCD},
         2,
         -1},
        {"rla literal", Rla, {0xFE, 0x01, 0x02}, 2, {1, 2}, 1, -1},
        {"rla run", Rla, {0x02, 0x07}, 3, {7, 7, 7}, 1, -1},
        {"psp run", Psp, {0x83, 0x09}, 3, {9, 9, 9}, 1, -1},
        {"psp literal", Psp, {0x02, 0x01, 0x02}, 2, {1, 2}, 1, -1},
        {"psp empty packets", Psp, {0x80, 0x05, 0x00, 0x01, 0x06}, 2, {6, 0xEE}, 1, -1},
        {"cut", Cut, {0x05, 0x00, 0x82, 0x07, 0x00, 0x99}, 2, {7, 7}, 1, 5},
        {"cut literal", Cut, {0x05, 0x00, 0x03, 1, 2, 3, 0x00}, 3, {1, 2, 3}, 1, 7},
    };
    // A consumed of -1 here is itself a check: those decoders must leave Source where it started.
    for (const TCase& c : cases) {
        auto decoder = c.make();
        TResult r = RunDecoder(*decoder, c.packed, c.room, c.unit);
        EXPECT_EQ(r.Out, c.expected) << c.name;
        if (c.consumed >= 0)
            EXPECT_EQ(r.Consumed, static_cast<size_t>(c.consumed)) << c.name;
        else
            EXPECT_EQ(r.Consumed, 0u) << c.name;
    }
}

// Runs that describe more than the room, and packets cut off by the end of the packed
// bytes: each decoder stops at whichever end comes first and never steps outside.
TEST(RLEDecoders, MalformedRunsStayInside) {
    // The first group gives packets longer than the room; the second ends the packed bytes inside
    // a packet. Where a copy is cut short, the bytes that were there are written and the rest stay
    // $EE; a run without its value writes nothing.
    const TCase cases[] = {
        // More output than room.
        {"sgi run past row", [] { return Sgi(8); }, {0x7F, 0x11, 0x7F, 0x22, 0x00}, 4, {0x11, 0x11, 0x11, 0x11}, 1, -1},
        {"sgi copy past row", [] { return Sgi(8); }, {0x85, 1, 2, 3, 4, 5, 0x00}, 3, {1, 2, 3}, 1, -1},
        {"sgi16 copy past row", [] { return Sgi(16); }, {0x00, 0x83, 1, 2, 3, 4, 5, 6}, 2, {1, 2, 3, 4}, 2, -1},
        {"sgi16 run past row", [] { return Sgi(16); }, {0x00, 0x7F, 1, 2}, 1, {1, 2}, 2, -1},
        {"cut run past row", Cut, {0, 0, 0xFF, 0x44, 0x03, 1, 2, 3, 0x00, 0x77}, 3, {0x44, 0x44, 0x44}, 1, 9},
        {"psp run past channel", Psp, {0xFF, 0x33}, 4, {0x33, 0x33, 0x33, 0x33}, 1, -1},
        {"psp copy past channel", Psp, {0x05, 1, 2, 3, 4, 5}, 2, {1, 2}, 1, -1},
        {"rla run past channel", Rla, {0x7F, 0x66}, 2, {0x66, 0x66}, 1, -1},
        {"rla copy past channel", Rla, {0x80, 1, 2, 3}, 2, {1, 2}, 1, -1},
        {"pcx run past image", Pcx, {0xFF, 0x12}, 5, {0x12, 0x12, 0x12, 0x12, 0x12}, 1, -1},
        {"packbits run past", PackBits, {0x81, 0x12}, 3, {0x12, 0x12, 0x12}, 1, -1},
        // Packed bytes that end inside a packet.
        {"sgi copy cut short", [] { return Sgi(8); }, {0x85, 1, 2}, 5, {1, 2, 0xEE, 0xEE, 0xEE}, 1, -1},
        {"sgi run without value", [] { return Sgi(8); }, {0x05}, 2, {0xEE, 0xEE}, 1, -1},
        {"sgi no zero count", [] { return Sgi(8); }, {0x01, 9}, 3, {9, 0xEE, 0xEE}, 1, -1},
        {"sgi16 odd byte", [] { return Sgi(16); }, {0x00, 0x82, 1, 2, 3}, 3, {1, 2, 0xEE, 0xEE, 0xEE, 0xEE}, 2, -1},
        {"sgi16 run without value", [] { return Sgi(16); }, {0x00, 0x05, 1}, 2, {0xEE, 0xEE, 0xEE, 0xEE}, 2, -1},
        {"cut without zero", Cut, {0, 0, 0x83, 5}, 5, {5, 5, 5, 0xEE, 0xEE}, 1, 4},
        {"cut literal cut short", Cut, {0, 0, 0x05, 1, 2}, 5, {1, 2, 0xEE, 0xEE, 0xEE}, 1, 5},
        {"cut length only", Cut, {0x07}, 2, {0xEE, 0xEE}, 1, 1},
        {"psp run without value", Psp, {0x85}, 2, {0xEE, 0xEE}, 1, -1},
        {"psp copy cut short", Psp, {0x04, 1}, 3, {1, 0xEE, 0xEE}, 1, -1},
        {"rla copy cut short", Rla, {0xFC, 1, 2}, 4, {1, 2, 0xEE, 0xEE}, 1, -1},
        {"rla run without value", Rla, {0x03}, 4, {0xEE, 0xEE, 0xEE, 0xEE}, 1, -1},
        {"pcx run without value", Pcx, {0x01, 0xC5}, 4, {0x01, 0xEE, 0xEE, 0xEE}, 1, -1},
        {"packbits literal cut short", PackBits, {0x03, 1, 2}, 4, {1, 2, 0xEE, 0xEE}, 1, -1},
        {"packbits run without value", PackBits, {0xFD}, 4, {0xEE, 0xEE, 0xEE, 0xEE}, 1, -1},
        {"targa header only", [] { return Targa(24); }, {0x85}, 2, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 3, 1},
        {"targa run pixel cut", [] { return Targa(24); }, {0x85, 1, 2}, 2, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 3, 3},
        {"targa raw cut short",
         [] { return Targa(24); },
         {0x02, 1, 2, 3, 4},
         3,
         {1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
         3,
         5},
    };
    // Unlike the packet-rule loop, a consumed of -1 here skips the Source check altogether.
    for (const TCase& c : cases) {
        auto decoder = c.make();
        TResult r = RunDecoder(*decoder, c.packed, c.room, c.unit);
        EXPECT_EQ(r.Out, c.expected) << c.name;
        if (c.consumed >= 0) EXPECT_EQ(r.Consumed, static_cast<size_t>(c.consumed)) << c.name;
    }
}

// A CUT row longer than the scan line is still read to its end, so the next row starts
// where it should; a packed size of 0 reads nothing.
TEST(RLEDecoders, CutRowsFollowEachOther) {
    // Two CUT rows back to back: the first holds a run of 5, more than the room of 3; the second a
    // literal of 2, ending at its zero byte.
    const Bytes data = {4, 0, 0x85, 0x01, 0x00, 3, 0, 0x02, 7, 8, 0x00};
    TCUTRLEDecoder cut;
    const uint8_t* src = data.data();
    Bytes row(3, 0xEE);
    uint8_t* dst = row.data();
    cut.Decode(src, dst, static_cast<int32_t>(data.size()), 3);
    EXPECT_EQ(row, (Bytes{1, 1, 1}));
    // ASSERT, so a wrong position stops the test before the second row is read from it.
    ASSERT_EQ(src, data.data() + 5);
    // The packed size passed is only what the first row left.
    cut.Decode(src, dst, static_cast<int32_t>(data.data() + data.size() - src), 3);
    // The second row writes two bytes, so the third keeps the 1 from the first row.
    EXPECT_EQ(row, (Bytes{7, 8, 1}));
    EXPECT_EQ(src, data.data() + data.size());
    const uint8_t* none = data.data();
    // With a packed size of 0 the decoder must not read, and the pointer must stay at the data's
    // start.
    cut.Decode(none, dst, 0, 3);
    EXPECT_EQ(none, data.data());
}

// The Targa encoder's packets: the documented examples and a run of 300.
TEST(RLEDecoders, TargaEncoderPackets) {
    // Each case gives raw pixel bytes at a depth and the exact packet stream expected: a run of
    // two already becomes a run packet (0x81), and single pixels between runs each get their own
    // raw packet (0x00).
    struct {
        int depth;
        Bytes pixels;
        Bytes expected;
    } const cases[] = {
        {8, {5, 5, 5, 7, 8}, {0x82, 5, 0x00, 7, 0x00, 8}},
        {8, {1, 2, 2}, {0x00, 1, 0x81, 2}},
        {8, {9}, {0x00, 9}},
        {16, {1, 2}, {0x00, 1, 2}},
        {24, {1, 2, 3}, {0x00, 1, 2, 3}},
        {32, {1, 2, 3, 4, 1, 2, 3, 4}, {0x81, 1, 2, 3, 4}},
        {15, {1, 2, 3, 4, 5, 6, 5, 6}, {0x01, 1, 2, 3, 4, 0x81, 5, 6}},
        {8, {}, {}},
    };
    for (const auto& c : cases) {
        TTargaRLEDecoder coder(c.depth);
        // Bytes per pixel from (depth + 1) / 8: 8 gives 1, 15 and 16 give 2, 24 gives 3, 32 gives
        // 4.
        const uint32_t count = static_cast<uint32_t>(c.pixels.size() / ((c.depth + 1) / 8));
        Bytes out(static_cast<size_t>(coder.EncodedSizeBound(count)) + 1, 0xEE);
        // Starts at a value no case expects, so the check shows Encode set the byte count rather
        // than leaving it.
        uint32_t stored = 12345;
        coder.Encode(c.pixels.data(), out.data(), count, stored);
        EXPECT_EQ(stored, c.expected.size()) << c.depth;
        out.resize(stored);
        EXPECT_EQ(out, c.expected) << c.depth;
    }
    // 300 equal pixels: runs of 128, 128 and 44.
    TTargaRLEDecoder coder(8);
    Bytes run(300, 3), out(coder.EncodedSizeBound(300));
    uint32_t stored = 0;
    coder.Encode(run.data(), out.data(), 300, stored);
    out.resize(stored);
    // 300 = 128 + 128 + 44: 0xFF is 0x80 | 127, a run of 128, and 0xAB is 0x80 | 43, a run of 44.
    EXPECT_EQ(out, (Bytes{0xFF, 3, 0xFF, 3, 0xAB, 3}));
}

// Encoding then decoding gives the pixels back, at every depth, for rows of random runs;
// the encoder stays within its bound.
TEST(RLEDecoders, TargaRoundTrip) {
    // A fixed seed, so a failing trial repeats with the same pixels.
    std::mt19937 rng(11);
    for (int depth : {8, 15, 16, 24, 32}) {
        const size_t size = static_cast<size_t>((depth + 1) / 8);
        for (int trial = 0; trial < 50; ++trial) {
            const uint32_t count = 1 + rng() % 700;
            Bytes pixels;
            while (pixels.size() < count * size) {
                Bytes p(size);
                // Samples of 0 to 2 make equal neighbouring pixels common even without a repeat.
                for (auto& b : p) b = static_cast<uint8_t>(rng() % 3);
                // One pixel in four (on average) repeats 1 to 200 times; the others appear once.
                const size_t repeat = rng() % 4 == 0 ? 1 + rng() % 200 : 1;
                for (size_t i = 0; i < repeat; ++i) pixels.insert(pixels.end(), p.begin(), p.end());
            }
            // The last repeat may overshoot the count; this cuts the row back to count pixels.
            pixels.resize(count * size);
            TTargaRLEDecoder coder(depth);
            const size_t bound = static_cast<size_t>(coder.EncodedSizeBound(count));
            // Exactly the encoder's bound on the heap, so an encoder writing past its bound is
            // caught by the sanitizer build as well as by the check below.
            auto packed = std::make_unique<uint8_t[]>(bound);
            uint32_t stored = 0;
            coder.Encode(pixels.data(), packed.get(), count, stored);
            ASSERT_LE(stored, bound);
            Bytes back(pixels.size());
            const uint8_t* src = packed.get();
            uint8_t* dst = back.data();
            coder.Decode(src, dst, static_cast<int32_t>(stored), static_cast<int32_t>(count));
            ASSERT_EQ(back, pixels) << depth << " " << trial;
            // The decoder must read every stored byte and stop there.
            EXPECT_EQ(src, packed.get() + stored);
        }
    }
}

// PackBits strips written by libtiff, and those of the corpus, decode to libtiff's rows.
TEST(RLEDecoders, PackBitsLibtiffStrips) {
    std::vector<std::string> files;
    std::mt19937 rng(3);
    for (int n = 0; n < 3; ++n) {
        // Widths 1, 212 and 423, 50 rows; the third image has three samples per pixel.
        const uint32_t w = 1 + 211 * n, h = 50, spp = n == 2 ? 3 : 1;
        Bytes px(static_cast<size_t>(w) * h * spp);
        // About two bytes in three take i / 50, giving runs of up to 50 equal bytes; the rest are
        // random.
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(rng() % 3 ? i / 50 : rng());
        lx::test::TTiffWriteOptions options;
        // 32773 is TIFF's PackBits compression code.
        options.Compression = 32773;
        options.RowsPerStrip = n == 1 ? 7 : 0;
        lx::test::TTiffStrips strips;
        const std::string path = lx::test::TempPath("pb" + std::to_string(n) + ".tif");
        ASSERT_TRUE(lx::test::TiffRoundTrip(path, w, h, 8, static_cast<uint16_t>(spp), px, options, strips));
        files.push_back(path);
    }
    if (lx::test::HaveCorpus())
        for (const std::string& path : lx::test::CorpusTiffFiles()) files.push_back(path);
    int checked = 0;
    for (const std::string& path : files) {
        lx::test::TTiffStrips strips;
        // Files that fail to read or use another compression are passed over and not counted.
        if (!lx::test::TiffReadStrips(path, strips) || strips.Compression != 32773) continue;
        ++checked;
        for (size_t s = 0; s < strips.Raw.size(); ++s) {
            // Only strips libtiff itself decoded are compared.
            if (!strips.DecodedOK[s]) continue;
            TPackbitsRLEDecoder decoder;
            TResult r =
                RunDecoder(decoder, lx::test::CodecBytes(strips, s), static_cast<int32_t>(strips.Decoded[s].size()));
            EXPECT_EQ(r.Out, strips.Decoded[s]) << path << " strip " << s;
        }
    }
    // The three files written here give at most three, so this check needs corpus files to pass.
    EXPECT_GE(checked, 5);
}
