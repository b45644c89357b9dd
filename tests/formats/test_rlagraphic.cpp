// The RLA reader: its signature test, the header's properties, scan lines bottom-up or
// top-down, the matte as alpha, the file's gamma, the channel types it does not read, and
// the refusals of impossible files. Hand-made fixtures (tests/data/rla/make_fixtures.py)
// and the corpus against a small reference decoder of the layout (tests/data/rla/rlaref.py).
#include <gtest/gtest.h>

#include <cmath>

#include "base/bytes.h"
#include "core/imagegeometry.h"
#include "formats/graphiccolor.h"
#include "formats/rlagraphic.h"
#include "tests/formats/extreadertest.h"

namespace lx {
namespace {

using test::Bytes;

const char kInvalid[] = "Cannot load image. Invalid or unexpected RLA image format.";
const char kColorFormat[] = "Invalid color format in RLA file.";
const char kSampleCount[] = "Sample count per pixel does not correspond to the given color scheme.";
const char kNoMethod[] = "Color conversion failed. Could not find a proper method.";
const char kReadError[] = "Stream read error";

std::string ReferenceCommand() { return "/usr/bin/python3 " + test::DataPath("rla/rlaref.py"); }

LX_DECODER_CASES(Rla) {
    auto row = [](std::string suite, test::TFileSet files) {
        test::TDecoderCase c = test::ReaderRow<TRLAGraphic>(std::move(suite), std::move(files));
        c.IsError = test::IsA<EInvalidGraphic, EColorConversionError, EReadError>;
        c.Reference = test::ext::CommandReference("rlaref", "", ReferenceCommand());
        return c;
    };
    test::TDecoderCase made = row("RlaFiles", test::DataFiles("rla", ".rla"));
    made.MinFiles = 5;
    // Every record ends the file or is followed by the records it needs: no cut decodes.
    made.Cuts.EveryCutFails = {"*"};
    test::TDecoderCase corpus = row("RlaCorpus", test::CorpusFiles("rla"));
    corpus.MinFiles = 14;
    // Channel types other than "rgb" and "xyz": nothing is loaded, nothing raised. Channels
    // of more than 8 bits are not read.
    for (const char* name : {"crash1.rla", "crash2.rla"}) corpus.Expect[name] = test::TExpect::NoPixels;
    for (const char* set : {"ginsu_a", "ginsu_rgb", "ginsu_rgba", "imgmake_rgba"})
        for (const char* bits : {"10", "16"}) {
            const std::string name = std::string(set) + "_nc" + bits + ".rla";
            corpus.Expect[name] = test::TExpect::Refuse;
            corpus.Messages[name] = kColorFormat;
        }
    return {made, corpus};
}

// A header and the records of each stored scan line (one record per channel), with the
// offset table between them.
struct THeader {
    int16_t Left = 0, Right = 0, Bottom = 0, Top = 0;
    uint16_t Channels = 3, Mattes = 0, Bits = 8, Revision = 0xFFFE;
    std::string Gamma, Type = "rgb";
};

Bytes Rla(const THeader& h, const std::vector<std::vector<Bytes>>& lines) {
    Bytes b(740, 0);
    const int16_t window[4] = {h.Left, h.Right, h.Bottom, h.Top};
    for (int i = 0; i < 4; ++i) {
        StoreBE16(&b[2 * i], static_cast<uint16_t>(window[i]));
        StoreBE16(&b[8 + 2 * i], static_cast<uint16_t>(window[i]));
    }
    StoreBE16(&b[20], h.Channels);
    StoreBE16(&b[22], h.Mattes);
    StoreBE16(&b[26], h.Revision);
    std::copy(h.Gamma.begin(), h.Gamma.end(), b.begin() + 28);
    std::copy(h.Type.begin(), h.Type.end(), b.begin() + 580);
    StoreBE16(&b[658], h.Bits);
    const size_t table = b.size();
    b.resize(table + 4 * lines.size());
    for (size_t y = 0; y < lines.size(); ++y) {
        const uint32_t offset = static_cast<uint32_t>(b.size());
        for (int k = 0; k < 4; ++k) b[table + 4 * y + k] = static_cast<uint8_t>(offset >> (24 - 8 * k));
        for (const Bytes& record : lines[y]) {
            b.push_back(static_cast<uint8_t>(record.size() >> 8));
            b.push_back(static_cast<uint8_t>(record.size()));
            b.insert(b.end(), record.begin(), record.end());
        }
    }
    return b;
}

// A record copying its values.
Bytes Literal(const Bytes& values) {
    Bytes r(values.size() + 1);
    r[0] = static_cast<uint8_t>(-static_cast<int>(values.size()));
    std::copy(values.begin(), values.end(), r.begin() + 1);
    return r;
}

// One scan line of RGB with each channel one literal.
std::vector<Bytes> Line(const Bytes& red, const Bytes& green, const Bytes& blue) {
    return {Literal(red), Literal(green), Literal(blue)};
}

TEST(RlaSignature, StreamAndFile) {
    const std::vector<std::vector<Bytes>> one = {Line({1}, {2}, {3})};
    THeader upper, revision, xyz, other;
    upper.Type = "RGB";
    revision.Revision = 0xFFFD;
    xyz.Type = "xyz";
    other.Type = "rgbz";
    Bytes headerOnly = Rla(THeader{}, {});  // exactly 740 bytes: not more
    struct Case {
        Bytes data;
        bool rla;
    };
    const Case cases[] = {
        {Rla(THeader{}, one), true}, {Rla(xyz, one), true},         {Rla(upper, one), false},
        {Rla(revision, one), false}, {Rla(other, one), false},      {headerOnly, false},
        {Bytes(10, 0), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::CanLoadBytes<TRLAGraphic>(c.data), c.rla);
    }
    EXPECT_TRUE(TRLAGraphic::CanLoad(test::DataPath("rla/rgb_bottomup.rla")));
    EXPECT_FALSE(TRLAGraphic::CanLoad(test::DataPath("rla/rlaref.py")));
    EXPECT_FALSE(TRLAGraphic::CanLoad(test::TempPath("missing.rla")));
}

TEST(RlaLoad, PropertiesAndOrientation) {
    TRLAGraphic g;
    g.LoadFromFile(test::DataPath("rla/rgb_bottomup.rla"));
    const TImageProperties& p = g.ImageProperties;
    EXPECT_EQ(g.GetPixelFormat(), pf24bit);
    EXPECT_EQ(g.GetWidth(), 23);
    EXPECT_EQ(g.GetHeight(), 9);
    EXPECT_TRUE(p.Options.Contains(ioBigEndian));
    EXPECT_FALSE(p.Options.Contains(ioUseGamma));
    EXPECT_EQ(p.ColorScheme, csRGB);
    EXPECT_EQ(p.SamplesPerPixel, 3);
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.BitsPerPixel, 24);
    EXPECT_EQ(p.Compression, ctRLE);
    EXPECT_TRUE(p.BottomUp);

