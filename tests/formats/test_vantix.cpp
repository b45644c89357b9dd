// The extended reader base: signature tests, image properties, the frame of a load with its
// progress reports and errors (through a minimal reader of a made-up format), the size gate,
// and the shared routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "base/boundedreader.h"
#include "base/bytes.h"
#include "base/streams.h"
#include "core/imagegeometry.h"
#include "formats/graphicstrings.h"
#include "formats/vantix.h"
#include "tests/common/testutil.h"

using namespace lx;
namespace gs = lx::graphicstrings;

namespace {

using Bytes = std::vector<uint8_t>;

static_assert(std::is_nothrow_destructible_v<TVantixGraphic>, "a reader's destruction never raises");
static_assert(std::is_nothrow_destructible_v<TColorManager>, "the colour manager's destruction never raises");

// "MINI", width and height (LE16), colour scheme, bits per sample, then the rows uncompressed;
// an indexed image carries a palette of 2^bits RGB entries before its rows.
constexpr size_t kHeader = 10;

Bytes MakeMini(uint16_t w, uint16_t h, TColorScheme scheme, uint8_t bits, const Bytes& body) {
    Bytes b(kHeader + body.size());
    std::memcpy(b.data(), "MINI", 4);
    StoreLE16(&b[4], w);
    StoreLE16(&b[6], h);
    b[8] = static_cast<uint8_t>(scheme);
    b[9] = bits;
    if (!body.empty()) std::memcpy(&b[kHeader], body.data(), body.size());
    return b;
}

struct TReport {
    TProgressStage Stage;
    int Percent;
    bool Redraw;
    TRect Rect;
    std::string Message;
};

class TMiniGraphic : public TVantixGraphic {
public:
    const char* ClassName() const override { return "TMiniGraphic"; }

    static bool CanLoad(TStream& stream) {
        return ProbeStream(stream, [](TBoundedReader& r) {
            const uint8_t* p = r.TryTake(kHeader);
            return p && std::memcmp(p, "MINI", 4) == 0;
        });
    }
    static bool CanLoad(const std::string& fileName) { return CanLoadFile<TMiniGraphic>(fileName); }

    bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override {
        TVantixGraphic::ReadImageProperties(stream, imageIndex);
        const int64_t start = stream.Position();
        uint8_t p[kHeader];
        bool whole;
        {
            TBoundedReader r(stream);
            whole = r.TryRead(p, kHeader);
        }
        stream.Seek(start, soFromBeginning);
        if (!whole || std::memcmp(p, "MINI", 4) != 0) return false;
        ImageProperties.Width = LoadLE16(p + 4);
        ImageProperties.Height = LoadLE16(p + 6);
        ImageProperties.ColorScheme = static_cast<TColorScheme>(p[8]);
        ImageProperties.BitsPerSample = p[9];
        ImageProperties.SamplesPerPixel = ImageProperties.ColorScheme == csRGB ? 3 : 1;
        ImageProperties.BitsPerPixel = static_cast<uint8_t>(ImageProperties.BitsPerSample * ImageProperties.SamplesPerPixel);
        ImageProperties.Compression = ctNone;
        return ImageProperties.Width > 0 && ImageProperties.Height > 0;
    }

