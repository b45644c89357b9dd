// The extended family's PNG reader: its signature test and header facts, the files it
// refuses (header lengths, short chunks, interlace methods, depth and colour type pairs,
// filter types, sizes beyond what the file can hold, CRCs, unknown critical chunks), palette
// indices past the palette, tRNS and bKGD kept but not applied, the image data chunks as one
// stream, and a reader object used for several files.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "core/imagegeometry.h"
#include "formats/decoderbase.h"
#include "formats/pnggraphic.h"
#include "tests/formats/extreadertest.h"
#include "tests/common/pngbuilder.h"
#include "tests/formats/pnggraphicoracle.h"

namespace lx {
namespace {

using test::pngx::Bytes;
using test::pngx::Chunk;
using test::pngx::Iend;
using test::pngx::Ihdr;
using test::pngx::IhdrData;
using test::pngx::Idats;
using test::pngx::MakePng;
using test::pngx::Png;
using test::pngx::RawImage;
using test::pngx::Zlib;

const char kInvalid[] = "Cannot load image. Invalid or unexpected PNG image format.";
const char kColorFormat[] = "Invalid color format in PNG file.";
const char kCrc[] = "Cannot load image. CRC error found in PNG file.";
const char kPalette[] = "Cannot load image. Palette in PNG file is invalid.";
const char kCompression[] = "Cannot load image. Compression error found in PNG file.";
const char kExtra[] = "Cannot load image. Extra compressed data found in PNG file.";
const char kCritical[] = "Cannot load PNG image. Unexpected but critical chunk detected.";
const char kScheme[] = "Cannot load image. The compression scheme is not supported for PNG files.";

test::pngx::TSampleFunction Samples(std::vector<uint32_t> px) {
    return [px](uint32_t, uint32_t) { return px; };
}
test::pngx::TSampleFunction Grey8() {
    return [](uint32_t x, uint32_t y) { return std::vector<uint32_t>{(x * 40 + y * 7) & 255}; };
}

Bytes Be32(uint32_t v) {
    Bytes b;
    test::PutBE32(b, v);
    return b;
}

// The image data of a w x h 8-bit grey image.
Bytes GreyData(uint32_t w, uint32_t h) { return Idats(Zlib(RawImage(w, h, 8, Grey8()))); }

std::string LoadError(const Bytes& file) {
    return test::MessageOf<Exception>([&] { test::LoadBytes<TPNGGraphic>(file); });
}

TEST(PngGraphicSignature, StreamAndFile) {
    const Bytes png = MakePng(2, 2, 8, 0, Grey8());
    struct Case {
        Bytes data;
        bool png;
    };
    const Case cases[] = {
        {png, true},
        {Bytes(png.begin(), png.begin() + 9), true},
        {Bytes(png.begin(), png.begin() + 8), false},  // the signature and nothing after it
        {Bytes(png.begin(), png.begin() + 5), false},
        {Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x00, 0, 0}, false},
        {Bytes{}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::CanLoadBytes<TPNGGraphic>(c.data), c.png) << c.data.size();
    }
    EXPECT_TRUE(TPNGGraphic::CanLoad(test::DataPath("pnggraphic/hostile/huge_claim.png")));
    EXPECT_FALSE(TPNGGraphic::CanLoad(test::DataPath("pnggraphic/hostile/make_hostile.py")));
}

TEST(PngGraphicProperties, HeaderFactsAndGamma) {
    const Bytes file = MakePng(3, 5, 16, 2, Samples({1, 2, 3}), Chunk("gAMA", Be32(45455)), true);
    TPNGGraphic image;
    TReadOnlyMemoryStream s(file.data(), file.size());
    ASSERT_TRUE(image.ReadImageProperties(s, 0));
    const TImageProperties& p = image.ImageProperties;
    EXPECT_TRUE(p.Options.Contains(ioBigEndian));
    EXPECT_EQ(p.Width, 3u);
    EXPECT_EQ(p.Height, 5u);
    EXPECT_EQ(p.ColorScheme, csRGB);
    EXPECT_EQ(p.BitsPerSample, 16);
    EXPECT_EQ(p.SamplesPerPixel, 3);
    EXPECT_EQ(p.BitsPerPixel, 48);
    EXPECT_EQ(p.Compression, ctLZ77);
    EXPECT_TRUE(p.Interlaced);
    EXPECT_FALSE(p.HasAlpha);
    EXPECT_FLOAT_EQ(p.FileGamma, 0.45455f);

    // The load applies it: gamma through the colour manager, ioUseGamma set.
    auto loaded = test::LoadBytes<TPNGGraphic>(file);
    EXPECT_TRUE(loaded->ImageProperties.Options.Contains(ioUseGamma));
    EXPECT_FLOAT_EQ(loaded->ColorManager->GetMainGamma(), 0.45455f);
    EXPECT_FLOAT_EQ(loaded->ColorManager->GetDisplayGamma(), 2.2f);
    EXPECT_EQ(loaded->GetPixelFormat(), pf24bit);
}

// Headers that are not the reader's are refused before anything else happens.
TEST(PngGraphicProperties, ForeignHeaders) {
    Bytes ihdr12 = IhdrData(4, 4, 8, 0);
    ihdr12.pop_back();
    Bytes ihdr14 = IhdrData(4, 4, 8, 0);
    ihdr14.push_back(0);
    const Bytes data = GreyData(4, 4);
    const Bytes cases[] = {
        Png({Chunk("IHDR", ihdr12), data, Iend()}),                         // header of 12 bytes
        Png({Chunk("IHDR", ihdr14), data, Iend()}),                         // header of 14 bytes
        Png({Chunk("gAMA", Be32(45455)), Ihdr(4, 4, 8, 0), data, Iend()}),  // header not first
        Png({Ihdr(0, 4, 8, 0), data, Iend()}),
        Png({Ihdr(4, 0, 8, 0), data, Iend()}),
        Png({Ihdr(0x80000000u, 4, 8, 0), data, Iend()}),  // beyond PNG's 2^31 - 1
        Png({Ihdr(4, 0xFFFFFFFFu, 8, 0), data, Iend()}),
    };
    for (const Bytes& file : cases) {
        TPNGGraphic image;
        TReadOnlyMemoryStream s(file.data(), file.size());
        EXPECT_FALSE(image.ReadImageProperties(s, 0));
        EXPECT_EQ(LoadError(file), kInvalid);
    }
}

// Every refusal, with the chunk that causes it.
TEST(PngGraphicLoad, Refusals) {
    const Bytes data = GreyData(4, 4);
    auto filtered = [](uint8_t filter) {
        Bytes raw = RawImage(4, 2, 8, Grey8());
        raw[5] = filter;  // the second row's filter byte
        return Png({Ihdr(4, 2, 8, 0), Idats(Zlib(raw)), Iend()});
    };
    Bytes badZlib = Zlib(RawImage(4, 4, 8, Grey8()));
    badZlib[0] = 0x79;  // not a zlib header
    Bytes ihdr = IhdrData(4, 4, 8, 0, 0, 1);
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"interlace method 2", Png({Ihdr(4, 4, 8, 0, 2), data, Iend()}), kInvalid},
        {"interlace method 255", Png({Ihdr(4, 4, 8, 0, 255), data, Iend()}), kInvalid},
        {"grey at 3 bits", Png({Ihdr(4, 4, 3, 0), data, Iend()}), kColorFormat},
        {"RGB at 4 bits", Png({Ihdr(4, 4, 4, 2), data, Iend()}), kColorFormat},
        {"palette at 16 bits", Png({Ihdr(4, 4, 16, 3), data, Iend()}), kColorFormat},
        {"grey and alpha at 2 bits", Png({Ihdr(4, 4, 2, 4), data, Iend()}), kColorFormat},
        {"RGBA at 1 bit", Png({Ihdr(4, 4, 1, 6), data, Iend()}), kColorFormat},
        {"colour type 1", Png({Ihdr(4, 4, 8, 1), data, Iend()}), kColorFormat},
        {"colour type 7", Png({Ihdr(4, 4, 8, 7), data, Iend()}), kColorFormat},
        {"colour type 5 without image data", Png({Ihdr(4, 4, 8, 5), Iend()}), kColorFormat},
        {"gAMA of 2 bytes", Png({Ihdr(4, 4, 8, 0), Chunk("gAMA", {0, 1}), data, Iend()}), kInvalid},
        {"gAMA of 0 bytes", Png({Ihdr(4, 4, 8, 0), Chunk("gAMA", {}), data, Iend()}), kInvalid},
        {"grey tRNS of 1 byte", Png({Ihdr(4, 4, 8, 0), Chunk("tRNS", {7}), data, Iend()}), kInvalid},
        {"RGB tRNS of 4 bytes", Png({Ihdr(4, 4, 8, 2), Chunk("tRNS", {0, 1, 0, 2}), data, Iend()}), kInvalid},
        {"RGB bKGD of 2 bytes", Png({Ihdr(4, 4, 8, 2), Chunk("bKGD", {0, 1}), data, Iend()}), kInvalid},
        {"grey bKGD of 1 byte", Png({Ihdr(4, 4, 8, 0), Chunk("bKGD", {9}), data, Iend()}), kInvalid},
        {"palette bKGD of 0 bytes", Png({Ihdr(4, 4, 8, 3), Chunk("PLTE", {1, 2, 3}), Chunk("bKGD", {}), data, Iend()}), kInvalid},
        {"PLTE of 4 bytes", Png({Ihdr(4, 4, 8, 3), Chunk("PLTE", {1, 2, 3, 4}), data, Iend()}), kPalette},
        {"PLTE of 257 entries", Png({Ihdr(4, 4, 8, 3), Chunk("PLTE", Bytes(771, 9)), data, Iend()}), kPalette},
        {"filter type 5", filtered(5), kCompression},
        {"filter type 255", filtered(255), kCompression},
        {"CRC of PLTE", Png({Ihdr(4, 4, 8, 3), Chunk("PLTE", {1, 2, 3}, true), data, Iend()}), kCrc},
        {"CRC of IHDR", Png({Chunk("IHDR", IhdrData(4, 4, 8, 0), true), data, Iend()}), kCrc},
        {"CRC of image data", Png({Ihdr(4, 4, 8, 0), Chunk("IDAT", Zlib(RawImage(4, 4, 8, Grey8())), true), Iend()}), kCrc},
        {"unknown critical chunk", Png({Ihdr(4, 4, 8, 0), Chunk("ABCD", {1}), data, Iend()}), kCritical},
        {"second header", Png({Ihdr(4, 4, 8, 0), Ihdr(4, 4, 8, 0), data, Iend()}), kCritical},
        {"compression method 1", Png({Chunk("IHDR", ihdr), data, Iend()}), kScheme},
        {"damaged zlib data", Png({Ihdr(4, 4, 8, 0), Idats(badZlib), Iend()}), kCompression},
        {"zlib stream shorter than the image", Png({Ihdr(4, 8, 8, 0), data, Iend()}), kExtra},
        {"data after the zlib stream", [&] {
             Bytes z = Zlib(RawImage(4, 4, 8, Grey8()));
             z.push_back(0);
             return Png({Ihdr(4, 4, 8, 0), Idats(z), Iend()});
         }(), kExtra},
        {"chunk length beyond 2^31 - 1", [&] {
             Bytes f = Png({Ihdr(4, 4, 8, 0), Chunk("tEXt", {1, 2}), data, Iend()});
             f[33] = 0x80;
             return f;
         }(), kInvalid},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadError(c.file), c.message) << c.what;
}

