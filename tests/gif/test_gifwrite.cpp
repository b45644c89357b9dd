/*
 * Checks the GIF writer from its LZW coder up to the picture front end. TGifZip's output is
 * compared bit for bit with hand-packed code streams and with ScanningCoder, a slow reference
 * coder. The bytes TGif saves are checked field by field: header, colour tables, graphic control
 * blocks and extensions. Files it writes are read back by giflib and our own decoder, and by
 * gif2rgb, Pillow and ImageMagick where they run, and all must give the same indices and colours.
 * Make8, Palette and Noise build repeatable 8-bit inputs, and Save and Codes turn a model or a run
 * of pixels into bytes.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <sstream>

#include "codecs/gif/gifdecoder.h"
#include "codecs/gif/gifwrite.h"
#include "codecs/gif/gifzip.h"
#include "picture/gifimage.h"
#include "picture/lxpicture.h"
#include "tests/common/testutil.h"
#include "tests/gif/giftestutil.h"

namespace lx {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies px straight into the bitmap's bits, so callers pass w*h indices row after row. An empty
// px skips the copy, which lets the 70000-wide refusal build a bitmap without pixel data.
std::unique_ptr<TLxBitmap> Make8(int w, int h, const Bytes& px, const std::vector<TColor>& palette) {
    auto b = std::make_unique<TLxBitmap>();
    b->SetPixelFormat(pf8bit);
    b->SetSize(w, h);
    if (!px.empty()) std::memcpy(b->BitmapData->Bits, px.data(), px.size());
    b->SetPalette(palette.data(), static_cast<int32_t>(palette.size()), false, static_cast<int32_t>(palette.size()));
    return b;
}

// Entry i is (i, 255 - i, i * 5 cut to a byte). Red and green alone make every entry distinct for
// n up to 256, so exact palette comparisons can't pass by accident.
std::vector<TColor> Palette(int n) {
    std::vector<TColor> p;
    for (int i = 0; i < n; ++i) p.push_back(MakeColor(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 5)));
    return p;
}

// A fixed-seed linear congruential sequence reduced modulo mod. Each seed gives the same pixels on
// every run, and every value lies in 0 to mod - 1, so it fits a palette of mod entries.
Bytes Noise(size_t n, int mod, uint32_t seed) {
    Bytes p(n);
    for (auto& v : p) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>((seed >> 16) % static_cast<uint32_t>(mod));
    }
    return p;
}

Bytes Save(TGif& gif) {
    TMemoryStream ms;
    gif.SaveToStream(ms);
    return ms.Bytes();
}

// Returns the bare LZW stream, with no code-size byte and no sub-block framing; SmallFileBytes
// adds those itself. Width defaults to px.size() with height 1, and the table gets 256 entries so
// any 8-bit index is allowed at code size 8.
Bytes Codes(const Bytes& px, int codeSize = 8, bool interlaced = false, int w = 0, int h = 1) {
    TGifImageDescriptor d;
    d.Pixels = px;
    d.Width = w ? w : static_cast<int32_t>(px.size());
    d.Height = h;
    d.PixelCount = static_cast<int64_t>(px.size());
    d.CodeSize = codeSize;
    d.Interlaced = interlaced;
    TGifColorTable t;
    t.Count = 256;
    auto zip = std::make_unique<TGifZip>(&d, &t);
    Bytes out;
    zip->EncodeLzw(out);
    return out;
}

// The coder as a plain scan of its string table: the output we must match byte for byte.
Bytes ScanningCoder(const Bytes& px) {
    std::vector<int> prefixes(4096), suffixes(4096);
    test::BitWriter bits;
    // Codes 256 and 257 are clear and end, so new strings start at 258 with 9-bit codes. The root
    // size stays 8 bits.
    int codeSize = 9, next = 258;
    auto put = [&](int code) { bits.Put(code, codeSize); };
    size_t i = 0;
    put(256);
    // The first pixel is sent as a code at once, since with an empty table it could not be
    // extended.
    int w = px[i++];
    put(w);
    while (i < px.size()) {
        int k = px[i++];
        // Each new string is the last code sent plus the next pixel, as in standard LZW.
        prefixes[next] = w;
        suffixes[next] = k;
        ++next;
        // The width grows once next passes 1 << codeSize. At 9 bits, next reaching 513 switches to
        // 10 bits. Growth stops at 12 bits because next == 4096 is excluded.
        if (next < 4096 && (1 << codeSize) < next) ++codeSize;
        bool full = next == 4096;
        w = k;
        while (i < px.size()) {
            int found = -1;
            // A string's prefix is always an older code, so only entries above w can extend it.
            // Starting at max(258, w + 1) therefore skips no candidate.
            for (int j = std::max(258, w + 1); j < next; ++j)
                if (prefixes[j] == w && suffixes[j] == px[i]) {
                    found = j;
                    break;
                }
            if (found < 0) break;
            w = found;
            ++i;
        }
        put(w);
        // Once the table is full, the code just sent is followed by a clear, and the next pixel
        // restarts at 9 bits, unless the data has ended.
        if (full && i < px.size()) {
            put(256);
            codeSize = 9;
            next = 258;
            w = px[i++];
            put(w);
        }
    }
    put(257);
    return bits.Finish();
}

TEST(GifZip, CodeSequences) {
    // The codes 256, 0, 258 (the new string 0,0), 0, 257 are 9 bits each, packed low bit first.
    // 256 sets bit 8 (byte 1 = 0x01), 258 sets bits 19 and 26 (0x08, 0x04), and 257 sets bits 36
    // and 44 (0x10, 0x10).
    EXPECT_EQ(Codes({0, 0, 0, 0}), (Bytes{0x00, 0x01, 0x08, 0x04, 0x10, 0x10}));
    // The codes 256, 5, 257: bit 8 and 5's bits 9 and 11 give 0x0B, and 257's bits 18 and 26 give
    // 0x04 twice.
    EXPECT_EQ(Codes({5}), (Bytes{0x00, 0x0B, 0x04, 0x04}));
    EXPECT_EQ(Codes({1, 1, 1}), (Bytes{0x00, 0x03, 0x08, 0x0C, 0x08}));
}

TEST(GifZip, SameBytesAsTableScan) {
    struct Case {
        Bytes px;
    } cases[] = {{Noise(200 * 150, 256, 1)}, {Noise(300 * 100, 16, 2)}, {Noise(5000, 2, 3)}, {Bytes(20000, 7)}, {Noise(4095 + 258, 256, 4)}};
    for (auto& c : cases) EXPECT_EQ(Codes(c.px), ScanningCoder(c.px));
}

TEST(GifZip, InterlacedRowOrderAndRefusals) {
    // A 1 x 10 image: rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    Bytes rows = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    TGifImageDescriptor d;
    d.Pixels = rows;
    d.Width = 1;
    d.Height = 10;
    d.Interlaced = true;
    EXPECT_EQ(TGifZip::PixelOrder(d), (Bytes{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
    // Heights 2 to 4 skip the empty passes instead of reading row 4.
    for (int h = 2; h <= 4; ++h) {
        d.Pixels.assign(rows.begin(), rows.begin() + h);
        d.Height = h;
        auto order = TGifZip::PixelOrder(d);
        // With h = 2 the passes give rows 0 and 1 only; each row must appear once, with row 0
        // first.
        EXPECT_EQ(order.size(), static_cast<size_t>(h));
        EXPECT_EQ(order[0], 0);
    }
    // An index outside the code size's roots.
    try {
        // Code size 4 allows roots 0 to 15, so 16 is out.
        Codes({1, 2, 16}, 4);
        FAIL();
    } catch (const giftype::EInvalidGraphicOperation& e) {
        EXPECT_STREQ(e.what(), "TGif: Invalid LZW Data Format");
    }
    // Index 1 fits two roots, so the refusal here comes from code size 1 itself.
    EXPECT_THROW(Codes({1}, 1), giftype::EInvalidGraphicOperation);
}

TEST(GifWrite, SmallFileBytes) {
    auto bmp = Make8(3, 2, {0, 1, 0, 1, 0, 1}, {MakeColor(255, 0, 0), MakeColor(0, 0, 255)});
    TGif gif(bmp.get());
    Bytes out = Save(gif);
    // The 3 x 2 screen is stored little-endian, and packed 0x80 means a global table of two
    // entries. Then come red and blue as R, G, B and an all-zero graphic control block. Last is a
    // descriptor at 0, 0 of 3 x 2 with no local table, followed by code size 8.
    Bytes head = {'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 255, 0x21, 0xF9, 4, 0, 0, 0, 0, 0,
                  0x2C, 0, 0, 0, 0, 3, 0, 2, 0, 0x00, 8};
    ASSERT_GT(out.size(), head.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(head.size())), head);
    Bytes codes = Codes({0, 1, 0, 1, 0, 1});
    // The codes fit in one sub-block, so the rest is its length byte, the codes, the 0 terminator
    // and the 0x3B trailer.
    Bytes tail = {static_cast<uint8_t>(codes.size())};
    tail.insert(tail.end(), codes.begin(), codes.end());
    tail.push_back(0);
    tail.push_back(0x3B);
    EXPECT_EQ(Bytes(out.begin() + static_cast<long>(head.size()), out.end()), tail);
    EXPECT_EQ(gif.GetSignature(), "GIF89a");

    TGif empty;
    // An empty model still writes a header, a 0 x 0 screen with no table, and the trailer.
    EXPECT_EQ(Save(empty), (Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0x3B}));
    EXPECT_TRUE(empty.GetEmpty());
}

TEST(GifWrite, TablesAndTransparency) {
    auto big = Make8(2, 2, {0, 1, 2, 255}, Palette(256));
    TGif g256(big.get());
    Bytes out = Save(g256);
    // 0xF7 is the table flag, colour resolution 7 and size 7, that is 2^(7+1) = 256 entries. After
    // the 13-byte header, 768 table bytes end right before the 0x21 of the graphic control block.
    EXPECT_EQ(out[10], 0xF7);
    EXPECT_EQ(out[13 + 768], 0x21);

    auto five = Make8(2, 1, {0, 4}, Palette(5));
    TGif g5(five.get());
    // Five colours are padded to the next power of two, 8, which gives packed 0x80 | 2 << 4 | 2.
    EXPECT_EQ(g5.GetColorTable(0).Count, 8);
    out = Save(g5);
    EXPECT_EQ(out[10], 0x80 | 0x20 | 2);
    for (int i = 15; i < 24; ++i) EXPECT_EQ(out[13 + i], 0) << i;  // entries 5-7 black

    struct Case {
        TColor color;
        int index;
    } cases[] = {{Palette(16)[5], 5}, {MakeColor(1, 2, 3), 0}, {Palette(16)[0] | 0x1F1F1F, 0}};
    auto pal = Palette(16);
    pal[9] = MakeColor(0x40, 0x60, 0x80);
    auto masked = pal[9] | 0x101010;  // found only after masking with E0E0E0
    auto bmp = Make8(2, 2, {0, 5, 9, 3}, pal);
    for (auto c : cases) {
        TGif g(bmp.get());
        g.SetTransparentColor(c.color);
        EXPECT_EQ(g.GetTransparentIndex(0), c.index);
    }
    TGif g(bmp.get());
    g.SetTransparentColor(masked);
    EXPECT_EQ(g.GetTransparentIndex(0), 9);
    g.SetTransparentColor(pal[5]);
    out = Save(g);
    // Introducer, label, size 4, packed 0x01 for the transparent flag, a zero delay, index 5 and
    // the terminator.
    Bytes gce = {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x05, 0x00};
    EXPECT_NE(std::search(out.begin(), out.end(), gce.begin(), gce.end()), out.end());
    EXPECT_TRUE(g.GetTransparent());
    EXPECT_EQ(g.GetTransparentColor(), pal[5]);

    // A transparent bitmap: the index is looked up, the flag waits for SetTransparentColor.
    bmp->SetTransparentColor(pal[3]);
    TGif t(bmp.get());
    EXPECT_EQ(t.GetTransparentIndex(0), 3);
    EXPECT_FALSE(t.GetTransparent());
}

TEST(GifWrite, TwoImagesAndAccessors) {
    auto a = Make8(4, 3, Noise(12, 4, 1), Palette(4));
    auto b = Make8(2, 2, Noise(4, 16, 2), Palette(16));
    TGif gif(a.get());
    gif.AddImage(b.get());
    EXPECT_EQ(gif.GetImageCount(), 2);
    EXPECT_FALSE(gif.GetImageDescriptor(0).LocalColorTableFlag);
    EXPECT_TRUE(gif.GetImageDescriptor(1).LocalColorTableFlag);
    EXPECT_EQ(gif.GetColorIndex(1, 1, 1), b->GetScanLine(1)[1]);
    gif.SetColorIndex(1, 1, 1, 15);
    EXPECT_EQ(gif.GetColor(1, 1, 1), Palette(16)[15]);
    gif.SetColor(0, 0, 0, Palette(4)[2]);
    EXPECT_EQ(gif.GetColorIndex(0, 0, 0), 2);
    // Index 4 is beyond a's four colours, and position 4 lies outside the 4 x 3 image a.
    EXPECT_THROW(gif.SetColorIndex(0, 0, 0, 4), giftype::EInvalidGraphicOperation);
    EXPECT_THROW(gif.GetColorIndex(0, 4, 0), giftype::EInvalidGraphicOperation);
    try {
        gif.GetColorTable(2);
        FAIL();
    } catch (const giftype::EInvalidGraphicOperation& e) {
        EXPECT_STREQ(e.what(), "TGif: Value Out Of Range");
        // The range error is also left in GifLastErrorCode as 15.
        EXPECT_EQ(GifLastErrorCode(), 15);
    }
    gif.SetTransparent(true);
    // With transparency switched on and no colour given, the expected index is that of a's pixel
    // at row 2, column 0, its bottom-left corner.
    EXPECT_EQ(gif.GetTransparentIndex(0), a->GetScanLine(2)[0]);
    std::string path = test::WriteTemp("two.gif", Save(gif));
    auto ref = std::vector<test::GifFrame>();
    ASSERT_TRUE(test::GiflibFrames(path, ref));
    ASSERT_EQ(ref.size(), 2u);
    EXPECT_EQ(ref[1].colors.size(), 16u);
    // Pixel 3 of the 2 x 2 image b is at (1, 1), set to 15 above, and its local table keeps all 16
    // entries.
    EXPECT_EQ(ref[1].indices[3], 15);
    auto ours = test::OurFrames(path);
    EXPECT_EQ(ours[1].indices, ref[1].indices);
}

// Refusals instead of reading outside the bitmap or writing a corrupt file.
TEST(GifWrite, Refusals) {
    auto expectError = [](auto&& f, const char* text) {
        try {
            f();
            ADD_FAILURE() << "no error, expected " << text;
        } catch (const giftype::EInvalidGraphicOperation& e) {
            EXPECT_STREQ(e.what(), text);
        }
    };
    // Every refusal below leaves gif empty; only the valid 2 x 2 image further down is added.
    TGif gif;
    expectError([&] { gif.AddImage(nullptr); }, "TGif: Invalid Bitmap");
    TLxBitmap four;
    four.SetPixelFormat(pf4bit);
    four.SetSize(8, 8);
    expectError([&] { gif.AddImage(&four); }, "TGif: Invalid Bitmap Image");
    TLxBitmap empty;
    empty.SetPixelFormat(pf8bit);
    expectError([&] { gif.AddImage(&empty); }, "TGif: Invalid Bitmap Image");
    // 70000 exceeds the 65535 that a GIF width field can hold.
    auto wide = Make8(70000, 1, {}, Palette(2));
    expectError([&] { gif.AddImage(wide.get()); }, "TGif: Value Out Of Range");
    EXPECT_TRUE(gif.GetEmpty());
    expectError([&] { gif.SetScreenWidth(65536); }, "TGif: Value Out Of Range");
    expectError([&] { gif.SetScreenHeight(-1); }, "TGif: Value Out Of Range");
    // Code sizes 1 and 12 are refused; 0 is accepted and used for raw packing in the next test.
    expectError([&] { gif.SetLzwCodeSize(12); }, "TGif: Invalid LZW Code Size");
    expectError([&] { gif.SetLzwCodeSize(1); }, "TGif: Invalid LZW Code Size");

    auto bmp = Make8(2, 2, {0, 1, 1, 0}, Palette(2));
    gif.AddImage(bmp.get());
    TGifExtension ext;
    ext.ExtensionLabel = 0xAB;
    gif.GetImageDescriptor(0).Extensions->push_back(ext);
    TMemoryStream target;
    // The unknown label 0xAB is refused before any byte is written, so target is still empty for
    // the next save.
    expectError([&] { gif.SaveToStream(target); }, "TGif: unknown extension: 00AB");
    EXPECT_EQ(target.GetSize(), 0);  // untouched
    gif.GetImageDescriptor(0).Extensions->pop_back();
    TGifExtension comment;
    comment.ExtensionLabel = kGifLabelComment;
    comment.Comment.DataBlocks.resize(1);
    // A sub-block's length is a single byte, so 256 data bytes can't be written.
    comment.Comment.DataBlocks[0].Count = 256;
    gif.GetImageDescriptor(0).Extensions->push_back(comment);
    expectError([&] { gif.SaveToStream(target); }, "TGif: Value Out Of Range");
}

// Comment, plain-text and application extensions as the model holds them, and
// raw packing: our decoder and giflib read the extensions.
TEST(GifWrite, ExtensionsAndRawPacking) {
    auto bmp = Make8(5, 4, Noise(20, 8, 5), Palette(8));
    TGif gif(bmp.get());
    auto& exts = *gif.GetImageDescriptor(0).Extensions;
    // Builds one sub-block holding s. The memcpy relies on s fitting the block's Data buffer.
    auto blocks = [](const std::string& s) {
        std::vector<TGifDataBlock> v(1);
        v[0].Count = static_cast<int32_t>(s.size());
        std::memcpy(v[0].Data, s.data(), s.size());
        return v;
    };
    TGifExtension c;
    c.ExtensionLabel = kGifLabelComment;
    c.Comment.DataBlocks = blocks("a comment");
    TGifExtension a;
    a.ExtensionLabel = kGifLabelApplication;
    // As GIF89a lays it out: 11 bytes of 8-byte identifier and 3-byte authentication code, with
    // the loop data in a sub-block.
    a.Application.BlockSize = 11;
    std::memcpy(a.Application.Identifier, "NETSCAPE", 8);
    std::memcpy(a.Application.AuthenticationCode, "2.0", 3);
    a.Application.DataBlocks = blocks(std::string("\x01\x00\x00", 3));
    TGifExtension t;
    t.ExtensionLabel = kGifLabelText;
    t.Text.BlockSize = 12;
    t.Text.GridWidth = 40;
    t.Text.DataBlocks = blocks("text");
    exts.push_back(c);
    exts.push_back(a);
    exts.push_back(t);
    // Both decoders must step over the three extensions to reach the same indices.
    std::string path = test::WriteTemp("ext.gif", Save(gif));
    std::vector<test::GifFrame> ref;
    ASSERT_TRUE(test::GiflibFrames(path, ref));
    auto ours = test::OurFrames(path);
    EXPECT_EQ(ours[0].indices, ref[0].indices);

    // Code size 0 stores the indices as plain bit fields in place of LZW codes.
    gif.SetLzwCodeSize(0);
    Bytes raw = Save(gif);
    // Code size 0, then one sub-block: the bit count (3) and 20 indices of 3 bits.
    auto pos = raw.size() - 12;
    EXPECT_EQ(raw[pos - 1], 0);
    EXPECT_EQ(raw[pos], 9);
    EXPECT_EQ(raw[pos + 1], 3);
}

// Decodes a file with giflib, Pillow and ImageMagick: each must give our
// indices (or colours) and palette exactly.
// The logical screen as giflib reads it.
bool GiflibScreen(const std::string& path, int& width, int& height) {
    int err = 0;
    // Opening the file reads the screen descriptor, so no record needs to be read.
    GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
    if (!gif) return false;
    width = gif->SWidth;
    height = gif->SHeight;
    DGifCloseFile(gif, &err);
    return true;
}

// giflib's gif2rgb: the logical screen as RGB triples (the last image's colour
// table applied to the whole screen); false when it refuses the file or is absent.
bool Gif2Rgb(const std::string& path, std::string& rgb) {
    // Looked up once per run. Without the program the function returns false with rgb empty.
    static const bool have = test::HaveProgram("gif2rgb");
    rgb.clear();
    return have && test::Run("gif2rgb -1 '" + path + "' 2>/dev/null", &rgb) == 0;
}

// How many of the w x h pixels at (left, top) of a screen of screenWidth pixels per
// row differ from the colours of their indices.
size_t RgbMismatches(const std::string& rgb, int screenWidth, int left, int top, int w, int h, const Bytes& px,
                     const std::vector<TColor>& palette) {
    size_t bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Image pixel (x, y) sits at screen row top + y, column left + x. For example,
            // screenWidth 45, left 40 and top 2 put (0, 0) at byte 3 * (2 * 45 + 40) = 390. A
            // pixel past the end of rgb counts as a mismatch instead of being read.
            size_t at = 3 * (static_cast<size_t>(top + y) * static_cast<size_t>(screenWidth) + static_cast<size_t>(left + x));
            TColor c = palette[px[static_cast<size_t>(y * w + x)]];
            if (at + 2 >= rgb.size() || static_cast<uint8_t>(rgb[at]) != GetRValue(c) ||
                static_cast<uint8_t>(rgb[at + 1]) != GetGValue(c) || static_cast<uint8_t>(rgb[at + 2]) != GetBValue(c))
                ++bad;
        }
    return bad;
}

void CrossDecode(const std::string& path, const Bytes& px, int w, int h, const std::vector<TColor>& palette, int transparent = -1) {
    // The ASSERTs below end only this helper, so the calling test goes on with its next case.
    SCOPED_TRACE(path);
    std::vector<test::GifFrame> ref;
    std::string err;
    ASSERT_TRUE(test::GiflibFrames(path, ref, &err)) << err;
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_EQ(ref[0].width, w);
    EXPECT_EQ(ref[0].height, h);
    EXPECT_TRUE(ref[0].indices == px);
    // Only the first palette.size() entries are compared, because the written table may be padded
    // to a power of two.
    for (size_t i = 0; i < palette.size(); ++i) EXPECT_EQ(ref[0].colors[i], palette[i]);
    auto ours = test::OurFrames(path);
    EXPECT_TRUE(ours[0].indices == px);
    int sw = 0, sh = 0;
    ASSERT_TRUE(GiflibScreen(path, sw, sh));
    // A single image at 0, 0 must get a screen of exactly its size.
    EXPECT_EQ(sw, w);
    EXPECT_EQ(sh, h);
    std::string screen;
    if (test::HaveProgram("gif2rgb")) {
        ASSERT_TRUE(Gif2Rgb(path, screen)) << "gif2rgb refused the file";
        ASSERT_EQ(screen.size(), px.size() * 3);
        EXPECT_EQ(RgbMismatches(screen, w, 0, 0, w, h, px, palette), 0u) << "gif2rgb colours";
    }

    std::string out;
    // Pillow's dump is read as width, height, mode, the indices at two hex digits each and the
    // palette at six hex digits per colour, all separated by whitespace. The check runs only when
    // the script succeeds.
    if (test::HaveProgram("/usr/bin/python3") && test::Run("/usr/bin/python3 '" + test::DataPath("gif/pil_dump.py") + "' '" + path + "'", &out) == 0) {
        std::istringstream in(out);
        int pw, ph;
        std::string mode, idx, pal;
        in >> pw >> ph >> mode >> idx >> pal;
        EXPECT_EQ(pw, w);
        EXPECT_EQ(ph, h);
        EXPECT_EQ(mode, "P");
        Bytes ours8;
        for (size_t i = 0; i + 1 < idx.size(); i += 2) ours8.push_back(static_cast<uint8_t>(std::stoi(idx.substr(i, 2), nullptr, 16)));
        EXPECT_TRUE(ours8 == px) << "Pillow indices";
        for (size_t i = 0; i < palette.size() && 6 * i + 6 <= pal.size(); ++i)
            EXPECT_EQ(MakeColor(static_cast<uint8_t>(std::stoi(pal.substr(6 * i, 2), nullptr, 16)), static_cast<uint8_t>(std::stoi(pal.substr(6 * i + 2, 2), nullptr, 16)),
                                static_cast<uint8_t>(std::stoi(pal.substr(6 * i + 4, 2), nullptr, 16))),
                      palette[i])
                << "Pillow palette " << i;
    }
    std::string rgb;
    // [0] takes the first frame, and -alpha off leaves plain RGB bytes to compare with the palette
    // colours. If convert fails or is missing, this check is skipped.
    if (test::Run("/usr/bin/convert '" + path + "[0]' -alpha off -depth 8 rgb:- 2>/dev/null", &rgb) == 0) {
        ASSERT_EQ(rgb.size(), px.size() * 3);
        size_t bad = 0;
        for (size_t i = 0; i < px.size(); ++i) {
            TColor c = palette[px[i]];
            if (static_cast<uint8_t>(rgb[3 * i]) != GetRValue(c) || static_cast<uint8_t>(rgb[3 * i + 1]) != GetGValue(c) ||
                static_cast<uint8_t>(rgb[3 * i + 2]) != GetBValue(c))
                ++bad;
        }
        EXPECT_EQ(bad, 0u) << "ImageMagick colours";
    }
    (void)transparent;
}

// A screen dimension the caller left at 0 is written as the largest extent of the
// images, so that giflib's gif2rgb, which refuses a screen of width or height 0,
// reads our files; a dimension the caller set is written as it is, and the model
// keeps what the caller set.
TEST(GifWrite, ScreenCoversTheImages) {
    auto pa = Palette(4), pb = Palette(16);
    Bytes pxa = Noise(33 * 21, 4, 3), pxb = Noise(5 * 30, 16, 4);
    auto a = Make8(33, 21, pxa, pa);
    auto b = Make8(5, 30, pxb, pb);
    struct Case {
        const char* name;
        bool second;
        int left, top;           // of the second image
        int setWidth, setHeight;  // 0: left to the writer
        int width, height;        // written
    } cases[] = {
        {"one", false, 0, 0, 0, 0, 33, 21},
        {"beyond", true, 40, 2, 0, 0, 45, 32},
        {"inside", true, 1, 0, 0, 0, 33, 30},
        {"set", true, 40, 2, 100, 50, 100, 50},
        {"widthSet", true, 40, 2, 64, 0, 64, 32},
        {"heightSet", true, 40, 2, 0, 40, 45, 40},
        {"smallerSet", false, 0, 0, 10, 10, 10, 10},
        {"farOut", true, 65534, 0, 0, 0, 65535, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGif gif(a.get());
        if (c.second) {
            gif.AddImage(b.get());
            gif.GetImageDescriptor(1).Left = c.left;
            gif.GetImageDescriptor(1).Top = c.top;
        }
        if (c.setWidth) gif.SetScreenWidth(c.setWidth);
        if (c.setHeight) gif.SetScreenHeight(c.setHeight);
        Bytes out = Save(gif);
        ASSERT_GT(out.size(), 10u);
        // The screen size is stored little-endian at bytes 6 to 9. For example, beyond needs 40 +
        // 5 = 45 by 2 + 30 = 32, and farOut's 65534 + 5 is clamped to 65535.
        EXPECT_EQ(out[6] | out[7] << 8, c.width);
        EXPECT_EQ(out[8] | out[9] << 8, c.height);
        EXPECT_EQ(gif.GetScreenWidth(), c.setWidth);
        EXPECT_EQ(gif.GetScreenHeight(), c.setHeight);

        std::string path = test::WriteTemp(std::string("screen-") + c.name + ".gif", out);
        int sw = 0, sh = 0;
        ASSERT_TRUE(GiflibScreen(path, sw, sh));
        EXPECT_EQ(sw, c.width);
        EXPECT_EQ(sh, c.height);
        std::vector<test::GifFrame> frames;
        std::string err;
        EXPECT_TRUE(test::GiflibFrames(path, frames, &err)) << err;
        // gif2rgb runs only when every image lies inside the screen and the screen has at most
        // 10000 pixels. So smallerSet and farOut are checked by giflib alone.
        bool confined = c.width >= 33 && c.height >= 21 && (!c.second || (c.left + 5 <= c.width && c.top + 30 <= c.height));
        if (!confined || c.width * c.height > 10000 || !test::HaveProgram("gif2rgb")) continue;
        std::string rgb;
        ASSERT_TRUE(Gif2Rgb(path, rgb)) << "gif2rgb refused the file";
        ASSERT_EQ(rgb.size(), static_cast<size_t>(c.width * c.height * 3));
        // gif2rgb applies the last image's table, so with two images only b's rectangle is
        // compared, against pb.
        if (c.second)
            EXPECT_EQ(RgbMismatches(rgb, c.width, c.left, c.top, 5, 30, pxb, pb), 0u);
        else
            EXPECT_EQ(RgbMismatches(rgb, c.width, 0, 0, 33, 21, pxa, pa), 0u);
    }
}

TEST(GifWrite, DecodersReadOurFiles) {
    struct Case {
        const char* name;
        int w, h, colors;
        Bytes px;
        bool interlaced;
    };
    // Widths 255, 256 and 257 end a row just before, at and just after 256 pixels. flat is one
    // long run, and noise256 is large enough to fill and clear the table many times.
    std::vector<Case> cases = {
        {"noise256", 1200, 1000, 256, Noise(1200 * 1000, 256, 1), false},
        {"two", 97, 31, 2, Noise(97 * 31, 2, 2), false},
        {"sixteen", 64, 64, 16, Noise(64 * 64, 16, 3), false},
        {"flat", 300, 200, 4, Bytes(300 * 200, 3), false},
        {"w1", 1, 50, 8, Noise(50, 8, 4), false},
        {"w255", 255, 3, 256, Noise(255 * 3, 256, 5), false},
        {"w256", 256, 3, 256, Noise(256 * 3, 256, 6), false},
        {"w257", 257, 3, 256, Noise(257 * 3, 256, 7), false},
    };
    // Pass rows start at 0, 4, 2 and 1, so heights 1 to 9 give every combination of empty and
    // non-empty passes.
    for (int h = 1; h <= 9; ++h) cases.push_back({"interlaced", 7, h, 32, Noise(static_cast<size_t>(7 * h), 32, static_cast<uint32_t>(h)), true});
    for (auto& c : cases) {
        auto pal = Palette(c.colors);
        auto bmp = Make8(c.w, c.h, c.px, pal);
        TGif gif(bmp.get());
        gif.SetInterlaced(c.interlaced);
        // The height is part of the name so that the nine interlaced files don't overwrite each
        // other.
        std::string path = test::WriteTemp(std::string(c.name) + std::to_string(c.h) + ".gif", Save(gif));
        CrossDecode(path, c.px, c.w, c.h, pal);
    }
}

// Through the front end: saved as ".gif", loaded back with the same pixels and
// transparent colour; the first image of an animation; no transparency without
// a graphic control block.
TEST(GifImage, FrontEndRoundTrip) {
    auto pal = Palette(40);
    auto px = Noise(33 * 21, 40, 9);
    TLxPicture pic;
    pic.Bitmap = Make8(33, 21, px, pal);
    pic.Bitmap->SetTransparentColor(pal[17]);
    // The upper-case extension must still produce a GIF, which CrossDecode confirms with the other
    // decoders.
    std::string path = test::TempPath("front.GIF");
    pic.SaveToFile(path);
    TLxPicture back;
    back.LoadFromFile(path);
    ASSERT_TRUE(back.Bitmap);
    EXPECT_STREQ(back.Bitmap->ClassName(), "TGIFImage");
    EXPECT_EQ(back.Bitmap->GetPixelFormat(), pf8bit);
    EXPECT_EQ(Bytes(back.Bitmap->BitmapData->Bits, back.Bitmap->BitmapData->Bits + px.size()), px);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(back.Bitmap->Palette[static_cast<size_t>(i)], pal[static_cast<size_t>(i)]);
    EXPECT_TRUE(back.Bitmap->GetTransparent());
    EXPECT_EQ(back.Bitmap->TransparentColor, pal[17]);
    CrossDecode(path, px, 33, 21, pal);

    // A transparent 24-bit picture: the copy becomes 8-bit with an exact palette,
    // and the transparent colour keeps its index.
    TLxPicture rgb;
    rgb.Bitmap = std::make_unique<TLxBitmap>();
    rgb.Bitmap->SetPixelFormat(pf24bit);
    rgb.Bitmap->SetSize(9, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) rgb.Bitmap->SetPixel(x, y, pal[static_cast<size_t>((x * 3 + y) % 11)]);
    rgb.Bitmap->SetTransparentColor(pal[4]);
    std::string rgbPath = test::TempPath("rgb.gif");
    rgb.SaveToFile(rgbPath);
    back.LoadFromFile(rgbPath);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_EQ(back.Bitmap->GetPixel(x, y), rgb.Bitmap->GetPixel(x, y)) << x << "," << y;
    EXPECT_TRUE(back.Bitmap->GetTransparent());
    EXPECT_EQ(back.Bitmap->TransparentColor, pal[4]);

    TGIFImage anim;
    anim.LoadFromFile(test::DataPath("gif/pil_anim.gif"));
    auto frames = test::OurFrames(test::DataPath("gif/pil_anim.gif"));
    // The front end's bitmap must equal the first frame our decoder reads from the animation.
    EXPECT_EQ(test::FrameFromBitmap(anim, 0, 0).indices, frames[0].indices);
    TGIFImage plain;
    plain.LoadFromFile(test::DataPath("gif/im_rose87a.gif"));
    EXPECT_FALSE(plain.GetTransparent());

    // One image object loading a transparent file, then a file without a graphic
    // control block: the second is not transparent.
    TGIFImage reused;
    reused.LoadFromFile(test::DataPath("gif/pil_noise.gif"));
    EXPECT_TRUE(reused.GetTransparent());
    EXPECT_EQ(reused.TransparentColor, reused.Palette[7]);
    reused.LoadFromFile(test::DataPath("gif/im_rose87a.gif"));
    EXPECT_FALSE(reused.GetTransparent());

    TGIFImage none;
    TMemoryStream ms;
    // Saving an image without a bitmap throws, and no writer is left behind.
    try {
        none.SaveToStream(ms);
        FAIL();
    } catch (const EZelBitMapError& e) {
        EXPECT_STREQ(e.what(), "LxBitmap empty");
    }
    EXPECT_FALSE(none.Writer);
    none.LoadFromStream(ms);  // does nothing
    EXPECT_TRUE(none.GetEmpty());
}

}  // namespace
}  // namespace lx