    void LoadFromStream(TStream& stream) override {
        TLoadFrame frame{"MINI"};
        frame.Shortfall = sfReadErrorInFile;
        frame.ForeignHeaderLoadsNothing = ForeignLoadsNothing;
        RunLoad(stream, frame, [&](TBoundedReader& r) {
            const TImageProperties& ip = ImageProperties;
            // A variant of the format whose images are not read (as a tiled TIFF's), after a
            // palette set on the way.
            if (ip.ColorScheme == csUnknown) {
                TMaxLogPalette some{};
                some.palVersion = 0x300;
                some.palNumEntries = 2;
                some.palPalEntry[1] = tagPALETTEENTRY{9, 8, 7, 0};
                SetLogPalette(&some);
                return;
            }
            if (RefuseBeforeImage) RaiseInvalidImage();
            TImagePlan plan;
            plan.Source = TSampleLayout(ip.ColorScheme, ip.BitsPerSample, ip.SamplesPerPixel);
            plan.Target = TSampleLayout(ip.ColorScheme == csRGB ? TargetScheme : csIndexed,
                                        ip.BitsPerSample == 2 ? 4 : ip.BitsPerSample,
                                        TargetSamples ? TargetSamples : ip.SamplesPerPixel);
            ColorManager->SetLayout(plan.Source, plan.Target);
            // Rows of uncompressed samples: the file must hold them all.
            const uint64_t rowBytes = PackedRowBytes(ip.Width, ip.BitsPerPixel);
            r.Skip(kHeader);
            const uint64_t paletteBytes = ip.ColorScheme == csIndexed ? 3u << ip.BitsPerSample : 0;
            if (!InputCanCover(rowBytes * ip.Height + paletteBytes, static_cast<uint64_t>(r.Remaining()), 1))
                RaiseInvalidImage();
            plan.Format = ColorManager->GetPixelFormat(1);
            plan.Width = ip.Width;
            plan.Height = ip.Height;
            if (ip.ColorScheme == csIndexed) {
                plan.Palette = TImagePlan::plGiven;
                plan.LogPalette = ColorManager->CreateColorPalette({r.Take(paletteBytes)}, pfInterlaced8Triple,
                                                                   1u << ip.BitsPerSample, false);
            }
            StartImage(plan);
            Phase(gs::vxstransfering);
            for (uint32_t y = 0; y < ip.Height; ++y) {
                // A file cut short after the size check: the rows read so far stay.
                const uint8_t* row = Cut && y == Cut ? (r.Fail(), nullptr) : r.Take(rowBytes);
                TransferRow({row}, static_cast<int32_t>(y), ip.Width);
                ProgressRow(y + 1);
            }
        });
    }

    void Progress(void* sender, TProgressStage stage, uint8_t percent, bool redraw, const TRect& rect,
                  const std::string& message) override {
        EXPECT_EQ(sender, this);
        Reports.push_back({stage, percent, redraw, rect, message});
        if (stage == ThrowAt) throw EAbort();
    }

    std::vector<TReport> Reports;
    TColorScheme TargetScheme = csBGR;
    uint8_t TargetSamples = 0;
    uint32_t Cut = 0;  // a row at which reading fails (0: none)
    bool ForeignLoadsNothing = false;
    bool RefuseBeforeImage = false;
    int ThrowAt = -1;  // a progress stage whose report raises
};

// A stream whose every operation fails.
class TBrokenStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { throw EReadError("broken"); }
    int64_t Write(const void*, int64_t) override { throw EWriteError("broken"); }
    int64_t Seek(int64_t, TSeekOrigin) override { throw EReadError("broken"); }
};

int OpenFiles() { return test::OpenFileCount(); }