// A chunk that claims more than the file holds fails at the end of the file, without
// growing a buffer for the claim.
TEST(PngGraphicLoad, ChunksBeyondTheFile) {
    const Bytes data = GreyData(4, 4);
    for (const char* type : {"PLTE", "tRNS", "gAMA", "IDAT", "tEXt"}) {
        Bytes f = Png({Ihdr(4, 4, 8, 0), Chunk(type, {1, 2, 3, 4, 5, 6}), data, Iend()});
        f[33] = 0x7F;  // length $7F000008
        f[36] = 0x08;
        TDecodeMemoryLimit limit(int64_t{8} << 20);
        EXPECT_EQ(test::MessageOf<EReadError>([&] { test::LoadBytes<TPNGGraphic>(f); }), "Stream read error") << type;
    }
}

// A palette has an entry for every index: those the file's palette lacks are black, never
// read from outside it (the bitmap's own 256 entries are not left as an earlier file set them).
TEST(PngGraphicLoad, IndicesPastThePalette) {
    TPNGGraphic image;
    const Bytes full = MakePng(16, 16, 8, 3, [](uint32_t x, uint32_t y) { return std::vector<uint32_t>{x + 16 * y}; },
                               Chunk("PLTE", Bytes(768, 0x80)));
    TReadOnlyMemoryStream first(full.data(), full.size());
    image.LoadFromStream(first);
    EXPECT_EQ(image.GetPixel(15, 15), TColor(0x808080));

    const Bytes two = MakePng(4, 1, 8, 3, [](uint32_t x, uint32_t) { return std::vector<uint32_t>{x == 3 ? 255 : x}; },
                              Chunk("PLTE", {255, 0, 0, 0, 0, 255}));
    TReadOnlyMemoryStream second(two.data(), two.size());
    image.LoadFromStream(second);
    EXPECT_EQ(image.PaletteCount, 256);
    EXPECT_EQ(image.GetPixel(0, 0), TColor(0x0000FF));
    EXPECT_EQ(image.GetPixel(1, 0), TColor(0xFF0000));
    EXPECT_EQ(image.GetPixel(2, 0), TColor(0));
    EXPECT_EQ(image.GetPixel(3, 0), TColor(0));

    // Without a palette at all: every index black.
    const Bytes none = MakePng(3, 1, 2, 3, Samples({3}));
    auto bare = test::LoadBytes<TPNGGraphic>(none);
    EXPECT_EQ(bare->GetPixelFormat(), pf4bit);
    EXPECT_EQ(bare->GetPixel(2, 0), TColor(0));
}