    // Active bottom 0, top 479: 480 rows, the first stored scan line at the bottom. The
    // same rows with bottom 479 and top 0 are stored top first.
    std::vector<std::vector<Bytes>> lines(480, Line({0}, {0}, {0}));
    lines[0] = Line({200}, {100}, {50});
    THeader up;
    up.Top = 479;
    auto u = test::LoadBytes<TRLAGraphic>(Rla(up, lines));
    EXPECT_EQ(u->GetHeight(), 480);
    EXPECT_TRUE(u->ImageProperties.BottomUp);
    EXPECT_EQ(u->GetPixel(0, 479), MakeColor(200, 100, 50));
    EXPECT_EQ(u->GetPixel(0, 0), MakeColor(0, 0, 0));
    THeader down;
    down.Bottom = 479;
    auto d = test::LoadBytes<TRLAGraphic>(Rla(down, lines));
    EXPECT_FALSE(d->ImageProperties.BottomUp);
    EXPECT_EQ(d->GetPixel(0, 0), MakeColor(200, 100, 50));
    // The width counts from the active window's left edge, which may be negative.
    THeader shifted;
    shifted.Left = -2;
    auto s = test::LoadBytes<TRLAGraphic>(Rla(shifted, {Line({1, 2, 3}, {4, 5, 6}, {7, 8, 9})}));
    EXPECT_EQ(s->GetWidth(), 3);
    EXPECT_EQ(s->GetPixel(2, 0), MakeColor(3, 6, 9));
}

// One matte channel: pf32bit with the matte as alpha, against the reference's alpha too.
TEST(RlaLoad, MatteAsAlpha) {
    TRLAGraphic g;
    const std::string path = test::DataPath("rla/rgba_matte.rla");
    g.LoadFromFile(path);
    EXPECT_EQ(g.GetPixelFormat(), pf32bit);
    EXPECT_EQ(g.ImageProperties.ColorScheme, csRGBA);
    EXPECT_EQ(g.ImageProperties.SamplesPerPixel, 4);
    std::string output;
    ASSERT_EQ(test::Run(ReferenceCommand() + " '" + path + "'", &output), 0);
    test::TRgbaImage reference;
    ASSERT_TRUE(test::ParseNetpbm(output, reference));
    EXPECT_EQ(test::ToRgba(g, true).Rgba, reference.Rgba);
}

// The gamma text: a positive number other than 1.0 maps the colours through the colour
// manager's table for it and the display's 2.2; the matte is left as stored. Other texts
// apply nothing, and nothing of one load's gamma stays for the next.
TEST(RlaLoad, Gamma) {
    const std::vector<std::vector<Bytes>> line = {{Literal({0, 64, 255}), Literal({128, 1, 2}), Literal({3, 4, 5}), Literal({64, 64, 64})}};
    struct Case {
        const char* text;
        float gamma;
    };
    const Case cases[] = {{"2.2", 2.2f}, {" 2.2 ", 2.2f}, {"+22e-1", 2.2f}, {"0.5", 0.5f}, {"1.0", 1.0f}, {"", 1.0f},
                          {"0.0", 1.0f}, {"-2", 1.0f},  {"abc", 1.0f},    {"nan", 1.0f}, {"inf", 1.0f}, {"0x2", 1.0f},
                          {"2,2", 1.0f}, {"2.2x", 1.0f}, {"1e99", 1.0f}};
    TRLAGraphic g;
    for (const Case& c : cases) {
        THeader h;
        h.Right = 2;
        h.Mattes = 1;
        h.Gamma = c.text;
        const Bytes file = Rla(h, line);
        TReadOnlyMemoryStream s(file.data(), file.size());
        g.LoadFromStream(s);
        EXPECT_FLOAT_EQ(g.ImageProperties.FileGamma, c.gamma) << c.text;
        EXPECT_EQ(g.ImageProperties.Options.Contains(ioUseGamma), c.gamma != 1.0f) << c.text;
        const double exponent = 1.0 / (2.2 * c.gamma);
        auto level = [&](int v) { return static_cast<uint8_t>(std::lround(std::pow(v / 255.0, exponent) * 255)); };
        const uint8_t* p = g.GetScanLine(0);
        EXPECT_EQ(p[2], c.gamma == 1.0f ? 0 : level(0)) << c.text;
        EXPECT_NEAR(p[6], c.gamma == 1.0f ? 64 : level(64), 1) << c.text;   // red of the second pixel
        EXPECT_NEAR(p[4], c.gamma == 1.0f ? 4 : level(4), 1) << c.text;     // blue of the second pixel
        EXPECT_EQ(p[7], 64) << c.text;                                      // alpha as stored
    }
    // The fixture with "2.2" matches the reference decoder's table exactly (harness row).
    TRLAGraphic f;
    f.LoadFromFile(test::DataPath("rla/rgb_gamma22.rla"));
    EXPECT_FLOAT_EQ(f.ImageProperties.FileGamma, 2.2f);
}

// Runs and copies that reach past the row are cut at it; a record's packets end with its
// length, also in the middle of a copy.
TEST(RlaLoad, RunsStayInsideTheRow) {
    THeader h;
    h.Right = 1;  // 2 pixels
    const Bytes longRun = {0x7F, 9};                    // 128 nines
    const Bytes longCopy = {0x80, 1, 2, 3, 4, 5, 6};     // a copy of 128 announced, 6 there
    const Bytes cut = {0x05};                           // a run without its value
    auto g = test::LoadBytes<TRLAGraphic>(Rla(h, {{longRun, longCopy, cut}}));
    EXPECT_EQ(g->GetPixel(0, 0), MakeColor(9, 1, 0));
    EXPECT_EQ(g->GetPixel(1, 0), MakeColor(9, 2, 0));
}

// Files the reader does not read: "xyz" and 4-bit channels through the colour manager, other channel types load
// nothing (a reader that held a picture ends empty), a header or record cut short is the stream's read error.
TEST(RlaLoad, ChannelTypesAndShortFiles) {
    THeader xyz;
    xyz.Type = "xyz";
    EXPECT_EQ(test::MessageOf<EColorConversionError>(
                  [&] { test::LoadBytes<TRLAGraphic>(Rla(xyz, {Line({1}, {2}, {3})})); }),
              kNoMethod);
    THeader packed;
    packed.Bits = 4;
    EXPECT_EQ(test::MessageOf<EColorConversionError>(
                  [&] { test::LoadBytes<TRLAGraphic>(Rla(packed, {Line({1}, {2}, {3})})); }),
              kNoMethod);

    THeader other;
    other.Type = "rgbz";
    auto g = test::LoadBytes<TRLAGraphic>(Rla(other, {Line({1}, {2}, {3})}));
    EXPECT_EQ(g->GetWidth(), 0);
    EXPECT_EQ(g->GetHeight(), 0);
    EXPECT_EQ(g->ImageProperties.Width, 0u);
    // Into a reader that held a picture: it ends as the new one does, the picture gone.
    auto used = test::LoadBytes<TRLAGraphic>(Rla(THeader{}, {Line({1}, {2}, {3})}));
    ASSERT_EQ(used->GetWidth(), 1);
    const Bytes foreign = Rla(other, {Line({1}, {2}, {3})});
    TReadOnlyMemoryStream s(foreign.data(), foreign.size());
    used->LoadFromStream(s);
    EXPECT_TRUE(used->GetEmpty());
    EXPECT_EQ(used->GetPixelFormat(), g->GetPixelFormat());
    EXPECT_EQ(used->PaletteCount, 0);

    Bytes whole = Rla(THeader{}, {Line({1}, {2}, {3})});
    for (size_t n : {size_t{0}, size_t{739}, size_t{742}, whole.size() - 1}) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
        EXPECT_EQ(test::MessageOf<EReadError>([&] { test::LoadBytes<TRLAGraphic>(cut); }), kReadError) << n;
    }
}

