// The PSD reader on files built here byte by byte: its signature test and header facts,
// every colour mode with its pixels, the damaged layouts it refuses, and the hostile files
// of tests/data/psd/hostile.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/streams.h"
#include "core/imagegeometry.h"
#include "formats/psdgraphic.h"
#include "tests/common/bytewriter.h"
#include "tests/common/testutil.h"
#include "tests/formats/readertestutil.h"

namespace lx {
namespace {

using Bytes = std::vector<uint8_t>;

// PackBits rows: runs of two or more equal bytes as run packets, the rest as literals.
Bytes PackRow(const uint8_t* p, size_t n) {
    Bytes out;
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && p[i + run] == p[i]) ++run;
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(p[i]);
            i += run;
            continue;
        }
        size_t literal = 1;
        while (i + literal < n && literal < 128 && !(i + literal + 1 < n && p[i + literal] == p[i + literal + 1])) ++literal;
        out.push_back(static_cast<uint8_t>(literal - 1));
        out.insert(out.end(), p + i, p + i + literal);
        i += literal;
    }
    return out;
}

using test::PutBE16;
using test::PutBE32;

// A PSD file: header, the three sections, the merged image (one plane per channel).
struct TPsd {
    uint16_t Version = 1;
    uint16_t Mode = 3;
    uint16_t Depth = 8;
    uint32_t Width = 3, Height = 2;
    Bytes ModeData, Resources = {'8', 'B', 'I', 'M', 0, 0}, Layers = {0, 0, 0, 0};
    bool PackBits = false;
    std::vector<Bytes> Planes;  // rows as stored, top row first
    int Channels = -1;          // the header's count; -1: the number of planes

    uint32_t RowBytes() const { return (Width * Depth + 7) / 8; }

    Bytes Make() const {
        Bytes b = {'8', 'B', 'P', 'S'};
        PutBE16(b, Version);
        b.insert(b.end(), 6, 0);
        PutBE16(b, Channels >= 0 ? Channels : static_cast<uint32_t>(Planes.size()));
        PutBE32(b, Height);
        PutBE32(b, Width);
        PutBE16(b, Depth);
        PutBE16(b, Mode);
        for (const Bytes* s : {&ModeData, &Resources, &Layers}) {
            PutBE32(b, static_cast<uint32_t>(s->size()));
            b.insert(b.end(), s->begin(), s->end());
        }
        PutBE16(b, PackBits ? 1 : 0);
        if (!PackBits) {
            for (const Bytes& p : Planes) b.insert(b.end(), p.begin(), p.end());
            return b;
        }
        std::vector<Bytes> rows;
        for (const Bytes& p : Planes)
            for (uint32_t y = 0; y < Height; ++y) rows.push_back(PackRow(p.data() + y * RowBytes(), RowBytes()));
        for (const Bytes& r : rows) PutBE16(b, static_cast<uint32_t>(r.size()));
        for (const Bytes& r : rows) b.insert(b.end(), r.begin(), r.end());
        return b;
    }
};

// A plane of width × height samples of one byte each, from a pattern.
Bytes Plane(const TPsd& f, int seed) {
    Bytes p(f.RowBytes() * f.Height);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(seed * 37 + i * (seed + 3) * 11);
    return p;
}

// The same plane at 16 bits: each byte becomes the high byte of its word, below it noise.
Bytes Wide(const Bytes& plane) {
    Bytes w;
    for (size_t i = 0; i < plane.size(); ++i) {
        w.push_back(plane[i]);
        w.push_back(static_cast<uint8_t>(i * 29 + 7));
    }
    return w;
}

using TRecordingPSD = test::TPhaseRecorder<TPSDGraphic>;

std::string LoadError(const Bytes& b) { return test::LoadError<TPSDGraphic>(b); }

TColor Rgb(int r, int g, int b) { return static_cast<TColor>(r | g << 8 | b << 16); }

const std::string kInvalid = "Cannot load image. Invalid or unexpected PSD or PDD image format.";
const std::string kColorFormat = "Invalid color format in PSD or PDD file.";