TEST(PngGraphicLoad, TransparencyAndBackgroundAreKeptNotApplied) {
    const Bytes data = GreyData(2, 2);
    // Palette: the chunk's entries, the rest 255.
    auto palette = test::LoadBytes<TPNGGraphic>(Png({Ihdr(2, 2, 8, 3), Chunk("PLTE", Bytes(12, 50)), Chunk("tRNS", {0, 10, 20}),
                                                     Chunk("bKGD", {3}), data, Iend()}));
    ASSERT_EQ(palette->Transparency.size(), 256u);
    EXPECT_EQ(palette->Transparency[0], 0);
    EXPECT_EQ(palette->Transparency[2], 20);
    EXPECT_EQ(palette->Transparency[3], 255);
    EXPECT_EQ(palette->Transparency[255], 255);
    EXPECT_EQ(palette->BackgroundColor, 3u);
    EXPECT_FALSE(palette->GetTransparent());

    // Grey: 2-bit levels times 5 (in the 4-bit store's steps), 16-bit levels scaled.
    auto grey2 = test::LoadBytes<TPNGGraphic>(Png({Ihdr(2, 2, 2, 0), Chunk("tRNS", {0, 2}), Chunk("bKGD", {0, 3}),
                                                   Idats(Zlib(RawImage(2, 2, 2, Samples({1})))), Iend()}));
    EXPECT_EQ(grey2->TransparentColor, TColor(0x0A0A0A));
    EXPECT_EQ(grey2->BackgroundColor, 15u);
    auto grey16 = test::LoadBytes<TPNGGraphic>(Png({Ihdr(2, 2, 16, 0), Chunk("tRNS", {0xFF, 0xFF}), Chunk("bKGD", {0x80, 0x00}),
                                                    Idats(Zlib(RawImage(2, 2, 16, Samples({1000})))), Iend()}));
    EXPECT_EQ(grey16->TransparentColor, TColor(0xFFFFFF));
    EXPECT_EQ(grey16->BackgroundColor, 127u);

    // RGB: red in the low byte.
    auto rgb = test::LoadBytes<TPNGGraphic>(Png({Ihdr(2, 2, 8, 2), Chunk("tRNS", {0, 1, 0, 2, 0, 3}),
                                                 Chunk("bKGD", {0, 9, 0, 8, 0, 7}), Idats(Zlib(RawImage(2, 2, 8, Samples({1, 2, 3})))), Iend()}));
    EXPECT_EQ(rgb->TransparentColor, TColor(0x030201));
    EXPECT_EQ(rgb->BackgroundColor, TColor(0x070809));
    EXPECT_EQ(rgb->GetPixel(1, 1), TColor(0x030201));

    // Without the chunks.
    auto plain = test::LoadBytes<TPNGGraphic>(MakePng(2, 2, 8, 0, Grey8()));
    EXPECT_TRUE(plain->Transparency.empty());
    EXPECT_EQ(plain->TransparentColor, TColor(0x1FFFFFFF));
    EXPECT_EQ(plain->BackgroundColor, TColor(0xFFFFFF));
}

