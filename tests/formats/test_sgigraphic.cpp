// The SGI reader: its signature test, the header, rows bottom first in blue, green, red order,
// grey with and without alpha at 8 and 16 bits, RGB and RGBA at 8 and 16 bits, and files that
// claim more than they hold. ImageMagick's files and the corpus in the
// decoder harness against ImageMagick.
#include <gtest/gtest.h>

#include "core/imagegeometry.h"
#include "formats/sgigraphic.h"
#include "tests/formats/extreadertest.h"

namespace lx {
namespace {

using test::Bytes;

const char kInvalid[] = "Cannot load image. Invalid or unexpected sgi, bw or rgb(a) image format.";

LX_DECODER_CASES(Sgi) {
    auto row = [](std::string suite, test::TFileSet files) {
        test::TDecoderCase c = test::ReaderRow<TSGIGraphic>(std::move(suite), std::move(files));
        c.IsError = test::IsA<EInvalidGraphic, EColorConversionError>;
        c.Reference = test::ImageMagickReference();
        c.Reference.Tools = "I";
        // 16-bit samples: ImageMagick rounds v / 257, the reader scales v × 255 / 65535.
        c.Tolerance.MaxDiff = 1;
        return c;
    };
    test::TDecoderCase made = row("SgiFiles", test::DataFiles("sgi", ".sgi"));
    made.MinFiles = 8;
    // ImageMagick does not read two-channel files; the test below checks it.
    made.Expect = {{"raw_greyalpha8.sgi", test::TExpect::Either}};
    test::TDecoderCase corpus = row("SgiCorpus", test::CorpusFiles("sgi"));
    corpus.MinFiles = 20;
    return {made, corpus};
}

Bytes Header(uint8_t storage, uint8_t bpc, uint16_t dim, uint16_t x, uint16_t y, uint16_t z) {
    Bytes h(512, 0);
    h[0] = 0x01;
    h[1] = 0xDA;
    h[2] = storage;
    h[3] = bpc;
    auto put = [&](size_t at, uint16_t v) {
        h[at] = static_cast<uint8_t>(v >> 8);
        h[at + 1] = static_cast<uint8_t>(v);
    };
    put(4, dim);
    put(6, x);
    put(8, y);
    put(10, z);
    return h;
}

Bytes With(Bytes h, const Bytes& data) {
    h.insert(h.end(), data.begin(), data.end());
    return h;
}

TEST(SgiSignature, StreamAndFile) {
    struct Case {
        Bytes data;
        bool sgi;
    };
    const Case cases[] = {
        {With(Header(0, 1, 3, 1, 1, 3), {1, 2, 3}), true},  {With(Header(1, 2, 2, 1, 1, 1), {0, 0}), true},
        {With(Header(0, 3, 3, 1, 1, 3), {1, 2, 3}), false}, {With(Header(0, 1, 4, 1, 1, 3), {1, 2, 3}), false},
        {With(Header(0, 1, 0, 1, 1, 3), {1, 2, 3}), false}, {Header(0, 1, 3, 1, 1, 3), false},  // nothing after the header
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::CanLoadBytes<TSGIGraphic>(c.data), c.sgi);
    }
    EXPECT_TRUE(TSGIGraphic::CanLoad(test::DataPath("sgi/raw_rgb8.sgi")));
    EXPECT_FALSE(TSGIGraphic::CanLoad(test::DataPath("sgi/make_hostile.py")));
}

// 2 x 2 RGB, height 2: the file's first row is the bitmap's bottom row, stored blue, green, red.
TEST(SgiLoad, FirstRowAtTheBottomInBgrOrder) {
    // Planes red, green, blue; in each, row 0 (bottom) then row 1.
    const Bytes planes = {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
    auto g = test::LoadBytes<TSGIGraphic>(With(Header(0, 1, 3, 2, 2, 3), planes));
    EXPECT_EQ(g->GetPixelFormat(), pf24bit);
    const uint8_t* bottom = g->GetScanLine(1);
    EXPECT_EQ(bottom[0], 30);
    EXPECT_EQ(bottom[1], 20);
    EXPECT_EQ(bottom[2], 10);
    EXPECT_EQ(g->GetPixel(1, 0), MakeColor(13, 23, 33));
    EXPECT_TRUE(g->ImageProperties.Options.Contains(ioBigEndian));
}

// Grey at 8 and 16 bits, with or without an alpha channel: pf8bit with a grey ramp, the
// first channel only, 16-bit samples reduced to 8 bits and never written past the row.
TEST(SgiLoad, GreyVariants) {
    auto g8 = test::LoadBytes<TSGIGraphic>(With(Header(0, 1, 2, 3, 1, 1), {0, 128, 255}));
    EXPECT_EQ(g8->GetPixelFormat(), pf8bit);
    EXPECT_EQ(g8->GetPixel(1, 0), MakeColor(128, 128, 128));
    EXPECT_EQ(g8->GetPixel(2, 0), MakeColor(255, 255, 255));

    auto g16 = test::LoadBytes<TSGIGraphic>(With(Header(0, 2, 2, 3, 1, 1), {0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(g16->GetPixelFormat(), pf8bit);
    EXPECT_EQ(g16->GetWidth(), 3);
    EXPECT_EQ(g16->GetScanLine(0)[0], 0);
    EXPECT_NEAR(g16->GetScanLine(0)[1], 128, 1);
    EXPECT_EQ(g16->GetScanLine(0)[2], 255);

    // z = 2: grey and alpha; the grey channel is the image.
    auto ga = test::LoadBytes<TSGIGraphic>(With(Header(0, 1, 3, 2, 1, 2), {40, 50, 255, 0}));
    EXPECT_EQ(ga->GetPixelFormat(), pf8bit);
    EXPECT_EQ(ga->GetPixel(0, 0), MakeColor(40, 40, 40));
    EXPECT_EQ(ga->GetPixel(1, 0), MakeColor(50, 50, 50));

    TSGIGraphic f;
    f.LoadFromFile(test::DataPath("sgi/raw_greyalpha8.sgi"));
    EXPECT_EQ(f.GetPixel(0, 2), MakeColor(10, 10, 10));  // first stored row at the bottom
    EXPECT_EQ(f.GetPixel(4, 0), MakeColor(24, 24, 24));
}

TEST(SgiLoad, RgbaAnd16BitRgb) {
    auto rgba = test::LoadBytes<TSGIGraphic>(With(Header(0, 1, 3, 1, 1, 4), {1, 2, 3, 4}));
    EXPECT_EQ(rgba->GetPixelFormat(), pf32bit);
    const uint8_t* p = rgba->GetScanLine(0);
    EXPECT_EQ((Bytes{p[0], p[1], p[2], p[3]}), (Bytes{3, 2, 1, 4}));

    auto rgb16 = test::LoadBytes<TSGIGraphic>(With(Header(0, 2, 3, 1, 1, 3), {0xFF, 0xFF, 0x00, 0x00, 0x12, 0x34}));
    EXPECT_EQ(rgb16->GetPixelFormat(), pf24bit);
    EXPECT_EQ(rgb16->GetPixel(0, 0), MakeColor(255, 0, 0x12));
}

// The same image uncompressed and run-length encoded gives the same bitmap, in RGB and grey.
TEST(SgiLoad, RunLengthEncodedAsUncompressed) {
    for (const char* kind : {"rgb8", "grey8"}) {
        TSGIGraphic raw, rle;
        raw.LoadFromFile(test::DataPath(std::string("sgi/raw_") + kind + ".sgi"));
        rle.LoadFromFile(test::DataPath(std::string("sgi/rle_") + kind + ".sgi"));
        EXPECT_EQ(rle.ImageProperties.Compression, ctRLE);
        EXPECT_EQ(test::CompareRgb(test::ToRgba(raw), test::ToRgba(rle), 0), "") << kind;
    }
    // A row whose packets describe more than the width, and one without its zero count, stay
    // inside the row: 2 x 1 grey, row start 520, size 6.
    Bytes h = Header(1, 1, 2, 2, 1, 1);
    const Bytes tables = {0, 0, 2, 8, 0, 0, 0, 6};
    auto g = test::LoadBytes<TSGIGraphic>(With(With(h, tables), {0x7F, 9, 0x85, 1, 2, 3}));
    EXPECT_EQ(g->GetPixel(0, 0), MakeColor(9, 9, 9));
    EXPECT_EQ(g->GetPixel(1, 0), MakeColor(9, 9, 9));
}

// Refusals: five channels (no layout), a file whose rest cannot hold the rows, and the
// hostile files, all before the bitmap is sized.
TEST(SgiLoad, Refusals) {
    EXPECT_EQ(test::MessageOf<EColorConversionError>(
                  [] { test::LoadBytes<TSGIGraphic>(With(Header(0, 1, 3, 1, 1, 5), {1, 2, 3, 4, 5})); }),
              "Sample count per pixel does not correspond to the given color scheme.");
    TDecodeMemoryLimit limit(16 << 20);
    EXPECT_EQ(test::MessageOf<EInvalidGraphic>(
                  [] { test::LoadBytes<TSGIGraphic>(With(Header(0, 1, 3, 2, 2, 3), Bytes(11, 7))); }),
              kInvalid);
    EXPECT_EQ(test::MessageOf<EInvalidGraphic>(
                  [] { test::LoadBytes<TSGIGraphic>(With(Header(0, 1, 3, 0, 2, 3), Bytes(11, 7))); }),
              kInvalid);
    TSGIGraphic g;
    EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { g.LoadFromFile(test::DataPath("sgi/hostile/huge_raw.sgi")); }),
              kInvalid);
    EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { g.LoadFromFile(test::DataPath("sgi/hostile/huge_rle.sgi")); }),
              kInvalid);
    Bytes wrong = With(Header(0, 1, 3, 1, 1, 3), {1, 2, 3});
    wrong[1] = 0xDB;
    EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { test::LoadBytes<TSGIGraphic>(wrong); }), kInvalid);
}

}  // namespace
}  // namespace lx
