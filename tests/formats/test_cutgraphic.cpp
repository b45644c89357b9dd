// The Dr. Halo CUT reader: no signature; images loaded by name with their .pal palette
// (against ImageMagick, which reads both, in the decoder harness), the grey ramp without
// one, palettes across blocks, with more than 256 entries or cut short; rows whose packets
// describe more than the width, rows cut short, hostile sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "base/bytes.h"
#include "core/imagegeometry.h"
#include "formats/cutgraphic.h"
#include "tests/formats/readertestutil.h"

namespace lx {
namespace {

using test::Bytes;
using test::Concat;

const char kReadError[] = "Stream read error";
const char kInvalid[] = "Cannot load image. Invalid or unexpected CUT image format.";

LX_DECODER_CASES(Cut) {
    test::TDecoderCase c = test::ReaderCase<TCUTGraphic>("CutFiles", test::DataFiles("cut", ".cut"));
    // Only a load by name finds the palette file.
    c.DecodeBytes = nullptr;
    c.IsError = test::IsA<EInvalidGraphic, EReadError>;
    c.MinFiles = 2;
    c.Cuts.EveryCutFails = {"*"};
    return {c};
}

// The colours of make_fixtures.py.
TColor Colour(int i) { return MakeColor(uint8_t(i * 37), uint8_t(i * 91 + 40), uint8_t(255 - i * 13)); }

std::string DataFile(const std::string& name) { return test::DataPath("cut/" + name); }

// A CUT file of the rows given as packet bytes (without length word and closing zero).
Bytes Cut(uint16_t w, uint16_t h, std::initializer_list<Bytes> rows) {
    Bytes b(6);
    StoreLE16(&b[0], w);
    StoreLE16(&b[2], h);
    for (const Bytes& r : rows) {
        Bytes row(2);
        StoreLE16(&row[0], static_cast<uint16_t>(r.size() + 1));
        b = Concat({b, row, r, {0}});
    }
    return b;
}

std::string Refusal(const Bytes& file) { return test::LoadError<TCUTGraphic>(file); }

TEST(CutSignature, NeverRecognised) {
    const Bytes file = test::ReadBytes(DataFile("picture.cut"));
    TReadOnlyMemoryStream s(file.data(), file.size());
    EXPECT_FALSE(TCUTGraphic::CanLoad(s));
    EXPECT_EQ(s.Position(), 0);
    EXPECT_FALSE(TCUTGraphic::CanLoad(DataFile("picture.cut")));
    TCUTGraphic g;
    EXPECT_TRUE(g.ReadImageProperties(s, 0));
    EXPECT_EQ(g.ImageProperties.Width, 37u);
    EXPECT_EQ(g.ImageProperties.Height, 23u);
    EXPECT_EQ(g.ImageProperties.ColorScheme, csIndexed);
    EXPECT_EQ(g.ImageProperties.BitsPerPixel, 8);
    EXPECT_EQ(g.ImageProperties.Compression, ctRLE);
}

// A load that fails before its picture starts leaves the picture the reader held: its pixel
// format, size and pixels (a 32-bit picture, then CUT files that prove short).
TEST(CutLoad, FailedLoadKeepsThePicture) {
    TCUTGraphic g;
    g.SetPixelFormat(pf32bit);
    g.SetSize(100, 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 400; ++x) g.GetScanLine(y)[x] = static_cast<uint8_t>(x * 3 + y * 7);
    auto pixels = [&g] {
        Bytes b;
        for (int y = 0; y < g.GetHeight(); ++y) b.insert(b.end(), g.GetScanLine(y), g.GetScanLine(y) + 4 * g.GetWidth());
        return b;
    };
    const Bytes before = pixels();
    const Bytes shortFiles[] = {
        Cut(100, 80, {{0x84, 5}}),  // one row of 80
        Cut(100, 80, {}),           // the header alone
    };
    for (const Bytes& file : shortFiles) {
        EXPECT_EQ(test::MessageOf<EReadError>([&] { test::LoadInto(g, file); }), kReadError) << file.size();
        ASSERT_EQ(g.GetPixelFormat(), pf32bit);
        ASSERT_EQ(g.GetWidth(), 100);
        ASSERT_EQ(g.GetHeight(), 80);
        EXPECT_EQ(pixels(), before);
    }
}

// picture.cut takes its colours from picture.pal: 256 entries over four blocks (78, then 85
// a block); small16.pal has a highest index of 15.
TEST(CutLoad, PaletteFileBesideTheImage) {
    TCUTGraphic g;
    g.LoadFromFile(DataFile("picture.cut"));
    ASSERT_EQ(g.PaletteCount, 256);
    for (int i : {0, 77, 78, 162, 163, 247, 248, 255}) EXPECT_EQ(g.Palette[i], Colour(i)) << i;
    EXPECT_EQ(g.PaletteFile, "");  // forgotten once the load is over
    EXPECT_EQ(g.GetScanLine(5)[3], 200);
    EXPECT_EQ(g.GetPixel(1, 0), Colour(7));

    TCUTGraphic s;
    s.LoadFromFile(DataFile("small16.cut"));
    EXPECT_EQ(s.PaletteCount, 16);
    EXPECT_EQ(s.GetWidth(), 300);
    EXPECT_EQ(s.GetPixel(299, 4), Colour(((299 / 5 + 4) % 16) * 16));

    // From a stream, and without a palette file, the grey ramp.
    const Bytes file = test::ReadBytes(DataFile("picture.cut"));
    TReadOnlyMemoryStream stream(file.data(), file.size());
    g.LoadFromStream(stream);
    EXPECT_EQ(g.PaletteCount, 256);
    EXPECT_EQ(g.GetPixel(1, 0), MakeColor(7, 7, 7));
    TCUTGraphic n;
    n.LoadFromFile(DataFile("own/nopalette.cut"));
    EXPECT_EQ(n.GetPixel(3, 2), MakeColor(62, 62, 62));
}

TEST(CutLoad, PaletteFiles) {
    // More than 256 entries: the first 256.
    TCUTGraphic big;
    big.LoadFromFile(DataFile("own/big.cut"));
    EXPECT_EQ(big.PaletteCount, 256);
    EXPECT_EQ(big.Palette[255], Colour(255));
    EXPECT_EQ(big.GetPixel(8, 3), Colour(8 * 28 + 3));
    // Words above 255: their low bytes.
    TCUTGraphic words;
    words.LoadFromFile(DataFile("own/words.cut"));
    EXPECT_EQ(words.PaletteCount, 16);
    EXPECT_EQ(words.Palette[5], Colour(5));
    // A palette file shorter than its entries need: the file stream's read error, the file closed.
    TCUTGraphic shortPalette;
    EXPECT_EQ(test::MessageOf<EReadError>([&] { shortPalette.LoadFromFile(DataFile("own/short.cut")); }), kReadError);
    EXPECT_EQ(test::OpenDescriptors(DataFile("own/short.pal")), 0);
    // The palette's name: the extension replaced, also behind a folder with a dot.
    const std::string dir = test::TempPath("v1.2");
    test::FreshDir(dir);
    test::WriteBytes(dir + "/picture", test::ReadBytes(DataFile("picture.cut")));
    test::WriteBytes(dir + "/picture.pal", test::ReadBytes(DataFile("small16.pal")));
    TCUTGraphic bare;
    bare.LoadFromFile(dir + "/picture");
    EXPECT_EQ(bare.PaletteCount, 16);
}

// Each row is decoded within its own bytes and the scan line: packets for more pixels than
// the width are cut there, and the next row starts after the zero.
TEST(CutLoad, RowsWithinTheirBounds) {
    auto g = test::LoadBytes<TCUTGraphic>(Cut(4, 3, {{0x8A, 5}, {0x04, 1, 2, 3, 4, 0x83, 9}, {0x82, 7}}));
    EXPECT_EQ(std::memcmp(g->GetScanLine(0), "\5\5\5\5", 4), 0);
    EXPECT_EQ(std::memcmp(g->GetScanLine(1), "\1\2\3\4", 4), 0);
    EXPECT_EQ(std::memcmp(g->GetScanLine(2), "\7\7\0\0", 4), 0);  // a short row: the rest stays zero
}

TEST(CutLoad, RefusalsAndTheirMessages) {
    struct Case {
        Bytes file;
        const char* message;
    };
    const Bytes whole = Cut(4, 2, {{0x84, 5}, {0x84, 6}});
    const Case cases[] = {
        {Bytes(whole.begin(), whole.end() - 1), kReadError},  // the last row without its zero
        {Bytes(whole.begin(), whole.end() - 3), kReadError},
        {Bytes(whole.begin(), whole.begin() + 11), kReadError},
        {Cut(4, 2, {{0x84, 5}}), kReadError},               // a row missing
        {Cut(0, 2, {{0x84, 5}, {0x84, 5}}), kInvalid},      // no width
        {Cut(4, 0, {}), kInvalid},
        {Bytes{4, 0}, kInvalid},                            // the header cut short
    };
    for (const Case& c : cases) EXPECT_EQ(Refusal(c.file), c.message) << c.file.size();
}

TEST(CutLoad, HostileFiles) {
    const std::vector<std::string> files = test::ListFiles(test::DataPath("cut/hostile"));
    ASSERT_GE(files.size(), 2u);
    for (int64_t limit : {int64_t{0}, int64_t{16} << 20}) {
        std::unique_ptr<TDecodeMemoryLimit> scope;
        if (limit) scope = std::make_unique<TDecodeMemoryLimit>(limit);
        for (const std::string& path : files) {
            TCUTGraphic g;
            EXPECT_EQ(test::MessageOf<EReadError>([&] { g.LoadFromFile(path); }), kReadError) << path;
            EXPECT_FALSE(g.BitmapData && g.BitmapData->Bits) << path;
        }
    }
}

}  // namespace
}  // namespace lx
