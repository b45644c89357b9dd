// The PNG decoder against libpng: zlib variants, IDAT splits, and hand-built
// broken files (PngSuite and the rest of the corpus: test_pngcorpus.cpp).
#include <gtest/gtest.h>
#include <zlib.h>

#include <iostream>
#include <map>
#include <sstream>
#include <random>

#include "codecs/png/pnginputfilestream.h"
#include "tests/common/testutil.h"
#include "tests/png/pngtestutil.h"

using namespace lx;
using namespace lx::pngtest;

namespace {
// Builds h rows of w * bytesPerPixel bytes from a fixed seed, so each call with the same arguments
// gives the same image. Whole pixels are chosen by (pixel index + y) % 7: values 0 to 2 take
// random bytes and 3 to 6 take the ramp i * 3 + y * 5. With 3 bytes per pixel on row 0, pixels 0
// to 2 are noise and byte 9 (pixel 3) is 27. The mix gives every predictor both smooth runs and
// jumps.
std::vector<Bytes> NoiseRows(uint32_t w, uint32_t h, int bytesPerPixel, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Bytes> rows(h, Bytes(size_t(w) * bytesPerPixel));
    for (uint32_t y = 0; y < h; ++y)
        for (size_t i = 0; i < rows[y].size(); ++i)
            rows[y][i] = (i / bytesPerPixel + y) % 7 < 3 ? uint8_t(rng()) : uint8_t(i * 3 + y * 5);
    return rows;
}

// A 40x30 RGB image with every filter type, as a PNG with the given zlib data settings.
struct RgbCase {
    std::vector<Bytes> rows;
    Bytes raw;
};
// The fixed seed 11 gives every test that calls this the same pixels, so the cases differ only in
// how the data is packed.
RgbCase MakeRgb() {
    RgbCase c;
    c.rows = NoiseRows(40, 30, 3, 11);
    c.raw = FilterRows(c.rows, 3, {0, 1, 2, 3, 4});
    return c;
}

// ASSERT stops at the first wrong byte instead of flooding the log with up to 3600 failures.
void ExpectRgbPixels(TLxBitmap& image, const RgbCase& c) {
    ASSERT_EQ(image.GetPixelFormat(), pf24bit);
    ASSERT_EQ(image.GetWidth(), 40);
    for (int y = 0; y < 30; ++y) {
        const uint8_t* line = image.GetScanLine(y);
        for (int x = 0; x < 40; ++x)
            for (int k = 0; k < 3; ++k) ASSERT_EQ(line[3 * x + k], c.rows[y][3 * x + 2 - k]) << x << "," << y;
    }
}

}  // namespace

// Skipped without a corpus, and any listed file that is absent is passed over, so a partial corpus
// still runs the rest. Only the two palette files that expect no transparency, plus one RGB file
// and one grey file, must report Transparent false.
TEST(PngSuite, TransparentPaletteEntries) {
    if (!test::HaveCorpus()) GTEST_SKIP();
    struct Case {
        const char* name;
        bool transparent;
    } cases[] = {{"tbbn3p08.png", true}, {"tbgn3p08.png", true}, {"tbwn3p08.png", true}, {"tbyn3p08.png", true},
                 {"tp1n3p08.png", true}, {"tm3n3p02.png", true}, {"tp0n3p08.png", false}, {"tbrn2c08.png", false},
                 {"tbbn0g04.png", false}};
    for (const Case& c : cases) {
        std::string path = test::CorpusPath(std::string("png/pngsuite/") + c.name);
        if (!test::FileExists(path)) continue;
        TLxBitmap image;
        TPngDecoder decoder;
        decoder.ReadImageFile(path, &image);
        // Transparent and TransparentIndex are public fields of the decoder, read after
        // ReadImageFile returns.
        EXPECT_EQ(decoder.Transparent, c.transparent) << c.name;
        if (c.transparent) {
            EXPECT_EQ(decoder.TransparentIndex, 0) << c.name;
        }
    }
}

