// The extended GIF reader: signature test, header facts, the first image with its table,
// interlace passes, extensions, code sizes, truncation and the files it must refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/streams.h"
#include "core/imagegeometry.h"
#include "formats/gifgraphic.h"
#include "tests/common/testutil.h"
#include "tests/formats/readertestutil.h"
#include "tests/gif/giftestutil.h"

namespace lx {
namespace {

using test::Ascii;
using test::Bytes;
using test::Concat;
using test::GifBuilder;

const char* const kInvalid = "Cannot load image. Invalid or unexpected GIF image format.";
const char* const kReadError = "Stream read error";


std::unique_ptr<TGIFGraphic> Load(const Bytes& bytes) { return test::LoadBytes<TGIFGraphic>(bytes); }

// What loading bytes raises: "<class>: message", "" when it loads.
std::string Refusal(const Bytes& bytes, TGIFGraphic* reader = nullptr) {
    TGIFGraphic own;
    TGIFGraphic& image = reader ? *reader : own;
    TReadOnlyMemoryStream s(bytes.data(), bytes.size());
    try {
        image.LoadFromStream(s);
    } catch (const EInvalidGraphic& e) {
        return std::string("EInvalidGraphic: ") + e.what();
    } catch (const EReadError& e) {
        return std::string("EReadError: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "";
}

std::vector<uint8_t> Indices(TLxBitmap& image) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < image.GetHeight(); ++y) {
        const uint8_t* line = image.GetScanLine(y);
        out.insert(out.end(), line, line + image.GetWidth());
    }
    return out;
}

std::vector<uint8_t> Ramp(size_t count, int modulo) {
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 5) % modulo);
    return v;
}

// A one-image file of w x h pixels (indices below the global table's 16 entries).
Bytes Simple(int w, int h, const std::vector<uint8_t>& pixels) {
    return GifBuilder().Header("89a", w, h, 16).Image(w, h, pixels).Trailer().Data;
}

