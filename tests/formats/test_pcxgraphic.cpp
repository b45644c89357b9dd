// The PCX reader: the signature test, the header's properties, every plane and depth
// combination against ImageMagick (netpbm, Pillow where ImageMagick cannot) on files made by
// ImageMagick, netpbm, Pillow and by hand and on the corpus (in the decoder harness, with the
// reference PNGs shipped beside two corpus files), the palettes (header, default, grey, end
// palette), refused combinations, short data and hostile sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "base/bytes.h"
#include "core/imagegeometry.h"
#include "core/palette.h"
#include "formats/pcxgraphic.h"
#include "tests/formats/readertestutil.h"

namespace lx {
namespace {

using test::Bytes;
using test::Concat;

const char kReadError[] = "Stream read error";
const char kInvalid[] = "Cannot load image. Invalid or unexpected PCX or SCR image format.";
const char kColorFormat[] = "Invalid color format in PCX file.";

bool PcxToPpm(const std::string& path, test::TRgbaImage& out) { return test::NetpbmToolDecode("pcxtoppm", path, out); }

// The first reference decoder that reads the file: ImageMagick, netpbm, Pillow; for 1-bit
// images Pillow, which takes a set bit as white as the format does (ImageMagick shows every
// 1-bit PCX inverted, netpbm applies header colours some writers leave undefined).
test::TReference PcxReference() {
    test::TReference r;
    r.Name = "ImageMagick, netpbm or Pillow";
    r.Tools = "INP";
    r.Compare = [](test::TDecodeJob& file, TLxBitmap& decoded, const test::TTolerance& tolerance) {
        std::vector<test::TFileDecode> order = {test::ImageMagickDecode, PcxToPpm, test::PillowDecode};
        if (decoded.GetPixelFormat() == pf1bit) order = {test::PillowDecode};
        return test::CompareFirstReading(order, file, decoded, tolerance);
    };
    return r;
}

test::TDecoderCase PcxRow(std::string suite, test::TFileSet files) {
    test::TDecoderCase c = test::ReaderCase<TPCXGraphic>(std::move(suite), std::move(files));
    c.IsError = test::IsA<EInvalidGraphic, EReadError>;
    c.Reference = PcxReference();
    return c;
}

// image-extras ships <stem>.png beside <stem>.pcx.
bool ShippedPng(const std::string& path, test::TRgbaImage& out) {
    return test::PillowDecode(path.substr(0, path.rfind('.')) + ".png", out);
}

LX_DECODER_CASES(Pcx) {
    test::TDecoderCase made = PcxRow("PcxFiles", test::DataFiles("pcx", ".pcx"));
    made.MinFiles = 15;
    test::TDecoderCase refused = PcxRow("PcxRefused", test::DataFiles("pcx/refused", ".pcx"));
    refused.MinFiles = 5;
    refused.Messages = {
        {"hand_3planes.pcx", kColorFormat},  {"hand_manufacturer12.pcx", kInvalid}, {"hand_short_rows.pcx", kColorFormat},
        {"im_rgba.pcx", kColorFormat},       {"pbm_2planes.pcx", kColorFormat},
    };
    test::TDecoderCase corpus = PcxRow("PcxCorpus", test::CorpusFiles("pcx"));
    corpus.MinFiles = 18;
    corpus.Messages = {
        {"input.dcx", kInvalid},  // DCX containers
        {"hopper.dcx", kInvalid},
        {"ossfuzz-4836216264589312.pcx", kColorFormat},  // two 1-bit planes
        {"animals.pcx", kColorFormat},                   // three 1-bit planes
    };
    corpus.MessagesComplete = true;
    corpus.Expect = {{"01r_00.pcx", test::TExpect::Refuse}};  // 12 bytes per line for 88 pixels
    test::TDecoderCase shipped = PcxRow("PcxShippedReference", test::CorpusFiles("pcx", "pcx/image-extras/"));
    shipped.MinFiles = 2;
    shipped.Reference = test::DecodeReference("the shipped PNG", "", ShippedPng);
    return {made, refused, corpus, shipped};
}

// ---------------------------------------------------------------- building files

Bytes Header(uint8_t bits, uint8_t planes, uint16_t w, uint16_t h, uint16_t bpl, uint8_t encoding = 0,
             uint8_t version = 5, uint16_t paletteInfo = 1, uint8_t manufacturer = 10) {
    Bytes b(128);
    b[0] = manufacturer;
    b[1] = version;
    b[2] = encoding;
    b[3] = bits;
    StoreLE16(&b[8], static_cast<uint16_t>(w - 1));
    StoreLE16(&b[10], static_cast<uint16_t>(h - 1));
    StoreLE16(&b[12], 72);
    StoreLE16(&b[14], 96);
    for (int i = 0; i < 16; ++i) {  // header colours: (i * 16, 255 - i * 16, i)
        b[16 + 3 * i] = static_cast<uint8_t>(i * 16);
        b[17 + 3 * i] = static_cast<uint8_t>(255 - i * 16);
        b[18 + 3 * i] = static_cast<uint8_t>(i);
    }
    b[65] = planes;
    StoreLE16(&b[66], bpl);
    StoreLE16(&b[68], paletteInfo);
    return b;
}

std::unique_ptr<TPCXGraphic> Load(const Bytes& file) { return test::LoadBytes<TPCXGraphic>(file); }

std::string Refusal(const Bytes& file) { return test::LoadError<TPCXGraphic>(file); }

// ---------------------------------------------------------------- signature and header

TEST(PcxSignature, StreamAndFile) {
    struct Case {
        Bytes file;
        bool pcx;
    };
    const Bytes data(8, 0);
    const Case cases[] = {
        {Concat({Header(8, 1, 4, 2, 4), data}), true},
        {Concat({Header(1, 1, 4, 2, 1, 1, 0), data}), true},
        {Concat({Header(8, 1, 4, 2, 4, 0, 2, 1, 12), data}), true},   // manufacturer 12 passes the test
        {Concat({Header(8, 1, 4, 2, 4, 0, 5, 1, 205), data}), false},  // 205 does not
        {Concat({Header(8, 1, 4, 2, 4, 0, 4), data}), false},          // version 4
        {Concat({Header(8, 1, 4, 2, 4, 2), data}), false},             // encoding 2
        {Header(8, 1, 4, 2, 4), false},                                // nothing after the header
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::CanLoadBytes<TPCXGraphic>(c.file), c.pcx) << int(c.file[0]) << " " << int(c.file[1]) << " " << int(c.file[2]);
    }
    EXPECT_TRUE(TPCXGraphic::CanLoad(test::DataPath("pcx/pbm_4planes.pcx")));
    EXPECT_FALSE(TPCXGraphic::CanLoad(test::DataPath("pcx/variants/hand_scr_packed2.pcx")));
    EXPECT_FALSE(TPCXGraphic::CanLoad(test::DataPath("pcx/make_fixtures.py")));
}

TEST(PcxHeader, Properties) {
    struct Case {
        uint8_t bits, planes, encoding;
        TColorScheme scheme;
    };
    const Case cases[] = {{1, 1, 1, csIndexed}, {2, 1, 0, csIndexed}, {1, 4, 1, csIndexed}, {8, 1, 1, csIndexed}, {8, 3, 0, csRGB}};
    for (const Case& c : cases) {
        Bytes file = Header(c.bits, c.planes, 300, 200, 300, c.encoding);
        StoreLE16(&file[4], 10);  // XMin: the width is XMax - XMin + 1
        TPCXGraphic g;
        TReadOnlyMemoryStream s(file.data(), file.size());
        ASSERT_TRUE(g.ReadImageProperties(s, 0));
        const TImageProperties& p = g.ImageProperties;
        EXPECT_EQ(p.Width, 290u);
        EXPECT_EQ(p.Height, 200u);
        EXPECT_EQ(p.SamplesPerPixel, c.planes);
        EXPECT_EQ(p.BitsPerSample, c.bits);
        EXPECT_EQ(p.BitsPerPixel, c.planes * c.bits);
        EXPECT_EQ(p.ColorScheme, c.scheme);
        EXPECT_EQ(p.Compression, c.encoding ? ctRLE : ctNone);
        EXPECT_FLOAT_EQ(p.XResolution, 72);
        EXPECT_FLOAT_EQ(p.YResolution, 96);
    }
    TPCXGraphic g;
    const Bytes foreign = Header(8, 1, 4, 4, 4, 0, 5, 1, 12);
    TReadOnlyMemoryStream s(foreign.data(), foreign.size());
    EXPECT_FALSE(g.ReadImageProperties(s, 0));
}

// ---------------------------------------------------------------- pixels and palettes

// Four 1-bit planes: plane k gives bit k of a pixel's index; the header's colours.
TEST(PcxLoad, FourPlanes) {
    // 10 pixels: plane 0 = 1010..., plane 1 = 1100..., plane 2 = 0, plane 3 = last two set.
    const Bytes rows = {0xAA, 0x80, 0xCC, 0xC0, 0x00, 0x00, 0x00, 0xC0};
    auto g = Load(Concat({Header(1, 4, 10, 1, 2), rows}));
    ASSERT_EQ(g->GetPixelFormat(), pf4bit);
    auto index = [&](int x) { return static_cast<TBitmapData4*>(g->BitmapData.get())->GetRawPixel(x, 0); };
    EXPECT_EQ(index(0), 3);
    EXPECT_EQ(index(1), 2);
    EXPECT_EQ(index(2), 1);
    EXPECT_EQ(index(3), 0);
    EXPECT_EQ(index(8), 1 | 2 | 8);
    EXPECT_EQ(index(9), 2 | 8);
    EXPECT_EQ(g->GetScanLine(0)[0], 0x23);  // first pixel in the low nibble
    EXPECT_EQ(g->GetPixel(0, 0), MakeColor(48, 207, 3));
}

TEST(PcxLoad, Palettes) {
    const Bytes data = {0x01, 0x23, 0x45, 0x67};
    // One 4-bit plane: the header's colours; with palette information 2 grey levels; version 3
    // the default 16 colours.
    auto header = Load(Concat({Header(4, 1, 8, 1, 4), data}));
    EXPECT_EQ(header->PaletteCount, 16);
    EXPECT_EQ(header->GetPixel(1, 0), MakeColor(16, 239, 1));
    auto grey = Load(Concat({Header(4, 1, 8, 1, 4, 0, 5, 2), data}));
    EXPECT_EQ(grey->GetPixel(7, 0), MakeColor(119, 119, 119));
    auto v3 = Load(Concat({Header(4, 1, 8, 1, 4, 0, 3), data}));
    for (int i = 0; i < 8; ++i) {
        const tagPALETTEENTRY& e = DefaultPalette->palPalEntry[i];
        EXPECT_EQ(v3->GetPixel(i, 0), MakeColor(e.peBlue, e.peGreen, e.peRed)) << i;  // the record holds blue first
    }
    // Two bits per pixel: a 4-bit bitmap whose indices and palette are spread over 16 entries.
    auto two = Load(Concat({Header(2, 1, 4, 1, 1), {0x1B}}));
    EXPECT_EQ(two->GetPixelFormat(), pf4bit);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(two->GetPixel(i, 0), MakeColor(uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i))) << i;
    // One bit: black and white, 1 is white.
    auto mono = Load(Concat({Header(1, 1, 8, 1, 1), {0x80}}));
    EXPECT_EQ(mono->GetPixelFormat(), pf1bit);
    EXPECT_EQ(mono->GetPixel(0, 0), 0xFFFFFF);
    EXPECT_EQ(mono->GetPixel(1, 0), 0);

