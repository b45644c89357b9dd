/*
 * Tests TGifDecoder and its buffered TGifInputFileStream against fixture files and against GIF
 * bytes built with GifBuilder and the LZW helpers. Ramp and Noise make repeatable pixel indices,
 * DecodeBytes writes bytes to a temp file and decodes the first image, and Pixels copies the
 * decoded indices out for comparison. In multi-image mode the decoder reads ahead: once an image
 * is decoded, ImageAvailable and GraphicControlBlock already describe what comes next, and
 * ReadNextImage throws once ImageAvailable is false. Failures are checked by exception type,
 * EGifStreamError for faults inside compressed data or EGifError otherwise, and by exact message
 * text.
 */
#include <gtest/gtest.h>

#include "codecs/gif/gifdecoder.h"
#include "tests/common/testutil.h"
#include "tests/gif/giftestutil.h"

namespace lx {
namespace {

using test::GifBuilder;

// The fixtures carry what their makers say they carry.
TEST(GifDecoder, ToolFixtureProperties) {
    TGifDecoder dec;
    dec.SetMultiImage(true);
    TLxBitmap bmp;
    std::vector<int> delays, disposals;
    dec.ReadImageFile(test::DataPath("gif/pil_anim.gif"), &bmp);
    // Each pass records the block in view before asking for more. No block follows the last frame,
    // so the final entry repeats the one before it, as the 9, 9 at the end of the expected lists
    // shows.
    for (;;) {
        delays.push_back(dec.GraphicControlBlock.delaytime);
        disposals.push_back(DisposalMethod(dec.GraphicControlBlock));
        if (!dec.ImageAvailable) break;
        dec.ReadNextImage(&bmp);
    }
    // Read-ahead: after frame i the block in view is the one before frame i + 1.
    EXPECT_EQ(delays, (std::vector<int>{5, 7, 9, 9}));
    // The disposal method is bits 2-4 of the block's flags. The expected lists hold one entry per
    // frame read, four here.
    EXPECT_EQ(disposals, (std::vector<int>{1, 2, 3, 3}));

    // A second decoder in the default single-image mode is enough to read the first frame's
    // transparency facts.
    TGifDecoder one;
    one.ReadImageFile(test::DataPath("gif/pil_noise.gif"), &bmp);
    EXPECT_TRUE(TransparentColorFlag(one.GraphicControlBlock));
    EXPECT_TRUE(one.Transparent);
    EXPECT_EQ(one.TransparentIndex, 7);
}

// Deterministic indices: value i is (i * 7 + i / 13) % mod. For example, i = 13 with mod 256 gives
// 91 + 1 = 92. With mod 4 every index fits a 4-entry table.
std::vector<uint8_t> Ramp(int w, int h, int mod = 256) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i * 7 + i / 13) % mod);
    return p;
}

// A linear congruential generator seeded per call. Taking bits 16 and up, reduced modulo mod,
// gives indices that a plain ramp would not, so the LZW table fills with varied strings. The same
// seed always yields the same bytes.
std::vector<uint8_t> Noise(size_t n, int mod, uint32_t seed) {
    std::vector<uint8_t> p(n);
    for (auto& v : p) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>((seed >> 16) % static_cast<uint32_t>(mod));
    }
    return p;
}

// With no decoder given, a local one is used and dropped. Passing one lets the caller read its
// descriptor and screen fields after the decode. The returned bitmap belongs to the caller.
std::unique_ptr<TLxBitmap> DecodeBytes(const std::vector<uint8_t>& data, TGifDecoder* dec = nullptr) {
    TGifDecoder local;
    if (!dec) dec = &local;
    auto bmp = std::make_unique<TLxBitmap>();
    dec->ReadImageFile(test::WriteTemp("case.gif", data), bmp.get());
    return bmp;
}

// Copies width * height bytes from the start of Bits as one flat index list, row after row.
std::vector<uint8_t> Pixels(const std::unique_ptr<TLxBitmap>& bmp) {
    return std::vector<uint8_t>(bmp->BitmapData->Bits, bmp->BitmapData->Bits + static_cast<size_t>(bmp->GetWidth()) * bmp->GetHeight());
}