// Runs 10 levels, 5 strategies and window bits 9 and 15, then 4 IDAT chunk sizes for each stream.
// Level 0 is run only with the default strategy: in zlib, level 0 writes stored blocks whatever
// the strategy. That gives 8 decodes at level 0 and 360 at levels 1 to 9. Chunk sizes of 1 and 5
// make the zlib header, block headers and the Adler-32 trailer straddle chunk boundaries.
TEST(PngDecoder, ZlibVariantsAndIdatSplits) {
    RgbCase c = MakeRgb();
    Bytes ihdr = Ihdr(40, 30, 8, 2);
    for (int level = 0; level <= 9; ++level)
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED})
            for (int wbits : {9, 15}) {
                if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
                Bytes z = Zlib(c.raw, level, wbits, strategy);
                for (size_t split : {size_t(0), size_t(1), size_t(5), size_t(4096)}) {
                    TLxBitmap image;
                    // The streamed values name the exact combination that failed.
                    ASSERT_NO_THROW(DecodePng(MakePng(ihdr, z, split), image)) << level << "/" << strategy << "/" << wbits << "/" << split;
                    ExpectRgbPixels(image, c);
                }
            }
}

// Builds the file by hand so that empty IDAT chunks sit first, between data chunks and after the
// last one; the decoder must treat none of them as the end of the data.
TEST(PngDecoder, EmptyIdatChunksAreSkipped) {
    RgbCase c = MakeRgb();
    Bytes z = Zlib(c.raw, 6);
    Bytes f = Signature();
    Bytes ihdr = Ihdr(40, 30, 8, 2);
    f.insert(f.end(), ihdr.begin(), ihdr.end());
    auto add = [&](const Bytes& chunk) { f.insert(f.end(), chunk.begin(), chunk.end()); };
    add(Chunk("IDAT", {}));  // an empty first IDAT
    // When z has an odd length, the second piece takes the extra byte.
    size_t half = z.size() / 2;
    add(Chunk("IDAT", Bytes(z.begin(), z.begin() + long(half))));
    add(Chunk("IDAT", {}));
    add(Chunk("IDAT", {}));
    // This piece stops two bytes short of the end, so the four bytes of the Adler-32 trailer
    // arrive two in this chunk and two in the next.
    add(Chunk("IDAT", Bytes(z.begin() + long(half), z.end() - 2)));
    add(Chunk("IDAT", {}));
    add(Chunk("IDAT", Bytes(z.end() - 2, z.end())));  // the trailer split across chunks
    add(Chunk("IDAT", {}));
    add(Chunk("IEND", {}));
    TLxBitmap image;
    ASSERT_NO_THROW(DecodePng(f, image));
    ExpectRgbPixels(image, c);
}

TEST(PngDecoder, NoisyImageWithStoredFinalBlock) {
    // zlib at level 9 ends incompressible data with a stored block.
    std::vector<Bytes> rows = NoiseRows(300, 200, 4, 12);
    // NoiseRows only sizes the rows (300 pixels of 4 bytes) here; this loop overwrites every byte
    // with seeded noise.
    std::mt19937 rng(5);
    for (auto& r : rows)
        for (auto& b : r) b = uint8_t(rng());
    // Filter type 0 on every row keeps the noise incompressible.
    Bytes z = Zlib(FilterRows(rows, 4, {0}), 9);
    Bytes file = MakePng(Ihdr(300, 200, 8, 6), z, 8192);
    TLxBitmap image;
    ASSERT_NO_THROW(DecodePng(file, image));
    EXPECT_EQ(CompareWithReference(image, LibpngDecode(file)), "");
}

