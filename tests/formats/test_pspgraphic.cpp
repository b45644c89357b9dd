// The PSP reader on files built from the format's block layout: its signature test and
// header facts, every depth and coding in versions 3 and 5, the choice of the layer and of
// its channels, the damaged files it refuses, and the hostile files of tests/data/psp/hostile.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/streams.h"
#include "core/imagegeometry.h"
#include "formats/pspgraphic.h"
#include "tests/common/testutil.h"
#include "tests/formats/pspsample.h"
#include "tests/formats/readertestutil.h"

namespace lx {
namespace {

using test::psp::Bytes;
using test::psp::TChannel;
using test::psp::TFile;
using test::psp::TLayer;

using TRecordingPSP = test::TPhaseRecorder<TPSPGraphic>;

std::string LoadError(const Bytes& b) { return test::LoadError<TPSPGraphic>(b); }

TColor Rgb(int r, int g, int b) { return static_cast<TColor>(r | g << 8 | b << 16); }

Bytes Samples(size_t n, int seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 53 + i * (seed + 5) * 13 + (i / 7) % 3);
    return b;
}

// A 24-bit file of one layer: red, green, blue and, with alpha, a transparency mask.
TFile ColourFile(uint16_t major, uint16_t compression, bool alpha) {
    TFile f;
    f.Major = major;
    f.Compression = compression;
    TLayer l;
    l.Type = major == 3 ? 0 : 1;
    const size_t n = size_t{5} * 3;
    l.Channels = {{1, 0, Samples(n, 1)}, {2, 0, Samples(n, 2)}, {3, 0, Samples(n, 3)}};
    if (alpha) l.Channels.push_back({0, 1, Samples(n, 4)});
    f.Layers = {l};
    return f;
}

const std::string kInvalid = "Cannot load image. Invalid or unexpected PSP image format.";

TEST(PspGraphic, SignatureTest) {
    const Bytes good = ColourFile(5, 0, false).Make();
    const auto canLoad = test::CanLoadBytes<TPSPGraphic>;
    EXPECT_TRUE(canLoad(good));
    EXPECT_TRUE(canLoad(Bytes(good.begin(), good.begin() + 37)));
    EXPECT_FALSE(canLoad(Bytes(good.begin(), good.begin() + 36))) << "more than 36 bytes must remain";
    Bytes old = good;
    old[32] = 2;
    EXPECT_FALSE(canLoad(old)) << "major version 2";
    EXPECT_EQ(LoadError(old), kInvalid);
    Bytes other = good;
    other[3] = 'x';
    EXPECT_FALSE(canLoad(other));
    EXPECT_EQ(LoadError(other), kInvalid);

    const std::string path = test::TempPath("sig.psp");
    test::WriteBytes(path, good);
    EXPECT_TRUE(TPSPGraphic::CanLoad(path));
}

TEST(PspGraphic, HeaderFacts) {
    struct Case {
        uint16_t depth;
        uint8_t grey;
        uint16_t compression;
        uint8_t bits, samples;
        TColorScheme scheme;
        TCompressionType coding;
    } cases[] = {
        {24, 0, 0, 8, 3, csRGB, ctNone},    {8, 1, 1, 8, 1, csG, ctRLE},    {8, 0, 2, 8, 1, csIndexed, ctLZ77},
        {4, 0, 3, 4, 1, csIndexed, ctJPEG}, {1, 0, 9, 1, 1, csIndexed, ctUnknown},
    };
    for (uint16_t major : {3, 5}) {
        for (const Case& c : cases) {
            TFile f;
            f.Major = major;
            f.Depth = c.depth;
            f.Greyscale = c.grey;
            f.Compression = c.compression;
            f.Width = 300;
            f.Height = 7;
            f.Resolution = 100;
            f.Metric = 2;
            const Bytes b = f.Make();
            TReadOnlyMemoryStream s(b.data(), b.size());
            TPSPGraphic g;
            ASSERT_TRUE(g.ReadImageProperties(s, 0));
            const TImageProperties& ip = g.ImageProperties;
            EXPECT_EQ(ip.Version, major);
            EXPECT_EQ(ip.Width, 300u);
            EXPECT_EQ(ip.Height, 7u);
            EXPECT_EQ(ip.BitsPerSample, c.bits);
            EXPECT_EQ(ip.SamplesPerPixel, c.samples);
            EXPECT_EQ(ip.BitsPerPixel, c.bits * c.samples);
            EXPECT_EQ(ip.ColorScheme, c.scheme);
            EXPECT_EQ(ip.Compression, c.coding);
            EXPECT_FLOAT_EQ(ip.XResolution, 254.0f) << "100 per centimetre";
            EXPECT_FLOAT_EQ(ip.YResolution, 254.0f);
            // Left at the block after the attributes.
            EXPECT_EQ(s.Position(), major == 3 ? 36 + 14 + 42 : 36 + 10 + 46);
        }
    }
}

// Colour layers in every coding of both block layouts: the pixels of the red, green and
// blue channels, and with a fourth channel its transparency in the alpha bytes.
TEST(PspGraphic, ColourLayers) {
    for (uint16_t major : {3, 5}) {
        for (uint16_t compression : {0, 1, 2}) {
            for (bool alpha : {false, true}) {
                SCOPED_TRACE("version " + std::to_string(major) + ", coding " + std::to_string(compression) + (alpha ? ", alpha" : ""));
                const TFile f = ColourFile(major, compression, alpha);
                TPSPGraphic g;
                test::LoadInto(g, f.Make());
                ASSERT_EQ(g.GetWidth(), 5);
                ASSERT_EQ(g.GetHeight(), 3);
                ASSERT_EQ(g.GetPixelFormat(), alpha ? pf32bit : pf24bit);
                const auto& ch = f.Layers[0].Channels;
                for (int i = 0; i < 15; ++i) {
                    EXPECT_EQ(g.GetPixel(i % 5, i / 5) & 0xFFFFFF, Rgb(ch[0].Data[i], ch[1].Data[i], ch[2].Data[i])) << i;
                    if (alpha) EXPECT_EQ(g.GetScanLine(i / 5)[4 * (i % 5) + 3], ch[3].Data[i]) << i;
                }
            }
        }
    }
}

// Palette and grey layers: the composite channel's indices, rows of (width × bits + 7) / 8
// bytes, through the palette block's colours (stored blue, green, red) or a grey ramp.
TEST(PspGraphic, IndexedAndGreyLayers) {
    struct Case {
        uint16_t depth;
        int width;
        TPixelFormat format;
    } cases[] = {{8, 5, pf8bit}, {4, 5, pf4bit}, {4, 6, pf4bit}, {1, 11, pf1bit}};
    for (uint16_t major : {3, 5}) {
        for (uint16_t compression : {0, 1, 2}) {
            for (const Case& c : cases) {
                SCOPED_TRACE("version " + std::to_string(major) + ", coding " + std::to_string(compression) + ", " +
                             std::to_string(c.depth) + " bits, width " + std::to_string(c.width));
                TFile f;
                f.Major = major;
                f.Compression = compression;
                f.Depth = c.depth;
                f.Width = c.width;
                const int entries = 1 << c.depth;
                for (int e = 0; e < entries; ++e) f.Palette.push_back(static_cast<uint32_t>(e * 0x010305 + (e & 1) * 0x800000));
                f.PaletteBlock = true;
                const size_t row = (size_t(c.width) * c.depth + 7) / 8;
                TLayer l;
                l.Type = major == 3 ? 0 : 1;
                l.Channels = {{0, 0, Samples(row * 3, 7)}};
                f.Layers = {l};
                TPSPGraphic g;
                test::LoadInto(g, f.Make());
                ASSERT_EQ(g.GetPixelFormat(), c.format);
                ASSERT_EQ(g.GetWidth(), c.width);
                const Bytes& data = l.Channels[0].Data;
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < c.width; ++x) {
                        const uint64_t bit = uint64_t(x) * c.depth;
                        const int index = (data[y * row + bit / 8] >> (8 - c.depth - bit % 8)) & (entries - 1);
                        const uint32_t e = f.Palette[index];
                        EXPECT_EQ(g.GetPixel(x, y), Rgb(e >> 16 & 0xFF, e >> 8 & 0xFF, e & 0xFF)) << x << "," << y;
                    }

                // The same file marked greyscale, without a palette block: a grey ramp.
                f.Greyscale = 1;
                f.PaletteBlock = false;
                TPSPGraphic grey;
                test::LoadInto(grey, f.Make());
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < c.width; ++x) {
                        const uint64_t bit = uint64_t(x) * c.depth;
                        const int level = ((data[y * row + bit / 8] >> (8 - c.depth - bit % 8)) & (entries - 1)) * 255 / (entries - 1);
                        EXPECT_EQ(grey.GetPixel(x, y), Rgb(level, level, level)) << x << "," << y;
                    }
            }
        }
    }
}

