// The TIFF reader: the header and its directory (tags, defaults, value lists in both byte
// orders), the signature test, the bitmap each layout gives, the refusals with their
// messages, and the faults the reader guards against (predictor on samples it does not fit,
// stale strip buffers, sizes the file cannot hold), each on a small file that shows it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/streams.h"
#include "core/imagegeometry.h"
#include "formats/graphiccompression.h"
#include "formats/graphicstrings.h"
#include "formats/tiffgraphic.h"
#include "tests/common/testutil.h"
#include "tests/tiff/tifftestutil.h"

using namespace lx;
using namespace lx::tifftest;
namespace gs = lx::graphicstrings;

namespace {

const std::string kInvalid = "Cannot load image. Invalid or unexpected TIF/TIFF image format.";
const std::string kReadError = "Stream read error in TIF/TIFF file.";
const std::string kCompression = "Cannot load image. The compression scheme is not supported for TIF/TIFF files.";

// The tag access of the reader, open to the tests.
class TOpenTIFF : public TTIFFGraphic {
public:
    using TTIFFGraphic::FindTag;
    using TTIFFGraphic::GetFloatValue;
    using TTIFFGraphic::GetValue;
    using TTIFFGraphic::GetValueList;
};

Bytes Data(const std::string& name) { return test::ReadBytes(test::DataPath("tiff/" + name)); }

// PackBits literal runs of the bytes.
Bytes PackBits(const Bytes& raw) {
    Bytes out;
    for (size_t i = 0; i < raw.size(); i += 128) {
        const size_t n = std::min<size_t>(128, raw.size() - i);
        out.push_back(static_cast<uint8_t>(n - 1));
        out.insert(out.end(), raw.begin() + static_cast<ptrdiff_t>(i), raw.begin() + static_cast<ptrdiff_t>(i + n));
    }
    return out;
}

std::string LoadError(const Bytes& bytes) { return LoadErrorOf<TTIFFGraphic>(bytes); }

Bytes Store(TLxBitmap& image) {
    const uint8_t* p = image.GetScanLine(0);
    return Bytes(p, p + image.GetImageSize());
}

bool Properties(TTIFFGraphic& image, const Bytes& bytes, uint32_t index = 0) {
    TMemoryStream stream(bytes.data(), bytes.size());
    return image.ReadImageProperties(stream, index);
}

// ---------------------------------------------------------------- header and directory

TEST(TiffHeader, SignatureOnStreamsNeverRaisesAndKeepsThePosition) {
    const Bytes good = Data("grey8.tif"), goodMM = Data("grey8_mm.tif");
    struct {
        Bytes bytes;
        bool expected;
    } rows[] = {
        {good, true},
        {goodMM, true},
        {Bytes(good.begin(), good.begin() + 8), false},  // no more than 8 bytes
        {Bytes{'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0}, false},  // BigTIFF
        {Bytes{'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0}, false},
        {Bytes{'I', 'I', 42, 0, 10, 0, 0, 0, 0, 0}, false},  // first directory past the end
        {Bytes{'M', 'M', 0, 42, 0, 0, 0, 9, 0, 0}, true},
        {Bytes{}, false},
    };
    for (const auto& row : rows) {
        Bytes framed(3, 'x');
        framed.insert(framed.end(), row.bytes.begin(), row.bytes.end());
        TMemoryStream stream(framed.data(), framed.size());
        stream.Seek(3, soFromBeginning);
        EXPECT_EQ(TTIFFGraphic::CanLoad(stream), row.expected);
        EXPECT_EQ(stream.Position(), 3);
    }
    EXPECT_TRUE(TTIFFGraphic::CanLoad(test::DataPath("tiff/rgb8.tif")));
    EXPECT_FALSE(TTIFFGraphic::CanLoad(test::DataPath("tiff/make_fixtures.sh")));
    EXPECT_FALSE(TTIFFGraphic::CanLoad(test::DataPath("tiff/no such file.tif")));
}

TEST(TiffHeader, TagsAndTheirDefaults) {
    // Only width and height: every other tag takes its default.
    TTiffBuilder b;
    b.Add(256, SHORT, {7}).Add(257, LONG, {5});
    TTIFFGraphic image;
    ASSERT_TRUE(Properties(image, b.Build()));
    const TImageProperties& ip = image.ImageProperties;
    EXPECT_EQ(ip.Version, 42u);
    EXPECT_EQ(ip.Width, 7u);
    EXPECT_EQ(ip.Height, 5u);
    EXPECT_EQ(ip.BitsPerSample, 1);
    EXPECT_EQ(ip.SamplesPerPixel, 1);
    EXPECT_EQ(ip.BitsPerPixel, 1);
    EXPECT_EQ(ip.Compression, ctUnknown);
    EXPECT_EQ(ip.ColorScheme, csG);
    EXPECT_TRUE(ip.Options.Contains(ioMinIsWhite));
    EXPECT_FALSE(ip.Options.Contains(ioBigEndian) || ip.Options.Contains(ioReversed) || ip.Options.Contains(ioTiled));
    EXPECT_EQ(ip.RowsPerStrip, vantix::TCardinalArray{5});  // a missing RowsPerStrip: one strip
    EXPECT_EQ(ip.XResolution, 0.0f);
    EXPECT_EQ(ip.PlanarConfig, 0u);
    EXPECT_EQ(ip.Predictor, 0);
    EXPECT_FALSE(ip.HasAlpha);
    EXPECT_EQ(ip.JPEGColorMode, 0u);
    EXPECT_EQ(ip.JPEGTablesMode, 3u);

    // The photometric interpretations and compressions.
    const struct {
        uint32_t photometric, samples;
        TColorScheme scheme;
    } schemes[] = {{1, 1, csG}, {2, 3, csRGB}, {2, 4, csRGBA}, {3, 1, csIndexed}, {4, 1, csUnknown},
                   {5, 4, csCMYK}, {6, 3, csYCbCr}, {7, 3, csUnknown}, {8, 3, csCIELab}, {9, 1, csUnknown}};
    for (const auto& s : schemes) {
        b.Add(262, SHORT, {s.photometric}).Add(277, SHORT, {s.samples});
        ASSERT_TRUE(Properties(image, b.Build()));
        EXPECT_EQ(image.ImageProperties.ColorScheme, s.scheme) << s.photometric;
        EXPECT_FALSE(image.ImageProperties.Options.Contains(ioMinIsWhite));
    }
    const struct {
        uint32_t value;
        TCompressionType type;
    } compressions[] = {{1, ctNone},           {2, ctFaxRLE},       {3, ctFax3},        {4, ctFax4},
                        {5, ctLZW},            {6, ctOJPEG},        {7, ctJPEG},        {8, ctLZ77},
                        {32946, ctLZ77},       {32766, ctNext},     {32771, ctFaxRLEW}, {32773, ctPackedBits},
                        {32809, ctThunderscan}, {32895, ctIT8CTPAD}, {32898, ctIT8BL},   {32909, ctPixarLog},
                        {32947, ctDCS},        {34661, ctJBIG},     {34676, ctUnknown}, {0, ctUnknown}};
    for (const auto& c : compressions) {
        b.Add(259, SHORT, {c.value});
        ASSERT_TRUE(Properties(image, b.Build()));
        EXPECT_EQ(image.ImageProperties.Compression, c.type) << c.value;
    }

    // Zero width or height: not an image.
    b.Add(257, SHORT, {0});
    EXPECT_FALSE(Properties(image, b.Build()));
}

TEST(TiffHeader, ResolutionsFillOrderTilesAndAlpha) {
    TTiffBuilder b(true);
    b.Image(4, 4, 8, 1)
        .Add(282, RATIONAL, {100, 1})
        .Add(283, RATIONAL, {300, 2})
        .Add(296, SHORT, {3})
        .Add(266, SHORT, {2})
        .Add(322, SHORT, {16})
        .Add(323, SHORT, {16})
        .Add(338, SHORT, {2});
    TTIFFGraphic image;
    ASSERT_TRUE(Properties(image, b.Build()));
    const TImageProperties& ip = image.ImageProperties;
    EXPECT_FLOAT_EQ(ip.XResolution, 254.0f);  // 100 per centimetre
    EXPECT_FLOAT_EQ(ip.YResolution, 381.0f);
    EXPECT_TRUE(ip.Options.Contains(ioBigEndian));
    EXPECT_TRUE(ip.Options.Contains(ioReversed));
    EXPECT_TRUE(ip.Options.Contains(ioTiled));
    EXPECT_EQ(ip.TileWidth, 16u);
    EXPECT_TRUE(ip.HasAlpha);
    // An extra sample above 2 is not alpha; a tile side of 0 is no tile.
    b.Add(338, SHORT, {0, 3}).Add(323, SHORT, {0});
    ASSERT_TRUE(Properties(image, b.Build()));
    EXPECT_FALSE(ip.HasAlpha);
    EXPECT_FALSE(ip.Options.Contains(ioTiled));
    // A FLOAT resolution in the entry, a RATIONAL of denominator 0 (the default, 0).
    b.Add(296, SHORT, {2}).Add(282, FLOAT, {0x42C80000}).Add(283, RATIONAL, {72, 0});
    ASSERT_TRUE(Properties(image, b.Build()));
    EXPECT_FLOAT_EQ(ip.XResolution, 100.0f);
    EXPECT_EQ(ip.YResolution, 0.0f);
}

TEST(TiffHeader, YCbCrFieldsInEitherByteOrder) {
    for (bool big : {false, true}) {
        TTiffBuilder b(big);
        b.Image(4, 2, 8, 6, 3).Add(530, SHORT, {2, 1}).Add(531, SHORT, {2});
        TTIFFGraphic image;
        ASSERT_TRUE(Properties(image, b.Build()));
        // Two SHORT values inside the entry, each swapped in place.
        EXPECT_EQ(image.ImageProperties.YCbCrSubSampling, (vantix::TByteArray{2, 1})) << big;
        EXPECT_EQ(image.YCbCrPositioning, 2u);
        EXPECT_EQ(image.YCbCrCoefficients, (vantix::TFloatArray{0.299f, 0.587f, 0.114f}));
        // Coefficients from the file; unusable ones (too few, a green weight of 0) give the defaults.
        b.Add(529, RATIONAL, {2126, 10000, 7152, 10000, 722, 10000}).Remove(530);
        ASSERT_TRUE(Properties(image, b.Build()));
        EXPECT_FLOAT_EQ(image.YCbCrCoefficients[1], 0.7152f);
        EXPECT_EQ(image.ImageProperties.YCbCrSubSampling, (vantix::TByteArray{2, 2}));
        for (const std::vector<uint32_t>& bad : {std::vector<uint32_t>{1, 2, 1, 2}, std::vector<uint32_t>{1, 2, 0, 1, 1, 2},
                                                 std::vector<uint32_t>{1, 2, 1, 0, 1, 2}}) {
            b.Add(529, RATIONAL, bad);
            ASSERT_TRUE(Properties(image, b.Build()));
            EXPECT_EQ(image.YCbCrCoefficients, (vantix::TFloatArray{0.299f, 0.587f, 0.114f}));
        }
        b.AddRaw(529, RATIONAL, 0, {});
        ASSERT_TRUE(Properties(image, b.Build()));
        EXPECT_EQ(image.YCbCrCoefficients.size(), 3u);
    }
}

TEST(TiffHeader, ValueAccessByTypeAndPlace) {
    for (bool big : {false, true}) {
        TTiffBuilder b(big);
        b.Add(256, LONG, {3})
            .Add(257, LONG, {3})
            .Add(300, BYTE, {1, 2, 3})            // in the entry
            .Add(301, SHORT, {0x1234, 0xABCD})    // in the entry
            .Add(302, SHORT, {1, 2, 3})           // stored elsewhere
            .Add(303, LONG, {70000, 5})           // stored elsewhere
            .Add(304, SSHORT, {0xFFFF})           // -1
            .Add(305, RATIONAL, {1, 4, 3, 4})
            .Add(306, DOUBLE, {0})                // a DOUBLE value: not a value GetValue gives
            .AddRaw(307, 13, 5, {})               // a type without a size
            .AddRaw(308, SHORT, 0, {})
            .Add(309, BYTE, {200});
        TOpenTIFF image;
        const Bytes bytes = b.Build();
        ASSERT_TRUE(Properties(image, bytes));
        TMemoryStream stream(bytes.data(), bytes.size());
        TBoundedReader reader(stream);
        reader.Order = big ? TByteOrder::BigEndian : TByteOrder::LittleEndian;

        uint32_t count;
        EXPECT_EQ(image.GetValue(309, 7, count), 200u);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(image.GetValue(304, 7), 0xFFFFu);
        EXPECT_EQ(image.GetValue(306, 7), 7u);
        EXPECT_EQ(image.GetValue(999, 7, count), 7u);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(image.GetValue(301, 7, count), 0xABCD1234u);  // the raw field when the count is not 1
        EXPECT_EQ(count, 2u);

        vantix::TCardinalArray c;
        ASSERT_TRUE(image.GetValueList(reader, 300, c));
        EXPECT_EQ(c, (vantix::TCardinalArray{1, 2, 3}));
        ASSERT_TRUE(image.GetValueList(reader, 301, c));
        EXPECT_EQ(c, (vantix::TCardinalArray{0x1234, 0xABCD}));
        ASSERT_TRUE(image.GetValueList(reader, 302, c));
        EXPECT_EQ(c, (vantix::TCardinalArray{1, 2, 3}));
        ASSERT_TRUE(image.GetValueList(reader, 303, c));
        EXPECT_EQ(c, (vantix::TCardinalArray{70000, 5}));
        ASSERT_TRUE(image.GetValueList(reader, 307, c));
        EXPECT_TRUE(c.empty());
        ASSERT_TRUE(image.GetValueList(reader, 308, c));
        EXPECT_TRUE(c.empty());
        vantix::TByteArray bytesList;
        ASSERT_TRUE(image.GetValueList(reader, 303, bytesList));
        EXPECT_EQ(bytesList, (vantix::TByteArray{255, 5}));
        vantix::TFloatArray f;
        ASSERT_TRUE(image.GetValueList(reader, 305, f));
        EXPECT_EQ(f, (vantix::TFloatArray{0.25f, 0.75f}));
        ASSERT_TRUE(image.GetValueList(reader, 304, f));
        EXPECT_EQ(f, (vantix::TFloatArray{-1.0f}));
        EXPECT_FLOAT_EQ(image.GetFloatValue(reader, 304, 9), -1.0f);
        EXPECT_FLOAT_EQ(image.GetFloatValue(reader, 305, 9), 9.0f);  // two values
    }
}

TEST(TiffHeader, ListsOutsideTheFileOrOfImpossibleSizeAreRefused) {
    // A count whose size wraps in 32 bits (0x40000001 LONGs "fit" in 4 bytes), a list past the
    // end of the file, an offset far beyond it: the header is refused without a long loop.
    const struct {
        uint16_t tag;
        uint32_t count, offset;
    } rows[] = {{258, 0x40000001, 8}, {278, 3, 0xFFFFFFF0}, {338, 0x7FFFFFFF, 8}, {258, 50, 8}};
    for (const auto& r : rows) {
        TTiffBuilder b;
        b.Image(4, 4, 8, 1).AddAt(r.tag, r.tag == 258 || r.tag == 338 ? SHORT : LONG, r.count, r.offset);
        if (r.tag == 258 && r.count == 0x40000001) b.AddAt(258, LONG, r.count, r.offset);
        TTIFFGraphic image;
        EXPECT_FALSE(Properties(image, b.Build())) << r.tag << " " << r.count;
        EXPECT_EQ(LoadError(b.Build()), kInvalid);
    }
    // Strip lists outside the file: refused when the load reads them.
    TTiffBuilder b;
    b.Image(4, 4, 8, 1).Add(259, SHORT, {1}).AddAt(273, LONG, 4, 0x10000).AddAt(279, LONG, 4, 8);
    b.StripTags = false;
    EXPECT_EQ(LoadError(b.Build()), kInvalid);
}

TEST(TiffHeader, LaterImagesAndDirectoryChains) {
    const Bytes two = test::ReadBytes(test::CorpusPath("tiff/libtiff-test/test_two_ifds.tif"));
    if (two.empty()) GTEST_SKIP() << "no corpus";
    TTIFFGraphic image;
    EXPECT_TRUE(Properties(image, two, 0));
    EXPECT_TRUE(Properties(image, two, 1));
    EXPECT_FALSE(Properties(image, two, 2));
    // A chain that comes back to itself ends the walk instead of looping.
    for (const char* name : {"test_ifd_loop_to_self.tif", "test_ifd_loop_to_first.tif"}) {
        const Bytes loop = test::ReadBytes(test::CorpusPath(std::string("tiff/libtiff-test/") + name));
        EXPECT_TRUE(Properties(image, loop, 0)) << name;
        EXPECT_FALSE(Properties(image, loop, 1000)) << name;
    }
}

// ---------------------------------------------------------------- layouts

TEST(TiffLoad, GreyImagesGetAGreyRampInvertedForMinIsWhite) {
    TTIFFGraphic le, be, white;
    LoadTiff(le, Data("grey8.tif"));
    LoadTiff(be, Data("grey8_mm.tif"));
    EXPECT_EQ(le.GetPixelFormat(), pf8bit);
    EXPECT_EQ(le.PaletteCount, 256);
    EXPECT_EQ(le.TLxBitmap::Palette[0], 0x000000u);
    EXPECT_EQ(le.TLxBitmap::Palette[255], 0xFFFFFFu);
    // "MM" gives the same bitmap.
    EXPECT_EQ(Store(le), Store(be));
    EXPECT_EQ(be.ImageProperties.Options.Contains(ioBigEndian), true);
    // Photometric 0: the same samples, the palette upside down.
    TTiffBuilder b;
    b.Image(2, 1, 8, 0).Strip({0, 255});
    LoadTiff(white, b.Build());
    EXPECT_EQ(white.TLxBitmap::Palette[0], 0xFFFFFFu);
    EXPECT_EQ(white.TLxBitmap::Palette[255], 0x000000u);
    EXPECT_EQ(Colours(white), (std::vector<uint32_t>{0xFFFFFF, 0x000000}));
}

TEST(TiffLoad, PixelFormatsOfTheLayouts) {
    const struct {
        const char* file;
        TPixelFormat format;
    } rows[] = {
        {"bw.tif", pf1bit},        {"grey2.tif", pf4bit},  // 2-bit samples in a 4-bit store
        {"grey4.tif", pf4bit},     {"grey8.tif", pf8bit},      {"grey16.tif", pf8bit},
        {"greya8.tif", pf8bit},    {"greya16_zip_pred_mm.tif", pf8bit},  // alpha dropped
        {"pal1.tif", pf1bit},      {"pal2.tif", pf4bit},       {"pal4.tif", pf4bit},
        {"pal8.tif", pf8bit},      {"rgb8.tif", pf24bit},      {"rgb16.tif", pf24bit},
        {"rgba8.tif", pf32bit},    {"cmyk8.tif", pf24bit},     {"lab8.tif", pf24bit},
        {"ycbcr22.tif", pf24bit},  {"rgb8_planar_lzw_pred.tif", pf24bit},
    };
    for (const auto& r : rows) {
        TTIFFGraphic image;
        LoadTiff(image, Data(r.file));
        EXPECT_EQ(image.GetPixelFormat(), r.format) << r.file;
        EXPECT_EQ(image.GetWidth(), static_cast<int>(image.ImageProperties.Width)) << r.file;
    }
}

TEST(TiffLoad, RgbComesInBlueGreenRedOrder) {
    TTiffBuilder b;
    b.Image(2, 1, 8, 2, 3).Add(259, SHORT, {32773}).Add(317, SHORT, {2}).Strip(PackBits({10, 20, 30, 5, 5, 5}));
    TTIFFGraphic image;
    LoadTiff(image, b.Build());
    ASSERT_EQ(image.GetPixelFormat(), pf24bit);
    EXPECT_EQ(Store(image), (Bytes{30, 20, 10, 35, 25, 15}));  // predicted: 10+5, 20+5, 30+5
}

TEST(TiffLoad, PaletteOfSixteenColours) {
    TTIFFGraphic image;
    const Bytes file = Data("pal4.tif");
    LoadTiff(image, file);
    ASSERT_EQ(image.GetPixelFormat(), pf4bit);
    ASSERT_EQ(image.PaletteCount, 16);
    ASSERT_EQ(image.Palette.size(), 48u);  // the colour map as read
    for (int i = 0; i < 16; ++i) {
        const uint32_t r = image.Palette[i] * 255u / 65535, g = image.Palette[16 + i] * 255u / 65535,
                       bl = image.Palette[32 + i] * 255u / 65535;
        EXPECT_EQ(image.TLxBitmap::Palette[i], bl << 16 | g << 8 | r) << i;  // a TColor, red lowest
    }
}

TEST(TiffLoad, ColourMapsOfAnyLengthStayInsideTheMap) {
    // An 8-bit image whose map holds 300 colours, and one whose map holds 4: the planes are
    // at N div 3 and 2N div 3, indices without a colour are black.
    for (uint32_t colours : {300u, 4u, 1u}) {
        std::vector<uint32_t> map;
        for (uint32_t plane = 0; plane < 3; ++plane)
            for (uint32_t i = 0; i < colours; ++i) map.push_back((plane * 100 + i) * 257 & 0xFFFF);
        TTiffBuilder b;
        b.Image(3, 1, 8, 3).Add(320, SHORT, map).Strip({0, 3, 200});
        TTIFFGraphic image;
        LoadTiff(image, b.Build());
        ASSERT_EQ(image.PaletteCount, 256) << colours;
        const std::vector<uint32_t> got = Colours(image);
        auto colour = [&](uint32_t i) -> uint32_t {
            if (i >= std::min(colours, 256u)) return 0;
            return ((i & 0xFF) << 16) | (((100 + i) & 0xFF) << 8) | ((200 + i) & 0xFF);
        };
        EXPECT_EQ(got, (std::vector<uint32_t>{colour(0), colour(3), colour(200)})) << colours;
    }
    // A map of one or two words holds no colour: no palette from it, no read past it.
    TTiffBuilder b;
    b.Image(1, 1, 8, 3).Add(320, SHORT, {1, 2}).Strip({0});
    EXPECT_EQ(LoadError(b.Build()), "");
}

TEST(TiffLoad, SixteenBitIndicesReadTheirColoursFromTheMap) {
    // 16-bit indices into 8-bit ones: index i shows raw colour 257 i, taken from the whole map.
    std::vector<uint32_t> map(3 * 65536);
    for (uint32_t i = 0; i < 65536; ++i) map[i] = map[65536 + i] = map[131072 + i] = i;
    TTiffBuilder b;
    b.Image(2, 1, 16, 3).Add(320, SHORT, map).Strip({0, 0, 0xFF, 0xFF});
    TTIFFGraphic image;
    LoadTiff(image, b.Build());
    EXPECT_EQ(image.GetPixelFormat(), pf8bit);
    EXPECT_EQ(Colours(image), (std::vector<uint32_t>{0x000000, 0xFFFFFF}));
}

// A tiled image loads no pixels and raises nothing; an object that held a picture ends as a
// new one does (no pixels, no palette), not with the picture before.
TEST(TiffLoad, TiledImagesLoadNoPixelsAndRaiseNothing) {
    TTIFFGraphic fresh;
    LoadTiff(fresh, Data("rgb8_tiled.tif"));
    EXPECT_TRUE(fresh.GetEmpty());
    EXPECT_TRUE(fresh.ImageProperties.Options.Contains(ioTiled));
    TTIFFGraphic image;
    LoadTiff(image, Data("grey8.tif"));
    ASSERT_FALSE(image.GetEmpty());
    ASSERT_GT(image.PaletteCount, 0);
    LoadTiff(image, Data("rgb8_tiled.tif"));
    EXPECT_TRUE(image.GetEmpty());
    EXPECT_EQ(image.GetPixelFormat(), fresh.GetPixelFormat());
    EXPECT_EQ(image.PaletteCount, 0);
    EXPECT_EQ(image.Palette, fresh.Palette);
    EXPECT_TRUE(image.ImageProperties.Options.Contains(ioTiled));
}

TEST(TiffLoad, StripsOfTheRowsPerStripList) {
    // No RowsPerStrip: one strip of all rows; a value of 0 or $FFFFFFFF: the same.
    for (int variant = 0; variant < 3; ++variant) {
        TTiffBuilder b;
        b.Image(2, 3, 8, 1).Strip({1, 2, 3, 4, 5, 6});
        if (variant == 0) b.Remove(278);
        if (variant == 1) b.Add(278, LONG, {0});
        if (variant == 2) b.Add(278, LONG, {0xFFFFFFFF});
        TTIFFGraphic image;
        LoadTiff(image, b.Build());
        EXPECT_EQ(Store(image), (Bytes{1, 2, 3, 4, 5, 6})) << variant;
        EXPECT_EQ(image.ImageProperties.StripCount, 1);
        EXPECT_EQ(image.ImageProperties.CurrentRow, 3u);
    }
    // Fewer strips than rows: the rows without data stay 0.
    TTiffBuilder b;
    b.Image(2, 3, 8, 1).Add(278, SHORT, {1}).Strip({1, 2}).Strip({3, 4});
    TTIFFGraphic image;
    LoadTiff(image, b.Build());
    EXPECT_EQ(Store(image), (Bytes{1, 2, 3, 4, 0, 0}));
}

TEST(TiffLoad, ReadsThroughTheBitmapsFileOperationsAtAnyStreamPosition) {
    std::unique_ptr<TLxBitmap> bitmap = std::make_unique<TTIFFGraphic>();
    bitmap->LoadFromFile(test::DataPath("tiff/rgb8_lzw_pred.tif"));
    TTIFFGraphic direct;
    LoadTiff(direct, Data("rgb8_lzw_pred.tif"));
    EXPECT_EQ(Store(*bitmap), Store(direct));
    // Offsets count from where the load begins.
    Bytes framed(100, 0xAA);
    const Bytes file = Data("rgb8_lzw_pred.tif");
    framed.insert(framed.end(), file.begin(), file.end());
    TMemoryStream stream(framed.data(), framed.size());
    stream.Seek(100, soFromBeginning);
    TTIFFGraphic moved;
    moved.LoadFromStream(stream);
    EXPECT_EQ(moved.BasePosition, 100);
    EXPECT_EQ(Store(moved), Store(direct));
    // Saving writes nothing.
    TMemoryStream out;
    moved.SaveToStream(out);
    EXPECT_EQ(out.Size(), 0);
}

TEST(TiffLoad, FaxAndThunderScanRows) {
    // Word-aligned modified Huffman: rows 03 81 03 (1 = black) from EC 00 | 35 5C 80 00 | EC 00.
    TTIFFGraphic mhw;
    LoadTiff(mhw, Data("unit/mhw.tif"));
    ASSERT_EQ(mhw.GetPixelFormat(), pf1bit);
    std::vector<uint32_t> rows;
    for (uint8_t row : {0x03, 0x81, 0x03})
        for (int x = 0; x < 8; ++x) rows.push_back(row & (0x80 >> x) ? 0x000000 : 0xFFFFFF);
    EXPECT_EQ(Colours(mhw), rows);
    // ThunderScan, rows of 5 pixels of 4 bits, each row from a byte of its own: 57 77 1 /
    // 11 4F F / AA AA A.
    TTIFFGraphic thunder;
    LoadTiff(thunder, Data("unit/thunder.tif"));
    ASSERT_EQ(thunder.GetPixelFormat(), pf4bit);
    std::vector<uint32_t> levels;
    for (uint32_t v : {5, 7, 7, 7, 1, 1, 1, 4, 15, 15, 10, 10, 10, 10, 10}) levels.push_back(v * 17 * 0x010101);
    EXPECT_EQ(Colours(thunder), levels);
}

// ---------------------------------------------------------------- refusals

TEST(TiffRefusals, MessagesOfTheReader) {
    auto image = [](uint16_t photometric, uint16_t samples, uint16_t bits = 8) {
        TTiffBuilder b;
        b.Image(2, 2, bits, photometric, samples).Strip(Bytes(size_t{4} * samples * bits / 8 + 4, 0));
        return b;
    };
    const std::string samples = gs::vxsinvalidpixeldepth, depth = gs::vxsinvalidsampledepth,
                      conversion = gs::vxsconversionunsupported;
    const struct {
        const char* what;
        TTiffBuilder file;
        std::string message;
    } rows[] = {
        {"JPEG", image(2, 3).Add(259, SHORT, {7}), kCompression},
        {"old JPEG", image(6, 3).Add(259, SHORT, {6}), kCompression},
        {"Group 4", image(0, 1, 1).Add(259, SHORT, {4}), kCompression},
        {"no compression tag", image(1, 1).Remove(259), kCompression},
        {"LZMA", image(1, 1).Add(259, SHORT, {34925}), kCompression},
        {"RGB of one sample", image(2, 1), samples},
        {"RGB of two samples", image(2, 2), samples},
        {"CMYK of three samples", image(5, 3), samples},
        {"L*a*b* with alpha", image(8, 4), samples},
        {"YCbCr of one sample", image(6, 1), samples},
        {"grey of three samples", image(1, 3), samples},
        {"palette of three samples", image(3, 3), samples},
        {"five samples", image(5, 5), samples},
        {"32-bit samples", image(1, 1, 32), depth},
        {"no bits", image(1, 1).Add(258, SHORT, {0}), depth},
        {"12-bit grey", image(1, 1, 12), conversion},
        {"4-bit RGB", image(2, 3, 4), conversion},
        {"4-bit grey with alpha", image(1, 2, 4), conversion},
        {"photometric 4", image(4, 1), conversion},
        {"LogLuv", image(32845, 3), conversion},
        {"fax of 8-bit samples", image(0, 1).Add(259, SHORT, {3}), kInvalid},
        {"ThunderScan of 8-bit samples", image(0, 1).Add(259, SHORT, {32809}), kInvalid},
        {"zero width", image(1, 1).Add(256, SHORT, {0}), kInvalid},
        {"not a TIFF", TTiffBuilder(), kInvalid},
    };
    for (const auto& r : rows) {
        Bytes bytes = r.file.Build();
        if (std::string(r.what) == "not a TIFF") bytes = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(LoadError(bytes), r.message) << r.what;
    }
    // The version must be 42 (BigTIFF is 43).
    Bytes big = image(1, 1).Build();
    big[2] = 43;
    EXPECT_EQ(LoadError(big), kInvalid);
}

TEST(TiffRefusals, YCbCrSubsamplingHandledOrRefused) {
    auto file = [](std::vector<uint32_t> sub, uint16_t planar) {
        TTiffBuilder b;
        b.Image(4, 4, 8, 6, 3).Add(530, SHORT, sub).Add(284, SHORT, {planar}).Strip(Bytes(64, 128));
        return b.Build();
    };
    EXPECT_EQ(LoadError(file({2, 2}, 1)), "");
    EXPECT_EQ(LoadError(file({4, 1}, 1)), "");
    EXPECT_EQ(LoadError(file({1, 2}, 1)), gs::vxsverticalsubsamplingerror);
    EXPECT_EQ(LoadError(file({3, 3}, 1)), gs::vxsinvalidsubsampling);
    EXPECT_EQ(LoadError(file({1, 1}, 2)), "");
    EXPECT_EQ(LoadError(file({2, 2}, 2)),
              "Cannot load image. Subsampled YCbCr in separate planes is not supported for TIF/TIFF files.");
}

TEST(TiffRefusals, StripsBeyondTheEndOfTheFile) {
    // A strip that begins or ends past the end (a cut file) is a read error, never a short
    // strip of stale bytes; compressed and uncompressed alike.
    const Bytes whole = Data("rgb8_lzw_pred.tif");
    for (uint16_t compression : {1, 5}) {
        TTiffBuilder b;
        b.Image(40, 20, 8, 1).Add(259, SHORT, {compression}).AddAt(273, LONG, 1, 8).AddAt(279, LONG, 1, 1000);
        b.StripTags = false;
        Bytes bytes = b.Build();
        EXPECT_EQ(LoadError(bytes), kReadError) << compression;
        b.AddAt(273, LONG, 1, 0x7FFFFFF0).AddAt(279, LONG, 1, 4);
        EXPECT_EQ(LoadError(b.Build()), kReadError) << compression;
    }
    // A missing byte count reaches to the next strip or to the end of the file.
    TTiffBuilder b;
    b.Image(2, 2, 8, 1).Add(259, SHORT, {32773}).Add(278, SHORT, {1}).Strip(PackBits({1, 2})).Strip(PackBits({3, 4}));
    b.StripTags = true;
    Bytes bytes = b.Build();
    TTIFFGraphic image;
    LoadTiff(image, bytes);
    const Bytes expected = Store(image);
    TTiffBuilder noCounts = b;
    noCounts.StripTags = false;
    noCounts.Add(273, LONG, {8, 12});
    TTIFFGraphic estimated;
    LoadTiff(estimated, noCounts.Build());
    EXPECT_EQ(Store(estimated), expected);
}

// ---------------------------------------------------------------- faults guarded against

TEST(TiffFaults, PredictorOnlyOnWholeSamplesOfEightAndSixteenBits) {
    // Predictor 2 on a 1-bit LZW image (as ImageMagick writes it): the rows are left as they
    // are, not run over with a byte-wise sum past the strip.
    TTiffBuilder b;
    b.Image(8, 2, 1, 1).Add(259, SHORT, {32773}).Add(317, SHORT, {2}).Strip(PackBits({0x0F, 0xF0}));
    TTIFFGraphic bits;
    LoadTiff(bits, b.Build());
    std::vector<uint32_t> expected;
    for (uint8_t row : {0x0F, 0xF0})
        for (int x = 0; x < 8; ++x) expected.push_back(row & (0x80 >> x) ? 0xFFFFFF : 0);
    EXPECT_EQ(Colours(bits), expected);
    TTIFFGraphic nibbles;
    TTiffBuilder n;
    n.Image(4, 1, 4, 1).Add(259, SHORT, {32773}).Add(317, SHORT, {2}).Strip(PackBits({0x12, 0x34}));
    LoadTiff(nibbles, n.Build());
    EXPECT_EQ(Colours(nibbles), (std::vector<uint32_t>{0x111111, 0x222222, 0x333333, 0x444444}));
    // 16-bit samples add as words (with the carry), in the file's byte order, and two samples
    // per pixel add sample to sample.
    for (bool big : {false, true}) {
        TTiffBuilder w(big);
        auto word = [&](uint16_t v) { return big ? Bytes{uint8_t(v >> 8), uint8_t(v)} : Bytes{uint8_t(v), uint8_t(v >> 8)}; };
        Bytes raw;
        for (uint16_t v : {0x00FF, 0x0001, 0x7F00, 0x0100}) {
            const Bytes p = word(v);
            raw.insert(raw.end(), p.begin(), p.end());
        }
        w.Image(4, 1, 16, 1).Add(259, SHORT, {32773}).Add(317, SHORT, {2}).Strip(PackBits(raw));
        TTIFFGraphic grey;
        LoadTiff(grey, w.Build());
        // 0x00FF, 0x0100, 0x8000, 0x8100 scaled to 8 bits by w * 255 / 65535.
        EXPECT_EQ(Store(grey), (Bytes{0, 0, 127, 128})) << big;
    }
    TTiffBuilder ga;
    ga.Image(3, 1, 8, 1, 2).Add(259, SHORT, {32773}).Add(317, SHORT, {2}).Strip(PackBits({10, 200, 5, 1, 5, 1}));
    TTIFFGraphic greyAlpha;
    LoadTiff(greyAlpha, ga.Build());
    EXPECT_EQ(Store(greyAlpha), (Bytes{10, 15, 20}));
}

TEST(TiffLoad, PredictorOverRowsOfAnyLength) {
    // Random differences over rows of every length around the pieces the sums are worked in,
    // for one to four samples per pixel: each sample is the sum of the differences of its kind
    // from the row's start, each row on its own.
    std::mt19937 rng(11);
    for (uint16_t spp : {1, 2, 3, 4}) {
        for (uint32_t width : {1u, 2u, 5u, 6u, 7u, 11u, 16u, 17u, 21u, 31u, 33u, 64u, 101u}) {
            const uint32_t height = 2;
            Bytes raw(size_t{width} * spp * height);
            for (uint8_t& b : raw) b = static_cast<uint8_t>(rng());
            TTiffBuilder b;
            b.Image(width, height, 8, spp >= 3 ? 2 : 1, spp).Add(259, SHORT, {32773}).Add(317, SHORT, {2});
            b.Strip(PackBits(raw));
            TTIFFGraphic image;
            LoadTiff(image, b.Build());
            // Where each sample lands in a pixel of the bitmap (alpha of grey is dropped).
            const std::vector<int> place = spp == 1 ? std::vector<int>{0}
                                           : spp == 2 ? std::vector<int>{0, -1}
                                           : spp == 3 ? std::vector<int>{2, 1, 0}
                                                      : std::vector<int>{2, 1, 0, 3};
            const size_t pixelBytes = spp >= 3 ? spp : 1;
            for (uint32_t y = 0; y < height; ++y) {
                Bytes expected(size_t{width} * pixelBytes);
                std::vector<uint8_t> sum(spp, 0);
                for (uint32_t x = 0; x < width; ++x)
                    for (uint16_t c = 0; c < spp; ++c) {
                        sum[c] = static_cast<uint8_t>(sum[c] + raw[(size_t{y} * width + x) * spp + c]);
                        if (place[c] >= 0) expected[x * pixelBytes + static_cast<size_t>(place[c])] = sum[c];
                    }
                const uint8_t* row = image.GetScanLine(static_cast<int32_t>(y));
                EXPECT_EQ(Bytes(row, row + expected.size()), expected) << spp << " samples, width " << width << ", row " << y;
            }
        }
    }
}

TEST(TiffFaults, StripBuffersAreZeroFilled) {
    // A PackBits strip that ends early: the rest of the strip is 0 in every load, whatever the
    // buffers held before.
    TTiffBuilder b;
    b.Image(4, 2, 8, 1).Add(259, SHORT, {32773}).Add(278, SHORT, {1}).Strip(PackBits({9, 9, 9, 9})).Strip(PackBits({7}));
    TTIFFGraphic image;
    for (int i = 0; i < 2; ++i) {
        LoadTiff(image, b.Build());
        EXPECT_EQ(Store(image), (Bytes{9, 9, 9, 9, 7, 0, 0, 0}));
    }
}

TEST(TiffFaults, ClaimsTheFileCannotHoldAllocateNothing) {
    // Tiny files claiming huge images or strips are refused before anything is sized for
    // them, also under a low decode limit.
    TDecodeMemoryLimit limit(16 << 20);
    const struct {
        const char* what;
        uint32_t width, height;
        uint16_t compression;
        std::string message;
    } rows[] = {
        {"uncompressed 40000 x 40000", 40000, 40000, 1, kReadError},
        {"LZW 40000 x 40000", 40000, 40000, 5, kReadError},
        {"deflate 40000 x 40000", 40000, 40000, 8, kReadError},
        {"PackBits 40000 x 40000", 40000, 40000, 32773, kReadError},
        {"modified Huffman 4000000 x 40", 4000000, 40, 2, kReadError},
        {"4G x 4G", 0xFFFFFFFF, 0xFFFFFFFF, 1, kReadError},
        {"LZW 5000 x 5000 (possible, above the limit)", 5000, 5000, 5, kInvalid},
    };
    for (const auto& r : rows) {
        TTiffBuilder b;
        b.Image(r.width, r.height, r.compression == 2 ? 1 : 8, 1).Add(259, SHORT, {r.compression});
        b.Add(278, LONG, {r.height}).Strip(Bytes(r.compression == 5 && r.width == 5000 ? 10000 : 64, 0));
        EXPECT_EQ(LoadError(b.Build()), r.message) << r.what;
    }
    // A strip whose byte count runs past the end of the file.
    TTiffBuilder b;
    b.Image(64, 64, 8, 1).Add(259, SHORT, {8}).Strip(Bytes(32, 0)).StripTags = false;
    b.Add(273, LONG, {8}).Add(279, LONG, {0x7FFFFFFF});
    EXPECT_EQ(LoadError(b.Build()), kReadError);
}

// What inotify reports on a file or folder while f runs (opened, written, created in it...);
// 0 where there is no inotify.
uint32_t EventsDuring(const std::string& path, const std::function<void()>& f) {
#ifdef __linux__
    const int fd = inotify_init1(IN_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_GE(inotify_add_watch(fd, path.c_str(), IN_ALL_EVENTS), 0) << path;
    f();
    uint32_t events = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
            events |= reinterpret_cast<inotify_event*>(p)->mask;
    close(fd);
    return events;
#else
    f();
    return 0;
#endif
}

// Neither reader writes its format: SaveToFile raises the general exception naming the file
// before anything is created or opened, so a new name stays free and an existing file, under
// each of its names, keeps its bytes; SaveToStream writes nothing.
TEST(TiffSave, RefusedWithoutTouchingTheFile) {
    TTIFFGraphic loaded;
    LoadTiff(loaded, Data("rgb8.tif"));
    struct Reader {
        const char* label;
        std::function<std::unique_ptr<TLxBitmap>()> make;
    };
    const Reader readers[] = {
        {"TIF/TIFF", [] { return std::make_unique<TTIFFGraphic>(); }},
        {"EPS", [] { return std::make_unique<TEPSGraphic>(); }},
    };
    Bytes old(3000);
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 7 + 1);
    const std::string dir = test::TempPath("tiffsave");
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.label);
        std::unique_ptr<TLxBitmap> image = r.make();
        image->Assign(&loaded);
        ASSERT_FALSE(image->GetEmpty());
        TMemoryStream stream;
        image->SaveToStream(stream);
        EXPECT_EQ(stream.Size(), 0);

        for (const char* kind : {"new file", "existing file", "hard link"}) {
            SCOPED_TRACE(kind);
            test::FreshDir(dir);
            const std::string file = dir + "/picture.tif", other = dir + "/other.tif";
            const bool exists = std::string(kind) != "new file";
            if (exists) test::WriteBytes(file, old);
            if (std::string(kind) == "hard link") ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
            std::string message;
            const uint32_t events = EventsDuring(exists ? file : dir, [&] {
                message = test::MessageOf<Exception>([&] { image->SaveToFile(file); });
            });
            EXPECT_EQ(message, "Cannot save \"" + file + "\": writing " + r.label + " files is not supported.");
            EXPECT_EQ(events, 0u) << "the file or its folder was touched";
            struct stat st {};
            if (!exists) {
                EXPECT_NE(stat(file.c_str(), &st), 0);
                continue;
            }
            EXPECT_EQ(test::ReadBytes(file), old);
            ASSERT_EQ(stat(file.c_str(), &st), 0);
            if (std::string(kind) == "hard link") {
                EXPECT_EQ(st.st_nlink, 2u);
                EXPECT_EQ(test::ReadBytes(other), old);
            }
        }
    }
}

}  // namespace