TEST(PsdGraphic, SignatureTest) {
    TPsd f;
    f.Planes = {Plane(f, 1), Plane(f, 2), Plane(f, 3)};
    const Bytes good = f.Make();
    const auto canLoad = test::CanLoadBytes<TPSDGraphic>;
    EXPECT_TRUE(canLoad(good));
    EXPECT_TRUE(canLoad(Bytes(good.begin(), good.begin() + 27)));
    EXPECT_FALSE(canLoad(Bytes(good.begin(), good.begin() + 26))) << "more than 26 bytes must remain";
    Bytes lower = good;
    std::memcpy(lower.data(), "8bps", 4);
    EXPECT_TRUE(canLoad(lower)) << "the signature in any letter case";
    Bytes version2 = good;
    version2[5] = 2;
    EXPECT_FALSE(canLoad(version2));
    EXPECT_FALSE(canLoad(Bytes(40, 0)));

    // Loading the lower-case one fails in the header test, before any progress.
    TRecordingPSD g;
    try {
        test::LoadInto(g, lower);
        ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.what(), kInvalid);
    }
    EXPECT_TRUE(g.Phases.empty());
    // A version 2 file (the large document format) is not read as version 1.
    EXPECT_EQ(LoadError(version2), kInvalid);

    const std::string path = test::TempPath("sig.psd");
    test::WriteBytes(path, good);
    EXPECT_TRUE(TPSDGraphic::CanLoad(path));
    EXPECT_FALSE(TPSDGraphic::CanLoad(path + ".missing"));
}

TEST(PsdGraphic, HeaderFacts) {
    TPsd f;
    f.Mode = 0;
    f.Depth = 1;
    f.Width = 19;
    f.PackBits = true;
    f.ModeData = Bytes(10, 1);
    f.Planes = {Plane(f, 1)};
    Bytes b = f.Make();
    b.push_back(0xAB);
    TReadOnlyMemoryStream s(b.data(), b.size());
    TPSDGraphic g;
    ASSERT_TRUE(g.ReadImageProperties(s, 0));
    const TImageProperties& ip = g.ImageProperties;
    EXPECT_TRUE(ip.Options.Contains(ioBigEndian));
    EXPECT_TRUE(ip.Options.Contains(ioMinIsWhite));
    EXPECT_EQ(ip.ColorScheme, csG);
    EXPECT_EQ(ip.Width, 19u);
    EXPECT_EQ(ip.Height, 2u);
    EXPECT_EQ(ip.BitsPerSample, 1);
    EXPECT_EQ(ip.Channels, 1);
    EXPECT_EQ(ip.SamplesPerPixel, 1);
    EXPECT_EQ(ip.BitsPerPixel, 1);
    EXPECT_EQ(ip.Compression, ctPackedBits);
    // Left after the compression word: the row counts follow.
    EXPECT_EQ(s.Position(), 26 + 4 + 10 + 4 + 6 + 4 + 4 + 2);

    TPsd rgba;
    rgba.Depth = 16;
    rgba.Planes = {Wide(Plane(rgba, 1)), Wide(Plane(rgba, 2)), Wide(Plane(rgba, 3)), Wide(Plane(rgba, 4)), Wide(Plane(rgba, 5))};
    rgba.Channels = 5;
    Bytes rb = rgba.Make();
    TReadOnlyMemoryStream rs(rb.data(), rb.size());
    ASSERT_TRUE(g.ReadImageProperties(rs, 0));
    EXPECT_EQ(g.ImageProperties.ColorScheme, csRGBA);
    EXPECT_FALSE(g.ImageProperties.Options.Contains(ioMinIsWhite));
    EXPECT_EQ(g.ImageProperties.Channels, 5);
    EXPECT_EQ(g.ImageProperties.SamplesPerPixel, 4);
    EXPECT_EQ(g.ImageProperties.BitsPerPixel, 64);
    EXPECT_EQ(g.ImageProperties.Compression, ctNone);
}

