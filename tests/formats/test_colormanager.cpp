// The colour manager: settings and their checks, lazy preparation, gamma, pixel formats,
// palettes, and every row converter with the mask contract, against worked examples and
// against Pillow's decodes of files made by other tools (tests/data/formats).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "tests/common/testutil.h"
#include "core/lxbitmap.h"
#include "formats/graphiccolor.h"
#include "formats/graphicstrings.h"

using namespace lx;
namespace gs = lx::graphicstrings;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads a fixture of tests/data/formats whole; the ".rgb" files hold the expected 8-bit RGB, three
// bytes per pixel, top-down.
std::vector<uint8_t> Data(const std::string& name) { return test::ReadBytes(test::DataPath("formats/" + name)); }

// A manager for one conversion.
TColorManager Manager(TColorScheme source, TColorScheme target, uint8_t sourceBits, uint8_t targetBits,
                      TConvertOptions sourceOptions = {}, TConvertOptions targetOptions = {}) {
    // Samples per pixel keep their defaults; RowByteCounts shows that the schemes decide how many
    // samples a row holds (csGA at 16 bits takes 4 bytes per pixel).
    TColorManager m;
    m.SetSourceColorScheme(source);
    m.SetTargetColorScheme(target);
    m.SetSourceBitsPerSample(sourceBits);
    m.SetTargetBitsPerSample(targetBits);
    // The options are assigned as given; AlphaOptionFollowsTheSchemes shows that preparation moves
    // the alpha flag to the side whose scheme has alpha.
    m.SourceOptions = sourceOptions;
    m.TargetOptions = targetOptions;
    return m;
}

template <class F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const EColorConversionError& e) {
        return e.what();
    }
    return "";
}

// Low byte first: Words({0x1234}) gives {0x34, 0x12}, the machine order that the tests take for
// 16-bit samples without coNeedByteSwap.
Bytes Words(std::initializer_list<uint16_t> words) {
    Bytes b;
    for (uint16_t w : words) {
        b.push_back(static_cast<uint8_t>(w));
        b.push_back(static_cast<uint8_t>(w >> 8));
    }
    return b;
}

// i counts words, not bytes.
uint16_t WordAt(const Bytes& b, size_t i) { return LoadLE16(b.data() + 2 * i); }

// The colour of palette entry i as SetLogPalette makes it.
TColor Entry(const TMaxLogPalette& p, int i) {
    // A throwaway bitmap turns the palette into TColor entries, the form GetPixel returns, so the
    // two can be compared directly.
    TLxBitmap b;
    b.SetLogPalette(&p);
    return b.Palette[i];
}

}  // namespace

// ---------------------------------------------------------------- settings

TEST(ColorManagerSettings, DefaultsConvertRgbToBgr) {
    TColorManager m;
    EXPECT_EQ(m.GetSourceBitsPerSample(), 8);
    EXPECT_EQ(m.GetTargetBitsPerSample(), 8);
    EXPECT_EQ(m.GetSourceSamplesPerPixel(), 3);
    EXPECT_EQ(m.GetTargetSamplesPerPixel(), 3);
    EXPECT_EQ(m.GetSourceColorScheme(), csRGB);
    EXPECT_EQ(m.GetTargetColorScheme(), csBGR);
    EXPECT_FLOAT_EQ(m.GetMainGamma(), 1.0f);
    EXPECT_FLOAT_EQ(m.GetDisplayGamma(), 2.2f);
    EXPECT_FLOAT_EQ(m.GetYCbCrCoefficients()[0], 0.299f);
    EXPECT_FLOAT_EQ(m.GetYCbCrCoefficients()[1], 0.587f);
    EXPECT_FLOAT_EQ(m.GetYCbCrCoefficients()[2], 0.114f);
    EXPECT_EQ(m.GetYCbCrSubsampling()[0], 1);
    EXPECT_EQ(m.GetYCbCrSubsampling()[1], 1);
    // A fresh manager counts as changed and has no converter: preparation waits for the first
    // ConvertRow.
    EXPECT_TRUE(m.GetSettingsChanged());
    EXPECT_EQ(m.GetRowConverter(), nullptr);

    const Bytes src = {1, 2, 3, 4, 5, 6};
    Bytes dst(6, 0);
    m.ConvertRow({src.data()}, dst.data(), 2, 0xFF);
    // The pixels {1, 2, 3} and {4, 5, 6} come out with their first and third bytes exchanged.
    EXPECT_EQ(dst, (Bytes{3, 2, 1, 6, 5, 4}));
    // That conversion prepared the manager: the flag is cleared and the RGB-to-BGR converter is
    // stored.
    EXPECT_FALSE(m.GetSettingsChanged());
    EXPECT_EQ(m.GetRowConverter(), &TColorManager::ConvertRGBToBGR);
}

TEST(ColorManagerSettings, SettersCheckTheirRangeAndKeepTheFieldOnRefusal) {
    TColorManager m;
    for (uint8_t bad : {0, 17, 255}) {
        // 0 and anything above 16 are refused as a sample depth.
        EXPECT_EQ(ErrorOf([&] { m.SetSourceBitsPerSample(bad); }), gs::vxsinvalidsampledepth);
        EXPECT_EQ(ErrorOf([&] { m.SetTargetBitsPerSample(bad); }), gs::vxsinvalidsampledepth);
    }
    for (uint8_t bad : {0, 5}) {
        // Samples per pixel of 0 or above 4 are refused.
        EXPECT_EQ(ErrorOf([&] { m.SetSourceSamplesPerPixel(bad); }), gs::vxsinvalidpixeldepth);
        EXPECT_EQ(ErrorOf([&] { m.SetTargetSamplesPerPixel(bad); }), gs::vxsinvalidpixeldepth);
    }
    // The refusals left the defaults 8 and 3 in place.
    EXPECT_EQ(m.GetSourceBitsPerSample(), 8);
    EXPECT_EQ(m.GetTargetSamplesPerPixel(), 3);
    // Depths such as 3, 5 and 12 pass the setter; whether a converter exists for them is decided
    // only at ConvertRow.
    for (uint8_t ok : {1, 3, 5, 12, 16}) {
        m.SetSourceBitsPerSample(ok);
        EXPECT_EQ(m.GetSourceBitsPerSample(), ok);
    }
}

TEST(ColorManagerSettings, OnlyChangedValuesForceANewPreparation) {
    TColorManager m;
    const Bytes src = {1, 2, 3};
    Bytes dst(3);
    // This first conversion clears the flag, so the steps below test whether each setter sets it
    // again.
    m.ConvertRow({src.data()}, dst.data(), 1, 0xFF);
    ASSERT_FALSE(m.GetSettingsChanged());
    // These setters repeat values already in force, so none of them marks the settings changed.
    m.SetSourceBitsPerSample(8);
    m.SetTargetSamplesPerPixel(3);
    m.SetSourceColorScheme(csRGB);
    m.SourceOptions = {coNeedByteSwap};  // options are read at every call, not prepared
    // SetGamma rebuilds the gamma table on the spot (Tables reads the table right after it), so a
    // new gamma needs no new preparation.
    m.SetGamma(1.5f, 2.2f);
    EXPECT_FALSE(m.GetSettingsChanged());
    // csBGR to csRGB is the first real change of a setting.
    m.SetTargetColorScheme(csRGB);
    EXPECT_TRUE(m.GetSettingsChanged());
}

TEST(ColorManagerSettings, IndexCheckAtConvertRowAndStaysArmed) {
    TColorManager m;
    m.SetSourceColorScheme(csG);  // with csBGR still the target: refused, but not here
    EXPECT_TRUE(m.GetSettingsChanged());
    Bytes src(4, 7), dst(12, 0xEE);
    // A grey source with the default colour target is refused at conversion, and the destination
    // keeps its 0xEE bytes.
    EXPECT_EQ(ErrorOf([&] { m.ConvertRow({src.data()}, dst.data(), 4, 0xFF); }), gs::vxsindexednotsupported);
    // The refusal leaves the flag set, so the next ConvertRow runs the check again and fails the
    // same way.
    EXPECT_TRUE(m.GetSettingsChanged());
    EXPECT_EQ(ErrorOf([&] { m.ConvertRow({src.data()}, dst.data(), 4, 0xFF); }), gs::vxsindexednotsupported);
    EXPECT_EQ(dst, Bytes(12, 0xEE));
    m.SetTargetColorScheme(csG);
    m.ConvertRow({src.data()}, dst.data(), 4, 0xFF);
    // With a grey target the pair is accepted and grey 7 is copied.
    EXPECT_EQ(dst[0], 7);
    // csGA is never a target: refused by the same check for a grey or indexed source.
    for (TColorScheme s : {csGA, csG, csIndexed}) {
        TColorManager g = Manager(s, csGA, 8, 8);
        EXPECT_EQ(ErrorOf([&] { g.ConvertRow({src.data()}, dst.data(), 4, 0xFF); }), gs::vxsindexednotsupported);
    }
}

