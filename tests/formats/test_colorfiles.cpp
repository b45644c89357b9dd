// Colour polarity and palette order through the colour manager, on files made by netpbm,
// libtiff's tools and Pillow: the rows and colour maps are taken from the files as a reader
// takes them, converted into a bitmap the way the readers configure the manager, and every
// pixel is compared with Pillow's decode of the same file (tests/data/formats).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/lxbitmap.h"
#include "formats/graphiccolor.h"
#include "tests/common/testutil.h"

using namespace lx;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Data(const std::string& name) { return test::ReadBytes(test::DataPath("formats/" + name)); }

// Every pixel of the bitmap against the reference decode (3 bytes per pixel, top-down).
void ExpectPixels(const TLxBitmap& b, const Bytes& reference, int tolerance = 0) {
    ASSERT_EQ(reference.size(), static_cast<size_t>(b.GetWidth()) * b.GetHeight() * 3);
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) {
            const uint8_t* want = &reference[(static_cast<size_t>(y) * b.GetWidth() + x) * 3];
            const TColor c = b.GetPixel(x, y);
            const int diff = std::max({std::abs(GetRValue(c) - want[0]), std::abs(GetGValue(c) - want[1]),
                                       std::abs(GetBValue(c) - want[2])});
            ASSERT_LE(diff, tolerance) << "pixel " << x << "," << y << ": got " << std::hex << c << " want "
                                       << int(want[0]) << " " << int(want[1]) << " " << int(want[2]);
        }
}

// The facts of an uncompressed single-strip TIFF that a reader uses here.
struct TTiff {
    uint32_t Width = 0, Height = 0, Bits = 1, Photometric = 0;
    const uint8_t* Strip = nullptr;
    const uint8_t* ColorMap = nullptr;  // 3 N words in the file's byte order
    uint32_t ColorMapWords = 0;
    bool BigEndian = false;
};

TTiff ParseTiff(const Bytes& f) {
    TTiff t;
    t.BigEndian = f[0] == 'M';
    const TByteOrder order = t.BigEndian ? TByteOrder::BigEndian : TByteOrder::LittleEndian;
    const uint8_t* ifd = f.data() + Load32(f.data() + 4, order);
    const uint16_t entries = Load16(ifd, order);
    for (uint16_t i = 0; i < entries; ++i) {
        const uint8_t* e = ifd + 2 + 12 * i;
        const uint16_t tag = Load16(e, order), type = Load16(e + 2, order);
        const uint32_t count = Load32(e + 4, order);
        const uint32_t value = type == 3 ? Load16(e + 8, order) : Load32(e + 8, order);
        switch (tag) {
            case 256: t.Width = value; break;
            case 257: t.Height = value; break;
            case 258: t.Bits = value; break;
            case 262: t.Photometric = value; break;
            case 273: t.Strip = f.data() + value; break;
            case 320:
                t.ColorMap = f.data() + Load32(e + 8, order);
                t.ColorMapWords = count;
                break;
            default: break;
        }
    }
    return t;
}

// Converts the strip of a TIFF into a bitmap as the TIFF reader configures the manager.
void ConvertTiffRows(const TTiff& t, TColorManager& m, TLxBitmap& b) {
    const size_t rowBytes = (static_cast<size_t>(t.Width) * t.Bits + 7) / 8;
    for (uint32_t y = 0; y < t.Height; ++y)
        m.ConvertRow({t.Strip + y * rowBytes}, b.GetScanLine(static_cast<int32_t>(y)), t.Width, 0xFF);
}

}  // namespace

// 1-bit files keep their black and white: netpbm's 1 is black; a min-is-white TIFF's 0 is
// white; a min-is-black TIFF's 0 is black. Into the 1-bit store and into an 8-bit one.
TEST(ColorFiles, OneBitPolarity) {
    const Bytes pbm = Data("bw.pbm");
    // "P4\n13 5\n"
    const size_t header = 8;
    ASSERT_EQ(std::string(pbm.begin(), pbm.begin() + header), "P4\n13 5\n");
    ASSERT_EQ(ParseTiff(Data("bw_mw.tif")).Photometric, 0u);
    ASSERT_EQ(ParseTiff(Data("bw_mb.tif")).Photometric, 1u);

    struct Case {
        const char* name;
        TColorScheme scheme;
        bool minimumIsWhite;
    };
    const Case cases[] = {{"bw.pbm", csIndexed, true}, {"bw_mw.tif", csG, true}, {"bw_mb.tif", csG, false}};
    for (const Case& c : cases)
        for (uint8_t targetBits : {1, 8}) {
            SCOPED_TRACE(testing::Message() << c.name << " to " << int(targetBits) << " bits");
            const Bytes file = Data(c.name);
            const bool isTiff = std::string(c.name).find(".tif") != std::string::npos;
            const TTiff tiff = isTiff ? ParseTiff(file) : TTiff{};
            const uint8_t* rows = tiff.Strip ? tiff.Strip : file.data() + header;

            TColorManager m;
            m.SetSourceColorScheme(c.scheme);
            m.SetTargetColorScheme(c.scheme);
            m.SetSourceBitsPerSample(1);
            m.SetTargetBitsPerSample(targetBits);
            m.SetSourceSamplesPerPixel(1);
            m.SetTargetSamplesPerPixel(1);
            TLxBitmap b;
            b.BeginImage(m.GetPixelFormat(1), 13, 5);
            const TMaxLogPalette palette = m.CreateGrayscalePalette(c.minimumIsWhite);
            b.SetLogPalette(&palette);
            for (int y = 0; y < 5; ++y) m.ConvertRow({rows + 2 * y}, b.GetScanLine(y), 13, 0xFF);
            ExpectPixels(b, Data(std::string(c.name) + ".rgb"));
        }
}