// A file without image data is refused, and a reader that held a picture keeps it: no IDAT
// at all, or IDAT chunks that inflate to nothing (empty, or a zlib header alone; one or
// several; grey, palette or interlaced). One whose PLTE fails its CRC fails before any pixel.
TEST(PngGraphicLoad, NoPixels) {
    const Bytes held = MakePng(5, 3, 8, 6, [](uint32_t x, uint32_t y) { return std::vector<uint32_t>{x * 50, y * 80, 7, 200}; });
    const Bytes empty = Chunk("IDAT", {}), header = Chunk("IDAT", {0x78, 0x9C});
    const Bytes noData[] = {
        Png({Ihdr(4, 4, 8, 0), Chunk("tEXt", {'a', 0, 'b'}), Iend()}),
        Png({Ihdr(4, 4, 8, 3), Chunk("PLTE", {1, 2, 3}), Chunk("gAMA", Be32(45455)), Iend()}),
        Png({Ihdr(8, 8, 8, 0), empty, Iend()}),  // 57 bytes
        Png({Ihdr(8, 8, 8, 0), header, Iend()}),
        Png({Ihdr(8, 8, 8, 0), empty, empty, empty, Iend()}),
        Png({Ihdr(8, 8, 8, 0), empty, header, empty, Iend()}),
        Png({Ihdr(8, 8, 8, 3), Chunk("PLTE", {1, 2, 3, 4, 5, 6}), header, Iend()}),
        Png({Ihdr(8, 8, 8, 0, 1), empty, Iend()}),
        Png({Ihdr(8, 8, 8, 0, 1), Chunk("IDAT", {0x78, 0x9C, 0x00}), Iend()}),  // and a block header begun
    };
    ASSERT_EQ(noData[2].size(), 57u);
    for (const Bytes& file : noData) {
        TPNGGraphic fresh;
        TReadOnlyMemoryStream f(file.data(), file.size());
        EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { fresh.LoadFromStream(f); }), kInvalid);
        EXPECT_TRUE(fresh.GetEmpty());
        auto image = test::LoadBytes<TPNGGraphic>(held);
        const test::pngx::TExpectedImage expected = test::pngx::ExpectedImage(held);
        ASSERT_TRUE(expected.Ok);
        TReadOnlyMemoryStream s(file.data(), file.size());
        EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { image->LoadFromStream(s); }), kInvalid);
        EXPECT_EQ(test::pngx::CompareExpected(expected, *image), "");
    }

    TPNGGraphic image;
    const Bytes bad = Png({Ihdr(4, 4, 8, 3), Chunk("PLTE", {1, 2, 3}, true), GreyData(4, 4), Iend()});
    TReadOnlyMemoryStream s(bad.data(), bad.size());
    EXPECT_THROW(image.LoadFromStream(s), EInvalidGraphic);
    EXPECT_EQ(image.GetWidth(), 0);
}