// Scheme pairs and depths without a converter: refused with the "no method" message before
// any byte of the row is written. The depths 3, 5-7 and 9-15 belong here: no converter packs
// or scales them (copying them at the source width would run past an 8-bit row).
TEST(ColorManagerSettings, PairsAndDepthsWithoutConverterAreRefusedBeforeWriting) {
    struct Case {
        TColorScheme source, target;
        uint8_t sourceBits, targetBits;
    };
    const Case cases[] = {
        {csRGB, csGA, 8, 8},        {csCMY, csBGR, 8, 8},       {csUnknown, csBGR, 8, 8},
        {csRGB, csCMYK, 8, 8},      {csRGB, csCIELab, 8, 8},    {csBGR, csYCbCr, 8, 8},
        {csG, csG, 16, 4},          {csGA, csIndexed, 4, 4},
        {csIndexed, csIndexed, 3, 3}, {csIndexed, csIndexed, 5, 8}, {csIndexed, csIndexed, 12, 8},
        {csIndexed, csIndexed, 16, 12}, {csIndexed, csIndexed, 6, 16}, {csG, csG, 12, 12},
        {csG, csG, 7, 8},           {csG, csG, 12, 16},         {csGA, csG, 12, 8},
        {csRGB, csBGR, 5, 5},       {csRGB, csBGR, 12, 8},      {csRGB, csBGR, 8, 4},
        {csRGBA, csBGRA, 10, 8},    {csCMYK, csBGR, 4, 8},      {csCMYK, csRGB, 12, 8},
        {csCIELab, csBGR, 8, 12},   {csYCbCr, csBGR, 6, 8},     {csPhotoYCC, csRGB, 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.source) << " -> " << int(c.target) << " bits " << int(c.sourceBits)
                                        << " -> " << int(c.targetBits));
        TColorManager m = Manager(c.source, c.target, c.sourceBits, c.targetBits);
        // The destination is filled with 0xEE, so any byte written before the refusal would show.
        Bytes src(256, 0x5A), dst(256, 0xEE);
        // 16 pixels of at most 8 bytes each fit in the 256-byte buffers.
        EXPECT_EQ(ErrorOf([&] { m.ConvertRow({src.data()}, dst.data(), 16, 0xFF); }), gs::vxsconversionunsupported);
        EXPECT_EQ(dst, Bytes(256, 0xEE));
        EXPECT_FALSE(m.GetSettingsChanged());  // a fruitless preparation is done
        // TargetRowBytes refuses such a layout with the same message rather than returning a size.
        EXPECT_EQ(ErrorOf([&] { m.TargetRowBytes(16); }), gs::vxsconversionunsupported);
    }
}

TEST(ColorManagerSettings, ConverterChoice) {
    struct Case {
        TColorScheme source, target;
        uint8_t sourceBits, targetBits;
        TConversionMethod method;
    };
    // The depth takes part in the choice: grey from 8 or 16 bits goes through ConvertGrey, but
    // 1-bit grey through ConvertPacked; schemes with alpha share the converters of their
    // three-sample forms.
    const Case cases[] = {
        {csIndexed, csIndexed, 16, 16, &TColorManager::ConvertIndex16},
        {csIndexed, csG, 16, 4, &TColorManager::ConvertIndex16ToPacked},
        {csIndexed, csIndexed, 2, 16, &TColorManager::ConvertPackedToIndex16},
        {csIndexed, csIndexed, 2, 4, &TColorManager::ConvertPacked},
        {csG, csG, 16, 8, &TColorManager::ConvertGrey},
        {csG, csIndexed, 8, 16, &TColorManager::ConvertGrey},
        {csG, csG, 1, 8, &TColorManager::ConvertPacked},
        {csGA, csIndexed, 8, 8, &TColorManager::ConvertGrey},
        {csRGBA, csRGB, 16, 8, &TColorManager::ConvertRGBToRGB},
        {csRGB, csBGRA, 8, 16, &TColorManager::ConvertRGBToBGR},
        {csBGRA, csRGBA, 8, 8, &TColorManager::ConvertBGRToRGB},
        {csBGR, csBGR, 16, 16, &TColorManager::ConvertBGRToBGR},
        {csCMYK, csRGB, 8, 8, &TColorManager::ConvertCMYKToRGB},
        {csCMYK, csBGRA, 16, 8, &TColorManager::ConvertCMYKToBGR},
        {csCIELab, csRGBA, 8, 8, &TColorManager::ConvertLabToRGB},
        {csCIELab, csBGR, 16, 8, &TColorManager::ConvertLabToBGR},
        {csYCbCr, csRGB, 8, 8, &TColorManager::ConvertYCbCrToRGB},
        {csPhotoYCC, csBGR, 16, 16, &TColorManager::ConvertYCbCrToBGR},
    };
    for (const Case& c : cases) {
        TColorManager m = Manager(c.source, c.target, c.sourceBits, c.targetBits);
        // 64 bytes hold one pixel of any layout here, at most four samples of two bytes.
        Bytes src(64), dst(64);
        m.ConvertRow({src.data()}, dst.data(), 1, 0xFF);
        EXPECT_EQ(m.GetRowConverter(), c.method) << int(c.source) << " -> " << int(c.target);
    }
}

TEST(ColorManagerSettings, AlphaOptionFollowsTheSchemes) {
    // coAlpha is given to the csRGB source, which has no alpha, and not to the csBGRA target.
    TColorManager m = Manager(csRGB, csBGRA, 8, 8, {coAlpha, coNeedByteSwap}, {});
    Bytes src(3), dst(4);
    m.ConvertRow({src.data()}, dst.data(), 1, 0xFF);
    // Preparation took coAlpha from the source and kept coNeedByteSwap there; the target gained
    // coAlpha.
    EXPECT_EQ(m.SourceOptions, (TConvertOptions{coNeedByteSwap}));
    EXPECT_EQ(m.TargetOptions, (TConvertOptions{coAlpha}));
}

TEST(ColorManagerSettings, TooFewPlanePointersAreRefused) {
    Bytes a(16), b(16), dst(64, 0xEE);
    // Each scheme gets one pointer fewer than it has samples: two for the three-sample schemes,
    // three for RGBA.
    const void* two[] = {a.data(), b.data()};
    for (TColorScheme s : {csRGB, csCIELab, csYCbCr}) {
        TColorManager m = Manager(s, csBGR, 8, 8);
        EXPECT_EQ(ErrorOf([&] { m.ConvertRow(two, 2, dst.data(), 4, 0xFF); }), gs::vxsconversionunsupported);
    }
    TColorManager m = Manager(csRGBA, csBGRA, 8, 8);
    const void* three[] = {a.data(), b.data(), a.data()};
    // Unlike CMYK, which reads interleaved pixels from three pointers (WorkedExamplesAndLayouts),
    // RGBA with three pointers is refused.
    EXPECT_EQ(ErrorOf([&] { m.ConvertRow(three, 3, dst.data(), 4, 0xFF); }), gs::vxsconversionunsupported);
    // A null pointer array with count 0 is refused as well, and no call wrote to the destination.
    EXPECT_EQ(ErrorOf([&] { m.ConvertRow(nullptr, 0, dst.data(), 4, 0xFF); }), gs::vxsconversionunsupported);
    EXPECT_EQ(dst, Bytes(64, 0xEE));
}

TEST(ColorManagerSettings, RowByteCounts) {
    struct Case {
        TColorScheme source, target;
        uint8_t sourceBits, targetBits;
        uint64_t sourceBytes, targetBytes;  // for 10 pixels
    };
    // Bits are rounded up to whole bytes: 2-bit indices take 10 x 2 = 20 bits, 3 bytes; a 4-bit
    // target 40 bits, 5 bytes; 16-bit RGBA 10 x 4 x 2 = 80 bytes.
    const Case cases[] = {
        {csIndexed, csIndexed, 1, 1, 2, 2},   {csIndexed, csIndexed, 2, 4, 3, 5},
        {csIndexed, csIndexed, 16, 8, 20, 10}, {csIndexed, csIndexed, 4, 16, 5, 20},
        {csGA, csG, 16, 8, 40, 10},          {csRGB, csBGR, 8, 8, 30, 30},
        {csRGBA, csBGR, 16, 8, 80, 30},      {csRGB, csBGRA, 8, 16, 30, 80},
        {csCMYK, csBGR, 8, 8, 40, 30},       {csYCbCr, csRGBA, 16, 8, 60, 40},
    };
    for (const Case& c : cases) {
        TColorManager m = Manager(c.source, c.target, c.sourceBits, c.targetBits);
        EXPECT_EQ(m.SourceRowBytes(10), c.sourceBytes) << int(c.source) << " " << int(c.sourceBits);
        EXPECT_EQ(m.TargetRowBytes(10), c.targetBytes) << int(c.target) << " " << int(c.targetBits);
    }
    TColorManager m = Manager(csCMYK, csBGR, 16, 8);
    // With the second argument true the count is 20, one 2-byte sample per pixel, where the
    // interleaved 16-bit CMYK row takes 80.
    EXPECT_EQ(m.SourceRowBytes(10, true), 20u);
}

// A reader that assigns whole option sets between two loads of the same layout keeps the
// alpha sample: the flag follows the schemes, not the last assignment.
TEST(ColorManagerSettings, AlphaSurvivesAssignedOptionsOnTheSameLayout) {
    TColorManager m = Manager(csRGBA, csBGRA, 8, 8);
    const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int load = 0; load < 2; ++load) {
        // Both option sets are replaced by empty ones before each load, so any coAlpha is dropped;
        // the counts and the row below must still carry the alpha sample.
        m.SourceOptions = TConvertOptions{};
        m.TargetOptions = TConvertOptions{};
        EXPECT_EQ(m.SourceRowBytes(2), 8u) << load;
        EXPECT_EQ(m.TargetRowBytes(2), 8u) << load;
        Bytes dst(8, 0xEE);
        m.ConvertRow({rgba.data()}, dst.data(), 2, 0xFF);
        // The alpha bytes 4 and 8 stay in place while the first and third bytes swap.
        EXPECT_EQ(dst, (Bytes{3, 2, 1, 4, 7, 6, 5, 8})) << load;
    }
}

// ---------------------------------------------------------------- gamma, pixel formats