TEST(GifGraphic, SignatureTest) {
    const Bytes good = Simple(2, 2, {0, 1, 2, 3});
    struct Case {
        const char* what;
        Bytes bytes;
        bool expected;
    };
    Bytes lower = good;
    lower[0] = 'g', lower[1] = 'i', lower[2] = 'f';
    Bytes other = good;
    other[2] = 'X';
    const Case cases[] = {
        {"a GIF file", good, true},
        {"lower-case signature", lower, true},
        {"another signature", other, false},
        {"23 bytes", Bytes(good.begin(), good.begin() + 23), true},
        {"22 bytes", Bytes(good.begin(), good.begin() + 22), false},
        {"empty", Bytes(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // From a position past a few other bytes, which is put back.
        Bytes data = Concat({Ascii("xyz"), c.bytes});
        TReadOnlyMemoryStream s(data.data(), data.size());
        s.Seek(3, soFromBeginning);
        EXPECT_EQ(TGIFGraphic::CanLoad(s), c.expected);
        EXPECT_EQ(s.Position(), 3);
        const std::string path = test::WriteTemp("gifgraphic_sig.gif", c.bytes);
        EXPECT_EQ(TGIFGraphic::CanLoad(path), c.expected);
        EXPECT_EQ(test::OpenDescriptors(path), 0);
    }
}

TEST(GifGraphic, ImageProperties) {
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t version, width, height;
        uint8_t bitsPerSample;
        bool interlaced, local;
    };
    const std::vector<uint8_t> px(6 * 4, 1);
    const Case cases[] = {
        {"87a, global table of 4", GifBuilder().Header("87a", 9, 9, 4).Image(6, 4, px).Trailer().Data, 87, 6, 4, 2, false, false},
        {"89a, no global table", GifBuilder().Header("89a", 9, 9, 0).Image(6, 4, px, 2).Trailer().Data, 89, 6, 4, 1, false, true},
        {"local table of size code 3 over a global one",
         GifBuilder().Header("89a", 9, 9, 256).GraphicControl(1, 5, 0).Image(6, 4, px, 16, true).Trailer().Data, 89, 6, 4, 4, true,
         true},
        {"width and height 0: the screen's",
         GifBuilder().Header("89a", 6, 4, 2).ImageRaw(0, 0, 0, 0, 0, 0, 8, test::SubBlocks(test::LzwEncode(px))).Trailer().Data, 89,
         6, 4, 1, false, false},
        {"no image", GifBuilder().Header("89a", 6, 4, 8).Comment({3}).Trailer().Data, 89, 0, 0, 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TGIFGraphic image;
        TReadOnlyMemoryStream s(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(image.ReadImageProperties(s, 0));
        const TImageProperties& p = image.ImageProperties;
        EXPECT_EQ(p.Version, c.version);
        EXPECT_EQ(p.Width, c.width);
        EXPECT_EQ(p.Height, c.height);
        EXPECT_EQ(p.BitsPerSample, c.bitsPerSample);
        EXPECT_EQ(p.SamplesPerPixel, 1);
        EXPECT_EQ(p.BitsPerPixel, c.bitsPerSample);
        EXPECT_EQ(p.ColorScheme, csIndexed);
        EXPECT_EQ(p.Compression, ctLZW);
        EXPECT_EQ(p.Interlaced, c.interlaced);
        EXPECT_EQ(p.LocalColorTable, c.local);
    }
    // The version's characters must be digits.
    Bytes bad = Simple(2, 2, {0, 1, 2, 3});
    bad[4] = 'x';
    TGIFGraphic image;
    TReadOnlyMemoryStream s(bad.data(), bad.size());
    EXPECT_EQ(test::MessageOf<EConvertError>([&] { image.ReadImageProperties(s, 0); }), "'8x' is not a valid integer value");
    EXPECT_EQ(test::MessageOf<EConvertError>([&] { Load(bad); }), "'8x' is not a valid integer value");
}

// The first image, whatever extensions come before it, with the colours of its table:
// red, green and blue of each entry as the bitmap's palette colour, the local table in
// place of the global one.
TEST(GifGraphic, FirstImageWithItsTable) {
    const std::vector<uint8_t> first = Ramp(7 * 5, 16), second(7 * 5, 3);
    const Bytes bytes = GifBuilder()
                            .Header("89a", 7, 5, 16)
                            .GraphicControl(1, 10, 2)
                            .Comment({10, 255, 0})
                            .Application("NETSCAPE", "2.0", {1, 0, 0})
                            .PlainText("hello")
                            .Image(7, 5, first)
                            .Image(7, 5, second)
                            .Trailer()
                            .Data;
    auto image = Load(bytes);
    EXPECT_EQ(image->GetPixelFormat(), pf8bit);
    ASSERT_EQ(image->GetWidth(), 7);
    ASSERT_EQ(image->GetHeight(), 5);
    EXPECT_EQ(Indices(*image), first);
    EXPECT_EQ(image->PaletteCount, 16);
    EXPECT_FALSE(image->Transparent);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(image->Palette[i], GifBuilder::PaletteColor(i)) << i;
    EXPECT_EQ(image->GetPixel(1, 0), GifBuilder::PaletteColor(first[1]));

    // A local table of size code 3 (16 entries) over a global table of 256 others.
    Bytes local = GifBuilder().Header("89a", 7, 5, 256).ImageRaw(0, 0, 7, 5, 0x83, 0, -1, {}).Data;
    for (int i = 0; i < 16; ++i) local.insert(local.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(100 + i), 200});
    local = Concat({local, {8}, test::SubBlocks(test::LzwEncode(first)), {0x3B}});
    image = Load(local);
    EXPECT_EQ(image->ImageProperties.BitsPerSample, 4);
    EXPECT_EQ(image->PaletteCount, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(image->Palette[i], MakeColor(i, 100 + i, 200)) << i;
    EXPECT_EQ(image->Palette[16], 0u) << "entries past the table";
    EXPECT_EQ(Indices(*image), first);
}

// Rows in file order go to scan lines 0, 8, 16, ... then 4, 12, ... then 2, 6, ... then
// 1, 3, 5, ...: for 10 rows, rows 0-1 to lines 0 and 8, row 2 to 4, rows 3-4 to 2 and 6,
// rows 5-9 to 1, 3, 5, 7, 9.
TEST(GifGraphic, InterlacedRowsTakeTheirPasses) {
    const int kLine[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    for (int height : {1, 2, 5, 9, 10, 17}) {
        SCOPED_TRACE(height);
        std::vector<uint8_t> fileOrder;
        for (int row = 0; row < height; ++row) fileOrder.insert(fileOrder.end(), 3, static_cast<uint8_t>(row));
        auto image = Load(GifBuilder().Header("89a", 3, height, 256).Image(3, height, fileOrder, 0, true).Trailer().Data);
        ASSERT_EQ(image->GetHeight(), height);
        std::vector<int> rowAt(height);
        int row = 0;
        for (int start : {0, 4, 2, 1})
            for (int y = start; y < height; y += start == 0 ? 8 : 2 * start) rowAt[y] = row++;
        for (int y = 0; y < height; ++y) EXPECT_EQ(image->GetScanLine(y)[2], rowAt[y]) << "line " << y;
        if (height == 10)
            for (int r = 0; r < 10; ++r) EXPECT_EQ(image->GetScanLine(kLine[r])[0], r);
    }
}

// An extension of any label is skipped with its sub-blocks: bytes ',' and ';' in its data
// are neither an image nor the end.
TEST(GifGraphic, UnknownExtensionsAreSkippedAsSubBlocks) {
    const std::vector<uint8_t> px = Ramp(4 * 3, 16);
    const Bytes fake = GifBuilder().ImageRaw(0, 0, 40000, 40000, 0, 0, 2, {2, 0x4C, 0x01, 0}).Data;
    for (uint8_t label : {0x00, 0x02, 0x42, 0xF9, 0xFE, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(label));
        const Bytes extension = Concat({{0x21, label}, test::SubBlocks(Concat({fake, Ascii(";;,;")}), {3, 255})});
        // before the image: the image loads
        auto image = Load(GifBuilder().Header("89a", 4, 3, 16).Bytes(extension).Image(4, 3, px).Trailer().Data);
        EXPECT_EQ(image->GetWidth(), 4);
        EXPECT_EQ(Indices(*image), px);
        // and alone before the trailer: no image, refused
        TGIFGraphic empty;
        EXPECT_EQ(Refusal(GifBuilder().Header("89a", 4, 3, 16).Bytes(extension).Trailer().Data, &empty),
                  std::string("EInvalidGraphic: ") + kInvalid);
        EXPECT_EQ(empty.GetWidth(), 0);
    }
}

// Minimum code sizes 2 to 11 decode; the decoder's tables cannot take wider roots, and
// sizes 0 and 1 leave no room for the clear and end codes: refused.
TEST(GifGraphic, CodeSizes) {
    const std::vector<uint8_t> px = Ramp(13 * 6, 4);
    for (int size = 0; size <= 13; ++size) {
        SCOPED_TRACE(size);
        test::LzwOptions options;
        options.minCodeSize = std::max(size, 2);
        const Bytes data = test::SubBlocks(test::LzwEncode(px, options));
        const Bytes bytes = GifBuilder().Header("89a", 13, 6, 4).ImageRaw(0, 0, 13, 6, 0, 0, size, data).Trailer().Data;
        TGIFGraphic image;
        const std::string refusal = Refusal(bytes, &image);
        if (size >= 2 && size <= 11) {
            EXPECT_EQ(refusal, "");
            EXPECT_EQ(Indices(image), px);
        } else {
            EXPECT_EQ(refusal, std::string("EInvalidGraphic: ") + kInvalid);
            EXPECT_EQ(image.GetWidth(), 0);
        }
    }
    EXPECT_EQ(Refusal(GifBuilder().Header("89a", 2, 2, 4).ImageRaw(0, 0, 2, 2, 0, 0, 255, {1, 0xFF, 0}).Trailer().Data),
              std::string("EInvalidGraphic: ") + kInvalid);
}

// Position and screen are not used: an image outside the screen is read at its own size,
// which passes the size gate and the test against its data first.
TEST(GifGraphic, DescriptorsOutsideTheScreen) {
    const std::vector<uint8_t> px = Ramp(20 * 9, 16);
    auto image = Load(GifBuilder().Header("89a", 4, 4, 16).Image(20, 9, px, 0, false, 60000, 60000).Trailer().Data);
    EXPECT_EQ(image->GetWidth(), 20);
    EXPECT_EQ(image->GetHeight(), 9);
    EXPECT_EQ(Indices(*image), px);

    // 30000 x 30000 from a 3-byte code stream: more than any LZW data of that length makes.
    const Bytes empty = test::SubBlocks(test::PackCodes({{4, 3}, {1, 3}, {5, 3}}));
    const Bytes huge = GifBuilder().Header("89a", 4, 4, 4).ImageRaw(60000, 0, 30000, 30000, 0, 0, 2, empty).Trailer().Data;
    EXPECT_EQ(Refusal(huge), std::string("EReadError: ") + kReadError);
    // 65535 x 65535 passes what a store holds.
    const Bytes larger = GifBuilder().Header("89a", 4, 4, 4).ImageRaw(0, 0, 65535, 65535, 0, 0, 2, empty).Trailer().Data;
    EXPECT_EQ(Refusal(larger), std::string("EInvalidGraphic: ") + kInvalid);
    // A size the data could fill, but not the decode limit.
    const std::vector<uint8_t> many(3000 * 1000, 1);
    const Bytes big = GifBuilder().Header("89a", 4, 4, 4).ImageRaw(0, 0, 3000, 1000, 0, 0, 2, test::SubBlocks(test::LzwEncode(many, {2}))).Trailer().Data;
    {
        TDecodeMemoryLimit limit(int64_t{2} << 20);
        EXPECT_EQ(Refusal(big), std::string("EInvalidGraphic: ") + kInvalid);
    }
    EXPECT_EQ(Refusal(big), "");
}

// Data that end before the image's last sub-block and its terminator raise the stream's
// read error, wherever they end; so do extensions and descriptors cut short.
TEST(GifGraphic, TruncatedData) {
    const Bytes whole = GifBuilder()
                            .Header("89a", 30, 20, 16)
                            .Comment({40})
                            .Image(30, 20, Ramp(600, 16), 0, true)
                            .Trailer()
                            .Data;
    ASSERT_EQ(Refusal(whole), "");
    // Every cut past the signature test's 23 bytes and before the terminator of the data.
    for (size_t n = 23; n + 1 < whole.size(); ++n) {
        SCOPED_TRACE(n);
        TGIFGraphic image;
        EXPECT_EQ(Refusal(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)), &image), std::string("EReadError: ") + kReadError);
    }
    // Without the trailer the image is whole.
    auto image = Load(Bytes(whole.begin(), whole.end() - 1));
    EXPECT_EQ(Indices(*image), Indices(*Load(whole)));
}

// No image before the trailer (with or without a global table, after extensions or
// straight away): refused with the invalid-image message, and the picture held before,
// its palette included, stays as it was.
TEST(GifGraphic, NoImageIsRefused) {
    const std::vector<uint8_t> px = Ramp(15, 16);
    Bytes withTable = GifBuilder().Header("89a", 5, 3, 4).Trailer().Data;
    withTable[13] = 9, withTable[14] = 8, withTable[15] = 7;  // entry 0
    const Bytes files[] = {
        withTable,
        GifBuilder().Header("87a", 5, 3, 0).Trailer().Data,
        GifBuilder().Header("89a", 6, 4, 256).GraphicControl(1, 5, 0).Comment({3}).Trailer().Data,
    };
    for (const Bytes& none : files) {
        TGIFGraphic fresh;
        EXPECT_EQ(Refusal(none, &fresh), std::string("EInvalidGraphic: ") + kInvalid);
        EXPECT_TRUE(fresh.GetEmpty());
        TGIFGraphic image;
        EXPECT_EQ(Refusal(Simple(5, 3, px), &image), "");
        const TColorTableArray palette = image.Palette;
        const int32_t count = image.PaletteCount;
        EXPECT_EQ(Refusal(none, &image), std::string("EInvalidGraphic: ") + kInvalid);
        EXPECT_EQ(image.GetPixelFormat(), pf8bit);
        EXPECT_EQ(image.GetWidth(), 5);
        EXPECT_EQ(image.GetHeight(), 3);
        EXPECT_EQ(Indices(image), px);
        EXPECT_EQ(image.PaletteCount, count);
        EXPECT_EQ(image.Palette, palette);
    }
}

// A stream that begins elsewhere than at 0: every seek is relative to where the load began.
TEST(GifGraphic, LoadsFromTheStreamPosition) {
    const std::vector<uint8_t> px = Ramp(9 * 9, 16);
    const Bytes gif = GifBuilder().Header("89a", 9, 9, 16).Comment({20}).Image(9, 9, px).Trailer().Data;
    const Bytes bytes = Concat({Bytes(37, ','), gif});
    TReadOnlyMemoryStream s(bytes.data(), bytes.size());
    s.Seek(37, soFromBeginning);
    TGIFGraphic image;
    image.LoadFromStream(s);
    EXPECT_EQ(Indices(image), px);
    EXPECT_EQ(image.BasePosition, 37);
}

// The phases of a load and their row reports; a foreign header reports nothing.
TEST(GifGraphic, Progress) {
    struct TRecorder : TGIFGraphic {
        std::vector<std::string> Log;
        void Progress(void*, TProgressStage stage, uint8_t percent, bool, const TRect& r, const std::string& message) override {
            if (stage == psStarting) Log.push_back("start " + message);
            if (stage == psRunning) Log.push_back("row " + std::to_string(r.Top) + " " + std::to_string(percent));
            if (stage == psEnding) Log.push_back("end");
        }
    };
    const std::vector<std::string> plain = {"start Preparing...", "end", "start Loading data...", "end", "start Transfering...",
                                            "row 0 25", "row 1 50", "row 2 75", "row 3 100", "end"};
    TRecorder a;
    const Bytes simple = Simple(3, 4, Ramp(12, 16));
    TReadOnlyMemoryStream s1(simple.data(), simple.size());
    a.LoadFromStream(s1);
    EXPECT_EQ(a.Log, plain);
    // Interlaced: a report after each row of the last pass (lines 1 and 3).
    TRecorder b;
    const Bytes interlaced = GifBuilder().Header("89a", 3, 4, 16).Image(3, 4, Ramp(12, 16), 0, true).Trailer().Data;
    TReadOnlyMemoryStream s2(interlaced.data(), interlaced.size());
    b.LoadFromStream(s2);
    EXPECT_EQ(b.Log, (std::vector<std::string>{"start Preparing...", "end", "start Loading data...", "end", "start Transfering...",
                                               "row 0 50", "row 1 100", "end"}));
    // No image: the first phase only, then the refusal.
    TRecorder c;
    const Bytes none = GifBuilder().Header("89a", 3, 4, 16).Trailer().Data;
    TReadOnlyMemoryStream s3(none.data(), none.size());
    EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { c.LoadFromStream(s3); }), kInvalid);
    EXPECT_EQ(c.Log, (std::vector<std::string>{"start Preparing...", "end"}));
    TRecorder d;
    const Bytes foreign = Ascii("GIX89a and more than twenty-two bytes");
    TReadOnlyMemoryStream s4(foreign.data(), foreign.size());
    EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { d.LoadFromStream(s4); }), kInvalid);
    EXPECT_TRUE(d.Log.empty());
}