// Every colour mode, raw and PackBits-coded, against the colours its planes stand for.
TEST(PsdGraphic, ColourModes) {
    for (bool packBits : {false, true}) {
        SCOPED_TRACE(packBits ? "PackBits" : "raw");
        TPsd f;
        f.Width = 5;
        f.Height = 3;
        f.PackBits = packBits;
        const Bytes r = Plane(f, 1), g = Plane(f, 2), b = Plane(f, 3), a = Plane(f, 4), k = Bytes(15, 255);
        auto check = [&](const TPsd& file, TPixelFormat format, const std::function<TColor(int)>& colour) {
            TPSDGraphic image;
            test::LoadInto(image, file.Make());
            ASSERT_EQ(image.GetPixelFormat(), format);
            ASSERT_EQ(image.GetWidth(), 5);
            ASSERT_EQ(image.GetHeight(), 3);
            for (int i = 0; i < 15; ++i) EXPECT_EQ(image.GetPixel(i % 5, i / 5), colour(i)) << "pixel " << i;
        };
        {
            TPsd rgb = f;
            rgb.Planes = {r, g, b};
            check(rgb, pf24bit, [&](int i) { return Rgb(r[i], g[i], b[i]); });
            rgb.Depth = 16;  // scaled to 8 bits, w * 255 / 65535
            rgb.Planes = {Wide(r), Wide(g), Wide(b)};
            check(rgb, pf24bit, [&](int i) {
                auto s = [&](const Bytes& p) { return (Wide(p)[2 * i] * 256 + Wide(p)[2 * i + 1]) * 255 / 65535; };
                return Rgb(s(r), s(g), s(b));
            });
        }
        {
            // Four channels: alpha in the fourth byte; a fifth channel is left out.
            TPsd rgba = f;
            rgba.Planes = {r, g, b, a, Plane(f, 9)};
            TPSDGraphic image;
            test::LoadInto(image, rgba.Make());
            ASSERT_EQ(image.GetPixelFormat(), pf32bit);
            for (int i = 0; i < 15; ++i) {
                const uint8_t* p = image.GetScanLine(i / 5) + 4 * (i % 5);
                EXPECT_EQ(p[0], b[i]);
                EXPECT_EQ(p[1], g[i]);
                EXPECT_EQ(p[2], r[i]);
                EXPECT_EQ(p[3], a[i]);
            }
        }
        {
            // CMYK planes hold the complements of the inks; without black the colour is the
            // stored C, M and Y.
            TPsd cmyk = f;
            cmyk.Mode = 4;
            cmyk.Planes = {r, g, b, k};
            check(cmyk, pf24bit, [&](int i) { return Rgb(r[i], g[i], b[i]); });
            // Full black ink: black whatever the rest.
            cmyk.Planes = {r, g, b, Bytes(15, 0)};
            check(cmyk, pf24bit, [&](int) { return Rgb(0, 0, 0); });
            // At 16 bits, every bit of each word: the colour manager's 16-to-8-bit CMYK formula
            // on the inks, not the 8-bit one on the high bytes (which is off by one in places).
            cmyk.Depth = 16;
            const Bytes black = Plane(f, 5);
            cmyk.Planes = {Wide(r), Wide(g), Wide(b), Wide(black)};
            auto ink = [](const Bytes& plane, int i) { return 65535 - (Wide(plane)[2 * i] * 256 + Wide(plane)[2 * i + 1]); };
            auto channel = [&](const Bytes& plane, int i) {
                const int64_t s = ink(plane, i), kk = ink(black, i);
                return static_cast<int>(std::clamp<int64_t>(255 - (s - s * kk / 65535 + kk) * 255 / 65535, 0, 255));
            };
            check(cmyk, pf24bit, [&](int i) { return Rgb(channel(r, i), channel(g, i), channel(b, i)); });
        }
        {
            // Grey, duotone (its colour-mode data skipped) and a grey file with alpha: the
            // first channel, over a grey ramp.
            for (uint16_t mode : {1, 8}) {
                TPsd grey = f;
                grey.Mode = mode;
                if (mode == 8) grey.ModeData = Bytes(524, 7);
                grey.Planes = {r};
                check(grey, pf8bit, [&](int i) { return Rgb(r[i], r[i], r[i]); });
                grey.Planes = {r, a};
                check(grey, pf8bit, [&](int i) { return Rgb(r[i], r[i], r[i]); });
            }
            TPsd grey16 = f;
            grey16.Mode = 1;
            grey16.Depth = 16;
            grey16.Planes = {Wide(r), Wide(a)};
            check(grey16, pf8bit, [&](int i) {
                const int v = (r[i] * 256 + Wide(r)[2 * i + 1]) * 255 / 65535;
                return Rgb(v, v, v);
            });
        }
        {
            // Indexed: the colour-mode data is three planes, red, green, blue; extra channels
            // are left out.
            TPsd indexed = f;
            indexed.Mode = 2;
            Bytes index(15);
            for (int i = 0; i < 15; ++i) index[i] = static_cast<uint8_t>(i % 16);
            indexed.Planes = {index, a};
            for (uint32_t entries : {16u, 256u}) {
                indexed.ModeData.assign(3 * entries, 0);
                for (uint32_t e = 0; e < entries; ++e) {
                    indexed.ModeData[e] = static_cast<uint8_t>(e * 3);
                    indexed.ModeData[entries + e] = static_cast<uint8_t>(200 - e);
                    indexed.ModeData[2 * entries + e] = static_cast<uint8_t>(e ^ 0x55);
                }
                TPSDGraphic image;
                test::LoadInto(image, indexed.Make());
                ASSERT_EQ(image.GetPixelFormat(), pf8bit);
                EXPECT_EQ(image.PaletteCount, static_cast<int32_t>(entries));
                for (int i = 0; i < 15; ++i) {
                    const int e = i % 16;
                    EXPECT_EQ(image.GetPixel(i % 5, i / 5), Rgb(e * 3, 200 - e, e ^ 0x55));
                }
            }
        }
        {
            // L*a*b*: L* over the byte range, a* and b* offset by 128; 16-bit words by their
            // high bytes, as the same 8-bit file.
            TPsd lab = f;
            lab.Mode = 9;
            lab.Planes = {Bytes(15, 255), Bytes(15, 128), Bytes(15, 128)};
            check(lab, pf24bit, [&](int) { return Rgb(255, 255, 255); });
            lab.Planes = {Bytes(15, 0), Bytes(15, 128), Bytes(15, 128)};
            check(lab, pf24bit, [&](int) { return Rgb(0, 0, 0); });
            lab.Planes = {r, g, b};
            TPSDGraphic eight;
            test::LoadInto(eight, lab.Make());
            lab.Depth = 16;
            lab.Planes = {Wide(r), Wide(g), Wide(b)};
            check(lab, pf24bit, [&](int i) { return eight.GetPixel(i % 5, i / 5); });
        }
    }
}