TEST(GifDecoder, FramePositionSizeAndTables) {
    auto px = Ramp(10, 10, 4);
    TGifDecoder dec;
    // The screen is 100 x 100 with a 4-entry global table. The 10 x 10 image sits at left 5, top 5
    // with no local table and no interlace.
    auto bmp = DecodeBytes(GifBuilder().Header("89a", 100, 100, 4).Image(10, 10, px, 0, false, 5, 5).Trailer().Data, &dec);
    EXPECT_EQ(bmp->GetPixelFormat(), pf8bit);
    EXPECT_EQ(bmp->GetWidth(), 10);
    EXPECT_EQ(bmp->GetHeight(), 10);
    EXPECT_EQ(bmp->PaletteCount, 256);
    EXPECT_EQ(dec.ImageDescriptor.left, 5);
    EXPECT_EQ(dec.ImageDescriptor.top, 5);
    EXPECT_EQ(dec.ScreenWidth, 100);
    EXPECT_EQ(Pixels(bmp), px);
    EXPECT_EQ(bmp->Palette[3], GifBuilder::PaletteColor(3));
    EXPECT_EQ(bmp->Palette[4], 0);  // beyond the 4-entry table

    // Flags 0x80 with size field 0: a 2-entry local table read after the descriptor.
    std::vector<uint8_t> two = {0, 1, 1, 0};
    // Flags 0x80 mark a local table, and its size field 0 means 2^(0+1) = 2 entries. The 87a
    // header has no global table.
    auto data = GifBuilder().Header("87a", 2, 2, 0).ImageRaw(0, 0, 2, 2, 0x80, 0, 8, test::SubBlocks(test::LzwEncode(two))).Trailer().Data;
    // 13 bytes are the signature and screen descriptor (no global table follows), and 10 bytes are
    // the image descriptor. The six colour bytes therefore land between the descriptor and the LZW
    // code size byte.
    data.insert(data.begin() + 13 + 10, {1, 2, 3, 4, 5, 6});
    bmp = DecodeBytes(data);
    EXPECT_EQ(bmp->Palette[0], MakeColor(1, 2, 3));
    EXPECT_EQ(bmp->Palette[1], MakeColor(4, 5, 6));
    EXPECT_EQ(Pixels(bmp), two);
}

// GraphicControl(flags, delay, transparent index): 0x04 gives disposal 1 with no transparency, and
// 0x09 gives disposal 2 with the transparency bit set.
TEST(GifDecoder, MultiImageSequenceAndReadAhead) {
    auto px = Ramp(3, 2, 4);
    auto data = GifBuilder()
                    .Header("89a", 3, 2, 4)
                    .GraphicControl(0x04, 10, 0)
                    .Image(3, 2, px)
                    .GraphicControl(0x09, 20, 2)
                    .Image(3, 2, px, 8)
                    .Image(3, 2, px)
                    .Trailer()
                    .Data;
    std::string path = test::WriteTemp("three.gif", data);
    TGifDecoder dec;
    dec.SetMultiImage(true);
    TLxBitmap bmp;
    dec.ReadImageFile(path, &bmp);
    EXPECT_TRUE(dec.ImageAvailable);
    // The block before image 2 is already in view.
    EXPECT_EQ(dec.GraphicControlBlock.delaytime, 20);
    EXPECT_TRUE(TransparentColorFlag(dec.GraphicControlBlock));
    EXPECT_EQ(DisposalMethod(dec.GraphicControlBlock), 2);
    // The mode cannot change, and no new file can be opened, while a multi-image stream is still
    // open.
    EXPECT_THROW(dec.SetMultiImage(false), EGifError);
    EXPECT_THROW(dec.ReadImageFile(path, &bmp), EGifError);
    dec.ReadNextImage(&bmp);
    EXPECT_TRUE(dec.ImageAvailable);
    // The second image carries an 8-entry local table, so entry 7 is filled.
    EXPECT_EQ(bmp.Palette[7], GifBuilder::PaletteColor(7));  // the local table
    dec.ReadNextImage(&bmp);
    // After the third image the trailer has been reached, so no further image is announced.
    EXPECT_FALSE(dec.ImageAvailable);
    // Entries past the current table are cleared when the next image uses a smaller one.
    EXPECT_EQ(bmp.Palette[7], 0);  // back to the 4-entry global table
    try {
        dec.ReadNextImage(&bmp);
        FAIL();
    } catch (const EGifError& e) {
        EXPECT_STREQ(e.what(), "GIF: No more images in input stream.");
    }
    // The file stays open after the last image until Reset releases it.
    EXPECT_TRUE(dec.HasInputStream());
    dec.Reset();
    EXPECT_FALSE(dec.HasInputStream());
    // Single-image mode reads no further and closes the file.
    TGifDecoder single;
    // Single-image mode closes the file at once. ImageAvailable still reports that an image was
    // read, and the block in view is the first image's own.
    single.ReadImageFile(path, &bmp);
    EXPECT_TRUE(single.ImageAvailable);
    EXPECT_FALSE(single.HasInputStream());
    EXPECT_EQ(single.GraphicControlBlock.delaytime, 10);
}