Bytes RgbBody(uint16_t w, uint16_t h) {
    Bytes b(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

}  // namespace

// ---------------------------------------------------------------- signature tests

TEST(VantixSignature, StreamTestsNeverRaiseAndRestoreThePosition) {
    const Bytes mini = MakeMini(2, 2, csRGB, 8, RgbBody(2, 2));
    const Bytes prefixed = [&] {
        Bytes b = {1, 2, 3};
        b.insert(b.end(), mini.begin(), mini.end());
        return b;
    }();
    struct Case {
        Bytes data;
        int64_t position;
        bool mini;
    };
    const Case cases[] = {
        {mini, 0, true},      {prefixed, 3, true}, {prefixed, 0, false},        {Bytes(mini.begin(), mini.begin() + 9), 0, false},
        {Bytes{}, 0, false},  {mini, 100, false},  {Bytes(64, 'M'), 0, false},
    };
    for (const Case& c : cases) {
        TMemoryStream s(c.data.data(), c.data.size());
        s.Seek(c.position, soFromBeginning);
        EXPECT_FALSE(TVantixGraphic::CanLoad(s));
        EXPECT_EQ(TMiniGraphic::CanLoad(s), c.mini);
        EXPECT_EQ(s.Position(), c.position);
    }
    TBrokenStream broken;
    EXPECT_FALSE(TMiniGraphic::CanLoad(broken));
    EXPECT_FALSE(TVantixGraphic::CanLoad(broken));
}

TEST(VantixSignature, FileTestsAnswerAsTheStreamTestAndCloseTheFile) {
    const std::string good = test::TempPath("good.mini"), foreign = test::TempPath("foreign.mini");
    test::WriteBytes(good, MakeMini(2, 2, csRGB, 8, RgbBody(2, 2)));
    test::WriteBytes(foreign, Bytes(40, 0));
    const int open = OpenFiles();
    EXPECT_TRUE(TMiniGraphic::CanLoad(good));
    EXPECT_FALSE(TMiniGraphic::CanLoad(foreign));
    EXPECT_FALSE(TVantixGraphic::CanLoad(good));
    // Files that cannot be opened are not the reader's; nothing is raised.
    EXPECT_FALSE(TMiniGraphic::CanLoad(test::TempPath("missing.mini")));
    EXPECT_FALSE(TMiniGraphic::CanLoad(test::TempDir()));
    EXPECT_FALSE(TMiniGraphic::CanLoad(std::string()));
    EXPECT_EQ(OpenFiles(), open);
}

// ---------------------------------------------------------------- properties

TEST(VantixProperties, BaseClearsTheRecordWithoutReading) {
    TVantixGraphic g;
    g.ImageProperties.Width = 7;
    g.ImageProperties.RowsPerStrip = {1, 2};
    g.ImageProperties.FileGamma = 0.45f;
    g.ImageProperties.Options = {ioBigEndian};
    const Bytes data(32, 0xAB);
    TMemoryStream s(data.data(), data.size());
    s.Seek(5, soFromBeginning);
    EXPECT_FALSE(g.ReadImageProperties(s, 0));
    EXPECT_EQ(s.Position(), 5);
    const TImageProperties& p = g.ImageProperties;
    EXPECT_EQ(p.Width, 0u);
    EXPECT_TRUE(p.RowsPerStrip.empty());
    EXPECT_TRUE(p.Options.Empty());
    EXPECT_EQ(p.ColorScheme, csUnknown);
    EXPECT_EQ(p.Compression, ctUnknown);
    EXPECT_FLOAT_EQ(p.FileGamma, 1.0f);
    EXPECT_EQ(ctPCDHuffmann, 22);
}

TEST(VantixProperties, AssignCopiesPropertiesFromReadersOnly) {
    const Bytes mini = MakeMini(3, 2, csRGB, 8, RgbBody(3, 2));
    TMiniGraphic a;
    TMemoryStream s(mini.data(), mini.size());
    a.LoadFromStream(s);
    a.ImageProperties.RowsPerStrip = {5, 6, 7};
    a.ImageProperties.YCbCrSubSampling = {2, 1};

    TMiniGraphic b;
    b.Assign(&a);
    EXPECT_EQ(b.ImageProperties.RowsPerStrip, (vantix::TCardinalArray{5, 6, 7}));
    EXPECT_EQ(b.ImageProperties.YCbCrSubSampling, (vantix::TByteArray{2, 1}));
    EXPECT_EQ(b.ImageProperties.Width, 3u);
    EXPECT_EQ(b.GetWidth(), 3);
    EXPECT_EQ(b.GetPixel(2, 1), a.GetPixel(2, 1));

    TLxBitmap plain;
    plain.BeginImage(pf8bit, 4, 4);
    b.Assign(&plain);
    EXPECT_EQ(b.GetWidth(), 4);
    EXPECT_EQ(b.GetPixelFormat(), pf8bit);
    EXPECT_EQ(b.ImageProperties.RowsPerStrip.size(), 3u);  // kept
}

// ---------------------------------------------------------------- the frame of a load

TEST(VantixLoad, ProgressOfACompleteLoad) {
    const uint16_t w = 5, h = 4;
    const Bytes body = RgbBody(w, h);
    const Bytes mini = MakeMini(w, h, csRGB, 8, body);
    TMiniGraphic g;
    TMemoryStream s(mini.data(), mini.size());
    g.LoadFromStream(s);
    EXPECT_EQ(g.Stream, nullptr);
    EXPECT_EQ(g.BasePosition, 0);

    // Pixels: the file's red, green, blue.
    EXPECT_EQ(g.GetPixelFormat(), pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &body[(y * w + x) * 3];
            ASSERT_EQ(g.GetPixel(x, y), MakeColor(p[0], p[1], p[2]));
        }

    const std::vector<TReport>& r = g.Reports;
    ASSERT_EQ(r.size(), 4u + h);
    EXPECT_EQ(r[0].Stage, psStarting);
    EXPECT_EQ(r[0].Message, gs::vxspreparing);
    EXPECT_EQ(r[0].Percent, 0);
    EXPECT_FALSE(r[0].Redraw);
    EXPECT_EQ(r[1].Stage, psEnding);
    EXPECT_EQ(r[2].Stage, psStarting);
    EXPECT_EQ(r[2].Message, gs::vxstransfering);
    EXPECT_EQ(r[2].Rect.Left, 0);
    EXPECT_EQ(r[2].Rect.Right, w);
    EXPECT_EQ(r[2].Rect.Top, 0);
    EXPECT_EQ(r[2].Rect.Bottom, 1);
    for (int y = 0; y < h; ++y) {
        const TReport& row = r[3 + y];
        EXPECT_EQ(row.Stage, psRunning);
        EXPECT_EQ(row.Percent, (y + 1) * 100 / h);
        EXPECT_TRUE(row.Redraw);
        EXPECT_EQ(row.Rect.Top, y);
        EXPECT_EQ(row.Rect.Bottom, y + 1);
        EXPECT_EQ(row.Rect.Right, w);
    }
    EXPECT_EQ(r.back().Stage, psEnding);
    EXPECT_EQ(r.back().Message, "");
    EXPECT_EQ(r.back().Rect.Top, h);
}

TEST(VantixLoad, LoadAtAnOffsetAndAgain) {
    Bytes data = {9, 9, 9, 9};
    const Bytes mini = MakeMini(2, 2, csIndexed, 4, [] {
        Bytes b(3 * 16);
        for (int i = 0; i < 16; ++i) b[3 * i] = static_cast<uint8_t>(i * 16), b[3 * i + 2] = 200;
        b.insert(b.end(), {0x1F, 0x23});  // indices 1, 15 / 2, 3
        return b;
    }());
    data.insert(data.end(), mini.begin(), mini.end());
    TMiniGraphic g;
    TMemoryStream s(data.data(), data.size());
    s.Seek(4, soFromBeginning);
    g.LoadFromStream(s);
    EXPECT_EQ(g.BasePosition, 4);
    EXPECT_EQ(g.GetPixelFormat(), pf4bit);
    EXPECT_EQ(g.GetPixel(0, 0), MakeColor(16, 0, 200));
    EXPECT_EQ(g.GetPixel(1, 0), MakeColor(240, 0, 200));
    EXPECT_EQ(g.GetPixel(1, 1), MakeColor(48, 0, 200));
    // A second load replaces format, size and pixels.
    const Bytes rgb = MakeMini(3, 1, csRGB, 8, RgbBody(3, 1));
    TMemoryStream s2(rgb.data(), rgb.size());
    g.LoadFromStream(s2);
    EXPECT_EQ(g.GetPixelFormat(), pf24bit);
    EXPECT_EQ(g.GetWidth(), 3);
    EXPECT_EQ(g.BasePosition, 0);
}

TEST(VantixLoad, ForeignHeaderRaisesBeforeAnyProgress) {
    const Bytes data(64, 'X');
    TMiniGraphic g;
    TMemoryStream s(data.data(), data.size());
    try {
        g.LoadFromStream(s);
        FAIL() << "loaded a foreign file";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Cannot load image. Invalid or unexpected MINI image format.");
    }
    EXPECT_TRUE(g.Reports.empty());
    EXPECT_EQ(g.Stream, nullptr);
}

// What a load leaves of the picture an object held: a load that succeeds without a picture
// (a foreign header the reader loads nothing from, an image the reader does not read) leaves
// the object as a new one ends, whatever it set on the way; a load refused before its image
// begins leaves it as it was. A transparent colour the caller set stays in both cases.
TEST(VantixLoad, WhatALoadWithoutAPictureLeaves) {
    const Bytes picture = MakeMini(2, 2, csIndexed, 4, [] {
        Bytes b(3 * 16, 77);
        b.insert(b.end(), {0x1F, 0x23});
        return b;
    }());
    const Bytes foreign(64, 'X');
    const Bytes unread = MakeMini(7, 3, csUnknown, 8, Bytes(21, 5));
    const Bytes rgb = MakeMini(3, 1, csRGB, 8, RgbBody(3, 1));
    const struct {
        const char* name;
        const Bytes* file;
        bool foreignLoadsNothing, refuseBeforeImage;
        const char* message;  // "" when the load succeeds
    } cases[] = {
        {"foreign header that loads nothing", &foreign, true, false, ""},
        {"image the reader does not read", &unread, false, false, ""},
        {"foreign header refused", &foreign, false, false, "Cannot load image. Invalid or unexpected MINI image format."},
        {"refused before its image", &rgb, false, true, "Cannot load image. Invalid or unexpected MINI image format."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMiniGraphic fresh;
        fresh.ForeignLoadsNothing = c.foreignLoadsNothing;
        fresh.RefuseBeforeImage = c.refuseBeforeImage;
        TMemoryStream s0(c.file->data(), c.file->size());
        EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { fresh.LoadFromStream(s0); }), c.message);

        TMiniGraphic used;
        TMemoryStream s1(picture.data(), picture.size());
        used.LoadFromStream(s1);
        ASSERT_EQ(used.GetPixelFormat(), pf4bit);
        used.SetTransparentColor(MakeColor(1, 2, 3));
        const uint8_t* store = used.BitmapData->Bits;
        const TColorTableArray palette = used.Palette;
        used.ForeignLoadsNothing = c.foreignLoadsNothing;
        used.RefuseBeforeImage = c.refuseBeforeImage;
        TMemoryStream s2(c.file->data(), c.file->size());
        EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { used.LoadFromStream(s2); }), c.message);
        EXPECT_TRUE(used.GetTransparent());
        EXPECT_EQ(used.TransparentColor, MakeColor(1, 2, 3));
        if (*c.message) {
            // As it was.
            EXPECT_EQ(used.GetPixelFormat(), pf4bit);
            EXPECT_EQ(used.GetWidth(), 2);
            EXPECT_EQ(used.BitmapData->Bits, store);
            EXPECT_EQ(used.PaletteCount, 16);
            EXPECT_EQ(used.Palette, palette);
            continue;
        }
        // As a new object ends: no pixels, a 32-bit store, no palette.
        EXPECT_TRUE(fresh.GetEmpty());
        EXPECT_EQ(used.GetPixelFormat(), fresh.GetPixelFormat());
        EXPECT_EQ(used.GetPixelFormat(), TMiniGraphic().GetPixelFormat());
        EXPECT_TRUE(used.GetEmpty());
        EXPECT_EQ(used.BitmapData->Bits, nullptr);
        EXPECT_EQ(used.PaletteCount, 0);
        EXPECT_EQ(used.Palette, TColorTableArray{});
        EXPECT_EQ(fresh.PaletteCount, 0);
        EXPECT_EQ(fresh.Palette, TColorTableArray{});
        EXPECT_FALSE(fresh.GetTransparent());
    }
}

