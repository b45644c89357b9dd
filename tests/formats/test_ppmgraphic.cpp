// The PBM, PGM and PPM reader: its signature test, the header's numbers and comments, the
// six variants against netpbm on netpbm's and ImageMagick's files and the corpus (in
// the decoder harness), samples scaled by the maximum value, the read error at the end of
// the data, and files that claim more than they hold.
#include <gtest/gtest.h>

#include <cstring>

#include "core/imagegeometry.h"
#include "formats/ppmgraphic.h"
#include "tests/formats/readertestutil.h"

namespace lx {
namespace {

using test::Ascii;
using test::Bytes;
using test::Concat;

const char kReadError[] = "Stream read error in PPM file.";
const char kInvalid[] = "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.";

LX_DECODER_CASES(Ppm) {
    auto row = [](std::string suite, test::TFileSet files) {
        test::TDecoderCase c = test::ReaderCase<TPPMGraphic>(std::move(suite), std::move(files));
        c.IsError = test::IsA<EInvalidGraphic, EConvertError>;
        // netpbm scales samples of other maximum values as this reader does (rounded);
        // ImageMagick rounds down.
        c.Reference = test::NetpbmReference();
        return c;
    };
    test::TDecoderCase made = row("PpmFiles", test::Files({test::DataFiles("ppm", ".ppm"), test::DataFiles("ppm", ".pgm"),
                                                           test::DataFiles("ppm", ".pbm")}));
    made.MinFiles = 15;
    test::TDecoderCase corpus = row("PpmCorpus", test::CorpusFiles("ppm"));
    corpus.MinFiles = 37;
    corpus.Messages = {
        {"negative_size.ppm", kReadError},  // the height's digits run into the end of the file
        {"courB08.pbm", kInvalid},          // PNG data
        {"hopper.pfm", "'f' is not a valid integer value"},
        {"rgba.pam", kInvalid},
        {"snail2.pam", kInvalid},
    };
    corpus.MessagesComplete = true;
    return {made, corpus};
}

// ---------------------------------------------------------------- signature and header

TEST(PpmSignature, StreamAndFile) {
    struct Case {
        std::string data;
        bool ppm;
    };
    const Case cases[] = {
        {"P1\n2 2\n0 1 1 0\n", true}, {"P4\n8 3\n\x55\x55\x55\x55", true}, {"P6\n1 1\n255\n\1\2\3", true},
        {"P3\n1 1 255 1 2 3", true},  {"P7\nWIDTH 1\n", false},        {"P0\n1 1 255 12", false},
        {"Pf\n1 1 -1.0\n", false},    {"P5\n1 1 255", false},  // 10 bytes: not more than 10
        {"p6\n1 1\n255\n\1\2\3", false},
    };
    for (const Case& c : cases) {
        TReadOnlyMemoryStream s(c.data.data(), c.data.size());
        EXPECT_EQ(TPPMGraphic::CanLoad(s), c.ppm) << c.data;
        EXPECT_EQ(s.Position(), 0);
    }
    EXPECT_TRUE(TPPMGraphic::CanLoad(test::DataPath("ppm/rgb.ppm")));
    EXPECT_FALSE(TPPMGraphic::CanLoad(test::DataPath("ppm/make_fixtures.sh")));
    EXPECT_FALSE(TPPMGraphic::CanLoad(test::TempPath("missing.ppm")));
}

TEST(PpmHeader, PropertiesOfEachKind) {
    struct Case {
        const char* data;
        uint32_t width, height;
        TColorScheme scheme;
        uint8_t samples, bits;
    };
    const Case cases[] = {
        {"P1\n7 3\n", 7, 3, csIndexed, 1, 1},       {"P4 # comment\n9 2\n", 9, 2, csIndexed, 1, 1},
        {"P2\n5 4\n15\n", 5, 4, csIndexed, 1, 8},   {"P5\n640\n480\n255\n", 640, 480, csIndexed, 1, 8},
        {"P3\n2 1 255\n", 2, 1, csRGB, 3, 8},       {"P6\r\n#a\r\n#b\r\n640 480\r\n255\r\n", 640, 480, csRGB, 3, 8},
    };
    for (const Case& c : cases) {
        TPPMGraphic g;
        TReadOnlyMemoryStream s(c.data, std::strlen(c.data));
        ASSERT_TRUE(g.ReadImageProperties(s, 0)) << c.data;
        const TImageProperties& p = g.ImageProperties;
        EXPECT_EQ(p.Width, c.width) << c.data;
        EXPECT_EQ(p.Height, c.height);
        EXPECT_EQ(p.ColorScheme, c.scheme);
        EXPECT_EQ(p.SamplesPerPixel, c.samples);
        EXPECT_EQ(p.BitsPerSample, c.bits);
        EXPECT_EQ(p.BitsPerPixel, c.samples * c.bits);
        EXPECT_EQ(p.Compression, ctNone);
    }
    // Not "P": False; "P" and no digit: the conversion error; "P7": True, nothing but the compression.
    TPPMGraphic g;
    TReadOnlyMemoryStream a("GIF89a.....", 11);
    EXPECT_FALSE(g.ReadImageProperties(a, 0));
    TReadOnlyMemoryStream b("Px 1 1 255\n", 11);
    EXPECT_THROW(g.ReadImageProperties(b, 0), EConvertError);
    TReadOnlyMemoryStream c("P7\nWIDTH 2\n", 11);
    EXPECT_TRUE(g.ReadImageProperties(c, 0));
    EXPECT_EQ(g.ImageProperties.Width, 0u);
    EXPECT_EQ(g.ImageProperties.Compression, ctNone);
}

// ---------------------------------------------------------------- pixels

// A raw pixel map whose first line holds only the magic, with two comment lines before
// the size line: 640 x 480 at 24 bits.
TEST(PpmLoad, CommentLinesBeforeTheSize) {
    Bytes raster(640 * 480 * 3);
    for (size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<uint8_t>(i % 251);
    const Bytes file = Concat({Ascii("P6\n# first\n# second\n640 480\n255\n"), raster});
    auto g = test::LoadBytes<TPPMGraphic>(file);
    EXPECT_EQ(g->GetPixelFormat(), pf24bit);
    EXPECT_EQ(g->GetWidth(), 640);
    EXPECT_EQ(g->GetHeight(), 480);
    EXPECT_EQ(g->GetPixel(0, 0), MakeColor(raster[0], raster[1], raster[2]));
    const size_t last = raster.size() - 3;
    EXPECT_EQ(g->GetPixel(639, 479), MakeColor(raster[last], raster[last + 1], raster[last + 2]));
}

// The numbers may stand on the magic line (netpbm's own format allows it; files with
// nothing but blanks between magic, numbers and raster exist), and comments between them.
TEST(PpmLoad, NumbersOnTheMagicLine) {
    auto g = test::LoadBytes<TPPMGraphic>(Ascii("P2 3 1 255 7 8 9 "));
    ASSERT_EQ(g->GetWidth(), 3);
    EXPECT_EQ(g->GetHeight(), 1);
    EXPECT_EQ(g->GetScanLine(0)[0], 7);
    EXPECT_EQ(g->GetScanLine(0)[2], 9);
    // A number needs the character after it: a file cut in its last number is not complete.
    EXPECT_EQ(test::MessageOf<EInvalidGraphic>([] { test::LoadBytes<TPPMGraphic>(Ascii("P2 3 1 255 7 8 9")); }), kReadError);
    auto h = test::LoadBytes<TPPMGraphic>(Ascii("P3 # a comment\n2 # width\n# whole line\n1\n255\n1 2 3 4 5 6\n"));
    EXPECT_EQ(h->GetPixel(1, 0), MakeColor(4, 5, 6));
    EXPECT_EQ(h->GetScanLine(0)[0], 3);  // blue, green, red in the store
}

// Plain bitmaps: one digit per pixel, with or without blanks (netpbm writes none); 1 is
// black; a row of 10 pixels fills a byte and two bits of the next, first pixel in bit 0.
TEST(PpmLoad, PlainBitmapDigits) {
    for (const char* text : {"P1\n10 2\n1000000011\n0111111100", "P1\n10 2\n1 0 0 0 0 0 0 0 1 1\n0 1 1 1 1 1 1 1 0 0"}) {
        auto g = test::LoadBytes<TPPMGraphic>(Ascii(text));
        ASSERT_EQ(g->GetPixelFormat(), pf1bit);
        ASSERT_EQ(g->PaletteCount, 2);
        EXPECT_EQ(g->Palette[0], 0xFFFFFF);
        EXPECT_EQ(g->Palette[1], 0);
        EXPECT_EQ(g->GetPixel(0, 0), 0);
        EXPECT_EQ(g->GetPixel(1, 0), 0xFFFFFF);
        EXPECT_EQ(g->GetPixel(9, 0), 0);
        EXPECT_EQ(g->GetPixel(0, 1), 0xFFFFFF);
        // Raw store bytes: a set bit shows entry 0 (white); bits past the row stay clear.
        EXPECT_EQ(g->GetScanLine(0)[0], 0xFE);
        EXPECT_EQ(g->GetScanLine(0)[1], 0x00);
        EXPECT_EQ(g->GetScanLine(1)[0], 0x01);
        EXPECT_EQ(g->GetScanLine(1)[1], 0x03);
    }
    // Raw: the file's first pixel in the most significant bit.
    auto r = test::LoadBytes<TPPMGraphic>(Concat({Ascii("P4\n10 1\n"), Bytes{0x80, 0xC0}}));
    EXPECT_EQ(r->GetScanLine(0)[0], 0xFE);
    EXPECT_EQ(r->GetScanLine(0)[1], 0x00);
    EXPECT_EQ(r->GetPixel(0, 0), 0);
    EXPECT_EQ(r->GetPixel(8, 0), 0);
    EXPECT_EQ(r->GetPixel(7, 0), 0xFFFFFF);
}

// Samples: kept modulo 256 at a maximum of 255, otherwise scaled to 0..255 (rounded),
// two bytes per raw sample from a maximum of 256 on.
TEST(PpmLoad, MaximumValues) {
    struct Case {
        Bytes file;
        uint8_t first, second;
    };
    const Case cases[] = {
        {Ascii("P2\n2 1\n255\n300 7\n"), 44, 7},
        {Ascii("P2\n2 1\n15\n15 7\n"), 255, 119},
        {Ascii("P2\n2 1\n1000\n1000 20\n"), 255, 5},
        {Concat({Ascii("P5\n2 1\n15\n"), Bytes{8, 16}}), 136, 255},  // above the maximum: the maximum
        {Concat({Ascii("P5\n2 1\n65535\n"), Bytes{0xFF, 0xFF, 0x12, 0x34}}), 255, 0x12},
        {Concat({Ascii("P5\n2 1\n4095\n"), Bytes{0x0F, 0xFF, 0x08, 0x00}}), 255, 128},
    };
    for (const Case& c : cases) {
        auto g = test::LoadBytes<TPPMGraphic>(c.file);
        ASSERT_EQ(g->GetPixelFormat(), pf8bit);
        EXPECT_EQ(g->GetScanLine(0)[0], c.first);
        EXPECT_EQ(g->GetScanLine(0)[1], c.second);
    }
    auto rgb = test::LoadBytes<TPPMGraphic>(Concat({Ascii("P6\n1 1\n65535\n"), Bytes{0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(rgb->GetPixel(0, 0), MakeColor(255, 128, 0));
    for (const char* bad : {"P2\n1 1\n0\n0\n", "P2\n1 1\n70000\n5\n"})
        EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { test::LoadBytes<TPPMGraphic>(Ascii(bad)); }), kInvalid) << bad;
}

// ---------------------------------------------------------------- refusals

TEST(PpmLoad, RefusalsAndTheirMessages) {
    struct Case {
        Bytes file;
        const char* message;
    };
    const Case cases[] = {
        // The end of the data while characters are needed, in the header and in the raster.
        {Ascii("P6\n2 2"), kReadError},
        {Ascii("P2\n2 2\n255\n1 2 3"), kReadError},
        {Ascii("P1\n4 4\n0101 0101 0101 010"), kReadError},
        {Concat({Ascii("P5\n3 3\n255\n"), Bytes(8, 1)}), kReadError},
        {Concat({Ascii("P6\n1 2\n255\n"), Bytes(5, 1)}), kReadError},
        // Not the reader's: another first character, PAM and the magics without a format.
        {Ascii("GIF89a P6 1 1 255 000"), kInvalid},
        {Ascii("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n123"), kInvalid},
        {Ascii("P0\n1 1\n255\n12345"), kInvalid},
        {Ascii("P9\n1 1\n255\n12345"), kInvalid},
        // Sizes: zero, and more than the store takes.
        {Ascii("P5\n0 5\n255\n12345"), kInvalid},
        {Ascii("P1\n1 0\n1111111"), kInvalid},
        // Maximum values that scale nothing (0) or that no netpbm file has (above 65535).
        {Ascii("P5\n2 2\n0\n\1\1\1\1"), kInvalid},
        {Concat({Ascii("P5\n2 2\n65536\n"), Bytes(8, 1)}), kInvalid},
        {Concat({Ascii("P6\n1 1\n2147483647\n"), Bytes(6, 1)}), kInvalid},
    };
    for (const Case& c : cases) {
        TPPMGraphic g;
        TReadOnlyMemoryStream s(c.file.data(), c.file.size());
        EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { g.LoadFromStream(s); }), c.message)
            << std::string(c.file.begin(), c.file.end());
    }
    TPPMGraphic g;
    TReadOnlyMemoryStream s("Pz 1 1 255 000", 14);
    EXPECT_EQ(test::MessageOf<EConvertError>([&] { g.LoadFromStream(s); }), "'z' is not a valid integer value");
}

// Small files that claim huge images are refused before anything is sized, also under a
// low memory limit.
TEST(PpmLoad, HostileFiles) {
    const std::vector<std::string> files = test::ListFiles(test::DataPath("ppm/hostile"));
    ASSERT_GE(files.size(), 4u);
    for (int64_t limit : {int64_t{0}, int64_t{16} << 20}) {
        std::unique_ptr<TDecodeMemoryLimit> scope;
        if (limit) scope = std::make_unique<TDecodeMemoryLimit>(limit);
        for (const std::string& path : files) {
            TPPMGraphic g;
            const std::string m = test::MessageOf<EInvalidGraphic>([&] { g.LoadFromFile(path); });
            EXPECT_TRUE(m == kReadError || m == kInvalid) << path << ": " << m;
            EXPECT_LT(g.BitmapData ? g.BitmapData->ImageBytes() : 0, int64_t{1} << 20) << path;
        }
    }
}

}  // namespace
}  // namespace lx