// Interlaced images in file order 0, 8, ... / 4, 12, ... / 2, 6, ... / 1, 3, ...
TEST(GifDecoder, InterlaceOrderAllHeights) {
    // Heights 1 to 17 cover passes that are empty, partial and full, including heights below 8
    // where pass 1 has a single row.
    for (int h = 1; h <= 17; ++h) {
        SCOPED_TRACE(h);
        const int w = 3;
        std::vector<int> order;
        for (int pass = 0; pass < 4; ++pass)
            for (int r = (int[]){0, 4, 2, 1}[pass]; r < h; r += (int[]){8, 8, 4, 2}[pass]) order.push_back(r);
        std::vector<uint8_t> file;
        for (int r : order)
            for (int x = 0; x < w; ++x) file.push_back(static_cast<uint8_t>(r * 10 + x));
        auto bmp = DecodeBytes(GifBuilder().Header("89a", w, h, 256).Image(w, h, file, 0, true).Trailer().Data);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(bmp->GetScanLine(y)[x], y * 10 + x);
        if (h == 8) EXPECT_EQ(order, (std::vector<int>{0, 4, 2, 6, 1, 3, 5, 7}));
    }
}

// Each pass is a coarse preview: an error in pass 2 leaves rows filled from pass 1.
TEST(GifDecoder, InterlacePreviewAndProgress) {
    const int w = 4, h = 16;
    // For w = 4, h = 16, pass 1 covers rows 0 and 8, so 8 pixels are exactly that pass and nothing
    // more.
    std::vector<uint8_t> file(static_cast<size_t>(w) * 2, 9);  // pass 1: rows 0 and 8
    // The options mean code size 8, an initial clear code, no end code and clear when full. The
    // decoder runs out of data at the start of pass 2.
    auto codes = test::LzwEncode(file, {8, true, false, true});
    // Flags 0x40 set the interlace bit on a descriptor with no local table.
    auto data = GifBuilder().Header("89a", w, h, 256).ImageRaw(0, 0, w, h, 0x40, 0, 8, test::SubBlocks(codes)).Trailer().Data;
    struct Log {
        std::vector<std::pair<int, uint32_t>> calls;
    } log;
    TGifDecoder dec;
    dec.SetProgressFunction(
        [](TBitmapImageCoder*, void* data, int32_t pass, int32_t count, const std::string& text, uint32_t percent, bool&) {
            EXPECT_EQ(text, "GIF Decode");
            EXPECT_EQ(count, 4);
            static_cast<Log*>(data)->calls.push_back({pass, percent});
        },
        &log);
    TLxBitmap bmp;
    EXPECT_THROW(dec.ReadImageFile(test::WriteTemp("preview.gif", data), &bmp), EGifStreamError);
    // Rows 1-7 copy row 0 and rows 9-15 copy row 8, so every line shows 9 even though only two
    // rows were decoded.
    for (int y = 0; y < h; ++y) EXPECT_EQ(bmp.GetScanLine(y)[0], 9) << y;
    // Four passes are announced. Pass 1 reports after each of its two rows (50 then 100), and the
    // failure comes before pass 2 reports anything.
    EXPECT_EQ(log.calls, (std::vector<std::pair<int, uint32_t>>{{1, 50}, {1, 100}}));
}

