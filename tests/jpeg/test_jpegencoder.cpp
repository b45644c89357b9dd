// JPEG encoder: byte output streams, file layout, coefficient-exact round
// trips through libjpeg, validity for djpeg and Pillow, quality, and the
// JPEG image class through the picture front end.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <csetjmp>
#include <functional>

#include "base/streams.h"
#include "codecs/jpeg/jpegcolor.h"
#include "codecs/jpeg/jpegdecoder.h"
#include "codecs/jpeg/jpegencoder.h"
#include "codecs/jpeg/jpegoutputstream.h"
#include "codecs/jpeg/jpegtypes.h"
#include "picture/jpegimage.h"
#include "picture/lxpicture.h"
#include "tests/common/testutil.h"
#include "jpegoracle.h"

namespace lx {
namespace {

using jpegencoder::EJpegError;

// ---------------------------------------------------------------------------
// Byte output streams

std::vector<uint8_t> Written(const std::function<void(TJpegOutputFileStream&)>& write) {
    // Runs the callback against an output stream attached to a memory stream and returns every
    // byte that reached the memory stream. The stream is closed inside the inner block so its
    // buffered bytes are flushed before Bytes() is read.
    TMemoryStream memory;
    {
        TJpegOutputFileStream out;
        out.Attach(&memory);
        write(out);
        out.Close();
    }
    return memory.Bytes();
}

TEST(JpegOutputStream, BitsStuffingAndExit) {
    // Eight 1-bits complete the byte 0xFF, which the stream follows with a stuffed 0x00. The bits
    // 101 then fill only part of a byte, and ExitBitMode pads the rest with zeros: 1010 0000 is
    // 0xA0.
    EXPECT_EQ(Written([](TJpegOutputFileStream& o) {
                  o.EnterBitMode(8);
                  for (int i = 0; i < 8; ++i) o.OutputBits(1, 1);
                  o.OutputBits(5, 3);
                  o.ExitBitMode();
              }),
              (std::vector<uint8_t>{0xFF, 0x00, 0xA0}));
    // Sixteen bits leave no partial byte pending, so ExitBitMode adds nothing. The word written
    // afterwards goes out raw, so its 0xFF gets no stuffing.
    EXPECT_EQ(Written([](TJpegOutputFileStream& o) {
                  o.EnterBitMode(8);
                  o.OutputBits(0x1234, 16);
                  o.ExitBitMode();
                  o.WriteBigEndianWord(0xFFD8);
              }),
              (std::vector<uint8_t>{0x12, 0x34, 0xFF, 0xD8}));
    // A lone partial byte is still written on exit: the bits 111 plus five zero pad bits give 1110
    // 0000, which is 0xE0.
    EXPECT_EQ(Written([](TJpegOutputFileStream& o) {
                  o.EnterBitMode(8);
                  o.OutputBits(7, 3);
                  o.ExitBitMode();
              }),
              (std::vector<uint8_t>{0xE0}));
}

TEST(JpegOutputStream, FlushesInOrderAcrossTheBufferLimit) {
    // The fill leaves exactly one free byte in the buffer, so the 0xFF from bit mode lands in the
    // buffer's last slot. Its stuffed 0x00 must start the next buffer without reordering.
    const int32_t size = TJpegOutputFileStream::BufferSize;
    std::vector<uint8_t> fill(static_cast<size_t>(size) - 1, 0x11);
    auto bytes = Written([&](TJpegOutputFileStream& o) {
        o.WriteBytes(fill.data(), size - 1);
        o.EnterBitMode(8);
        o.OutputBits(0xFF, 8);  // completes the last byte of the buffer; its stuffing goes to the next
        o.OutputBits(0xAB, 8);
        o.ExitBitMode();
    });
    // The expected size is (size - 1) fill bytes, then 0xFF, 0x00 and 0xAB, which is size + 2
    // bytes.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(size) + 2);
    EXPECT_EQ(bytes[size - 1], 0xFF);
    EXPECT_EQ(bytes[size], 0x00);
    EXPECT_EQ(bytes[size + 1], 0xAB);

    // A full buffer is written in one piece, by the next write or the close.
    TMemoryStream memory;
    // The second half checks when the buffer is flushed. Writing exactly BufferSize bytes keeps
    // them all buffered and the memory stream stays empty. The next byte forces the full buffer
    // out in one write, and Close writes the one remaining byte.
    TJpegOutputFileStream out;
    out.Attach(&memory);
    for (int32_t i = 0; i < size; ++i) out.WriteByte(static_cast<uint8_t>(i));
    EXPECT_EQ(memory.GetSize(), 0);
    out.WriteByte(1);
    EXPECT_EQ(memory.GetSize(), size);
    out.Close();
    EXPECT_EQ(memory.GetSize(), size + 1);
}

// A stream that accepts only part of each write, like a full disk.
class TShortStream : public TMemoryStream {
public:
    // Stores only half of each requested count. A two-byte flush therefore stores one byte, and
    // the output stream sees the short count.
    int64_t Write(const void* buffer, int64_t count) override { return TMemoryStream::Write(buffer, count / 2); }
};

TEST(JpegOutputStream, ShortWriteRaises) {
    TShortStream s;
    TJpegOutputFileStream out;
    out.Attach(&s);
    // Both bytes stay in the stream's buffer, so the short write and the EWriteError only surface
    // when Close flushes them.
    out.WriteByte(1);
    out.WriteByte(2);
    EXPECT_THROW(out.Close(), EWriteError);
}

// ---------------------------------------------------------------------------
// Test pictures

// A smooth colourful picture with some texture, 24-bit.
std::unique_ptr<TLxBitmap> Picture(int32_t w, int32_t h, uint32_t seed = 1) {
    // Deterministic for a given seed. A 32-bit linear congruential step per pixel supplies a grain
    // whose top four bits, minus 8, lie in -8..7. Each channel is a smooth wave around mid-grey,
    // clamped to 0..255 before the cast.
    auto b = std::make_unique<TLxBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(w, h);
    for (int32_t y = 0; y < h; ++y) {
        // Pixels are three bytes each. Elsewhere in this file p[2], p[1], p[0] are passed as red,
        // green and blue, so the scan line is in blue-green-red order.
        uint8_t* p = b->GetScanLine(y);
        for (int32_t x = 0; x < w; ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            int grain = static_cast<int>(seed >> 28) - 8;
            double u = x / 23.0, v = y / 17.0;
            p[0] = static_cast<uint8_t>(std::clamp(128 + 90 * std::sin(u + 0.5 * v) + grain, 0.0, 255.0));
            p[1] = static_cast<uint8_t>(std::clamp(128 + 80 * std::cos(0.7 * u - v) + grain, 0.0, 255.0));
            p[2] = static_cast<uint8_t>(std::clamp(120 + 100 * std::sin(0.3 * u * v / 4 + 1) + grain, 0.0, 255.0));
        }
    }
    return b;
}

std::vector<uint8_t> Encode(TJpegEncoder& e, TLxBitmap& image) {
    TMemoryStream memory;
    // The following check requires WriteImageStream to leave the memory stream's position at 0
    // once it has written the file.
    e.WriteImageStream(memory, &image);
    EXPECT_EQ(memory.Position(), 0);
    return memory.Bytes();
}

struct TSegment {
    uint8_t Code;
    // Data[0..1] is the big-endian segment length, so Data.size() equals that length for
    // well-formed segments.
    std::vector<uint8_t> Data;  // after the marker code, length included
};

// Steps one byte at a time over anything that is not a marker: ordinary bytes, stuffed FF 00 pairs
// and restart markers D0 to D7. Entropy-coded data after each SOS header is therefore skipped. For
// example, FF E0 00 10 gives len 16, so Data holds 16 bytes from the 00 10 onwards and the scan
// resumes 18 bytes later.
std::vector<TSegment> Segments(const std::vector<uint8_t>& d) {
    std::vector<TSegment> out;
    size_t i = 0;
    while (i + 1 < d.size()) {
        if (d[i] != 0xFF || d[i + 1] == 0x00 || (d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7)) {
            ++i;
            continue;
        }
        uint8_t code = d[i + 1];
        // SOI and EOI carry no length field, so only their code is recorded.
        if (code == 0xD8 || code == 0xD9) {
            out.push_back({code, {}});
            i += 2;
            continue;
        }
        size_t len = static_cast<size_t>(d[i + 2] << 8 | d[i + 3]);
        out.push_back({code, std::vector<uint8_t>(d.begin() + static_cast<ptrdiff_t>(i + 2), d.begin() + static_cast<ptrdiff_t>(i + 2 + len))});
        i += 2 + len;
    }
    return out;
}

std::string Codes(const std::vector<TSegment>& s) {
    std::string out;
    char buf[8];
    for (const auto& seg : s) {
        // Each code is printed as two hex digits plus a space, which is why every expected code
        // string ends with a space.
        std::snprintf(buf, sizeof buf, "%02X ", seg.Code);
        out += buf;
    }
    return out;
}

TEST(JpegEncoder, DefaultColourLayout) {
    auto image = Picture(40, 30);
    TJpegEncoder e;
    auto file = Encode(e, *image);
    auto segs = Segments(file);
    // Sequential colour output has exactly one SOF, DQT, DHT and SOS, with the comment written
    // before the frame header.
    EXPECT_EQ(Codes(segs), "D8 E0 FE C0 DB C4 DA D9 ");
    EXPECT_EQ(segs[1].Data, (std::vector<uint8_t>{0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
    std::string text = "Created using the Talvane JPEG library";
    // The comment payload ends with a terminating NUL byte.
    EXPECT_EQ(std::string(segs[2].Data.begin() + 2, segs[2].Data.end()), text + std::string(1, '\0'));
    // The frame header length is 17, which is 8 plus 3 bytes for each of three components. Then
    // come precision 8, height 30 and width 40, big-endian. Each component is sampled 1x1 (0x11);
    // Y uses quantisation table 0, and Cb and Cr share table 1.
    EXPECT_EQ(segs[3].Data, (std::vector<uint8_t>{0, 17, 8, 0, 30, 0, 40, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));
    // 132 is the 2 length bytes plus two tables of (1 id byte + 64 entries).
    EXPECT_EQ(segs[4].Data.size(), 132u);
    // Annex K in zig-zag order.
    EXPECT_EQ(std::vector<uint8_t>(segs[4].Data.begin() + 2, segs[4].Data.begin() + 9),
              (std::vector<uint8_t>{0, 16, 11, 12, 14, 12, 10}));
    // The first Huffman table's class and id byte is 0x00, the DC table 0.
    EXPECT_EQ(segs[5].Data[2], 0x00);
    // The scan header lists the three components with DC/AC table pairs 0x00, 0x11 and 0x11, then
    // Ss 0, Se 63 and a zero approximation byte: a full baseline scan.
    EXPECT_EQ(segs[6].Data, (std::vector<uint8_t>{0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 0x3F, 0}));
    // The four tables in the order DC 0, AC 0, DC 1, AC 1.
    std::vector<uint8_t> ids;
    // Each Huffman table is one class/id byte, 16 code-length counts and then as many symbol bytes
    // as those counts add up to. Stepping by 17 + n lands on the next table.
    for (size_t i = 2; i < segs[5].Data.size();) {
        ids.push_back(segs[5].Data[i]);
        size_t n = 0;
        for (int k = 1; k <= 16; ++k) n += segs[5].Data[i + k];
        i += 17 + n;
    }
    EXPECT_EQ(ids, (std::vector<uint8_t>{0x00, 0x10, 0x01, 0x11}));
}

TEST(JpegEncoder, GreyscaleProgressiveAndCommentLayout) {
    auto image = Picture(20, 12);
    TJpegEncoder e;
    e.Grayscale = true;
    e.Comment = std::string(255, 'c');
    auto segs = Segments(Encode(e, *image));
    EXPECT_EQ(Codes(segs), "D8 E0 FE C0 DB C4 DA D9 ");
    // 258 is 2 length bytes plus 255 comment characters plus the terminating NUL.
    EXPECT_EQ(segs[2].Data[0] << 8 | segs[2].Data[1], 258);
    // Greyscale gives a one-component frame, so the length is 8 + 3 = 11.
    EXPECT_EQ(segs[3].Data, (std::vector<uint8_t>{0, 11, 8, 0, 12, 0, 20, 1, 1, 0x11, 0}));
    // One quantisation table: 2 + 1 + 64 = 67.
    EXPECT_EQ(segs[4].Data.size(), 67u);
    EXPECT_EQ(segs[5].Data[2], 0x00);
    EXPECT_EQ(segs[6].Data, (std::vector<uint8_t>{0, 8, 1, 1, 0x00, 0, 0x3F, 0}));

    TJpegEncoder p;
    p.SetProgressive(true);
    auto ps = Segments(Encode(p, *image));
    // The default progressive script is one DC scan and three AC scans. Each scan is preceded by
    // its own Huffman table segment.
    EXPECT_EQ(Codes(ps), "D8 E0 FE C2 DB C4 DA C4 DA C4 DA C4 DA D9 ");
    EXPECT_EQ(ps[5].Data[2], 0x00);
    // The first progressive scan holds all three components with Ss 0 and Se 0, so DC only.
    EXPECT_EQ(ps[6].Data, (std::vector<uint8_t>{0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 0, 0}));
    // The second Huffman segment holds AC table 0 (class 1, id 0).
    EXPECT_EQ(ps[7].Data[2], 0x10);
    EXPECT_EQ(ps[8].Data, (std::vector<uint8_t>{0, 8, 1, 1, 0x00, 1, 63, 0}));
    // ps[10] is the third scan, the Cb AC band over 1..63 with table pair 0x11.
    EXPECT_EQ(ps[10].Data, (std::vector<uint8_t>{0, 8, 1, 2, 0x11, 1, 63, 0}));
    // Greyscale progressive: the DC scan and the Y AC scan only.
    p.Grayscale = true;
    // Without the chroma components only the DC scan and the Y AC scan remain.
    EXPECT_EQ(Codes(Segments(Encode(p, *image))), "D8 E0 FE C2 DB C4 DA C4 DA D9 ");

    TJpegEncoder q;
    q.SetQuality(9);
    auto qs = Segments(Encode(q, *image));
    // At level 9 every one of the 64 luminance entries, bytes 3 to 66 of the segment, is 1.
    for (size_t i = 3; i < 67; ++i) EXPECT_EQ(qs[4].Data[i], 1);
}

// The ten quality levels: first row (natural order) and largest value of the
// luminance table; level 3 is the Annex K pair, every other level writes one
// table for both.
TEST(JpegEncoder, QualityLevelTables) {
    struct TLevel {
        std::vector<int> Row;
        int Largest;
    };
    const TLevel levels[10] = {
        {{8, 72, 72, 72, 78, 89, 106, 129}, 255}, {{8, 36, 36, 36, 39, 45, 53, 65}, 255},
        {{13, 13, 15, 25, 40, 68, 114, 201}, 255}, {{16, 11, 10, 16, 24, 40, 51, 61}, 121},
        {{8, 8, 8, 12, 19, 32, 50, 83}, 255},       {{8, 10, 10, 10, 11, 13, 15, 18}, 91},
        {{10, 10, 10, 10, 10, 11, 15, 20}, 143},    {{8, 7, 7, 7, 8, 9, 11, 13}, 65},
        {{4, 4, 4, 4, 4, 5, 6, 7}, 36},             {{1, 1, 1, 1, 1, 1, 1, 1}, 1}};
    auto image = Picture(16, 8);
    for (int level = 0; level < 10; ++level) {
        TJpegEncoder e;
        e.SetQuality(level);
        // Segment 4 is the DQT in every sequential colour file, as the layout tests show.
        auto dqt = Segments(Encode(e, *image))[4].Data;
        ASSERT_EQ(dqt.size(), 132u) << level;
        int table[2][64];
        for (int t = 0; t < 2; ++t) {
            // The byte before each 64-entry block is the precision/id byte; its value t means
            // 8-bit precision and table id t.
            EXPECT_EQ(dqt[2 + 65 * t], t) << level;
            // The file stores entries in zig-zag order. ZigZag[k] gives the natural index of the
            // k-th stored entry, so table ends up in natural order and its first eight values are
            // the top row.
            for (int k = 0; k < 64; ++k) table[t][ZigZag[k]] = dqt[3 + 65 * t + k];
        }
        EXPECT_EQ(std::vector<int>(table[0], table[0] + 8), levels[level].Row) << level;
        EXPECT_EQ(*std::max_element(table[0], table[0] + 64), levels[level].Largest) << level;
        EXPECT_GE(*std::min_element(table[0], table[0] + 64), 1) << level;
        if (level == 3) {
            EXPECT_EQ(std::vector<int>(table[1], table[1] + 8), (std::vector<int>{17, 18, 24, 47, 99, 99, 99, 99}));
            EXPECT_EQ(*std::max_element(table[1], table[1] + 64), 99);
        } else {
            // At all levels except 3, the chrominance table must be a byte-for-byte copy of the
            // luminance one.
            EXPECT_TRUE(std::equal(table[0], table[0] + 64, table[1])) << level;
        }
    }
}

TEST(JpegEncoder, RefusalsBeforeAnythingIsWritten) {
    TJpegEncoder e;
    TMemoryStream memory;
    TLxBitmap empty;
    empty.SetPixelFormat(pf24bit);
    // A bitmap with a pixel format but no size is refused.
    EXPECT_THROW(e.WriteImageStream(memory, &empty), EZelBitMapError);
    std::string path = test::TempPath("never.jpg");
    EXPECT_THROW(e.WriteImageFile(path, &empty), EZelBitMapError);
    // The refusal comes before the file is created.
    EXPECT_FALSE(test::FileExists(path));
    TLxBitmap wide;
    wide.SetPixelFormat(pf24bit);
    // The frame header stores the width in two bytes, so 65536 cannot be written.
    wide.SetSize(65536, 1);
    EXPECT_THROW(e.WriteImageStream(memory, &wide), EJpegError);
    TLxBitmap eight;
    eight.SetPixelFormat(pf8bit);
    eight.SetSize(4, 4);
    EXPECT_THROW(e.WriteImageStream(memory, &eight), EJpegError);
    // None of the refusals above wrote a single byte to the shared stream.
    EXPECT_EQ(memory.GetSize(), 0);

    auto image = Picture(16, 16);
    struct TCase {
        std::function<void(TJpegEncoder&)> Setup;
        std::string Message;
    };
    // Each case configures a fresh encoder and must fail with exactly this EJpegError message. The
    // messages are compared verbatim, including their capitalisation, and the stream must stay
    // empty, so every check runs before any output.
    std::vector<TCase> cases = {
        {[](TJpegEncoder& x) {
             x.SetProgressive(true);
             x.SetScanAttributes(1, ComponentBit(YCOMPONENT), 63, 0);
         },
         "AC Scan specified before DC scan for Y Component"},
        {[](TJpegEncoder& x) {
             x.SetProgressive(true);
             x.SetScanAttributes(3, ComponentBit(CBCOMPONENT) | ComponentBit(CRCOMPONENT), 63, 0);
         },
         "Multiple Components in AC Scan"},
        {[](TJpegEncoder& x) {
             x.SetProgressive(true);
             x.SetScanAttributes(2, 0, 63, 0);
         },
         "Scan contains no components"},
        {[](TJpegEncoder& x) {
             x.SetProgressive(true);
             x.SetScanAttributes(2, ComponentBit(YCOMPONENT), 63, 14);
         },
         "Successive Approximation too large"},
        {[](TJpegEncoder& x) {
             x.SetProgressive(true);
             x.SetScanAttributes(2, ComponentBit(YCOMPONENT), 0, 0);
         },
         "Duplicate Y Component Scan"},
        {[](TJpegEncoder& x) {
             x.SetProgressive(true);
             x.SetScanAttributes(3, ComponentBit(CBCOMPONENT), 40, 0);
             x.SetScanAttributes(4, ComponentBit(CBCOMPONENT), 20, 0);
         },
         "Duplicate or overlapping spectral selection for Cb Component"},
        {[](TJpegEncoder& x) {
             x.SetProgressive(true);
             x.SetScanAttributes(4, ComponentBit(CRCOMPONENT), 30, 0);
             x.SetScanAttributes(5, ComponentBit(YCOMPONENT), 0, 0);
         },
         "Duplicate Y Component Scan"},
        {[](TJpegEncoder& x) {
             x.SetProgressive(true);
             x.SetScanAttributes(1, ComponentBit(YCOMPONENT) | ComponentBit(CRCOMPONENT), 0, 0);
         },
         "AC Scan specified before DC scan for cb Component"},
        {[](TJpegEncoder& x) {
             x.SetProgressive(true);
             x.SetScanAttributes(1, ComponentBit(YCOMPONENT) | ComponentBit(CBCOMPONENT), 0, 0);
         },
         "AC Scan specified before DC scan for Cr Component"},
        {[](TJpegEncoder& x) {
             x.SetProgressive(true);
             x.SetScanAttributes(3, ComponentBit(CBCOMPONENT) | ComponentBit(CRCOMPONENT), 0, 0);
         },
         "Duplicate Cb Component Scan"},
        {[](TJpegEncoder& x) {
             x.SetProgressive(true);
             x.SetScanAttributes(4, ComponentBit(CRCOMPONENT), 0, 0);
         },
         "Duplicate Cr Component Scan"},
        {[](TJpegEncoder& x) {
             x.SetProgressive(true);
             x.SetScanAttributes(4, ComponentBit(CRCOMPONENT), 30, 0);
             x.SetScanAttributes(5, ComponentBit(CBCOMPONENT), 0, 0);
         },
         "Duplicate Cb Component Scan"},
        {[](TJpegEncoder& x) {
             // Y gets vertical factor 3 and Cr 4, while Cb stays at 1. The largest factor 4
             // divided by 3 is not a whole number.
             x.SetSamplingFrequency(1, 1, 3);
             x.SetSamplingFrequency(3, 1, 4);
         },
         "Fractional Vertical Sampling"},
        {[](TJpegEncoder& x) { x.SetScanAttributes(1, ComponentBit(YCOMPONENT), 63, 0); }, "Not all components specified in scans"},
        {[](TJpegEncoder& x) { x.SetScanAttributes(2, ComponentBit(YCOMPONENT), 63, 0); }, "Component in more than one scan"},
        {[](TJpegEncoder& x) {
             // Horizontal factors 3 and 2 do not divide evenly: 3 / 2 is fractional.
             x.SetSamplingFrequency(1, 3, 1);
             x.SetSamplingFrequency(2, 2, 1);
         },
         "Fractional Horizontal Sampling"},
        {[](TJpegEncoder& x) {
             // 4x3 Y blocks plus one Cb and one Cr block make 14 data units per MCU, above the
             // limit of 10.
             x.SetSamplingFrequency(1, 4, 3);
             x.SetSamplingFrequency(2, 1, 1);
         },
         "Data units in MCU exceeds 10"},
    };
    for (const auto& c : cases) {
        TJpegEncoder x;
        c.Setup(x);
        TMemoryStream m;
        try {
            x.WriteImageStream(m, image.get());
            ADD_FAILURE() << c.Message;
        } catch (const EJpegError& err) {
            EXPECT_EQ(err.Message(), c.Message);
        }
        EXPECT_EQ(m.GetSize(), 0) << c.Message;
    }
    // The component index 4, horizontal factor 5 and scan index 257 are rejected by the setters
    // themselves, before any write.
    EXPECT_THROW(e.SetSamplingFrequency(4, 1, 1), EJpegError);
    EXPECT_THROW(e.SetSamplingFrequency(1, 5, 1), EJpegError);
    EXPECT_THROW(e.SetScanAttributes(257, 0, 0, 0), EJpegError);
    // Levels outside the tables are clamped.
    e.SetQuality(-4);
    EXPECT_EQ(e.Quality, 0);
    e.SetQuality(12);
    EXPECT_EQ(e.Quality, 9);
}

TEST(JpegEncoder, SetProgressiveKeepsAScriptWhenUnchanged) {
    TJpegEncoder e;
    e.SetProgressive(true);
    e.SetScanAttributes(2, ComponentBit(YCOMPONENT), 5, 1);
    e.SetScanAttributes(5, ComponentBit(YCOMPONENT), 63, 0);
    // Calling SetProgressive(true) again while already progressive must not reset the custom
    // script, so scan 2 keeps Se 5 and Sa 1.
    e.SetProgressive(true);
    COMPONENTSET set;
    int32_t se, sa;
    e.GetScanAttributes(2, set, se, sa);
    EXPECT_EQ(se, 5);
    EXPECT_EQ(sa, 1);
}

TEST(JpegHuffmanEncoder, LengthLimitsAndSingleSymbol) {
    TJpegHuffmanEncoder one;
    for (int i = 0; i < 50; ++i) one.IncrementFrequency(7);
    one.BuildTable();
    // Even a single used symbol gets a one-bit code, 0, rather than a zero-length one.
    EXPECT_EQ(one.CodeLengths[7], 1);
    EXPECT_EQ(one.Codes[7], 0);
    // Fibonacci counts make the deepest possible tree (far past 32 levels
    // with 64-bit counts); lengths must still come out at 16 or less.
    TJpegHuffmanEncoder skewed;
    // Consecutive Fibonacci numbers as frequencies make the most unbalanced tree. The 90th still
    // fits in 64 bits.
    uint64_t a = 1, b = 1;
    for (int s = 0; s < 90; ++s) {
        skewed.Frequencies[s] = a;
        uint64_t c = a + b;
        a = b;
        b = c;
    }
    skewed.BuildTable();
    int32_t total = 0;
    uint64_t kraft = 0;
    for (int s = 0; s < 90; ++s) {
        ASSERT_GE(skewed.CodeLengths[s], 1);
        ASSERT_LE(skewed.CodeLengths[s], 16);
        // No symbol may receive the code made only of 1-bits.
        EXPECT_NE(skewed.Codes[s], (1u << skewed.CodeLengths[s]) - 1) << "all-ones code";
        // Each code of length L adds 2^(16-L). A full prefix code would reach exactly 2^16, so
        // staying below it leaves room for the reserved all-ones code.
        kraft += uint64_t{1} << (16 - skewed.CodeLengths[s]);
        ++total;
    }
    EXPECT_LT(kraft, uint64_t{1} << 16);
    EXPECT_EQ(total, skewed.SymbolCount);
}

// ---------------------------------------------------------------------------
// Round trips

struct TCoefficients {
    // Error stays empty on success and holds a short reason otherwise.
    int32_t Components = 0;
    std::vector<std::vector<int16_t>> Blocks;  // per component, row-major blocks
    std::vector<uint32_t> Columns, Rows;
    std::string Error;
};

struct TErr {
    // Pub is the first member, so the jpeg_error_mgr pointer libjpeg hands back can be cast to
    // TErr*.
    jpeg_error_mgr Pub;
    jmp_buf Jump;
    int Warnings = 0;
};

TCoefficients ReadCoefficients(const std::vector<uint8_t>& file) {
    TCoefficients out;
    jpeg_decompress_struct cinfo;
    TErr err;
    cinfo.err = jpeg_std_error(&err.Pub);
    // Replaces libjpeg's default exit on error with a jump back to the setjmp below. emit_message
    // counts warnings, which libjpeg reports with a negative level.
    err.Pub.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<TErr*>(c->err)->Jump, 1); };
    err.Pub.emit_message = [](j_common_ptr c, int level) {
        if (level < 0) ++reinterpret_cast<TErr*>(c->err)->Warnings;
    };
    // setjmp returns nonzero only when error_exit jumped here; the decompressor is destroyed and
    // the error returned.
    if (setjmp(err.Jump)) {
        out.Error = "libjpeg error";
        jpeg_destroy_decompress(&cinfo);
        return out;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Reads the quantised DCT coefficients without an inverse DCT, so they can be compared exactly
    // with the encoder's own blocks.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    out.Components = cinfo.num_components;
    for (int c = 0; c < cinfo.num_components; ++c) {
        jpeg_component_info& ci = cinfo.comp_info[c];
        out.Columns.push_back(ci.width_in_blocks);
        out.Rows.push_back(ci.height_in_blocks);
        std::vector<int16_t> blocks;
        for (JDIMENSION r = 0; r < ci.height_in_blocks; ++r) {
            // Fetches one block row at a time, read-only. libjpeg keeps each block's 64
            // coefficients in natural order.
            JBLOCKARRAY row = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], r, 1, FALSE);
            for (JDIMENSION b = 0; b < ci.width_in_blocks; ++b)
                for (int k = 0; k < 64; ++k) blocks.push_back(row[0][b][k]);
        }
        out.Blocks.push_back(std::move(blocks));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // Any warning counts as failure, so a stream libjpeg only tolerates does not pass.
    if (err.Warnings) out.Error = "libjpeg warnings";
    return out;
}

// The quantised blocks the encoder must have coded (all components 1x1):
// samples with the last column and row repeated (128 outside the picture in
// greyscale), the forward DCT with the encoder's tables.
std::vector<std::vector<int16_t>> ExpectedBlocks(TJpegEncoder& e, TLxBitmap& image) {
    int32_t w = image.GetWidth(), h = image.GetHeight();
    // Rounds up to whole blocks: 17x9 gives 3 columns and 2 rows, so x 17..23 and y 9..15 fall
    // outside the picture.
    int32_t cols = (w + 7) / 8, rows = (h + 7) / 8;
    int n = e.Grayscale ? 1 : 3;
    std::vector<std::vector<int16_t>> out(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
        TJpegEncoderQuantizationTable table;
        // Table 0 feeds Y and table 1 both chroma components. BuildScaledTable has to run before
        // ForwardDct uses the copy.
        for (int i = 0; i < 64; ++i) table.SetValue(i, e.QuantizationTables[c == 0 ? 0 : 1]->GetValue(i));
        table.BuildScaledTable();
        for (int br = 0; br < rows; ++br)
            for (int bc = 0; bc < cols; ++bc) {
                uint8_t s[64];
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        int iy = br * 8 + y, ix = bc * 8 + x;
                        if (e.Grayscale && (iy >= h || ix >= w)) {
                            s[8 * y + x] = 128;
                            continue;
                        }
                        // Colour edge blocks repeat the last column and row. Scan lines are
                        // blue-green-red, so the bytes are passed in reverse.
                        const uint8_t* p = image.GetScanLine(std::min(iy, h - 1)) + 3 * std::min(ix, w - 1);
                        s[8 * y + x] = c == 0 ? RgbToY(p[2], p[1], p[0]) : c == 1 ? RgbToCb(p[2], p[1], p[0]) : RgbToCr(p[2], p[1], p[0]);
                    }
                int16_t block[64];
                ForwardDct(s, table, block);
                out[c].insert(out[c].end(), block, block + 64);
            }
    }
    return out;
}

void ExpectRoundTrip(TJpegEncoder& e, TLxBitmap& image, const std::string& what) {
    // The file is checked two ways: libjpeg's coefficients against independently computed blocks,
    // then our decoder's pixels against the oracle's decode of the same bytes.
    auto file = Encode(e, image);
    TCoefficients got = ReadCoefficients(file);
    ASSERT_EQ(got.Error, "") << what;
    auto expected = ExpectedBlocks(e, image);
    ASSERT_EQ(got.Components, static_cast<int>(expected.size())) << what;
    for (size_t c = 0; c < expected.size(); ++c) EXPECT_EQ(got.Blocks[c], expected[c]) << what << " component " << c;
    // Our own decoder reads it exactly like the coefficient oracle.
    TJpegDecoder decoder;
    TLxBitmap back;
    back.SetPixelFormat(pf24bit);
    TReadOnlyMemoryStream stream(file.data(), file.size());
    decoder.ReadImageStream(stream, &back);
    test::TOracleImage oracle = test::OracleDecode(file);
    std::vector<uint8_t> pixels;
    // Rows are packed without padding, width * 3 bytes each, to match the oracle's Bgr layout.
    for (int32_t y = 0; y < back.GetHeight(); ++y) pixels.insert(pixels.end(), back.GetScanLine(y), back.GetScanLine(y) + back.GetWidth() * 3);
    EXPECT_EQ(pixels, oracle.Bgr) << what;
}

TEST(JpegEncoder, CoefficientExactRoundTrips) {
    // 67x45 gives 9x6 blocks with partial edge blocks; 17x9 has at most one valid column in its
    // last block column.
    auto image = Picture(67, 45, 5);
    auto odd = Picture(17, 9, 6);
    {
        TJpegEncoder e;
        ExpectRoundTrip(e, *image, "sequential");
        ExpectRoundTrip(e, *odd, "sequential 17x9");
        e.Grayscale = true;
        ExpectRoundTrip(e, *odd, "greyscale 17x9");
        e.SetQuality(9);
        ExpectRoundTrip(e, *image, "greyscale level 9");
    }
    {
        TJpegEncoder e;
        e.SetProgressive(true);
        ExpectRoundTrip(e, *image, "progressive default");
        // Successive approximation on DC and AC, split bands, all levels.
        e.SetScanAttributes(1, AllComponents, 0, 2);
        e.SetScanAttributes(2, ComponentBit(YCOMPONENT), 5, 2);
        e.SetScanAttributes(3, ComponentBit(CBCOMPONENT), 63, 1);
        e.SetScanAttributes(4, ComponentBit(CRCOMPONENT), 63, 3);
        e.SetScanAttributes(5, ComponentBit(YCOMPONENT), 63, 2);
        // The same script is run at four quality levels spread over the range.
        for (int q : {0, 3, 6, 9}) {
            e.SetQuality(q);
            ExpectRoundTrip(e, *image, "progressive with refinement, level " + std::to_string(q));
            ExpectRoundTrip(e, *odd, "progressive with refinement 17x9, level " + std::to_string(q));
        }
        e.Grayscale = true;
        ExpectRoundTrip(e, *image, "progressive greyscale with refinement");
    }
}

// 32768 blank blocks in one AC scan: the end-of-band run reaches its limit.
TEST(JpegEncoder, LongEndOfBandRuns) {
    TLxBitmap blank;
    blank.SetPixelFormat(pf24bit);
    // 2048x1032 is exactly 256x129 blocks (33024 luminance blocks) of flat grey, so almost every
    // AC block is empty.
    blank.SetSize(2048, 1032);
    for (int32_t y = 0; y < blank.GetHeight(); ++y) std::memset(blank.GetScanLine(y), 90, static_cast<size_t>(blank.GetWidth()) * 3);
    // The bright byte sits in block row 125 (1000 / 8) and block column 87 (700 / 8).
    blank.GetScanLine(1000)[3 * 700] = 255;  // one busy block late in the scan
    TJpegEncoder e;
    e.Grayscale = true;
    e.SetProgressive(true);
    // Approximation 1 on the Y AC band adds refinement coding for the long empty runs.
    e.SetScanAttributes(2, ComponentBit(YCOMPONENT), 63, 1);
    ExpectRoundTrip(e, blank, "blank progressive");
}

// Every file we write is read by djpeg without a warning and by Pillow.
TEST(JpegEncoder, AcceptedByDjpegAndPillow) {
    // The test is skipped when djpeg is not installed.
    if (!test::HaveProgram("djpeg")) GTEST_SKIP() << "no djpeg";
    auto image = Picture(67, 45, 8);
    int index = 0;
    for (bool progressive : {false, true})
        for (bool grey : {false, true}) {
            TJpegEncoder e;
            e.SetProgressive(progressive);
            e.Grayscale = grey;
            // Progressive files also carry successive approximation 2 on the Y AC scan.
            if (progressive) e.SetScanAttributes(2, ComponentBit(YCOMPONENT), 63, 2);
            std::string path = test::TempPath("valid" + std::to_string(index++) + ".jpg");
            e.WriteImageFile(path, image.get());
            std::string out;
            // stderr is merged into out, so any warning text from djpeg fails the empty-output
            // check.
            EXPECT_EQ(test::Run("djpeg -outfile /dev/null '" + path + "' 2>&1", &out), 0) << path;
            EXPECT_EQ(out, "") << path;
            EXPECT_EQ(test::Run("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + path + "').load()\" 2>&1", &out), 0)
                << out;
        }
}

// n counts bytes, not pixels, and the same sequence of bytes is read from bgr. If sse equals n,
// the result is 10 * log10(65025), about 48.13 dB.
double Psnr(const TLxBitmap& a, const std::vector<uint8_t>& bgr) {
    double sse = 0;
    size_t n = 0;
    for (int32_t y = 0; y < a.GetHeight(); ++y) {
        const uint8_t* p = a.GetScanLine(y);
        for (int32_t i = 0; i < a.GetWidth() * 3; ++i, ++n) {
            double d = double(p[i]) - bgr[n];
            sse += d * d;
        }
    }
    return 10 * std::log10(255.0 * 255 * n / sse);
}

// At the default level our size and fidelity sit close to cjpeg's with the
// same tables (quality 50), 4:4:4 and optimised Huffman tables.
TEST(JpegEncoder, QualityCloseToCjpeg) {
    if (!test::HaveProgram("cjpeg")) GTEST_SKIP() << "no cjpeg";
    std::string src = test::TempPath("photo.ppm");
    // The test is skipped when convert cannot produce the source PPM.
    if (test::Run("convert -size 256x192 -seed 4 plasma:fractal -blur 0x0.6 -depth 8 'ppm:" + src + "'") != 0) GTEST_SKIP() << "no convert";
    std::string ours = test::TempPath("ours.jpg"), theirs = test::TempPath("theirs.jpg");
    ASSERT_EQ(test::Run("cjpeg -quality 50 -sample 1x1 -optimize -outfile '" + theirs + "' '" + src + "'"), 0);
    std::vector<uint8_t> ppm = test::ReadBytes(src);
    TLxBitmap image;
    image.SetPixelFormat(pf24bit);
    image.SetSize(256, 192);
    // The binary PPM header varies in length, so it is found by subtracting the raw 256x192x3
    // pixel bytes from the file size.
    size_t header = ppm.size() - 256 * 192 * 3;
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; ++x) {
            const uint8_t* s = &ppm[header + (static_cast<size_t>(y) * 256 + x) * 3];
            uint8_t* d = image.GetScanLine(y) + 3 * x;
            // PPM stores red-green-blue, and the bitmap takes blue-green-red.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    TJpegEncoder e;
    e.WriteImageFile(ours, &image);
    auto a = test::ReadBytes(ours), b = test::ReadBytes(theirs);
    test::TOracleImage da = test::LibjpegDecode(a), db = test::LibjpegDecode(b);
    double pa = Psnr(image, da.Bgr), pb = Psnr(image, db.Bgr);
    std::printf("default level: ours %zu bytes %.2f dB, cjpeg -quality 50 -sample 1x1 -optimize %zu bytes %.2f dB\n", a.size(), pa,
                b.size(), pb);
    // Fidelity must be within 0.5 dB of cjpeg's and the file size within 10% of it.
    EXPECT_NEAR(pa, pb, 0.5);
    EXPECT_NEAR(double(a.size()) / double(b.size()), 1.0, 0.1);
}

// ---------------------------------------------------------------------------
// The image class

// A fresh image saves colour, sequential, at level 3 (quality 30), with the
// default comment.
TEST(JpegImage, Defaults) {
    TJPEGImage jpeg;
    // Quality on the image class is on a 0..100 scale.
    EXPECT_EQ(jpeg.Quality, 30);
    EXPECT_FALSE(jpeg.Grayscale);
    EXPECT_FALSE(jpeg.Progressive);
    EXPECT_EQ(jpeg.Comment, "");
    jpeg.Assign(Picture(24, 16).get());
    TMemoryStream memory;
    jpeg.SaveToStream(memory);
    // The encoder level is only set when saving: 30 becomes level 3.
    EXPECT_EQ(jpeg.Encoder->Quality, 3);
    auto segs = Segments(memory.Bytes());
    EXPECT_EQ(Codes(segs), "D8 E0 FE C0 DB C4 DA D9 ");
    // Byte 7 of the frame header is the component count, here three.
    EXPECT_EQ(segs[3].Data[7], 3);
    // The first six luminance entries after the id byte, in zig-zag order.
    EXPECT_EQ(std::vector<uint8_t>(segs[4].Data.begin() + 3, segs[4].Data.begin() + 9), (std::vector<uint8_t>{16, 11, 12, 14, 12, 10}));
    EXPECT_EQ(std::string(segs[2].Data.begin() + 2, segs[2].Data.end() - 1), "Created using the Talvane JPEG library");
    // A quality below 10 is level 0; a comment of the caller replaces the default.
    jpeg.Quality = 9;
    jpeg.Comment = "mine";
    TMemoryStream second;
    jpeg.SaveToStream(second);
    EXPECT_EQ(jpeg.Encoder->Quality, 0);
    auto com = Segments(second.Bytes())[2].Data;
    // std::string("mine", 5) includes the terminating NUL that the encoder writes.
    EXPECT_EQ(std::string(com.begin() + 2, com.end()), std::string("mine", 5));
}

TEST(JpegImage, LoadSaveThroughThePicture) {
    std::string path = test::TempPath("front.jpg");
    TJPEGImage jpeg;
    jpeg.Assign(Picture(40, 24).get());
    jpeg.Quality = 95;
    // Saving at 95 rewrites the property to 90 and uses level 9; 59 below gives level 5, so the
    // last digit is dropped.
    jpeg.SaveToFile(path);
    EXPECT_EQ(jpeg.Quality, 90);
    EXPECT_EQ(jpeg.Encoder->Quality, 9);
    jpeg.Quality = 59;
    jpeg.SaveToFile(path);
    EXPECT_EQ(jpeg.Encoder->Quality, 5);

    TLxPicture picture;
    // The picture front end must pick the JPEG image class for this file, as the dynamic_cast
    // checks.
    picture.LoadFromFile(path);
    ASSERT_TRUE(picture.Bitmap);
    EXPECT_EQ(picture.Bitmap->GetWidth(), 40);
    EXPECT_EQ(picture.Bitmap->GetPixelFormat(), pf24bit);
    auto* loaded = dynamic_cast<TJPEGImage*>(picture.Bitmap.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_FALSE(loaded->Progressive);
    // The comment read back is the default text, since the caller left Comment empty when saving.
    EXPECT_EQ(loaded->Comment, "Created using the Talvane JPEG library");

    std::string saved = test::TempPath("front2.jpg");
    picture.SaveToFile(saved);
    // The copy saved through the picture must also read back through libjpeg without errors or
    // warnings.
    EXPECT_EQ(ReadCoefficients(test::ReadBytes(saved)).Error, "");

    // A progressive file loads as progressive and is saved progressive; greyscale turns that off.
    TJPEGImage p;
    p.LoadFromFile(test::DataPath("jpeg/progressive.jpg"));
    // Progressive is taken from the loaded file, and the save below writes a C2 frame.
    EXPECT_TRUE(p.Progressive);
    TMemoryStream memory;
    p.SaveToStream(memory);
    auto segs = Segments(memory.Bytes());
    EXPECT_EQ(segs[3].Code, 0xC2);
    p.Grayscale = true;
    TMemoryStream grey;
    p.SaveToStream(grey);
    // Turning on Grayscale clears Progressive at save time, and the frame becomes C0.
    EXPECT_FALSE(p.Progressive);
    EXPECT_EQ(Segments(grey.Bytes())[3].Code, 0xC0);

    TJPEGImage empty;
    TMemoryStream m;
    // Saving an image with no pixels raises EZelBitMapError.
    EXPECT_THROW(empty.SaveToStream(m), EZelBitMapError);
}

}  // namespace
}  // namespace lx

namespace lx {
namespace {

// Texts records each stage name once per consecutive run. CancelOn names the stage at which the
// callback requests a cancel.
struct TEncoderLog {
    std::vector<std::string> Texts;
    int32_t PassCount = 0;
    int32_t MaxPass = 0;
    std::string CancelOn;
};

void OnEncoderProgress(TBitmapImageCoder*, void* data, int32_t pass, int32_t passCount, const std::string& text, uint32_t percent,
                       bool& cancel) {
    auto* log = static_cast<TEncoderLog*>(data);
    EXPECT_LE(percent, 100u);
    // Callbacks repeat during a stage, so only changes of text are logged.
    if (log->Texts.empty() || log->Texts.back() != text) log->Texts.push_back(text);
    log->PassCount = passCount;
    log->MaxPass = std::max(log->MaxPass, pass);
    // Setting cancel asks the encoder to abort; the tests expect EGraphicsAbort to follow.
    if (text == log->CancelOn) cancel = true;
}

TEST(JpegEncoder, ProgressAndCancel) {
    auto image = Picture(40, 24);
    TJpegEncoder e;
    TEncoderLog log;
    e.SetProgressFunction(OnEncoderProgress, &log);
    TMemoryStream memory;
    e.WriteImageStream(memory, image.get());
    // Sequential colour encoding reports five passes, and the texts show the order RGB conversion,
    // sampling, then one interleaved scan.
    EXPECT_EQ(log.PassCount, 5);  // one scan + 4
    EXPECT_EQ(log.Texts, (std::vector<std::string>{"RGB Convert", "Sampling", "Interleaved Scan"}));

    TEncoderLog cancel;
    cancel.CancelOn = "RGB Convert";
    e.SetProgressFunction(OnEncoderProgress, &cancel);
    std::string path = test::TempPath("cancelled.jpg");
    // A cancelled save leaves no file behind, and an existing one as it was.
    EXPECT_THROW(e.WriteImageFile(path, image.get()), EGraphicsAbort);
    EXPECT_FALSE(test::FileExists(path));
    test::WriteBytes(path, {1, 2, 3});
    EXPECT_THROW(e.WriteImageFile(path, image.get()), EGraphicsAbort);
    // An existing file is left with its old bytes when the save is cancelled.
    EXPECT_EQ(test::ReadBytes(path), (std::vector<uint8_t>{1, 2, 3}));
    // The encoder stays usable.
    e.SetProgressFunction(nullptr, nullptr);
    EXPECT_EQ(ReadCoefficients(Encode(e, *image)).Error, "");

    TEncoderLog prog;
    TJpegEncoder p;
    p.SetProgressive(true);
    p.SetProgressFunction(OnEncoderProgress, &prog);
    Encode(p, *image);
    // The progressive default reports eight passes, and the pass numbers reported reach that
    // count.
    EXPECT_EQ(prog.PassCount, 8);  // 4 + four scans
    EXPECT_EQ(prog.MaxPass, 8);
    EXPECT_NE(std::find(prog.Texts.begin(), prog.Texts.end(), "AC Progressive Scan"), prog.Texts.end());
}

}  // namespace
}  // namespace lx