// Impossible files are refused before the bitmap is sized, also under a low memory limit:
// the window's width (zero, negative, too large), channel and matte counts the reader does not
// read (also those that fit a byte only when cut to it), channels above 8 bits, offsets and
// tables outside the file, and sizes the records cannot encode.
TEST(RlaLoad, RefusesImpossibleFiles) {
    struct Case {
        const char* name;
        test::TErrorTest expected;
    };
    const auto invalid = test::Raises<EInvalidGraphic>(kInvalid), colorFormat = test::Raises<EInvalidGraphic>(kColorFormat);
    const auto readError = test::Raises<EReadError>(kReadError), sampleCount = test::Raises<EColorConversionError>(kSampleCount);
    const Case cases[] = {
        {"huge.rla", invalid},           {"zero_width.rla", invalid},       {"negative_width.rla", invalid},
        {"wide.rla", readError},         {"offset_outside.rla", readError}, {"short_table.rla", readError},
        {"channels259.rla", sampleCount}, {"matte2.rla", sampleCount},      {"deep16.rla", colorFormat},
        {"bits264.rla", colorFormat},
    };
    for (int64_t limit : {DecodeMemoryLimit(), int64_t{16} << 20}) {
        TDecodeMemoryLimit lowered(limit);
        for (const Case& c : cases) {
            TRLAGraphic g;
            try {
                g.LoadFromFile(test::DataPath(std::string("rla/hostile/") + c.name));
                ADD_FAILURE() << c.name << " loaded";
            } catch (const std::exception& e) {
                EXPECT_TRUE(c.expected(e)) << c.name << ": " << e.what();
            }
            EXPECT_EQ(g.GetWidth(), 0) << c.name;  // nothing sized
        }
    }
    // Colour channel counts other than three, with or without a matte.
    for (uint16_t channels : {0, 1, 2, 4}) {
        THeader h;
        h.Channels = channels;
        EXPECT_EQ(test::MessageOf<EColorConversionError>(
                      [&] { test::LoadBytes<TRLAGraphic>(Rla(h, {Line({1}, {2}, {3})})); }),
                  kSampleCount)
            << channels;
    }
    // A window the size gate takes but the memory limit does not.
    TDecodeMemoryLimit lowered(1 << 20);
    THeader big;
    big.Right = 32000;
    big.Top = 20;
    EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { test::LoadBytes<TRLAGraphic>(Rla(big, {})); }), kInvalid);
}

TEST(RlaLoad, GammaText) {
    float v = 0;
    EXPECT_TRUE(rla::ParseGamma("2.2", v));
    EXPECT_FLOAT_EQ(v, 2.2f);
    EXPECT_TRUE(rla::ParseGamma("\t1.", v));
    EXPECT_FLOAT_EQ(v, 1.0f);
    EXPECT_TRUE(rla::ParseGamma(".45", v));
    EXPECT_FLOAT_EQ(v, 0.45f);
    for (const char* bad : {"", " ", ".", "+", "1e", "1e+", "e5", "2.2.2", "1 2", "INF", "NaN", "0x1p1"})
        EXPECT_FALSE(rla::ParseGamma(bad, v)) << bad;
}

}  // namespace
}  // namespace lx