// A 5 x 4 plain image is one pass of four rows, so each row adds 25 percent.
TEST(GifDecoder, ProgressCancelClosesFile) {
    auto px = Ramp(5, 4);
    TGifDecoder dec;
    std::vector<uint32_t> percents;
    dec.SetProgressFunction(
        [](TBitmapImageCoder*, void* data, int32_t pass, int32_t count, const std::string&, uint32_t percent, bool& cancel) {
            EXPECT_EQ(pass, 1);
            EXPECT_EQ(count, 1);
            auto* p = static_cast<std::vector<uint32_t>*>(data);
            p->push_back(percent);
            // Setting cancel on the second report, after row 2 at 50 percent, makes the decoder
            // throw EGraphicsAbort and close its file.
            cancel = p->size() == 2;
        },
        &percents);
    TLxBitmap bmp;
    EXPECT_THROW(dec.ReadImageFile(test::WriteTemp("cancel.gif", GifBuilder().Header("89a", 5, 4, 256).Image(5, 4, px).Trailer().Data), &bmp),
                 EGraphicsAbort);
    EXPECT_EQ(percents, (std::vector<uint32_t>{25, 50}));
    EXPECT_FALSE(dec.HasInputStream());
}

// LZW streams no tool writes: full table without clear, codes across sub-blocks,
// odd sub-block sizes, small code sizes.
TEST(GifDecoder, LzwVariants) {
    // 300 x 200 random bytes over 256 values fill the 4096-entry code table many times over, so
    // every full-table rule is exercised.
    auto noise = Noise(300 * 200, 256, 1);
    struct Case {
        const char* name;
        test::LzwOptions opt;
        std::vector<int> blocks;
    } cases[] = {
        {"clear when full", {8, true, true, true}, {255}},
        {"no clear, 12-bit codes on a full table", {8, true, true, false}, {255}},
        {"no initial clear", {8, false, true, true}, {255}},
        {"tiny sub-blocks", {8, true, true, true}, {1, 2, 3, 1, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last SubBlocks argument sets the sub-block sizes, so codes straddle sub-block
        // borders.
        auto data = GifBuilder().Header("89a", 300, 200, 256).ImageRaw(0, 0, 300, 200, 0, 0, 8, test::SubBlocks(test::LzwEncode(noise, c.opt), c.blocks)).Trailer().Data;
        EXPECT_EQ(Pixels(DecodeBytes(data)), noise);
        // With a progress callback the pixels are placed row by row: same result.
        TGifDecoder withProgress;
        // An empty callback is still enough to switch the decoder onto the row-by-row placement
        // path.
        withProgress.SetProgressFunction([](TBitmapImageCoder*, void*, int32_t, int32_t, const std::string&, uint32_t, bool&) {}, nullptr);
        EXPECT_EQ(Pixels(DecodeBytes(data, &withProgress)), noise);
    }
    for (int size = 1; size <= 8; ++size) {
        SCOPED_TRACE(size);
        // Indices stay below 1 << size, so every value is a root code of that minimum code size.
        auto px = Noise(50 * 40, 1 << size, static_cast<uint32_t>(size));
        auto data = GifBuilder().Header("89a", 50, 40, 256).ImageRaw(0, 0, 50, 40, 0, 0, size, test::SubBlocks(test::LzwEncode(px, {size}))).Trailer().Data;
        EXPECT_EQ(Pixels(DecodeBytes(data)), px);
    }
}

// Width 0: the codes are consumed and nothing is placed; the next image follows.
TEST(GifDecoder, ZeroWidthFrame) {
    auto px = Ramp(4, 3);
    auto data = GifBuilder()
                    .Header("89a", 4, 3, 256)
                    .ImageRaw(0, 0, 0, 5, 0, 0, 8, test::SubBlocks(test::LzwEncode(Ramp(1, 40))))
                    .Image(4, 3, px)
                    .Trailer()
                    .Data;
    auto frames = test::OurFrames(test::WriteTemp("zerowidth.gif", data));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].width, 0);
    EXPECT_EQ(frames[0].height, 5);
    EXPECT_EQ(frames[1].indices, px);
}

// The end code as first code ends the image; pixels never reached stay 0.
TEST(GifDecoder, EndCodeFirstGivesBlankImage) {
    // With 8-bit roots, 256 is the clear code and 257 the end code, both 9 bits wide.
    auto data = GifBuilder().Header("89a", 3, 3, 256).ImageRaw(0, 0, 3, 3, 0, 0, 8, test::SubBlocks(test::PackCodes({{256, 9}, {257, 9}}))).Trailer().Data;
    EXPECT_EQ(Pixels(DecodeBytes(data)), std::vector<uint8_t>(9, 0));
}