TEST(ColorManagerGamma, Tables) {
    TColorManager m;
    const uint8_t* g = m.GetGammaTable();
    // The default table is 255 x (i / 255)^(1 / 2.2), rounded: 128 gives 186.4, so 186; 1 gives
    // 20.6, so 21; 254 gives 254.5 and rounds up to 255.
    const int in[] = {0, 1, 2, 16, 64, 128, 192, 254, 255};
    const int out[] = {0, 21, 28, 72, 136, 186, 224, 255, 255};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(g[in[i]], out[i]) << in[i];

    // Zero, negative and NaN gammas are ignored, and the previous values stay.
    m.SetGamma(0, 0);
    EXPECT_FLOAT_EQ(m.GetMainGamma(), 1.0f);
    EXPECT_FLOAT_EQ(m.GetDisplayGamma(), 2.2f);
    m.SetGamma(-1, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(m.GetMainGamma(), 1.0f);
    EXPECT_FLOAT_EQ(m.GetDisplayGamma(), 2.2f);
    // Equal gammas give the identity table.
    m.SetGamma(1, 1);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(g[i], i);

    // A 4-bit source fills entries 0..15 scaled to 0..255; the rest keep their values.
    m.SetSourceBitsPerSample(4);
    m.SetGamma(1, 1);
    // i x 17 spreads 0..15 over 0..255: 15 x 17 = 255.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(g[i], i * 17);
    EXPECT_EQ(g[16], 16);
    // A 2-bit source for a 16-bit target: entries 0..3 up to 255.
    m.SetSourceBitsPerSample(2);
    m.SetTargetBitsPerSample(16);
    m.SetGamma(1, 1);
    EXPECT_EQ(g[0], 0);
    // 255 x 1 / 3 = 85.
    EXPECT_EQ(g[1], 85);
    EXPECT_EQ(g[3], 255);
    // Extreme gammas stay finite.
    m.SetSourceBitsPerSample(8);
    m.SetGamma(1e-30f, 1e-30f);
    EXPECT_EQ(g[0], 0);
    // Both ends stay 0 and 255 with the tiny gammas.
    EXPECT_EQ(g[255], 255);
    m.SetGamma(std::numeric_limits<float>::infinity(), 2.2f);
    // The exponent is 0, so even entry 0 comes out as 0^0 = 1, that is 255.
    EXPECT_EQ(g[0], 255);  // x^0
}

TEST(ColorManagerGamma, SampleFunctions) {
    TColorManager m;  // the default table: 128 gives 186
    const uint8_t* g = m.GetGammaTable();
    EXPECT_EQ(TColorManager::SampleCopy8(200), 200);
    EXPECT_EQ(TColorManager::SampleCopy16(0xBEEF), 0xBEEF);
    EXPECT_EQ(m.SampleGamma8(128), 186);
    // The stored bytes $12 $34: the word $3412 in the machine's order, $1234 big-endian.
    EXPECT_EQ(TColorManager::SampleSwap16(0x3412), 0x1234);
    // $3412 is 13330, and 13330 x 255 / 65535 = 51.9, truncated to 51.
    EXPECT_EQ(TColorManager::SampleScale16(0x3412), 51);
    // Swapped to $1234 = 4660, and 4660 x 255 / 65535 = 18.1, truncated to 18.
    EXPECT_EQ(TColorManager::SampleSwapScale16(0x3412), 18);
    // Scaling truncates: 256 * 255 / 65535 is below 1.
    EXPECT_EQ(TColorManager::SampleScale16(0xFFFF), 255);
    EXPECT_EQ(TColorManager::SampleScale16(0x0100), 0);
    EXPECT_EQ(TColorManager::SampleScale16(0x0101), 1);
    // $8080 = 128 x 257 scales to exactly 128, which the default table maps to 186.
    EXPECT_EQ(m.SampleScaleGamma16(0x8080), 186);
    EXPECT_EQ(m.SampleSwapScaleGamma16(0x3412), g[18]);
    // The default table moves 18, so the gamma form differs from the plain scale here.
    EXPECT_NE(g[18], 18);
    m.SetGamma(1, 1);
    // With the identity table the gamma form gives the plain swap-and-scale result.
    EXPECT_EQ(m.SampleSwapScaleGamma16(0x3412), 18);
}

TEST(ColorManagerGamma, PixelFormats) {
    struct Case {
        uint8_t samples, bits;
        TPixelFormat format;
    };
    // One sample: 1 bit gives pf1bit, 2..4 bits pf4bit, 5 and 7 bits no format, 8 and 16 bits
    // pf8bit. Three samples: 1 and 5 bits give pf15bit, 6 and 16 bits pf24bit. Four samples at 8
    // or 16 bits give pf32bit, and two samples pfCustom.
    const Case cases[] = {
        {1, 1, pf1bit},  {1, 2, pf4bit},   {1, 3, pf4bit},   {1, 4, pf4bit},   {1, 5, pfCustom}, {1, 7, pfCustom},
        {1, 8, pf8bit},  {1, 16, pf8bit},  {3, 1, pf15bit},  {3, 5, pf15bit},  {3, 6, pf24bit}, {3, 16, pf24bit},
        {4, 8, pf32bit}, {4, 16, pf32bit}, {4, 7, pfCustom}, {2, 8, pfCustom}, {2, 16, pfCustom},
    };
    for (const Case& c : cases) {
        TColorManager m;
        m.SetTargetSamplesPerPixel(c.samples);
        m.SetTargetBitsPerSample(c.bits);
        EXPECT_EQ(m.GetPixelFormat(1), c.format) << int(c.samples) << " x " << int(c.bits);
        // GetPixelFormat(0) reads the source side, which keeps its 3 x 8 defaults until it is set
        // below.
        EXPECT_EQ(m.GetPixelFormat(0), pf24bit);  // the source side is its own
        m.SetSourceSamplesPerPixel(c.samples);
        m.SetSourceBitsPerSample(c.bits);
        EXPECT_EQ(m.GetPixelFormat(0), c.format);
    }
}

// ---------------------------------------------------------------- RGB and BGR copies

TEST(ColorManagerCopy, AlphaHandling) {
    // BGR to BGRA: the target's alpha keeps its old contents.
    {
        TColorManager m = Manager(csBGR, csBGRA, 8, 8);
        const Bytes src = {1, 2, 3, 4, 5, 6};
        Bytes dst = {0, 0, 0, 0xA1, 0, 0, 0, 0xA2};
        m.ConvertRow({src.data()}, dst.data(), 2, 0xFF);
        EXPECT_EQ(dst, (Bytes{1, 2, 3, 0xA1, 4, 5, 6, 0xA2}));
    }
    // BGRA to BGRA through the gamma table: alpha copied unchanged.
    {
        // coApplyGamma on the target runs the colour samples through the default table: 16, 64,
        // 128 become 72, 136, 186.
        TColorManager m = Manager(csBGRA, csBGRA, 8, 8, {}, {coApplyGamma});
        const Bytes src = {16, 64, 128, 77};
        Bytes dst(4);
        m.ConvertRow({src.data()}, dst.data(), 1, 0xFF);
        EXPECT_EQ(dst, (Bytes{72, 136, 186, 77}));
    }
    // BGRA to BGR: the source alpha is skipped, the target advances 3 bytes per pixel.
    {
        TColorManager m = Manager(csBGRA, csBGR, 8, 8);
        const Bytes src = {1, 2, 3, 9, 4, 5, 6, 9};
        Bytes dst(6);
        m.ConvertRow({src.data()}, dst.data(), 2, 0xFF);
        EXPECT_EQ(dst, (Bytes{1, 2, 3, 4, 5, 6}));
    }
    // RGBA to BGRA and back, 8 bits: the row kernels' result.
    {
        TColorManager m = Manager(csRGBA, csBGRA, 8, 8);
        const Bytes src = {1, 2, 3, 4, 5, 6, 7, 8};
        Bytes dst(8);
        m.ConvertRow({src.data()}, dst.data(), 2, 0xFF);
        EXPECT_EQ(dst, (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
    }
}

TEST(ColorManagerCopy, SixteenBitSamples) {
    // Stored bytes $12 $34: 18 when big-endian (coNeedByteSwap), 51 when little-endian.
    for (bool swap : {true, false}) {
        TColorManager m = Manager(csRGB, csBGR, 16, 8, swap ? TConvertOptions{coNeedByteSwap} : TConvertOptions{});
        const Bytes src = {0x12, 0x34, 0x12, 0x34, 0x12, 0x34};
        Bytes dst(3);
        m.ConvertRow({src.data()}, dst.data(), 1, 0xFF);
        EXPECT_EQ(dst, Bytes(3, swap ? 18 : 51));
    }
    // 8 to 16 bits: 255 becomes 65535, 1 becomes 257.
    {
        TColorManager m = Manager(csRGB, csRGB, 8, 16);
        const Bytes src = {255, 1, 0};
        Bytes dst(6);
        m.ConvertRow({src.data()}, dst.data(), 1, 0xFF);
        EXPECT_EQ(dst, Words({65535, 257, 0}));
    }
    // 16 to 16 with the swap, alpha included; 16 to 8 alpha never through gamma.
    {
        TColorManager m = Manager(csRGBA, csBGRA, 16, 16, {coNeedByteSwap});
        const Bytes src = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
        Bytes dst(8);
        m.ConvertRow({src.data()}, dst.data(), 1, 0xFF);
        // Read big-endian the samples are R $0102, G $0304, B $0506, A $0708; written as B, G, R,
        // A in machine order, so each pair of bytes appears reversed.
        EXPECT_EQ(dst, (Bytes{0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x08, 0x07}));
    }
    {
        TColorManager m = Manager(csRGBA, csRGBA, 16, 8, {}, {coApplyGamma});
        const Bytes src = Words({16 * 257, 64 * 257, 255, 128 * 257});
        Bytes dst(4);
        m.ConvertRow({src.data()}, dst.data(), 1, 0xFF);
        // 16 x 257 and 64 x 257 scale to 16 and 64, which gamma turns into 72 and 136; 255 scales
        // to 0 (255 x 255 / 65535 < 1); alpha 128 x 257 scales to 128 and skips the table.
        EXPECT_EQ(dst, (Bytes{72, 136, 0, 128}));
    }
}

TEST(ColorManagerCopy, PlanarSources) {
    // Three planes to BGR: one sample per plane and pixel.
    const Bytes r = {10, 11}, g = {20, 21}, b = {30, 31}, a = {40, 41};
    {
        TColorManager m = Manager(csRGB, csBGR, 8, 8);
        Bytes dst(6);
        m.ConvertRow({r.data(), g.data(), b.data()}, dst.data(), 2, 0xFF);
        // Plane pointers follow the source scheme, red first, and the pixels are written blue
        // first.
        EXPECT_EQ(dst, (Bytes{30, 20, 10, 31, 21, 11}));
    }
    // BGR planes are blue, green, red; alpha is the fourth.
    {
        TColorManager m = Manager(csBGRA, csRGBA, 8, 8);
        Bytes dst(8);
        m.ConvertRow({b.data(), g.data(), r.data(), a.data()}, dst.data(), 2, 0x40);
        // Mask $40 selects pixel 1 only; it takes the first source pixel (10, 20, 30, 40), and
        // pixel 0 keeps its zeros.
        EXPECT_EQ(dst, (Bytes{0, 0, 0, 0, 10, 20, 30, 40}));
    }
}

// ---------------------------------------------------------------- the mask contract

TEST(ColorManagerMask, SelectedPixelsConsumeSourceOthersKeepTheTarget) {
    struct Case {
        TColorScheme source, target;
        uint8_t bits;
        size_t sourcePixelBytes, targetPixelBytes;
    };
    const Case cases[] = {
        {csRGB, csBGR, 8, 3, 3},      {csBGR, csBGR, 8, 3, 3},     {csRGBA, csBGRA, 8, 4, 4},
        {csRGB, csBGR, 16, 6, 6},     {csG, csG, 8, 1, 1},          {csGA, csG, 8, 2, 1},
        {csIndexed, csIndexed, 16, 2, 2}, {csCMYK, csBGR, 8, 4, 3}, {csCIELab, csBGR, 8, 3, 3},
        {csYCbCr, csBGR, 8, 3, 3},
    };
    for (const Case& c : cases) {
        for (uint8_t mask : {0x80, 0xAA, 0x55, 0x0F, 0x00, 0xFF}) {
            SCOPED_TRACE(testing::Message() << int(c.source) << " mask " << int(mask));
            TColorManager m = Manager(c.source, c.target, c.bits, c.bits);
            if (c.source == csCIELab) m.SourceOptions = {coLabChromaOffset};
            // Twelve source pixels, each a distinct value, and a whole-row reference.
            Bytes src(12 * c.sourcePixelBytes);
            // 37 i + 11 makes neighbouring bytes differ, so a pixel taken from the wrong place
            // shows.
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(37 * i + 11);
            Bytes whole(12 * c.targetPixelBytes);
            // The whole-row result is the reference: selected pixel k must equal whole-row pixel
            // number consumed, the count of pixels selected before it.
            m.ConvertRow({src.data()}, whole.data(), 12, 0xFF);

            Bytes dst(12 * c.targetPixelBytes, 0xEE);
            m.ConvertRow({src.data()}, dst.data(), 12, mask);
            size_t consumed = 0;
            for (uint32_t k = 0; k < 12; ++k) {
                // The mask repeats every eight pixels, highest bit first, so pixels 8..11 reuse
                // bits 7..4.
                const bool selected = mask & (0x80 >> (k % 8));
                for (size_t j = 0; j < c.targetPixelBytes; ++j) {
                    const uint8_t got = dst[k * c.targetPixelBytes + j];
                    if (selected)
                        EXPECT_EQ(got, whole[consumed * c.targetPixelBytes + j]) << "pixel " << k;
                    else
                        EXPECT_EQ(got, 0xEE) << "pixel " << k;
                }
                if (selected) ++consumed;
            }
        }
    }
}

TEST(ColorManagerMask, WorkedExamples) {
    // Mask $80 with 8 pixels: pixel 0 only, one source pixel consumed.
    {
        TColorManager m = Manager(csRGB, csBGR, 8, 8);
        const Bytes src = {1, 2, 3, 4, 5, 6};
        Bytes dst(24, 0xEE);
        // Count 8 with mask $80 reads a single source pixel; the other 21 target bytes stay 0xEE.
        m.ConvertRow({src.data()}, dst.data(), 8, 0x80);
        Bytes want(24, 0xEE);
        want[0] = 3, want[1] = 2, want[2] = 1;
        EXPECT_EQ(dst, want);
    }
    // Mask $AA: source samples 0..3 land in pixels 0, 2, 4, 6.
    {
        TColorManager m = Manager(csG, csG, 8, 8);
        const Bytes src = {10, 11, 12, 13};
        Bytes dst(8, 0);
        m.ConvertRow({src.data()}, dst.data(), 8, 0xAA);
        EXPECT_EQ(dst, (Bytes{10, 0, 11, 0, 12, 0, 13, 0}));
    }
    // Count 0 writes nothing.
    {
        TColorManager m;
        Bytes dst(3, 0xEE);
        // Source and destination are the same buffer; with count 0 neither is touched.
        m.ConvertRow({dst.data()}, dst.data(), 0, 0xFF);
        EXPECT_EQ(dst, Bytes(3, 0xEE));
    }
}

// ---------------------------------------------------------------- grey and indices

TEST(ColorManagerPacked, WorkedExamples) {
    // 8 to 8 bits: mask $FF copies, $F0 converts pixels 0..3 of each group of eight.
    {
        TColorManager m = Manager(csIndexed, csIndexed, 8, 8);
        Bytes src(16);
        for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(i + 1);
        Bytes dst(16, 0);
        m.ConvertRow({src.data()}, dst.data(), 16, 0xFF);
        EXPECT_EQ(dst, src);
        std::fill(dst.begin(), dst.end(), 0);
        // $F0 selects pixels 0..3 and 8..11; the source is read in order, so values 5..8 land in
        // pixels 8..11.
        m.ConvertRow({src.data()}, dst.data(), 16, 0xF0);
        EXPECT_EQ(dst, (Bytes{1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 0, 0, 0, 0}));
    }
    // 4 to 4 bits, Count 3: nibbles exchanged; the fourth pixel (past Count) keeps its value.
    {
        TColorManager m = Manager(csIndexed, csIndexed, 4, 4);
        const Bytes src = {0x12, 0x3F};
        Bytes dst = {0x00, 0xA0};
        m.ConvertRow({src.data()}, dst.data(), 3, 0xFF);
        // The source holds its first pixel in the high nibble, the target in the low one: 1 and 2
        // make $21, and 3 goes to the low nibble of the second byte under the kept A.
        EXPECT_EQ(dst, (Bytes{0x21, 0xA3}));
    }
    // 16-bit indices to 4 bits, odd Count: pixel k in the low nibble of byte k / 2 when even.
    {
        TColorManager m = Manager(csIndexed, csIndexed, 16, 4);
        const Bytes src = Words({0x1111, 0xFFFF, 0x5555});
        Bytes dst(2, 0);
        m.ConvertRow({src.data()}, dst.data(), 3, 0xFF);
        // Scaled to 4 bits, $1111 x 15 / 65535 = 1, $FFFF gives 15 and $5555 gives 5.
        EXPECT_EQ(dst, (Bytes{0xF1, 0x05}));
    }
    // Rescaling truncates.
    struct Scale {
        uint8_t sourceBits, targetBits, in, out;
    };
    // Each case is in x targetMax / sourceMax, truncated: 4-bit 3 gives 3 x 255 / 15 = 51, 8-bit
    // 254 gives 254 x 15 / 255 = 14.9, so 14, and 4-bit 14 gives 14 x 3 / 15 = 2.8, so 2.
    const Scale scales[] = {{1, 8, 1, 255}, {1, 8, 0, 0},  {4, 8, 3, 51},   {2, 8, 2, 170}, {8, 4, 255, 15},
                            {8, 4, 254, 14}, {8, 4, 16, 0}, {8, 2, 170, 2}, {2, 4, 3, 15},  {4, 2, 14, 2}};
    for (const Scale& s : scales) {
        TColorManager m = Manager(csG, csG, s.sourceBits, s.targetBits);
        // The sample sits in the top bits of the byte, where the first pixel of a source byte is.
        const uint8_t src = static_cast<uint8_t>(s.in << (8 - s.sourceBits));
        uint8_t dst = 0;
        m.ConvertRow({&src}, &dst, 1, 0xFF);
        // Only the low bits are compared, where a sub-byte target keeps its first pixel.
        EXPECT_EQ(dst & ((1 << s.targetBits) - 1), s.out) << int(s.sourceBits) << " -> " << int(s.targetBits);
    }
}

// The 1-bit store shows palette entry 0 for a set bit: a file's index 1 must come out as
// palette entry 1, whole rows and masked ones alike.
TEST(ColorManagerPacked, OneBitTargetsKeepTheFilesIndices) {
    TLxBitmap b;
    b.BeginImage(pf1bit, 12, 2);
    TColor palette[2] = {MakeColor(0, 0, 0), MakeColor(255, 255, 255)};
    // Entry 0 is black and entry 1 white. A set bit shows entry 0, so the converter must flip each
    // bit for index 1 to come out white.
    b.SetPalette(palette, 2, false, 2);
    // Pixels 0, 2, 9 and 11 set (index 1).
    const Bytes row = {0xA0, 0x50};
    for (bool wholeRow : {true, false}) {
        TColorManager m = Manager(csIndexed, csIndexed, 1, 1);
        // $FE leaves bit 0 clear, so pixel 7 is not selected and pixels 8..11 read the source one
        // pixel earlier than in the whole row.
        const uint8_t mask = wholeRow ? 0xFF : 0xFE;
        m.ConvertRow({row.data()}, b.GetScanLine(0), 12, mask);
        // The source holds the selected pixels only, in order.
        int consumed = 0;
        for (int x = 0; x < 12; ++x) {
            if (!(mask & (0x80 >> (x % 8)))) continue;
            // The consumed-th source bit, read highest bit first.
            const bool set = (row[consumed / 8] >> (7 - consumed % 8)) & 1;
            ++consumed;
            EXPECT_EQ(b.GetPixel(x, 0), palette[set ? 1 : 0]) << "pixel " << x << (wholeRow ? " row" : " masked");
        }
    }
    // 8-bit grey and 16-bit indices onto 1 bit: only the top level is index 1.
    TColorManager grey = Manager(csG, csG, 8, 1);
    const Bytes levels = {0, 255, 254, 255};
    // 8 bits to 1 truncates: 254 x 1 / 255 is below 1, so only 255 becomes index 1.
    grey.ConvertRow({levels.data()}, b.GetScanLine(1), 4, 0xFF);
    EXPECT_EQ(b.GetPixel(0, 1), palette[0]);
    EXPECT_EQ(b.GetPixel(1, 1), palette[1]);
    EXPECT_EQ(b.GetPixel(2, 1), palette[0]);
    EXPECT_EQ(b.GetPixel(3, 1), palette[1]);
    TColorManager wide = Manager(csIndexed, csIndexed, 16, 1);
    const Bytes words = Words({65535, 0});
    // At 16 bits the same rule holds: 65535 gives index 1 and 0 gives index 0.
    wide.ConvertRow({words.data()}, b.GetScanLine(1), 2, 0xFF);
    EXPECT_EQ(b.GetPixel(0, 1), palette[1]);
    EXPECT_EQ(b.GetPixel(1, 1), palette[0]);
}

TEST(ColorManagerPacked, WholeRowsAtEveryDepth) {
    // Every pair of depths with a count that ends inside a byte: each pixel is the source
    // sample rescaled (truncating) and stored first pixel lowest, a 1-bit index inverted;
    // the spare bits of the last byte and the bytes after it keep their contents.
    for (uint8_t sb : {1, 2, 4, 8})
        for (uint8_t tb : {1, 2, 4, 8}) {
            SCOPED_TRACE(testing::Message() << int(sb) << " -> " << int(tb));
            // 37 pixels end inside a byte at 1, 2 and 4 bits (37, 74 and 148 bits), so the
            // spare-bit check below has work to do.
            const uint32_t count = 37;
            Bytes src(64);
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 73 + 5);
            TColorManager m = Manager(csIndexed, csIndexed, sb, tb);
            Bytes dst(64, 0x3C);
            m.ConvertRow({src.data()}, dst.data(), count, 0xFF);
            const uint32_t sourceMax = (1u << sb) - 1, targetMax = (1u << tb) - 1;
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t pos = k * sb;
                // Source pixel k starts at bit k x sb, highest bit first.
                const uint32_t value = (src[pos / 8] >> (8 - sb - pos % 8)) & sourceMax;
                uint32_t want = value * targetMax / sourceMax;
                // A 1-bit target holds the flipped index, as OneBitTargetsKeepTheFilesIndices
                // requires.
                if (tb == 1) want ^= 1;
                // Target pixel k is read lowest bit first.
                const uint32_t got = (dst[k * tb / 8] >> (k * tb % 8)) & targetMax;
                ASSERT_EQ(got, want) << "pixel " << k;
            }
            const size_t bytes = (count * tb + 7) / 8;
            if (count * tb % 8) {
                // At 1 bit, 37 % 8 = 5, so the spare bits are $E0.
                const uint8_t spare = static_cast<uint8_t>(0xFF << (count * tb % 8));
                EXPECT_EQ(dst[bytes - 1] & spare, 0x3C & spare);
            }
            // The first byte after the row is untouched.
            EXPECT_EQ(dst[bytes], 0x3C);
        }
}

TEST(ColorManagerGrey, Conversions) {
    // From csGA: the alpha sample is skipped and lost.
    {
        TColorManager m = Manager(csGA, csG, 8, 8);
        const Bytes src = {10, 200, 20, 201, 30, 202};
        Bytes dst(3);
        m.ConvertRow({src.data()}, dst.data(), 3, 0xFF);
        EXPECT_EQ(dst, (Bytes{10, 20, 30}));
    }
    {
        TColorManager m = Manager(csGA, csIndexed, 16, 8, {coNeedByteSwap});
        const Bytes src = {0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
        Bytes dst(2);
        m.ConvertRow({src.data()}, dst.data(), 2, 0xFF);
        // Read big-endian, the grey words $1234 and $FFFF scale to 18 and 255; the alpha words are
        // skipped.
        EXPECT_EQ(dst, (Bytes{18, 255}));
    }
    {
        TColorManager m = Manager(csG, csG, 8, 16, {coNeedByteSwap});  // no swap on 8 to 16
        const Bytes src = {1, 128};
        Bytes dst(4);
        m.ConvertRow({src.data()}, dst.data(), 2, 0xFF);
        // 1 x 257 and 128 x 257, written low byte first.
        EXPECT_EQ(dst, Words({257, 128 * 257}));
    }
    {
        TColorManager m = Manager(csG, csG, 16, 16, {coNeedByteSwap});
        const Bytes src = {0x12, 0x34};
        Bytes dst(2);
        m.ConvertRow({src.data()}, dst.data(), 1, 0xFF);
        // The stored big-endian word is written back in machine order, so its bytes come out
        // reversed.
        EXPECT_EQ(dst, (Bytes{0x34, 0x12}));
    }
}

TEST(ColorManagerIndex16, Conversions) {
    {
        TColorManager m = Manager(csIndexed, csIndexed, 16, 16);
        const Bytes src = Words({1, 2, 3});
        Bytes dst(6, 0);
        m.ConvertRow({src.data()}, dst.data(), 3, 0xFF);
        EXPECT_EQ(dst, src);
        std::fill(dst.begin(), dst.end(), 0);
        // $60 selects pixels 1 and 2, which take source indices 1 and 2; pixel 0 keeps 0.
        m.ConvertRow({src.data()}, dst.data(), 3, 0x60);
        EXPECT_EQ(dst, Words({0, 1, 2}));
        m.SourceOptions = {coNeedByteSwap};
        m.ConvertRow({src.data()}, dst.data(), 3, 0xFF);
        // With coNeedByteSwap the words 1, 2, 3 read as $0100, $0200, $0300 and are written that
        // way in machine order.
        EXPECT_EQ(dst, Words({0x100, 0x200, 0x300}));
    }
    {
        TColorManager m = Manager(csIndexed, csIndexed, 2, 16, {coNeedByteSwap});
        const Bytes src = {0x1B};  // 0, 1, 2, 3
        Bytes dst(8);
        m.ConvertRow({src.data()}, dst.data(), 4, 0xFF);
        // $1B holds 0, 1, 2, 3 at 2 bits each; each step is 65535 / 3 = 21845. The written words
        // come out swapped here, which 0 and 65535 do not show.
        EXPECT_EQ(dst, Words({0, Swap16(21845), Swap16(43690), 65535}));
    }
}

// ---------------------------------------------------------------- CMYK, L*a*b*, YCbCr

TEST(ColorManagerCMYK, WorkedExamplesAndLayouts) {
    struct Case {
        uint8_t s, k, out;
    };
    // Red is (255 - C) x (255 - K) / 255, truncated: 128 and 128 give 127 x 127 / 255 = 63.3, so
    // 63; 100 and 50 give 155 x 205 / 255 = 124.6, so 124.
    const Case cases[] = {{0, 0, 255}, {255, 0, 0}, {0, 255, 0}, {128, 128, 63}, {100, 50, 124}};
    for (const Case& c : cases) {
        TColorManager m = Manager(csCMYK, csRGB, 8, 8);
        const Bytes src = {c.s, 0, 255, c.k};
        Bytes dst(3);
        m.ConvertRow({src.data()}, dst.data(), 1, 0xFF);
        EXPECT_EQ(dst[0], c.out) << int(c.s) << "/" << int(c.k);
        // Yellow 255 leaves no blue, whatever K is.
        EXPECT_EQ(dst[2], 0);
    }
    // Four pointers are planes; three pointers read interleaved pixels from the first.
    const Bytes c = {0, 255}, mg = {128, 0}, y = {255, 0}, k = {0, 0};
    TColorManager m = Manager(csCMYK, csBGRA, 8, 8);
    Bytes dst(8, 0xA5);
    m.ConvertRow({c.data(), mg.data(), y.data(), k.data()}, dst.data(), 2, 0xFF);
    // Pixel 0 is C 0, M 128, Y 255, giving red 255, green 127, blue 0; pixel 1 is C 255, giving
    // red 0 and full green and blue. The alpha bytes keep 0xA5.
    EXPECT_EQ(dst, (Bytes{0, 127, 255, 0xA5, 255, 255, 0, 0xA5}));
    const Bytes interleaved = {0, 128, 255, 0, 255, 0, 0, 0};
    Bytes dst3(8, 0xA5);
    m.ConvertRow({interleaved.data(), c.data(), c.data()}, dst3.data(), 2, 0xFF);
    EXPECT_EQ(dst3, dst);
}

// Big-endian 16-bit CMYK (TIFF "MM", Photoshop) gives the colours of the same file at 8 bits.
TEST(ColorManagerCMYK, SixteenBitSamplesInEitherByteOrder) {
    const Bytes raw = Data("cmyk8.raw"), ref = Data("cmyk8.rgb");
    const uint32_t n = static_cast<uint32_t>(raw.size() / 4);
    for (bool bigEndian : {false, true})
        for (uint8_t tb : {8, 16}) {
            Bytes src;
            // Odd values lose 100, so the low byte of each word matters; the result must still
            // stay within 2 of the 8-bit reference.
            for (uint8_t v : raw) {
                const uint16_t w = static_cast<uint16_t>(v * 257 - (v & 1) * 100);  // not only v * 257
                src.push_back(bigEndian ? static_cast<uint8_t>(w >> 8) : static_cast<uint8_t>(w));
                src.push_back(bigEndian ? static_cast<uint8_t>(w) : static_cast<uint8_t>(w >> 8));
            }
            TColorManager m = Manager(csCMYK, csRGB, 16, tb, bigEndian ? TConvertOptions{coNeedByteSwap} : TConvertOptions{});
            // tb / 8 bytes per sample: 3 or 6 bytes per pixel.
            Bytes dst(n * 3 * (tb / 8));
            m.ConvertRow({src.data()}, dst.data(), n, 0xFF);
            for (uint32_t i = 0; i < n * 3; ++i) {
                // 16-bit results are divided by 257 to compare them at 8 bits.
                const int got = tb == 8 ? dst[i] : WordAt(dst, i) / 257;
                EXPECT_NEAR(got, ref[i], 2) << "sample " << i << (bigEndian ? " BE" : " LE") << " to " << int(tb);
            }
        }
}

TEST(ColorManagerCMYK, AgainstPillow) {
    const Bytes raw = Data("cmyk8.raw"), ref = Data("cmyk8.rgb");
    const uint32_t n = static_cast<uint32_t>(raw.size() / 4);
    TColorManager m = Manager(csCMYK, csRGB, 8, 8);
    Bytes dst(n * 3);
    m.ConvertRow({raw.data()}, dst.data(), n, 0xFF);
    // Pillow rounds the product term where the readers' relation truncates it.
    for (uint32_t i = 0; i < n * 3; ++i) EXPECT_NEAR(dst[i], ref[i], 1) << "sample " << i;
    // 8 to 16 bits is the 8-bit result times 257.
    TColorManager wide = Manager(csCMYK, csBGR, 8, 16);
    Bytes dst16(n * 6);
    wide.ConvertRow({raw.data()}, dst16.data(), n, 0xFF);
    for (uint32_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(WordAt(dst16, 3 * i + 2 - c), dst[3 * i + c] * 257);
}

TEST(ColorManagerLab, WorkedExamples) {
    struct Case {
        double l;
        int a, b;
        uint8_t red, green, blue;
    };
    // Without coLabByteRange the L* byte is taken as is (100 is white), and a* and b* as signed
    // bytes (-60 is stored as 196). L* 50 gives Y = ((50 + 16) / 116)^3 = 0.184, and 0.184 x 255 =
    // 47: linear light, with no display curve. L* 4 is on the linear branch: 4 / 903.3 x 255 =
    // 1.1, so 1.
    const Case cases[] = {{100, 0, 0, 255, 255, 255}, {50, 0, 0, 47, 47, 47},     {4, 0, 0, 1, 1, 1},
                          {50, 60, 0, 156, 12, 51},   {50, 0, -60, 0, 54, 179}};
    for (const Case& c : cases) {
        TColorManager m = Manager(csCIELab, csRGB, 8, 8);
        const Bytes src = {static_cast<uint8_t>(c.l), static_cast<uint8_t>(c.a), static_cast<uint8_t>(c.b)};
        Bytes dst(3);
        m.ConvertRow({src.data()}, dst.data(), 1, 0xFF);
        EXPECT_EQ(dst, (Bytes{c.red, c.green, c.blue})) << c.l << " " << c.a << " " << c.b;
    }
    // L* 255 over the byte range is white; chroma with the offset of 128.
    TColorManager m = Manager(csCIELab, csBGR, 8, 8, {coLabByteRange, coLabChromaOffset});
    const Bytes src = {255, 128, 128};
    Bytes dst(3);
    m.ConvertRow({src.data()}, dst.data(), 1, 0xFF);
    // With coLabChromaOffset, 128 is neutral chroma; with coLabByteRange, L* 255 is white.
    EXPECT_EQ(dst, (Bytes{255, 255, 255}));
}

TEST(ColorManagerLab, LinearBranchBelowItsThreshold) {
    // L* 7.9 (linear) and 8 (cube): the two branches meet closely at the threshold.
    TColorManager m = Manager(csCIELab, csRGB, 16, 16, {coLabByteRange});
    // 655.35 per unit maps L* 0..100 onto 0..65535, so the two pixels sit just below and just
    // above 8.
    const Bytes src = Words({static_cast<uint16_t>(7.99 * 655.35), 0, 0, static_cast<uint16_t>(8.01 * 655.35), 0, 0});
    Bytes dst(12);
    m.ConvertRow({src.data()}, dst.data(), 2, 0xFF);
    const double y1 = 7.99 / 903.3, fy = (8.01 + 16) / 116, y2 = fy * fy * fy;
    // Words 1 and 4 are the green samples of the two pixels; with a* = b* = 0 the expectation
    // applies the model's weights to (Y, Y, Y).
    EXPECT_NEAR(WordAt(dst, 1), 65535 * (1.893 * y1 - 0.952 * y1 + 0.059 * y1), 2);
    EXPECT_NEAR(WordAt(dst, 4), 65535 * (1.893 * y2 - 0.952 * y2 + 0.059 * y2), 2);
}

// The readers' L*a*b* relation is a linear-light one with a white of (1, 1, 1); the reference
// decoders render L*a*b* to sRGB, so the generator's model of the relation is the reference.
TEST(ColorManagerLab, AgainstTheModel) {
    const Bytes raw = Data("lab8.raw"), ref = Data("lab8.rgb");
    const uint32_t n = static_cast<uint32_t>(raw.size() / 3);
    TColorManager m = Manager(csCIELab, csRGB, 8, 8, {coLabByteRange});
    Bytes dst(n * 3);
    m.ConvertRow({raw.data()}, dst.data(), n, 0xFF);
    // The model is the reference, so the 8-bit result must match it byte for byte.
    EXPECT_EQ(dst, ref);
    // The same samples at 16 bits (L* over 0..65535, a* and b* signed in 1/256 steps) and
    // planar: within a level of the 8-bit result.
    Bytes l, a, b;
    for (uint32_t i = 0; i < n; ++i) {
        // L* scales by 257; a* and b* become signed words in steps of 256, so a byte of -5 becomes
        // -1280, stored as $FB00.
        const uint16_t ws[3] = {static_cast<uint16_t>(raw[3 * i] * 257), static_cast<uint16_t>(int8_t(raw[3 * i + 1]) * 256),
                                static_cast<uint16_t>(int8_t(raw[3 * i + 2]) * 256)};
        Bytes* planes[3] = {&l, &a, &b};
        for (int c = 0; c < 3; ++c) {
            planes[c]->push_back(static_cast<uint8_t>(ws[c] >> 8));  // big-endian
            planes[c]->push_back(static_cast<uint8_t>(ws[c]));
        }
    }
    // coNeedByteSwap because the planes were written high byte first.
    TColorManager wide = Manager(csCIELab, csRGB, 16, 8, {coLabByteRange, coNeedByteSwap});
    Bytes dst16(n * 3);
    wide.ConvertRow({l.data(), a.data(), b.data()}, dst16.data(), n, 0xFF);
    for (uint32_t i = 0; i < n * 3; ++i) EXPECT_NEAR(dst16[i], ref[i], 1) << "sample " << i;
}

TEST(ColorManagerYCbCr, LookupTables) {
    TColorManager m = Manager(csYCbCr, csBGR, 8, 8);
    Bytes src(3), dst(3);
    m.ConvertRow({src.data()}, dst.data(), 1, 0xFF);
    // The tables exist once the first conversion has prepared them.
    const auto& red = m.GetCrToRedTable();
    const auto& blue = m.GetCbToBlueTable();
    const auto& crGreen = m.GetCrToGreenTable();
    const auto& cbGreen = m.GetCbToGreenTable();
    ASSERT_EQ(red.size(), 256u);
    // With the default weights Cr adds 2 x (1 - 0.299) = 1.402 to red per step from 128: entry 0
    // is 1.402 x -128 = -179.5, giving -179, and entry 255 is 1.402 x 127 = 178.05, giving 178;
    // blue uses 2 x (1 - 0.114) = 1.772 in the same way.
    EXPECT_EQ((std::vector<int32_t>{red[0], red[128], red[255]}), (std::vector<int32_t>{-179, 0, 178}));
    EXPECT_EQ((std::vector<int32_t>{blue[0], blue[128], blue[255]}), (std::vector<int32_t>{-227, 0, 225}));
    EXPECT_EQ((std::vector<int32_t>{crGreen[0], crGreen[128], crGreen[255]}), (std::vector<int32_t>{91, 0, -91}));
    EXPECT_EQ((std::vector<int32_t>{cbGreen[0], cbGreen[128], cbGreen[255]}), (std::vector<int32_t>{44, 0, -44}));
}

TEST(ColorManagerYCbCr, WorkedExamples) {
    struct Case {
        TColorScheme scheme;
        uint8_t y, cb, cr;
        uint8_t blue, green, red;
    };
    // Y 255 with Cb = Cr = 0 gives red 255 - 179 = 76, blue 255 - 227 = 28 and green 255 + 91 +
    // 44, limited to 255. For csPhotoYCC, 156 and 137 are the neutral chroma, so the pixel stays
    // grey 100.
    const Case cases[] = {
        {csYCbCr, 128, 128, 128, 128, 128, 128},
        {csYCbCr, 255, 0, 0, 28, 255, 76},
        {csPhotoYCC, 100, 156, 137, 100, 100, 100},
    };
    for (const Case& c : cases) {
        TColorManager m = Manager(c.scheme, csBGRA, 8, 8);
        const Bytes src = {c.y, c.cb, c.cr};
        Bytes dst = {0, 0, 0, 0x77};
        m.ConvertRow({src.data()}, dst.data(), 1, 0xFF);
        EXPECT_EQ(dst, (Bytes{c.blue, c.green, c.red, 0x77})) << int(c.y) << " " << int(c.cb) << " " << int(c.cr);
    }
    // Photo CD grey under other weights as well.
    TColorManager photo = Manager(csPhotoYCC, csRGB, 8, 8);
    photo.SetYCbCrParameters({0.2125f, 0.7154f, 0.0721f}, 2, 2);
    const Bytes grey = {100, 156, 137};
    Bytes dst(3);
    photo.ConvertRow({grey.data()}, dst.data(), 1, 0xFF);
    // Other weights change the chroma factors, but neutral chroma adds nothing, so the pixel stays
    // 100.
    EXPECT_EQ(dst, Bytes(3, 100));
    // 16-bit Photo CD luma 48573 with neutral chroma: the exact 65982 is limited.
    TColorManager wide = Manager(csPhotoYCC, csBGR, 16, 16);
    // 40092 and 35209 are 156 x 257 and 137 x 257, the neutral chroma at 16 bits.
    const Bytes src16 = Words({48573, 40092, 35209});
    Bytes dst16(6);
    wide.ConvertRow({src16.data()}, dst16.data(), 1, 0xFF);
    EXPECT_EQ(dst16, Words({65535, 65535, 65535}));
}

TEST(ColorManagerYCbCr, AgainstPillow) {
    const Bytes raw = Data("ycbcr8.raw"), ref = Data("ycbcr8.rgb");
    const uint32_t n = static_cast<uint32_t>(raw.size() / 3);
    TColorManager m = Manager(csYCbCr, csRGB, 8, 8);
    Bytes dst(n * 3);
    m.ConvertRow({raw.data()}, dst.data(), n, 0xFF);
    for (uint32_t i = 0; i < n * 3; ++i) EXPECT_NEAR(dst[i], ref[i], 1) << "sample " << i;
    // 16-bit samples, big-endian and planar, to 16 bits: the same relation at 16 bits, the
    // chroma centred on 32768.
    Bytes planes[3];
    for (uint32_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            // Luma times 257 fills 0..65535; chroma times 256 puts 128 on 32768.
            const uint16_t w = static_cast<uint16_t>(raw[3 * i + c] * (c == 0 ? 257 : 256));
            planes[c].push_back(static_cast<uint8_t>(w >> 8));
            planes[c].push_back(static_cast<uint8_t>(w));
        }
    TColorManager wide = Manager(csYCbCr, csRGB, 16, 16, {coNeedByteSwap});
    Bytes dst16(n * 6);
    wide.ConvertRow({planes[0].data(), planes[1].data(), planes[2].data()}, dst16.data(), n, 0xFF);
    // Compared at 8 bits through / 257, within 2 levels.
    for (uint32_t i = 0; i < n * 3; ++i) EXPECT_NEAR(WordAt(dst16, i) / 257.0, ref[i], 2.0) << "sample " << i;
}

// Weights from a file may be missing, zero or not numbers: no division by zero, no NaN
// converted to an integer (the sanitizer build checks), and the tables stay usable.
TEST(ColorManagerYCbCr, UnusableWeightsFallBack) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    TColorManager reference = Manager(csYCbCr, csRGB, 8, 8);
    Bytes src = {200, 30, 220}, want(3);
    reference.ConvertRow({src.data()}, want.data(), 1, 0xFF);

    // Empty, zero, NaN, infinite, subnormal (1e-38) and negative infinite weights.
    const std::vector<std::vector<float>> weights = {
        {}, {0.299f, 0.0f, 0.114f}, {nan, nan, nan}, {inf, 0.587f, 0.114f}, {0.299f, 1e-38f, 0.114f}, {0.299f, -inf, 0.114f},
    };
    for (const auto& w : weights) {
        TColorManager m = Manager(csYCbCr, csRGB, 8, 8);
        m.SetYCbCrParameters(w.data(), w.size(), 2, 2);
        Bytes dst(3);
        m.ConvertRow({src.data()}, dst.data(), 1, 0xFF);
        // Entries no larger than 2^20 show that the factors stayed finite.
        for (int32_t v : m.GetCrToRedTable()) EXPECT_LE(std::abs(v), 1 << 20);
        // Every set except the subnormal one must give the default result; that one only has to
        // keep the tables bounded.
        if (w.empty() || w[1] == 0.0f || std::isnan(w[1]) || std::isinf(w[0]) || std::isinf(w[1]))
            EXPECT_EQ(dst, want);  // the defaults, or the values kept
        // 16-bit samples go through the factors too.
        TColorManager wide = Manager(csYCbCr, csRGB, 16, 16);
        wide.SetYCbCrParameters(w.data(), w.size(), 1, 1);
        const Bytes s16 = Words({50000, 1000, 64000});
        Bytes d16(6);
        // d16 is not compared: the conversion running without a NaN turned into an integer is what
        // this checks.
        wide.ConvertRow({s16.data()}, d16.data(), 1, 0xFF);
    }
}

TEST(ColorManagerYCbCr, ParameterChecks) {
    TColorManager m;
    // Horizontal 1 with vertical 2 is refused, yet the coefficients are already stored and the
    // subsampling stays 1.
    EXPECT_EQ(ErrorOf([&] { m.SetYCbCrParameters({0.2125f, 0.7154f, 0.0721f}, 1, 2); }), gs::vxsverticalsubsamplingerror);
    EXPECT_FLOAT_EQ(m.GetYCbCrCoefficients()[0], 0.2125f);  // taken before the check
    EXPECT_FLOAT_EQ(m.GetYCbCrCoefficients()[2], 0.0721f);
    EXPECT_EQ(m.GetYCbCrSubsampling()[1], 1);
    // 3 and 0 are refused as subsampling; a single coefficient replaces only the first weight.
    EXPECT_EQ(ErrorOf([&] { m.SetYCbCrParameters({0.3f}, 3, 1); }), gs::vxsinvalidsubsampling);
    EXPECT_EQ(ErrorOf([&] { m.SetYCbCrParameters({0.3f}, 2, 0); }), gs::vxsinvalidsubsampling);
    EXPECT_FLOAT_EQ(m.GetYCbCrCoefficients()[0], 0.3f);
    EXPECT_FLOAT_EQ(m.GetYCbCrCoefficients()[1], 0.7154f);
    // Four coefficients are accepted with the third taken as blue, and 4 x 2 subsampling passes.
    m.SetYCbCrParameters({0.1f, 0.2f, 0.3f, 0.4f}, 4, 2);
    EXPECT_FLOAT_EQ(m.GetYCbCrCoefficients()[2], 0.3f);
    EXPECT_EQ(m.GetYCbCrSubsampling()[0], 4);
    EXPECT_EQ(m.GetYCbCrSubsampling()[1], 2);
    // New weights mark the settings changed, so that the next row builds the tables from them
    // also where the layout stays (a reader used for one file after another); the same weights
    // again change nothing.
    m = Manager(csYCbCr, csRGB, 8, 8);
    const Bytes src = {100, 60, 200};
    Bytes first(3), again(3), fresh(3);
    m.SetYCbCrParameters({0.299f, 0.587f, 0.114f}, 1, 1);
    m.ConvertRow({src.data()}, first.data(), 1, 0xFF);
    m.SetYCbCrParameters({0.299f, 0.587f, 0.114f}, 1, 1);
    EXPECT_FALSE(m.GetSettingsChanged());
    m.SetYCbCrParameters({0.2126f, 0.7152f, 0.0722f}, 1, 1);
    EXPECT_TRUE(m.GetSettingsChanged());
    m.ConvertRow({src.data()}, again.data(), 1, 0xFF);
    TColorManager other = Manager(csYCbCr, csRGB, 8, 8);
    other.SetYCbCrParameters({0.2126f, 0.7152f, 0.0722f}, 1, 1);
    other.ConvertRow({src.data()}, fresh.data(), 1, 0xFF);
    // A manager given the new weights from the start makes the same bytes, so the tables were
    // rebuilt and not kept from the first weights.
    EXPECT_EQ(again, fresh);
    EXPECT_NE(again, first);
}

TEST(ColorManagerTargets, AlphaOfTheTargetIsLeftAlone) {
    for (TColorScheme s : {csCMYK, csCIELab, csYCbCr, csPhotoYCC}) {
        TColorManager m = Manager(s, csBGRA, 8, 8);
        const Bytes src(8, 100);
        Bytes dst = {1, 1, 1, 0x3E, 1, 1, 1, 0x3F};
        // The alpha bytes must survive both a converted pixel and, for CMYK under mask $80, a
        // pixel that is left out.
        m.ConvertRow({src.data()}, dst.data(), 2, s == csCMYK ? 0x80 : 0xFF);
        EXPECT_EQ(dst[3], 0x3E) << int(s);
        EXPECT_EQ(dst[7], 0x3F) << int(s);
    }
}

// ---------------------------------------------------------------- palettes

TEST(ColorManagerPalette, BuildersAndRespread) {
    TColorManager m;
    // Count capped at 256.
    Bytes rgb(300 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i);
    // 300 entries asked for, 256 built; entry 1 is bytes 3, 4, 5 of the ramp.
    TMaxLogPalette p = m.CreateColorPalette({rgb.data()}, pfInterlaced8Triple, 300, false);
    EXPECT_EQ(p.palVersion, 0x300);
    EXPECT_EQ(p.palNumEntries, 256);
    EXPECT_EQ(Entry(p, 1), MakeColor(3, 4, 5));
    // rgb True: the entries are stored blue, green, red.
    p = m.CreateColorPalette({rgb.data()}, pfInterlaced8Triple, 2, true);
    EXPECT_EQ(Entry(p, 1), MakeColor(5, 4, 3));
    // Quad entries skip their fourth byte; planes are red, green, blue whatever rgb says.
    const Bytes quad = {1, 2, 3, 99, 4, 5, 6, 99};
    p = m.CreateColorPalette({quad.data()}, pfInterlaced8Quad, 2, true);
    // Quad entry 1 is bytes 4, 5, 6 with its 99 skipped; read blue first, red is 6.
    EXPECT_EQ(Entry(p, 1), MakeColor(6, 5, 4));
    const Bytes r = {10, 11}, g = {20, 21}, b = {30, 31};
    for (bool flag : {false, true}) {
        p = m.CreateColorPalette({r.data(), g.data(), b.data()}, pfPlane8Triple, 2, flag);
        EXPECT_EQ(Entry(p, 1), MakeColor(11, 21, 31));
    }
    // Gamma applies to the entries.
    m.TargetOptions = {coApplyGamma};
    p = m.CreateColorPalette({quad.data()}, pfInterlaced8Quad, 1, false);
    EXPECT_EQ(Entry(p, 0), MakeColor(m.GetGammaTable()[1], m.GetGammaTable()[2], m.GetGammaTable()[3]));
    m.TargetOptions = {};

    // 2-bit indices for a 4-bit target: entries 0, 5, 10, 15 take the colours 0..3, the
    // others repeat the nearest lower one.
    m.SetSourceBitsPerSample(2);
    m.SetTargetBitsPerSample(4);
    const Bytes four = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    // Target entry i takes source colour i x 3 / 15, truncated: entry 9 gives 1.8, so the second
    // colour, and entry 15 gives 3, the fourth.
    p = m.CreateColorPalette({four.data()}, pfInterlaced8Triple, 4, false);
    EXPECT_EQ(p.palNumEntries, 16);
    const int want[16] = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Entry(p, i), MakeColor(want[i], want[i], want[i])) << i;
    // 8-bit indices for a 4-bit target: entry i is colour 17 i.
    m.SetSourceBitsPerSample(8);
    p = m.CreateColorPalette({rgb.data()}, pfInterlaced8Triple, 256, false);
    EXPECT_EQ(p.palNumEntries, 16);
    // 8 bits to 4: entry 2 takes source entry 2 x 17 = 34, bytes 102..104 of the ramp.
    EXPECT_EQ(Entry(p, 2), MakeColor(102, 103, 104));
    // Equal depths keep the count.
    m.SetSourceBitsPerSample(4);
    p = m.CreateColorPalette({rgb.data()}, pfInterlaced8Triple, 5, false);
    // Equal 4-bit depths keep the given count of 5 rather than filling 16 entries.
    EXPECT_EQ(p.palNumEntries, 5);
    // An unknown format fills nothing.
    p = m.CreateColorPalette({rgb.data()}, static_cast<TRawPaletteFormat>(9), 5, false);
    EXPECT_EQ(p.palNumEntries, 5);
    EXPECT_EQ(Entry(p, 1), 0);
}

// 16-bit colour maps: words scaled to bytes, byte-swapped when big-endian; 16-bit indices
// for an 8-bit target take entry i from the file's entry 257 i, never from past the record.
TEST(ColorManagerPalette, SixteenBitColourMaps) {
    TColorManager m;
    const Bytes le = Words({0x1234, 65535, 0, 257, 512, 1000});
    TMaxLogPalette p = m.CreateColorPalette({le.data()}, pfInterlaced16Triple, 2, false);
    // Entry 0 is $1234, 65535, 0: $1234 = 4660 scales to 18.1, so 18.
    EXPECT_EQ(Entry(p, 0), MakeColor(18, 255, 0));
    // Entry 1 is 257, 512, 1000: scaled and truncated to 1, 1 (1.99) and 3 (3.89).
    EXPECT_EQ(Entry(p, 1), MakeColor(1, 1, 3));
    m.SourceOptions = {coNeedByteSwap};
    p = m.CreateColorPalette({le.data()}, pfInterlaced16Quad, 1, true);
    // Swapped, the quad reads $3412, 65535, 0 and skips its fourth word; read blue first, red is
    // 0, green 255 and blue $3412 scaled.
    EXPECT_EQ(Entry(p, 0), MakeColor(0, 255, 0x3412 / 257));

    m.SourceOptions = {};
    m.SetSourceBitsPerSample(16);
    m.SetTargetBitsPerSample(8);
    const uint32_t n = 65536;
    std::vector<uint16_t> red(n), green(n), blue(n);
    for (uint32_t i = 0; i < n; ++i) {
        red[i] = static_cast<uint16_t>(i);
        green[i] = static_cast<uint16_t>(65535 - i);
        blue[i] = static_cast<uint16_t>(i * 7);
    }
    p = m.CreateColorPalette({red.data(), green.data(), blue.data()}, pfPlane16Triple, n, false);
    // 16-bit indices for an 8-bit target give 256 entries, entry i taken from file entry 257 i, so
    // entry 255 reads entry 65535.
    EXPECT_EQ(p.palNumEntries, 256);
    for (int i : {0, 1, 100, 255})
        EXPECT_EQ(Entry(p, i), MakeColor(257 * i / 257, (65535 - 257 * i) / 257, uint16_t(257 * i * 7) / 257)) << i;
    // Fewer entries than the respread reaches: black beyond them.
    p = m.CreateColorPalette({red.data(), green.data(), blue.data()}, pfPlane16Triple, 600, false);
    // With 600 entries only entries 0..2 have a source (257 x 2 = 514, while 771 lies past the
    // end). Entry 2 is 514 / 257 = 2, 65021 / 257 = 253 and 3598 / 257 = 14.
    EXPECT_EQ(Entry(p, 2), MakeColor(2, 253, 14));
    EXPECT_EQ(Entry(p, 3), 0);
}

TEST(ColorManagerPalette, GreyRamps) {
    TColorManager m;
    m.SetTargetSamplesPerPixel(1);
    m.SetTargetBitsPerSample(1);
    // true puts white at entry 0 and black at the last entry.
    TMaxLogPalette p = m.CreateGrayscalePalette(true);
    EXPECT_EQ(p.palNumEntries, 2);
    EXPECT_EQ(Entry(p, 0), MakeColor(255, 255, 255));
    EXPECT_EQ(Entry(p, 1), 0);
    p = m.CreateGrayscalePalette(false);
    EXPECT_EQ(Entry(p, 0), 0);
    m.SetTargetBitsPerSample(4);
    p = m.CreateGrayscalePalette(false);
    EXPECT_EQ(p.palNumEntries, 16);
    // At 4 bits entry 3 is 3 x 17 = 51.
    EXPECT_EQ(Entry(p, 3), MakeColor(51, 51, 51));
    m.SetTargetBitsPerSample(16);  // capped at 8 bits
    p = m.CreateGrayscalePalette(true);
    EXPECT_EQ(p.palNumEntries, 256);
    EXPECT_EQ(Entry(p, 0), MakeColor(255, 255, 255));
    // The reversed 8-bit ramp: entry 200 is 255 - 200 = 55.
    EXPECT_EQ(Entry(p, 200), MakeColor(55, 55, 55));
    m.SetTargetBitsPerSample(8);
    m.TargetOptions = {coApplyGamma};
    p = m.CreateGrayscalePalette(false);
    // With coApplyGamma the ramp goes through the default table: 128 gives 186.
    EXPECT_EQ(Entry(p, 128), MakeColor(186, 186, 186));
}

// Whole rows take the row kernels; single pixels the per-pixel loops. Both give the same bytes
// for every layout with a whole-row path, over rows long enough for the vector forms.
TEST(ColorManagerRows, WholeRowsEqualPixelByPixel) {
    struct Case {
        TColorScheme source, target;
        uint8_t sourceBits, targetBits;
        TConvertOptions sourceOptions;
        size_t sourcePixelBits, targetPixelBits;
    };
    const Case cases[] = {
        {csRGB, csBGR, 8, 8, {}, 24, 24},       {csBGR, csBGR, 8, 8, {}, 24, 24},
        {csRGBA, csBGRA, 8, 8, {}, 32, 32},     {csRGB, csBGR, 16, 8, {coNeedByteSwap}, 48, 24},
        {csRGB, csBGR, 16, 8, {}, 48, 24},      {csRGB, csRGB, 16, 8, {coNeedByteSwap}, 48, 24},
        {csBGR, csBGR, 16, 8, {}, 48, 24},      {csCMYK, csBGR, 8, 8, {}, 32, 24},
        {csCMYK, csRGB, 8, 8, {}, 32, 24},      {csG, csG, 8, 8, {}, 8, 8},
        {csG, csG, 16, 8, {coNeedByteSwap}, 16, 8}, {csG, csIndexed, 16, 8, {}, 16, 8},
        {csRGB, csRGB, 16, 8, {}, 48, 24},      {csBGR, csRGB, 16, 8, {coNeedByteSwap}, 48, 24},
        {csIndexed, csIndexed, 4, 8, {}, 4, 8}, {csIndexed, csIndexed, 2, 8, {}, 2, 8},
        {csIndexed, csIndexed, 1, 8, {}, 1, 8}, {csIndexed, csIndexed, 8, 8, {}, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.source) << " " << int(c.sourceBits) << " -> " << int(c.target));
        const uint32_t count = 203;
        Bytes src(count * c.sourcePixelBits / 8 + 8);
        uint32_t seed = 12345;
        // A fixed seed makes the bytes the same on every run; the first 64 bytes are then
        // overwritten with 0 and 255 in turn.
        for (auto& b : src) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
        for (size_t i = 0; i < 64 && i < src.size(); ++i) src[i] = static_cast<uint8_t>(i % 2 ? 0xFF : 0);  // extremes
        TColorManager m = Manager(c.source, c.target, c.sourceBits, c.targetBits, c.sourceOptions);
        // Both buffers start with the same 0x5A fill and 16 spare bytes, so a byte written by one
        // path and not by the other shows in the comparison.
        Bytes whole(count * c.targetPixelBits / 8 + 16, 0x5A), single(whole.size(), 0x5A);
        m.ConvertRow({src.data()}, whole.data(), count, 0xFF);
        // Sub-byte sources advance 8 / bits pixels per call, so each call starts on a byte
        // boundary; wider sources go one pixel at a time.
        const uint32_t step = c.sourcePixelBits < 8 ? 8 / static_cast<uint32_t>(c.sourcePixelBits) : 1;
        for (uint32_t k = 0; k < count; k += step)
            m.ConvertRow({src.data() + k * c.sourcePixelBits / 8}, single.data() + k * c.targetPixelBits / 8,
                         std::min(step, count - k), 0xFF);
        EXPECT_EQ(whole, single);
    }
}