// An error ends the load with one psEnding; the rows read so far stay in the bitmap.
TEST(VantixLoad, ErrorsEndTheProgressOnce) {
    const uint16_t w = 3, h = 6;
    const Bytes body = RgbBody(w, h);
    const Bytes mini = MakeMini(w, h, csRGB, 8, body);
    TMiniGraphic g;
    g.Cut = 4;
    TMemoryStream s(mini.data(), mini.size());
    EXPECT_THROW(g.LoadFromStream(s), EInvalidGraphic);
    ASSERT_EQ(g.Reports.size(), 3u + 4 + 1);
    EXPECT_EQ(g.Reports[6].Stage, psRunning);
    EXPECT_EQ(g.Reports.back().Stage, psEnding);
    EXPECT_EQ(g.Stream, nullptr);
    EXPECT_EQ(g.GetPixel(2, 3), MakeColor(body[33], body[34], body[35]));
    EXPECT_EQ(g.GetPixel(0, 4), 0);  // never written: zero-filled

    // An error while preparing: the same single psEnding.
    const Bytes bad = MakeMini(2, 2, csRGB, 12, RgbBody(2, 4));
    TMiniGraphic p;
    TMemoryStream s2(bad.data(), bad.size());
    try {
        p.LoadFromStream(s2);
        FAIL();
    } catch (const EColorConversionError& e) {
        EXPECT_STREQ(e.what(), gs::vxsconversionunsupported);
    }
    ASSERT_EQ(p.Reports.size(), 4u);
    EXPECT_EQ(p.Reports[2].Message, gs::vxstransfering);
    EXPECT_EQ(p.Reports[3].Stage, psEnding);
}