// A stream that ends early (end code, or a truncated file) leaves the pixels it
// never reached at 0, also right after the last string it wrote.
TEST(GifDecoder, ShortStreamLeavesRestBlank) {
    // 40 pixels of 5 fill exactly the first two rows of a 20-pixel-wide image; the other 360 stay
    // 0.
    std::vector<uint8_t> run(40, 5);
    auto data = GifBuilder().Header("89a", 20, 20, 256).ImageRaw(0, 0, 20, 20, 0, 0, 8, test::SubBlocks(test::LzwEncode(run))).Trailer().Data;
    std::vector<uint8_t> expect(400, 0);
    std::fill(expect.begin(), expect.begin() + 40, 5);
    EXPECT_EQ(Pixels(DecodeBytes(data)), expect);

    // The same codes without their end: the file stops inside the data.
    auto codes = test::LzwEncode(run, {8, true, false});
    auto cut = GifBuilder().Header("89a", 20, 20, 256).ImageRaw(0, 0, 20, 20, 0, 0, 8, test::SubBlocks(codes)).Data;
    TGifDecoder dec;
    TLxBitmap bmp;
    EXPECT_THROW(dec.ReadImageFile(test::WriteTemp("short.gif", cut), &bmp), EGifStreamError);
    // The throw leaves the bitmap already sized, with the 40 decoded pixels kept.
    EXPECT_EQ(std::vector<uint8_t>(bmp.BitmapData->Bits, bmp.BitmapData->Bits + 400), expect);
}

