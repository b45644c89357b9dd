// The Targa reader and writer: the signature test, the header's properties, every image
// type and pixel size against ImageMagick on files made by ImageMagick, Pillow, netpbm and
// by hand (in the decoder harness, with the corpus and Pillow's shipped reference PNGs),
// colour maps (16-bit entries, a first index, more than 256 entries, on greyscale images),
// packets across rows, files cut short, hostile sizes; the writer read back by this reader,
// ImageMagick, Pillow and stb_image.
#include <gtest/gtest.h>

#include <cstring>

#include "base/bytes.h"
#include "core/imagegeometry.h"
#include "core/rowkernels.h"
#include "formats/targagraphic.h"
#include "tests/formats/readertestutil.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_STATIC  // this test's own copy, whatever else the executable links
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace lx {
namespace {

using test::Bytes;
using test::Concat;

const char kReadError[] = "Stream read error";
const char kInvalid[] = "Cannot load image. Invalid or unexpected Targa image format.";
const char kColorFormat[] = "Invalid color format in Targa file.";

bool TgaToPpm(const std::string& path, test::TRgbaImage& out) { return test::NetpbmToolDecode("tgatoppm", path, out); }

// The first reference decoder that reads the file: ImageMagick (oriented), Pillow, netpbm.
// For 16-bit greyscale, which the references read in different ways, Pillow (grey and
// alpha, as Pillow and GIMP write it); for an image with a colour map it does not use,
// netpbm alone (ImageMagick refuses those, Pillow applies the map). 15- and 16-bit pixels
// widen their 5-bit samples in the store's own way, and 15- and 16-bit colour-map entries
// by a shift of three bits: up to 8 off the references' rounding.
test::TReference TargaReference() {
    test::TReference r;
    r.Name = "ImageMagick, Pillow or netpbm";
    r.Tools = "IPN";
    r.Compare = [](test::TDecodeJob& file, TLxBitmap& decoded, const test::TTolerance& row) {
        std::vector<test::TFileDecode> order = {test::ImageMagickOrientedDecode, test::PillowDecode, TgaToPpm};
        const auto* targa = dynamic_cast<const TTargaGraphic*>(&decoded);
        const test::Bytes& bytes = file.Bytes();
        if (targa && targa->ImageProperties.ColorScheme == csGA) order = {test::PillowDecode, test::ImageMagickOrientedDecode};
        else if (bytes.size() > 2 && bytes[1] == 1 && bytes[2] != 1 && bytes[2] != 9) order = {TgaToPpm};
        const bool fiveBitMap = bytes.size() > 7 && bytes[1] == 1 && (bytes[7] == 15 || bytes[7] == 16);
        const bool fiveBits = decoded.GetPixelFormat() == pf15bit || (fiveBitMap && decoded.GetPixelFormat() == pf8bit);
        const test::TTolerance tolerance = fiveBits ? test::TTolerance{8, 0} : row;
        return test::CompareFirstReading(order, file, decoded, tolerance);
    };
    return r;
}

test::TDecoderCase TargaRow(std::string suite, test::TFileSet files) {
    test::TDecoderCase c = test::ReaderCase<TTargaGraphic>(std::move(suite), std::move(files));
    c.IsError = test::IsA<EInvalidGraphic, EReadError, EColorConversionError>;
    c.Reference = TargaReference();
    return c;
}

// Pillow's suite ships the picture of tga/pillow/common/<stem>_<orientation>_<coding>.tga as
// tga/pillow/ref/<stem>.png.
bool ShippedReference(const std::string& path, test::TRgbaImage& out) {
    const size_t slash = path.rfind('/');
    std::string stem = path.substr(slash + 1);
    stem = stem.substr(0, stem.rfind('_'));
    stem = stem.substr(0, stem.rfind('_'));
    return test::PillowDecode(test::CorpusPath("tga/pillow/ref/" + stem + ".png"), out);
}

LX_DECODER_CASES(Targa) {
    test::TDecoderCase made = TargaRow("TargaFiles", test::DataFiles("tga", ".tga"));
    made.MinFiles = 31;
    test::TDecoderCase corpus = TargaRow("TargaCorpus", test::CorpusFiles("tga"));
    corpus.MinFiles = 76;
    corpus.Messages = {
        {"bad-color-map.tga", kReadError},         // an image ID longer than the file
        {"flip-zero-height.tga", kInvalid},        // image type 163
        {"flip-zero-height2.tga", kInvalid},       // image type 0: no image
        {"orientation-zero-width.tga", kInvalid},  // image type 0
        {"overfull-image.tga", kReadError},        // 3 bytes of packets for 10 pixels
        {"sixteen-bit-gray-colormap.tga", kInvalid},
        {"slice-copy-length.tga", kReadError},     // 263168 pixels, no data
        {"p_8.tga", kReadError},                   // a colour map that is not there
        {"sixteen-bit-gray-colormap2.tga", kColorFormat},  // 32-bit greyscale
    };
    corpus.MessagesComplete = true;
    // 16-bit greyscale that is not grey and alpha: the references disagree on what it is.
    corpus.Expect = {{"monochrome16_top_left.tga", test::TExpect::Either},
                     {"monochrome16_top_left_rle.tga", test::TExpect::Either}};
    test::TDecoderCase shipped = TargaRow("TargaPillowSuite", test::CorpusFiles("tga", "tga/pillow/common/"));
    shipped.MinFiles = 23;
    shipped.Reference = test::DecodeReference("Pillow's reference PNG", "", ShippedReference);
    return {made, corpus, shipped};
}

// ---------------------------------------------------------------- building files

Bytes Header(uint8_t type, uint16_t w, uint16_t h, uint8_t bits, uint8_t descriptor = 0, uint8_t mapType = 0,
             uint16_t mapFirst = 0, uint16_t mapLength = 0, uint8_t mapBits = 0) {
    Bytes b(18);
    b[1] = mapType;
    b[2] = type;
    StoreLE16(&b[3], mapFirst);
    StoreLE16(&b[5], mapLength);
    b[7] = mapBits;
    StoreLE16(&b[12], w);
    StoreLE16(&b[14], h);
    b[16] = bits;
    b[17] = descriptor;
    return b;
}

std::unique_ptr<TTargaGraphic> Load(const Bytes& file) { return test::LoadBytes<TTargaGraphic>(file); }
std::unique_ptr<TTargaGraphic> LoadData(const std::string& name) {
    auto g = std::make_unique<TTargaGraphic>();
    g->LoadFromFile(test::DataPath("tga/" + name));
    return g;
}

// ---------------------------------------------------------------- signature and header

TEST(TargaSignature, StreamAndFile) {
    struct Case {
        Bytes file;
        bool targa;
    };
    const Bytes pixel = {1, 2, 3};
    const Case cases[] = {
        {Concat({Header(2, 1, 1, 24, 0, 0, 0, 0, 24), pixel}), true},
        {Concat({Header(10, 1, 1, 16, 0, 0, 0, 0, 15), pixel}), true},
        {Concat({Header(1, 1, 1, 8, 0, 1, 0, 1, 32), pixel}), true},
        {Concat({Header(0, 1, 1, 8, 0, 0, 0, 0, 16), pixel}), true},   // type 0 passes the test
        {Concat({Header(2, 1, 1, 24), pixel}), false},                 // entry size 0, as ImageMagick and Pillow write
        {Concat({Header(4, 1, 1, 24, 0, 0, 0, 0, 24), pixel}), false},
        {Concat({Header(12, 1, 1, 24, 0, 0, 0, 0, 24), pixel}), false},
        {Concat({Header(2, 1, 1, 24, 0, 2, 0, 0, 24), pixel}), false},  // colour map type 2
        {Concat({Header(2, 1, 1, 12, 0, 0, 0, 0, 24), pixel}), false},  // pixel size 12
        {Header(2, 1, 1, 24, 0, 0, 0, 0, 24), false},                   // no more than the header
    };
    for (const Case& c : cases) {
        TReadOnlyMemoryStream s(c.file.data(), c.file.size());
        EXPECT_EQ(TTargaGraphic::CanLoad(s), c.targa) << int(c.file[2]) << " " << int(c.file[16]);
        EXPECT_EQ(s.Position(), 0);
    }
    EXPECT_TRUE(TTargaGraphic::CanLoad(test::DataPath("tga/pbm_cmap_rle.tga")));  // netpbm writes an entry size
    EXPECT_FALSE(TTargaGraphic::CanLoad(test::DataPath("tga/im_rgb_rle.tga")));
    EXPECT_FALSE(TTargaGraphic::CanLoad(test::DataPath("tga/make_fixtures.py")));
}

TEST(TargaHeader, Properties) {
    struct Case {
        uint8_t type, bits;
        TColorScheme scheme;
        uint8_t samples, sampleBits;
        TCompressionType compression;
    };
    const Case cases[] = {
        {1, 8, csIndexed, 1, 8, ctNone}, {11, 8, csG, 1, 8, ctRLE},   {3, 8, csG, 1, 8, ctNone},
        {2, 15, csRGB, 3, 5, ctNone},    {10, 16, csRGB, 3, 5, ctRLE}, {2, 24, csRGB, 3, 8, ctNone},
        {10, 32, csRGBA, 4, 8, ctRLE},   {3, 16, csGA, 2, 8, ctNone},  {2, 12, csUnknown, 0, 8, ctNone},
    };
    for (const Case& c : cases) {
        const Bytes file = Header(c.type, 300, 200, c.bits);
        TTargaGraphic g;
        TReadOnlyMemoryStream s(file.data(), file.size());
        EXPECT_TRUE(g.ReadImageProperties(s, 0));
        const TImageProperties& p = g.ImageProperties;
        EXPECT_EQ(p.Width, 300u);
        EXPECT_EQ(p.Height, 200u);
        EXPECT_EQ(p.ColorScheme, c.scheme) << int(c.type) << " " << int(c.bits);
        EXPECT_EQ(p.SamplesPerPixel, c.samples);
        EXPECT_EQ(p.BitsPerSample, c.sampleBits);
        EXPECT_EQ(p.BitsPerPixel, c.samples * c.sampleBits);
        EXPECT_EQ(p.Compression, c.compression);
    }
}

// ---------------------------------------------------------------- reading

// The same picture stored bottom-up and top-down, raw and run-length coded, loads the same.
TEST(TargaLoad, OrientationsAndCodingsAgree) {
    for (const char* mode : {"rgb", "rgba", "l", "la", "p"}) {
        auto a = LoadData(std::string("pil_") + mode + "_raw.tga");
        auto b = LoadData(std::string("pil_") + mode + "_rle_top.tga");
        ASSERT_EQ(a->GetPixelFormat(), b->GetPixelFormat()) << mode;
        ASSERT_EQ(a->BitmapData->ImageBytes(), b->BitmapData->ImageBytes());
        EXPECT_EQ(std::memcmp(a->BitmapData->Bits, b->BitmapData->Bits, a->BitmapData->ImageBytes()), 0) << mode;
    }
    EXPECT_EQ(LoadData("pil_la_raw.tga")->GetPixelFormat(), pf32bit);  // grey with alpha
    EXPECT_EQ(LoadData("pil_l_raw.tga")->GetPixelFormat(), pf8bit);
    EXPECT_EQ(LoadData("pil_rgba_raw.tga")->GetPixelFormat(), pf32bit);
}

TEST(TargaLoad, FifteenBitPixels) {
    const Bytes file = Concat({Header(2, 3, 1, 15, 0x20), {0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C}});
    auto g = Load(file);
    ASSERT_EQ(g->GetPixelFormat(), pf15bit);
    EXPECT_EQ(g->BitmapData->LineLength, 6);
    EXPECT_EQ(g->GetPixel(0, 0), MakeColor(0, 0, 255));
    EXPECT_EQ(g->GetPixel(1, 0), MakeColor(0, 255, 0));
    EXPECT_EQ(g->GetPixel(2, 0), MakeColor(255, 0, 0));
}

// Colour maps: 16-bit entries (5-5-5, widened as the references do), the first pixel row
// right after the map; 32-bit entries; a map from a first index on; more than 256 entries.
TEST(TargaLoad, ColourMaps) {
    // Entries: red, green, blue, a mid grey (15, 15, 15); pixels 3 2 1 0. Five bits become
    // the high bits of a byte.
    const Bytes map16 = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xEF, 0x3D};
    auto g = Load(Concat({Header(1, 4, 1, 8, 0, 1, 0, 4, 16), map16, {3, 2, 1, 0}}));
    ASSERT_EQ(g->GetPixelFormat(), pf8bit);
    EXPECT_EQ(g->PaletteCount, 4);
    EXPECT_EQ(g->GetPixel(0, 0), MakeColor(120, 120, 120));
    EXPECT_EQ(g->GetPixel(1, 0), MakeColor(0, 0, 248));
    EXPECT_EQ(g->GetPixel(2, 0), MakeColor(0, 248, 0));
    EXPECT_EQ(g->GetPixel(3, 0), MakeColor(248, 0, 0));

    const Bytes map32 = {10, 20, 30, 0, 40, 50, 60, 255};
    auto q = Load(Concat({Header(1, 2, 1, 8, 0, 1, 0, 2, 32), map32, {1, 0}}));
    EXPECT_EQ(q->GetPixel(0, 0), MakeColor(60, 50, 40));
    EXPECT_EQ(q->GetPixel(1, 0), MakeColor(30, 20, 10));

    auto f = LoadData("hand_map_first200.tga");
    EXPECT_EQ(f->PaletteCount, 240);
    EXPECT_EQ(f->Palette[0], 0);
    EXPECT_EQ(f->Palette[199], 0);
    EXPECT_NE(f->Palette[200], 0);

    // 300 entries of 15 bits: 256 become the palette, the rows follow the whole map.
    auto m = LoadData("hand_map300.tga");
    EXPECT_EQ(m->PaletteCount, 256);
    EXPECT_EQ(m->GetWidth(), 9);

    // Indices without a colour map are shown as grey levels, not in a palette left from an
    // earlier picture.
    const Bytes noMap = Concat({Header(1, 2, 1, 8), {200, 7}});
    TReadOnlyMemoryStream noMapStream(noMap.data(), noMap.size());
    g->LoadFromStream(noMapStream);
    ASSERT_EQ(g->PaletteCount, 256);
    EXPECT_EQ(g->GetPixel(0, 0), MakeColor(200, 200, 200));
    EXPECT_EQ(g->GetPixel(1, 0), MakeColor(7, 7, 7));

    // A map of 8-bit entries is passed over; the image has no colours then.
    auto e = Load(Concat({Header(1, 2, 1, 8, 0, 1, 0, 3, 8), {7, 7, 7}, {0, 2}}));
    EXPECT_EQ(e->PaletteCount, 0);
    EXPECT_EQ(e->GetScanLine(0)[1], 2);
}

// Greyscale images get the grey ramp and pass over a colour map they carry.
TEST(TargaLoad, GreyscaleWithColourMap) {
    for (const char* name : {"hand_grey_with_map.tga", "hand_grey_rle_with_map.tga"}) {
        auto g = LoadData(name);
        ASSERT_EQ(g->GetPixelFormat(), pf8bit);
        EXPECT_EQ(g->PaletteCount, 256);
        EXPECT_EQ(g->Palette[77], 77 * 0x010101);
    }
    auto g = LoadData("hand_grey_with_map.tga");
    // Bottom-up: the first file row (y = 4) is the last scan line; value (x * 25 + y * 40) mod 256.
    EXPECT_EQ(g->GetScanLine(0)[1], 25);
    EXPECT_EQ(g->GetScanLine(4)[2], 210);
}

// Packets that run from one row into the next, in every orientation.
TEST(TargaLoad, PacketsAcrossRows) {
    // 3 x 2, bottom-up: one run of 4 pixels, then 2 raw ones.
    const Bytes file = Concat({Header(11, 3, 2, 8), {0x83, 50, 0x01, 60, 70}});
    auto g = Load(file);
    EXPECT_EQ(g->GetScanLine(1)[0], 50);
    EXPECT_EQ(g->GetScanLine(1)[2], 50);
    EXPECT_EQ(g->GetScanLine(0)[0], 50);
    EXPECT_EQ(g->GetScanLine(0)[1], 60);
    EXPECT_EQ(g->GetScanLine(0)[2], 70);
    // A packet longer than the image is cut at its end.
    auto full = Load(Concat({Header(10, 2, 2, 24, 0x20), {0xFF, 1, 2, 3}}));
    EXPECT_EQ(full->GetPixel(1, 1), MakeColor(3, 2, 1));
    // The same top-down and right to left.
    const Bytes mirrored = Concat({Header(11, 3, 2, 8, 0x30), {0x83, 50, 0x01, 60, 70}});
    auto m = Load(mirrored);
    EXPECT_EQ(m->GetScanLine(1)[2], 50);
    EXPECT_EQ(m->GetScanLine(1)[1], 60);
    EXPECT_EQ(m->GetScanLine(1)[0], 70);
}

TEST(TargaLoad, RefusalsAndTheirMessages) {
    struct Case {
        Bytes file;
        const char* message;
    };
    const Bytes px = Bytes(64, 9);
    const Case cases[] = {
        {Concat({Header(0, 2, 2, 8), px}), kInvalid},   // no image data
        {Concat({Header(4, 2, 2, 8), px}), kInvalid},
        {Concat({Header(12, 2, 2, 8), px}), kInvalid},
        {Concat({Header(1, 2, 2, 16, 0, 1, 0, 2, 24), px}), kColorFormat},  // 16-bit indices
        {Concat({Header(2, 2, 2, 8), px}), kColorFormat},                   // 8-bit true colour
        {Concat({Header(3, 2, 2, 24), px}), kColorFormat},                  // 24-bit greyscale
        {Concat({Header(2, 0, 2, 24), px}), kInvalid},                      // no width
        {Concat({Header(2, 3, 3, 24), Bytes(26, 1)}), kReadError},          // one byte short
        {Concat({Header(10, 3, 3, 24), {0x87, 1, 2, 3}}), kReadError},      // 9 pixels, packets for 8
        {Concat({Header(10, 3, 3, 24), {0x02, 1, 2, 3, 4, 5, 6, 7, 8}}), kReadError},
        {Concat({Header(1, 2, 2, 8, 0, 1, 0, 200, 24), px}), kReadError},    // the map runs past the end
        {Bytes(17, 0), kReadError},                                          // not even a header
    };
    for (const Case& c : cases) {
        TTargaGraphic g;
        TReadOnlyMemoryStream s(c.file.data(), c.file.size());
        std::string m;
        try {
            g.LoadFromStream(s);
        } catch (const std::exception& e) {
            m = e.what();
        }
        EXPECT_EQ(m, c.message) << "type " << int(c.file.size() > 2 ? c.file[2] : 0);
    }
    // An unknown pixel size stops the colour manager.
    TTargaGraphic g;
    const Bytes bad = Concat({Header(2, 2, 2, 12), px});
    TReadOnlyMemoryStream s(bad.data(), bad.size());
    EXPECT_THROW(g.LoadFromStream(s), EColorConversionError);
}

TEST(TargaLoad, HostileFiles) {
    const std::vector<std::string> files = test::ListFiles(test::DataPath("tga/hostile"));
    ASSERT_GE(files.size(), 4u);
    for (int64_t limit : {int64_t{0}, int64_t{16} << 20}) {
        std::unique_ptr<TDecodeMemoryLimit> scope;
        if (limit) scope = std::make_unique<TDecodeMemoryLimit>(limit);
        for (const std::string& path : files) {
            TTargaGraphic g;
            const std::string m = test::MessageOf<EReadError>([&] { g.LoadFromFile(path); });
            EXPECT_EQ(m, kReadError) << path;
            EXPECT_FALSE(g.BitmapData && g.BitmapData->Bits) << path;
        }
    }
}

// ---------------------------------------------------------------- writing

// A bitmap of the format with colours that survive its store (indexed ones through a
// palette of 20 entries).
std::unique_ptr<TTargaGraphic> Picture(TPixelFormat format, int w = 13, int h = 6) {
    auto g = std::make_unique<TTargaGraphic>();
    g->BeginImage(format, w, h);
    if (format <= pf8bit) {
        const int n = format == pf1bit ? 2 : format == pf4bit ? 16 : 20;
        for (int i = 0; i < n; ++i) g->Palette[i] = MakeColor(uint8_t(i * 12), uint8_t(255 - i * 9), uint8_t(i * 5 + 7));
        g->PaletteCount = n;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) g->SetPixel(x, y, g->Palette[(x / 3 + y * 2) % n]);
    } else {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                g->SetPixel(x, y, y == 2 ? MakeColor(80, 160, 240) : MakeColor(uint8_t(x * 19), uint8_t(y * 40), uint8_t(x * y * 3)));
    }
    return g;
}