// A progress handler that raises: from a row report the load ends (with psEnding); from the
// closing report of a failed load the load's own error reaches the caller.
TEST(VantixLoad, RaisingProgressHandlers) {
    const Bytes mini = MakeMini(2, 2, csRGB, 8, RgbBody(2, 2));
    {
        TMiniGraphic g;
        g.ThrowAt = psRunning;
        TMemoryStream s(mini.data(), mini.size());
        EXPECT_THROW(g.LoadFromStream(s), EAbort);
        EXPECT_EQ(g.Reports.back().Stage, psEnding);
    }
    {
        TMiniGraphic g;
        g.ThrowAt = psEnding;
        g.Cut = 1;
        TMemoryStream s(mini.data(), mini.size());
        // The first psEnding (after "Preparing...") raises inside the steps: that ends the
        // load, and the closing report, which raises again, does not replace the error.
        EXPECT_THROW(g.LoadFromStream(s), EAbort);
        EXPECT_EQ(g.Reports.size(), 3u);
    }
    {
        // The size gate refuses while preparing; the closing report raises as well.
        TMiniGraphic g;
        g.ThrowAt = psEnding;
        const Bytes huge = MakeMini(60000, 60000, csRGB, 8, RgbBody(2, 2));
        TMemoryStream s(huge.data(), huge.size());
        EXPECT_THROW(g.LoadFromStream(s), EInvalidGraphic);
        ASSERT_EQ(g.Reports.size(), 2u);
        EXPECT_EQ(g.Reports[1].Stage, psEnding);
    }
}