// Bitmap mode: one bit per pixel, set for black, the first pixel in the high bit; the store
// keeps it in the low bit. Raw and PackBits-coded files give the same pixel buffer.
TEST(PsdGraphic, BitmapMode) {
    TPsd f;
    f.Mode = 0;
    f.Depth = 1;
    f.Width = 13;
    f.Height = 3;
    f.Planes = {{0xF0, 0x0F, 0xAA, 0x55, 0x00, 0xFF}};
    TPSDGraphic raw, packed;
    test::LoadInto(raw, f.Make());
    f.PackBits = true;
    test::LoadInto(packed, f.Make());
    ASSERT_EQ(raw.GetPixelFormat(), pf1bit);
    ASSERT_EQ(packed.GetPixelFormat(), pf1bit);
    EXPECT_EQ(raw.PaletteCount, 2);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 13; ++x) {
            const bool black = f.Planes[0][y * 2 + x / 8] & (0x80 >> (x % 8));
            EXPECT_EQ(raw.GetPixel(x, y), black ? Rgb(0, 0, 0) : Rgb(255, 255, 255)) << x << "," << y;
        }
        EXPECT_EQ(std::memcmp(raw.GetScanLine(y), packed.GetScanLine(y), 2), 0) << "row " << y;
    }
}

// Layouts the file cannot hold: refused before anything is sized, each with its message.
TEST(PsdGraphic, DamagedLayoutsAreRefused) {
    TPsd f;
    auto planes = [&](int n) {
        std::vector<Bytes> p;
        for (int i = 0; i < n; ++i) p.push_back(Plane(f, i + 1));
        return p;
    };
    struct Case {
        const char* what;
        uint16_t mode;
        int channels;
        size_t modeData;
        std::string message;
    } cases[] = {
        {"RGB with one channel", 3, 1, 0, kColorFormat},
        {"RGB with two channels", 3, 2, 0, kColorFormat},
        {"multichannel with two channels", 7, 2, 0, kColorFormat},
        {"CMYK with three channels", 4, 3, 0, kColorFormat},
        {"Lab with two channels", 9, 2, 0, kColorFormat},
        {"an unknown colour mode", 5, 3, 0, kColorFormat},
        {"another unknown colour mode", 10, 1, 0, kColorFormat},
        {"indexed colour-mode data over 768 bytes", 2, 1, 771, "Cannot load image. Palette in PSD or PDD file is invalid."},
        {"no channels", 1, 0, 0, "Sample count per pixel does not correspond to the given color scheme."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool packBits : {false, true}) {
            TPsd file = f;
            file.Mode = c.mode;
            file.Planes = planes(c.channels);
            file.ModeData.assign(c.modeData, 1);
            file.PackBits = packBits;
            TRecordingPSD g;
            try {
                test::LoadInto(g, file.Make());
                ADD_FAILURE() << "loaded";
            } catch (const std::exception& e) {
                EXPECT_EQ(e.what(), c.message);
            }
            EXPECT_TRUE(g.GetEmpty()) << "sized";
            EXPECT_EQ(g.Endings, 1) << "the phase ends also on an error";
        }
    }
    // The exception classes: the colour format and the palette are the reader's own, no
    // channels the colour manager's.
    TPsd none = f;
    none.Mode = 1;
    EXPECT_THROW(test::LoadInto(*std::make_unique<TPSDGraphic>(), none.Make()), EColorConversionError);
    TPsd two = f;
    two.Planes = planes(2);
    EXPECT_THROW(test::LoadInto(*std::make_unique<TPSDGraphic>(), two.Make()), EInvalidGraphic);
}