// One reader object for several files: nothing of one file's layout or gamma reaches the next.
TEST(PngGraphicLoad, ReaderUsedAgain) {
    const Bytes files[] = {
        MakePng(5, 3, 8, 6, [](uint32_t x, uint32_t y) { return std::vector<uint32_t>{x * 50, y * 80, 7, 200}; }, Chunk("gAMA", Be32(45455))),
        MakePng(5, 3, 8, 6, [](uint32_t x, uint32_t y) { return std::vector<uint32_t>{x * 50, y * 80, 7, 100}; }),
        MakePng(4, 2, 1, 0, Samples({1}), Chunk("gAMA", Be32(100000))),
        MakePng(6, 2, 8, 4, [](uint32_t x, uint32_t) { return std::vector<uint32_t>{x * 40, 9}; }, Chunk("gAMA", Be32(45455))),
        MakePng(6, 2, 8, 4, [](uint32_t x, uint32_t) { return std::vector<uint32_t>{x * 40, 9}; }),
        MakePng(5, 3, 8, 6, [](uint32_t x, uint32_t y) { return std::vector<uint32_t>{x * 50, y * 80, 7, 100}; }),
    };
    TPNGGraphic image;
    for (const Bytes& f : files) {
        TReadOnlyMemoryStream s(f.data(), f.size());
        image.LoadFromStream(s);
        const test::pngx::TExpectedImage expected = test::pngx::ExpectedImage(f);
        ASSERT_TRUE(expected.Ok);
        EXPECT_EQ(test::pngx::CompareExpected(expected, image), "") << &f - files;
    }
}

// The hostile files: each refused, quickly and within a small memory limit.
TEST(PngGraphicHostile, Refused) {
    const std::vector<std::string> files = test::ListFiles(test::DataPath("pnggraphic/hostile"), ".png");
    ASSERT_GE(files.size(), 6u);
    for (const std::string& path : files) {
        for (const int64_t limit : {int64_t{0}, int64_t{64} << 20}) {
            TDecodeMemoryLimit scope(limit > 0 ? limit : kDefaultDecodeMemoryLimit);
            TPNGGraphic image;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_THROW(image.LoadFromFile(path), Exception) << path;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << path;
        }
    }
}

}  // namespace
}  // namespace lx