// Palette TIFF: 2-, 4- and 8-bit indices with 16-bit colour maps (planes red, green, blue),
// little- and big-endian; 2-bit indices go to a 4-bit store with the palette respread.
TEST(ColorFiles, TiffColourMaps) {
    struct Case {
        const char* name;
        uint8_t targetBits;
        int tolerance;
    };
    // Pillow writes its colour map as v * 256, which the word-to-byte scaling (w * 255 / 65535)
    // takes one level lower than Pillow's own reading (w / 256).
    const Case cases[] = {{"pal2.tif", 4, 0}, {"pal4.tif", 4, 0}, {"pal8.tif", 8, 0}, {"pal8_be.tif", 8, 0},
                          {"pal8_pil.tif", 8, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = Data(c.name);
        const TTiff t = ParseTiff(file);
        ASSERT_EQ(t.Photometric, 3u);
        TColorManager m;
        m.SetSourceColorScheme(csIndexed);
        m.SetTargetColorScheme(csIndexed);
        m.SetSourceSamplesPerPixel(1);
        m.SetTargetSamplesPerPixel(1);
        m.SetSourceBitsPerSample(static_cast<uint8_t>(t.Bits));
        m.SetTargetBitsPerSample(c.targetBits);
        if (t.BigEndian) m.SourceOptions = {coNeedByteSwap};
        const uint32_t n = t.ColorMapWords / 3;
        const TMaxLogPalette palette = m.CreateColorPalette(
            {t.ColorMap, t.ColorMap + 2 * n, t.ColorMap + 4 * n}, pfPlane16Triple, n, false);
        TLxBitmap b;
        b.BeginImage(m.GetPixelFormat(1), static_cast<int32_t>(t.Width), static_cast<int32_t>(t.Height));
        b.SetLogPalette(&palette);
        ConvertTiffRows(t, m, b);
        ExpectPixels(b, Data(std::string(c.name) + ".rgb"), c.tolerance);
    }
}

// Palettes stored blue, green, red (Targa, with the RGB-order flag set) and red, green, blue
// (PNG's PLTE, PCX's end palette, without it), all applied to the indices of the Targa file.
TEST(ColorFiles, EightBitPalettesInBothOrders) {
    const Bytes tga = Data("pal8.tga");
    const uint8_t idLength = tga[0];
    ASSERT_EQ(tga[1], 1);  // colour map present
    ASSERT_EQ(tga[2], 1);  // uncompressed, colour-mapped
    const uint16_t mapLength = LoadLE16(&tga[5]);
    ASSERT_EQ(tga[7], 24);
    const uint16_t width = LoadLE16(&tga[12]), height = LoadLE16(&tga[14]);
    const bool topDown = tga[17] & 0x20;
    const uint8_t* map = tga.data() + 18 + idLength;
    const uint8_t* pixels = map + 3 * mapLength;

    TColorManager m;
    m.SetSourceColorScheme(csIndexed);
    m.SetTargetColorScheme(csIndexed);
    m.SetSourceSamplesPerPixel(1);
    m.SetTargetSamplesPerPixel(1);
    ASSERT_EQ(m.GetPixelFormat(1), pf8bit);
    {
        const TMaxLogPalette palette = m.CreateColorPalette({map}, pfInterlaced8Triple, mapLength, true);
        TLxBitmap b;
        b.BeginImage(pf8bit, width, height);
        b.SetLogPalette(&palette);
        for (int i = 0; i < height; ++i)
            m.ConvertRow({pixels + static_cast<size_t>(i) * width}, b.GetScanLine(topDown ? i : height - 1 - i), width, 0xFF);
        SCOPED_TRACE("pal8.tga");
        ExpectPixels(b, Data("pal8.tga.rgb"));
    }

    const Bytes png = Data("pal8.png");
    const uint8_t* plte = nullptr;
    uint32_t plteLength = 0;
    for (size_t pos = 8; pos + 8 <= png.size();) {
        const uint32_t length = LoadBE32(&png[pos]);
        if (std::memcmp(&png[pos + 4], "PLTE", 4) == 0) {
            plte = &png[pos + 8];
            plteLength = length;
            break;
        }
        pos += 12 + length;
    }
    ASSERT_NE(plte, nullptr);
    const Bytes pcx = Data("pal8.pcx");
    ASSERT_EQ(pcx[pcx.size() - 769], 12);

    struct Palette {
        const char* name;
        const uint8_t* data;
        uint32_t count;
    };
    for (const Palette& p : {Palette{"pal8.png", plte, plteLength / 3}, Palette{"pal8.pcx", &pcx[pcx.size() - 768], 256}}) {
        SCOPED_TRACE(p.name);
        const TMaxLogPalette palette = m.CreateColorPalette({p.data}, pfInterlaced8Triple, p.count, false);
        TLxBitmap b;
        b.BeginImage(pf8bit, width, height);
        b.SetLogPalette(&palette);
        for (int i = 0; i < height; ++i)
            m.ConvertRow({pixels + static_cast<size_t>(i) * width}, b.GetScanLine(topDown ? i : height - 1 - i), width, 0xFF);
        ExpectPixels(b, Data(std::string(p.name) + ".rgb"));
    }
}