// Image data compressed with zlib (compression 2, and 3 with prediction) is not read: the
// load is refused before the planes are read, with a message naming the compression, whether
// the compressed data are longer than the samples (stored blocks) or shorter, and a picture
// the reader held stays as it was.
TEST(PsdGraphic, ZipCompressionIsRefused) {
    TPsd f;
    f.Width = 4;
    f.Height = 4;
    f.Planes = {Plane(f, 1), Plane(f, 2), Plane(f, 3)};
    const Bytes raw = f.Make();
    // The planes of a flat grey picture, compressed: stored blocks are longer than they are,
    // level 9 makes a few bytes of them.
    const Bytes samples(3 * 4 * 4, 0x80);
    const size_t dataAt = raw.size() - samples.size();
    const struct {
        uint16_t compression;
        const char* message;
    } kinds[] = {
        {2, "Cannot load image. ZIP compression is not supported for PSD or PDD files."},
        {3, "Cannot load image. ZIP compression with prediction is not supported for PSD or PDD files."},
    };
    for (const auto& kind : kinds) {
        for (int level : {0, 9}) {
            SCOPED_TRACE(testing::Message() << "compression " << kind.compression << ", zlib level " << level);
            Bytes z(compressBound(static_cast<uLong>(samples.size())));
            uLongf size = static_cast<uLongf>(z.size());
            ASSERT_EQ(compress2(z.data(), &size, samples.data(), static_cast<uLong>(samples.size()), level), Z_OK);
            z.resize(size);
            ASSERT_EQ(z.size() >= samples.size(), level == 0);
            Bytes file(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(dataAt));
            file[dataAt - 1] = static_cast<uint8_t>(kind.compression);
            file.insert(file.end(), z.begin(), z.end());

            TRecordingPSD g;
            test::LoadInto(g, raw);
            auto pixels = [&g] {
                Bytes b;
                for (int y = 0; y < g.GetHeight(); ++y) b.insert(b.end(), g.GetScanLine(y), g.GetScanLine(y) + 3 * g.GetWidth());
                return b;
            };
            const Bytes before = pixels();
            g.Phases.clear();
            EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { test::LoadInto(g, file); }), kind.message);
            EXPECT_EQ(g.Phases, std::vector<std::string>{"Preparing..."}) << "no planes are read";
            ASSERT_EQ(g.GetPixelFormat(), pf24bit);
            ASSERT_EQ(g.GetWidth(), 4);
            ASSERT_EQ(g.GetHeight(), 4);
            EXPECT_EQ(pixels(), before);
        }
    }
}