    // 256 colours: the end palette after marker 12; without the marker grey levels when the
    // palette information says 2, else no colours.
    Bytes end(769);
    end[0] = 12;
    for (int i = 0; i < 256; ++i) end[1 + 3 * i] = static_cast<uint8_t>(i), end[3 + 3 * i] = static_cast<uint8_t>(255 - i);
    auto full = Load(Concat({Header(8, 1, 4, 1, 4), {0, 1, 2, 200}, end}));
    EXPECT_EQ(full->PaletteCount, 256);
    EXPECT_EQ(full->GetPixel(3, 0), MakeColor(200, 0, 55));
    auto noMarker = Load(Concat({Header(8, 1, 4, 1, 4, 0, 5, 2), {0, 1, 2, 200}}));
    EXPECT_EQ(noMarker->GetPixel(3, 0), MakeColor(200, 200, 200));
    // With any other palette information the file has lost its palette: it is cut short.
    EXPECT_EQ(Refusal(Concat({Header(8, 1, 4, 1, 4), {0, 1, 2, 200}})), kReadError);
}

// Files no reference reads as this reader does, against the files they were made from: the
// same indices, other colours (version 3: the default palette; palette information 2: grey
// levels), or the same image (a screen capture, manufacturer 205).
TEST(PcxLoad, HeaderVariants) {
    struct Case {
        const char* variant;
        const char* source;
        bool greyPalette, defaultPalette;
    };
    const Case cases[] = {
        {"hand_v3_4planes.pcx", "pbm_4planes.pcx", false, true},
        {"hand_greyinfo_packed4.pcx", "pbm_packed4.pcx", true, false},
        {"hand_8bit_greyinfo.pcx", "pbm_8bit.pcx", true, false},
        {"hand_scr_packed2.pcx", "pbm_packed2.pcx", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        TPCXGraphic variant, source;
        variant.LoadFromFile(test::DataPath(std::string("pcx/variants/") + c.variant));
        source.LoadFromFile(test::DataPath(std::string("pcx/") + c.source));
        ASSERT_EQ(variant.GetPixelFormat(), source.GetPixelFormat());
        ASSERT_EQ(variant.BitmapData->ImageBytes(), source.BitmapData->ImageBytes());
        EXPECT_EQ(std::memcmp(variant.BitmapData->Bits, source.BitmapData->Bits, source.BitmapData->ImageBytes()), 0);
        const int n = variant.PaletteCount;
        if (c.greyPalette) {
            EXPECT_EQ(variant.Palette[n - 1], 0xFFFFFF);
            EXPECT_EQ(variant.Palette[1], (255 / (n - 1)) * 0x010101);
        } else if (c.defaultPalette) {
            ASSERT_EQ(n, 16);
            for (int i = 0; i < 16; ++i) {
                const tagPALETTEENTRY& e = DefaultPalette->palPalEntry[i];
                EXPECT_EQ(variant.Palette[i], MakeColor(e.peBlue, e.peGreen, e.peRed));
            }
        } else {
            EXPECT_EQ(test::CompareRgb(test::ToRgba(source), test::ToRgba(variant)), "");
        }
    }
}

// The default palette of version 3 files is there on every thread.
TEST(PcxLoad, DefaultPaletteOnAWorkerThread) {
    const Bytes file = test::ReadBytes(test::DataPath("pcx/variants/hand_v3_4planes.pcx"));
    TColor main = 0, worker = 1;
    main = Load(file)->GetPixel(3, 3);
    std::thread t([&] { worker = Load(file)->GetPixel(3, 3); });
    t.join();
    EXPECT_EQ(main, worker);
}

// The run-length decoder stops at the end of the image and of the data: a run longer than
// the image is cut, packets after the image are not read.
TEST(PcxLoad, RunsWithinTheImage) {
    Bytes end(769);
    end[0] = 12;
    auto g = Load(Concat({Header(8, 1, 4, 2, 4, 1), {0xFF, 9, 0xC3, 1}, end}));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g->GetScanLine(i / 4)[i % 4], 9);
    auto split = Load(Concat({Header(8, 1, 4, 2, 4, 1), {0xC6, 9, 0xC5, 2}, end}));
    EXPECT_EQ(split->GetScanLine(1)[1], 9);
    EXPECT_EQ(split->GetScanLine(1)[2], 2);
    EXPECT_EQ(split->GetScanLine(1)[3], 2);
}