// Each case names a broken file and the exact message the decoder must raise. The unknown
// ancillary chunk case expects an empty message, meaning the file decodes.
TEST(PngDecoder, BrokenFilesRaiseTheirMessages) {
    RgbCase c = MakeRgb();
    Bytes ihdr = Ihdr(40, 30, 8, 2);
    Bytes z = Zlib(c.raw, 6);
    // 30 rows of 1 + 120 bytes make 3630 filtered bytes, so this half of 1815 bytes is exactly 15
    // rows.
    Bytes halfRows(c.raw.begin(), c.raw.begin() + long(c.raw.size() / 2));
    Bytes extraRow = c.raw;
    // 121 zero bytes form one more whole row (filter byte 0 and 120 pixel bytes) beyond the 30
    // that IHDR declares.
    extraRow.insert(extraRow.end(), 121, 0);
    Bytes badFilter = c.raw;
    // The first byte of the data is row 0's filter type; only 0 to 4 exist.
    badFilter[0] = 5;
    Bytes good = MakePng(ihdr, z);
    Bytes hugeLength = good;
    // Byte 33 follows the 8-byte signature and the 25-byte IHDR chunk (4 length, 4 type, 13 data,
    // 4 CRC), so it is the top byte of the first IDAT's big-endian length when no other chunk
    // precedes it.
    hugeLength[33] = 0x80;  // the first IDAT's length: above 2^31 - 1
    Bytes longLength = good;
    // A top byte of 0x10 makes the length at least 0x10000000, about 256 MB, far past the end of
    // this small file.
    longLength[33] = 0x10;  // 256 MB in a small file
    // A two-entry palette, reused by the cases that need a PLTE before another chunk.
    Bytes plte = Chunk("PLTE", {255, 0, 0, 0, 255, 0});

    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        {"short image data", MakePng(ihdr, Zlib(halfRows, 6)), "Premature end of image data"},
        {"extra data", MakePng(ihdr, Zlib(extraRow, 6)), "Extra bytes in compressed data"},
        {"filter type 5", MakePng(ihdr, Zlib(badFilter, 6)), "Invalid Filter Method"},
        {"length above 2^31-1", hugeLength, "Invalid Chunk Length"},
        {"length beyond the file", longLength, "Premature End of File"},
        {"truncated", Bytes(good.begin(), good.end() - 20), "Premature End of File"},
        {"zero width", MakePng(Ihdr(0, 30, 8, 2), z), "Invalid Image Dimensions"},
        {"zero height", MakePng(Ihdr(40, 0, 8, 2), z), "Invalid Image Dimensions"},
        {"huge", MakePng(Ihdr(0x7FFFFFFF, 0x7FFFFFFF, 8, 6), z), "Image Too Large"},
        {"beyond 2^31", MakePng(Ihdr(0x80000000u, 1, 1, 0), z), "Image Too Large"},
        {"IDAT then text then IDAT", [&] {
             // The chunk size z.size() / 2 + 1 splits the data into exactly two IDAT chunks, the
             // second holding the remaining bytes.
             Bytes f = MakePng(ihdr, z, z.size() / 2 + 1);
             Bytes t = Chunk("tEXt", {'a', 0, 'b'});
             // Counting back from the end past IEND (12 bytes), the second IDAT's data and its 12
             // bytes of length, type and CRC reaches the start of the second IDAT. For a 100-byte
             // stream the chunks hold 51 and 49 bytes, and the tEXt goes in at end - 12 - 49 - 12.
             f.insert(f.end() - 12 - long(z.size() - z.size() / 2 - 1) - 12, t.begin(), t.end());
             return f;
         }(), "Missing IDAT Chunk"},
        {"unknown critical chunk", MakePng(ihdr, z, 0, Chunk("ABCD", {1})), "Unknown critical chunk"},
        {"unknown ancillary chunk", MakePng(ihdr, z, 0, Chunk("abCD", {1})), ""},
        {"gAMA after PLTE", MakePng(ihdr, z, 0, [&] { Bytes e = plte; Bytes g = Chunk("gAMA", {0, 0, 0xB1, 0x8F}); e.insert(e.end(), g.begin(), g.end()); return e; }()), "gAMA chunk may not occur before PLTE"},
        {"sBIT after PLTE", MakePng(ihdr, z, 0, [&] { Bytes e = plte; Bytes g = Chunk("sBIT", {8, 8, 8}); e.insert(e.end(), g.begin(), g.end()); return e; }()), "sBIT chunk must occur before PTLE chunk"},
        {"grey PLTE", MakePng(Ihdr(40, 30, 8, 0), z, 0, plte), "Grayscale image contains a PLTE block"},
        {"tRNS of RGB alpha", MakePng(Ihdr(40, 30, 8, 6), z, 0, Chunk("tRNS", {0, 0})), "Invalid Color Type of tRNS chunk"},
        {"short pHYs", MakePng(ihdr, z, 0, Chunk("pHYs", {0, 0, 0, 1})), "pHYs chunk size invalid"},
        {"tEXt without keyword end", MakePng(ihdr, z, 0, Chunk("tEXt", {'a', 'b'})), "tEXt keyword not found"},
        {"CRC error in tEXt", [&] { Bytes f = MakePng(ihdr, z, 0, Chunk("tEXt", {'a', 0, 'b'})); f[33 + 8 + 2] ^= 1; return f; }(), "Invalid Chunk CRC"},
        {"palette without PLTE", MakePng(Ihdr(40, 30, 8, 3), z), "PLTE block must occur before IDAT"},
        {"no IHDR first", [&] { Bytes f = Signature(); Bytes t = Chunk("tEXt", {'a', 0}); f.insert(f.end(), t.begin(), t.end()); return f; }(), "Missing IHDR Chunk"},
        {"duplicate IHDR", MakePng(ihdr, z, 0, ihdr), "Duplicate IHDR Block"},
        {"IHDR of 12 bytes", [&] { Bytes h(ihdr.begin() + 8, ihdr.end() - 5); Bytes f = Signature(); Bytes c = Chunk("IHDR", h); f.insert(f.end(), c.begin(), c.end()); return f; }(), "Invalid Header Length"},
        {"IHDR compression 1", [&] { Bytes f = good; f[26] = 1; Bytes c = Chunk("IHDR", Bytes(f.begin() + 16, f.begin() + 29)); std::copy(c.begin(), c.end(), f.begin() + 8); return f; }(), "Invalid Compression Method"},
        {"IHDR filter 1", [&] { Bytes f = good; f[27] = 1; Bytes c = Chunk("IHDR", Bytes(f.begin() + 16, f.begin() + 29)); std::copy(c.begin(), c.end(), f.begin() + 8); return f; }(), "Invalid Filter Method"},
        {"IHDR interlace 2", MakePng(Ihdr(40, 30, 8, 2, 2), z), "Invalid Interlace Method"},
        {"RGB of 4 bits", MakePng(Ihdr(40, 30, 4, 2), z), "Invalid Bit Depth for Color Type"},
        {"palette of 16 bits", MakePng(Ihdr(40, 30, 16, 3), z), "Invalid Bit Depth for Color Type"},
        {"duplicate PLTE", MakePng(ihdr, z, 0, [&] { Bytes e = plte; e.insert(e.end(), plte.begin(), plte.end()); return e; }()), "Duplicate PLTE block"},
        {"PLTE of 7 bytes", MakePng(ihdr, z, 0, Chunk("PLTE", Bytes(7, 1))), "PLTE chunk length not divisible by 3"},
        {"PLTE of 771 bytes", MakePng(ihdr, z, 0, Chunk("PLTE", Bytes(771, 1))), "PLTE chunk length too large"},
        {"IDAT, text, IDAT after the image", [&] {
             // The image data is complete here; the tEXt and one-byte IDAT are added after it, so
             // the second IDAT starts a new data segment.
             Bytes f = MakePng(ihdr, z);
             Bytes more = Chunk("tEXt", {'a', 0});
             Bytes idat = Chunk("IDAT", {0});
             more.insert(more.end(), idat.begin(), idat.end());
             // The last 12 bytes are the empty IEND chunk, so this inserts just before it.
             f.insert(f.end() - 12, more.begin(), more.end());
             return f;
         }(), "Image Contains Multiple Data Segments"},
        {"cHRM of 31 bytes", MakePng(ihdr, z, 0, Chunk("cHRM", Bytes(31, 0))), "Invalid cHRM chunk length"},
        {"hIST without PLTE", MakePng(ihdr, z, 0, Chunk("hIST", {0, 1})), "hIST chunk may not appear before PLTE"},
        {"hIST of wrong size", MakePng(ihdr, z, 0, [&] { Bytes e = plte; Bytes h = Chunk("hIST", {0, 1}); e.insert(e.end(), h.begin(), h.end()); return e; }()), "Bad size for hIST chunk"},
        {"short sBIT", MakePng(ihdr, z, 0, Chunk("sBIT", {8, 8})), "sBIT chunk length invalid"},
        {"pHYs unit 2", MakePng(ihdr, z, 0, Chunk("pHYs", {0, 0, 0, 1, 0, 0, 0, 1, 2})), "pHYs contains an invalid unit"},
        {"tIME of 6 bytes", MakePng(ihdr, z, 0, Chunk("tIME", Bytes(6, 1))), "tIME chunk size invalid"},
        {"zTXt without keyword end", MakePng(ihdr, z, 0, Chunk("zTXt", Bytes(90, 'k'))), "zEXt keyword not found"},
        {"empty bKGD", MakePng(Ihdr(40, 30, 8, 0), z, 0, Chunk("bKGD", {})), "bKGD Chunk too small"},
        {"bKGD index of 2 bits", MakePng(Ihdr(40, 30, 1, 0), z, 0, Chunk("bKGD", {2, 0})), "bKGD palette index too large"},
        {"short RGB bKGD", MakePng(ihdr, z, 0, Chunk("bKGD", {0, 0, 0, 0, 0})), "bKGD Chunk too small"},
        {"short gAMA", MakePng(ihdr, z, 0, Chunk("gAMA", {0, 0, 1})), "gAMA chunk too small"},
        {"short RGB tRNS", MakePng(ihdr, z, 0, Chunk("tRNS", {0, 0, 0, 0})), "tRNS chunk length invalid"},
        {"tRNS before PLTE", MakePng(Ihdr(40, 30, 8, 3), z, 0, Chunk("tRNS", {0})), "tRNS chunk must occur after PLTE chunk"},
        {"tRNS longer than PLTE", MakePng(Ihdr(40, 30, 8, 3), z, 0, [&] { Bytes e = plte; Bytes t = Chunk("tRNS", {0, 0, 0}); e.insert(e.end(), t.begin(), t.end()); return e; }()), "tRNS block length invalid"},
        {"gAMA after IDAT", [&] { Bytes f = MakePng(ihdr, z); Bytes g = Chunk("gAMA", {0, 0, 0xB1, 0x8F}); f.insert(f.end() - 12, g.begin(), g.end()); return f; }(), "gAMA chunk may not occur before IDAT"},
        {"tRNS after IDAT", [&] { Bytes f = MakePng(ihdr, z); Bytes g = Chunk("tRNS", Bytes(6, 0)); f.insert(f.end() - 12, g.begin(), g.end()); return f; }(), "tRNS chunk cannot occur before IDAT chunks"},
    };
    // EXPECT rather than ASSERT, so one run reports every case whose message differs.
    for (const Case& k : cases) EXPECT_EQ(DecodeError(k.file), k.message) << k.what;
}