// The layer taken, and the channels taken from it.
TEST(PspGraphic, LayerAndChannelChoice) {
    // Version 3 takes type 0 only, later versions 0 and 1; the layer before is passed over.
    for (uint16_t major : {3, 5}) {
        TFile f = ColourFile(major, 2, false);
        TLayer skipped = f.Layers[0];
        skipped.Type = major == 3 ? 1 : 3;  // a floating selection, a vector layer
        for (TChannel& c : skipped.Channels) c.Data.assign(15, 9);
        f.Layers.insert(f.Layers.begin(), skipped);
        TPSPGraphic g;
        test::LoadInto(g, f.Make());
        EXPECT_EQ(g.GetPixel(0, 0), Rgb(f.Layers[1].Channels[0].Data[0], f.Layers[1].Channels[1].Data[0], f.Layers[1].Channels[2].Data[0]));
    }
    TFile zero = ColourFile(5, 0, false);
    zero.Layers[0].Type = 0;
    EXPECT_EQ(LoadError(zero.Make()), "");

    // Newer files put a block between the layer and its bitmap information.
    TFile extended = ColourFile(7, 2, true);
    extended.Layers[0].Extension = true;
    TPSPGraphic e;
    test::LoadInto(e, extended.Make());
    EXPECT_EQ(e.GetPixelFormat(), pf32bit);
    EXPECT_EQ(e.GetScanLine(2)[4 * 4 + 3], extended.Layers[0].Channels[3].Data[14]);

    // A user mask after the transparency mask does not take its place as alpha; a grey
    // layer's transparency mask does not take the place of its image.
    TFile masked = ColourFile(5, 1, true);
    masked.Layers[0].Channels.push_back({0, 2, Bytes(15, 0x11)});
    TPSPGraphic m;
    test::LoadInto(m, masked.Make());
    for (int i = 0; i < 15; ++i) EXPECT_EQ(m.GetScanLine(i / 5)[4 * (i % 5) + 3], masked.Layers[0].Channels[3].Data[i]);
    TFile grey;
    grey.Depth = 8;
    grey.Greyscale = 1;
    TLayer gl;
    gl.Channels = {{0, 0, Samples(15, 3)}, {0, 1, Bytes(15, 0xFF)}};
    grey.Layers = {gl};
    TPSPGraphic gg;
    test::LoadInto(gg, grey.Make());
    for (int i = 0; i < 15; ++i) {
        const int v = gl.Channels[0].Data[i];
        EXPECT_EQ(gg.GetPixel(i % 5, i / 5), Rgb(v, v, v));
    }

    // Channels longer than the image (as Paint Shop Pro states the colour channels' length)
    // are read as far as the image goes.
    TFile longer = ColourFile(5, 2, false);
    for (TChannel& c : longer.Layers[0].Channels) c.Uncompressed = 45;
    EXPECT_EQ(LoadError(longer.Make()), "");

    // A main block that does not begin with "~" ends the image: no pixels, no error.
    TFile unmarked = ColourFile(5, 0, false);
    Bytes b = unmarked.Make();
    const size_t bank = 36 + 10 + 46;
    b[bank] = 'x';
    TPSPGraphic u;
    test::LoadInto(u, b);
    EXPECT_EQ(u.GetWidth(), 5);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(u.GetPixel(i % 5, i / 5), Rgb(0, 0, 0));

    // A bank without a raster layer: no pixels, no error.
    TFile vector = ColourFile(5, 0, false);
    vector.Layers[0].Type = 3;
    EXPECT_EQ(LoadError(vector.Make()), "");
}