// A compression word above 3 names no coding of the format: refused with the invalid-image
// message before anything is sized or read, whether the data after it are PackBits-coded
// (which read as raw samples made a garbage picture) or raw; a picture the reader held stays.
TEST(PsdGraphic, UnknownCompressionIsRefused) {
    TPsd f;
    f.Width = 4;
    f.Height = 4;
    f.Planes = {Plane(f, 1), Plane(f, 2), Plane(f, 3)};
    TPsd packed = f;
    packed.PackBits = true;
    const Bytes raw = f.Make(), packBits = packed.Make();
    // The compression word follows the header and the three sections.
    const size_t at = 26 + 4 + f.ModeData.size() + 4 + f.Resources.size() + 4 + f.Layers.size();
    ASSERT_EQ(LoadBE16(&packBits[at]), 1);
    for (const Bytes* data : {&packBits, &raw}) {
        for (uint16_t compression : {4, 5, 0x100, 0xFFFF}) {
            SCOPED_TRACE(testing::Message() << "compression " << compression << (data == &raw ? ", raw" : ", PackBits"));
            Bytes file = *data;
            StoreBE16(&file[at], compression);
            TPSDGraphic fresh;
            EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { test::LoadInto(fresh, file); }), kInvalid);
            EXPECT_TRUE(fresh.GetEmpty());

            TRecordingPSD g;
            test::LoadInto(g, raw);
            const TColorTableArray palette = g.Palette;
            Bytes before;
            for (int y = 0; y < g.GetHeight(); ++y) before.insert(before.end(), g.GetScanLine(y), g.GetScanLine(y) + 3 * g.GetWidth());
            g.Phases.clear();
            EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { test::LoadInto(g, file); }), kInvalid);
            EXPECT_EQ(g.Phases, std::vector<std::string>{"Preparing..."}) << "nothing is read";
            ASSERT_EQ(g.GetPixelFormat(), pf24bit);
            ASSERT_EQ(g.GetWidth(), 4);
            ASSERT_EQ(g.GetHeight(), 4);
            Bytes after;
            for (int y = 0; y < 4; ++y) after.insert(after.end(), g.GetScanLine(y), g.GetScanLine(y) + 12);
            EXPECT_EQ(after, before);
            EXPECT_EQ(g.Palette, palette);
        }
    }
}

// Files whose sizes or counts claim more than their bytes hold: the stream's read error,
// quickly and without taking the memory the claim would need.
TEST(PsdGraphic, ClaimsBeyondTheFileAreRefused) {
    TDecodeMemoryLimit limit(int64_t{64} << 20);
    TPsd f;
    f.Width = 30000;
    f.Height = 30000;
    f.Planes = {Bytes(300, 1), Bytes(300, 2), Bytes(300, 3)};
    const Bytes raw = f.Make();
    TPsd p = f;
    p.PackBits = true;
    p.Width = 3;
    p.Height = 2;
    p.Planes = {Plane(p, 1), Plane(p, 2), Plane(p, 3)};
    Bytes packed = p.Make();
    // Row counts of 65535 bytes each, far beyond the file.
    Bytes counts = packed;
    const size_t table = 26 + 4 + 4 + 6 + 4 + 4 + 2;
    for (size_t i = 0; i < 6; ++i) counts[table + 2 * i] = counts[table + 2 * i + 1] = 0xFF;
    // A huge image whose rows are counted in a table the file holds, each row a couple of bytes.
    TPsd wide = p;
    wide.Width = 1000000000;
    wide.Height = 1;
    wide.Planes.clear();
    wide.Channels = 3;
    Bytes wideFile = wide.Make();
    for (int c = 0; c < 3; ++c) PutBE16(wideFile, 2);
    for (int c = 0; c < 3; ++c) wideFile.insert(wideFile.end(), {0x81, 0x00});
    // A section whose length runs past the end.
    Bytes section = packed;
    section[26] = 0x7F;

    for (const Bytes* b : std::vector<const Bytes*>{&raw, &counts, &wideFile, &section}) {
        const auto start = std::chrono::steady_clock::now();
        try {
            test::LoadInto(*std::make_unique<TPSDGraphic>(), *b);
            ADD_FAILURE() << "loaded";
        } catch (const EReadError& e) {
            EXPECT_STREQ(e.what(), "Stream read error");
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

// The phases of a load: grey rows straight from the file, colour planes loaded first.
TEST(PsdGraphic, ProgressPhases) {
    TPsd f;
    f.Mode = 1;
    f.Planes = {Plane(f, 1)};
    TRecordingPSD grey;
    test::LoadInto(grey, f.Make());
    EXPECT_EQ(grey.Phases, (std::vector<std::string>{"Preparing...", "Transfering..."}));
    EXPECT_EQ(grey.Endings, 2);
    f.Mode = 3;
    f.Planes = {Plane(f, 1), Plane(f, 2), Plane(f, 3)};
    TRecordingPSD colour;
    test::LoadInto(colour, f.Make());
    EXPECT_EQ(colour.Phases, (std::vector<std::string>{"Preparing...", "Loading data...", "Transfering..."}));
    EXPECT_EQ(colour.Endings, 3);
}

// The hostile files made by tests/data/psd/hostile/make_hostile.py: each refused, in a
// second and with a small memory limit.
TEST(PsdGraphic, HostileFiles) { test::ExpectFilesRefused<TPSDGraphic>("psd/hostile", ".psd", 4); }

}  // namespace
}  // namespace lx