struct TWritten {
    Bytes File;
    test::TRgbaImage Colors;
};

TWritten Write(TPixelFormat format, bool compressed) {
    auto g = Picture(format);
    TMemoryStream s;
    g->SaveToStreamCompressed(s, compressed);
    return {s.Bytes(), test::ToRgba(*g)};
}

// The header as the writer makes it: type 9/1 with a 256-entry 24-bit map for 8 bits, 10/2
// otherwise; 1- and 4-bit bitmaps written as 8 bits; rows top-down.
TEST(TargaWrite, Header) {
    struct Case {
        TPixelFormat format;
        bool compressed;
        uint8_t type, mapType, bits;
    };
    const Case cases[] = {
        {pf1bit, true, 9, 1, 8},    {pf4bit, true, 9, 1, 8},    {pf8bit, false, 1, 1, 8},  {pf15bit, true, 10, 0, 16},
        {pf16bit, false, 2, 0, 16}, {pf24bit, true, 10, 0, 24}, {pf32bit, true, 10, 0, 32}, {pf48bit, false, 2, 0, 24},
        {pf64bit, true, 10, 0, 32},
    };
    for (const Case& c : cases) {
        const Bytes f = Write(c.format, c.compressed).File;
        ASSERT_GT(f.size(), 18u);
        EXPECT_EQ(f[0], 0);
        EXPECT_EQ(f[1], c.mapType) << c.format;
        EXPECT_EQ(f[2], c.type) << c.format;
        EXPECT_EQ(LoadLE16(&f[5]), 256);
        EXPECT_EQ(f[7], 24);
        EXPECT_EQ(LoadLE16(&f[12]), 13);
        EXPECT_EQ(LoadLE16(&f[14]), 6);
        EXPECT_EQ(f[16], c.bits) << c.format;
        EXPECT_EQ(f[17], 0x20);
        if (!c.compressed) EXPECT_EQ(f.size(), 18u + (c.mapType ? 768 : 0) + 13 * 6 * c.bits / 8) << c.format;
    }
    // The palette's 20 entries, blue, green, red, and black after them.
    const Bytes f = Write(pf8bit, true).File;
    EXPECT_EQ(f[18 + 3], 7 + 5);
    EXPECT_EQ(f[18 + 4], 255 - 9);
    EXPECT_EQ(f[18 + 5], 12);
    EXPECT_EQ(f[18 + 3 * 20], 0);
    EXPECT_EQ(f[18 + 767], 0);
    // The 1-bit bitmap itself became 8 bits.
    auto g = Picture(pf1bit);
    TMemoryStream s;
    g->SaveToStream(s);
    EXPECT_EQ(g->GetPixelFormat(), pf8bit);
    // A side beyond the header's 16 bits is refused.
    TTargaGraphic wide;
    wide.BeginImage(pf8bit, 70000, 1);
    TMemoryStream w;
    EXPECT_THROW(wide.SaveToStream(w), EInvalidGraphic);
    // An empty bitmap writes nothing.
    TTargaGraphic empty;
    TMemoryStream e;
    empty.SaveToStream(e);
    EXPECT_EQ(e.Size(), 0);
}