// A layout whose rows are wider than the store's: refused before the row is written.
TEST(VantixLoad, RowsWiderThanTheStoreAreRefused) {
    const Bytes mini = MakeMini(4, 2, csRGB, 8, RgbBody(4, 2));
    TMiniGraphic g;
    g.TargetScheme = csBGRA;  // 4 bytes per pixel
    g.TargetSamples = 3;      // but a 24-bit store
    TMemoryStream s(mini.data(), mini.size());
    try {
        g.LoadFromStream(s);
        FAIL();
    } catch (const EColorConversionError& e) {
        EXPECT_STREQ(e.what(), gs::vxsinvalidpixeldepth);
    }
    EXPECT_EQ(g.GetPixelFormat(), pf24bit);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(g.GetPixel(x, 0), 0);
}

// Sizes: what the file cannot hold and what the decode limit does not allow are refused
// before the bitmap is sized.
TEST(VantixLoad, SizeGate) {
    TMiniGraphic g;
    const Bytes huge = MakeMini(65535, 65535, csRGB, 8, RgbBody(4, 4));
    TMemoryStream s(huge.data(), huge.size());
    EXPECT_THROW(g.LoadFromStream(s), EInvalidGraphic);
    EXPECT_TRUE(g.GetEmpty());

    const Bytes honest = MakeMini(200, 100, csRGB, 8, RgbBody(200, 100));
    {
        TDecodeMemoryLimit limit(30000);
        TMemoryStream s2(honest.data(), honest.size());
        try {
            g.LoadFromStream(s2);
            FAIL();
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Cannot load image. Invalid or unexpected MINI image format.");
        }
    }
    TMemoryStream s3(honest.data(), honest.size());
    g.LoadFromStream(s3);
    EXPECT_EQ(g.GetWidth(), 200);
}