TEST(PngDecoder, ShortDataLeavesNoStaleRows) {
    // Half the rows arrive; the error comes before any stale row is written.
    Bytes raw = FilterRows(NoiseRows(16, 8, 1, 3), 1, {0});
    // Each row of the 16-pixel grey image is 1 filter byte and 16 pixel bytes, so 17 * 4 bytes
    // carry four of the eight rows.
    Bytes file = MakePng(Ihdr(16, 8, 8, 0), Zlib(Bytes(raw.begin(), raw.begin() + 17 * 4), 9));
    EXPECT_EQ(DecodeError(file), "Premature end of image data");
}

// One decoder and one bitmap read two palette files in turn. The second file's palette must
// replace the first rather than extend it.
TEST(PngDecoder, PaletteIsFreshForEveryImage) {
    // Index 3 lies beyond the second file's two-entry palette: it must read black.
    Bytes pixels = {0, 0, 1, 2, 3};  // one row: filter 0, indices 0..3
    Bytes four = MakePng(Ihdr(4, 1, 8, 3), Zlib(pixels, 6), 0, Chunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9, 200, 100, 50}));
    Bytes two = MakePng(Ihdr(4, 1, 8, 3), Zlib(pixels, 6), 0, Chunk("PLTE", {10, 20, 30, 40, 50, 60}));
    TPngDecoder decoder;
    TLxBitmap image;
    DecodePng(four, image, &decoder);
    // Palette entries are packed with red in the low byte: red 200, green 100, blue 50 give 50 <<
    // 16 | 100 << 8 | 200.
    EXPECT_EQ(image.Palette[3], 50 << 16 | 100 << 8 | 200);
    DecodePng(two, image, &decoder);
    EXPECT_EQ(image.PaletteCount, 2);
    EXPECT_EQ(image.Palette[1], 60 << 16 | 50 << 8 | 40);
    // Entry 3 was filled by the first file; after the second file it must be zero, not left over.
    EXPECT_EQ(image.Palette[3], 0);
    // The index byte itself is stored as written, even though it lies past the palette's two
    // entries.
    EXPECT_EQ(image.GetScanLine(0)[3], 3);
}

