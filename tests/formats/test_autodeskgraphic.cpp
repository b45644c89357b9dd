// The Autodesk cel/picture reader: its signature test, the header, palette components times
// 4, rows top-down, the header's depth and compression not looked at on load, and files
// whose rows are not all there. Hand-made fixtures and the corpus against a small reference
// decoder of the layout (tests/data/autodesk/celtopam.py).
#include <gtest/gtest.h>

#include "core/imagegeometry.h"
#include "formats/autodeskgraphic.h"
#include "tests/formats/extreadertest.h"

namespace lx {
namespace {

using test::Bytes;

const char kInvalid[] = "Cannot load image. Invalid or unexpected Autodesk image format.";

test::TReference CelReference() {
    return test::ext::CommandReference("celtopam", "", "/usr/bin/python3 " + test::DataPath("autodesk/celtopam.py"));
}

LX_DECODER_CASES(Autodesk) {
    test::TDecoderCase made = test::ReaderRow<TAutodeskGraphic>(
        "AutodeskFiles", test::Files({test::DataFiles("autodesk", ".cel"), test::DataFiles("autodesk", ".pic")}));
    made.MinFiles = 3;
    made.IsError = test::IsA<EInvalidGraphic>;
    made.Reference = CelReference();
    made.Cuts.EveryCutFails = {"*"};
    test::TDecoderCase corpus = test::ReaderRow<TAutodeskGraphic>("AutodeskCorpus", test::CorpusFiles("autodesk"));
    corpus.MinFiles = 7;
    corpus.IsError = test::IsA<EInvalidGraphic>;
    corpus.Reference = CelReference();
    corpus.Messages = {{"EMPTY.CEL", kInvalid}, {"RED.CEL", kInvalid}, {"TEST.CEL", kInvalid}, {"A4.pic", kInvalid}};
    corpus.MessagesComplete = true;
    return {made, corpus};
}

Bytes Cel(uint16_t w, uint16_t h, uint8_t depth, uint8_t compression, size_t pixelBytes) {
    Bytes b(32 + 768 + pixelBytes, 0);
    b[0] = 0x19;
    b[1] = 0x91;
    b[2] = static_cast<uint8_t>(w);
    b[3] = static_cast<uint8_t>(w >> 8);
    b[4] = static_cast<uint8_t>(h);
    b[5] = static_cast<uint8_t>(h >> 8);
    b[10] = depth;
    b[11] = compression;
    return b;
}

TEST(AutodeskSignature, StreamAndFile) {
    struct Case {
        Bytes data;
        bool cel;
    };
    Bytes shortHeader = Cel(1, 1, 8, 0, 0);
    shortHeader.resize(32);  // exactly 32 bytes: not more than 32
    Bytes wrongMagic = Cel(1, 1, 8, 0, 1);
    wrongMagic[1] = 0x19;
    const Case cases[] = {
        {Cel(1, 1, 8, 0, 1), true}, {Cel(1, 1, 4, 0, 1), false}, {Cel(1, 1, 8, 1, 1), false},
        {shortHeader, false},       {wrongMagic, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::CanLoadBytes<TAutodeskGraphic>(c.data), c.cel);
    }
    EXPECT_TRUE(TAutodeskGraphic::CanLoad(test::DataPath("autodesk/gradient.cel")));
    EXPECT_FALSE(TAutodeskGraphic::CanLoad(test::DataPath("autodesk/depth4.cel")));
    EXPECT_FALSE(TAutodeskGraphic::CanLoad(test::TempPath("missing.cel")));
}

TEST(AutodeskLoad, PaletteTimesFourAndRowsTopDown) {
    // tiny.pic: 4 x 2, pixels 1..8, palette entry 1 = (63, 0, 0).
    TAutodeskGraphic g;
    g.LoadFromFile(test::DataPath("autodesk/tiny.pic"));
    EXPECT_EQ(g.GetPixelFormat(), pf8bit);
    EXPECT_EQ(g.GetWidth(), 4);
    EXPECT_EQ(g.GetHeight(), 2);
    EXPECT_EQ(g.GetPixel(0, 0), MakeColor(252, 0, 0));
    EXPECT_EQ(g.GetScanLine(0)[0], 1);
    EXPECT_EQ(g.GetScanLine(1)[3], 8);
    const TImageProperties& p = g.ImageProperties;
    EXPECT_EQ(p.ColorScheme, csIndexed);
    EXPECT_EQ(p.BitsPerPixel, 8);
    EXPECT_EQ(p.Compression, ctNone);

    // Components of 64 and above wrap in their byte; the header's depth and compression
    // are not looked at by the load.
    Bytes b = Cel(2, 1, 4, 1, 2);
    b[32 + 3] = 64;   // entry 1 red: 256 -> 0
    b[32 + 4] = 65;   // green: 260 -> 4
    b[32 + 5] = 10;   // blue: 40
    b[800] = 1;
    auto w = test::LoadBytes<TAutodeskGraphic>(b);
    EXPECT_EQ(w->GetPixel(0, 0), MakeColor(0, 4, 40));
    EXPECT_EQ(w->GetPixel(1, 0), MakeColor(0, 0, 0));
}

// A size the rest of the file cannot hold, a zero side, a cut palette and a foreign magic are
// refused before the bitmap is sized; so are the hostile files.
TEST(AutodeskLoad, RefusesImpossibleFiles) {
    Bytes cut = Cel(10, 10, 8, 0, 99);
    Bytes palette = Cel(1, 1, 8, 0, 0);
    palette.resize(500);
    Bytes magic = Cel(1, 1, 8, 0, 1);
    magic[0] = 0;
    for (const Bytes& b : {cut, palette, magic, Cel(0, 10, 8, 0, 0), Cel(10, 0, 8, 0, 0), Cel(65535, 65535, 8, 0, 100)}) {
        TDecodeMemoryLimit limit(16 << 20);
        EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { test::LoadBytes<TAutodeskGraphic>(b); }), kInvalid);
    }
    for (const char* name : {"huge.cel", "zero_width.cel"}) {
        TAutodeskGraphic g;
        EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { g.LoadFromFile(test::DataPath(std::string("autodesk/hostile/") + name)); }),
                  kInvalid)
            << name;
    }
    // The whole file is there: it loads.
    EXPECT_NO_THROW(test::LoadBytes<TAutodeskGraphic>(Cel(10, 10, 8, 0, 100)));
}

}  // namespace
}  // namespace lx