// Three 8-bit planes: red, green, blue per row.
TEST(PcxLoad, TwentyFourBits) {
    const Bytes rows = {10, 11, 20, 21, 30, 31};
    auto g = Load(Concat({Header(8, 3, 2, 1, 2), rows}));
    ASSERT_EQ(g->GetPixelFormat(), pf24bit);
    EXPECT_EQ(g->GetPixel(0, 0), MakeColor(10, 20, 30));
    EXPECT_EQ(g->GetPixel(1, 0), MakeColor(11, 21, 31));
}

TEST(PcxLoad, RefusalsAndTheirMessages) {
    struct Case {
        Bytes file;
        const char* message;
    };
    const Bytes px(64, 0x11);
    const Case cases[] = {
        {Concat({Header(1, 2, 8, 2, 1), px}), kColorFormat},       // two 1-bit planes
        {Concat({Header(1, 3, 8, 2, 1), px}), kColorFormat},
        {Concat({Header(16, 1, 8, 2, 16), px}), kColorFormat},
        {Concat({Header(16, 3, 8, 2, 16), px}), kColorFormat},
        {Concat({Header(8, 4, 8, 2, 8), px}), kColorFormat},       // RGBA
        {Concat({Header(8, 1, 8, 2, 7), px}), kColorFormat},       // 7 bytes per line for 8 pixels
        {Concat({Header(1, 4, 17, 2, 2), px}), kColorFormat},      // 16 bits per plane for 17 pixels
        {Concat({Header(8, 1, 8, 2, 8, 0, 5, 1, 12), px}), kInvalid},  // manufacturer 12
        {Concat({Header(8, 1, 8, 9, 8), px}), kReadError},         // 72 bytes, 64 there
        {Concat({Header(8, 1, 8, 9, 8, 1), {0xC8, 1, 0xC8, 2}}), kReadError},  // packets for 16 of 72 bytes
        {Concat({Header(8, 1, 8, 2, 8, 1), Bytes(15, 3), {0xC5}}), kReadError}, // the last run has no value
        {Bytes(100, 10), kInvalid},                                // shorter than the header
    };
    for (const Case& c : cases) EXPECT_EQ(Refusal(c.file), c.message) << int(c.file[3]) << " x " << int(c.file.size() > 65 ? c.file[65] : 0);
    // The width is XMax - XMin + 1, the height YMax - YMin + 1: a minimum above the maximum
    // leaves no width or height.
    for (int field : {4, 6}) {
        Bytes inverted = Concat({Header(8, 1, 8, 2, 8), px});
        StoreLE16(&inverted[field], 100);
        EXPECT_EQ(Refusal(inverted), kInvalid) << field;
    }
}

TEST(PcxLoad, HostileFiles) {
    const std::vector<std::string> files = test::ListFiles(test::DataPath("pcx/hostile"));
    ASSERT_GE(files.size(), 3u);
    for (int64_t limit : {int64_t{0}, int64_t{16} << 20}) {
        std::unique_ptr<TDecodeMemoryLimit> scope;
        if (limit) scope = std::make_unique<TDecodeMemoryLimit>(limit);
        for (const std::string& path : files) {
            TPCXGraphic g;
            std::string m;
            try {
                g.LoadFromFile(path);
            } catch (const std::exception& e) {
                m = e.what();
            }
            EXPECT_TRUE(m == kReadError || m == kInvalid) << path << ": " << m;
            EXPECT_FALSE(g.BitmapData && g.BitmapData->Bits) << path;
        }
    }
}

}  // namespace
}  // namespace lx