TEST(PngDecoder, TransparencyOfPaletteImages) {
    // One row of three pixels: filter 0, then indices 0, 1 and 2.
    Bytes pixels = {0, 0, 1, 2};
    Bytes plte = Chunk("PLTE", {1, 1, 1, 2, 2, 2, 3, 3, 3});
    struct Case {
        Bytes trns;
        bool transparent;
        int index;
    } cases[] = {{{255, 255, 0}, true, 2}, {{255, 255}, false, 0}, {{0, 128, 0}, true, 2}, {{0}, true, 0}};
    for (const Case& c : cases) {
        Bytes extra = plte;
        Bytes t = Chunk("tRNS", c.trns);
        extra.insert(extra.end(), t.begin(), t.end());
        TPngDecoder decoder;
        TLxBitmap image;
        DecodePng(MakePng(Ihdr(3, 1, 8, 3), Zlib(pixels, 6), 0, extra), image, &decoder);
        EXPECT_EQ(decoder.Transparent, c.transparent);
        if (c.transparent) {
            EXPECT_EQ(decoder.TransparentIndex, c.index);
        }
    }
}

// The callback gets &log as its data pointer and counts its calls. It sets cancel on every call,
// yet the decode must still finish with the right pixels. For 30 non-interlaced rows, 32 calls are
// expected, in one pass of one, with the highest percentage 100.
TEST(PngDecoder, ProgressIsReportedAndCappedButNotCancelled) {
    RgbCase c = MakeRgb();
    // The fifth Ihdr argument is the interlace method; 0 gives the non-interlaced path whose
    // progress text is checked below.
    Bytes file = MakePng(Ihdr(40, 30, 8, 2, 0), Zlib(c.raw, 6));
    struct Log {
        int calls = 0;
        uint32_t maxPercent = 0;
        std::string text;
    } log;
    TPngDecoder decoder;
    decoder.SetProgressFunction(
        [](TBitmapImageCoder*, void* data, int32_t pass, int32_t passes, const std::string& text, uint32_t percent, bool& cancel) {
            auto* l = static_cast<Log*>(data);
            ++l->calls;
            l->maxPercent = std::max(l->maxPercent, percent);
            l->text = text;
            EXPECT_EQ(pass, 1);
            EXPECT_EQ(passes, 1);
            cancel = true;  // this decoder does not stop for it
        },
        &log);
    TLxBitmap image;
    ASSERT_NO_THROW(DecodePng(file, image, &decoder));
    EXPECT_EQ(log.calls, 32);
    EXPECT_EQ(log.maxPercent, 100u);
    EXPECT_EQ(log.text, "PNG Noninterlaced");
    ExpectRgbPixels(image, c);
}