// ---------------------------------------------------------------- shared routines

TEST(VantixRoutines, Swaps) {
    Bytes words = {1, 2, 3, 4, 5};
    vantix::SwapShorts(words.data() + 1, 2);  // unaligned
    EXPECT_EQ(words, (Bytes{1, 3, 2, 5, 4}));
    vantix::SwapShorts(words.data(), 0);
    EXPECT_EQ(words, (Bytes{1, 3, 2, 5, 4}));
    Bytes longs = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    vantix::SwapLongs(longs.data() + 1, 2);
    EXPECT_EQ(longs, (Bytes{0, 4, 3, 2, 1, 8, 7, 6, 5}));
    EXPECT_EQ(vantix::SwapLong(0x12345678u), 0x78563412u);
}

TEST(VantixRoutines, Depredict) {
    Bytes row = {10, 20, 30, 1, 2, 3, 1, 1, 1};
    vantix::Depredict3(row.data(), 2);
    EXPECT_EQ(row, (Bytes{10, 20, 30, 11, 22, 33, 12, 23, 34}));
    Bytes one = {250, 10, 1, 7};
    vantix::Depredict1(one.data(), 2);
    EXPECT_EQ(one, (Bytes{250, 4, 5, 7}));  // modulo 256; the last byte is past count
    Bytes four = {1, 2, 3, 4, 1, 1, 1, 1, 2, 2, 2, 2};
    vantix::Depredict4(four.data(), 2);
    EXPECT_EQ(four, (Bytes{1, 2, 3, 4, 2, 3, 4, 5, 4, 5, 6, 7}));
    Bytes none = {1, 2};
    vantix::Depredict1(none.data(), 0);
    vantix::Depredict3(none.data(), 0);
    vantix::Depredict4(none.data(), 0);
    EXPECT_EQ(none, (Bytes{1, 2}));
}

TEST(VantixRoutines, UpsamplePlane) {
    // 2 x 2 samples at a stride of 4 in a buffer of 4 rows.
    Bytes plane = {0, 100, 0, 0, 200, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    vantix::UpsamplePlane(2, 2, 4, plane.data());
    EXPECT_EQ(plane, (Bytes{0, 50, 100, 100, 100, 88, 75, 75, 200, 125, 50, 50, 200, 125, 50, 50}));

    // A wider stride keeps the bytes beyond 2 W of each row.
    Bytes wide(5 * 6, 0xEE);
    const uint8_t samples[3][2] = {{10, 20}, {30, 40}, {50, 60}};
    for (int y = 0; y < 3; ++y) std::memcpy(&wide[y * 5], samples[y], 2);
    vantix::UpsamplePlane(2, 3, 5, wide.data());
    EXPECT_EQ(Bytes(wide.begin(), wide.begin() + 5), (Bytes{10, 15, 20, 20, 0xEE}));
    EXPECT_EQ(Bytes(wide.begin() + 5, wide.begin() + 9), (Bytes{20, 25, 30, 30}));
    EXPECT_EQ(Bytes(wide.begin() + 25, wide.begin() + 29), (Bytes{50, 55, 60, 60}));
    EXPECT_EQ(wide[29], 0xEE);

    // One sample: a 2 x 2 block; a stride too narrow for the result: nothing happens.
    Bytes single = {77, 0, 0, 0};
    vantix::UpsamplePlane(1, 1, 2, single.data());
    EXPECT_EQ(single, Bytes(4, 77));
    Bytes narrow = {1, 2, 3, 4};
    vantix::UpsamplePlane(2, 1, 3, narrow.data());
    EXPECT_EQ(narrow, (Bytes{1, 2, 3, 4}));
}

TEST(VantixRoutines, Raisers) {
    try {
        vantix::RaiseInvalidGraphicFmt(gs::vxsunsupportedfeature, gs::vxscompressionscheme, "TIF/TIFF");
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Cannot load image. The compression scheme is not supported for TIF/TIFF files.");
    }
    EXPECT_THROW(vantix::RaiseInvalidGraphic(gs::vxsunknowncriticalchunk), EInvalidGraphic);
}