// Damaged and unsupported files, each refused with its message before anything is written
// past a buffer.
TEST(PspGraphic, DamagedFilesAreRefused) {
    const std::string unsupported = "Cannot load image. The compression scheme is not supported for PSP files.";
    const std::string palette = "Cannot load image. Palette in PSP file is invalid.";
    const std::string colour = "Invalid color format in PSP file.";
    struct Case {
        const char* what;
        std::function<void(TFile&)> damage;
        std::string message;
    } cases[] = {
        {"JPEG-coded channels", [](TFile& f) { f.Compression = 3; }, unsupported},
        {"an unknown coding", [](TFile& f) { f.Compression = 7; }, unsupported},
        {"16 bits per sample", [](TFile& f) { f.Depth = 16; }, colour},
        {"2 bits per sample", [](TFile& f) { f.Depth = 2; }, colour},
        {"a palette of 257 entries",
         [](TFile& f) {
             f.PaletteBlock = true;
             f.Palette.assign(257, 0);
         },
         palette},
        {"a palette whose count runs past its block",
         [](TFile& f) {
             f.PaletteBlock = true;
             f.Palette.assign(4, 0);
             f.PaletteCount = 200;
         },
         kInvalid},
        {"a channel of type 4", [](TFile& f) { f.Layers[0].Channels[1].Type = 4; }, kInvalid},
        {"no blue channel", [](TFile& f) { f.Layers[0].Channels[2].Type = 1; }, kInvalid},
        {"no transparency channel after a fourth one",
         [](TFile& f) { f.Layers[0].Channels.push_back({2, 0, Bytes(15, 1)}); }, kInvalid},
        {"a channel shorter than the image", [](TFile& f) { f.Layers[0].Channels[0].Uncompressed = 14; }, kInvalid},
        {"more stored bytes than the channel holds",
         [](TFile& f) {
             f.Layers[0].Channels[0].Data.resize(16);
             f.Layers[0].Channels[0].Uncompressed = 15;
         },
         kInvalid},
        {"a compressed length past its block", [](TFile& f) { f.Layers[0].Channels[0].Packed = 1000; }, kInvalid},
        {"fewer channels than the layer states",
         [](TFile& f) { f.Layers[0].ChannelCount = 4; },
         kInvalid},
        {"a width of 0", [](TFile& f) { f.Width = 0; }, kInvalid},
        {"a negative height", [](TFile& f) { f.Height = -3; }, kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint16_t major : {3, 5}) {
            TFile f = ColourFile(major, 0, false);
            c.damage(f);
            EXPECT_EQ(LoadError(f.Make()), c.message) << "version " << major;
        }
    }

    // A file that ends before its layer was read: the stream's read error.
    const Bytes whole = ColourFile(5, 2, false).Make();
    for (size_t cut : {size_t{40}, size_t{100}, whole.size() - 20, whole.size() - 1}) {
        EXPECT_EQ(LoadError(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut))), "Stream read error") << cut;
    }
    // Claims beyond the file: a picture far larger than the bytes left can encode.
    for (uint16_t compression : {0, 1, 2}) {
        TFile huge = ColourFile(5, compression, false);
        huge.Width = 30000;
        huge.Height = 30000;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(LoadError(huge.Make()), "Stream read error");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

TEST(PspGraphic, ProgressPhases) {
    TRecordingPSP g;
    test::LoadInto(g, ColourFile(5, 1, false).Make());
    EXPECT_EQ(g.Phases, (std::vector<std::string>{"Preparing...", "Loading data...", "Transfering..."}));
}

// The hostile files made by tests/data/psp/hostile/make_hostile.py: each refused, in a
// second and with a small memory limit.
TEST(PspGraphic, HostileFiles) { test::ExpectFilesRefused<TPSPGraphic>("psp/hostile", ".psp", 4); }

}  // namespace
}  // namespace lx