TEST(PngDecoder, ReadImageFileOpensAndClosesTheFile) {
    RgbCase c = MakeRgb();
    std::string path = test::TempPath("rgb.png");
    // IDAT chunks of 333 bytes make the file reader cross chunk boundaries.
    test::WriteBytes(path, MakePng(Ihdr(40, 30, 8, 2, 0), Zlib(c.raw, 6), 333));
    TPngDecoder decoder;
    TLxBitmap image;
    decoder.ReadImageFile(path, &image);
    ExpectRgbPixels(image, c);
    // A path that does not exist must raise EFOpenError.
    EXPECT_THROW(decoder.ReadImageFile(test::TempPath("missing.png"), &image), EFOpenError);
}

// Verbose makes the decoder print chunk and zlib stream details to standard output, which is
// captured and searched for labels. The gAMA value 0xB18F is 45455, printed as 0.45455 because PNG
// stores gamma times 100000. Dimensions print height first, hence 30 x 40.
TEST(PngDecoder, VerboseDumpNamesChunksAndStreamFacts) {
    Bytes extra = Chunk("gAMA", {0, 0, 0xB1, 0x8F});
    Bytes t = Chunk("tIME", {0x07, 0xEA, 12, 14, 15, 56, 0});
    extra.insert(extra.end(), t.begin(), t.end());
    Bytes file = MakePng(Ihdr(40, 30, 8, 2, 0), Zlib(MakeRgb().raw, 9), 0, extra);
    TPngDecoder decoder;
    decoder.Verbose = true;
    TLxBitmap image;
    testing::internal::CaptureStdout();
    try {
        DecodePng(file, image, &decoder);
    } catch (...) {
        // Ends the capture before rethrowing, so later output is not swallowed by a capture that
        // was never closed.
        testing::internal::GetCapturedStdout();
        throw;
    }
    std::string out = testing::internal::GetCapturedStdout();
    for (const char* label : {" Block Type: IHDR", " Image Dimensions: 30 x 40", " Color Type: (2) RGB", " Interlace Method: (0) none",
                              " Gamma: 0.45455", "  Year: 2026", " Compression Method: 8", " WindowSize: 32768", " Final: TRUE",
                              "Dynamic Huffman Codes", "  Stream Adler Checksum: ", " Block Type: IEND"})
        EXPECT_NE(out.find(label), std::string::npos) << label;
}