// What the writer writes reads back with the same colours through this reader, ImageMagick,
// Pillow and stb_image (5-6-5 pixels keep their colours as 5-5-5, 48 and 64 bits keep
// the high bytes).
TEST(TargaWrite, ReadBack) {
    for (TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pf48bit, pf64bit})
        for (bool compressed : {true, false}) {
            SCOPED_TRACE(testing::Message() << "format " << format << (compressed ? " compressed" : " raw"));
            const TWritten w = Write(format, compressed);
            // 5 bits per sample for 15 and 16 bits (green of 5-6-5 loses its lowest bit).
            const int tolerance = format == pf15bit || format == pf16bit ? 8 : 0;
            auto back = Load(w.File);
            EXPECT_EQ(test::CompareRgb(w.Colors, test::ToRgba(*back), tolerance), "");
            if (format == pf24bit || format == pf32bit || format == pf8bit)
                EXPECT_EQ(std::memcmp(back->BitmapData->Bits, Picture(format)->BitmapData->Bits, back->BitmapData->ImageBytes()), 0);

            const std::string path = test::TempPath("written.tga");
            test::WriteBytes(path, w.File);
            test::TRgbaImage im, pil;
            if (test::HaveImageMagick()) {
                ASSERT_TRUE(test::ImageMagickOrientedDecode(path, im));
                EXPECT_EQ(test::CompareRgb(w.Colors, im, tolerance), "") << "ImageMagick";
            }
            if (test::HavePillow()) {
                ASSERT_TRUE(test::PillowDecode(path, pil));
                EXPECT_EQ(test::CompareRgb(w.Colors, pil, tolerance), "") << "Pillow";
            }
            int sw = 0, sh = 0, sn = 0;
            uint8_t* stb = stbi_load_from_memory(w.File.data(), static_cast<int>(w.File.size()), &sw, &sh, &sn, 3);
            ASSERT_NE(stb, nullptr) << stbi_failure_reason();
            test::TRgbaImage s;
            s.Width = sw;
            s.Height = sh;
            s.Rgba.assign(size_t(sw) * sh * 4, 255);
            for (size_t i = 0; i < size_t(sw) * sh; ++i) std::memcpy(&s.Rgba[4 * i], stb + 3 * i, 3);
            stbi_image_free(stb);
            EXPECT_EQ(test::CompareRgb(w.Colors, s, tolerance), "") << "stb_image";
        }
}

// A row that cannot be written whole raises the stream's write error.
TEST(TargaWrite, WriteErrors) {
    class TFullStream : public TMemoryStream {
    public:
        int64_t Write(const void* buffer, int64_t count) override {
            const int64_t room = std::max<int64_t>(0, 100 - Size());
            return TMemoryStream::Write(buffer, std::min(count, room));
        }
    };
    auto g = Picture(pf24bit);
    TFullStream s;
    EXPECT_THROW(g->SaveToStream(s), EWriteError);
}

}  // namespace
}  // namespace lx