// The files of tests/data/gifgraphic/hostile (made by make_hostile.py): code sizes the
// decoder cannot take, descriptors absurdly large or outside the screen, data cut short.
// Each is refused before the bitmap is sized, also under a lowered decode limit.
TEST(GifGraphic, HostileFilesAreRefused) {
    const std::vector<std::string> files = test::ListFiles(test::DataPath("gifgraphic/hostile"), ".gif");
    ASSERT_EQ(files.size(), 8u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Bytes bytes = test::ReadBytes(path);
        EXPECT_LT(bytes.size(), 4096u);
        for (int64_t limit : {int64_t{0}, int64_t{8} << 20}) {
            TDecodeMemoryLimit scope(limit > 0 ? limit : kDefaultDecodeMemoryLimit);
            TGIFGraphic image;
            const std::string refusal = Refusal(bytes, &image);
            EXPECT_TRUE(refusal == std::string("EInvalidGraphic: ") + kInvalid || refusal == std::string("EReadError: ") + kReadError)
                << refusal;
            EXPECT_EQ(image.GetWidth(), 0) << "sized for the claim";
            TGIFGraphic fromFile;
            EXPECT_ANY_THROW(fromFile.LoadFromFile(path));
            EXPECT_EQ(test::OpenDescriptors(path), 0);
        }
    }
}

}  // namespace
}  // namespace lx