// Errors with their exact texts. Each case is a whole file.
TEST(GifDecoder, ErrorTable) {
    auto px = Ramp(4, 4, 4);
    // Valid sub-blocks for the 4 x 4 ramp, ending in their 0 terminator, which several cases reuse
    // or trim.
    auto good = test::SubBlocks(test::LzwEncode(px));
    auto head = [] { return GifBuilder().Header("89a", 4, 4, 4); };
    auto img = [&](GifBuilder b) { return b.ImageRaw(0, 0, 4, 4, 0, 0, 8, good).Trailer().Data; };
    auto withCodes = [&](std::vector<std::pair<int, int>> codes) {
        return head().ImageRaw(0, 0, 4, 4, 0, 0, 8, test::SubBlocks(test::PackCodes(codes))).Trailer().Data;
    };
    std::vector<uint8_t> extraBlock = good;
    // The last byte of good is its 0 terminator. Replacing it with a 2-byte sub-block and a new
    // terminator puts data after the end code.
    extraBlock.pop_back();
    extraBlock.insert(extraBlock.end(), {2, 0xAA, 0xBB, 0});
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        const char* message;
        bool streamError;
    } cases[] = {
        {"short header", {'G', 'I', 'F'}, "GIF: Cannot read GIF header", false},
        {"bad version", img(GifBuilder().Header("88a", 4, 4, 4)), "Not a GIF stream", false},
        {"short screen", {'G', 'I', 'F', '8', '9', 'a', 1, 0}, "Cannot read GIF screen descriptor.", false},
        {"short global table", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x81, 0, 0, 1, 2, 3, 4}, "Error reading global color table in GIF file.", false},
        {"trailer only", head().Trailer().Data, "GIF: No image in input stream.", false},
        {"no table", GifBuilder().Header("89a", 4, 4, 0).ImageRaw(0, 0, 4, 4, 0, 0, 8, good).Trailer().Data, "GIF image contains no color table", false},
        {"short descriptor", head().Bytes({0x2C, 0, 0, 0}).Data, "Error reading GIF image descriptor", false},
        {"short local table", head().Bytes({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x82, 1, 2, 3}).Data, "Error reading local color table in GIF file.", false},
        {"bad block", head().Bytes({0x99}).Data, "Invalid GIF block", false},
        {"no trailer", head().Data, "Missing GIF Trailer marker", false},
        {"bad extension", head().Bytes({0x21, 0x02, 0}).Data, "GIF: Invalid GIF Extension", false},
        {"gce size", img(head().Bytes({0x21, 0xF9, 5, 0, 0, 0, 0, 0, 0})), "Corrupt GIF file - wrong size in Graphic Control Block", false},
        {"gce short", head().Bytes({0x21, 0xF9, 4, 0}).Data, "Corrupt GIF file - wrong size in Graphic Control Block", false},
        {"gce terminator", img(head().Bytes({0x21, 0xF9, 4, 0, 0, 0, 0, 7})), "Corrupt GIF file - missing terminator", false},
        {"app size", img(head().Bytes({0x21, 0xFF, 10, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', 0})), "Corrupt GIF file - invalid Application Extension Length", false},
        {"app data short", head().Application("NETSCAPE", "2.0", {}).Data.size() ? head().Bytes({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1}).Data : std::vector<uint8_t>{},
         "GIF: Cannot read Application Extension data", false},
        {"plain text short", head().Bytes({0x21, 0x01, 12, 0, 0}).Data, "GIF: Cannot read Plain Text Extension Block", false},
        {"plain text size", head().Bytes({0x21, 0x01, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Data, "Corrupt GIF file - wrong size in GIF extension", false},
        {"plain text data", head().Bytes({0x21, 0x01, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 'a'}).Data, "GIF: Cannot read Plaint Text data", false},
        {"code size 0", head().ImageRaw(0, 0, 4, 4, 0, 0, 0, good).Trailer().Data, "Corrupt GIF file - invalid LZW code size", false},
        {"code size 12", head().ImageRaw(0, 0, 4, 4, 0, 0, 12, good).Trailer().Data, "Corrupt GIF file - invalid LZW code size", false},
        {"code beyond next free", withCodes({{256, 9}, {1, 9}, {300, 9}}), "Corrupt GIF file - invalid LZW code", false},
        {"first code not a root", withCodes({{256, 9}, {258, 9}}), "Corrupt GIF file - invalid LZW code", false},
        {"code after clear not a root", withCodes({{1, 9}, {2, 9}, {256, 9}, {259, 9}}), "Corrupt GIF file - invalid LZW code", false},
        {"no end code", head().ImageRaw(0, 0, 4, 4, 0, 0, 8, test::SubBlocks(test::LzwEncode(px, {8, true, false}))).Trailer().Data,
         "GIF: Attempt to read bits beyond compressed data", true},
        {"empty first sub-block", head().ImageRaw(0, 0, 4, 4, 0, 0, 8, {0}).Trailer().Data, "GIF: Attempt to read bits beyond compressed data", true},
        {"data after end code", head().ImageRaw(0, 0, 4, 4, 0, 0, 8, extraBlock).Trailer().Data, "GIF: Missing terminator after compressed data", true},
        {"file ends in data", head().ImageRaw(0, 0, 4, 4, 0, 0, 8, {20, 1, 2}).Data, "GIF: Attempt to read bits beyond compressed data", true},
        {"file ends before code size", head().ImageRaw(0, 0, 4, 4, 0, 0, -1, {}).Data, "GIF: Attempt to read bits beyond compressed data", true},
        {"file ends at terminator", head().ImageRaw(0, 0, 4, 4, 0, 0, 8, std::vector<uint8_t>(good.begin(), good.end() - 1)).Data,
         "GIF: Missing terminator after compressed data", true},
        {"file ends after introducer", head().Bytes({0x21}).Data, "Missing GIF Trailer marker", false},
    };
    // Each case goes through OurFrames on a temp file. A case that raises nothing is reported as
    // "no error".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            test::OurFrames(test::WriteTemp("err.gif", c.data));
            ADD_FAILURE() << "no error";
        } catch (const EGifStreamError& e) {
            EXPECT_TRUE(c.streamError);
            EXPECT_STREQ(e.what(), c.message);
        } catch (const EGifError& e) {
            EXPECT_FALSE(c.streamError);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Comments of several sub-blocks, empty comments, application and plain-text
// extensions are all stepped over.
TEST(GifDecoder, ExtensionsAreSkippedWhole) {
    // Comment takes sub-block lengths: {255, 145} is two sub-blocks and {} is none. The 600-byte
    // XMP payload needs more than one 255-byte sub-block.
    auto px = Ramp(6, 5, 4);
    auto data = GifBuilder()
                    .Header("89a", 6, 5, 4)
                    .Comment({255, 145})
                    .Comment({})
                    .Application("NETSCAPE", "2.0", {1, 0, 0})
                    .Application("XMP Data", "XMP", std::vector<uint8_t>(600, 'x'))
                    .PlainText("hello, plain text")
                    .Image(6, 5, px)
                    .Comment({3})
                    .Trailer()
                    .Data;
    auto frames = test::OurFrames(test::WriteTemp("ext.gif", data));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].indices, px);
}

TEST(GifDecoder, VerboseDump) {
    // Comment({5}) is a single 5-byte sub-block, which the dump prints as "abcde".
    auto data = GifBuilder().Header("89a", 2, 1, 2).GraphicControl(1, 3, 1).Comment({5}).Application("NETSCAPE", "2.0", {1, 0, 0}).Image(2, 1, {0, 1}).Trailer().Data;
    TGifDecoder dec;
    dec.Verbose = true;
    testing::internal::CaptureStdout();
    DecodeBytes(data, &dec);
    std::string out = testing::internal::GetCapturedStdout();
    // The application ID "2.0" is dumped as decimal byte values: 50 46 48.
    for (const char* s : {"{ GIF Header", "{ Screen Descriptor", "       Logical Screen Width:  2", "{ Graphic Control Block ", "    Delay Time: 3",
                          "{ Comment Extension\nabcde\n}", "    Application Name: NETSCAPE", "    Application ID: 50 46 48", "{ GIF Image Descriptor"})
        EXPECT_NE(out.find(s), std::string::npos) << s;
}

TEST(GifDecoder, FileErrorsPassThrough) {
    TGifDecoder dec;
    TLxBitmap bmp;
    // A file that cannot be opened raises the file error itself rather than a GIF error, and no
    // stream is kept.
    EXPECT_THROW(dec.ReadImageFile(test::TempPath("missing.gif"), &bmp), EFOpenError);
    EXPECT_FALSE(dec.HasInputStream());
    EXPECT_THROW(dec.ReadNextImage(&bmp), EGifError);
}

TEST(GifInputFileStream, FillsOnceForSmallFile) {
    std::string p = test::WriteTemp("small.bin", {1, 2, 3});
    // The buffer holds 16 bytes. Before Open, nothing is there to read, so the end counts as
    // reached.
    TGifInputFileStream s(16);
    EXPECT_TRUE(s.EndReached());
    s.Open(p);
    EXPECT_FALSE(s.EndReached());
    // A 3-byte file fits in one fill, which reaches the end of the file. All 3 bytes lie between
    // Current and BufferLimit, and the read position stays at 0.
    s.FillBuffer();
    EXPECT_TRUE(s.EndReached());
    EXPECT_EQ(s.BufferLimit - s.Current, 3);
    EXPECT_EQ(s.Tell(), 0);
    s.Seek(2);
    // After Seek(2) the next byte is the third one, value 3, and nothing follows it.
    EXPECT_EQ(s.ReadByte(), 3);
    EXPECT_FALSE(s.MoreData());
}

// Bits are taken least significant first and run across sub-blocks without a gap;
// leaving bit mode after a used-up sub-block reads its terminator.
TEST(GifInputFileStream, BitsAcrossSubBlocks) {
    // The bytes form a 1-byte sub-block holding 0xE0, a 2-byte sub-block holding 0x3F 0x80, and
    // the 0 terminator.
    std::string p = test::WriteTemp("bits.bin", {1, 0xE0, 2, 0x3F, 0x80, 0});
    TGifInputFileStream s(4);  // refills inside the chain too
    s.Open(p);
    s.StartBitData();
    // The low five bits of 0xE0 are all zero.
    EXPECT_EQ(s.GetBits(5), 0u);
    EXPECT_EQ(s.GetBits(9), 0x3F << 3 | 7u);  // bits 5-7 of 0xE0, then bits 0-5 of 0x3F
    // What remains of 0x3F after its six low bits is bits 6-7, both zero.
    EXPECT_EQ(s.GetBits(2), 0u);
    EXPECT_EQ(s.GetBits(8), 0x80u);
    // All three data bytes have been used, so leaving bit mode reads the 0 terminator that closes
    // the chain.
    s.ExitBitMode();
    EXPECT_FALSE(s.BitMode);
}

}  // namespace
}  // namespace lx