// Filter distances run through 1 to 8 bytes. Each kind uses its own seed, colorType * 31 + depth
// (70 for 8-bit RGB), and the 17 rows take the listed filter types in turn.
TEST(PngDecoder, EveryFilterForEveryPixelSize) {
    // Filter distances 1 to 8 bytes: grey, grey+alpha, RGB, RGBA, 16-bit kinds, 2-bit palette.
    struct Kind {
        int colorType, depth, bytes;
    } kinds[] = {{0, 8, 1}, {4, 8, 2}, {2, 8, 3}, {6, 8, 4}, {4, 16, 4}, {2, 16, 6}, {6, 16, 8}, {3, 2, 1}};
    for (const Kind& k : kinds) {
        std::vector<Bytes> rows = NoiseRows(23, 17, k.bytes, unsigned(k.colorType * 31 + k.depth));
        if (k.colorType == 3)
            for (auto& r : rows) r.resize(6);  // 23 pixels of 2 bits
        // Four entries cover every 2-bit index, 0 to 3.
        Bytes extra = k.colorType == 3 ? Chunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) : Bytes{};
        Bytes file = MakePng(Ihdr(23, 17, k.depth, k.colorType), Zlib(FilterRows(rows, k.bytes, {1, 3, 4, 2, 0, 4, 4, 3, 1}), 6), 0, extra);
        TLxBitmap image;
        ASSERT_NO_THROW(DecodePng(file, image)) << k.colorType << "/" << k.depth;
        EXPECT_EQ(CompareWithReference(image, LibpngDecode(file)), "") << k.colorType << "/" << k.depth;
    }
}
